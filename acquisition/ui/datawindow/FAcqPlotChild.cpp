/*
 * A plot view: a chart widget inside a bevel frame, with time on the bottom axis, F on the left
 * and D on the right. Fast series attach to the chart and, from any thread, only mark the view
 * dirty. A refresh, posted through the base class's message target, then rebuilds the view: it
 * updates the series, applies the x scale, finds the data extent, scales the axes and replots. The
 * chart's CSLock guards the series list and the view's flags, and every chart event handler runs
 * under it. The handlers report double clicks, axis clicks and cursor read-outs through the
 * callbacks set on the view.
 */
#include "acquisition/ui/datawindow/FAcqPlotChild.h"

#include "acquisition/control/datawindow/UAcqChartsLayout.h"
#include "acquisition/control/datawindow/UAcqPlotScaling.h"
#include "acquisition/control/datawindow/UAcqPlotTimeAxis.h"
#include "acquisition/core/series/UChartBackgroundText.h"
#include "acquisition/ui/FPellionPxMDIChildTemplet.h"
#include "acquisition/ui/datawindow/UAcqPlotTickers.h"
#include "common/UCmnLocks.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace pellion {

namespace {

// The space between labels, as a percent of a label's size.
constexpr double plotLabelSeparationPercent = 20;

// How many ticks fit: the axis length over a label and its separation.
int PlotTickCount(int AxisPixels, int LabelPixels) {
    // Each label takes its own size plus 20 % of it. A 50 px label gives a 60 px slot, so a 400 px
    // axis gets 6 ticks; a 100 px axis gives int(1.66) = 1, which is raised to 2. A zero label
    // size counts as 1 px.
    const double slot = (1 + plotLabelSeparationPercent / 100) * std::max(LabelPixels, 1);
    return std::max(2, int(AxisPixels / slot));
}

} // namespace

TfrmAcqPlotChild::TfrmAcqPlotChild(QWidget* Parent, EventLoop* Loop)
    : TfrmAcqFormChild(Parent, Loop), FBevel(new QFrame(this)), FTheChart(new TVtChartWidget(FBevel)),
      FTimeTicker(new TPlotTimeTicker) {
    // The two nested layouts have zero margins, so the bevel fills the view and the chart fills
    // the bevel.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(FBevel);
    auto* inner = new QVBoxLayout(FBevel);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(FTheChart);
    // In a constructor a virtual call resolves to this class's override, so the bevel gets its
    // raised Panel frame here.
    SetDisplayAsSingleForm(false);
    // The chart is configured before its events are connected, so no handler runs on a
    // half-configured chart.
    SetupChart();
    ConnectChartEvents();
}

TfrmAcqPlotChild::~TfrmAcqPlotChild() {
    try {
        DetachAllSeries();
    } catch (const std::exception&) {
        // Only the report of a long wait for the lock can fail; the chart lets its lines go anyway.
    }
}

