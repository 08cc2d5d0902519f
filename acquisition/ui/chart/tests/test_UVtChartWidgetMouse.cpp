#include "acquisition/ui/chart/UVtChartWidget.h"

#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/core/series/ULiqHndlrEventSeries.h"
#include "acquisition/ui/chart/UVtChartLayerables.h"
#include "acquisition/ui/chart/UVtChartPlottables.h"
#include "acquisition/ui/chart/tests/VtChartTestPlot.h"
#include "testing/GrabWidget.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace pellion;

namespace chartmouse_tests {

using Plot = pellion::testing::VtChartTestPlot;
using pellion::testing::LiqEvent;

// A shown plot of 0..100 (bottom), 0..10 (left) and -5..5 (right), laid out and drawn.
struct MousePlot : Plot {
    MousePlot() : Plot(0, 100) {
        widget.yAxis->setRange(0, 10);
        widget.yAxis2->setRange(-5, 5);
        widget.show();
        widget.replot();
    }
    QPointF Pixel(double X, double Y, QCPAxis* ValueAxis = nullptr) const {
        return {widget.xAxis->coordToPixel(X), (ValueAxis ? ValueAxis : widget.yAxis)->coordToPixel(Y)};
    }
};

// A drag with the left button, in a few steps, as a hand does it.
void LeftDrag(QWidget& Widget, QPoint From, QPoint To, bool Release = true) {
    QTest::mousePress(&Widget, Qt::LeftButton, {}, From);
    QTest::mouseMove(&Widget, From + (To - From) / 2);
    QTest::mouseMove(&Widget, To);
    if (Release)
        QTest::mouseRelease(&Widget, Qt::LeftButton, {}, To);
}

// A mouse move carrying modifiers and buttons (QTest's moves carry neither modifiers nor, without
// a button, an event of their own).
void Move(QWidget& Widget, QPoint At, Qt::MouseButtons Buttons = Qt::NoButton,
          Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, At, Widget.mapToGlobal(At), Qt::NoButton, Buttons, Modifiers);
    QApplication::sendEvent(&Widget, &move);
}

void RightDrag(QWidget& Widget, QPoint From, QPoint To, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QTest::mousePress(&Widget, Qt::RightButton, Modifiers, From);
    for (int step = 1; step <= 5; ++step)
        Move(Widget, From + (To - From) * step / 5, Qt::RightButton, Modifiers);
    QTest::mouseRelease(&Widget, Qt::RightButton, Modifiers, To);
}

QCPRange Pixels(QCPAxis* Axis, int From, int To) { return QCPRange(Axis->pixelToCoord(From), Axis->pixelToCoord(To)); }

void ExpectRange(const QCPRange& Actual, const QCPRange& Expected) {
    EXPECT_NEAR(Actual.lower, Expected.lower, 1e-9 * (1 + std::abs(Expected.lower)));
    EXPECT_NEAR(Actual.upper, Expected.upper, 1e-9 * (1 + std::abs(Expected.upper)));
}

// The hint the widget shows, checked against the tip window; none: the window goes.
QString ShownTip(const TVtChartWidget& Widget) {
    if (Widget.Hint().isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        return {};
    }
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), Widget.Hint());
    return Widget.Hint();
}

// Press, release, double click and release, as a double click reaches a widget.
void DoubleClick(QWidget& Widget, Qt::MouseButton Button, QPoint At) {
    QTest::mouseClick(&Widget, Button, {}, At);
    QTest::mouseDClick(&Widget, Button, {}, At);
    QTest::mouseRelease(&Widget, Button, {}, At);
}

// Whether a pixel within a pixel of At has Colour.
bool NearColour(const QImage& Image, QPoint At, const QColor& Colour) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (QColor(Image.pixel(At + QPoint(dx, dy))) == Colour)
                return true;
    return false;
}

} // namespace chartmouse_tests

using namespace chartmouse_tests;

