// The auto-program runner: the steps a program expands into, their events, and whole runs with
// the simulated Ismatec as the pump and the liquid handler on the GSIOC bus emulator. Program
// time is a fake clock that the bus harness moves only while the runner sleeps on it; the bus's
// own I/O stays on the real clock.

#include "fluidics/UAutoProgramThread.h"

#include "common/UCmnD2XX.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "rtl/DelphiDateTime.h"
#include "fluidics/tests/AutoPgrmTestFixture.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "fluidics/tests/BusWithHostQueue.h"
#include "testing/FakeClockBus.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/IsmatecPumpEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;
using namespace std::chrono_literals;

namespace {

// ---- the program's side: steps and their events, no thread ----

class ProgramEvents : public AutoPgrmTest {
protected:
    // Every step the program gives, as the (rack, row, final) of its move; stops after Limit.
    std::vector<std::tuple<std::int32_t, std::int32_t, bool>> Steps(std::int32_t Limit = 100) {
        std::vector<std::tuple<std::int32_t, std::int32_t, bool>> steps;
        FProgram.ResetEventIndex();
        std::vector<TLiqPgrmEventPtr> list;
        while (std::int32_t(steps.size()) < Limit && FProgram.AddNextEventItems(list, 0, 0)) {
            const auto move = std::find_if(list.begin(), list.end(), [](const TLiqPgrmEventPtr& E) {
                return E->EventType == lpeMoveTo || E->EventType == lpeMoveHome;
            });
            EXPECT_NE(move, list.end());
            if (move != list.end())
                steps.emplace_back((*move)->Rack, (*move)->Row, (*move)->FinalItem);
            list.clear();
        }
        return steps;
    }

    TLiqAutoPgrm FProgram;
};

struct TEventRow {
    std::uint8_t Kind;
    bool IsVolume;
    double Limit;
    double Speed;
    std::string Caption;
};

void ExpectEvents(const std::vector<TLiqPgrmEventPtr>& List, const std::vector<TEventRow>& Expected) {
    ASSERT_EQ(List.size(), Expected.size());
    for (std::size_t i = 0; i < List.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(List[i]->EventType, Expected[i].Kind);
        EXPECT_EQ(List[i]->LimitIsVolume, Expected[i].IsVolume);
        EXPECT_NEAR(List[i]->LimitValue, Expected[i].Limit, 1e-9);
        EXPECT_DOUBLE_EQ(List[i]->Speed, Expected[i].Speed);
        EXPECT_EQ(List[i]->Caption, Expected[i].Caption);
    }
}

} // namespace

TEST_F(ProgramEvents, LoopsRunTheirLeavesInOrderThenTheFinalStep) {
    FProgram.Add(Sample(1, 1));
    FProgram.Add(Loop(2, Sample(1, 2), Sample(1, 3)));
    FProgram.SetPrimeRack(2);
    FProgram.SetPrimeRow(5);
    using S = std::tuple<std::int32_t, std::int32_t, bool>;
    EXPECT_EQ(Steps(), (std::vector<S>{{1, 1, false}, {1, 2, false}, {1, 3, false}, {1, 2, false}, {1, 3, false},
                                      {2, 5, true}}));
    EXPECT_TRUE(FProgram.LastItemAdded());
    FProgram.SetLoopCount(2);
    EXPECT_EQ(Steps().size(), 11u);
}

TEST_F(ProgramEvents, HugeLoopCountsAreCountedNotExpanded) {
    FProgram.Add(Loop(INT32_MAX, Loop(INT32_MAX, Loop(INT32_MAX, Sample(1, 4), Sample(1, 5)))));
    using S = std::tuple<std::int32_t, std::int32_t, bool>;
    EXPECT_EQ(Steps(3), (std::vector<S>{{1, 4, false}, {1, 5, false}, {1, 4, false}}));
}

TEST_F(ProgramEvents, AProgramWithoutASampleHasNoFinalStep) {
    FProgram.Add(Loop(3));
    std::vector<TLiqPgrmEventPtr> list;
    EXPECT_FALSE(FProgram.AddNextEventItems(list, 0, 0));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(FProgram.LastItemAdded());
}

