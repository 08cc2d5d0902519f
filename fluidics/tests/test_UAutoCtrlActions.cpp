// The auto-program window's actions as a function of its state, and the host's gate.

#include "fluidics/UAutoCtrlActions.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

namespace {

using A = TAutoAction;
using K = TProgRowKind;

// A program of 6 display rows: begin, a step, a loop (begin, step, end), end.
TAutoCtrlState Idle() {
    // An idle window on the six-row program described above: operational, connected, startable,
    // the grid focused and grid row 3 (the loop's begin row) selected. No run flag is set.
    TAutoCtrlState s;
    s.Operational = true;
    s.Connected = true;
    s.CanStartProgram = true;
    s.GridFocused = true;
    s.DisplayRowCount = 6;
    s.SelectedGridRow = 3;
    s.SelectedKind = K::rkLoopBegin;
    return s;
}
// Priming is Idle with the runner on and in its priming phase, and with CanStartProgram cleared.
// The table below expects the start of priming to be disabled then.
TAutoCtrlState Priming() {
    TAutoCtrlState s = Idle();
    s.Running = true;
    s.Priming = true;
    s.CanStartProgram = false;
    return s;
}
// Running keeps Priming's flags but ends the priming phase, so Running stays true and
// CanStartProgram stays false.
TAutoCtrlState Running() {
    TAutoCtrlState s = Priming();
    s.Priming = false;
    return s;
}

// This reads only the Enabled part of an action's state. The tests below read captions, hints and
// visibility through AutoActionState itself.
bool Enabled(A Action, const TAutoCtrlState& S) { return AutoActionState(Action, S).Enabled; }

} // namespace

TEST(AutoCtrlActions, RunActionsFollowTheRunnersState) {
    struct Case {
        const char* name;
        TAutoCtrlState state;
        bool prime, start, pause, pausePump, stop, edit;
    };
    TAutoCtrlState pausedPump = Running();
    pausedPump.PausedWithPump = true;
    TAutoCtrlState pausedAlone = Running();
    pausedAlone.PausedWithoutPump = true;
    TAutoCtrlState primingWithError = Priming();
    primingWithError.PgrmError = true;
    TAutoCtrlState hostRefusesStart = Priming();
    hostRefusesStart.QueryCanStartAllows = false;
    // One row per runner state, giving the expected Enabled of each run action. Pausing with the
    // pump leaves only its own Resume and Stop enabled. A host that refuses through
    // QueryCanStartAllows disables Start and Reset f&D even while priming, and so does a program
    // error.
    const Case cases[] = {
        {"idle", Idle(), true, false, false, false, false, true},
        {"priming", Priming(), false, true, false, false, true, false},
        {"running", Running(), false, false, true, true, true, false},
        {"paused with pump", pausedPump, false, false, false, true, true, false},
        {"paused without pump", pausedAlone, false, false, true, false, true, false},
        {"priming a program with an error", primingWithError, false, false, false, false, true, false},
        {"host refuses the start", hostRefusesStart, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Enabled(A::aStartPgrmPrime, c.state), c.prime);
        EXPECT_EQ(Enabled(A::aStopPrimeStartPgrm, c.state), c.start);
        // Reset f&D is checked against the start column: it is enabled exactly where the program's
        // start is.
        EXPECT_EQ(Enabled(A::aResetFnD, c.state), c.start);
        EXPECT_EQ(Enabled(A::aPausePgrm, c.state), c.pause);
        EXPECT_EQ(Enabled(A::aPausePumpAndPgrm, c.state), c.pausePump);
        EXPECT_EQ(Enabled(A::aStopPgrm, c.state), c.stop);
        // The editing actions are enabled only in the idle row; every priming, running or paused
        // state disables them.
        for (A edit : {A::aDelete, A::aAddLoop, A::aClearAllPrgm, A::aClearRcks, A::aOpenPgrm, A::aSavePgrm,
                       A::aSetRinsePos})
            EXPECT_EQ(Enabled(edit, c.state), c.edit) << int(edit);
        // Help stays enabled in every row of the table.
        EXPECT_TRUE(Enabled(A::aHelp, c.state));
    }
}

TEST(AutoCtrlActions, PauseCaptionsTurnToResumeForTheirOwnPause) {
    TAutoCtrlState s = Running();
    EXPECT_EQ(AutoActionState(A::aPausePgrm, s).Caption, "Pause");
    EXPECT_EQ(AutoActionState(A::aPausePumpAndPgrm, s).Caption, "Pause P&&P");
    // Each pause action's caption turns to Resume only for its own kind of pause; the other action
    // keeps its Pause caption.
    s.PausedWithoutPump = true;
    EXPECT_EQ(AutoActionState(A::aPausePgrm, s).Caption, "Resume");
    EXPECT_EQ(AutoActionState(A::aPausePumpAndPgrm, s).Caption, "Pause P&&P");
    s.PausedWithoutPump = false;
    s.PausedWithPump = true;
    EXPECT_EQ(AutoActionState(A::aPausePgrm, s).Caption, "Pause");
    EXPECT_EQ(AutoActionState(A::aPausePumpAndPgrm, s).Caption, "Resume");
}

