/*
 * Tests the chamber temperature view through a fixture that fills actual, set and pressure series
 * and gives them to a subclass that counts rebuilds of the included series. Tests hand series to
 * the plot with SetTemperatureSeries and SetPressureSeries, then call Refresh. Refresh forces a
 * refresh, drains the loop's posted messages and replots, and only then do tests read axes, legend
 * items or pixels. The plot runs on the fixture's EventLoop, so nothing it posts is handled until
 * processPending, which lets a test count pending messages.
 */
#include "acquisition/ui/datawindow/FAcqPlotTemperatures.h"

#include "acquisition/ui/chart/UVtChartLegend.h"
#include "common/UCmnUtilMessages.h"
#include "testing/GrabWidget.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace pellion;

namespace plottemps_tests {

// One minute in the series' day units, since a day has 1440 minutes: t0 + 12 * plotTempsMinute
// lies twelve minutes after t0.
constexpr double plotTempsMinute = 1.0 / 1440;

class RebuildCountingTemperatures : public TfrmAcqPlotTemperatures {
public:
    using TfrmAcqPlotTemperatures::TfrmAcqPlotTemperatures;
    // Counts each rebuild and then does the normal rebuild, so tests can see how many full
    // refreshes a message sequence caused.
    void UpdateIncludedSeries() override {
        ++Rebuilds;
        TfrmAcqPlotTemperatures::UpdateIncludedSeries();
    }
    int Rebuilds = 0;
};

// Half an hour of a chamber: set 25 °C with the controller on, then 37 °C with it off; the
// actual temperature follows; a pressure around 1 bar.
struct PlotTempsFixture : ::testing::Test {
    EventLoop Loop;
    TActTemperatureSeries Act{1};
    TSetTemperatureSeries Set;
    TActPressureSeries Press{1};
    // Built on Loop, so the plot's posted messages wait in Loop until a test drains it.
    std::unique_ptr<RebuildCountingTemperatures> Plot = std::make_unique<RebuildCountingTemperatures>(nullptr, &Loop);

    PlotTempsFixture() {
        Plot->resize(700, 420);
        const double t0 = 46000.5;
        Set.AddSetTemperature(t0, 25, true);
        Set.AddSetTemperature(t0 + 12 * plotTempsMinute, 25, true);
        // The set point jumps 0.02 minutes after the 25 °C segment ends, so the step to 37 °C with
        // the controller off is almost vertical.
        Set.AddSetTemperature(t0 + 12.02 * plotTempsMinute, 37, false);
        Set.AddSetTemperature(t0 + 30 * plotTempsMinute, 37, false);
        for (int i = 0; i <= 30; ++i) {
            const double t = t0 + i * plotTempsMinute;
            // Thirty-one samples, one a minute. Before minute 12 the value creeps from 25.00 to
            // 25.22. After that it rises toward 37: 25 at i = 12, about 32.6 at i = 16 (37 - 12/e)
            // and about 36.87 at i = 30. Pressure cycles 1.00, 1.01 … 1.04 every five minutes.
            Act.AddActTemperature(t, i < 12 ? 25 + 0.02 * i : 37 - 12 * std::exp(-(i - 12) / 4.0));
            Press.AddActPressure(t, 1.0 + 0.01 * (i % 5));
        }
    }
    // Frees the plot in the destructor body, while the series and loop it was given still exist.
    ~PlotTempsFixture() override { Plot.reset(); }

    TVtChartWidget& Chart() { return Plot->TheChart(); }
    // The order matters: the forced refresh posts work, processPending runs it, and replot then
    // draws the rebuilt series.
    void Refresh() {
        Plot->ForceRefresh();
        Loop.processPending();
        Chart().replot();
    }
    // Clicks the centre of the legend item's check box rather than calling a setter, so the
    // legend's own click handling toggles the line.
    void ClickLegendBox(TLineSeries* Line) {
        TChartLegendItem* item = Chart().LegendItemOf(Line);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(&Chart(), Qt::LeftButton, {}, item->CheckBoxRect().center());
        Loop.processPending();
        Chart().replot();
    }
};

} // namespace plottemps_tests

using namespace plottemps_tests;

TEST_F(PlotTempsFixture, NamesAndTagOfTheView) {
    EXPECT_EQ(Plot->windowTitle(), QStringLiteral("Chamber temperature"));
    EXPECT_EQ(Plot->BackgroundText(), "T");
    EXPECT_EQ(Plot->ActionTag(), 11);
    EXPECT_TRUE(Plot->Included());  // even without series
    EXPECT_EQ(Chart().yAxis->label(), QStringLiteral("T (Celsius)"));
    EXPECT_EQ(Chart().yAxis2->label(), QStringLiteral("Pressure (bar)"));
}

