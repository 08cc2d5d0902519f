/*
 * Derives each auto-program action's enabled state, visibility, check mark, caption and hint from
 * a TAutoCtrlState snapshot, with no state of its own. AutoActionState sends the run actions to
 * RunAction and the row-editing actions to EditAction, and handles the rest inline. GateAllows is
 * how the host's optional confirmation callbacks allow or hold back an action.
 */
#include "fluidics/UAutoCtrlActions.h"

namespace pellion {

namespace {

// A step row or a loop's begin row: the rows that own a step of a loop.
bool OwnedStepRow(TProgRowKind Kind) { return Kind == TProgRowKind::rkStep || Kind == TProgRowKind::rkLoopBegin; }

// Ending priming to start the program needs a run that is still priming, no program error,
// operational devices, and an allowing answer to the host's query.
bool StartAllowed(const TAutoCtrlState& S) {
    return S.QueryCanStartAllows && S.Operational && !S.PgrmError && S.Running && S.Priming;
}

TActionState Make(bool Enabled, std::string Caption, std::string Hint) {
    TActionState a;
    a.Enabled = Enabled;
    a.Caption = std::move(Caption);
    a.Hint = std::move(Hint);
    return a;
}

TActionState EditAction(TAutoAction Action, const TAutoCtrlState& S) {
    // SelectedGridRow is the display index plus 1, so no selection gives index -1 and no action
    // that needs a row. Take 5 display rows: program begin 0, steps 1 to 3, program end 4. Move up
    // needs index 2 or more, and move down needs index 2 or less (DisplayRowCount - 3) and not the
    // program's last step.
    const std::int32_t index = S.SelectedGridRow - 1;  // display index
    const bool editable = S.GridFocused && !S.Running && OwnedStepRow(S.SelectedKind);
    switch (Action) {
    case TAutoAction::aDelete:
        return Make(editable, "Delete row", "Delete current row");
    case TAutoAction::aMoveUp:
        return Make(editable && index >= 2, "Move up", "Move program row up one line");
    case TAutoAction::aMoveDown:
        return Make(editable && S.SelectedKind != TProgRowKind::rkProgramBegin &&
                        index <= S.DisplayRowCount - 3 && !S.SelectedIsProgramLastStep,
                    "Move down", "Move program line down one line");
    // The only action left here is Add loop. It needs a selected row other than the program end
    // row (index < DisplayRowCount - 1), and no run.
    default:
        return Make(!S.Running && S.SelectedGridRow > 0 && index < S.DisplayRowCount - 1, "Add loop",
                    "Add a loop to the program");
    }
}

TActionState RunAction(TAutoAction Action, const TAutoCtrlState& S) {
    // Pausing is possible only once priming has ended.
    const bool running = S.Running && !S.Priming;
    switch (Action) {
    case TAutoAction::aStartPgrmPrime:
        return Make(S.CanStartProgram, "Prime...", "Start priming");
    case TAutoAction::aStopPrimeStartPgrm:
        return Make(StartAllowed(S), "Start", "Start program");
    case TAutoAction::aPausePgrm:
        // The two pause actions exclude each other. While one kind of pause holds, the other is
        // disabled, and the holding one's caption reads "Resume".
        return Make(running && !S.PausedWithPump, S.PausedWithoutPump ? "Resume" : "Pause",
                    "Pause program but NOT pump");
    case TAutoAction::aPausePumpAndPgrm:
        return Make(running && !S.PausedWithoutPump, S.PausedWithPump ? "Resume" : "Pause P&&P",
                    "Pause program AND pump");
    case TAutoAction::aStopPgrm:
        return Make(S.Running, "Stop", "Stop program");
    default: {
        // Reset is enabled under the same conditions as Start, during priming, and is shown only
        // when the host has set OnResetFnD.
        TActionState a = Make(StartAllowed(S), "Reset f&&D", "Restart f and D data acquisition during priming");
        a.Visible = S.HasResetFnD;
        return a;
    }
    }
}

} // namespace

// An empty callback lets the action proceed. A set one decides by its return value.
bool GateAllows(const TConfirmationCallBack& Event) { return !Event || Event(); }

TActionState AutoActionState(TAutoAction Action, const TAutoCtrlState& S) {
    switch (Action) {
    case TAutoAction::aStartPgrmPrime:
    case TAutoAction::aStopPrimeStartPgrm:
    case TAutoAction::aPausePgrm:
    case TAutoAction::aPausePumpAndPgrm:
    case TAutoAction::aStopPgrm:
    case TAutoAction::aResetFnD:
        return RunAction(Action, S);
    case TAutoAction::aDelete:
    case TAutoAction::aMoveUp:
    case TAutoAction::aMoveDown:
    case TAutoAction::aAddLoop:
        return EditAction(Action, S);
    case TAutoAction::aClearAllPrgm:
        return Make(!S.Running, "Clear pgrm...", "Clear entire program");
    case TAutoAction::aClearRcks:
        return Make(!S.Running, "Clear racks...", "");
    case TAutoAction::aConnect:
        return Make(!S.Connected, "Connect", "");
    case TAutoAction::aOpenPgrm:
        return Make(!S.Running, "Open...", "Open a saved auto-program");
    case TAutoAction::aSavePgrm:
        return Make(!S.Running, "Save...", "Save current program");
    case TAutoAction::aSetRinsePos:
        return Make(!S.Running, "Set rinse pos...",
                    "Set the currently selected Rack and Row to be rinse position");
    case TAutoAction::aUseRinse: {
        // The check box stays disabled until a rinse position is defined, and it shows as checked
        // only when both a rinse position exists and the program uses rinse.
        TActionState a = Make(!S.Running && S.RinseDefined, "Rinse probes before new sample",
                              S.RinseDefined ? "Check to rinse probes between each sample."
                                             : "Check to rinse probes between each sample. Define rinse position to enable.");
        a.Checked = S.RinseDefined && S.UseRinse;
        return a;
    }
    case TAutoAction::aHelp:
        return Make(true, "Help", "Get help");
    }
    // Reached only for a value outside the enumeration. It gives a disabled, visible action with
    // no caption.
    return {};
}

} // namespace pellion
