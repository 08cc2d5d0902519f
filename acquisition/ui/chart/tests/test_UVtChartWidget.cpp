/*
 * Tests of TVtChartWidget. Series are attached to a widget's chart, updated and replotted, and
 * then the QCustomPlot graphs or a grabbed picture are checked against the lines. Pixel checks
 * rely on the fixed 500 x 300 plot of VtChartTestPlot: values become pixels through coordToPixel,
 * and colours are judged by loose reddish or bluish tests rather than exact values. Helpers
 * compare a graph's data with its line, look for coloured pixels near a point, count connected
 * coloured blobs and count dark text pixels. Two tests cross threads: one invalidates from another
 * thread, and one appends there while the GUI thread updates and replots.
 */
#include "acquisition/ui/chart/UVtChartWidget.h"

#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/core/series/ULiqHndlrEventSeries.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/ui/chart/UVtChartPlottables.h"
#include "acquisition/ui/chart/tests/VtChartTestPlot.h"
#include "testing/GrabWidget.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace pellion;

namespace chartwidget_tests {

using Plot = pellion::testing::VtChartTestPlot;

// The graph holds the line's points, no more and no fewer.
void ExpectGraphHoldsLine(TVtChartWidget& Widget, const TLineSeries& Line) {
    QCPGraph* graph = Widget.GraphOf(&Line);
    ASSERT_NE(graph, nullptr);
    const auto& data = *graph->data();
    // The size is compared first, so the loop below never reads an index the graph lacks.
    ASSERT_EQ(data.size(), Line.Count());
    for (int i = 0; i < Line.Count(); ++i) {
        const QCPGraphData& p = *data.at(i);
        // The comparison is exact: the graph must hold the line's own doubles, not recomputed
        // ones.
        ASSERT_EQ(p.key, Line.XValues()[std::size_t(i)]) << i;
        ASSERT_EQ(p.value, Line.YValues()[std::size_t(i)]) << i;
    }
    // ChangedFrom must have caught up with Count, so no point of the line is still waiting to
    // reach the graph.
    EXPECT_EQ(Line.ChangedFrom(), Line.Count());
}

// The winning channel must beat each other channel by more than 80, so greys and pale antialiased
// edges fail. For example, (200, 100, 100) is reddish and (200, 150, 150) is not.
bool Reddish(QRgb C) { return qRed(C) > qGreen(C) + 80 && qRed(C) > qBlue(C) + 80; }
bool Bluish(QRgb C) { return qBlue(C) > qRed(C) + 80 && qBlue(C) > qGreen(C) + 80; }

// Whether a pixel within Reach of (X, Y) passes Test.
template <class F>
bool Near(const QImage& Image, double X, double Y, int Reach, F&& Test) {
    // Scans the (2 * Reach + 1)-pixel square around the rounded point, so a Reach of 1 checks 9
    // pixels. Pixels that fall off the image are skipped rather than read.
    for (int dy = -Reach; dy <= Reach; ++dy)
        for (int dx = -Reach; dx <= Reach; ++dx) {
            const int x = int(std::lround(X)) + dx, y = int(std::lround(Y)) + dy;
            if (Image.rect().contains(x, y) && Test(Image.pixel(x, y)))
                return true;
        }
    return false;
}

// Connected blobs of pixels that pass Test, inside Area.
template <class F>
int Blobs(const QImage& Image, const QRect& Area, F&& Test) {
    // Holds one flag per image pixel, indexed y * width + x. Area is not clamped here, so it must
    // lie inside the image.
    std::vector<char> seen(std::size_t(Image.width() * Image.height()), 0);
    int blobs = 0;
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            if (seen[std::size_t(y * Image.width() + x)] || !Test(Image.pixel(x, y)))
                continue;
            // Each passing pixel not yet seen starts a new blob. A depth-first flood over the four
            // neighbours then marks the whole blob, so two regions touching only diagonally count
            // as two blobs.
            ++blobs;
            std::vector<QPoint> todo{QPoint(x, y)};
            seen[std::size_t(y * Image.width() + x)] = 1;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (!Area.contains(q) || seen[std::size_t(q.y() * Image.width() + q.x())] || !Test(Image.pixel(q)))
                        continue;
                    seen[std::size_t(q.y() * Image.width() + q.x())] = 1;
                    todo.push_back(q);
                }
            }
        }
    return blobs;
}

