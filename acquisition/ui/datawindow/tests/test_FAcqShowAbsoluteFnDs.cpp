/*
 * Tests the absolute f and D table for one sensor whose first two of three resonances are
 * included. The fixture fits the 1st overtone, gives the 3rd one stored series value, and attaches
 * the sensors to a view that runs on its own EventLoop. Rows appear only after ForceRefresh or
 * ResetForm and a drain of the loop, and tests then read the cell texts through Cell. The
 * remaining tests check the view's fixed settings, the column layout once shown, the double-click
 * callback and a saved picture.
 */
#include "acquisition/ui/datawindow/FAcqShowAbsoluteFnDs.h"

#include "testing/GrabWidget.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellion;

namespace absfnds_tests {

// Sensor 1 with its 1st and 3rd overtone: the 1st fitted, the 3rd with one stored value only.
struct AbsFnDsFixture : ::testing::Test {
    EventLoop Loop;
    // The view reads these sensors through SetXtals, so the object must outlive the view; it is
    // declared first and destroyed last.
    TXtals Xtals{1, 3};
    TfrmAcqAbsFnDs View{nullptr, &Loop};

    AbsFnDsFixture() {
        // Fixes the number format so that expected texts such as "4950123.46" do not depend on the
        // machine's locale.
        SetUserFormatSettings(InvariantFormatSettings());
        Xtals.Items(0).SetInclude(true);
        for (std::int32_t r = 0; r < 3; ++r) {
            TResonance& res = Xtals.Items(0).Resonances().Items(r);
            res.SetOvertone(2 * r + 1);
            // Overtones become 1, 3 and 5. Only r = 0 and r = 1 are included, so the grid holds
            // two rows and the 5th never appears.
            res.SetInclude(r < 2);
        }
        TResonance& first = Xtals.Items(0).Resonances().Items(0);
        first.SetFittedFreq(4950123.456);
        first.SetFittedD(12.5e-6);
        first.SetFitParamsOK(true);
        // The 3rd overtone gets a stored value but no fit. The test expects "Not found" for it
        // until a second value is stored.
        Xtals.Items(0).Resonances().Items(1).Series().AddTimeFreqDis(46000.5, 14850000, 3e-6);
        View.SetXtals(&Xtals);
        View.resize(330, 160);
    }
    // Returns an empty string for a cell without an item, so a missing cell fails the comparison
    // instead of dereferencing null.
    QString Cell(int Row, int Column) {
        QTableWidgetItem* item = View.asgResonances().item(Row, Column);
        return item ? item->text() : QString();
    }
};

} // namespace absfnds_tests

using namespace absfnds_tests;

TEST_F(AbsFnDsFixture, SettingsOfTheViewAndItsGrid) {
    EXPECT_EQ(View.windowTitle(), QStringLiteral("Absolute f and D values"));
    EXPECT_EQ(View.BackgroundText(), "FD");
    EXPECT_EQ(View.ActionTag(), 12);
    EXPECT_FALSE(View.UserVisibility());
    EXPECT_FALSE(View.IncludedAndShouldShow());
    EXPECT_TRUE(View.Included());
    QTableWidget& grid = View.asgResonances();
    ASSERT_EQ(grid.columnCount(), 3);
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), QStringLiteral("Xtal : Res"));
    EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), QStringLiteral("F (Hz)"));
    EXPECT_EQ(grid.horizontalHeaderItem(2)->text(), QStringLiteral("D (1E-6)"));
    View.show();
    // Once shown, the first column is fixed at 55 pixels. The other two split what is left of the
    // viewport, within one pixel of each other.
    EXPECT_EQ(grid.columnWidth(0), 55);
    EXPECT_NEAR(grid.columnWidth(1), grid.columnWidth(2), 1);  // stretched alike, over the rest
    EXPECT_EQ(55 + grid.columnWidth(1) + grid.columnWidth(2), grid.viewport()->width());
    EXPECT_EQ(grid.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(AbsFnDsFixture, RowsShowTheFitOrNotFound) {
    View.ForceRefresh();
    Loop.processPending();
    QTableWidget& grid = View.asgResonances();
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.rowHeight(0), 20);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("1 : 1st"));
    // The fitted 4950123.456 Hz is shown with two decimals. 12.5e-6 is shown as 12.50 in the "D
    // (1E-6)" column.
    EXPECT_EQ(Cell(0, 1), QStringLiteral("4950123.46"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("12.50"));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("1 : 3rd"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("Not found"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("Not found"));

    // A second stored value: the last one is shown; ResetForm rebuilds.
    Xtals.Items(0).Resonances().Items(1).Series().AddTimeFreqDis(46000.51, 14850010.5, 3.5e-6);
    // The second value goes straight into the series, so only ResetForm and a drain make the table
    // show it: 14850010.5 as "14850010.50" and 3.5e-6 as "3.50".
    View.ResetForm();
    Loop.processPending();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("14850010.50"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("3.50"));
}

TEST_F(AbsFnDsFixture, DoubleClickAsksToShowOnlyThisView) {
    View.ForceRefresh();
    Loop.processPending();
    View.show();
    int asked = 0;
    View.SetOnDoubleClickForm([&](TfrmAcqFormChild& Sender) {
        EXPECT_EQ(&Sender, &View);
        ++asked;
    });
    QTableWidget& grid = View.asgResonances();
    // Double-clicks the centre of a real cell in the viewport, so the grid's own event path has to
    // reach the form's callback.
    const QRect cell = grid.visualItemRect(grid.item(0, 1));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(asked, 1);
}

TEST_F(AbsFnDsFixture, PictureOfTheTable) {
    View.ForceRefresh();
    Loop.processPending();
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(View, QStringLiteral("AcqShowAbsoluteFnDs")).isEmpty());
}