TEST(VtChartWidgetMouse, ADragDownRightZoomsToItsRectangleAndADragUpLeftUndoesIt) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    TFastVtSeries series(1, 1, 0);
    series.SetXAutoOffset(false);
    series.SetParentChart(&w.Chart(), nullptr);
    for (int i = 0; i <= 50; ++i)
        series.AddXY1sY2s(i, i / 10.0, 0.0);
    QSignalSpy zoomed(&w, &TVtChartWidget::zoomed), undone(&w, &TVtChartWidget::undoZoomed);
    EXPECT_DOUBLE_EQ(series.GetIncludedSeconds(), 50 * 86400.0);

    // Smaller than 11 pixels either way: a click, nothing zooms.
    for (const QPoint size : {QPoint(10, 20), QPoint(20, 10), QPoint(10, 10), QPoint(0, 0)}) {
        SCOPED_TRACE(::testing::Message() << size.x() << "x" << size.y());
        LeftDrag(w, QPoint(200, 100), QPoint(200, 100) + size);
        ExpectRange(w.xAxis->range(), QCPRange(0, 100));
        ExpectRange(w.yAxis->range(), QCPRange(0, 10));
        EXPECT_FALSE(w.Zoomed());
    }
    EXPECT_EQ(zoomed.count(), 0);

    const QCPRange x = Pixels(w.xAxis, 150, 170), y = Pixels(w.yAxis, 80, 60), y2 = Pixels(w.yAxis2, 80, 60);
    LeftDrag(w, QPoint(150, 60), QPoint(170, 80));
    ExpectRange(w.xAxis->range(), x);
    ExpectRange(w.yAxis->range(), y);
    ExpectRange(w.yAxis2->range(), y2);
    EXPECT_EQ(zoomed.count(), 1);
    EXPECT_TRUE(w.Zoomed());
    EXPECT_FALSE(w.ZoomRectangle().isActive());
    EXPECT_NEAR(series.GetIncludedSeconds(), (x.upper - x.lower) * 86400.0, 1e-6);

    // A second zoom inside the first; one undo goes back to before both.
    w.replot();
    LeftDrag(w, QPoint(100, 100), QPoint(300, 200));
    EXPECT_EQ(zoomed.count(), 2);
    for (const auto& [from, to] : {std::pair{QPoint(300, 200), QPoint(100, 50)}, std::pair{QPoint(300, 50), QPoint(200, 200)},
                                   std::pair{QPoint(100, 200), QPoint(300, 50)}}) {
        SCOPED_TRACE(::testing::Message() << to.x() << "," << to.y());
        LeftDrag(w, from, to);
        ExpectRange(w.xAxis->range(), QCPRange(0, 100));
        ExpectRange(w.yAxis->range(), QCPRange(0, 10));
        ExpectRange(w.yAxis2->range(), QCPRange(-5, 5));
        EXPECT_FALSE(w.Zoomed());
        EXPECT_DOUBLE_EQ(series.GetIncludedSeconds(), 50 * 86400.0);
    }
    EXPECT_EQ(undone.count(), 3);
    EXPECT_EQ(zoomed.count(), 2);
}

TEST(VtChartWidgetMouse, TheRubberBandIsDrawnWhileTheLeftButtonIsDown) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    LeftDrag(w, QPoint(150, 60), QPoint(250, 160), false);
    ASSERT_TRUE(w.ZoomRectangle().isActive());
    EXPECT_EQ(w.ZoomRectangle().pen(), QPen(Qt::black, 1, Qt::SolidLine));
    const QImage picture = w.grab().toImage();
    EXPECT_TRUE(NearColour(picture, QPoint(200, 60), Qt::black));    // top edge
    EXPECT_TRUE(NearColour(picture, QPoint(250, 110), Qt::black));   // right edge
    EXPECT_FALSE(NearColour(picture, QPoint(200, 110), Qt::black));  // hollow

    // The right button meanwhile neither pans nor asks for the menu; the zoom goes on.
    QSignalSpy menu(&w, &TVtChartWidget::contextMenuRequested), zoomed(&w, &TVtChartWidget::zoomed);
    QTest::mousePress(&w, Qt::RightButton, {}, QPoint(250, 160));
    Move(w, QPoint(300, 200), Qt::LeftButton | Qt::RightButton);
    QTest::mouseRelease(&w, Qt::RightButton, {}, QPoint(300, 200));
    EXPECT_EQ(menu.count(), 0);
    EXPECT_TRUE(w.ZoomRectangle().isActive());
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_FALSE(w.ZoomRectangle().isActive());
    EXPECT_EQ(zoomed.count(), 1);
    ExpectRange(w.xAxis->range(), QCPRange(20, 50));
}

