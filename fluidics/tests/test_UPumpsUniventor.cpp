// The Univentor syringe pump against its emulator, on the fake clock.

#include "fluidics/UPumps.h"

#include "common/FReporter.h"
#include "common/UCmnD2XX.h"
#include "fluidics/UDeviceStatus.h"
#include "fluidics/UPumpPanelRules.h"
#include "fluidics/UUniventorCmdDrvr.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "platform/Clock.h"
#include "testing/FakeClockRun.h"
#include "testing/PtySerialDevice.h"
#include "testing/TempHome.h"
#include "testing/UniventorPumpEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Counts the commands the driver wrote, as its trace tells them.
class TReports : public MessageTarget {
public:
    using MessageTarget::MessageTarget;

    LRESULT handleMessage(const TMessage& Message) override {
        if (Message.Msg != ReportEventMessage)
            return 0;
        if (auto event = Message.Payload<TReporterEvent>()) {
            if (event->Text.starts_with("Sending command"))
                ++Written;
            else if (event->Text == "Reading Univentor output buffer")
                ++Reads;
        }
        return 0;
    }

    std::size_t Written = 0;
    std::size_t Reads = 0;
};

class UniventorPump : public ::testing::Test {
protected:
    void SetUp() override {
        LoadD2xxLibrary();
        SetReporterWindow(FReports);
        SetReporterVisible(true);
    }

    void TearDown() override {
        ClosePump();
        SetMainEventLoop(nullptr);
        DisconnectUniventorPort();
        UnloadD2xxLibrary();
        SetReporterVisible(false);
        SetReporterWindow({});
    }

    // Before the fake clock moves: no reply is still on its way when time passes.
    void Settle() {
        if (!FEmulator.Device().Plugged())
            return;
        FLoop.processPending();
        SettleUniventor(FEmulator, FReports->Written, *FAdapters);
    }

    // Runs Call on its own thread while the fake clock moves for it in StepMs steps. A step
    // waits until the call sleeps on the clock, and the status timer's thread too where the
    // pump has one: time that passed while the call was still at work would stretch the pump's
    // waits on a loaded machine.
    template <class F>
    auto Run(F Call, std::int64_t StepMs = 5, const std::function<void()>& OnStep = {}) {
        std::int64_t elapsed = 0;
        decltype(Call()) result{};
        std::atomic<bool> returned{false};
        const int sleepers = FTicking ? 2 : 1;
        RunOnFakeClock(
            FClock,
            [&] {
                result = Call();
                returned = true;
                return 0;
            },
            elapsed,
            [&](std::int64_t) {
                EXPECT_TRUE(RealWait([&] { return returned || FClock.waitForSleepers(sleepers, 0); }, MustComeLimit));
                Settle();
                if (OnStep)
                    OnStep();
            },
            StepMs);
        return result;
    }

    // A status read may be waiting on the clock: the clock moves while the pump joins it.
    void ClosePump() {
        FTicking = false;  // the timer goes first
        Run([&] {
            FPump.reset();
            return 0;
        });
    }

    // The status timer's world: the pump's main loop runs on the harness's thread until Done,
    // for LimitMs of fake time at most, in StepMs steps; OnStep acts before each step.
    void RunMainLoopUntil(const std::function<bool()>& Done, std::int64_t LimitMs = 10000, std::int64_t StepMs = 5,
                          const std::function<void()>& OnStep = {}) {
        Run([&] {
            FMain.bindToCurrentThread();
            const std::int64_t end = FClock.now() + LimitMs;
            while (!Done() && FClock.now() < end) {
                FMain.processPending();
                FClock.sleepFor(StepMs);
            }
            FMain.processPending();
            return 0;
        },
            StepMs, OnStep);
        FMain.bindToCurrentThread();
    }

    TUniventorPump& Connected(bool WithTimer = false) {
        if (WithTimer)
            SetMainEventLoop(&FMain);
        FPump = MakePump<TUniventorPump>();
        FTicking = MainEventLoop() != nullptr;
        EXPECT_EQ(Run([&] { return FPump->Connect(); }), 1);
        return *FPump;
    }

    std::string LastCommand() const {
        const auto commands = FEmulator.Commands();
        return commands.empty() ? std::string() : commands.back();
    }

    template <class F>
    void Do(F Call) {
        Run([&] {
            Call();
            return 0;
        });
    }

    TTempHome FHome;
    FakeClock FClock{1000000};
    ScopedClock FUseClock{FClock};
    EventLoop FLoop{FClock};  // the event log's
    EventLoop FMain{FClock};  // the program's main loop, where the pump's timer ticks
    std::shared_ptr<TReports> FReports = std::make_shared<TReports>(FLoop);
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(FClock);
    TScopedD2xxListSource FUseAdapters{FAdapters, FClock};
    TUniventorPumpEmulator FEmulator{*FAdapters, "UNI0", false, FClock};
    TDevicePtr<TUniventorPump> FPump;
    bool FTicking = false;  // FPump has its status timer, whose thread sleeps on the clock
};

} // namespace

