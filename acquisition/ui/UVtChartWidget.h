#pragma once
// The chart widget of every plot: a QCustomPlot that owns the toolkit-free chart (its lock and
// its lines) and answers for axes and pixels through the chart's view interface. Each replot
// copies what changed in the lines into one plottable per line, under the chart lock, between
// the lines' before- and after-draw events.
// GUI thread, except Invalidate(), which any thread may call (it only queues a replot).

#include "acquisition/core/series/UVtChart.h"

#include <qcustomplot.h>

#include <QSize>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace pellion {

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

    QCPAxis* AxisOf(TChartAxisKind Axis) const;

protected:
    void resizeEvent(QResizeEvent* Event) override;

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
    // Pixel answers need the axes laid out for the widget's present size.
    void EnsureLayout() const;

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
};

} // namespace pellion