TEST(VtChartWidgetMouse, ARightDragPansTheAxesTheHookAllowsForTheEventsModifiers) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool leftMoves, rightMoves;
    };
    for (const Case& c : {Case{Qt::NoModifier, true, true}, Case{Qt::AltModifier, false, true},
                          Case{Qt::ShiftModifier, true, false}, Case{Qt::AltModifier | Qt::ShiftModifier, false, false}}) {
        SCOPED_TRACE(int(c.modifiers));
        MousePlot plot;
        TVtChartWidget& w = plot.widget;
        std::vector<std::pair<TChartAxisKind, Qt::KeyboardModifiers>> asked;
        w.SetAllowScroll([&](TChartAxisKind Axis, Qt::KeyboardModifiers Modifiers) {
            asked.emplace_back(Axis, Modifiers);
            return !(Axis == TChartAxisKind::akLeft && Modifiers.testFlag(Qt::AltModifier)) &&
                   !(Axis == TChartAxisKind::akRight && Modifiers.testFlag(Qt::ShiftModifier));
        });
        QSignalSpy scrolled(&w, &TVtChartWidget::scrolled), menu(&w, &TVtChartWidget::contextMenuRequested);

        // 50 px right and 40 px down: the plot follows the mouse.
        RightDrag(w, QPoint(300, 100), QPoint(350, 140), c.modifiers);
        ExpectRange(w.xAxis->range(), QCPRange(-10, 90));  // 50 of 500 px over 100
        ExpectRange(w.yAxis->range(), c.leftMoves ? QCPRange(4.0 / 3, 10 + 4.0 / 3) : QCPRange(0, 10));
        ExpectRange(w.yAxis2->range(), c.rightMoves ? QCPRange(-5 + 4.0 / 3, 5 + 4.0 / 3) : QCPRange(-5, 5));
        EXPECT_GE(scrolled.count(), 1);
        EXPECT_EQ(menu.count(), 0);  // the release after a pan opens no menu
        ASSERT_FALSE(asked.empty());
        for (const auto& a : asked)
            EXPECT_EQ(a.second, c.modifiers);
    }
}

TEST(VtChartWidgetMouse, ARightClickAsksForTheMenuOnceAtItsGlobalPosition) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    QSignalSpy menu(&w, &TVtChartWidget::contextMenuRequested), scrolled(&w, &TVtChartWidget::scrolled);
    QTest::mousePress(&w, Qt::RightButton, {}, QPoint(200, 100));
    Move(w, QPoint(201, 101), Qt::RightButton);  // a trembling hand does not pan
    QTest::mouseRelease(&w, Qt::RightButton, {}, QPoint(201, 101));
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toPoint(), w.mapToGlobal(QPoint(201, 101)));
    EXPECT_EQ(scrolled.count(), 0);
    ExpectRange(w.xAxis->range(), QCPRange(0, 100));

    RightDrag(w, QPoint(200, 100), QPoint(260, 100));
    EXPECT_EQ(menu.count(), 1);
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(200, 100));  // the next click opens it again
    EXPECT_EQ(menu.count(), 2);
}

TEST(VtChartWidgetMouse, TheWheelAndTheLeftButtonLeaveTheRangesToTheGrammar) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    QWheelEvent wheel(QPointF(300, 150), w.mapToGlobal(QPointF(300, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &wheel);
    ExpectRange(w.xAxis->range(), QCPRange(0, 100));
    ExpectRange(w.yAxis->range(), QCPRange(0, 10));
    EXPECT_EQ(w.interactions(), QCP::Interactions());
}

TEST(VtChartWidgetMouse, ALegendClickSwitchesItsLineAndKeepsTheItemUnchecked) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    w.legend->setVisible(true);
    TLineSeries a, b;
    a.SetTitle("F3");
    b.SetTitle("D3");
    b.SetVertAxis(TVertAxis::aRightAxis);
    for (TLineSeries* line : {&a, &b}) {
        line->SetParentChart(&w.Chart());
        line->AddXY(10, 1);
        line->AddXY(90, 2);
    }
    TLiqHndlrEventSeries events;
    events.SetChart(&w.Chart());
    events.AddEvent(LiqEvent(lpePump, 50, "Sample"));
    w.replot();
    TLineSeries& eventLine = *events.SeriesList().Items(0);
    EXPECT_EQ(w.LegendItemOf(&eventLine), nullptr);
    EXPECT_EQ(w.legend->itemCount(), 2);
    TChartLegendItem* item = w.LegendItemOf(&a);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(w.LineOfLegendItem(item), &a);
    EXPECT_TRUE(item->Look().Checked);

    QSignalSpy clicked(&w, &TVtChartWidget::legendClicked), zoomed(&w, &TVtChartWidget::zoomed);
    const QPoint at = item->CheckBoxRect().center();
    QTest::mouseClick(&w, Qt::LeftButton, {}, at);
    EXPECT_FALSE(a.Active());
    EXPECT_TRUE(b.Active());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<TLineSeries*>(), &a);
    w.replot();
    EXPECT_FALSE(w.PlottableOf(&a)->visible());
    ASSERT_EQ(w.LegendItemOf(&a), item);  // kept, unchecked
    EXPECT_FALSE(item->Look().Checked);
    EXPECT_EQ(w.legend->itemCount(), 2);

    // The title flips it as well as the box.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(item->rect().right() - 2, item->rect().center().y()));
    EXPECT_TRUE(a.Active());
    EXPECT_EQ(clicked.count(), 2);
    w.replot();
    EXPECT_TRUE(w.PlottableOf(&a)->visible());
    EXPECT_TRUE(item->Look().Checked);
    EXPECT_EQ(zoomed.count(), 0);
}