// The chart component's settings of the plots, in QCustomPlot's terms.
void TfrmAcqPlotChild::SetupChart() {
    TVtChartWidget& c = *FTheChart;
    c.setBackground(QColor(0xF0, 0xF0, 0xF0));
    c.legend->setVisible(true);
    c.xAxis2->setVisible(false);
    c.yAxis2->grid()->setVisible(false);
    // These three axes never range themselves; AutoScaleAxes sets their ranges on each refresh
    // instead.
    for (TChartAxisKind kind : {TChartAxisKind::akBottom, TChartAxisKind::akLeft, TChartAxisKind::akRight}) {
        c.SetAxisAutomatic(kind, false);
        c.AxisOf(kind)->setBasePen(Qt::NoPen);
    }
    c.xAxis->setLabel(QStringLiteral("Time [h:m:s]"));
    c.yAxis->setLabel(QStringLiteral("F [Hz]"));
    c.yAxis2->setLabel(QStringLiteral("D [1E-6]"));
    // The time ticker is also kept as a member so that BeforeDrawAxes can set its step before
    // every replot.
    c.xAxis->setTicker(FTimeTicker);
    c.yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TPlotValueTicker));
    c.yAxis2->setTicker(QSharedPointer<QCPAxisTicker>(new TPlotValueTicker));
    c.selectionRect()->setPen(QPen(Qt::black, 1, Qt::SolidLine));
    // The background text is painted under the axes and the series, inside the plot rectangle.
    c.SetBeforeAxesPainter([this](QPainter& Painter, const TChartRect& PlotRect) { PaintBackgroundText(Painter, PlotRect); });
    // Holding Alt keeps the left axis still and holding Shift keeps the right one still during a
    // scroll. The bottom axis always scrolls.
    c.SetAllowScroll([](TChartAxisKind Axis, Qt::KeyboardModifiers Modifiers) {
        if (Axis == TChartAxisKind::akLeft)
            return !(Modifiers & Qt::AltModifier);
        if (Axis == TChartAxisKind::akRight)
            return !(Modifiers & Qt::ShiftModifier);
        return true;
    });
}

void TfrmAcqPlotChild::ConnectChartEvents() {
    TVtChartWidget* c = FTheChart;
    // Zooming or panning freezes autoscaling through FPannedOrZoomed until undoZoomed clears it.
    // Either way the view is redrawn fully.
    auto zoomedOrPanned = [this] {
        UnderChartLock([this] {
            FPannedOrZoomed = true;
            ForceRefresh();
        });
    };
    QObject::connect(c, &TVtChartWidget::zoomed, c, zoomedOrPanned);
    QObject::connect(c, &TVtChartWidget::scrolled, c, zoomedOrPanned);
    QObject::connect(c, &TVtChartWidget::undoZoomed, c, [this] {
        UnderChartLock([this] {
            FPannedOrZoomed = false;
            ForceRefresh();
        });
    });
    QObject::connect(c, &TVtChartWidget::legendClicked, c, [this] { UnderChartLock([this] { ChartClickLegend(); }); });
    QObject::connect(c, &TVtChartWidget::doubleClicked, c, [this] {
        UnderChartLock([this] {
            if (FOnDoubleClickForm)
                FOnDoubleClickForm(*this);
        });
    });
    // The listener is checked before the lock is taken, so mouse moves with no listener cost no
    // lock.
    QObject::connect(c, &QCustomPlot::mouseMove, c, [this](QMouseEvent* Event) {
        if (FOnChartMouseMove)
            UnderChartLock([this, Event] { ChartMouseMove(Event->position().toPoint()); });
    });
    QObject::connect(c, &TVtChartWidget::axisClicked, c, [this](QCPAxis* Axis) {
        UnderChartLock([this, Axis] { ChartClickAxis(Axis); });
    });
    // The tick setup runs outside the chart lock; it reads only axis ranges and fonts.
    QObject::connect(c, &QCustomPlot::beforeReplot, c, [this] { BeforeDrawAxes(); });
}

// Runs a chart event handler while holding the chart's lock. If the lock's long-wait report
// throws, the handler is skipped rather than letting the exception escape into Qt's signal
// dispatch.
template <typename THandler>
void TfrmAcqPlotChild::UnderChartLock(THandler&& Handler) {
    try {
        TCSGuardEx guard(FTheChart->Chart().CSLock(), ChartLockReportMs);
        Handler();
    } catch (const std::exception&) {
        // The lock's long-wait report; the event is lost, the next one comes soon.
    }
}

// ---- Series

void TfrmAcqPlotChild::AttachSeries(TFastVtSeries* Series) {
    TCSGuardEx guard(FTheChart->Chart().CSLock(), ChartLockReportMs);
    // Attaching the same series twice keeps one entry. The callback still gets re-set, so the
    // series' changes mark this view dirty.
    if (FFastVtSeries.IndexOf(Series) < 0)
        FFastVtSeries.Add(Series);
    Series->SetParentChart(&FTheChart->Chart(), [this](TFastVtSeries&) { MarkDirtyFromSeries(); });
}

