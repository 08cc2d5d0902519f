/*
 * Computes from the F/D plot's state which pop-up items show and their Hide/Show captions, and
 * maps each line hide/show item to the F and D lines it switches on or off.
 */
#include "acquisition/control/datawindow/UAcqPlotFnDMenu.h"

namespace pellion {

namespace {

std::string HideOrShow(bool Shown, const char* What) {
    return std::string(Shown ? "Hide " : "Show ") + What;
}

} // namespace

TAcqPlotFnDMenuLook AcqPlotFnDMenuLook(const TAcqPlotFnDMenuState& State) {
    TAcqPlotFnDMenuLook look;
    look.DivisorVisible = State.HasEvents;
    look.EventsVisible = State.HasEvents;
    // The captions item needs both events and shown marks, so it hides while the marks are hidden
    // even if the plot holds events.
    look.CaptionsVisible = State.HasEvents && State.MarkersShown;
    look.EventsCaption = HideOrShow(State.MarkersShown, "liquid handler events");
    look.CaptionsCaption = HideOrShow(State.CaptionsShown, "liquid handler event captions");
    look.XGridCaption = HideOrShow(State.XGridShown, "X grid");
    look.YGridCaption = HideOrShow(State.YGridShown, "Y grid");
    return look;
}

std::string AcqPlotFnDCompensatedCaption(bool ShowingCompensatedF) {
    return ShowingCompensatedF ? "Switch to &acquaired F" : "Switch to pressure &compensated F";
}

TFnDLineChange FnDLineChangeOf(TFnDLineSwitch Item) {
    switch (Item) {
    case TFnDLineSwitch::lsHideAllFnD: return {true, true, false};
    case TFnDLineSwitch::lsHideAllF: return {true, false, false};
    case TFnDLineSwitch::lsHideAllD: return {false, true, false};
    case TFnDLineSwitch::lsShowAllFnD: return {true, true, true};
    case TFnDLineSwitch::lsShowAllF: return {true, false, true};
    case TFnDLineSwitch::lsShowAllD: return {false, true, true};
    }
    // A value outside the six items gives a change that switches neither F nor D.
    return {};
}

} // namespace pellion
