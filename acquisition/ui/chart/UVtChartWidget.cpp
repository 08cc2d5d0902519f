#include "acquisition/ui/chart/UVtChartWidget.h"

#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/core/series/ULiqHndlrEventSeries.h"
#include "acquisition/ui/chart/UVtChartLayerables.h"
#include "acquisition/ui/chart/UVtChartPlottables.h"
#include "common/UCmnLocks.h"

#include <QFontMetrics>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>

namespace pellion {

namespace {

// The fast series put their line's marker on every 21st point, counted from the first.
constexpr int fastSeriesScatterSkip = 20;

// Colours of lines that keep the chart's own colour, by their place in the series order: the
// chart component's palette without white and yellow, which vanish on the white plot.
constexpr std::array<TColor, 14> linePalette = {
    0x0000FF, 0x008000, 0xFF0000, 0x808080, 0xFF00FF, 0x808000, 0x800000,
    0x000080, 0x00FF00, 0x008080, 0x800080, 0xC0C0C0, 0xFFFF00, 0x000000,
};

QColor PointColor(TColor Color, const QColor& LineColor) {
    return Color == clTeeColor ? LineColor : TColorToQColor(Color);
}

} // namespace

TVtChartWidget::TVtChartWidget(QWidget* Parent) : QCustomPlot(Parent) {
    setAutoAddPlottableToLegend(false);
    yAxis2->setTickLabels(true);
    // The widget's own mouse grammar drives the rubber band and the ranges: QCustomPlot's
    // range drag would take the left button, which draws the zoom rectangle here.
    setInteractions({});
    FZoomRectangle = new TChartZoomRectangle(this);
    setSelectionRect(FZoomRectangle);
    setSelectionRectMode(QCP::srmCustom);
    setMouseTracking(true);  // hints and the cross cursor follow the mouse without a button
    legend->setBrush(Qt::NoBrush);
    legend->setBorderPen(Qt::NoPen);
    // A column right of the plot as narrow as the legend; the legend at its top, level with the
    // plot's top, and the rest of the column empty.
    FLegendColumn = new QCPLayoutGrid;
    plotLayout()->addElement(0, 1, FLegendColumn);
    plotLayout()->setColumnSpacing(0);
    plotLayout()->setColumnStretchFactor(1, 0.001);
    FLegendColumn->setMaximumSize(0, QWIDGETSIZE_MAX);
    FLegendColumn->setRowSpacing(0);
    FLegendColumn->addElement(1, 0, new QCPLayoutElement(this));
    FLegendColumn->setRowStretchFactor(0, 0.001);
    auto* top = new QCPMarginGroup(this);
    axisRect()->setMarginGroup(QCP::msTop, top);
    FLegendColumn->setMarginGroup(QCP::msTop, top);
    new TChartBackgroundPainter(this, [this](QCPPainter& Painter) {
        if (!FBeforeAxes)
            return;
        const QRect r = axisRect()->rect();
        FBeforeAxes(Painter, TChartRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    });
    // Direct: the copy and the lock belong inside this very replot.
    connect(this, &QCustomPlot::beforeReplot, this, &TVtChartWidget::BeforeReplot, Qt::DirectConnection);
    connect(this, &QCustomPlot::afterReplot, this, &TVtChartWidget::AfterReplot, Qt::DirectConnection);
    for (TChartAxisKind kind : {TChartAxisKind::akBottom, TChartAxisKind::akLeft, TChartAxisKind::akRight})
        connect(AxisOf(kind), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this, kind] {
            if (!FRescaling)
                SetAxisAutomatic(kind, false);
        });
    FChart.SetView(this);
}

TVtChartWidget::~TVtChartWidget() {
    try {
        // Under the lock: a thread that invalidates the chart either sees this view whole or none.
        TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
        FChart.SetView(nullptr);
    } catch (const std::exception&) {
        FChart.SetView(nullptr);  // only the report of a long wait can fail
    }
    if (FLocked) {
        FLocked = false;
        FChart.CSLock().Leave();
    }
    FEntries.clear();
    // FChart goes next and lets its lines go; the plottables go with the plot.
}

// ---- Lines to plottables

QCPAbstractPlottable* TVtChartWidget::PlottableOf(const TLineSeries* Line) const {
    for (const TPlotEntry& e : FEntries)
        if (e.Line == Line)
            return e.Plottable;
    return nullptr;
}

QCPGraph* TVtChartWidget::GraphOf(const TLineSeries* Line) const { return qobject_cast<QCPGraph*>(PlottableOf(Line)); }

TVtChartWidget::TPlotKind TVtChartWidget::KindOf(const TLineSeries& Line) {
    if (dynamic_cast<const TEventLineSeries*>(&Line))
        return TPlotKind::pkEventMarks;
    return Line.ColorEachPoint() ? TPlotKind::pkColoredPoints : TPlotKind::pkGraph;
}

QCPAbstractPlottable* TVtChartWidget::CreatePlottable(TPlotKind Kind) {
    switch (Kind) {
    case TPlotKind::pkGraph: {
        QCPGraph* graph = addGraph(xAxis, yAxis);
        graph->setData(QSharedPointer<QCPGraphDataContainer>(new TChartDataContainer<QCPGraphData>));
        return graph;
    }
    case TPlotKind::pkColoredPoints: return new TColoredPointsPlottable(xAxis, yAxis);
    case TPlotKind::pkEventMarks: break;
    }
    return new TEventMarksPlottable(xAxis, yAxis);
}

void TVtChartWidget::FollowLines() {
    std::vector<TPlotEntry> next;
    const std::int32_t n = FChart.SeriesCount();
    next.reserve(std::size_t(n));
    for (std::int32_t i = 0; i < n; ++i) {
        TLineSeries* line = FChart.Series(i);
        const TPlotKind kind = KindOf(*line);
        auto kept = std::find_if(FEntries.begin(), FEntries.end(), [&](const TPlotEntry& e) {
            return e.Line == line && e.Kind == kind && e.Plottable;
        });
        if (kept != FEntries.end()) {
            next.push_back(*kept);
            kept->Plottable = nullptr;
        } else {
            next.push_back(TPlotEntry{line, kind, CreatePlottable(kind), true});
        }
    }
    // Lines that left the chart (or went) are never touched again: only their plottables go.
    for (const TPlotEntry& e : FEntries)
        if (e.Plottable)
            removePlottable(e.Plottable);
    FEntries = std::move(next);
    KeepSeriesOrder();
}

// Plottables are drawn in their layer's order; a line that attached again belongs at the end.
void TVtChartWidget::KeepSeriesOrder() {
    QCPLayer* main = layer(QStringLiteral("main"));
    if (!main || FEntries.empty())
        return;
    std::vector<QCPAbstractPlottable*> present;
    for (QCPLayerable* child : main->children())
        if (auto* plottable = qobject_cast<QCPAbstractPlottable*>(child))
            present.push_back(plottable);
    std::vector<QCPAbstractPlottable*> wanted;
    for (const TPlotEntry& e : FEntries)
        wanted.push_back(e.Plottable);
    if (present == wanted)
        return;
    QCPLayer* aside = layer(QStringLiteral("background"));
    for (QCPAbstractPlottable* plottable : wanted) {
        plottable->setLayer(aside);
        plottable->setLayer(main);  // appended at the end of the layer
    }
}

QCPAxis* TVtChartWidget::ValueAxisOf(const TLineSeries& Line) const {
    return Line.VertAxis() == TVertAxis::aRightAxis ? yAxis2 : yAxis;
}

QColor TVtChartWidget::LineColor(const TLineSeries& Line, std::int32_t SeriesIndex) const {
    if (Line.SeriesColor() != clTeeColor)
        return TColorToQColor(Line.SeriesColor());
    return TColorToQColor(linePalette[std::size_t(SeriesIndex) % linePalette.size()]);
}

void TVtChartWidget::ShowRightAxis(bool Value) {
    if (yAxis2->visible() == Value)
        return;
    yAxis2->setVisible(Value);
    FLayoutStale = true;
}

// A line switched off keeps its item, unchecked; a line kept out of the legend has none.
void TVtChartWidget::FollowLegend(QCPAbstractPlottable& Plottable, const TLineSeries& Line, const QColor& Color) {
    if (!Line.ShowInLegend()) {
        Plottable.removeFromLegend();
        return;
    }
    auto* item = qobject_cast<TChartLegendItem*>(legend->itemWithPlottable(&Plottable));
    if (!item) {
        Plottable.removeFromLegend();
        item = new TChartLegendItem(legend, &Plottable, &FLegendSymbol);
        legend->addItem(item);
    }
    item->SetLook({Line.Active(), Color, Line.LinePenVisible(),
                   Line.PointerVisible() ? Line.PointerStyle() : TSeriesPointerStyle::psNothing});
}

void TVtChartWidget::CopyLines() {
    bool right = false;
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        CopyLine(FEntries[i], std::int32_t(i));
        right = right || (FEntries[i].Line->Active() && FEntries[i].Line->VertAxis() == TVertAxis::aRightAxis);
    }
    ShowRightAxis(right);
    OrderLegendLikeLines();
}

