#pragma once
// The chart widget of every plot: a QCustomPlot that owns the toolkit-free chart (its lock and
// its lines) and answers for axes and pixels through the chart's view interface. Each replot
// copies what changed in the lines into one plottable per line, under the chart lock, between
// the lines' before- and after-draw events.
// The mouse follows the chart component's grammar, which the plots rely on: a left drag down
// and right zooms to its rectangle, up or left undoes the zoom; a right drag pans (each axis
// asked first), a right click asks for the pop-up menu; the legend's check boxes switch lines;
// hovering a point shows its mark text; vertical drag lines follow the left button.
// The legend stands beside the plot, at the right, and the plot is narrower by its width: the
// newest values, at the plot's right edge, never run under it.
// GUI thread, except Invalidate(), which any thread may call (it only queues a replot).

#include "acquisition/core/series/UVtChart.h"
#include "acquisition/ui/chart/UVtChartLegend.h"

#include <qcustomplot.h>

#include <QPoint>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pellion {

class TChartZoomRectangle;

class TVtChartWidget : public QCustomPlot, public IVtChartView {
    Q_OBJECT

public:
    explicit TVtChartWidget(QWidget* Parent = nullptr);
    ~TVtChartWidget() override;  // the chart forgets the view first, then goes with its lines
    TVtChartWidget(const TVtChartWidget&) = delete;
    TVtChartWidget& operator=(const TVtChartWidget&) = delete;

    TVtChart& Chart() { return FChart; }

    // What draws a line: a QCPGraph, or a plottable of coloured points or of event marks.
    // nullptr for a line not on the chart (or not drawn yet).
    QCPAbstractPlottable* PlottableOf(const TLineSeries* Line) const;
    QCPGraph* GraphOf(const TLineSeries* Line) const;

    // Whether the user zoomed in (set by the mouse gestures; the plots' range otherwise).
    void SetZoomed(bool Value) { FZoomed = Value; }
    // An automatic axis follows the lines' values on a full redraw; setting its range by hand
    // makes it manual, as the plot windows keep theirs.
    bool AxisAutomatic(TChartAxisKind Axis) const { return FAutomatic[std::size_t(Axis)]; }
    void SetAxisAutomatic(TChartAxisKind Axis, bool Value) { FAutomatic[std::size_t(Axis)] = Value; }

    // ---- IVtChartView
    double AxisMinimum(TChartAxisKind Axis) const override;
    double AxisMaximum(TChartAxisKind Axis) const override;
    std::int32_t AxisValueToPixel(TChartAxisKind Axis, double Value) const override;
    double AxisPixelToValue(TChartAxisKind Axis, std::int32_t Pixel) const override;
    void AdjustAutomaticRange(TChartAxisKind Axis) override;
    std::int32_t ChartWidth() const override;
    bool Zoomed() const override { return FZoomed; }
    TChartRect PlotRect() const override;
    void Invalidate() override;

    // The widget's height at which its plot area is PlotHeight high, or as high as the longest
    // title of a shown vertical axis needs to stand whole, whichever is more.
    int HeightForPlotHeight(int PlotHeight) const;

    QCPAxis* AxisOf(TChartAxisKind Axis) const;

    // ---- Mouse grammar
    // The smallest zoom rectangle, both ways; a smaller left drag is a click.
    static constexpr int ZoomMinimumPixels = 11;
    // How near the mouse must come to a point for its hint, and to a drag line to grab it.
    static constexpr double HintReachPixels = 4;
    static constexpr double DragLineReachPixels = 3;

    // Asked before each pan step of each axis, with the mouse event's modifiers; none: all pan.
    using TAllowScroll = std::function<bool(TChartAxisKind Axis, Qt::KeyboardModifiers Modifiers)>;
    void SetAllowScroll(TAllowScroll Hook) { FAllowScroll = std::move(Hook); }
    // Painted on every replot before grid, lines and axes, with the plot rectangle.
    using TBeforeAxesPainter = std::function<void(QPainter& Painter, const TChartRect& PlotRect)>;
    void SetBeforeAxesPainter(TBeforeAxesPainter Hook) { FBeforeAxes = std::move(Hook); }
    // Paints a legend symbol in place of the item's own (see TLegendSymbolPainter).
    void SetLegendSymbolPainter(TLegendSymbolPainter Hook) { FLegendSymbol = std::move(Hook); }

    // Zooms to the pixel rectangle From-To on every axis (the ranges before the first zoom or
    // pan are kept for the undo), and undoes it.
    void ZoomRect(QPoint From, QPoint To);
    void UndoZoom();
    const TChartZoomRectangle& ZoomRectangle() const { return *FZoomRectangle; }

    // Vertical lines on the bottom axis that the left button drags (the owner clamps them).
    QCPItemStraightLine* AddDragLine(double X, const QPen& Pen);
    void RemoveDragLine(QCPItemStraightLine* Line);  // owned by the widget until then
    static double DragLineValue(const QCPItemStraightLine& Line);
    static void SetDragLineValue(QCPItemStraightLine& Line, double X);

    // The hint shown now (the tip window hides a moment later than it is told to); empty: none.
    const QString& Hint() const { return FHint; }

