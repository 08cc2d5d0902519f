/*
 * Tests the plot base through a subclass that counts rebuilds of its included series and returns a
 * fixed cursor text. The subclass is attached to one series whose points carry X in days with a Y1
 * and a Y2 value. Each test fills the series, forces a refresh and drains the event loop, then
 * checks axis ranges, tick labels, the cursor read-out, mouse events, dirty-state handling and
 * teardown. Order matters in the fixture: the series is attached before the plot is shown. Refresh
 * pairs ForceRefresh with processPending so that posted work has run before any check reads the
 * axes.
 */
#include "acquisition/ui/datawindow/FAcqPlotChild.h"

#include "acquisition/ui/datawindow/UAcqPlotTickers.h"
#include "common/UCmnUtilMessages.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace pellion;

namespace plotchild_tests {

// One minute expressed in days, the X unit of the series; eleven points at i * plotChildMinute
// span 0 to 10 minutes.
constexpr double plotChildMinute = 1.0 / 1440;

// The plot base with a series list the test fills, counting its rebuilds.
class CountingPlot : public TfrmAcqPlotChild {
public:
    using TfrmAcqPlotChild::TfrmAcqPlotChild;
    using TfrmAcqPlotChild::AttachSeries;

    // Counts each rebuild and then calls the base, so a test can tell whether a refresh really
    // rebuilt the series or was skipped.
    void UpdateIncludedSeries() override {
        ++Rebuilds;
        TfrmAcqPlotChild::UpdateIncludedSeries();
    }
    // Ignores the cursor coordinates and returns ExtraText, so the read-out test can see which
    // slot of the mouse-move callback the extra text lands in.
    void GetCursorInfoText(std::string& Text, double, double, double) override { Text = ExtraText; }

    int Rebuilds = 0;
    std::string ExtraText;
};

// One line on the left (Y1) and one on the right (Y2), over X in days.
struct PlotChildFixture : ::testing::Test {
    EventLoop Loop;
    TFastVtSeries Series{1, 1, 0};
    // Built after Loop and Series because members are declared in that order; the destructor still
    // resets it first so it goes away while the series it detaches from still exists.
    std::unique_ptr<CountingPlot> Plot = std::make_unique<CountingPlot>(nullptr, &Loop);

    PlotChildFixture() {
        Plot->resize(700, 450);
        Plot->AttachSeries(&Series);
        Plot->show();
    }
    ~PlotChildFixture() override { Plot.reset(); }

    TVtChartWidget& Chart() { return Plot->TheChart(); }
    // processPending runs whatever the refresh posted to the loop; without it the axes would still
    // hold their previous ranges.
    void Refresh() {
        Plot->ForceRefresh();
        Loop.processPending();
    }
    // Y1 steps linearly from From to To one minute apart while Y2 stays 1; for (1000, 1040) the
    // values are 1000, 1004, …, 1040. Count must be at least 2 because the step divides by Count -
    // 1.
    void AddLeft(double From, double To, int Count = 11) {
        for (int i = 0; i < Count; ++i)
            Series.AddXY1sY2s(i * plotChildMinute, From + (To - From) * i / (Count - 1), 1.0);
    }
};

// The tolerance scales with the magnitude plus one, so values near 1000 and values near 0 are both
// compared tightly.
void ExpectPlotRange(const QCPRange& Actual, double Lower, double Upper) {
    EXPECT_NEAR(Actual.lower, Lower, 1e-9 * (1 + std::abs(Lower)));
    EXPECT_NEAR(Actual.upper, Upper, 1e-9 * (1 + std::abs(Upper)));
}

// sendEvent delivers synchronously, so any mouse-move callback has already run when this returns.
void SendPlotMove(QWidget& Widget, QPoint At) {
    QMouseEvent move(QEvent::MouseMove, At, Widget.mapToGlobal(At), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Widget, &move);
}

} // namespace plotchild_tests

using namespace plotchild_tests;

// Data 1000..1040 span 40; five percent is 2, giving 998..1042. For 1000..1010, five percent is
// only 0.5, so the increment of 1 is used instead, giving 999..1011.
TEST_F(PlotChildFixture, LeftAxisKeepsAMarginOfFivePercentOrTheIncrement) {
    AddLeft(1000, 1040);
    Refresh();
    ExpectPlotRange(Chart().yAxis->range(), 998, 1042);

    Series.ClearValues();
    AddLeft(1000, 1010);
    Refresh();
    ExpectPlotRange(Chart().yAxis->range(), 999, 1011);
    // The right axis refits too: one value, margin 1.
    ExpectPlotRange(Chart().yAxis2->range(), 0, 2);
}