// Dark pixels (text) in Area.
int Ink(const QImage& Image, const QRect& Area) {
    // Area is clamped to the image, so strips reaching past the top edge, as in the caption tests,
    // are allowed. A pixel counts as ink when its gray value is below 100.
    int n = 0;
    for (int y = std::max(Area.top(), 0); y <= std::min(Area.bottom(), Image.height() - 1); ++y)
        for (int x = std::max(Area.left(), 0); x <= std::min(Area.right(), Image.width() - 1); ++x)
            n += qGray(Image.pixel(x, y)) < 100;
    return n;
}

using pellion::testing::LiqEvent;
using FakeResonance = pellion::testing::VtChartTestResonance;

} // namespace chartwidget_tests

using namespace chartwidget_tests;

// Plots 10000 noisy points on a 500-pixel axis. The fast series must thin them itself to about the
// pixel width, and the graph's own adaptive sampling must stay off so they are not thinned twice.
TEST(VtChartWidget, TheGraphHoldsExactlyTheLinesCommittedPointsAsValuesArrive) {
    Plot plot(0, 10000);
    TFastVtSeries series(1, 0, 0);
    series.SetParentChart(&plot.widget.Chart(), nullptr);
    TLineSeriesEx& line = *series.GetY1Series(0);
    std::mt19937 random(62);
    std::normal_distribution<double> noise(0, 1);
    double x = 0;
    for (int i = 0; i < 10000; ++i)
        series.AddXY1sY2s(x++, noise(random), 0.0);
    series.UpdateSeries();
    plot.widget.replot();
    // Bounds the thinning from both sides: at most PlotWidth + 2 points, and more than half the
    // width.
    EXPECT_LE(line.Count(), Plot::PlotWidth + 2);
    EXPECT_GT(line.Count(), Plot::PlotWidth / 2);
    ExpectGraphHoldsLine(plot.widget, line);
    EXPECT_FALSE(plot.widget.GraphOf(&line)->adaptiveSampling());

    // Appends in random runs, now and then a wider axis (every column again) or an update that
    // was skipped: after each replot graph and line agree.
    std::uniform_int_distribution<int> run(1, 300), dice(0, 9);
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const int n = run(random);
        for (int k = 0; k < n; ++k)
            series.AddXY1sY2s(x++, noise(random), 0.0);
        // About one step in ten widens the axis to 1.2 times the current x and forces a full
        // redraw, so the line is rebuilt for the new columns.
        if (dice(random) == 0) {
            plot.widget.xAxis->setRange(0, x * 1.2);
            series.ForceRedrawAll();
        }
        // About one step in ten skips the update, so the next round must also carry the points
        // appended here.
        if (dice(random) == 1)
            continue;
        series.UpdateSeries();
        plot.widget.replot();
        ExpectGraphHoldsLine(plot.widget, line);
    }
}

// The pressure series keeps every value (5000 in, 5000 in the line), so thinning is left to the
// graph's adaptive sampling.
TEST(VtChartWidget, ALineThatHandsEveryValueIsThinnedByTheGraph) {
    Plot plot(0, 5000);
    TActPressureSeries pressure(1);
    pressure.SetParentChart(&plot.widget.Chart(), nullptr);
    for (int i = 0; i < 5000; ++i)
        pressure.AddActPressure(45000 + i / 86400.0, std::sin(i * 0.01));
    pressure.UpdateSeries();
    plot.widget.replot();
    const TLineSeries& line = *pressure.GetY2Series(0);
    EXPECT_EQ(line.Count(), 5000);
    ExpectGraphHoldsLine(plot.widget, line);
    QCPGraph* graph = plot.widget.GraphOf(&line);
    EXPECT_TRUE(graph->adaptiveSampling());
    // Pressure is drawn on the right axis as left steps, and that axis is made visible.
    EXPECT_EQ(graph->valueAxis(), plot.widget.yAxis2);
    EXPECT_EQ(graph->lineStyle(), QCPGraph::lsStepLeft);
    EXPECT_TRUE(plot.widget.yAxis2->visible());
}

