// The chart widget's mouse: zoom, undo, pan, clicks on the legend and the axes, hints, the
// cross cursor and the drag lines. The rest of the widget is in UVtChartWidget.cpp.
#include "acquisition/ui/chart/UVtChartWidget.h"

#include "acquisition/core/series/UFastVtSeries.h"
#include "acquisition/ui/chart/UVtChartLayerables.h"
#include "acquisition/ui/chart/UVtChartPlottables.h"
#include "common/UCmnLocks.h"

#include <QMouseEvent>
#include <QToolTip>

#include <cmath>
#include <limits>

namespace pellion {

namespace {

// A press that moved no further than this (Manhattan) before its release is a click.
constexpr int chartClickSlack = 3;

// Loops over these visit the bottom, left and right axes in this order: AxisAt reports the bottom
// axis first where two hit tests overlap, and Pan asks the scroll hook about the axes in this
// order.
constexpr std::array<TChartAxisKind, 3> chartAxisKinds = {TChartAxisKind::akBottom, TChartAxisKind::akLeft,
                                                          TChartAxisKind::akRight};

} // namespace

// The gesture starts pressed and last seen at the same point, not panned and with no drag line;
// callers change Kind or Line afterwards.
TVtChartWidget::TGesture TVtChartWidget::StartGesture(TGestureKind Kind, Qt::MouseButton Button, QPoint At) {
    TGesture gesture;
    gesture.Kind = Kind;
    gesture.Button = Button;
    gesture.Pressed = At;
    gesture.Last = At;
    return gesture;
}

// ---- Event entry points: nothing thrown reaches Qt's event loop.

void TVtChartWidget::mousePressEvent(QMouseEvent* Event) {
    // QCustomPlot's own press signal is emitted before any gesture is decided, and a press always
    // ends the hint shown.
    emit mousePress(Event);
    HideHint();
    // A second button while one gesture runs is ignored; a gesture whose release never came
    // (the button is up) is dropped.
    if (FGesture.Kind != TGestureKind::gkNone && Event->buttons().testFlag(FGesture.Button)) {
        // For example, while a left drag zooms, a right press finds Left still in buttons(), so it
        // is swallowed and the zoom goes on.
        Event->accept();
        return;
    }
    // A rectangle left from a dropped gesture is cancelled so that a new one can start.
    if (FZoomRectangle->isActive())
        FZoomRectangle->cancel();
    // The old gesture is cleared before the button picks the new one; a middle press leaves
    // gkNone, so later moves go back to hovering.
    FGesture = {};
    try {
        if (Event->button() == Qt::LeftButton)
            PressLeft(Event);
        else if (Event->button() == Qt::RightButton)
            PressRight(Event);
    } catch (const std::exception&) {
        FGesture = {};  // only the report of a long wait for the chart lock can fail
    }
    // The press is accepted even when the handler failed, so it does not reach the parent widget.
    Event->accept();
}

void TVtChartWidget::mouseMoveEvent(QMouseEvent* Event) {
    emit mouseMove(Event);
    try {
        // Widget coordinates, rounded to whole pixels.
        const QPoint at = Event->position().toPoint();
        switch (FGesture.Kind) {
        case TGestureKind::gkZoom: FZoomRectangle->Move(Event); break;
        case TGestureKind::gkPan: Pan(Event); break;
        case TGestureKind::gkDragLine: {
            // The line takes the mouse's X in bottom-axis coordinates, unlimited here; any
            // clamping is left to the slot of lineDragged.
            const double value = xAxis->pixelToCoord(at.x());
            SetDragLineValue(*FGesture.Line, value);
            // Only the line's own layer is repainted, so dragging copies no lines and redraws no
            // plottables.
            FGesture.Line->layer()->replot();
            emit lineDragged(FGesture.Line, value);
            break;
        }
        // With no button held, a move only updates the hint and the cursor.
        case TGestureKind::gkNone: FollowHover(Event); break;
        // A left press outside the plot area, or a double click, waits for its release; moves do
        // nothing meanwhile.
        case TGestureKind::gkClick:
        case TGestureKind::gkDone: break;
        }
    } catch (const std::exception&) {
        // The next move tries again.
    }
    Event->accept();
}

void TVtChartWidget::mouseReleaseEvent(QMouseEvent* Event) {
    emit mouseRelease(Event);
    try {
        // Only the release of the button that began the gesture ends it; releasing any other
        // button leaves the gesture running.
        if (Event->button() == FGesture.Button) {
            if (FGesture.Button == Qt::LeftButton)
                ReleaseLeft(Event);
            else if (FGesture.Button == Qt::RightButton)
                ReleaseRight(Event);
        }
    } catch (const std::exception&) {
        // The gesture ends all the same.
    }
    // This stands outside the try, so the gesture is cleared even when ReleaseLeft or ReleaseRight
    // threw.
    if (Event->button() == FGesture.Button)
        FGesture = {};
    Event->accept();
}

// Reported and nothing else: the release that follows ends nothing.
void TVtChartWidget::mouseDoubleClickEvent(QMouseEvent* Event) {
    emit mouseDoubleClick(Event);
    if (FZoomRectangle->isActive())
        FZoomRectangle->cancel();
    // The release that follows matches this button: ReleaseLeft does nothing for gkDone,
    // ReleaseRight only acts on gkPan, and the gesture is then cleared.
    FGesture = StartGesture(TGestureKind::gkDone, Event->button(), Event->position().toPoint());
    emit doubleClicked();
    Event->accept();
}

void TVtChartWidget::wheelEvent(QWheelEvent* Event) {
    // The wheel event is accepted, so it does not scroll a parent either.
    emit mouseWheel(Event);  // reported; the chart component does not zoom by the wheel
    Event->accept();
}

void TVtChartWidget::leaveEvent(QEvent* Event) {
    HideHint();
    // The base class still gets its own leave handling.
    QCustomPlot::leaveEvent(Event);
}

// ---- Left button: drag line, zoom rectangle or click

void TVtChartWidget::PressLeft(QMouseEvent* Event) {
    // Every left press starts as a click; a drag line near the press wins over zooming.
    const QPoint at = Event->position().toPoint();
    FGesture = StartGesture(TGestureKind::gkClick, Qt::LeftButton, at);
    if (QCPItemStraightLine* line = DragLineAt(at)) {
        FGesture.Kind = TGestureKind::gkDragLine;
        FGesture.Line = line;
    } else if (!LegendItemAt(at) && axisRect()->rect().contains(at)) {
        FGesture.Kind = TGestureKind::gkZoom;
        FZoomRectangle->Start(Event);
    }
}

void TVtChartWidget::ReleaseLeft(QMouseEvent* Event) {
    const QPoint at = Event->position().toPoint();
    switch (FGesture.Kind) {
    case TGestureKind::gkZoom: {
        // The rectangle is ended whatever the outcome.
        FZoomRectangle->End(Event);
        const QPoint drag = at - FGesture.Pressed;
        // For a press at (100,50): a release at (105,200) moved x by only 5 (less than 11), so it
        // is a click at the press point; a release at (150,120) zooms; a release at (80,200) has a
        // negative x drag, so it undoes the zoom.
        if (std::abs(drag.x()) < ZoomMinimumPixels || std::abs(drag.y()) < ZoomMinimumPixels)
            Click(FGesture.Pressed);
        else if (drag.x() > 0 && drag.y() > 0)
            ZoomRect(FGesture.Pressed, at);
        else
            UndoZoom();
        break;
    }
    case TGestureKind::gkClick:
        // A click allows a Manhattan slack of 3: a move of (2,1) still clicks, while a move of
        // (2,2) does nothing.
        if ((at - FGesture.Pressed).manhattanLength() <= chartClickSlack)
            Click(FGesture.Pressed);
        break;
    case TGestureKind::gkNone:
    case TGestureKind::gkPan:
    case TGestureKind::gkDragLine:
    case TGestureKind::gkDone: break;
    }
}

void TVtChartWidget::Click(QPoint At) {
    // The legend is tested first, then the axes, then the lines; a click on a legend item never
    // reaches a line drawn behind it.
    if (TChartLegendItem* item = LegendItemAt(At)) {
        if (TLineSeries* line = LineOfLegendItem(item))
            FlipLine(line);
    } else if (QCPAxis* axis = AxisAt(At)) {
        emit axisClicked(axis);
    } else {
        THit hit;
        {
            // HitAt reads the lines' state under the chart lock; the guard ends before the emit,
            // so the slots may take the lock themselves.
            TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
            hit = HitAt(At);
        }
        // A click near no shown line emits nothing.
        if (hit.Line)
            emit lineClicked(hit.Line, hit.ValueIndex, At);
    }
}

void TVtChartWidget::FlipLine(TLineSeries* Line) {
    {
        // The flag flips under the same lock that the replot copies the lines under.
        TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
        Line->SetActive(!Line->Active());
    }
    // The queued replot copies the lines again with the new state.
    Invalidate();
    emit legendClicked(Line);
}

void TVtChartWidget::KeepRangesForUndo() {
    // Only the first zoom or pan since the last undo keeps ranges, so a single undo returns to
    // where zooming and panning began.
    if (!FRangesBeforeZoom)
        FRangesBeforeZoom = std::array<QCPRange, 3>{xAxis->range(), yAxis->range(), yAxis2->range()};
}

void TVtChartWidget::ZoomRect(QPoint From, QPoint To) {
    {
        TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
        KeepRangesForUndo();
        // ZoomRect is reached from a drag down and right, so From is the left and upper corner.
        xAxis->setRange(QCPRange(xAxis->pixelToCoord(From.x()), xAxis->pixelToCoord(To.x())));
        for (QCPAxis* axis : {yAxis, yAxis2})
            axis->setRange(QCPRange(axis->pixelToCoord(To.y()), axis->pixelToCoord(From.y())));
        FZoomed = true;
    }
    // A queued replot, so several range changes coalesce into one draw.
    replot(rpQueuedReplot);
    emit zoomed();
}

void TVtChartWidget::UndoZoom() {
    {
        TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
        // Without kept ranges (no zoom or pan since the last undo), undoing only clears the zoomed
        // flag.
        if (FRangesBeforeZoom) {
            for (TChartAxisKind kind : chartAxisKinds)
                AxisOf(kind)->setRange((*FRangesBeforeZoom)[std::size_t(kind)]);
            FRangesBeforeZoom.reset();
        }
        FZoomed = false;
    }
    replot(rpQueuedReplot);
    emit undoZoomed();
}

// ---- Right button: pan or pop-up menu

void TVtChartWidget::PressRight(QMouseEvent* Event) {
    const QPoint at = Event->position().toPoint();
    // Every right press is a pan candidate; the release decides, by Panned, whether it asks for
    // the menu instead.
    FGesture = StartGesture(TGestureKind::gkPan, Qt::RightButton, at);
}

// Pans from where the last step left off, once the mouse left the click's slack; each axis
// moves only when the hook allows it for this event's modifiers.
void TVtChartWidget::Pan(QMouseEvent* Event) {
    const QPoint at = Event->position().toPoint();
    // Within the click slack nothing pans; after the first step every move pans, even back near
    // the press.
    if (!FGesture.Panned && (at - FGesture.Pressed).manhattanLength() <= chartClickSlack)
        return;
    // The mouse has not moved since the last step.
    if (at == FGesture.Last)
        return;
    {
        TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
        // The first pan keeps the ranges as a zoom does, so undoing the zoom also undoes the pans.
        KeepRangesForUndo();
        for (TChartAxisKind kind : chartAxisKinds) {
            if (FAllowScroll && !FAllowScroll(kind, Event->modifiers()))
                continue;
            QCPAxis* axis = AxisOf(kind);
            const bool horizontal = axis->orientation() == Qt::Horizontal;
            const int from = horizontal ? FGesture.Last.x() : FGesture.Last.y();
            const int to = horizontal ? at.x() : at.y();
            if (from != to)
                axis->moveRange(axis->pixelToCoord(from) - axis->pixelToCoord(to));
        }
    }
    // Last advances even for axes the hook skipped, so the pixels moved while an axis was refused
    // are lost for it.
    FGesture.Last = at;
    FGesture.Panned = true;
    replot(rpQueuedReplot);
    emit scrolled();
}

void TVtChartWidget::ReleaseRight(QMouseEvent* Event) {
    // A right press that never left the slack asks for the menu at the release's global position.
    if (FGesture.Kind == TGestureKind::gkPan && !FGesture.Panned)
        emit contextMenuRequested(Event->globalPosition().toPoint());
}

// ---- Hints and the cursor

void TVtChartWidget::FollowHover(QMouseEvent* Event) {
    const QPoint at = Event->position().toPoint();
    // Over a drag line, the split cursor comes first and no hint is shown.
    if (DragLineAt(at)) {
        HideHint();
        setCursor(Qt::SplitHCursor);
        return;
    }
    QString hint;
    bool cross = false;
    {
        TCSGuardEx guard(FChart.CSLock(), ChartLockReportMs);
        const THit hit = HitAt(at);
        if (hit.Line) {
            // Only TLineSeriesEx lines can ask for the cross cursor.
            const auto* ex = dynamic_cast<const TLineSeriesEx*>(hit.Line);
            cross = ex && ex->CrossCursor();
            // ValueIndex is -1 when only the line was near, so no mark text is read then.
            if (hit.ValueIndex >= 0 && hit.ValueIndex < hit.Line->Count())
                hint = QString::fromStdString(hit.Line->GetMarkText(hit.ValueIndex));
        }
    }
    if (cross)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    if (hint.isEmpty()) {
        HideHint();
    } else if (hint != FHint || !QToolTip::isVisible()) {
        FHint = hint;
        QToolTip::showText(Event->globalPosition().toPoint(), hint, this);
    }
}

void TVtChartWidget::HideHint() {
    // When no hint is shown, hideText is not called, since it would also hide another widget's
    // tip.
    if (FHint.isEmpty())
        return;
    FHint.clear();
    QToolTip::hideText();
}

// The drawn plottables answer where their lines are; the lines (under the chart lock) whether
// they are shown.
TVtChartWidget::THit TVtChartWidget::HitAt(QPoint At) const {
    THit best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const TPlotEntry& e : FEntries) {
        // Fresh entries hold no copied data yet; inactive or hidden lines cannot be hit.
        if (!e.Plottable || e.Fresh || !e.Line->Active() || !e.Plottable->visible())
            continue;
        QVariant details;
        // selectTest gives the pixel distance, or a negative value when missed, and its details
        // hold the nearest data point.
        const double distance = e.Plottable->selectTest(At, false, &details);
        // Ties go to the line drawn last, on top.
        if (distance < 0 || distance > HintReachPixels || distance > bestDistance)
            continue;
        // Equal distances pass the test, so the later entry replaces the earlier one.
        bestDistance = distance;
        const QCPDataSelection selection = details.value<QCPDataSelection>();
        // An empty selection gives -1: the line is near but no value is.
        const int dataIndex = selection.isEmpty() ? -1 : selection.dataRange().begin();
        best = THit{e.Line, ValueIndexOf(e, dataIndex)};
    }
    return best;
}