// The time axis jumps a margin (at least five minutes) ahead only when the data leave it.
TEST_F(PlotChildFixture, TimeAxisMovesAheadByAMarginWhenTheDataLeaveIt) {
    AddLeft(1, 2);  // 0 to 10 minutes
    Refresh();
    // The last point is at 10 minutes, and the five-minute margin puts the upper end at 15.
    ExpectPlotRange(Chart().xAxis->range(), 0, 15 * plotChildMinute);
    Series.AddXY1sY2s(14 * plotChildMinute, 2, 1);
    Refresh();
    // A point at 14 minutes still lies inside the range, so the axis does not move.
    EXPECT_NEAR(Chart().xAxis->range().upper, 15 * plotChildMinute, 1e-12);
    Series.AddXY1sY2s(16 * plotChildMinute, 2, 1);
    Refresh();
    // A point at 16 minutes leaves the range, so the new upper end is 16 + 5 = 21 minutes.
    EXPECT_NEAR(Chart().xAxis->range().upper, 21 * plotChildMinute, 1e-12);
}

// After a zoom the axes freeze even when the data reach 3000; once the zoom is undone, the next
// refresh refits them. The data span 1000..3000, so five percent is 100 and the top becomes 3100.
TEST_F(PlotChildFixture, ZoomStopsTheAutomaticAxesAndUndoResumesThemAtTheNextRefresh) {
    AddLeft(1000, 1040);
    Refresh();
    const QRect plot = Chart().axisRect()->rect();
    Chart().ZoomRect(plot.topLeft() + QPoint(50, 50), plot.topLeft() + QPoint(200, 150));
    Loop.processPending();  // the zoom's own refresh
    EXPECT_TRUE(Plot->PannedOrZoomed());
    const QCPRange zoomed = Chart().yAxis->range();
    AddLeft(2000, 3000);
    Refresh();
    ExpectPlotRange(Chart().yAxis->range(), zoomed.lower, zoomed.upper);

    // UndoZoom clears the flag at once, but the axes refit only when the loop runs.
    Chart().UndoZoom();
    EXPECT_FALSE(Plot->PannedOrZoomed());
    Loop.processPending();
    // The maximum follows the data again; the minimum of the undone zoom lies within a margin
    // below the data and stays.
    ExpectPlotRange(Chart().yAxis->range(), 998, 3000 + 100);
}

// Emitting scrolled acts as a pan: the new values 0..10 would widen the axis, yet the range stays
// 998..1042.
TEST_F(PlotChildFixture, APanAlsoStopsTheAutomaticAxes) {
    AddLeft(1000, 1040);
    Refresh();
    emit Chart().scrolled();
    Loop.processPending();
    AddLeft(0, 10);
    Refresh();
    ExpectPlotRange(Chart().yAxis->range(), 998, 1042);
}

// A quarter of the visible span is the smaller step on a plot this narrow.
TEST_F(PlotChildFixture, TimeLabelsComeFromTheStepTableAndTheTitleFollowsTheMaximum) {
    Plot->resize(220, 300);  // 50 pixels of the axis hold more than a quarter of the span
    AddLeft(1, 2);
    Refresh();
    struct Case { double spanSeconds; double stepSeconds; const char* label; };
    // A 180 s span gets 60 s steps labelled "1:00"; a 16 s span gets 5 s steps labelled "0:05".
    for (const Case& c : {Case{180, 60, "1:00"}, Case{16, 5, "0:05"}}) {
        SCOPED_TRACE(c.spanSeconds);
        // X is in days, so seconds are divided by 86400.
        Chart().xAxis->setRange(0, c.spanSeconds / 86400);
        Chart().replot();
        const QVector<double> ticks = Chart().xAxis->tickVector();
        ASSERT_GE(ticks.size(), 3);
        EXPECT_NEAR((ticks[1] - ticks[0]) * 86400, c.stepSeconds, 1e-6);
        EXPECT_TRUE(Chart().xAxis->tickVectorLabels().contains(QString::fromLatin1(c.label)));
        EXPECT_EQ(Chart().xAxis->label(), QStringLiteral("Time (Min:Sec)"));
    }
    // A two-hour span switches the axis title to hours.
    Chart().xAxis->setRange(0, 2.0 / 24);
    Chart().replot();
    EXPECT_EQ(Chart().xAxis->label(), QStringLiteral("Time (h:m:s)"));
}