// The legend stands right of the plot, which is narrower by its width, so the newest values at
// the plot's right edge never run under it; hidden, it gives the width back. Its check boxes
// switch lines there as before.
TEST(VtChartWidgetMouse, TheLegendStandsBesideThePlotWhichMakesRoomForIt) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    TLineSeries a;
    a.SetTitle("F3 (Hz)");
    a.SetParentChart(&w.Chart());
    a.AddXY(0, 1);
    a.AddXY(100, 9);  // the newest value, at the plot's top right corner
    w.replot();
    EXPECT_EQ(w.axisRect()->rect().width(), Plot::PlotWidth);  // no legend shown yet
    w.legend->setVisible(true);
    w.replot();
    const QRect plotArea = w.axisRect()->rect();
    const QRect legendArea = w.legend->outerRect();
    EXPECT_EQ(plotArea.width(), Plot::PlotWidth - legendArea.width());
    EXPECT_GE(legendArea.left(), w.axisRect()->outerRect().right());
    EXPECT_LE(legendArea.right(), w.width());
    EXPECT_FALSE(legendArea.intersects(plotArea));
    TChartLegendItem* item = w.LegendItemOf(&a);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(legendArea.contains(item->CheckBoxRect()));
    QTest::mouseClick(&w, Qt::LeftButton, {}, item->CheckBoxRect().center());
    EXPECT_FALSE(a.Active());
    w.replot();
    EXPECT_EQ(w.axisRect()->rect(), plotArea);  // an unchecked line keeps its item and its room
    w.legend->setVisible(false);
    w.replot();
    EXPECT_EQ(w.axisRect()->rect().width(), Plot::PlotWidth);
}

TEST(VtChartWidgetMouse, LegendItemsDrawTheLinesSymbolOrThePlotsOwn) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    w.legend->setVisible(true);
    TLineSeries plain, own;
    plain.SetTitle("Act temp");
    plain.SetSeriesColor(0xFF0000);  // blue
    plain.SetPointerVisible(true);
    plain.SetPointerStyle(TSeriesPointerStyle::psRectangle);
    own.SetTitle("Set temp");
    for (TLineSeries* line : {&plain, &own})
        line->SetParentChart(&w.Chart());
    QStringList asked;
    w.SetLegendSymbolPainter([&](QPainter& Painter, const QRectF& Symbol, const QString& Title) {
        asked << Title;
        if (Title != QStringLiteral("Set temp"))
            return false;
        Painter.fillRect(Symbol, Qt::magenta);
        return true;
    });
    const QImage picture = plot.Picture();
    EXPECT_TRUE(asked.contains(QStringLiteral("Act temp")));
    EXPECT_TRUE(asked.contains(QStringLiteral("Set temp")));
    const QRectF plainSymbol = w.LegendItemOf(&plain)->SymbolRect(), ownSymbol = w.LegendItemOf(&own)->SymbolRect();
    EXPECT_EQ(plainSymbol.width(), TChartLegendItem::SymbolWidth);
    EXPECT_EQ(QColor(picture.pixel(plainSymbol.center().toPoint())), QColor(Qt::blue));  // the marker
    EXPECT_EQ(QColor(picture.pixel(int(plainSymbol.left()) + 1, int(plainSymbol.center().y()))), QColor(Qt::blue));  // the pen
    EXPECT_EQ(QColor(picture.pixel(ownSymbol.center().toPoint())), QColor(Qt::magenta));
    // The legend box is transparent: the plot's background shows between the items.
    const QRect box = w.legend->outerRect();
    EXPECT_EQ(QColor(picture.pixel(box.right() - 1, box.bottom() - 1)), QColor(picture.pixel(box.left() - 5, box.bottom() - 1)));
}