// A line that leaves and rejoins the chart (D behind a switched F) takes its place in the
// legend again, as in the chart's order of lines.
void TVtChartWidget::OrderLegendLikeLines() {
    std::vector<QCPAbstractLegendItem*> wanted;
    for (const TPlotEntry& e : FEntries)
        if (QCPAbstractLegendItem* item = legend->itemWithPlottable(e.Plottable))
            wanted.push_back(item);
    int previous = -1;
    bool ordered = true;
    for (std::size_t i = 0; ordered && i < wanted.size(); ++i) {
        int at = 0;
        while (legend->item(at) != wanted[i])
            ++at;
        ordered = at > previous;
        previous = at;
    }
    if (ordered)
        return;
    for (QCPAbstractLegendItem* item : wanted)
        legend->take(item);
    legend->simplify();
    for (QCPAbstractLegendItem* item : wanted)
        legend->addItem(item);
}

// What the plot layout's other rows take (a title a window put above the plot): the legend's
// column has the rest of the widget's height.
int TVtChartWidget::HeightBesideLegendRow() const {
    QCPLayoutGrid& grid = *plotLayout();
    int taken = grid.margins().top() + grid.margins().bottom();
    for (int row = 0; row < grid.rowCount(); ++row) {
        int height = 0;
        bool legendRow = false;
        for (int column = 0; column < grid.columnCount(); ++column) {
            QCPLayoutElement* e = grid.hasElement(row, column) ? grid.element(row, column) : nullptr;
            legendRow = legendRow || e == FLegendColumn;
            if (e && e->visible())
                height = std::max(height, e->minimumOuterSizeHint().height());
        }
        if (!legendRow)
            taken += height + grid.rowSpacing();
    }
    return taken;
}