TEST_F(ProgramEvents, ASampleAndAPauseStepExpandIntoTheirEvents) {
    LiqHndlr().SetTubingVol(0.05);
    const double d = 0.2, t = 12.5;
    struct Case {
        std::unique_ptr<TAutoDoSample> step;
        std::vector<TEventRow> events;
    };
    auto rinsed = Sample(2, 4, 0.25, 120);  // 0.5 ml
    rinsed->SetRinseBefore(true);
    Case cases[] = {
        {std::move(rinsed),
         {{lpeRinse, false, t, 0, "Rinse probes"},
          {lpeMoveTo, false, t, 0, "Move to (Rack 2, Row 4)"},
          {lpeStartPump, false, t, 0, ""},
          {lpeEndLimit, true, d + 0.05 + 0.5, 0.25, "(Rack 2, Row 4) (250 ul/min)"},
          {lpePump, true, d + 0.05, 0.25, "(Rack 2, Row 4) (250 ul/min)"},
          {lpeNextProgramLine, true, d + 0.5, 0, ""}}},
        {Sample(1, 7, 0.001, 30),  // below the pump's minimum: a pause
         {{lpeMoveTo, false, t, 0, "Move to (Rack 1, Row 7)"},
          {lpePausePump, true, d + 0.05, 0, "Pause pump (30 s)"},
          {lpeNextProgramLine, true, d, 0, ""}}},
    };
    for (Case& c : cases) {
        std::vector<TLiqPgrmEventPtr> list;
        c.step->AddDoSampleEventItems(list, d, t);
        ExpectEvents(list, c.events);
        for (const auto& event : list) {
            EXPECT_EQ(event->EndPauseTime, 0);
            if (event->EventType == lpePausePump) {
                EXPECT_EQ(event->PauseTime, 30);
            }
        }
    }
}

TEST_F(ProgramEvents, TheFinalStepClearsTheTubingFromThePrimeVialOrWithAir) {
    LiqHndlr().SetTubingVol(0.05);
    FProgram.Add(Sample(1, 2, 0.3, 60));
    FProgram.SetPrimeRack(1);
    FProgram.SetPrimeRow(9);
    std::vector<TLiqPgrmEventPtr> list;
    ASSERT_TRUE(FProgram.AddNextEventItems(list, 0, 0));
    list.clear();
    ASSERT_TRUE(FProgram.AddNextEventItems(list, 1.0, 100));
    ExpectEvents(list, {{lpeMoveTo, false, 100, 0, "Move to (Rack 1, Row 9)"},
                        {lpeStartPump, false, 100, 0, ""},
                        {lpeEndLimit, true, 1.05, 0.3, "Stop"},
                        {lpePump, true, 1.05, 0.3, "Stop"},
                        {lpeNextProgramLine, true, 1.0, 0, ""}});
    EXPECT_TRUE(list[0]->FinalItem);
    list.clear();
    EXPECT_FALSE(FProgram.AddNextEventItems(list, 2.0, 200));

    FProgram.SetPumpAirAfterLastSample(true);
    FProgram.ResetEventIndex();
    ASSERT_TRUE(FProgram.AddNextEventItems(list, 0, 0));
    list.clear();
    ASSERT_TRUE(FProgram.AddNextEventItems(list, 1.0, 100));
    EXPECT_EQ(list[0]->EventType, lpeMoveHome);
    EXPECT_EQ(list[0]->Caption, "Home arm and probes");
}

// ---- whole runs ----

namespace {

// The host window: keeps the WParam of every message it gets.
class THost : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg == WM_AUTOPGRM_DONE_ITEMS)
            WParams.push_back(Message.WParam);
        return 0;
    }
    std::vector<WPARAM> WParams;
};