TEST(VtChartWidgetMouse, HoveringAPointShowsItsMarkTextAndAClickOnItNamesIt) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    TFastVtSeries series(1, 0, 0);
    series.SetXAutoOffset(false);
    series.SetSameXPixDrawingStyle(TSameXPixDrawingStyle::sxpdAll);
    series.SetParentChart(&w.Chart(), nullptr);
    for (int i = 0; i <= 10; ++i)
        series.AddXY1sY2s(i * 10.0, 2 + i * 0.5, 0.0);
    series.UpdateSeries();
    w.replot();
    TLineSeriesEx& line = *series.GetY1Series(0);

    for (int i : {0, 4, 10}) {
        SCOPED_TRACE(i);
        Move(w, (plot.Pixel(i * 10.0, 2 + i * 0.5) + QPointF(i == 10 ? -2 : 2, -2)).toPoint());
        EXPECT_EQ(ShownTip(w).toStdString(), line.GetMarkText(i));
    }
    Move(w, (plot.Pixel(40, 4) + QPointF(0, -3)).toPoint());
    EXPECT_EQ(ShownTip(w), QStringLiteral("40, 4"));
    Move(w, (plot.Pixel(40, 4) + QPointF(0, -12)).toPoint());  // too far: no hint
    EXPECT_EQ(ShownTip(w), QString());

    // A click on it names the line and the value; a click beside it, nothing.
    QSignalSpy clicked(&w, &TVtChartWidget::lineClicked);
    const QPoint on = (plot.Pixel(60, 5) + QPointF(1, 2)).toPoint();
    QTest::mouseClick(&w, Qt::LeftButton, {}, on);
    QTest::mouseClick(&w, Qt::LeftButton, {}, on + QPoint(0, 15));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<TLineSeries*>(), &line);
    EXPECT_EQ(clicked.at(0).at(1).toInt(), 6);
    EXPECT_EQ(clicked.at(0).at(2).toPoint(), on);

    line.SetActive(false);  // a line switched off has no hints
    w.replot();
    Move(w, plot.Pixel(40, 4).toPoint());
    EXPECT_EQ(ShownTip(w), QString());
}

TEST(VtChartWidgetMouse, HoveringAnEventMarkShowsItsCaptionEvenWithCaptionsOff) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    TLiqHndlrEventSeries events;
    events.SetChart(&w.Chart());
    events.AddEvent(LiqEvent(lpePump, 30, "Sample pumped"));
    events.AddEvent(LiqEvent(lpeRinse, 70, "Rinse"));
    events.SetShowMarkerText(false);
    w.replot();
    Move(w, plot.Pixel(30, 0.1).toPoint() + QPoint(1, 1));
    EXPECT_EQ(ShownTip(w), QStringLiteral("Sample pumped"));
    Move(w, plot.Pixel(70, 0.1).toPoint());
    EXPECT_EQ(ShownTip(w), QStringLiteral("Rinse"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
    EXPECT_EQ(ShownTip(w), QString());
}

TEST(VtChartWidgetMouse, TheCursorIsACrossOverAResonanceLineOnly) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    pellion::testing::VtChartTestResonance resonance(3, 0x0000C0, 0x00C000);
    TResSeries resonanceSeries(&resonance);
    resonanceSeries.SetXScale(1);
    resonanceSeries.SetXAutoOffset(false);
    TFastVtSeries plain(1, 0, 0);
    plain.SetXAutoOffset(false);
    resonanceSeries.SetParentChart(&w.Chart(), nullptr);
    plain.SetParentChart(&w.Chart(), nullptr);
    for (int i = 0; i <= 100; ++i) {
        resonanceSeries.AddTimeFreqDis(i, 3 * (8 - i * 0.0), 0);  // F / overtone: 8 Hz after the offset
        plain.AddXY1sY2s(i, 2.0, 0.0);
    }
    resonanceSeries.SetY1AutoOffset(false);
    resonanceSeries.UpdateLineSeriesIfIncluded();
    plain.UpdateSeries();
    w.replot();
    const QCPGraph* f = w.GraphOf(resonanceSeries.GetY1Series(0));
    ASSERT_NE(f, nullptr);
    const double fY = f->data()->at(50)->value;
    w.yAxis->setRange(std::min(fY, 2.0) - 5, std::max(fY, 2.0) + 5);
    w.yAxis2->setRange(-100, 1);  // the dissipation line, a cross line too, out of the way at the top
    ASSERT_GT(std::abs(w.yAxis->coordToPixel(fY) - w.yAxis->coordToPixel(2)), 20);
    w.replot();

    struct Case { QPointF at; Qt::CursorShape shape; };
    for (const Case& c : {Case{plot.Pixel(50, fY), Qt::CrossCursor}, Case{plot.Pixel(50, 2.0), Qt::ArrowCursor},
                          Case{plot.Pixel(50, fY) + QPointF(0, 3), Qt::CrossCursor},
                          Case{plot.Pixel(50, (fY + 2) / 2), Qt::ArrowCursor}}) {
        SCOPED_TRACE(::testing::Message() << c.at.x() << "," << c.at.y());
        Move(w, c.at.toPoint());
        EXPECT_EQ(w.cursor().shape(), c.shape);
    }
}