// Items that do not fit one above the other go on in a second column (and more): in a low
// window a long legend crushed its items into unlabelled colour bars, cut at the baseline.
void TVtChartWidget::WrapLegendToHeight() {
    // Wrapped, the legend's grid counts its empty cells too.
    int count = 0, itemHeight = 0;
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem* item = legend->item(i)) {
            ++count;
            itemHeight = std::max(itemHeight, item->minimumOuterSizeHint().height());
        }
    if (count == 0)
        return;
    const int row = itemHeight + legend->rowSpacing();
    const QMargins m = legend->margins();
    // The column runs from the plot's top to the bottom of its row.
    const int room = height() - HeightBesideLegendRow() - axisRect()->margins().top() - m.top() - m.bottom() +
                     legend->rowSpacing();
    const int rows = std::max(1, room / std::max(row, 1));
    const int wrap = rows >= count ? 0 : rows;
    if (legend->wrap() == wrap)
        return;
    legend->setWrap(wrap);
    legend->setFillOrder(legend->fillOrder(), true);  // places the items again
}

bool TVtChartWidget::PlaceLegend() {
    const bool beside = legend->visible() && legend->itemCount() > 0;
    if (beside)
        WrapLegendToHeight();
    // Exactly the legend's width (titles change), nothing without it: the plot has the rest.
    const int width = beside ? legend->minimumOuterSizeHint().width() : 0;
    const bool resized = FLegendColumn->maximumSize().width() != width;
    if (resized)
        FLegendColumn->setMaximumSize(width, QWIDGETSIZE_MAX);
    if (beside == (legend->layout() == FLegendColumn)) {
        FLayoutStale = FLayoutStale || resized;
        return resized;
    }
    if (beside)
        FLegendColumn->addElement(0, 0, legend);
    else
        axisRect()->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);  // hidden or empty
    FLayoutStale = true;
    return true;
}