// Any thread: only the flag; the data window's tick refreshes.
void TfrmAcqPlotChild::MarkDirtyFromSeries() {
    // Series may append from acquisition threads; the lock orders the flag with DoRefreshForm,
    // which clears it.
    TCSGuardEx guard(FTheChart->Chart().CSLock(), ChartLockReportMs);
    SetDirty(true);
}

// Lines last first, then every fast series still pointing at this chart, so that no append
// reaches a plot that is gone.
void TfrmAcqPlotChild::DetachAllSeries() {
    TVtChart& chart = FTheChart->Chart();
    TCSGuardEx guard(chart.CSLock(), ChartLockReportMs);
    // Walks from the last line down to index 0, so detaching lines while iterating does not skip
    // any of them.
    for (std::int32_t i = chart.SeriesCount() - 1; i >= 0; --i)
        chart.Series(i)->SetParentChart(nullptr);
    // A fast series already moved to another chart is left alone.
    for (TFastVtSeries* s : FFastVtSeries)
        if (s->Chart() == &chart)
            s->SetParentChart(nullptr, {});
}

bool TfrmAcqPlotChild::ContainsData() const {
    TCSGuardEx guard(FTheChart->Chart().CSLock(), ChartLockReportMs);
    // True when any attached series holds a point; with no series it is false.
    return std::any_of(FFastVtSeries.begin(), FFastVtSeries.end(), [](TFastVtSeries* s) { return s->Count() > 0; });
}

void TfrmAcqPlotChild::ClearSeriesValues() {
    for (TFastVtSeries* s : FFastVtSeries)
        s->ClearValues();
}

void TfrmAcqPlotChild::UpdateWhichSeriesAreShown() {
    TCSGuardEx guard(FTheChart->Chart().CSLock(), ChartLockReportMs);
    for (TFastVtSeries* s : FFastVtSeries)
        s->UpdateSeriesProperties();
}

void TfrmAcqPlotChild::ForceRedrawAllSeries() {
    for (TFastVtSeries* s : FFastVtSeries)
        s->ForceRedrawAll();
}

// ---- Refresh

void TfrmAcqPlotChild::DoRefreshForm() {
    // The order matters: the series' properties come first so that the extent covers what is
    // shown. The extent must be found before autoscaling, which reads the global minima and
    // maxima. Dirty is cleared last, still under the lock, so a mark made during the rebuild waits
    // for the next tick.
    TCSGuardEx guard(FTheChart->Chart().CSLock(), ChartLockReportMs);
    for (TFastVtSeries* s : FFastVtSeries)
        s->UpdateSeriesProperties();
    ApplyXScale();
    FindDataExtent();
    AutoScaleAxes();
    UpdateIncludedSeries();
    FTheChart->replot();
    SetDirty(false);
}

void TfrmAcqPlotChild::ApplyXScale() {
    // Only series whose scale differs are rescaled. Any change forces a full redraw, because
    // points already drawn used the old scale.
    bool changed = false;
    for (TFastVtSeries* s : FFastVtSeries) {
        if (s->XScale() != FXScale) {
            s->SetXScale(FXScale);
            changed = true;
        }
    }
    if (changed)
        ForceRedrawAllSeries();
}

void TfrmAcqPlotChild::FindDataExtent() {
    const TPlotDataExtent e = GetDataExtent(FFastVtSeries);
    FXExists = e.XExists;
    FY1Exists = e.Y1Exists;
    FY2Exists = e.Y2Exists;
    // An axis without data keeps its previous global range rather than being reset.
    if (e.XExists) {
        FGlobalMinX = e.MinX;
        FGlobalMaxX = e.MaxX;
    }
    if (e.Y1Exists) {
        FGlobalMinY1 = e.MinY1;
        FGlobalMaxY1 = e.MaxY1;
    }
    if (e.Y2Exists) {
        FGlobalMinY2 = e.MinY2;
        FGlobalMaxY2 = e.MaxY2;
    }
}