// The middle tick of -0.5..0.5 may carry a rounding residue; the label says 0.
TEST_F(PlotChildFixture, AValueAxisLabelsItsMiddleTickZero) {
    Chart().yAxis->setRange(-0.5, 0.5);
    Chart().yAxis->ticker()->setTickOrigin(1e-17);  // every tick off by a residue
    Chart().replot();
    const QVector<double> ticks = Chart().yAxis->tickVector();
    const QVector<QString> labels = Chart().yAxis->tickVectorLabels();
    int middle = -1;
    for (int i = 0; i < ticks.size(); ++i)
        if (std::abs(ticks[i]) < 1e-9)
            middle = i;
    ASSERT_GE(middle, 0);
    // Confirms the residue is really there, so the next check proves the label rounds it away
    // rather than the tick being exactly zero.
    EXPECT_NE(ticks[middle], 0.0);
    EXPECT_EQ(labels[middle], QStringLiteral("0"));
}

TEST_F(PlotChildFixture, CursorReadOutReachesTheStatusBarInItsOrder) {
    AddLeft(1000, 1040);
    Refresh();
    Plot->ExtraText = "extra";
    std::vector<std::string> got;
    // The callback's arguments arrive as X, extra, Y2, Y1, and they are stored in that order.
    Plot->SetOnChartMouseMove([&](TfrmAcqPlotChild&, const std::string& X, const std::string& Extra,
                                  const std::string& Y2, const std::string& Y1) { got = {X, Extra, Y2, Y1}; });
    const QRect plot = Chart().axisRect()->rect();
    // Pixel rounding can put the cursor just before 5 minutes, which is why the X check below
    // accepts both "4:" and "5:".
    SendPlotMove(Chart(), QPoint(int(Chart().xAxis->coordToPixel(5 * plotChildMinute)), plot.center().y()));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].rfind("Time = 4:", 0) == 0 || got[0].rfind("Time = 5:", 0) == 0, true) << got[0];
    EXPECT_EQ(got[1], "extra");
    EXPECT_EQ(got[2].rfind("Y2 = ", 0), 0u) << got[2];
    // The middle of 998..1042: a span of 44 writes three decimals and the thousands separator.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Y1 = 1,0[12][0-9]\\.[0-9]{3}$"))
                    .match(QString::fromStdString(got[3])).hasMatch()) << got[3];

    // Outside the plot rectangle the callback still fires, with every string empty.
    SendPlotMove(Chart(), plot.topLeft() - QPoint(20, 5));  // outside the plot rectangle
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "", ""}));
}

// Appends from another thread only set Dirty; they post nothing and rebuild nothing. One
// RefreshForm on this thread rebuilds once and clears Dirty, and a second RefreshForm on a clean
// plot does nothing.
TEST_F(PlotChildFixture, AppendsFromAnotherThreadOnlyMarkThePlotDirty) {
    AddLeft(1, 2);
    Refresh();
    const int before = Plot->Rebuilds;
    ASSERT_FALSE(Plot->Dirty());
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i)
            Series.AddXY1sY2s((20 + i) * plotChildMinute, 3, 1);
    });
    // Joined before the checks, so all fifty appends have happened.
    worker.join();
    EXPECT_TRUE(Plot->Dirty());
    EXPECT_EQ(Loop.pendingCount(), 0u);  // nothing posted: the data window's tick refreshes
    EXPECT_EQ(Plot->Rebuilds, before);

    Plot->RefreshForm();
    Loop.processPending();
    EXPECT_EQ(Plot->Rebuilds, before + 1);
    EXPECT_FALSE(Plot->Dirty());
    Plot->RefreshForm();  // clean: ignored
    Loop.processPending();
    EXPECT_EQ(Plot->Rebuilds, before + 1);
}