// The pump holds a 25 ml syringe; the PC thought of a custom 40 ml one: the pump's is taken.
TEST_F(UniventorPump, ConnectingTakesTheSyringeStoredInThePump) {
    TUniventorPump& pump = Connected();
    EXPECT_EQ(FEmulator.Commands(),
              (std::vector<std::string>{"VER", "STP", "CLP", "CLV", "SSS", "SSV", "SFU", "SFR"}));
    EXPECT_EQ(pump.SyringeIndex(), 0);
    EXPECT_EQ(pump.SyringeModelString(0), "Custom");
    EXPECT_DOUBLE_EQ(pump.StrokeLengthInMm(), 60.0);
    EXPECT_EQ(pump.StrokeVolumeInUl(), 25000);
    EXPECT_DOUBLE_EQ(pump.MaxSpeedMLPerMin(), 2.5);
    EXPECT_EQ(pump.SpeedInUlPerMin(), 1000);
    EXPECT_EQ(pump.UniState(), TUniventorPump::usIdle);
    EXPECT_EQ(pump.ErrorIndex(), 0);
}

TEST_F(UniventorPump, AStrokeThePumpCannotHaveFailsTheConnection) {
    struct Case {
        const char* command;
        const char* answer;
        std::int32_t error;
    };
    const std::vector<Case> cases{
        {"SSS", "0", 2}, {"SSS", "95.0", 2}, {"SSS", "ER", 2}, {"SSV", "0", 3}, {"SSV", "60000", 3}, {"SSV", "2.5", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.answer);
        FEmulator.SetAnswer("SSS", "60.0");
        FEmulator.SetAnswer("SSV", "25000");
        FEmulator.SetAnswer(c.command, c.answer);
        FPump = MakePump<TUniventorPump>();
        EXPECT_EQ(Run([&] { return FPump->Connect(); }), -25);
        EXPECT_EQ(FPump->ErrorIndex(), c.error);
        EXPECT_EQ(FPump->LastPumpErrorResponse(), c.answer);
        EXPECT_DOUBLE_EQ(FPump->StrokeLengthInMm(), 75.0);  // the PC's syringe is kept
        FPump.reset();
        DisconnectUniventorPort();
    }
}

TEST_F(UniventorPump, TheSpeedUnitDecidesHowTheSpeedIsRead) {
    struct Case {
        const char* unit;
        const char* speed;
        std::int32_t ulPerMin;
    };
    const std::vector<Case> cases{{"UL/M", "1000", 1000}, {"ul/m", "250", 250}, {"ML/H", "6", 100}, {"UL/H", "3", 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        FEmulator.SetAnswer("SFU", c.unit);
        FEmulator.SetAnswer("SFR", c.speed);
        FPump = MakePump<TUniventorPump>();
        EXPECT_EQ(Run([&] { return FPump->Connect(); }), 1);
        EXPECT_EQ(FPump->SpeedInUlPerMin(), c.ulPerMin);
        FPump.reset();
        DisconnectUniventorPort();
    }
}

TEST_F(UniventorPump, SpeedsAreSentInMicrolitresPerMinuteUpToTheMaximum) {
    struct Case {
        double speed;
        const char* command;
        std::int32_t ulPerMin;
    };
    const std::vector<Case> cases{{5.0, "ULM 2500", 2500}, {0.5, "ULM 500", 500}, {2.5, "ULM 2500", 2500}};
    TUniventorPump& pump = Connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Do([&] { pump.SetSpeedMLPerMin(c.speed); });
        EXPECT_EQ(LastCommand(), c.command);
        EXPECT_EQ(pump.SpeedInUlPerMin(), c.ulPerMin);
    }
    FEmulator.SetAnswer("ULM", "ER");
    Do([&] { pump.SetSpeedMLPerMin(1.0); });
    EXPECT_EQ(pump.ErrorIndex(), 10);
    EXPECT_EQ(pump.SpeedInUlPerMin(), 2500);
    EXPECT_THROW(pump.SetSpeedMLPerMin(-1), EAssertionFailed);
}

TEST_F(UniventorPump, AStopAnsweredEndOfStrokeIsAStop) {
    struct Case {
        const char* answer;
        bool stopped;
    };
    TUniventorPump& pump = Connected();
    for (const Case& c : {Case{"OK", true}, Case{"EP", true}, Case{"ER", false}}) {
        SCOPED_TRACE(c.answer);
        FEmulator.SetAnswer("STP", "OK");
        ASSERT_TRUE(Run([&] { return pump.Start(); }));
        EXPECT_EQ(LastCommand(), "REW");
        EXPECT_EQ(pump.ToDoIfReachedLimit(), TUniventorPump::tdlEmptyAndRestartRun);
        FEmulator.SetAnswer("STP", c.answer);
        EXPECT_EQ(Run([&] { return pump.Stop(); }), c.stopped);
        EXPECT_EQ(LastCommand(), "STP");
        // A refused stop leaves the pump "stopping": the next stop asks again.
        EXPECT_EQ(pump.UniState(), c.stopped ? TUniventorPump::usIdle : TUniventorPump::usStopping);
        EXPECT_EQ(pump.ErrorIndex(), c.stopped ? 0 : 5);
        if (c.stopped) {
            EXPECT_EQ(pump.ToDoIfReachedLimit(), TUniventorPump::tdlNothing);
        }
    }
}