// Pixel (300, 160) is the middle of the rectangle. It reads as x 50 of 0..100, as 5 of 0..10 on
// the left axis, and as 0 of -5..5 on the right (150 of 300 px below the top at 10).
TEST(VtChartWidget, GetPositionsReadsEachAxisAtThePixelInsideThePlotOnly) {
    Plot plot(0, 100);
    plot.widget.yAxis->setRange(0, 10);
    plot.widget.yAxis2->setRange(-5, 5);
    TLineSeries left, right;
    right.SetVertAxis(TVertAxis::aRightAxis);
    left.SetParentChart(&plot.widget.Chart());
    right.SetParentChart(&plot.widget.Chart());
    TVtChart& chart = plot.widget.Chart();

    struct Case { bool leftActive, rightActive; };
    for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.leftActive << c.rightActive);
        left.SetActive(c.leftActive);
        right.SetActive(c.rightActive);
        double x = 0, y1 = 0, y2 = 0;
        ASSERT_TRUE(chart.GetPositions(300, 160, x, y1, y2));
        EXPECT_DOUBLE_EQ(x, plot.widget.xAxis->pixelToCoord(300));
        EXPECT_NEAR(x, 50.0, 0.3);  // 250 of 500 pixels
        // An axis with no active line answers NaN rather than a coordinate.
        if (c.leftActive)
            EXPECT_NEAR(y1, 5.0, 0.05);
        else
            EXPECT_TRUE(std::isnan(y1));
        if (c.rightActive)
            EXPECT_NEAR(y2, 0.0, 0.05);
        else
            EXPECT_TRUE(std::isnan(y2));
    }
    // Each point lies one pixel outside the rectangle x 50..549, y 10..309. Outside it,
    // GetPositions returns false and sets all three outputs to NaN.
    for (const QPoint outside : {QPoint(49, 160), QPoint(550, 160), QPoint(300, 9), QPoint(300, 310)}) {
        SCOPED_TRACE(::testing::Message() << outside.x() << "," << outside.y());
        double x = 0, y1 = 0, y2 = 0;
        EXPECT_FALSE(chart.GetPositions(outside.x(), outside.y(), x, y1, y2));
        EXPECT_TRUE(std::isnan(x) && std::isnan(y1) && std::isnan(y2));
    }
}

// Plots 43 points at x 0..42 on a -1..43 axis. Every same-pixel point is kept (sxpdAll), the line
// pen is off and squares are on. The test then checks that markers follow the graph's scatterSkip.
TEST(VtChartWidget, MarkersSitOnTheSameValuesTheFastSeriesAnswers) {
    Plot plot(-1, 43);
    plot.widget.yAxis->setRange(0, 2);
    TFastVtSeries series(1, 0, 0);
    series.SetSameXPixDrawingStyle(TSameXPixDrawingStyle::sxpdAll);
    series.SetParentChart(&plot.widget.Chart(), nullptr);
    TLineSeriesEx& line = *series.GetY1Series(0);
    line.SetPointerStyle(TSeriesPointerStyle::psRectangle);
    line.SetLinePenVisible(false);
    // This colour must come out red, since the blob and Near checks below test for Reddish.
    line.SetSeriesColor(0x0000FF);
    for (int i = 0; i < 43; ++i)
        series.AddXY1sY2s(i, 1.0, 0.0);
    series.UpdateSeries();
    const QImage picture = plot.Picture();

    QCPGraph* graph = plot.widget.GraphOf(&line);
    ASSERT_NE(graph, nullptr);
    for (int i = 0; i < line.Count(); ++i)
        EXPECT_EQ(line.GetPointerStyle(i) != TSeriesPointerStyle::psNothing, i % (graph->scatterSkip() + 1) == 0) << i;
    EXPECT_EQ(Blobs(picture, plot.widget.axisRect()->rect(), Reddish), 3);
    for (double at : {0.0, 21.0, 42.0})
        EXPECT_TRUE(Near(picture, graph->keyAxis()->coordToPixel(at), graph->valueAxis()->coordToPixel(1.0), 1, Reddish))
            << at;
}