    // The line of a legend item (nullptr when none).
    TLineSeries* LineOfLegendItem(const QCPAbstractLegendItem* Item) const;
    TChartLegendItem* LegendItemOf(const TLineSeries* Line) const;

signals:
    void zoomed();
    void undoZoomed();
    void scrolled();
    // A right click that did not pan, at its global position.
    void contextMenuRequested(const QPoint& GlobalPos);
    void doubleClicked();
    void axisClicked(QCPAxis* Axis);
    // The line was switched on or off by its legend check box.
    void legendClicked(TLineSeries* Line);
    // A left click within the hint reach of a shown line: the value nearest (-1: none near)
    // and where the click was, in widget pixels.
    void lineClicked(TLineSeries* Line, int ValueIndex, const QPoint& At);
    void lineDragged(QCPItemStraightLine* Line, double Value);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    enum class TPlotKind : std::uint8_t { pkGraph, pkColoredPoints, pkEventMarks };
    struct TPlotEntry {
        TLineSeries* Line = nullptr;     // on the chart while the entry exists
        TPlotKind Kind = TPlotKind::pkGraph;
        QCPAbstractPlottable* Plottable = nullptr;  // owned by the plot
        bool Fresh = true;               // nothing copied yet
    };

    void ReplotQueued();
    void BeforeReplot();
    void AfterReplot();
    // The plottables follow the chart's lines: one per line, in the chart's series order.
    void FollowLines();
    void KeepSeriesOrder();
    void CopyLines();
    void CopyLine(TPlotEntry& Entry, std::int32_t SeriesIndex);
    QCPAbstractPlottable* CreatePlottable(TPlotKind Kind);
    static TPlotKind KindOf(const TLineSeries& Line);
    QColor LineColor(const TLineSeries& Line, std::int32_t SeriesIndex) const;
    QCPAxis* ValueAxisOf(const TLineSeries& Line) const;
    void ShowRightAxis(bool Value);
    void FollowLegend(QCPAbstractPlottable& Plottable, const TLineSeries& Line, const QColor& Color);
    void OrderLegendLikeLines();
    // The legend beside the plot while it shows any item; otherwise the plot takes the width.
    // True when it moved.
    bool PlaceLegend();
    void WrapLegendToHeight();
    int HeightBesideLegendRow() const;
    // Pixel answers need the axes laid out for the widget's present size.
    void EnsureLayout() const;

    // ---- Mouse (UVtChartWidgetMouse.cpp)
    enum class TGestureKind : std::uint8_t { gkNone, gkZoom, gkPan, gkDragLine, gkClick, gkDone };
    struct TGesture {
        TGestureKind Kind = TGestureKind::gkNone;
        Qt::MouseButton Button = Qt::NoButton;
        QPoint Pressed;
        QPoint Last;
        bool Panned = false;
        QCPItemStraightLine* Line = nullptr;
    };
    // The line nearest to a pixel within the hint reach, and which of its values.
    struct THit {
        TLineSeries* Line = nullptr;
        std::int32_t ValueIndex = -1;  // -1: near the line, no value within reach
    };

    static TGesture StartGesture(TGestureKind Kind, Qt::MouseButton Button, QPoint At);
    void PressLeft(QMouseEvent* Event);
    void PressRight(QMouseEvent* Event);
    void Pan(QMouseEvent* Event);
    void ReleaseLeft(QMouseEvent* Event);
    void ReleaseRight(QMouseEvent* Event);
    void Click(QPoint At);
    void FlipLine(TLineSeries* Line);
    void KeepRangesForUndo();
    void FollowHover(QMouseEvent* Event);
    void HideHint();
    THit HitAt(QPoint At) const;  // under the chart lock
    QCPItemStraightLine* DragLineAt(QPoint At) const;
    TChartLegendItem* LegendItemAt(QPoint At) const;
    QCPAxis* AxisAt(QPoint At) const;
    const TPlotEntry* EntryOf(const QCPAbstractPlottable* Plottable) const;
    static std::int32_t ValueIndexOf(const TPlotEntry& Entry, int DataIndex);

    TVtChart FChart;
    std::vector<TPlotEntry> FEntries;
    std::vector<TLineSeries*> FDrawing;  // lines between before- and after-draw
    bool FLocked = false;                // this replot holds the chart lock
    bool FCopying = false;               // the lines' own changes during a copy need no replot
    bool FZoomed = false;
    std::array<bool, 3> FAutomatic{true, true, true};  // by TChartAxisKind
    bool FRescaling = false;                           // the range change is the widget's own
    mutable bool FLayoutStale = true;
    std::atomic<bool> FReplotPosted{false};

    TAllowScroll FAllowScroll;
    TBeforeAxesPainter FBeforeAxes;
    TLegendSymbolPainter FLegendSymbol;
    TChartZoomRectangle* FZoomRectangle;  // owned by the plot
    QCPLayoutGrid* FLegendColumn;         // owned by the plot's layout: right of the plot
    std::vector<QCPItemStraightLine*> FDragLines;  // owned by the plot
    TGesture FGesture;
    std::optional<std::array<QCPRange, 3>> FRangesBeforeZoom;  // by TChartAxisKind
    QString FHint;  // the tip shown, empty when none
};

} // namespace pellion