void TfrmAcqPlotChild::AutoScaleAxes() {
    // A user's zoom or pan wins over autoscaling until the zoom is undone.
    if (FPannedOrZoomed)
        return;
    struct TAxisJob {
        bool Auto, Exists;
        double Min, Max, Incr, Scale;
        bool Negative;
        QCPAxis* Axis;
        bool* Started;  // value axes only: the time axis keeps its start at the data's
    };
    // timeStarted is fresh and true on every call, so the time axis is never treated as just
    // started. The Y1 and Y2 flags persist until ResetForm clears them.
    bool timeStarted = true;
    const TAxisJob jobs[] = {
        {FAutoIncrX, FXExists, FGlobalMinX, FGlobalMaxX, FXIncr, FXScale, false, FTheChart->xAxis, &timeStarted},
        {FAutoIncrY1, FY1Exists, FGlobalMinY1, FGlobalMaxY1, FY1Incr, FY1Scale, true, FTheChart->yAxis, &FY1Started},
        {FAutoIncrY2, FY2Exists, FGlobalMinY2, FGlobalMaxY2, FY2Incr, FY2Scale, true, FTheChart->yAxis2, &FY2Started},
    };
    bool changed = false;
    for (const TAxisJob& job : jobs) {
        if (!job.Auto || !job.Exists)
            continue;
        double lo = job.Axis->range().lower, hi = job.Axis->range().upper;
        // The step is the increment times the axis scale; for example, an increment of 0.5 at
        // scale 2 gives a step of 1.
        const TAxisScaleRule rule{job.Incr * job.Scale, job.Negative, !*job.Started};
        // The current range goes in; the axis is set only when AutoScaleAxis reports a new range
        // in lo and hi.
        if (AutoScaleAxis(job.Min, job.Max, rule, lo, hi)) {
            job.Axis->setRange(lo, hi);
            changed = true;
        }
        // A value axis counts as started only once its data give finite bounds.
        if (std::isfinite(job.Min) && std::isfinite(job.Max))
            *job.Started = true;
    }
    if (changed)
        ForceRedrawAllSeries();
}

void TfrmAcqPlotChild::UpdateIncludedSeries() {
    for (TFastVtSeries* s : FFastVtSeries) {
        s->SetSameXPixDrawingStyle(FSameXPixDrawingStyle);
        s->UpdateLineSeriesIfIncluded();
    }
}

void TfrmAcqPlotChild::ForceRefresh() {
    // Marking and redrawing happen under the lock, but the refresh is posted after it is released.
    UnderChartLock([this] {
        SetDirty(true);
        ForceRedrawAllSeries();
    });
    RefreshForm();
}

void TfrmAcqPlotChild::ResetForm() {
    // Clearing the existence and started flags lets the next refresh scale the value axes as if
    // for new data.
    FXExists = FY1Exists = FY2Exists = false;
    FY1Started = FY2Started = false;
    ForceRefresh();
}

// Its chart's readable height and the bevel around it.
int TfrmAcqPlotChild::ReadableHeight() const {
    // The height outside the chart (the bevel) is kept as it is and added to what the chart needs
    // for a readable plot. A 300 px view with a 290 px chart needing 200 px gives 210.
    return height() - FTheChart->height() + FTheChart->HeightForPlotHeight(ReadablePlotHeight);
}

void TfrmAcqPlotChild::SetDisplayAsSingleForm(bool Value) {
    TfrmAcqFormChild::SetDisplayAsSingleForm(Value);
    // A view shown alone loses its frame; tiled views are framed as raised panels.
    FBevel->setFrameShape(Value ? QFrame::NoFrame : QFrame::Panel);
    FBevel->setFrameShadow(QFrame::Raised);
}

// Only queues a replot; the text itself is drawn by PaintBackgroundText through the before-axes
// painter.
void TfrmAcqPlotChild::DrawBackgroundText() { FTheChart->replot(QCustomPlot::rpQueuedReplot); }