// The exchange that changes the speed takes a few hundred ms of the clock, counted at one
// speed or the other: 0.01 ml covers it.
TEST_F(UniventorPump, TheVolumeCountsEachWayAndStandsStillWhenStopped) {
    TUniventorPump& pump = Connected();
    for (TPumpDirection direction : {pdWithdraw, pdInfuse}) {
        SCOPED_TRACE(direction);
        Do([&] {
            pump.SetDirection(direction);
            pump.SetSpeedMLPerMin(1.0);
        });
        ASSERT_TRUE(Run([&] { return pump.Start(); }));
        EXPECT_EQ(LastCommand(), direction == pdWithdraw ? "REW" : "RUM");
        const double start = pump.DispensedVolume();
        FClock.advance(30000);
        Do([&] { pump.SetSpeedMLPerMin(2.0); });
        const double changed = FClock.now();
        FClock.advance(30000);
        const double sign = direction == pdWithdraw ? 1 : -1;
        EXPECT_NEAR(pump.DispensedVolume() - start, sign * 1.5, 0.01);
        ASSERT_TRUE(Run([&] { return pump.Stop(); }));
        const double stopped = pump.DispensedVolume();
        EXPECT_NEAR(stopped - start, sign * (1.5 + 2.0 * (FClock.now() - changed - 30000) / 60000), 0.01);
        FClock.advance(60000);
        EXPECT_EQ(pump.DispensedVolume(), stopped);
    }
}

// A full syringe while running: the status read finds "EP", the syringe is emptied, and when
// the emptying reports its end the run starts again.
TEST_F(UniventorPump, AtTheEndOfTheStrokeItEmptiesAndRunsAgain) {
    TUniventorPump& pump = Connected(true);
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    FEmulator.SendMessage("EP");
    RunMainLoopUntil([&] { return pump.UniState() != TUniventorPump::usRunning && !pump.StatusCheckRunning(); });
    EXPECT_EQ(LastCommand(), "FRF");
    EXPECT_EQ(pump.UniState(), TUniventorPump::usEmptying);
    EXPECT_EQ(pump.ToDoIfReachedLimit(), TUniventorPump::tdlRestartRun);
    EXPECT_TRUE(pump.Running());

    FEmulator.SendMessage("EP");
    RunMainLoopUntil([&] { return pump.UniState() != TUniventorPump::usEmptying && !pump.StatusCheckRunning(); });
    EXPECT_EQ(LastCommand(), "REW");
    EXPECT_EQ(pump.UniState(), TUniventorPump::usRunning);
    EXPECT_EQ(pump.ErrorIndex(), 0);
}

// With a command runner (a window's command thread) the status read's end only sets the state
// on the main thread; its follow-up goes to the runner, and a stop that comes first makes it
// send nothing.
TEST_F(UniventorPump, AtAStrokesEndTheFollowUpGoesToTheCommandRunnerAndAStopOvertakesIt) {
    TUniventorPump& pump = Connected(true);
    std::vector<std::function<void()>> handedOver;
    pump.SetCommandRunner([&](std::function<void()> Command) { handedOver.push_back(std::move(Command)); });
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    FEmulator.SendMessage("EP");
    RunMainLoopUntil([&] { return pump.UniState() != TUniventorPump::usRunning && !pump.StatusCheckRunning(); });
    EXPECT_EQ(pump.UniState(), TUniventorPump::usReachedLimit);
    EXPECT_EQ(LastCommand(), "REW");  // nothing sent from the main loop
    ASSERT_EQ(handedOver.size(), 1u);
    Do(handedOver[0]);
    EXPECT_EQ(LastCommand(), "FRF");
    EXPECT_EQ(pump.UniState(), TUniventorPump::usEmptying);

    FEmulator.SendMessage("EP");  // emptied: the restart is handed over
    RunMainLoopUntil([&] { return pump.UniState() != TUniventorPump::usEmptying && !pump.StatusCheckRunning(); });
    ASSERT_EQ(handedOver.size(), 2u);
    ASSERT_TRUE(Run([&] { return pump.Stop(); }));
    Do(handedOver[1]);
    EXPECT_EQ(LastCommand(), "STP");
    EXPECT_EQ(pump.UniState(), TUniventorPump::usIdle);
    EXPECT_FALSE(FEmulator.Running());
}