class Runner : private TFakeTime, public AutoPgrmTest {
protected:
    template <class F>
    auto OnBus(F Call) {
        static constexpr TBusPace pace{60s, 2ms, 50, 1ms, 20ms, 250, 1ms};
        TBusWithHostQueue bus{*FBus};
        return RunOnBusFakeClock(Fake, bus, pace, std::move(Call));
    }

    void SetUp() override {
        AutoPgrmTest::SetUp();
        LoadD2xxLibrary();
        RestartGsiocUnit();
        // The pump first, while no adapter is listed: its search must not probe the bus.
        FPump = CurrentPump();
        FPump->SetSimulate(true);
        ASSERT_EQ(FPump->Connect(), 1);
        FBus = std::make_unique<TGsiocBusEmulator>(*FAdapters, "GSIOC001", SystemClock());
        auto arm = std::make_unique<TGx274ArmUnit>(LiqHndlrArmUnitId);
        FArm = arm.get();
        FBus->AddUnit(std::move(arm));
        ASSERT_EQ(OnBus([] { return LiqHndlr().Connect(); }), 1);
        LiqHndlr().SetTubingVol(0.02);
        FProgram.SetPrimeRack(1);
        FProgram.SetPrimeRow(1);
        FProgram.SetPrimeSpeed(0.5);
    }
    void TearDown() override {
        if (FThread)
            FThread->Terminate();
        if (FBus)
            OnBus([this] {
                if (FThread)
                    FThread->WaitFor();
                return 0;
            });
        FThread.reset();
        RestartGsiocUnit();
        FPump.reset();
        AutoPgrmTest::TearDown();
    }

    // Runs program time until Done holds (bounded in real time).
    template <class P>
    bool RunUntil(P Done) {
        return OnBus([&] { return RealWait(Done, 30000ms); });
    }

    void Start(bool WithHost = true) {
        FThread = std::make_unique<TAutoProgramThread>();
        FThread->SetProgram(&FProgram);
        FThread->SetDoneItems(FDone);
        if (WithHost)
            FThread->SetOnDoneEventMessageHandler(FHost);
        FThread->Start();
    }
    void StartPastPriming() {
        Start();
        ASSERT_TRUE(RunUntil([this] { return FThread->Priming() && FPump->Running(); }));
        FThread->EndPriming();
    }

    // The executed events so far, in order (taken from the done list and kept).
    const std::vector<TLiqPgrmEventPtr>& Done() {
        for (auto& event : FDone->TakeAll())
            FDoneSeen.push_back(std::move(event));
        return FDoneSeen;
    }
    bool HasDone(std::uint8_t Kind, std::size_t Times = 1) {
        const auto& done = Done();
        return std::size_t(std::count_if(done.begin(), done.end(),
                                         [&](const TLiqPgrmEventPtr& E) { return E->EventType == Kind; })) >= Times;
    }
    std::vector<std::string> Moves() const {
        std::vector<std::string> moves;
        for (const std::string& c : FArm->BufferedCommands())
            if (c.starts_with("SX"))
                moves.push_back(c);
        return moves;
    }
    // Lets the sleeping runner see Ms of program time pass (no bus traffic is expected).
    void Advance(std::int64_t Ms) {
        for (std::int64_t i = 0; i < Ms; i += 50) {
            ASSERT_TRUE(Fake.waitForSleepers(1, 2000));
            Fake.advance(50);
        }
    }
    std::vector<WPARAM> Posted() {
        FLoop.processPending();
        return FHostTarget->WParams;
    }

    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource FUseList{FAdapters, SystemClock()};
    std::unique_ptr<TGsiocBusEmulator> FBus;
    TGx274ArmUnit* FArm = nullptr;
    std::shared_ptr<TCustomPump> FPump;
    EventLoop FLoop{SystemClock()};
    std::shared_ptr<THost> FHostTarget = std::make_shared<THost>(FLoop);
    TargetRef FHost = FHostTarget;
    std::shared_ptr<TLiqPgrmEventDoneList> FDone = std::make_shared<TLiqPgrmEventDoneList>();
    std::vector<TLiqPgrmEventPtr> FDoneSeen;
    TLiqAutoPgrm FProgram;
    std::unique_ptr<TAutoProgramThread> FThread;
};

} // namespace