TEST(VtChartWidgetMouse, ADragLineFollowsTheMouseBeyondTheAxisAndADragOnItDoesNotZoom) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    QCPItemStraightLine* line = w.AddDragLine(50, QPen(Qt::green, 2));
    w.replot();
    QSignalSpy dragged(&w, &TVtChartWidget::lineDragged), zoomed(&w, &TVtChartWidget::zoomed);
    const int x = int(std::lround(w.xAxis->coordToPixel(50)));
    EXPECT_EQ(QColor(w.grab().toImage().pixel(x, 200)), QColor(Qt::green));

    Move(w, QPoint(x - 3, 200));
    EXPECT_EQ(w.cursor().shape(), Qt::SplitHCursor);  // it shows it can be grabbed
    Move(w, QPoint(x - 4, 200));
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(x + 3, 200));
    EXPECT_FALSE(w.ZoomRectangle().isActive());
    std::vector<double> expected;
    for (int to : {x + 100, 540, 580, 599}) {  // the axis ends at 550
        QTest::mouseMove(&w, QPoint(to, 250));
        expected.push_back(w.xAxis->pixelToCoord(to));
        EXPECT_DOUBLE_EQ(TVtChartWidget::DragLineValue(*line), expected.back());
    }
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(599, 250));
    EXPECT_GT(TVtChartWidget::DragLineValue(*line), 100);
    ASSERT_EQ(dragged.count(), int(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dragged.at(int(i)).at(0).value<QCPItemStraightLine*>(), line);
        EXPECT_DOUBLE_EQ(dragged.at(int(i)).at(1).toDouble(), expected[i]);
    }
    EXPECT_EQ(zoomed.count(), 0);
    ExpectRange(w.xAxis->range(), QCPRange(0, 100));

    // Four pixels beside the line the left button draws the rubber band again.
    TVtChartWidget::SetDragLineValue(*line, 50);
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(x + 4, 100));
    EXPECT_TRUE(w.ZoomRectangle().isActive());
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(x + 4, 100));
    w.RemoveDragLine(line);
    EXPECT_EQ(w.itemCount(), 0);
}

TEST(VtChartWidgetMouse, DoubleClicksAndAxisClicksAreReportedAndDoNothingElse) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    w.legend->setVisible(true);
    TLineSeries left, right;
    left.SetTitle("F");
    right.SetVertAxis(TVertAxis::aRightAxis);
    right.SetTitle("D");
    for (TLineSeries* line : {&left, &right})
        line->SetParentChart(&w.Chart());
    w.replot();
    QSignalSpy doubles(&w, &TVtChartWidget::doubleClicked), axes(&w, &TVtChartWidget::axisClicked),
        legend(&w, &TVtChartWidget::legendClicked), menu(&w, &TVtChartWidget::contextMenuRequested);

    struct Case { QPoint at; QCPAxis* axis; };
    // The right axis' labels stand right of the plot, left of the legend beside it.
    const int rightLabels = w.axisRect()->rect().right() + 8;
    for (const Case& c : {Case{QPoint(300, 318), w.xAxis}, Case{QPoint(42, 150), w.yAxis},
                          Case{QPoint(rightLabels, 150), w.yAxis2}, Case{QPoint(300, 150), nullptr}}) {
        SCOPED_TRACE(::testing::Message() << c.at.x() << "," << c.at.y());
        axes.clear();
        QTest::mouseClick(&w, Qt::LeftButton, {}, c.at);
        if (c.axis) {
            ASSERT_EQ(axes.count(), 1);
            EXPECT_EQ(axes.at(0).at(0).value<QCPAxis*>(), c.axis);
        } else {
            EXPECT_EQ(axes.count(), 0);
        }
    }
    axes.clear();
    DoubleClick(w, Qt::LeftButton, QPoint(300, 150));
    DoubleClick(w, Qt::RightButton, QPoint(300, 150));
    EXPECT_EQ(doubles.count(), 2);
    EXPECT_EQ(menu.count(), 1);  // the first click of the pair only
    EXPECT_EQ(legend.count(), 0);
    EXPECT_EQ(axes.count(), 0);
    EXPECT_FALSE(w.Zoomed());
    ExpectRange(w.xAxis->range(), QCPRange(0, 100));
}