// The graph's container is sorted by X; the line's values are not always.
std::int32_t TVtChartWidget::ValueIndexOf(const TPlotEntry& Entry, int DataIndex) {
    if (DataIndex < 0)
        return -1;
    if (Entry.Kind != TPlotKind::pkGraph) {
        // Non-graph kinds are TChartPointsPlottable, whose points carry their value index.
        const auto& points = static_cast<const TChartPointsPlottable&>(*Entry.Plottable);
        return DataIndex < points.PointCount() ? points.Point(DataIndex).index : -1;
    }
    const auto& data = *static_cast<const QCPGraph&>(*Entry.Plottable).data();
    if (DataIndex >= data.size())
        return -1;
    const QCPGraphData& point = *data.at(DataIndex);
    const TDoubleArray& xs = Entry.Line->XValues();
    const TDoubleArray& ys = Entry.Line->YValues();
    const auto same = [&](std::size_t i) { return xs[i] == point.key && ys[i] == point.value; };
    // When the line's values are already in X order, the data index is the value index, so this is
    // checked first.
    if (std::size_t(DataIndex) < xs.size() && same(std::size_t(DataIndex)))
        return DataIndex;
    // Otherwise the search compares X and Y exactly; with duplicate points the earliest value
    // wins.
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (same(i))
            return std::int32_t(i);
    return -1;
}

