/*
 * Tests the chart layout functions: ChartRowCount's rows per number of views, ArrangeChartPlaces'
 * split of a panel into rows with the remaining views in the last row and its refusal of more than
 * twelve views, and ChartsGetBevel, which is off for one view.
 */
#include "acquisition/control/datawindow/UAcqChartsLayout.h"

#include "rtl/UCmnTypes.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(AcqChartsLayout, RowsGrowAtTwoAndSevenViewsAndStopAtTwelve) {
    struct Case { std::int32_t count, rows; };
    // Zero and one view take one row, two to six views take two rows, and seven to twelve take
    // three rows.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{6, 2}, Case{7, 3}, Case{12, 3}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(ChartRowCount(c.count), c.rows);
    }
    // Both 13 and 40 views must raise the container's message instead of returning places.
    for (std::int32_t count : {13, 40}) {
        try {
            ArrangeChartPlaces(count, 900, 600);
            ADD_FAILURE() << count << " views were placed";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Too many charts in plot container");
        }
    }
}

TEST(AcqChartsLayout, OneViewFillsThePanelWithoutABevel) {
    // A single view fills the whole panel from the origin, while zero views give no places at all.
    EXPECT_EQ(ArrangeChartPlaces(1, 803, 517), (std::vector<TChartPlace>{{0, 0, 803, 517}}));
    EXPECT_FALSE(ChartsGetBevel(1));
    EXPECT_TRUE(ChartsGetBevel(2));
    EXPECT_TRUE(ArrangeChartPlaces(0, 803, 517).empty());
}

// Every row but the last takes count div rows views; widths and heights are whole divisions,
// so the last pixels of an uneven panel stay empty rather than overlap.
TEST(AcqChartsLayout, SevenViewsSitInRowsOfTwoTwoAndThree) {
    // The panel is 900 by 601 with three rows, so each row is 601 div 3 = 200 high and one pixel
    // stays empty below. The first two rows hold 7 div 3 = 2 views of 450; the last row holds 3
    // views of 300.
    const std::vector<TChartPlace> expected{
        {0, 0, 450, 200},   {450, 0, 450, 200},                       // notes, temperature
        {0, 200, 450, 200}, {450, 200, 450, 200},                     // sensors 1, 2
        {0, 400, 300, 200}, {300, 400, 300, 200}, {600, 400, 300, 200}  // sensors 3, 4, table
    };
    EXPECT_EQ(ArrangeChartPlaces(7, 900, 601), expected);
}

TEST(AcqChartsLayout, TheLastRowTakesTheRest) {
    struct Case { std::int32_t count; std::vector<std::int32_t> perRow; };
    for (const Case& c : {Case{2, {1, 1}}, Case{5, {2, 3}}, Case{6, {3, 3}}, Case{8, {2, 2, 4}}, Case{12, {4, 4, 4}}}) {
        SCOPED_TRACE(c.count);
        const std::vector<TChartPlace> places = ArrangeChartPlaces(c.count, 1200, 900);
        ASSERT_EQ(places.size(), std::size_t(c.count));
        std::size_t at = 0;
        // The expected geometry is recomputed for each case. For 8 views there are three rows 300
        // high holding 2, 2 and 4 views, so the last row's views are 300 wide.
        const std::int32_t rowHeight = 900 / std::int32_t(c.perRow.size());
        for (std::size_t row = 0; row < c.perRow.size(); ++row)
            for (std::int32_t k = 0; k < c.perRow[row]; ++k, ++at) {
                EXPECT_EQ(places[at].Top, std::int32_t(row) * rowHeight);
                EXPECT_EQ(places[at].Height, rowHeight);
                EXPECT_EQ(places[at].Width, 1200 / c.perRow[row]);
                EXPECT_EQ(places[at].Left, k * (1200 / c.perRow[row]));
            }
    }
}