TEST(VtChartWidgetMouse, ThePlotPaintsBeforeGridLinesAndAxes) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    TLineSeries line;
    line.SetSeriesColor(0xFF0000);  // blue
    line.SetParentChart(&w.Chart());
    line.AddXY(0, 5);
    line.AddXY(100, 5);
    std::vector<TChartRect> painted;
    w.SetBeforeAxesPainter([&](QPainter& Painter, const TChartRect& PlotRect) {
        painted.push_back(PlotRect);
        Painter.fillRect(QRect(PlotRect.Left, PlotRect.Top, PlotRect.Right - PlotRect.Left, PlotRect.Bottom - PlotRect.Top),
                         Qt::yellow);
    });
    const QImage picture = plot.Picture();
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].Left, 50);
    EXPECT_EQ(painted[0].Top, 10);
    EXPECT_EQ(painted[0].Right, 550);
    EXPECT_EQ(painted[0].Bottom, 310);
    EXPECT_EQ(QColor(picture.pixel(300, 50)), QColor(Qt::yellow));
    const int y = int(std::lround(w.yAxis->coordToPixel(5)));
    EXPECT_EQ(QColor(picture.pixel(300, y)), QColor(Qt::blue));   // the line over it
    EXPECT_EQ(QColor(picture.pixel(50, 200)), QColor(Qt::black));  // the left axis over it
}

// The pictures a reviewer looks at: the rubber band of a zoom over a legend with one line
// switched off, and a point's hint.
TEST(VtChartWidgetMouse, PicturesOfARubberBandOverTheLegendAndOfAHint) {
    MousePlot plot;
    TVtChartWidget& w = plot.widget;
    w.legend->setVisible(true);
    pellion::testing::VtChartTestResonance third(3, 0x0000C0, 0x00A000), fifth(5, 0xC00000, 0x808000);
    TResSeries a(&third), b(&fifth);
    for (TResSeries* s : {&a, &b}) {
        s->SetXScale(1);
        s->SetXAutoOffset(false);
        s->SetParentChart(&w.Chart(), nullptr);
    }
    for (int i = 0; i <= 100; ++i) {
        const double film = i < 30 ? 0 : 1 - std::exp(-(i - 30) / 15.0);
        a.AddTimeFreqDis(i, 3 * (1.5e7 - 7 * film), 1e-6 * (1 + 3 * film));
        b.AddTimeFreqDis(i, 5 * (1.5e7 - 6 * film), 1e-6 * (1 + 2 * film));
    }
    w.yAxis->setRange(-9, 1);
    w.yAxis2->setRange(-0.5, 4.5);
    w.yAxis->setLabel(QStringLiteral("F / n (Hz)"));
    w.yAxis2->setLabel(QStringLiteral("D (1E-6)"));
    for (TResSeries* s : {&a, &b})
        s->UpdateLineSeriesIfIncluded();
    w.replot();
    QTest::mouseClick(&w, Qt::LeftButton, {}, w.LegendItemOf(b.GetY2Series(0))->CheckBoxRect().center());
    EXPECT_FALSE(b.GetY2Series(0)->Active());
    w.replot();
    LeftDrag(w, QPoint(180, 60), QPoint(380, 220), false);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(w, QStringLiteral("VtChartWidgetZoomBand")).isEmpty());
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(380, 220));
    LeftDrag(w, QPoint(380, 220), QPoint(180, 60));  // undone
    w.replot();

    const QCPGraph* f = w.GraphOf(a.GetY1Series(0));
    ASSERT_NE(f, nullptr);
    const QCPGraphData& p = *f->data()->at(60);
    const QPoint at = plot.Pixel(p.key, p.value).toPoint();
    Move(w, at);
    ASSERT_FALSE(ShownTip(w).isEmpty());
    // The tip is a window of its own: it is painted onto the plot's picture where it stands.
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            tip = top;
    ASSERT_NE(tip, nullptr);
    QPixmap picture = w.grab();
    {
        QPainter painter(&picture);
        painter.drawPixmap(w.mapFromGlobal(tip->pos()), tip->grab());
    }
    QLabel shown;
    shown.setPixmap(picture);
    shown.resize(picture.size());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(shown, QStringLiteral("VtChartWidgetHint")).isEmpty());
}

// Every legend item as high and wide as its text asks, inside the widget and the legend.
void ExpectLegendItemsWhole(const TVtChartWidget& w) {
    const QRect legendArea = w.legend->outerRect();
    for (int i = 0; i < w.legend->itemCount(); ++i) {
        if (!w.legend->item(i))
            continue;  // an empty cell of a wrapped legend
        const QRect r = w.legend->item(i)->outerRect();
        const QSize hint = w.legend->item(i)->minimumOuterSizeHint();
        EXPECT_GE(r.height(), hint.height()) << i;
        EXPECT_GE(r.width(), hint.width()) << i;
        EXPECT_TRUE(QRect(0, 0, w.width(), w.height()).contains(r)) << i;
        EXPECT_TRUE(legendArea.contains(r)) << i;
    }
}