// ---- What lies under the mouse

QCPItemStraightLine* TVtChartWidget::DragLineAt(QPoint At) const {
    const QRect plot = axisRect()->rect();
    // Drag lines are grabbed only within the plot's vertical extent.
    if (At.y() < plot.top() || At.y() > plot.bottom())
        return nullptr;
    QCPItemStraightLine* nearest = nullptr;
    // The reach starts at 3 pixels and the test uses <=, so a line exactly 3 pixels away is
    // grabbed, and of two equally near lines the later one wins.
    double best = DragLineReachPixels;
    for (QCPItemStraightLine* line : FDragLines) {
        const double distance = std::abs(xAxis->coordToPixel(DragLineValue(*line)) - At.x());
        if (distance <= best) {
            best = distance;
            nearest = line;
        }
    }
    return nearest;
}

TChartLegendItem* TVtChartWidget::LegendItemAt(QPoint At) const {
    // A hidden legend holds nothing to click.
    if (!legend->realVisibility())
        return nullptr;
    for (int i = 0; i < legend->itemCount(); ++i) {
        auto* item = qobject_cast<TChartLegendItem*>(legend->item(i));
        if (item && item->realVisibility() && item->outerRect().contains(At))
            return item;
    }
    return nullptr;
}

QCPAxis* TVtChartWidget::AxisAt(QPoint At) const {
    for (TChartAxisKind kind : chartAxisKinds) {
        QCPAxis* axis = AxisOf(kind);
        // A non-negative selectTest means the point lies on the axis.
        if (axis->visible() && axis->selectTest(At, false) >= 0)
            return axis;
    }
    return nullptr;
}