// Clicks 15 pixels left of, right of and 12 below the plot rectangle report axes 1, 2 and 0 in
// that order; a double click inside reaches the form event.
TEST_F(PlotChildFixture, AxisClicksAndDoubleClicksReachTheirEvents) {
    AddLeft(1, 2);
    Refresh();
    std::vector<int> axes;
    Plot->SetOnClickAxis([&](TfrmAcqPlotChild&, std::int32_t Axis) { axes.push_back(Axis); });
    int doubles = 0;
    Plot->SetOnDoubleClickForm([&](TfrmAcqFormChild&) { ++doubles; });
    const QRect plot = Chart().axisRect()->rect();
    QTest::mouseClick(&Chart(), Qt::LeftButton, {}, QPoint(plot.left() - 15, plot.center().y()));
    QTest::mouseClick(&Chart(), Qt::LeftButton, {}, QPoint(plot.right() + 15, plot.center().y()));
    QTest::mouseClick(&Chart(), Qt::LeftButton, {}, QPoint(plot.center().x(), plot.bottom() + 12));
    EXPECT_EQ(axes, (std::vector<int>{1, 2, 0}));
    QTest::mouseDClick(&Chart(), Qt::LeftButton, {}, plot.center());
    EXPECT_EQ(doubles, 1);
}

// ClearSeriesValues empties the data; ResetForm marks the plot dirty, and the refresh it posts
// clears the flag once the loop runs.
TEST_F(PlotChildFixture, ResetForgetsTheExtentsAndClearRemovesTheValues) {
    AddLeft(1, 2);
    Refresh();
    EXPECT_TRUE(Plot->ContainsData());
    EXPECT_TRUE(Plot->Included());
    Plot->ClearSeriesValues();
    EXPECT_FALSE(Plot->ContainsData());
    Plot->ResetForm();
    EXPECT_TRUE(Plot->Dirty());
    Loop.processPending();
    EXPECT_FALSE(Plot->Dirty());
}

// Destroying the plot unhooks the series and its Y1 line from the chart, so a later append must
// not touch the freed plot.
TEST_F(PlotChildFixture, GoingAwayDetachesEverySeriesFromItsChart) {
    AddLeft(1, 2);
    Refresh();
    ASSERT_EQ(Series.Chart(), &Chart().Chart());
    Plot.reset();
    EXPECT_EQ(Series.Chart(), nullptr);
    EXPECT_EQ(Series.GetY1Series(0)->ParentChart(), nullptr);
    Series.AddXY1sY2s(1, 2, 3);  // reaches no plot
}

// The default frame is a raised panel; as the single form, the plot shows no frame.
TEST_F(PlotChildFixture, ARaisedBevelUnlessItIsTheOnlyView) {
    EXPECT_EQ(Plot->Bevel().frameShape(), QFrame::Panel);
    EXPECT_EQ(Plot->Bevel().frameShadow(), QFrame::Raised);
    Plot->SetDisplayAsSingleForm(true);
    EXPECT_EQ(Plot->Bevel().frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(Plot->DisplayAsSingleForm());
}

// A right drag pans every axis the plot allows: Alt holds the left axis, Shift the right one.
TEST_F(PlotChildFixture, AltHoldsTheLeftAxisAndShiftTheRightWhilePanning) {
    AddLeft(1000, 1040);
    Refresh();
    const QRect plot = Chart().axisRect()->rect();
    // With Alt, the left axis stays and the right moves; with Shift, the reverse.
    struct Case { Qt::KeyboardModifier modifier; bool leftMoves, rightMoves; };
    for (const Case& c : {Case{Qt::AltModifier, false, true}, Case{Qt::ShiftModifier, true, false}}) {
        SCOPED_TRACE(int(c.modifier));
        const QCPRange left = Chart().yAxis->range(), right = Chart().yAxis2->range();
        const QPoint from = plot.center(), to = plot.center() + QPoint(0, 60);
        QTest::mousePress(&Chart(), Qt::RightButton, c.modifier, from);
        // The drag goes 60 pixels down in four moves of 15 pixels, each with the right button
        // held.
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            QMouseEvent move(QEvent::MouseMove, at, Chart().mapToGlobal(at), Qt::NoButton, Qt::RightButton, c.modifier);
            QApplication::sendEvent(&Chart(), &move);
        }
        QTest::mouseRelease(&Chart(), Qt::RightButton, c.modifier, to);
        EXPECT_EQ(Chart().yAxis->range() != left, c.leftMoves);
        EXPECT_EQ(Chart().yAxis2->range() != right, c.rightMoves);
        EXPECT_TRUE(Plot->PannedOrZoomed());
        // Runs the pan's posted refresh before the next case reads its baseline ranges.
        Loop.processPending();
    }
}