void TfrmAcqPlotChild::PaintBackgroundText(QPainter& Painter, const TChartRect& PlotRect) {
    if (FShowBackgroundText)
        DrawChartBackgroundText(Painter, PlotRect, FBackgroundText, ChartBackgroundTextColor);
}

// ---- Chart events

// Time steps from the table and the title of the time axis; ticks as many as the labels allow.
void TfrmAcqPlotChild::BeforeDrawAxes() {
    TVtChartWidget& c = *FTheChart;
    const QRect plot = c.axisRect()->rect();
    if (FUseTimeFormatForXAxis) {
        // The time step comes from the visible span and the plot width; the title depends on the
        // range's upper end.
        FTimeTicker->SetStepDays(TimeAxisStepDays(c.xAxis->range().size(), plot.width()));
        c.xAxis->setLabel(QString::fromStdString(TimeAxisTitle(c.xAxis->range().upper)));
    }
    const QFontMetrics bottom(c.xAxis->tickLabelFont());
    // Bottom labels are assumed as wide as "00:00:00" in the tick font; the value axes use the
    // font's height instead.
    c.xAxis->ticker()->setTickCount(PlotTickCount(plot.width(), bottom.horizontalAdvance(QStringLiteral("00:00:00"))));
    for (QCPAxis* axis : {c.yAxis, c.yAxis2})
        axis->ticker()->setTickCount(PlotTickCount(plot.height(), QFontMetrics(axis->tickLabelFont()).height()));
}

void TfrmAcqPlotChild::ChartClickLegend() {
    ForceRedrawAllSeries();
    ForceRefresh();
}

void TfrmAcqPlotChild::ChartClickAxis(QCPAxis* Axis) {
    if (!FOnClickAxis)
        return;
    // A click on the left axis reports 1; a click on the bottom axis reports 0.
    std::int32_t number = 0;
    if (Axis == FTheChart->yAxis)
        number = 1;
    else if (Axis == FTheChart->yAxis2 && FTheChart->Chart().AxisHasSeries(TVertAxis::aLeftAxis))
        number = 2;
    FOnClickAxis(*this, number);
}

// By default a plot adds no extra read-out text; the text is cleared.
void TfrmAcqPlotChild::GetCursorInfoText(std::string& Text, double, double, double) { Text.clear(); }

void TfrmAcqPlotChild::ChartMouseMove(QPoint At) {
    TVtChart& chart = FTheChart->Chart();
    TCursorReadOutInput in;
    // GetPositions converts the mouse pixels into the three axis values and tells whether the
    // point lies inside the plot.
    in.InPlot = chart.GetPositions(At.x(), At.y(), in.X, in.Y1, in.Y2);
    in.XSpan = FTheChart->xAxis->range().size();
    in.Y1Span = FTheChart->yAxis->range().size();
    in.Y2Span = FTheChart->yAxis2->range().size();
    in.LeftHasSeries = chart.AxisHasSeries(TVertAxis::aLeftAxis);
    in.RightHasSeries = chart.AxisHasSeries(TVertAxis::aRightAxis);
    in.TimeFormatForX = FUseTimeFormatForXAxis;
    in.XLabel = FXInfoLabel;
    in.Y1Label = FY1InfoLabel;
    in.Y2Label = FY2InfoLabel;
    TCursorReadOut texts = CursorReadOut(in, PlotReadOutFormats(), UserFormatSettings());
    // The extra text is asked for only inside the plot; outside it, whatever CursorReadOut
    // produced stays.
    if (in.InPlot)
        GetCursorInfoText(texts.ExtraText, in.X, in.Y1, in.Y2);
    // The callback takes the texts in the order X, extra, Y2, Y1.
    FOnChartMouseMove(*this, texts.XText, texts.ExtraText, texts.Y2Text, texts.Y1Text);
}

} // namespace pellion