void TVtChartWidget::CopyLine(TPlotEntry& Entry, std::int32_t SeriesIndex) {
    TLineSeries& line = *Entry.Line;
    const int count = line.Count();
    const int from = Entry.Fresh ? 0 : line.ChangedFrom();
    const double* xs = line.XValues().data();
    const double* ys = line.YValues().data();
    const TColorArray& colors = line.ValueColors();
    const QColor color = LineColor(line, SeriesIndex);
    QCPAbstractPlottable& plottable = *Entry.Plottable;

    plottable.setName(QString::fromStdString(line.Title()));
    plottable.setPen(QPen(color));
    plottable.setValueAxis(ValueAxisOf(line));
    plottable.setVisible(line.Active());
    FollowLegend(plottable, line, color);

    switch (Entry.Kind) {
    case TPlotKind::pkGraph: {
        auto& graph = static_cast<QCPGraph&>(plottable);
        static_cast<TChartDataContainer<QCPGraphData>&>(*graph.data())
            .ReplaceFrom(from, count, [&](int i) { return QCPGraphData(xs[i], ys[i]); });
        graph.setLineStyle(!line.LinePenVisible() ? QCPGraph::lsNone
                           : line.Stairs()        ? QCPGraph::lsStepLeft
                                                  : QCPGraph::lsLine);
        graph.setScatterStyle(line.PointerVisible() ? ScatterStyleOf(line.PointerStyle(), color)
                                                    : QCPScatterStyle(QCPScatterStyle::ssNone));
        graph.setScatterSkip(dynamic_cast<const TLineSeriesEx*>(&line) ? fastSeriesScatterSkip : 0);
        // A reducing series hands at most 2P + 2 points; more are every value (pressure), which
        // QCustomPlot thins out itself.
        graph.setAdaptiveSampling(count > 2 * axisRect()->width() + 2);
        break;
    }
    case TPlotKind::pkColoredPoints: {
        auto& points = static_cast<TColoredPointsPlottable&>(plottable);
        // A point in the line's own colour changes with the line's colour: then all are copied.
        const bool recolour = points.pen().color() != color;
        points.Points().ReplaceFrom(recolour ? 0 : from, count, [&](int i) {
            const auto style = line.PointerVisible() ? line.GetPointerStyle(i) : TSeriesPointerStyle::psNothing;
            return TChartPoint{xs[i], ys[i], i, PointColor(colors[std::size_t(i)], color).rgb(), style};
        });
        points.SetStairs(line.Stairs());
        points.SetLineVisible(line.LinePenVisible());
        points.SetMarkersVisible(line.PointerVisible());
        break;
    }
    case TPlotKind::pkEventMarks: {
        auto& marks = static_cast<TEventMarksPlottable&>(plottable);
        // Markers and captions follow the event series' switches, which change no value: every
        // point is asked again on every draw (there are few).
        marks.Points().ReplaceFrom(0, count, [&](int i) {
            const auto style = line.PointerVisible() ? line.GetPointerStyle(i) : TSeriesPointerStyle::psNothing;
            return TChartPoint{xs[i], ys[i], i, PointColor(colors[std::size_t(i)], color).rgb(), style};
        });
        marks.Captions().resize(count);
        for (int i = 0; i < count; ++i)
            marks.Captions()[i] = line.MarksVisible() ? QString::fromStdString(line.GetMarkText(i)) : QString();
        const auto& look = static_cast<TEventLineSeries&>(line).Marks;
        marks.SetMarksLook({look.ArrowLength, look.Angle, look.Transparent});
        break;
    }
    }
    line.MarkCopied();
    Entry.Fresh = false;
}

// ---- Replot