std::vector<std::unique_ptr<TLineSeries>> LegendLines(TVtChartWidget& w, const std::vector<std::string>& Titles) {
    std::vector<std::unique_ptr<TLineSeries>> lines;
    for (const std::string& title : Titles) {
        lines.push_back(std::make_unique<TLineSeries>());
        lines.back()->SetTitle(title);
        lines.back()->SetParentChart(&w.Chart());
        lines.back()->AddXY(0, double(lines.size()));
    }
    return lines;
}

// Twelve F and D lines in a plot too low for them one above the other: the items go on in a
// second column, each as high as its text, all inside the widget; given the height again,
// they stand in one column.
TEST(VtChartWidgetMouse, ALegendTooLongForAPlotGoesOnInAnotherColumn) {
    TVtChartWidget w;
    w.legend->setVisible(true);
    std::vector<std::string> titles;
    for (int i = 0; i < 12; ++i)
        titles.push_back((i % 2 == 0 ? "F" : "D") + std::to_string(3 + 2 * (i / 2)));
    const auto lines = LegendLines(w, titles);
    const auto itemsReadable = [&w] { ExpectLegendItemsWhole(w); };
    w.resize(700, 500);
    w.replot();  // laid out once, as a shown window is
    // Each resize replots once: that replot lays the legend out for the new height.
    w.resize(700, 130);
    w.replot();
    EXPECT_GE(w.legend->columnCount(), 2);
    itemsReadable();
    w.resize(700, 500);
    w.replot();
    EXPECT_EQ(w.legend->columnCount(), 1);
    itemsReadable();
}

// A window that puts a title above the plot (the service window's charts) leaves the legend's
// column less than the widget's height: the nine items of its run chart in a 180-pixel chart
// wrapped for the whole height, stood in one column and were each cut at the baseline
// ("Decay" read "Decav").
TEST(VtChartWidgetMouse, ALegendBelowATitleWrapsForTheHeightItsRowHas) {
    TVtChartWidget w;
    w.plotLayout()->insertRow(0);
    w.plotLayout()->addElement(0, 0, new QCPTextElement(&w, QStringLiteral("Continuous acquisition"), QFont("Arial", 9)));
    w.legend->setVisible(true);
    const auto lines = LegendLines(w, {"F", "Amp", "Phi", "DC", "D", "DecGain", "DrvGain", "MaxMin", "FFT Apex"});
    for (int height : {180, 240, 400}) {
        SCOPED_TRACE(height);
        w.resize(700, height);
        w.replot();
        w.replot();  // a shown window's resize and its first paint
        ExpectLegendItemsWhole(w);
    }
    EXPECT_EQ(w.legend->columnCount(), 1);  // 400 pixels hold the nine one above the other
}

namespace {

// Dark pixels of Image inside Area.
int DarkPixels(const QImage& Image, const QRect& Area) {
    int dark = 0;
    for (int y = std::max(Area.top(), 0); y <= std::min(Area.bottom(), Image.height() - 1); ++y)
        for (int x = std::max(Area.left(), 0); x <= std::min(Area.right(), Image.width() - 1); ++x)
            dark += qGray(Image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

} // namespace

// The service window's legends read "Decav" for "Decay" and lost the foot of "p" in "FFT Apex":
// the title was cut at its item's rectangle, a pixel above the descenders' ends. A title draws
// as many dark pixels as the same text drawn with room all round.
TEST(VtChartWidgetMouse, LegendTitlesAreDrawnWholeWithTheirDescenders) {
    TVtChartWidget w;
    w.legend->setVisible(true);
    const QString title = QStringLiteral("Decay gyp");
    const auto lines = LegendLines(w, {title.toStdString()});
    w.resize(500, 200);
    w.replot();
    TChartLegendItem* item = w.LegendItemOf(lines.front().get());
    ASSERT_NE(item, nullptr);
    const QImage chart = w.grab().toImage();
    const QRect r = item->outerRect();
    const QRect textArea(int(item->SymbolRect().right()) + 2, r.top() - 8, w.width(), r.height() + 16);
    QImage alone(400, 100, QImage::Format_RGB32);
    alone.fill(Qt::white);
    {
        QPainter painter(&alone);
        painter.setFont(item->font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, 400, 100), Qt::AlignLeft | Qt::AlignVCenter, title);
    }
    const int whole = DarkPixels(alone, alone.rect());
    ASSERT_GT(whole, 0);
    EXPECT_GE(DarkPixels(chart, textArea), whole * 95 / 100) << DarkPixels(chart, textArea) << " of " << whole;
}
