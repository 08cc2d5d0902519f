/*
 * Implements the event-mark side of the sensor plot. It keeps a pointer to the container's
 * liquid-handler event series, hands that series this plot's chart, and forwards the show, caption
 * and presence calls to it. Each forwarder treats a missing series as off and without events, so
 * the menu can be prepared before any series is set.
 */
#include "acquisition/ui/datawindow/FAcqPlotFnD.h"

#include "acquisition/core/series/ULiqHndlrEventSeries.h"

namespace pellion {

TfrmAcqPlotFnD::TfrmAcqPlotFnD(QWidget* Parent, EventLoop* Loop) : TfrmCustomAcqPlotFnD(Parent, Loop) {
    TheChart().setBackground(QColor(0xF0, 0xF0, 0xF0));
}

void TfrmAcqPlotFnD::SetLiqHndrEventsSeries(TLiqHndlrEventSeries* AnLiqHndrEventsSeries) {
    FLiqHndlrEventSeries = AnLiqHndrEventsSeries;
    // A null series only clears the held pointer; the getters then report off and no events.
    if (FLiqHndlrEventSeries)
        FLiqHndlrEventSeries->SetChart(&TheChart().Chart());
}

void TfrmAcqPlotFnD::SetShowLiqHndlrEventMarkers(bool Value) {
    if (FLiqHndlrEventSeries)
        FLiqHndlrEventSeries->SetVisible(Value);
}

bool TfrmAcqPlotFnD::GetShowLiqHndlrEventMarkers() const {
    return FLiqHndlrEventSeries && FLiqHndlrEventSeries->GetVisible();
}

void TfrmAcqPlotFnD::SetShowLiqHndlrEventMarkerCaptions(bool Value) {
    if (FLiqHndlrEventSeries)
        FLiqHndlrEventSeries->SetShowMarkerText(Value);
}

bool TfrmAcqPlotFnD::GetShowLiqHndlrEventMarkerCaptions() const {
    return FLiqHndlrEventSeries && FLiqHndlrEventSeries->ShowMarkerText();
}

bool TfrmAcqPlotFnD::HasLiqHndlrEvents() const {
    return FLiqHndlrEventSeries && FLiqHndlrEventSeries->Count() > 0;
}

} // namespace pellion