// Shapes QCustomPlot lacks, the sideways triangles and the hexagon, come back as custom paths.
TEST(VtChartWidget, EachMarkerCodeHasItsScatterShape) {
    using S = TSeriesPointerStyle;
    using Q = QCPScatterStyle;
    struct Case { S style; Q::ScatterShape shape; };
    for (const Case& c : {Case{S::psRectangle, Q::ssSquare}, Case{S::psCircle, Q::ssCircle},
                          Case{S::psTriangle, Q::ssTriangle}, Case{S::psDownTriangle, Q::ssTriangleInverted},
                          Case{S::psCross, Q::ssPlus}, Case{S::psDiagCross, Q::ssCross}, Case{S::psStar, Q::ssStar},
                          Case{S::psDiamond, Q::ssDiamond}, Case{S::psSmallDot, Q::ssDisc}, Case{S::psNothing, Q::ssNone},
                          Case{S::psLeftTriangle, Q::ssCustom}, Case{S::psRightTriangle, Q::ssCustom},
                          Case{S::psHexagon, Q::ssCustom}}) {
        SCOPED_TRACE(int(c.style));
        const QCPScatterStyle style = ScatterStyleOf(c.style, Qt::red);
        EXPECT_EQ(style.shape(), c.shape);
        // The red brush is checked only for built-in filled shapes. None and custom shapes are
        // skipped.
        if (c.shape != Q::ssNone && c.shape != Q::ssCustom) {
            EXPECT_EQ(style.brush().color(), QColor(Qt::red));
        }
    }
    EXPECT_EQ(ScatterStyleOf(S::psSmallDot, Qt::red).size(), 2);
    // The triangles point where their names say: the lone corner sits on the centre line.
    const auto tip = [](S Style, bool Leftmost) {
        const QPolygonF corners = ScatterStyleOf(Style, Qt::red).customPath().toFillPolygon();
        QPointF tip = corners.first();
        for (const QPointF& p : corners)
            if (Leftmost ? p.x() < tip.x() : p.x() > tip.x())
                tip = p;
        return tip;
    };
    EXPECT_DOUBLE_EQ(tip(S::psLeftTriangle, true).y(), 0);
    EXPECT_DOUBLE_EQ(tip(S::psRightTriangle, false).y(), 0);
    EXPECT_NE(tip(S::psLeftTriangle, false).y(), 0);
    EXPECT_EQ(ScatterStyleOf(S::psHexagon, Qt::red).customPath().toFillPolygon().size(), 7);  // six corners, closed
}

// The three set points are 0.001 days apart. The probes at x 40 and x 130 are meant to fall inside
// the first and second stairs, on at 20 and off at 25.
TEST(VtChartWidget, EachStairOfTheSetTemperatureShowsInTheColourOfItsControllerState) {
    Plot plot(-10, 180);
    plot.widget.yAxis->setRange(15, 35);
    TSetTemperatureSeries setTemperature;
    setTemperature.SetParentChart(&plot.widget.Chart(), nullptr);
    setTemperature.AddSetTemperature(45000.0, 20, true);
    setTemperature.AddSetTemperature(45000.001, 25, false);
    setTemperature.AddSetTemperature(45000.002, 30, false);
    setTemperature.UpdateSeries();
    const QImage picture = plot.Picture();

    const auto px = [&](double X) { return plot.widget.xAxis->coordToPixel(X); };
    const auto py = [&](double Y) { return plot.widget.yAxis->coordToPixel(Y); };
    EXPECT_TRUE(Near(picture, px(40), py(20), 1, Reddish));   // on: red
    EXPECT_FALSE(Near(picture, px(40), py(20), 1, Bluish));
    EXPECT_TRUE(Near(picture, px(130), py(25), 1, Bluish));   // off: blue
    EXPECT_FALSE(Near(picture, px(130), py(25), 1, Reddish));
    // A slope from 20 to 25 would cross y 25 at x 40. With a stair, no red or blue pixel lies
    // within 3 px of that point.
    EXPECT_FALSE(Near(picture, px(40), py(25), 3, [](QRgb c) { return Reddish(c) || Bluish(c); }));  // a stair, no slope
}

TEST(VtChartWidget, EventMarksShowTheirKindsColourAndMarkerOnePercentAboveTheBottom) {
    Plot plot(0, 10);
    plot.widget.yAxis->setRange(0, 100);
    TLiqHndlrEventSeries events;
    events.SetChart(&plot.widget.Chart());
    events.AddEvent(LiqEvent(lpePump, 2, "Sample A"));
    events.AddEvent(LiqEvent(lpePump, 4, "Final", true));
    events.AddEvent(LiqEvent(lpeRinse, 6, "Rinse"));
    events.AddEvent(LiqEvent(lpeMoveHome, 8, "Home"));
    TLineSeries& line = *events.SeriesList().Items(0);

    struct Case { double x; TSeriesPointerStyle style; TColor color; };
    // Pump, final pump, rinse and home each have their own marker and colour: the final flag alone
    // changes a pump's mark.
    const Case cases[] = {{2, TSeriesPointerStyle::psDownTriangle, 0x008000},
                          {4, TSeriesPointerStyle::psRectangle, 0x0000FF},
                          {6, TSeriesPointerStyle::psCircle, 0x00FFFF},
                          {8, TSeriesPointerStyle::psRightTriangle, 12632256}};
    // Repeating the checks under a second y range shows that the marks' height follows the axis
    // rather than a fixed value.
    for (const auto& [bottom, top] : {std::pair{0.0, 100.0}, std::pair{200.0, 400.0}}) {
        SCOPED_TRACE(bottom);
        plot.widget.yAxis->setRange(bottom, top);
        const QImage picture = plot.Picture();
        auto* marks = dynamic_cast<TEventMarksPlottable*>(plot.widget.PlottableOf(&line));
        ASSERT_NE(marks, nullptr);
        ASSERT_EQ(marks->PointCount(), 4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const TChartPoint& p = marks->Point(i);
            EXPECT_EQ(p.index, i);
            EXPECT_DOUBLE_EQ(p.key, cases[i].x);
            // One percent above the bottom: 0 + 100 / 100 = 1 for 0..100, and 200 + 200 / 100 =
            // 202 for 200..400.
            EXPECT_DOUBLE_EQ(p.value, bottom + (top - bottom) / 100);
            EXPECT_EQ(p.style, cases[i].style);
            const QColor want = TColorToQColor(cases[i].color);
            EXPECT_EQ(QColor::fromRgb(p.color), want);
            const QPointF at(plot.widget.xAxis->coordToPixel(p.key), plot.widget.yAxis->coordToPixel(p.value));
            EXPECT_TRUE(Near(picture, at.x(), at.y(), 1, [&](QRgb c) { return QColor::fromRgb(c) == want; }));
        }
    }
}