TEST_F(UniventorPump, StatusMessagesOtherThanTheEndAreErrors) {
    struct Case {
        const char* message;
        std::int32_t error;
        const char* response;
    };
    for (const Case& c : {Case{"OR", 13, "Out of range"}, Case{"XX", 12, "Error"}}) {
        SCOPED_TRACE(c.message);
        TUniventorPump& pump = Connected(true);
        ASSERT_TRUE(Run([&] { return pump.Start(); }));
        FEmulator.SendMessage(c.message);
        RunMainLoopUntil([&] { return pump.UniState() != TUniventorPump::usRunning && !pump.StatusCheckRunning(); });
        EXPECT_EQ(pump.UniState(), TUniventorPump::usError);
        EXPECT_EQ(pump.ErrorIndex(), c.error);
        EXPECT_EQ(pump.LastPumpErrorResponse(), c.response);
        EXPECT_EQ(LastCommand(), "REW");  // nothing more was sent
        ClosePump();
        SetMainEventLoop(nullptr);
        DisconnectUniventorPort();
    }
}

// Quiet output while running changes nothing; a stopped pump is not read at all.
TEST_F(UniventorPump, TheTimerReadsOnlyARunningPump) {
    TUniventorPump& pump = Connected(true);
    auto reads = [&] {
        FLoop.processPending();
        return FReports->Reads;
    };
    const std::size_t before = reads();
    RunMainLoopUntil([] { return false; }, 3000);
    EXPECT_EQ(reads(), before);
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    const std::size_t started = reads();
    RunMainLoopUntil([] { return false; }, 3500);
    // One a second, and one more when a tick came while the start was being sent.
    EXPECT_GE(reads() - started, 3u);
    EXPECT_LE(reads() - started, 5u);
    EXPECT_EQ(pump.UniState(), TUniventorPump::usRunning);
    EXPECT_EQ(pump.ErrorIndex(), 0);
}

TEST_F(UniventorPump, AFailedStatusReadBeeps) {
    TUniventorPump& pump = Connected();
    std::vector<std::pair<std::int32_t, std::int32_t>> beeps;
    pump.SetOnBeep([&](std::int32_t Frequency, std::int32_t Ms) { beeps.emplace_back(Frequency, Ms); });
    UnloadD2xxLibrary();
    EXPECT_EQ(Run([&] { return pump.CheckPumpOutput(); }), uomError);
    EXPECT_EQ(beeps, (std::vector<std::pair<std::int32_t, std::int32_t>>{{200, 200}}));
}

TEST_F(UniventorPump, EmptyingEndsWhenEmptyOnStopOrAfterTwoFullStrokes) {
    TUniventorPump& pump = Connected();
    // Already empty.
    FEmulator.SetAnswer("FRF", "EP");
    EXPECT_TRUE(Run([&] { return pump.EmptyAndWait(); }));
    EXPECT_EQ(pump.UniState(), TUniventorPump::usIdle);

    // Never reports its end: 60 mm at the maximum speed is 10 minutes a stroke.
    FEmulator.SetAnswer("FRF", "OK");
    const std::int64_t start = FClock.now();
    EXPECT_FALSE(Run([&] { return pump.EmptyAndWait(); }, 1000));
    EXPECT_EQ(pump.ErrorIndex(), 9);
    EXPECT_EQ(pump.LastPumpErrorResponse(), "Timed out");
    EXPECT_GE(FClock.now() - start, 20 * 60000);
    EXPECT_LT(FClock.now() - start, 20 * 60000 + 5000);

    // Asked to stop.
    std::stop_source stop;
    const std::int64_t again = FClock.now();
    EXPECT_FALSE(Run([&] { return pump.EmptyAndWait(stop.get_token()); }, 100,
                     [&] {
                         if (FClock.now() - again > 2000)
                             stop.request_stop();
                     }));
    EXPECT_LT(FClock.now() - again, 5000);
}

TEST_F(UniventorPump, ChoosingASyringeSendsItsStroke) {
    TUniventorPump& pump = Connected();
    Do([&] { pump.SetSyringeIndex(3); });
    EXPECT_EQ(FEmulator.StrokeLength(), "82.0");
    const auto commands = FEmulator.Commands();
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 6, commands.end()),
              (std::vector<std::string>{"SSM 82.0", "SSS", "ULM 1000", "SVU 50000", "SSV", "ULM 1000"}));
    EXPECT_DOUBLE_EQ(pump.MaxSpeedMLPerMin(), 50000 * 6 / 82.0 / 1000);
    EXPECT_THROW(pump.SetStrokeLengthInMm(30), EAssertionFailed);
    EXPECT_THROW(pump.SetCalibratedMaxSpeed(1), EAssertionFailed);
}

// Connecting stops the pump without emptying it, whatever the criterion; the criterion stays.
TEST_F(UniventorPump, ConnectingNeverEmptiesAndKeepsTheCriterion) {
    FPump = MakePump<TUniventorPump>();
    FPump->SetEmptySyringesCriterion(TUniventorPump::escEachStop);
    EXPECT_EQ(Run([&] { return FPump->Connect(); }), 1);
    const auto commands = FEmulator.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "FRF"), 0);
    EXPECT_EQ(FPump->EmptySyringesCriterion(), TUniventorPump::escEachStop);

    // Afterwards each stop empties the syringe.
    ASSERT_TRUE(Run([&] { return FPump->Start(); }));
    FEmulator.SetAnswer("FRF", "EP");
    EXPECT_TRUE(Run([&] { return FPump->Stop(); }));
    EXPECT_EQ(LastCommand(), "FRF");
}