TEST_F(Runner, AWholeRunPrimesVisitsEachVialAndTellsTheHost) {
    FProgram.Add(Sample(1, 2, 0.3, 10));   // 0.05 ml
    FProgram.Add(Sample(2, 3, 0.2, 15));   // 0.05 ml
    Start();
    ASSERT_TRUE(RunUntil([this] { return FThread->Priming() && FPump->Running(); }));
    EXPECT_NEAR(FPump->SpeedMLPerMin(), 0.5, 0.001);
    EXPECT_EQ(FPump->Direction(), pdWithdraw);
    EXPECT_EQ(Moves().size(), 1u);  // to the prime vial
    EXPECT_TRUE(Done().empty());    // nothing runs before the end of priming
    FThread->EndPriming();
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
    EXPECT_EQ(FThread->FatalException(), nullptr);

    const std::vector<std::string> moves = Moves();
    ASSERT_EQ(moves.size(), 4u);  // prime, each sample, back to the prime vial
    EXPECT_EQ(moves[3], moves[0]);
    EXPECT_NE(moves[1], moves[2]);
    std::vector<std::string> moveCaptions;
    std::vector<double> pumpSpeeds;
    TDateTime last = 0;
    for (const auto& event : Done()) {
        if (event->EventType == lpeMoveTo)
            moveCaptions.push_back(event->Caption);
        if (event->EventType == lpePump)
            pumpSpeeds.push_back(event->Speed);
        EXPECT_GE(event->DoneTime, last);
        last = event->DoneTime;
    }
    EXPECT_EQ(moveCaptions, (std::vector<std::string>{"Move to (Rack 1, Row 2)", "Move to (Rack 2, Row 3)",
                                                     "Move to (Rack 1, Row 1)"}));
    EXPECT_EQ(pumpSpeeds, (std::vector<double>{0.3, 0.2, 0.2}));
    std::vector<WPARAM> expected(Done().size(), 0);
    expected.push_back(1);
    EXPECT_EQ(Done().size(), 15u);
    EXPECT_EQ(Posted(), expected);
    EXPECT_FALSE(FPump->Running());
    EXPECT_FALSE(FThread->Running());
}

TEST_F(Runner, APauseWithThePumpStopsPumpAndClockAndResumeRestartsBoth) {
    FProgram.Add(Sample(1, 2, 0.3, 600));
    StartPastPriming();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpePump); }));
    FThread->PausePgrm(true);
    EXPECT_TRUE(FThread->PausedWithPump());
    EXPECT_FALSE(FPump->Running());
    EXPECT_EQ(FThread->GetProgramStatus(), "Program paused");
    const double seconds = FThread->ProgramSeconds();
    const double volume = FPump->DispensedVolume();
    Advance(5000);
    EXPECT_EQ(FThread->ProgramSeconds(), seconds);
    EXPECT_EQ(FPump->DispensedVolume(), volume);

    FThread->ResumePgrm();
    EXPECT_FALSE(FThread->Paused());
    EXPECT_TRUE(FPump->Running());
    Advance(1000);
    EXPECT_NEAR(FThread->ProgramSeconds(), seconds + 1, 0.06);
    EXPECT_GT(FPump->DispensedVolume(), volume);
}