TEST_F(PlotTempsFixture, ThePressureAxisAppearsOnlyWithAPressureSeries) {
    Plot->show();
    Plot->SetTemperatureSeries(&Act, &Set);
    // Handing over series only marks the plot dirty; the axes change after Refresh.
    EXPECT_TRUE(Plot->Dirty());
    Refresh();
    EXPECT_FALSE(Chart().yAxis2->visible());
    Plot->SetPressureSeries(&Press);
    Refresh();
    EXPECT_TRUE(Chart().yAxis2->visible());
    EXPECT_EQ(Plot->ActPressures(), &Press);
}

// The pressure's grid shows only while both temperature lines are switched off.
TEST_F(PlotTempsFixture, LegendClicksHandThePressureGridOver) {
    Plot->show();
    Plot->SetTemperatureSeries(&Act, &Set);
    Plot->SetPressureSeries(&Press);
    Refresh();
    // Actual off, set still on: a temperature line is active, so the pressure grid stays hidden.
    ClickLegendBox(Act.GetY1Series(0));
    EXPECT_FALSE(Act.GetY1Series(0)->Active());
    EXPECT_FALSE(Chart().yAxis2->grid()->visible());
    // Both temperature lines now off, so the grid passes to the pressure axis; switching the
    // actual line back on takes it away again.
    ClickLegendBox(Set.GetY1Series(0));
    EXPECT_TRUE(Chart().yAxis2->grid()->visible());
    ClickLegendBox(Act.GetY1Series(0));
    EXPECT_FALSE(Chart().yAxis2->grid()->visible());
}

// The set temperature's symbol: blue (off) on the left half, red (on) on the right half.
TEST_F(PlotTempsFixture, TheSetTemperatureSymbolShowsBothControllerStates) {
    Plot->show();
    Plot->SetTemperatureSeries(&Act, &Set);
    Refresh();
    TChartLegendItem* item = Chart().LegendItemOf(Set.GetY1Series(0));
    ASSERT_NE(item, nullptr);
    const QImage picture = Chart().grab().toImage();
    const QRectF symbol = item->SymbolRect();
    const int y = int(symbol.center().y());
    // Samples the symbol on its horizontal centre line at a quarter and at three quarters of its
    // width, one point in each half.
    EXPECT_EQ(picture.pixelColor(int(symbol.left() + symbol.width() / 4), y), QColor(0, 0, 255));
    EXPECT_EQ(picture.pixelColor(int(symbol.left() + 3 * symbol.width() / 4), y), QColor(255, 0, 0));
    // The actual temperature keeps its own symbol, in its green.
    TChartLegendItem* act = Chart().LegendItemOf(Act.GetY1Series(0));
    ASSERT_NE(act, nullptr);
    const QRectF actSymbol = act->SymbolRect();
    EXPECT_NE(picture.pixelColor(int(actSymbol.left() + actSymbol.width() / 4), int(actSymbol.center().y())),
              QColor(0, 0, 255));
}

// A clean plot rebuilds only for a message with WParam 1: the one the first picture posts.
TEST_F(PlotTempsFixture, TheFirstPictureAsksForOneFullRefresh) {
    // Nothing has been set yet, so the plot starts clean and only the first-picture message can
    // trigger a rebuild.
    ASSERT_FALSE(Plot->Dirty());
    Plot->show();
    for (int i = 0; i < 3; ++i)
        Chart().replot();
    // Three replots post only one message, so the request is made once and not once per picture.
    EXPECT_EQ(Loop.pendingCount(), 1u);
    Loop.processPending();
    // Handling that message rebuilds exactly once; a later replot posts nothing more.
    EXPECT_EQ(Plot->Rebuilds, 1);
    Chart().replot();
    EXPECT_EQ(Loop.pendingCount(), 0u);
}

TEST_F(PlotTempsFixture, PictureOfTheTemperaturePlot) {
    // The background text is switched on here, so the saved picture also shows the view's tag.
    Plot->SetShowBackgroundText(true);
    Plot->SetTemperatureSeries(&Act, &Set);
    Plot->SetPressureSeries(&Press);
    Plot->show();
    Refresh();
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*Plot, QStringLiteral("AcqPlotTemperatures")).isEmpty());
}