// An end of stroke that the pump sent while a command was being answered comes in the same
// read, before or after the answer: the command succeeded and the stroke ended.
TEST_F(UniventorPump, AnEndOfStrokeInsideAReplyIsASuccessAndTheEndOfTheStroke) {
    for (const char* reply : {"EP\r\nOK", "OK\r\nEP"}) {
        SCOPED_TRACE(ShowUnivLineEnds(reply));
        TUniventorPump& pump = Connected();
        ASSERT_TRUE(Run([&] { return pump.Start(); }));
        FEmulator.SetAnswer("ULM", reply);
        Do([&] { pump.SetSpeedMLPerMin(1.5); });
        EXPECT_EQ(pump.ErrorIndex(), 0);
        EXPECT_EQ(pump.SpeedInUlPerMin(), 1500);
        // As for a status read that found "EP": the syringe is emptied, then the run goes on.
        EXPECT_EQ(LastCommand(), "FRF");
        EXPECT_EQ(pump.UniState(), TUniventorPump::usEmptying);
        EXPECT_EQ(pump.ToDoIfReachedLimit(), TUniventorPump::tdlRestartRun);
        FEmulator.SetAnswer("ULM", "OK");
        FEmulator.SetAnswer("STP", "OK");
        ASSERT_TRUE(Run([&] { return pump.Stop(); }));
        FPump.reset();
        DisconnectUniventorPort();
    }
}

// Several strokes with the emptying between them: the count is what the pump drew, within the
// status period it takes to hear of each stroke's end; it stands still while the syringe
// empties and never falls back.
TEST_F(UniventorPump, AMultiStrokeRunCountsWhatThePumpDrew) {
    TUniventorPump& pump = Connected(true);
    Do([&] { pump.SetSpeedMLPerMin(1.0); });
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    const int strokes = 3;
    double last = 0;
    for (int stroke = 0; stroke < strokes; ++stroke) {
        SCOPED_TRACE(stroke);
        RunMainLoopUntil([] { return false; }, 6000);
        EXPECT_GT(pump.DispensedVolume(), last);
        FEmulator.SendMessage("EP");
        RunMainLoopUntil([&] { return pump.UniState() == TUniventorPump::usEmptying && !pump.StatusCheckRunning(); });
        ASSERT_EQ(pump.UniState(), TUniventorPump::usEmptying);
        const double emptyingFrom = pump.DispensedVolume();
        EXPECT_GE(emptyingFrom, last);
        RunMainLoopUntil([] { return false; }, 3000);
        EXPECT_EQ(pump.DispensedVolume(), emptyingFrom);  // emptying draws nothing
        FEmulator.SendMessage("EP");
        RunMainLoopUntil([&] { return pump.UniState() == TUniventorPump::usRunning && !pump.StatusCheckRunning(); });
        ASSERT_EQ(pump.UniState(), TUniventorPump::usRunning);
        last = pump.DispensedVolume();
        EXPECT_GE(last, emptyingFrom);
    }
    ASSERT_TRUE(Run([&] { return pump.Stop(); }));
    const double drawnMl = FEmulator.WithdrawnUl() / 1000;
    // Each stroke's end is heard at the next status read, up to one period and an exchange later.
    const double perStrokeMl = 1.0 * 1.5 / 60;
    EXPECT_GE(pump.DispensedVolume(), drawnMl - 0.005);
    EXPECT_LE(pump.DispensedVolume(), drawnMl + strokes * perStrokeMl);
    EXPECT_GT(drawnMl, strokes * 0.09);  // each stroke drew about 0.1 ml
}

// The pump is unplugged while it runs: the next status read fails on the port, the pump is lost
// (not connected, not running, Start and Stop off), and the volume counted up to then stays.
TEST_F(UniventorPump, AnUnpluggedPumpStopsCountingAndKeepsItsVolume) {
    TUniventorPump& pump = Connected(true);
    Do([&] { pump.SetSpeedMLPerMin(1.0); });
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    RunMainLoopUntil([] { return false; }, 3000);
    const double before = pump.DispensedVolume();
    ASSERT_GT(before, 0.04);
    FEmulator.Device().Unplug();
    // The status read fails on a port whose adapter is gone: the pump is lost, not in error.
    RunMainLoopUntil([&] { return !pump.Connected() && !pump.StatusCheckRunning(); });
    ASSERT_FALSE(pump.Connected());
    EXPECT_EQ(pump.LostReason(), PortGoneReason);
    EXPECT_EQ(PumpStatus(&pump).Text, "Pump lost: its adapter is gone");
    EXPECT_FALSE(PumpCtrlEnables(&pump).Start);
    EXPECT_FALSE(PumpCtrlEnables(&pump).Stop);
    EXPECT_EQ(pump.ErrorIndex(), 0);  // no "Unknown error when pump running"
    EXPECT_EQ(pump.UniState(), TUniventorPump::usNotConnected);
    EXPECT_FALSE(pump.Running());
    const double kept = pump.DispensedVolume();
    EXPECT_GE(kept, before);
    EXPECT_LE(kept, before + 1.0 * 2.0 / 60);  // up to the failed read, a status period or two
    FClock.advance(60000);
    EXPECT_EQ(pump.DispensedVolume(), kept);
}

