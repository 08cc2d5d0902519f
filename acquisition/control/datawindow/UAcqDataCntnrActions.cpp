/*
 * Holds the tool bar's fixed action table and works out one action's state from the views a window
 * reports.
 */
#include "acquisition/control/datawindow/UAcqDataCntnrActions.h"

#include <algorithm>

namespace pellion {

const std::array<TAcqDataAction, 8>& AcqDataActions() {
    // The table is built once, on the first call; each Tag is matched against
    // TAcqDataViewState::ActionTag.
    static const std::array<TAcqDataAction, 8> actions{{
        {"aShowNotes", 10, "Show &notes"},
        {"aShowTimeStapEditor", 13, "Show time stap editor"},
        {"aShowTemperature", 11, "Show &temperature"},
        {"aShowX1", 1, "Show X1"},
        {"aShowX2", 2, "Show X2"},
        {"aShowX3", 3, "Show X3"},
        {"aShowX4", 4, "Show X4"},
        {"aShowFD", 12, "Show f and D"},
    }};
    return actions;
}

TAcqDataActionState AcqDataActionState(const TAcqDataAction& Action, const std::vector<TAcqDataViewState>& Views) {
    // The first included view with the tag decides; excluded views with that tag are skipped.
    const auto view = std::find_if(Views.begin(), Views.end(), [&](const TAcqDataViewState& v) {
        return v.ActionTag == Action.Tag && v.Included;
    });
    if (view == Views.end())
        return {false, false, Action.Caption};
    // For example, an included view with tag 11, wanted by the user, captioned "Temperature",
    // gives {true, true, "Hide Temperature"}.
    return {true, view->UserVisibility, (view->UserVisibility ? "Hide " : "Show ") + view->Caption};
}

} // namespace pellion