const TVtChartWidget::TPlotEntry* TVtChartWidget::EntryOf(const QCPAbstractPlottable* Plottable) const {
    for (const TPlotEntry& e : FEntries)
        if (e.Plottable == Plottable)
            return &e;
    return nullptr;
}

TLineSeries* TVtChartWidget::LineOfLegendItem(const QCPAbstractLegendItem* Item) const {
    // Legend items that are not plottable items have no line.
    auto* item = qobject_cast<const QCPPlottableLegendItem*>(Item);
    if (!item)
        return nullptr;
    // The const_cast is needed because plottable() is not const.
    const TPlotEntry* entry = EntryOf(const_cast<QCPPlottableLegendItem*>(item)->plottable());
    return entry ? entry->Line : nullptr;
}

TChartLegendItem* TVtChartWidget::LegendItemOf(const TLineSeries* Line) const {
    QCPAbstractPlottable* plottable = PlottableOf(Line);
    // nullptr when the line has no plottable yet.
    return plottable ? qobject_cast<TChartLegendItem*>(legend->itemWithPlottable(plottable)) : nullptr;
}

// ---- Drag lines

QCPItemStraightLine* TVtChartWidget::AddDragLine(double X, const QPen& Pen) {
    auto* line = new QCPItemStraightLine(this);
    line->setLayer(QStringLiteral("overlay"));  // dragging repaints the overlay alone
    line->setPen(Pen);
    line->setSelectable(false);
    // Both ends take X in plot coordinates and Y as a fraction of the axis rect, so the line
    // always spans the plot's height whatever the vertical range.
    for (QCPItemPosition* end : {line->point1, line->point2}) {
        end->setAxes(xAxis, yAxis);
        end->setAxisRect(axisRect());
        end->setTypeX(QCPItemPosition::ptPlotCoords);
        end->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    line->point1->setCoords(X, 0);
    line->point2->setCoords(X, 1);
    FDragLines.push_back(line);
    return line;
}

void TVtChartWidget::RemoveDragLine(QCPItemStraightLine* Line) {
    const auto it = std::find(FDragLines.begin(), FDragLines.end(), Line);
    if (it == FDragLines.end())
        return;
    FDragLines.erase(it);
    // When the line being dragged goes, the gesture becomes gkDone, so later moves do not touch
    // it; the release then ends the gesture.
    if (FGesture.Line == Line)
        FGesture = StartGesture(TGestureKind::gkDone, FGesture.Button, FGesture.Last);
    // removeItem deletes the item; the caller's pointer is dangling afterwards.
    removeItem(Line);
}

// Both ends always share the same X, so reading point1 is enough.
double TVtChartWidget::DragLineValue(const QCPItemStraightLine& Line) { return Line.point1->coords().x(); }

void TVtChartWidget::SetDragLineValue(QCPItemStraightLine& Line, double X) {
    Line.point1->setCoords(X, 0);
    Line.point2->setCoords(X, 1);
}

} // namespace pellion