// Unplugged while it stands: no status read runs, but the window's watch sees the port hang
// up and the pump is lost, with Start off.
TEST_F(UniventorPump, AnIdlePumpWhosePortHangsUpIsLost) {
    TUniventorPump& pump = Connected();
    EXPECT_FALSE(pump.WatchPort());
    FEmulator.Device().Unplug();
    ASSERT_TRUE(RealWait([&] { return pump.WatchPort(); }, MustComeLimit));
    EXPECT_EQ(PumpStatus(&pump).Text, "Pump lost: its adapter is gone");
    EXPECT_FALSE(PumpCtrlEnables(&pump).Start);
    EXPECT_EQ(pump.UniState(), TUniventorPump::usNotConnected);
}

// Little in the syringe: the emptying ends before its answer is read, and the reply reads
// "OK" then "EP". The end is the emptying's own: the pump is not left "emptying" for ever.
TEST_F(UniventorPump, AnEmptyingThatEndsBeforeItsAnswerIsReadHasEnded) {
    TUniventorPump& pump = Connected();
    FEmulator.SetAnswer("FRF", "OK\r\nEP");
    const std::int64_t start = FClock.now();
    EXPECT_TRUE(Run([&] { return pump.EmptyAndWait(); }, 50));
    EXPECT_LT(FClock.now() - start, 5000);
    EXPECT_NE(pump.UniState(), TUniventorPump::usEmptying);
    EXPECT_FALSE(pump.Running());
    EXPECT_EQ(pump.ErrorIndex(), 0);

    // "After each stop": the stop empties and returns at once.
    pump.SetEmptySyringesCriterion(TUniventorPump::escEachStop);
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    const std::int64_t stopAt = FClock.now();
    EXPECT_TRUE(Run([&] { return pump.Stop(); }, 50));
    EXPECT_LT(FClock.now() - stopAt, 5000);
    EXPECT_EQ(LastCommand(), "FRF");
    EXPECT_FALSE(pump.Running());
}

// At the end of a stroke the syringe is emptied, and that emptying ends inside its answer: the
// run starts again at once.
TEST_F(UniventorPump, AtTheEndOfAStrokeAShortEmptyingRestartsTheRunAtOnce) {
    TUniventorPump& pump = Connected(true);
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    FEmulator.SetAnswer("FRF", "OK\r\nEP");
    FEmulator.SendMessage("EP");
    const std::size_t before = FEmulator.Commands().size();
    RunMainLoopUntil([&] { return FEmulator.Commands().size() >= before + 2 && LastCommand() == "REW" &&
                                  !pump.StatusCheckRunning(); },
                     5000);
    const auto commands = FEmulator.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()), (std::vector<std::string>{"FRF", "REW"}));
    EXPECT_EQ(pump.UniState(), TUniventorPump::usRunning);
    EXPECT_EQ(pump.ErrorIndex(), 0);
}

// An emptying whose end never comes is given up by the status timer after its limit, which the
// window can show as it runs down; the pump's state is then unknown and Stop sends the stop.
TEST_F(UniventorPump, AnEmptyingWhoseEndIsLostIsGivenUpAtItsLimit) {
    TUniventorPump& pump = Connected(true);
    EXPECT_EQ(pump.EmptyingMsLeft(), -1);
    ASSERT_TRUE(Run([&] { return pump.Empty(); }));
    ASSERT_EQ(pump.UniState(), TUniventorPump::usEmptying);
    const std::int64_t limit = pump.EmptyingLimitMs();
    EXPECT_EQ(limit, 20 * 60000);  // 25 ml over 60 mm: 10 min a stroke at the maximum speed
    EXPECT_GT(pump.EmptyingMsLeft(), limit - 1000);
    FClock.advance(limit - 5000);
    EXPECT_LE(pump.EmptyingMsLeft(), 5000);
    EXPECT_EQ(PumpStatus(&pump).Text, "Emptying syringes (at most " + SecondsToShortStr((pump.EmptyingMsLeft() + 999) / 1000) + " left)");
    RunMainLoopUntil([&] { return pump.UniState() != TUniventorPump::usEmptying && !pump.StatusCheckRunning(); }, 10000);
    EXPECT_EQ(pump.UniState(), TUniventorPump::usError);
    EXPECT_EQ(pump.ErrorIndex(), 9);
    EXPECT_EQ(pump.LastPumpErrorResponse(), "Timed out");
    EXPECT_TRUE(pump.StateUnknown());
    EXPECT_TRUE(Run([&] { return pump.Stop(); }));
    EXPECT_EQ(LastCommand(), "STP");
    EXPECT_FALSE(pump.StateUnknown());
}