TEST_F(Runner, APauseWithoutThePumpHoldsVolumeEventsUntilResumed) {
    // 0.04 ml: with 0.02 ml of tubing the pump event falls 4 s after the start, the next line 8 s
    // and the end limit 12 s.
    FProgram.Add(Sample(1, 2, 0.3, 8));
    FProgram.Add(Sample(1, 3, 0.3, 10));
    StartPastPriming();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpePump); }));
    FThread->PausePgrm(false);
    EXPECT_TRUE(FThread->PausedWithoutPump());
    EXPECT_TRUE(FPump->Running());
    const double seconds = FThread->ProgramSeconds();
    const std::size_t done = Done().size();
    Advance(20000);  // pumps far past the end limit and the next line
    EXPECT_EQ(FThread->ProgramSeconds(), seconds);
    EXPECT_EQ(Done().size(), done);
    EXPECT_TRUE(FPump->Running());

    FThread->ResumePgrm();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpeEndLimit) && HasDone(lpeMoveTo, 2); }));
    const auto& events = Done();
    const auto find = [&](std::uint8_t Kind) {
        return *std::find_if(events.begin(), events.end(),
                             [&](const TLiqPgrmEventPtr& E) { return E->EventType == Kind; });
    };
    // They fell due at once on resume: the standing clock shifted their done times. They lie
    // apart by no more than the program ran on past the pump before the pause took hold (the
    // wait for the pump event notices it in real time: seconds on a loaded machine), far from
    // the 20 s the pause stood.
    EXPECT_LT((find(lpeEndLimit)->DoneTime - find(lpePump)->DoneTime) * SecsPerDay, 5.0);
}

TEST_F(Runner, AMoveToTheVialWhereTheProbeIsDoesNotMoveTheArm) {
    FProgram.Add(Sample(1, 2, 0.3, 4));
    FProgram.Add(Sample(1, 2, 0.3, 4));
    StartPastPriming();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpeMoveTo, 2); }));
    EXPECT_TRUE(FPump->Running());
    EXPECT_EQ(Moves().size(), 2u);  // prime and the vial, once
}

TEST_F(Runner, TerminatingDuringAPumpPauseEndsAtOnceWithoutTheEndMessage) {
    FProgram.Add(Sample(1, 2, 0.001, 600));
    FProgram.Add(Sample(1, 3, 0.3, 10));
    StartPastPriming();
    // The pause has started once its time to go counts down from 600 s of program time.
    const std::string pausing = "Pause pump finished in ";
    ASSERT_TRUE(RunUntil([&] {
        const std::string status = FThread->GetProgramStatus();
        const std::size_t at = status.find(pausing);
        return at != std::string::npos && std::atoi(status.c_str() + at + pausing.size()) >= 590;
    }));
    EXPECT_FALSE(FPump->Running());
    FThread->Terminate();
    EXPECT_TRUE(RealWait([this] { return FThread->Finished(); }, MustComeLimit));  // no program time passes
    const std::vector<WPARAM> posted = Posted();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), WPARAM(1)), 0);
    EXPECT_FALSE(FPump->Running());
}

TEST_F(Runner, WithoutAHostEventsAreFreedAndNothingIsPosted) {
    FProgram.Add(Sample(1, 2, 0.3, 4));
    Start(false);
    ASSERT_TRUE(RunUntil([this] { return FThread->Priming(); }));
    FThread->EndPriming();
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
    EXPECT_EQ(FDone->Count(), 0u);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(Moves().size(), 3u);  // it did run
}