// Pump markers are hidden, yet the caption still exists as mark text. Whether it is drawn depends
// only on SetShowMarkerText.
TEST(VtChartWidget, CaptionsStandAboveTheMarksOnlyWhileShown) {
    Plot plot(0, 10);
    plot.widget.yAxis->setRange(0, 100);
    TLiqHndlrEventSeries events;
    events.SetChart(&plot.widget.Chart());
    events.AddEvent(LiqEvent(lpePump, 5, "Sample pumped"));
    events.SetShowPumpEvents(false);  // no marker: a caption still shows
    TLineSeries& line = *events.SeriesList().Items(0);

    events.SetShowMarkerText(false);
    QImage picture = plot.Picture();
    const double x = plot.widget.xAxis->coordToPixel(5);
    const double y = plot.widget.yAxis->coordToPixel(1);
    // Upright text begins 10 px above the mark and runs up the plot.
    const QRect above(int(x) - 8, int(y) - 120, 16, 105);
    const QRect beside(int(x) + 30, int(y) - 120, 16, 105);
    EXPECT_EQ(Ink(picture, above), 0);
    auto* marks = dynamic_cast<TEventMarksPlottable*>(plot.widget.PlottableOf(&line));
    ASSERT_NE(marks, nullptr);
    // While captions are off, the plottable holds an empty caption for the event.
    EXPECT_TRUE(marks->Captions().value(0).isEmpty());
    EXPECT_EQ(line.GetMarkText(0), "Sample pumped");  // a hint outside drawing still has it

    events.SetShowMarkerText(true);
    picture = plot.Picture();
    EXPECT_EQ(marks->Captions().value(0), QStringLiteral("Sample pumped"));
    EXPECT_GT(Ink(picture, above), 40);
    EXPECT_EQ(Ink(picture, beside), 0);
    EXPECT_EQ(Ink(picture, QRect(int(x) - 8, int(y) - 9, 16, 8)), 0);  // the arrow is left out
}

// A caption longer than the plot is high (a short plot of a data window) runs on over the
// margin above the plot instead of losing its end at the plot's top.
TEST(VtChartWidget, ACaptionLongerThanThePlotIsHighRunsOnAboveIt) {
    // The caption is long enough to pass the plot's top, so ink is looked for only in the margin
    // strip above the mark, from y 0 down to the axis rectangle's top.
    Plot plot(0, 10);
    plot.widget.yAxis->setRange(0, 100);
    TLiqHndlrEventSeries events;
    events.SetChart(&plot.widget.Chart());
    events.AddEvent(LiqEvent(lpePump, 5, "Sample 1 pumped, then rinsed with the buffer of the run"));
    events.SetShowMarkerText(true);
    const QImage picture = plot.Picture();
    const int x = int(plot.widget.xAxis->coordToPixel(5));
    const int top = plot.widget.axisRect()->rect().top();
    EXPECT_GT(Ink(picture, QRect(x - 8, 0, 16, top)), 0);
}