// One answer 3 s late, past the read window: the start is the pump's "OK" all the same, the
// pump runs, and Stop stops it.
TEST_F(UniventorPump, AStartAnsweredLateStartsAndStopStopsIt) {
    TUniventorPump& pump = Connected();
    FEmulator.SetAnswerDelay(3000);
    EXPECT_TRUE(Run([&] { return pump.Start(); }, 5, [&] {
        if (LastCommand() == "REW")
            FEmulator.SetAnswerDelay(0);
    }));
    EXPECT_TRUE(pump.Running());
    EXPECT_TRUE(Run([&] { return pump.Stop(); }));
    EXPECT_EQ(LastCommand(), "STP");
    EXPECT_FALSE(pump.Running());
}

// Two answers in one reply: the pump answers in order, the last is the start's.
TEST_F(UniventorPump, OfTwoAnswersInOneReplyTheLastIsTheCommands) {
    TUniventorPump& pump = Connected();
    FEmulator.SetAnswer("REW", "OK\r\nOK");
    EXPECT_TRUE(Run([&] { return pump.Start(); }));
    EXPECT_TRUE(pump.Running());
    EXPECT_EQ(pump.ErrorIndex(), 0);
}

// A start that is never answered: the pump may run or not. Stop and a new connection both
// send the stop command although the pump counts as idle.
TEST_F(UniventorPump, AfterAnUnansweredStartStopAndConnectAlwaysSendTheStop) {
    TUniventorPump& pump = Connected();
    FEmulator.SetSilent(true);
    EXPECT_FALSE(Run([&] { return pump.Start(); }));
    EXPECT_FALSE(pump.Running());
    EXPECT_TRUE(pump.StateUnknown());
    EXPECT_TRUE(PumpCtrlEnables(&pump).Stop);  // the window offers Stop
    FEmulator.SetSilent(false);
    // The "VER" it dropped is still owed: the stop's "OK" cannot be told from an earlier answer.
    std::size_t before = FEmulator.Commands().size();
    EXPECT_FALSE(Run([&] { return pump.Stop(); }));
    EXPECT_EQ(FEmulator.Commands()[before], "STP");
    EXPECT_TRUE(pump.StateUnknown());
    EXPECT_TRUE(PumpCtrlEnables(&pump).Stop);

    FClock.advance(UniventorLongestLateReplyMs + 1);  // no version owed is waited for longer
    Settle();
    before = FEmulator.Commands().size();
    EXPECT_TRUE(Run([&] { return pump.Stop(); }));
    const auto afterStop = FEmulator.Commands();
    EXPECT_NE(std::find(afterStop.begin() + std::ptrdiff_t(before), afterStop.end(), "STP"), afterStop.end());
    EXPECT_FALSE(pump.StateUnknown());

    // Known idle now; a new connection stops the pump all the same.
    EXPECT_TRUE(Run([&] { return pump.Stop(); }));
    EXPECT_EQ(FEmulator.Commands().size(), afterStop.size());
    EXPECT_EQ(Run([&] { return pump.Connect(); }), 1);
    const auto afterConnect = FEmulator.Commands();
    EXPECT_NE(std::find(afterStop.size() + afterConnect.begin(), afterConnect.end(), "STP"), afterConnect.end());
}

// ---- The count of a pump whose answers come late or not at all

namespace {

class UniventorAnswers : public UniventorPump, public ::testing::WithParamInterface<TPumpAnswerCase> {
protected:
    // The pump is left alone; late answers come meanwhile.
    void Wait(std::int64_t Ms) {
        FClock.advance(Ms);
        Settle();
    }
};

} // namespace

// Two strokes of 20 s, started and stopped: the count is what the pump drew, however late the
// answers came, and a start or stop whose answer was lost counts from when the pump took it.
TEST_P(UniventorAnswers, TheCountIsWhatThePumpDrew) {
    const TPumpAnswerCase& c = GetParam();
    TUniventorPump& pump = Connected();
    RunPumpAnswerCase(
        c, FEmulator, "REW", "STP", [&](bool Start) { Run([&] { return Start ? pump.Start() : pump.Stop(); }, 25); },
        [&](std::int64_t Ms) { Wait(Ms); });
    ExpectCountAgrees(pump.DispensedVolume(), FEmulator.WithdrawnUl());
}

INSTANTIATE_TEST_SUITE_P(Answers, UniventorAnswers, ::testing::ValuesIn(PumpAnswerCases()), PumpAnswerCaseName);

// ---- A pump whose answers come late