// A program that cannot run to its end is refused before anything moves; the host hears that
// the run is over, with the reason, and the pump is stopped.
TEST_F(Runner, AProgramThatFailsItsChecksIsRefusedWithItsTextAndTheEndMessage) {
    struct Case {
        const char* what;
        std::int32_t primeRack, rinseRow;
        const char* error;
    };
    const Case cases[] = {
        {"prime off the bed", 6, 20, "Invalid prime position in program"},
        {"rinse vial 1:25 on a 20-row rack", 1, 25, "Invalid rinse position in program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FProgram.Clear();
        FProgram.Add(Sample(1, 2, 0.3, 4));
        FProgram.SetUseRinse(true);
        FProgram.SetPrimeRack(c.primeRack);
        LiqHndlr().SetRinseRack(1);
        LiqHndlr().SetRinseRow(c.rinseRow);
        FHostTarget->WParams.clear();
        const std::size_t moves = Moves().size();
        ASSERT_TRUE(FPump->Start());
        Start();
        ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
        EXPECT_EQ(FThread->FatalException(), nullptr);
        EXPECT_EQ(FThread->EndError(), c.error);
        EXPECT_FALSE(FThread->Running());
        EXPECT_FALSE(FPump->Running());
        EXPECT_EQ(Moves().size(), moves);
        EXPECT_EQ(Posted(), std::vector<WPARAM>{1});
        FThread.reset();
    }
}

TEST_F(Runner, TheStatusShowsTheTimeToGoOfEachPendingPumpEvent) {
    FProgram.Add(Sample(1, 2, 0.3, 600));
    Start();
    ASSERT_TRUE(RunUntil([this] { return FThread->Priming() && FPump->Running(); }));
    EXPECT_EQ(FThread->GetProgramStatus(), "");
    FThread->EndPriming();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpeStartPump); }));
    // Pending: the end limit, the pump at D + TubingVol and the next line; the clock stands.
    const std::string status = FThread->GetProgramStatus();
    ASSERT_TRUE(status.starts_with("Pump 300 ul/min in ")) << status;
    EXPECT_TRUE(status.ends_with(" seconds")) << status;
    EXPECT_EQ(status.find('\n'), std::string::npos);
    const int seconds = std::stoi(status.substr(19));
    // 0.02 ml of tubing at the prime speed: about 2.4 s from the start of the pump.
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, 3);

    static_cast<TIsmatecIPC_N&>(*FPump).SetCalibratedMaxSpeed(0);  // no speed: no time to go
    ASSERT_EQ(FPump->SpeedMLPerMin(), 0);
    EXPECT_EQ(FThread->GetProgramStatus(), "Pump 300 ul/min in \u221E seconds");
}

// Without a rinse vial the rinse station serves; with neither the program is refused. A rinse
// row that the rack does not have is no rinse vial: the check and the rinse agree on the station.
TEST_F(Runner, ARinseGoesToTheRinseVialOrStationAndWithNeitherTheRunIsRefused) {
    const std::string prime = "SX1.0/65.0", sample = "SX9.0/76.1";
    const std::string rinseVial = "SX9.0/275.9", station = "SX331.5/7.0";  // rack 1 row 20; the station
    struct Case {
        std::int32_t rinseRack;
        std::int32_t rinseRow;
        bool station;
        std::vector<std::string> moves;
    };
    const Case cases[] = {
        {1, 20, false, {prime, rinseVial, sample, rinseVial, prime}},
        {0, 20, true, {prime, station, sample, station, prime}},
        {0, 20, false, {}},
        {1, 99, true, {prime, station, sample, station, prime}},
        {1, 99, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rinseRack * 1000 + c.rinseRow * 10 + c.station);
        LiqHndlr().SetRinseRack(c.rinseRack);
        LiqHndlr().SetRinseRow(c.rinseRow);
        LiqHndlr().SetRinseStationInstalled(c.station);
        FProgram.Clear();
        FProgram.Add(Sample(1, 2, 0.3, 4));
        FProgram.SetUseRinse(true);  // the final step rinses too
        const std::size_t before = Moves().size();
        Start(false);
        ASSERT_TRUE(RunUntil([this] { return FThread->Priming() || FThread->Finished(); }));
        FThread->EndPriming();
        ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
        EXPECT_EQ(FThread->FatalException(), nullptr);
        EXPECT_EQ(FThread->EndError(), c.moves.empty() ? "Invalid rinse position in program" : "");
        const std::vector<std::string> moves = Moves();
        EXPECT_EQ(std::vector<std::string>(moves.begin() + std::ptrdiff_t(before), moves.end()), c.moves);
        FThread.reset();
        LiqHndlr().MoveTo(3, 1, false);  // an empty position: the probe's place is unknown again
    }
}

TEST_F(Runner, AProgramWithoutASamplePrimesThenEndsAtOnce) {
    // (A trailing empty loop is refused by the program's checks: the program is empty.)
    Start();
    ASSERT_TRUE(RunUntil([this] { return FThread->Priming() && FPump->Running(); }));
    FThread->EndPriming();
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
    EXPECT_EQ(FThread->FatalException(), nullptr);
    EXPECT_TRUE(Done().empty());
    EXPECT_EQ(Posted(), std::vector<WPARAM>{1});
    EXPECT_EQ(Moves().size(), 1u);  // the prime vial only
    EXPECT_FALSE(FPump->Running());
}