// The widget is destroyed at the end of the inner scope and must detach every series it held.
TEST(VtChartWidget, ADestroyedWidgetLeavesItsSeriesChartlessAndFreeToAttachAgain) {
    TFastVtSeries series(1, 1, 0);
    TLiqHndlrEventSeries events;
    events.AddEvent(LiqEvent(lpePump, 1, "A"));
    for (int i = 0; i < 100; ++i)
        series.AddXY1sY2s(i, i, -i);
    {
        Plot plot(0, 100);
        series.SetParentChart(&plot.widget.Chart(), nullptr);
        events.SetChart(&plot.widget.Chart());
        series.UpdateSeries();
        plot.widget.replot();
        ASSERT_NE(plot.widget.GraphOf(series.GetY1Series(0)), nullptr);
    }
    EXPECT_EQ(series.Chart(), nullptr);
    EXPECT_EQ(series.GetY1Series(0)->ParentChart(), nullptr);
    EXPECT_EQ(series.GetY2Series(0)->ParentChart(), nullptr);
    EXPECT_EQ(events.SeriesList().Items(0)->ParentChart(), nullptr);
    series.UpdateSeries();  // without a chart: nothing

    Plot again(0, 100);
    series.SetParentChart(&again.widget.Chart(), nullptr);
    events.SetChart(&again.widget.Chart());
    // ForceRedrawAll is called because the 100 points were already handed to the old chart.
    // Without it, the new graphs would receive only later changes.
    series.ForceRedrawAll();
    series.UpdateSeries();
    again.widget.replot();
    // Three series: Y1 and Y2 of the fast series, plus the event line made for this chart.
    EXPECT_EQ(again.widget.Chart().SeriesCount(), 3);
    ExpectGraphHoldsLine(again.widget, *series.GetY1Series(0));
    ExpectGraphHoldsLine(again.widget, *series.GetY2Series(0));
    // The first chart's event line stays in the list, detached; the new chart has its own.
    ASSERT_EQ(events.SeriesList().Count(), 2);
    EXPECT_NE(again.widget.PlottableOf(events.SeriesList().Items(1)), nullptr);
}

// Reattaching moves a line to the end of the chart's order, and the main layer draws plottables in
// that order.
TEST(VtChartWidget, PlottablesFollowAttachDetachAndTheChartsSeriesOrder) {
    Plot plot(0, 10);
    TLineSeries a, b, c;
    for (TLineSeries* line : {&a, &b, &c})
        line->SetParentChart(&plot.widget.Chart());
    plot.widget.replot();
    EXPECT_EQ(plot.widget.plottableCount(), 3);
    a.SetParentChart(nullptr);
    a.SetParentChart(&plot.widget.Chart());  // now last
    b.SetParentChart(nullptr);
    plot.widget.replot();
    ASSERT_EQ(plot.widget.plottableCount(), 2);
    EXPECT_EQ(plot.widget.PlottableOf(&b), nullptr);
    std::vector<QCPAbstractPlottable*> drawn;
    // Collects the plottables in the main layer's child order, which is the order they are drawn
    // in.
    for (QCPLayerable* child : plot.widget.layer(QStringLiteral("main"))->children())
        if (auto* p = qobject_cast<QCPAbstractPlottable*>(child))
            drawn.push_back(p);
    // With b detached, c comes first and a comes last after its reattach.
    EXPECT_EQ(drawn, (std::vector<QCPAbstractPlottable*>{plot.widget.PlottableOf(&c), plot.widget.PlottableOf(&a)}));
}

// Switching to the compensated frequency replaces the F plottable, and the dissipation line must
// still be drawn after it, over F.
TEST(VtChartWidget, TheCompensatedFrequencyKeepsDissipationDrawnAfterIt) {
    Plot plot(0, 100);
    FakeResonance resonance(3, 0x0000C0, 0x00C000);
    TResSeries series(&resonance);
    series.SetXScale(1);
    series.SetParentChart(&plot.widget.Chart(), nullptr);
    // A nonzero actual pressure is set before the switch. The compensated line is then named Fcomp
    // plus the overtone, 3 here.
    series.SetactualPressure(2);
    for (int i = 0; i < 100; ++i)
        series.AddTimeFreqDis(i, 1.5e7 - i, 1e-6 * i);
    series.UpdateLineSeriesIfIncluded();
    plot.widget.replot();
    series.SwitchCompensatedF();
    series.UpdateLineSeriesIfIncluded();
    plot.widget.replot();

    const QCPAbstractPlottable* f = plot.widget.PlottableOf(series.GetY3Series(0));
    const QCPAbstractPlottable* d = plot.widget.PlottableOf(series.GetY2Series(0));
    ASSERT_TRUE(f && d);
    EXPECT_EQ(plot.widget.plottableCount(), 2);  // the plain F left
    std::vector<const QCPAbstractPlottable*> drawn;
    for (QCPLayerable* child : plot.widget.layer(QStringLiteral("main"))->children())
        if (auto* p = qobject_cast<QCPAbstractPlottable*>(child))
            drawn.push_back(p);
    EXPECT_EQ(drawn, (std::vector<const QCPAbstractPlottable*>{f, d}));
    EXPECT_EQ(f->name(), QStringLiteral("Fcomp3"));
    ExpectGraphHoldsLine(plot.widget, *series.GetY2Series(0));
}