void TVtChartWidget::Invalidate() {
    // A line the copy itself touched (event marks follow the axis) is copied in this very replot.
    if (QThread::currentThread() == thread() && FCopying)
        return;
    if (FReplotPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(this, &TVtChartWidget::ReplotQueued, Qt::QueuedConnection);
}

void TVtChartWidget::ReplotQueued() {
    FReplotPosted = false;
    replot();
}

void TVtChartWidget::BeforeReplot() {
    if (FLocked)
        return;
    try {
        EnterCSLockEx(&FChart.CSLock(), ChartLockReportMs);
    } catch (const std::exception&) {
        return;  // only the report of a long wait can fail; the plot keeps its last picture
    }
    FLocked = true;
    FCopying = true;
    try {
        FollowLines();
        FDrawing.clear();
        for (const TPlotEntry& e : FEntries) {
            FDrawing.push_back(e.Line);
            e.Line->DoBeforeDrawValues();
        }
        CopyLines();
        PlaceLegend();
    } catch (const std::exception&) {
        // A line that cannot be copied keeps its last picture; the next replot tries again.
    }
    FCopying = false;
}

void TVtChartWidget::AfterReplot() {
    if (!FLocked)
        return;
    for (TLineSeries* line : FDrawing) {
        try {
            line->DoAfterDrawValues();
        } catch (const std::exception&) {
            // The next draw brackets it again.
        }
    }
    FDrawing.clear();
    FLayoutStale = false;  // the replot laid the axes out for the present size and axes
    FLocked = false;
    FChart.CSLock().Leave();
}

// ---- IVtChartView

QCPAxis* TVtChartWidget::AxisOf(TChartAxisKind Axis) const {
    switch (Axis) {
    case TChartAxisKind::akBottom: return xAxis;
    case TChartAxisKind::akLeft: return yAxis;
    case TChartAxisKind::akRight: break;
    }
    return yAxis2;
}

void TVtChartWidget::EnsureLayout() const {
    auto* self = const_cast<TVtChartWidget*>(this);
    if (viewport() != rect()) {
        self->setViewport(rect());
        FLayoutStale = true;
    }
    if (self->PlaceLegend())
        FLayoutStale = true;
    if (FLayoutStale) {
        self->updateLayout();
        FLayoutStale = false;
    }
}

void TVtChartWidget::resizeEvent(QResizeEvent* Event) {
    QCustomPlot::resizeEvent(Event);
    FLayoutStale = true;
}

double TVtChartWidget::AxisMinimum(TChartAxisKind Axis) const { return AxisOf(Axis)->range().lower; }

double TVtChartWidget::AxisMaximum(TChartAxisKind Axis) const { return AxisOf(Axis)->range().upper; }

std::int32_t TVtChartWidget::AxisValueToPixel(TChartAxisKind Axis, double Value) const {
    EnsureLayout();
    const double pixel = AxisOf(Axis)->coordToPixel(Value);
    if (!std::isfinite(pixel))
        return 0;
    return std::int32_t(std::clamp(std::lround(pixel), -(1L << 30), 1L << 30));
}

double TVtChartWidget::AxisPixelToValue(TChartAxisKind Axis, std::int32_t Pixel) const {
    EnsureLayout();
    return AxisOf(Axis)->pixelToCoord(Pixel);
}

// The lines' present values decide the range, as they would for the chart component's
// automatic axis: they are copied first. Event marks follow the axis and do not lead it.
void TVtChartWidget::AdjustAutomaticRange(TChartAxisKind Axis) {
    if (!AxisAutomatic(Axis))
        return;
    TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
    const bool copying = FCopying;
    FCopying = true;
    FollowLines();
    for (std::size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Kind != TPlotKind::pkEventMarks)
            CopyLine(FEntries[i], std::int32_t(i));
    FCopying = copying;
    FRescaling = true;
    AxisOf(Axis)->rescale(true);
    FRescaling = false;
}

std::int32_t TVtChartWidget::ChartWidth() const { return width(); }

int TVtChartWidget::HeightForPlotHeight(int PlotHeight) const {
    EnsureLayout();
    int plot = PlotHeight;
    for (const QCPAxis* axis : {yAxis, yAxis2})
        if (axis->visible() && !axis->label().isEmpty())
            plot = std::max(plot, QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()));
    return height() - axisRect()->rect().height() + plot;
}

TChartRect TVtChartWidget::PlotRect() const {
    EnsureLayout();
    const QRect r = axisRect()->rect();
    return TChartRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

} // namespace pellion