namespace {

struct TLateCase {
    const char* Name;
    std::int64_t DelayMs;   // of each answer after the connection...
    std::size_t LateCount;  // ...for this many commands (0: all)
    int UntoldRounds;       // the first rounds (of two) whose start and stop cannot be told from the answers
};

void PrintTo(const TLateCase& Case, std::ostream* Out) { *Out << Case.Name; }

class UniventorLatePump : public UniventorPump, public ::testing::WithParamInterface<TLateCase> {
protected:
    // A command, or ten seconds of the main loop (the status reads of a running pump), noting
    // whether the state was unknown before, during or after it.
    template <class F>
    bool Command(F Call) {
        FUnknownSeen = FPump->StateUnknown();
        const bool result = Run(Call, StepMs, [&] { BeforeStep(); });
        FUnknownSeen = FUnknownSeen || FPump->StateUnknown();
        return result;
    }
    void StatusReadsFor10s() {
        FUnknownSeen = FPump->StateUnknown();
        RunMainLoopUntil([] { return false; }, 10000, StepMs, [&] { BeforeStep(); });
        FUnknownSeen = FUnknownSeen || FPump->StateUnknown();
    }

    // The answers stop being late once the pump has taken LateCount commands.
    void BeforeStep() {
        const TLateCase& c = GetParam();
        if (c.LateCount > 0 && FEmulator.Commands().size() >= FConnectCommands + c.LateCount)
            FEmulator.SetAnswerDelay(0);
        FUnknownSeen = FUnknownSeen || FPump->StateUnknown();
    }

    // What the window shows after a phase of the round is what the pump does, or says that it
    // is not known: known exactly when the round's answers can be told (Told). The state was
    // unknown at some step of the phase exactly when it began or ends so.
    void ExpectShownAsThePumpIs(TUniventorPump& Pump, bool Result, bool Started, bool Told) {
        const bool told = !Pump.StateUnknown();
        EXPECT_EQ(told, Told);
        EXPECT_EQ(FUnknownSeen, !FToldBefore || !told);
        FToldBefore = told;
        if (told) {
            EXPECT_EQ(Pump.Running(), FEmulator.Running());
            EXPECT_EQ(Result, Started ? FEmulator.Running() : !FEmulator.Running());
            EXPECT_EQ(Pump.ErrorIndex(), 0);
            EXPECT_EQ(PumpStatus(&Pump).Text, "Connected");
        } else {
            EXPECT_FALSE(Result);
            EXPECT_EQ(PumpStatus(&Pump).Text, "Pump did not answer: its state is unknown");
            EXPECT_TRUE(PumpCtrlEnables(&Pump).Stop);
        }
    }

    static constexpr std::int64_t StepMs = 25;  // long enough to keep the case cheap
    std::size_t FConnectCommands = 0;
    bool FUnknownSeen = false;  // in the phase that ran last
    bool FToldBefore = true;    // the state was known when that phase began
};

} // namespace

// Start, ten seconds of status reads, stop, ten seconds, twice over: no answer is ever taken
// for a later command's, and neither is a version owed; a status read never takes an answer
// for a message. Where an answer cannot be told the state is unknown and Stop sends the stop.
TEST_P(UniventorLatePump, TheStateShownIsThePumpsOrUnknown) {
    TUniventorPump& pump = Connected(true);
    ASSERT_FALSE(pump.StateUnknown());
    FConnectCommands = FEmulator.Commands().size();
    FEmulator.SetAnswerDelay(GetParam().DelayMs);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool told = round >= GetParam().UntoldRounds;
        const bool started = Command([&] { return pump.Start(); });
        EXPECT_TRUE(FEmulator.Running());
        {
            SCOPED_TRACE("start");
            ExpectShownAsThePumpIs(pump, started, true, told);
        }
        StatusReadsFor10s();
        EXPECT_NE(pump.UniState(), TUniventorPump::usError);
        {
            SCOPED_TRACE("status reads after the start");
            ExpectShownAsThePumpIs(pump, started, true, told);
        }

        const std::size_t before = FEmulator.Commands().size();
        const bool stopped = Command([&] { return pump.Stop(); });
        const auto commands = FEmulator.Commands();
        EXPECT_NE(std::find(commands.begin() + std::ptrdiff_t(before), commands.end(), "STP"), commands.end());
        EXPECT_FALSE(FEmulator.Running());
        {
            SCOPED_TRACE("stop");
            ExpectShownAsThePumpIs(pump, stopped, false, told);
        }
        StatusReadsFor10s();
        {
            SCOPED_TRACE("status reads after the stop");
            ExpectShownAsThePumpIs(pump, stopped, false, told);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, UniventorLatePump,
                         ::testing::Values(TLateCase{"OneLate3s", 3000, 1, 0},
                                           TLateCase{"AllLate1s", 1000, 0, 0},
                                           TLateCase{"AllLate3s", 3000, 0, 0},
                                           TLateCase{"AllLate5s", 5000, 0, 0},
                                           TLateCase{"AllLate8s", 8000, 0, 2},
                                           TLateCase{"Late3sThenInTime", 3000, 4, 0},
                                           TLateCase{"Late8sThenInTime", 8000, 3, 1}),
                         [](const ::testing::TestParamInfo<TLateCase>& Info) { return std::string(Info.param.Name); });
