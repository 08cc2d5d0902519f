#pragma once
// A sensor's frequency and dissipation plot with the liquid-handler event marks of the
// container, which it shows, hides and captions through the container's event series.
// GUI thread, as its plot base.

#include "acquisition/ui/datawindow/FAcqPlotFnDCustom.h"

namespace pellion {

class TLiqHndlrEventSeries;

class TfrmAcqPlotFnD : public TfrmCustomAcqPlotFnD {
public:
    explicit TfrmAcqPlotFnD(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);

    // Not owned; its line for this plot's chart is made here.
    void SetLiqHndrEventsSeries(TLiqHndlrEventSeries* AnLiqHndrEventsSeries);
    TLiqHndlrEventSeries* LiqHndlrEventSeries() const { return FLiqHndlrEventSeries; }

    void SetShowLiqHndlrEventMarkers(bool Value) override;
    bool GetShowLiqHndlrEventMarkers() const override;
    void SetShowLiqHndlrEventMarkerCaptions(bool Value) override;
    bool GetShowLiqHndlrEventMarkerCaptions() const override;
    bool HasLiqHndlrEvents() const override;

private:
    TLiqHndlrEventSeries* FLiqHndlrEventSeries = nullptr;
};

} // namespace pellion