// The pump goes away in the middle of a sample: the run ends with the pump's error and the end
// message, the pump no longer runs, and the volume counted so far stays.
TEST_F(Runner, APumpThatDisappearsEndsTheRunWithItsErrorAndTheEndMessage) {
    FProgram.Add(Sample(1, 2, 0.3, 600));
    StartPastPriming();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpePump); }));
    const double volume = FPump->DispensedVolume();
    ASSERT_GT(volume, 0);
    FPump->Disconnect();  // unplugged: the pump object is no longer operational
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
    EXPECT_EQ(FThread->FatalException(), nullptr);
    EXPECT_EQ(FThread->EndError(), "The pump is no longer connected");
    EXPECT_FALSE(FThread->Running());
    EXPECT_FALSE(FPump->Running());
    EXPECT_GE(FPump->DispensedVolume(), volume);
    const std::vector<WPARAM> posted = Posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), WPARAM(1));
    EXPECT_FALSE(HasDone(lpeEndLimit));  // nothing more was carried out
}

// The pump takes the priming's start but its answer is lost: the run ends saying that the pump
// did not answer and its state is unknown, as the status bar does, not that it failed to start;
// the end of the run stops it.
TEST_F(Runner, AStartWhoseAnswerIsLostEndsTheRunOnThePumpsUnknownState) {
    // The bus's port is claimed with other settings: the pump's search probes only its own.
    TIsmatecPumpEmulator emulator(*FAdapters, "IPC0", 1);
    FPump->SetSimulate(false);
    ASSERT_EQ(FPump->Connect(), 1);
    emulator.DropAnswer("H");
    FProgram.Add(Sample(1, 2, 0.3, 600));
    Start();
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
    EXPECT_EQ(FThread->EndError(), PumpStateUnknownText);
    const auto commands = emulator.Commands();
    const auto start = std::find(commands.begin(), commands.end(), "H");
    ASSERT_NE(start, commands.end());
    EXPECT_NE(std::find(start, commands.end(), "I"), commands.end());
    EXPECT_FALSE(emulator.Running());
    const std::vector<WPARAM> posted = Posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), WPARAM(1));
}

// After PausePgrm returns nothing falls due, however long the program stands.
TEST_F(Runner, NothingIsCarriedOutAfterPausePgrmReturns) {
    FProgram.Add(Sample(1, 2, 0.3, 4));
    FProgram.Add(Sample(1, 3, 0.3, 4));
    StartPastPriming();
    ASSERT_TRUE(RunUntil([this] { return HasDone(lpeStartPump); }));
    FThread->PausePgrm(false);
    const std::size_t done = Done().size();
    Advance(30000);  // the pump runs on far past every volume limit
    EXPECT_EQ(Done().size(), done);
    FThread->ResumePgrm();
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
}

// The arm does not take the move to the prime vial: the run ends before it began, with the
// liquid handler's reason and the end message.
TEST_F(Runner, AMoveToThePrimeVialThatFailsEndsTheRunWithItsReason) {
    FProgram.Add(Sample(1, 2, 0.3, 4));
    FBus->SetFault(LiqHndlrArmUnitId, TGsiocFault::gfWrongEcho);
    Start();
    ASSERT_TRUE(RunUntil([this] { return FThread->Finished(); }));
    FBus->SetFault(LiqHndlrArmUnitId, TGsiocFault::gfNone);
    EXPECT_EQ(FThread->FatalException(), nullptr);
    EXPECT_TRUE(FThread->EndError().starts_with("The liquid handler could not move to the prime vial")) << FThread->EndError();
    EXPECT_FALSE(FPump->Running());
    EXPECT_EQ(Posted(), std::vector<WPARAM>{1});
}