// Without the Plot helper the margins are automatic, so only coarse ranges are checked.
TEST(VtChartWidget, AFullRedrawRescalesAnAutomaticAxisOnlyUntilItsRangeIsSetByHand) {
    TVtChartWidget widget;
    widget.resize(600, 340);
    TFastVtSeries series(1, 0, 0);
    series.SetParentChart(&widget.Chart(), nullptr);
    for (int i = 0; i <= 1000; ++i)
        series.AddXY1sY2s(100 + i, i, 0.0);
    // The range comes from what the lines hold: an automatic axis needs a first draw in range.
    widget.xAxis->setRange(0, 2000);
    widget.SetAxisAutomatic(TChartAxisKind::akBottom, true);
    series.UpdateSeries();
    widget.replot();
    series.ForceRedrawAll();
    series.UpdateSeries();  // a full redraw: over the values' own range
    // The lower bound must sit at the first value, 100, within 2.
    EXPECT_GE(widget.xAxis->range().lower, 100);
    EXPECT_LE(widget.xAxis->range().lower, 102);
    EXPECT_GE(widget.xAxis->range().upper, 1090);  // the newest columns wait for later values

    // Setting a range by hand turns the automatic flag off, and a later full redraw must leave
    // 300..400 as set.
    widget.xAxis->setRange(300, 400);
    EXPECT_FALSE(widget.AxisAutomatic(TChartAxisKind::akBottom));
    series.ForceRedrawAll();
    series.UpdateSeries();
    EXPECT_EQ(widget.xAxis->range(), QCPRange(300, 400));
}

// Invalidate from another thread may only post a replot. The count stays 0 until events are
// processed, and then it is exactly one.
TEST(VtChartWidget, InvalidateQueuesOneReplotAndNeverReplotsInsideTheCall) {
    Plot plot(0, 10);
    QApplication::processEvents();  // the plot's own first replot
    int replots = 0;
    QObject::connect(&plot.widget, &QCustomPlot::afterReplot, [&] { ++replots; });
    TLineSeries line;
    line.SetParentChart(&plot.widget.Chart());
    for (int i = 0; i < 5; ++i)
        line.AddXY(i, i);
    // The thread is joined before any event processing, so a replot counted at this point could
    // only have run inside the call.
    std::thread other([&] { plot.widget.Chart().Invalidate(); });
    other.join();
    EXPECT_EQ(replots, 0);
    QApplication::processEvents();
    EXPECT_EQ(replots, 1);
    ExpectGraphHoldsLine(plot.widget, line);
}

// A second thread appends 100000 points while the GUI thread loops over update, replot and event
// processing. After the join, both graphs must equal their lines.
TEST(VtChartWidget, AppendsFromAnotherThreadWhileTheGuiThreadUpdatesAndReplots) {
    constexpr int total = 100000;
    Plot plot(0, total);
    TFastVtSeries series(1, 1, 0);
    series.SetParentChart(&plot.widget.Chart(), nullptr);
    std::atomic<bool> done{false};
    std::thread appender([&] {
        for (int i = 0; i < total; ++i)
            series.AddXY1sY2s(i, std::sin(i * 1e-3), std::cos(i * 1e-3));
        done = true;
    });
    int rounds = 0;
    while (!done) {
        series.UpdateSeries();
        plot.widget.replot();
        QApplication::processEvents();
        ++rounds;
    }
    appender.join();
    // This last update after the join picks up points appended after the loop's final round.
    series.UpdateSeries();
    plot.widget.replot();
    EXPECT_EQ(series.Count(), total);
    EXPECT_GT(rounds, 0);
    ExpectGraphHoldsLine(plot.widget, *series.GetY1Series(0));
    ExpectGraphHoldsLine(plot.widget, *series.GetY2Series(0));
    // Thinning must still leave more than half the plot width in points.
    EXPECT_GT(series.GetY1Series(0)->Count(), Plot::PlotWidth / 2);
}