TEST(AutoCtrlActions, ResetFnDIsShownOnlyWithItsEvent) {
    TAutoCtrlState s = Priming();
    // Without HasResetFnD the action is hidden, even though the table above finds it enabled while
    // priming.
    EXPECT_FALSE(AutoActionState(A::aResetFnD, s).Visible);
    s.HasResetFnD = true;
    EXPECT_TRUE(AutoActionState(A::aResetFnD, s).Visible);
    EXPECT_EQ(AutoActionState(A::aResetFnD, s).Caption, "Reset f&&D");
}

TEST(AutoCtrlActions, RowActionsFollowTheSelectedRow) {
    struct Case {
        const char* name;
        std::int32_t gridRow;
        K kind;
        bool lastStep, del, up, down, loop;
    };
    // Grid rows: 1 begin, 2 step, 3 loop begin, 4 loop step, 5 loop end, 6 end.
    const Case cases[] = {
        {"program begin", 1, K::rkProgramBegin, false, false, false, false, true},
        {"first step", 2, K::rkStep, false, true, false, true, true},
        {"loop begin, the program's last step", 3, K::rkLoopBegin, true, true, true, false, true},
        {"step in the loop", 4, K::rkStep, false, true, true, true, true},
        {"loop end", 5, K::rkLoopEnd, false, false, false, false, true},
        {"program end", 6, K::rkProgramEnd, false, false, false, false, false},
        {"nothing selected", 0, K::rkNone, false, false, false, false, false},
    };
    // Rows are checked against the Idle program. Its begin row allows only Add loop and its end
    // row nothing. The first step cannot move up, and a loop begin that is the program's last step
    // cannot move down.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAutoCtrlState s = Idle();
        s.SelectedGridRow = c.gridRow;
        s.SelectedKind = c.kind;
        s.SelectedIsProgramLastStep = c.lastStep;
        EXPECT_EQ(Enabled(A::aDelete, s), c.del);
        EXPECT_EQ(Enabled(A::aMoveUp, s), c.up);
        EXPECT_EQ(Enabled(A::aMoveDown, s), c.down);
        EXPECT_EQ(Enabled(A::aAddLoop, s), c.loop);
        s.GridFocused = false;  // the row edits need the grid's focus; Add loop does not
        EXPECT_FALSE(Enabled(A::aDelete, s));
        EXPECT_FALSE(Enabled(A::aMoveUp, s));
        EXPECT_FALSE(Enabled(A::aMoveDown, s));
        EXPECT_EQ(Enabled(A::aAddLoop, s), c.loop);
    }
}

TEST(AutoCtrlActions, RinseNeedsItsPositionAndSaysSo) {
    TAutoCtrlState s = Idle();
    s.UseRinse = true;
    // Checking Use rinse is not enough. With no rinse position defined, the action is disabled,
    // shown unchecked, and its hint adds what is missing.
    TActionState a = AutoActionState(A::aUseRinse, s);
    EXPECT_FALSE(a.Enabled);
    EXPECT_FALSE(a.Checked);
    EXPECT_EQ(a.Hint, "Check to rinse probes between each sample. Define rinse position to enable.");
    s.RinseDefined = true;
    a = AutoActionState(A::aUseRinse, s);
    EXPECT_TRUE(a.Enabled);
    EXPECT_TRUE(a.Checked);
    EXPECT_EQ(a.Hint, "Check to rinse probes between each sample.");
}

TEST(AutoCtrlActions, ConnectOnlyWhileNotBothConnected) {
    TAutoCtrlState s = Idle();
    // Idle is connected, so Connect stays disabled until Connected goes false.
    EXPECT_FALSE(Enabled(A::aConnect, s));
    s.Connected = false;
    EXPECT_TRUE(Enabled(A::aConnect, s));
}

TEST(AutoCtrlActions, AnUnsetEventLetsTheActionProceedASetOneDecides) {
    int calls = 0;
    // An empty gate allows the action. A set gate is called once per check, as the count of 2
    // shows, and its answer decides.
    EXPECT_TRUE(GateAllows({}));
    EXPECT_FALSE(GateAllows([&] { ++calls; return false; }));
    EXPECT_TRUE(GateAllows([&] { ++calls; return true; }));
    EXPECT_EQ(calls, 2);
}
