#pragma once
// The pop-up menu of a sensor's frequency and dissipation plot, without a toolkit: which of its
// items show and what they read for the plot's state just before it opens, and which lines
// each hide/show item switches.

#include <cstdint>
#include <string>

namespace pellion {

struct TAcqPlotFnDMenuState {
    bool HasEvents = false;       // the plot holds liquid-handler events
    bool MarkersShown = false;    // the event marks show
    bool CaptionsShown = false;   // the marks show their captions
    bool XGridShown = false;
    bool YGridShown = false;
};

struct TAcqPlotFnDMenuLook {
    bool DivisorVisible = false;  // the separator before the event items
    bool EventsVisible = false;
    bool CaptionsVisible = false;
    std::string EventsCaption;
    std::string CaptionsCaption;
    std::string XGridCaption;
    std::string YGridCaption;
};

TAcqPlotFnDMenuLook AcqPlotFnDMenuLook(const TAcqPlotFnDMenuState& State);

// The compensated-F item offers the other frequency than the one shown.
std::string AcqPlotFnDCompensatedCaption(bool ShowingCompensatedF);

enum class TFnDLineSwitch : std::uint8_t { lsHideAllFnD, lsHideAllF, lsHideAllD, lsShowAllFnD, lsShowAllF, lsShowAllD };

struct TFnDLineChange {
    bool SwitchesF = false;
    bool SwitchesD = false;
    bool On = false;  // the lines it switches go on (else off)
};

TFnDLineChange FnDLineChangeOf(TFnDLineSwitch Item);

} // namespace pellion