// A frequency and dissipation plot of three overtones with liquid-handler events above a plot
// of the set temperature, as a reviewer sees them.
TEST(VtChartWidget, PictureOfFrequencyDissipationEventsAndSetTemperature) {
    // Builds a two-chart window with heights in a 3 : 1 ratio and writes a PNG of it for viewing.
    // Only the series count, the right axis and a non-empty file are asserted.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* fd = new TVtChartWidget;
    auto* temperature = new TVtChartWidget;
    layout->addWidget(fd, 3);
    layout->addWidget(temperature, 1);
    window.resize(1000, 640);

    // Times are in days. A minute is 1 / 1440 of a day, and with the offset of t0 both x axes run
    // over the first 150 minutes.
    constexpr double t0 = 46000.5, day = 1.0, minute = 1.0 / 1440;
    std::vector<std::unique_ptr<FakeResonance>> resonances;
    std::vector<std::unique_ptr<TResSeries>> series;
    const TColor fColors[] = {0x0000C0, 0x00A000, 0xC00000}, dColors[] = {0x8080FF, 0x80D080, 0xFF8080};
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.3);
    for (int k = 0; k < 3; ++k) {
        resonances.push_back(std::make_unique<FakeResonance>(3 + 2 * k, fColors[k], dColors[k]));
        series.push_back(std::make_unique<TResSeries>(resonances.back().get()));
        TResSeries& s = *series.back();
        s.SetXScale(day);
        s.SetXAutoOffset(false);
        s.SetXOffset(t0);
        s.SetParentChart(&fd->Chart(), nullptr);
        for (int i = 0; i < 600; ++i) {
            const double t = i * 0.25 * minute;
            // The film is 0 until point 200, then approaches 1 with an e-folding length of 80
            // points.
            const double film = i < 200 ? 0 : 1 - std::exp(-(i - 200) / 80.0);
            // F falls by (20 + 5k) times the overtone as the film reaches 1. F / n therefore drops
            // by 20, 25 and 30 Hz for overtones 3, 5 and 7, inside the -40..5 axis.
            s.AddTimeFreqDis(t0 + t, 4.95e6 * (3 + 2 * k) - (20 + 5 * k) * (3 + 2 * k) * film + noise(random),
                             (1 + k * 0.4) * film * 1e-6 + noise(random) * 2e-8);
        }
    }
    fd->xAxis->setRange(0, 150 * minute);
    fd->yAxis->setRange(-40, 5);
    fd->yAxis2->setRange(-0.5, 3);
    fd->xAxis->setLabel(QStringLiteral("Time (days)"));
    fd->yAxis->setLabel(QStringLiteral("F / n (Hz)"));
    fd->yAxis2->setLabel(QStringLiteral("D (1e-6)"));
    TLiqHndlrEventSeries events;
    events.SetTimeOffset(t0);
    events.SetChart(&fd->Chart());
    // The same event series is attached to both charts, and each chart gets its own event line.
    events.SetChart(&temperature->Chart());
    events.SetShowMarkerText(true);
    events.AddEvent(LiqEvent(lpeMoveTo, t0 + 45 * minute, "Rack 1 vial 3"));
    events.AddEvent(LiqEvent(lpePump, t0 + 50 * minute, "Sample 1 pumped"));
    events.AddEvent(LiqEvent(lpeRinse, t0 + 100 * minute, "Rinse"));
    events.AddEvent(LiqEvent(lpePump, t0 + 120 * minute, "Buffer", true));
    events.AddEvent(LiqEvent(lpeMoveHome, t0 + 130 * minute, "Home"));

    TSetTemperatureSeries setTemperature;
    setTemperature.SetXScale(day);
    setTemperature.SetParentChart(&temperature->Chart(), nullptr);
    setTemperature.AddSetTemperature(t0, 25, false);
    setTemperature.AddSetTemperature(t0 + 30 * minute, 25, true);
    setTemperature.AddSetTemperature(t0 + 90 * minute, 30, true);
    setTemperature.AddSetTemperature(t0 + 150 * minute, 30, true);
    temperature->xAxis->setRange(0, 150 * minute);
    temperature->yAxis->setRange(20, 35);
    temperature->yAxis->setLabel(QStringLiteral("T set (°C)"));

    window.show();
    for (auto& s : series)
        s->UpdateLineSeriesIfIncluded();
    setTemperature.UpdateSeries();
    fd->replot();
    temperature->replot();
    // Seven series: F and D for each of three overtones, plus the event line.
    EXPECT_EQ(fd->Chart().SeriesCount(), 7);
    EXPECT_TRUE(fd->yAxis2->visible());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(window, QStringLiteral("VtChartWidget")).isEmpty());
}
