#pragma once
// The actions of the auto-program window: each one's enabled state, visibility, caption and hint
// as one function of the window's state, and the gate of the host's confirmation events.
// Pure functions; the window and the host's fake call them from the GUI thread.

#include <cstdint>
#include <functional>
#include <string>

namespace pellion {

// A host event that may hold an action back: true lets it proceed.
using TConfirmationCallBack = std::function<bool()>;

// An unset event lets the action proceed; a set one is asked.
bool GateAllows(const TConfirmationCallBack& Event);

// The host's events; every one is optional.
struct TAutoCtrlHostEvents {
    TConfirmationCallBack OnStartPrime;
    TConfirmationCallBack OnStartPrgrm;
    TConfirmationCallBack OnStopPrgrm;   // set: Stop only calls it
    TConfirmationCallBack OnPausePrgrm;
    TConfirmationCallBack OnResetFnD;    // set: Reset f&D is shown and only calls it
    TConfirmationCallBack OnQueryCanStartPrgrm;
};

enum class TAutoAction : std::int32_t {
    aStartPgrmPrime, aStopPrimeStartPgrm, aPausePgrm, aPausePumpAndPgrm, aStopPgrm, aResetFnD,
    aDelete, aMoveUp, aMoveDown, aAddLoop, aClearAllPrgm, aClearRcks, aConnect, aOpenPgrm,
    aSavePgrm, aSetRinsePos, aUseRinse, aHelp,
};
constexpr std::int32_t AutoActionCount = std::int32_t(TAutoAction::aHelp) + 1;

// What the selected program row is.
enum class TProgRowKind { rkNone, rkProgramBegin, rkProgramEnd, rkStep, rkLoopBegin, rkLoopEnd };

struct TAutoCtrlState {
    bool Running = false;
    bool Priming = false;
    bool PausedWithPump = false;
    bool PausedWithoutPump = false;
    bool Operational = false;        // pump and liquid handler
    bool Connected = false;          // pump and liquid handler
    bool PgrmError = false;
    bool CanStartProgram = false;
    bool QueryCanStartAllows = true; // OnQueryCanStartPrgrm's answer (true when unset)
    bool HasResetFnD = false;
    bool GridFocused = false;
    bool RinseDefined = false;
    bool UseRinse = false;
    std::int32_t SelectedGridRow = 0;     // display index + 1; 0: none
    std::int32_t DisplayRowCount = 0;
    TProgRowKind SelectedKind = TProgRowKind::rkNone;
    bool SelectedIsProgramLastStep = false;
};

struct TActionState {
    bool Enabled = false;
    bool Visible = true;
    bool Checked = false;
    std::string Caption;
    std::string Hint;
};

TActionState AutoActionState(TAutoAction Action, const TAutoCtrlState& State);

} // namespace pellion
