#include "fluidics/UGilsonInstrDrvr.h"

#include "common/FReporter.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "platform/Messages.h"
#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"
#include "fluidics/tests/BusWithHostQueue.h"
#include "testing/FakeClockBus.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/ReportRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;
using namespace std::chrono_literals;

namespace {

constexpr int Arm = 20;
using TStrings = std::vector<std::string>;

// The GX-274's arm (20) and syringe pump (0) on one GSIOC bus behind a pseudo-terminal, the
// port layer, the driver and the robot on one fake clock, the reports collected.
class Gx274 : private TFakeTime, public ::testing::Test {
protected:
    Gx274()
        : FAdapters(std::make_shared<TPtyAdapterList>(Fake)), FUseList(FAdapters, Fake),
          FBus(*FAdapters, "GSIOC001", Fake), FLoop(Fake) {
        auto arm = std::make_unique<TGx274ArmUnit>(Arm);
        FArm = arm.get();
        FBus.AddUnit(std::move(arm));
        auto pump = std::make_unique<TGx274SyringeUnit>(0);
        FPump = pump.get();
        FBus.AddUnit(std::move(pump));
    }

    void SetUp() override {
        LoadD2xxLibrary();
        RestartGsiocUnit();
        SetReporterWindow(FWindow);
        SetReporterVisible(true);
    }

    void TearDown() override {
        RestartGsiocUnit();
        SetReporterVisible(false);
        SetReporterWindow({});
    }

    // The fake clock moves 20 ms at a time, only while the bus owes nothing and no byte moved
    // for 5 real ms: a read time-out of 1000 ms then takes at least 250 real ms, time enough
    // for a byte in the pty of a loaded machine.
    template <class F>
    auto OnFake(F Call, const std::function<void()>& OnStep = {}) {
        static constexpr TBusPace pace{120s, 5ms, 20, 5ms, 0ms, 20, 5ms};
        TBusWithHostQueue bus{FBus};
        return RunOnBusFakeClock(Fake, bus, pace, std::move(Call), OnStep);
    }

    void Connect() {
        ASSERT_TRUE(OnFake([this] { return FRobot.Connect(Arm); }));
        ClearReports();
    }

    TStrings ReportTexts(std::int32_t Level) {
        FLoop.processPending();
        TStrings texts;
        for (const TReporterEvent& e : FWindow->Events)
            if (e.EventType == Level)
                texts.push_back(e.Text);
        return texts;
    }
    void ClearReports() {
        FLoop.processPending();
        FWindow->Events.clear();
    }

    // The arm's buffered commands since the last call.
    TStrings NewArmCommands() {
        const TStrings all = FArm->BufferedCommands();
        TStrings fresh(all.begin() + std::ptrdiff_t(std::min(FArmSeen, all.size())), all.end());
        FArmSeen = all.size();
        return fresh;
    }

    std::int64_t Now() const { return Fake.now(); }

    std::shared_ptr<TPtyAdapterList> FAdapters;
    TScopedD2xxListSource FUseList;
    TGsiocBusEmulator FBus;
    TGx274ArmUnit* FArm = nullptr;
    TGx274SyringeUnit* FPump = nullptr;
    EventLoop FLoop;
    std::shared_ptr<TReportRecorder> FWindow = std::make_shared<TReportRecorder>(FLoop);
    TGX274_Kt_Instr FRobot;
    std::size_t FArmSeen = 0;
};

} // namespace

TEST(GilsonNumbers, VariablesGoWithThreeSignificantDigitsAndThreeDecimals) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{175, "175.000"}, Case{0.1234, "0.123"}, Case{12.34, "12.300"},
                          Case{-1.2345, "-1.230"}, Case{1234.5, "1230.000"}, Case{0, "0.000"},
                          Case{-0.0001, "-0.000"}, Case{45.25, "45.300"}, Case{999.5, "1000.000"},
                          Case{0.1235, "0.123"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GilsonVarStr(c.value), c.text);
    }
    EXPECT_THROW(GilsonVarStr(NAN), EConvertError);
    EXPECT_THROW(GilsonAxisStr(INFINITY), EConvertError);
}

TEST(GilsonNumbers, APumpWaitIsTwiceThePumpingTimePlusThirtySeconds) {
    EXPECT_EQ(GilsonPumpWaitMs(0, 1.0), 30000);
    EXPECT_EQ(GilsonPumpWaitMs(1000, 1.0), 2 * 60000 + 30000);   // 1 ml at 1 ml/min
    EXPECT_EQ(GilsonPumpWaitMs(250, 0.5), 2 * 30000 + 30000);
}

// The arm answers "Q" axis by axis from wherever its rotation stands; it is homed unless all
// its motors are parked.
TEST_F(Gx274, ConnectReadsIdentityRangesPositionClampHeightAndPark) {
    struct Case {
        int rotation;
        const char* motors;
        bool homed;
    };
    FArm->SetRanges({0, 410.5}, {-2, 290}, {0, 125});
    FArm->SetVariable(3, "12.5");
    FArm->SetVariable(4, "7,5");  // the arm's own text may carry a comma
    FArm->SetVariable(5, "45.5");
    for (const Case& c : {Case{0, "PPP", false}, Case{1, "UUU", true}, Case{2, "PPP", false}}) {
        SCOPED_TRACE(c.rotation);
        FArm->SetRangeRotation(c.rotation);
        FArm->SetIdleState(c.motors);
        FArm->SetPosition(100, 50, 80);
        NewArmCommands();
        ASSERT_TRUE(OnFake([this] { return FRobot.Connect(Arm); }));
        EXPECT_TRUE(FRobot.Connected());
        EXPECT_EQ(FRobot.VersionStr(), "GX-274 v1.0");
        EXPECT_EQ(FRobot.X_Max(), 410.5);
        EXPECT_EQ(FRobot.Y_Max(), 290);
        EXPECT_EQ(FRobot.Z_Max(), 125);
        const TStrings commands = NewArmCommands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "H"), c.homed ? 1 : 0);
        // Homing takes the arm to its park position with the probe up.
        EXPECT_EQ(FRobot.X(), c.homed ? 12.5 : 100);
        EXPECT_EQ(FRobot.Y(), c.homed ? 7.5 : 50);
        EXPECT_EQ(FRobot.Z(), c.homed ? 125 : 80);
        EXPECT_EQ(FRobot.ClampHeight(), 45.5);
        double x = 0, y = 0;
        OnFake([&] {
            FRobot.GetParkPosition(x, y);
            return 0;
        });
        EXPECT_EQ(x, 12.5);
        EXPECT_EQ(y, 7.5);
    }
    EXPECT_TRUE(FBus.Refused().empty());
}

TEST_F(Gx274, ConnectFailsOnAFailureTextToPercentAndOnRangesWithoutAnXLine) {
    // The ping's "%" passes, the robot's own is answered with a failure text.
    FArm->QueueAnswers('%', {"GX-274 v1.0", "#1", "#1", "#1"});
    EXPECT_FALSE(OnFake([this] { return FRobot.Connect(Arm); }));
    EXPECT_FALSE(FRobot.Connected());
    EXPECT_EQ(FRobot.VersionStr(), "");

    FArm->QueueAnswers('Q', {"Y0.0/300.0", "Z0.0/125.0", "Y0.0/300.0", "Z0.0/125.0"});
    EXPECT_FALSE(OnFake([this] { return FRobot.Connect(Arm); }));
    EXPECT_FALSE(FRobot.Connected());
    EXPECT_TRUE(FArm->BufferedCommands().empty());  // nothing moved on half an answer

    // Three answers before the X line are still found.
    FArm->QueueAnswers('Q', {"Y0.0/300.0", "Z0.0/125.0", "Y0.0/300.0"});
    EXPECT_TRUE(OnFake([this] { return FRobot.Connect(Arm); }));
}

TEST_F(Gx274, AMoveRaisesTheProbeTravelsAndLowersAndStoresTheClampedTarget) {
    Connect();
    struct Case {
        const char* name;
        double x, y, z;
        bool direct;
        TStrings commands;
        double storedX, storedY, storedZ;
    };
    // From the connect: at 0/0/0 (the arm's start), ranges 400/300/125.
    const Case cases[] = {
        {"full move", 100, 50, 20, false, {"SZ125.0", "SX100.0/50.0", "SZ20.0"}, 100, 50, 20},
        {"same place", 100.005, 49.995, 20.005, false, {}, 100, 50, 20},
        {"z only", 100, 50, 60, false, {"SX100.0/50.0", "SZ60.0"}, 100, 50, 60},
        {"direct", 150, 60, 60, true, {"SX150.0/60.0", "SZ60.0"}, 150, 60, 60},
        {"beyond maxima", 450, 310, 130, false, {"SZ125.0", "SX400.0/300.0", "SZ125.0"}, 400, 300, 125},
        {"below zero", -5, -0.5, -1, false, {"SZ125.0", "SX0.0/0.0", "SZ0.0"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewArmCommands();
        const std::size_t hostBefore = FBus.HostBytes().size();
        EXPECT_TRUE(OnFake([&] { return FRobot.MoveTo(c.x, c.y, c.z, c.direct); }));
        EXPECT_EQ(NewArmCommands(), c.commands);
        if (c.commands.empty()) {
            EXPECT_EQ(FBus.HostBytes().size(), hostBefore);  // not even a poll
        }
        EXPECT_EQ(FRobot.X(), c.storedX);
        EXPECT_EQ(FRobot.Y(), c.storedY);
        EXPECT_EQ(FRobot.Z(), c.storedZ);
    }
    EXPECT_TRUE(FArm->Refused().empty());
}

TEST_F(Gx274, NumbersGoToTheArmWithAPointInACommaLocale) {
    Connect();
    TFormatSettings comma = UserFormatSettings();
    const TFormatSettings saved = comma;
    comma.DecimalSeparator = ',';
    comma.ThousandSeparator = '.';
    SetUserFormatSettings(comma);
    NewArmCommands();
    const bool moved = OnFake([this] { return FRobot.MoveTo(12.5, 3, 10, false); });
    OnFake([this] {
        FRobot.SetClampHeight(45.25);
        return 0;
    });
    SetUserFormatSettings(saved);
    EXPECT_TRUE(moved);
    EXPECT_EQ(NewArmCommands(), (TStrings{"SZ125.0", "SX12.5/3.0", "SZ10.0", "@5=45.300"}));
    EXPECT_TRUE(FArm->Refused().empty());
    EXPECT_EQ(FRobot.ClampHeight(), 45.5);  // the field keeps what Connect read
}

// "SX" was carried out, the final "SZ" never came through: the stored position is where the
// arm says it is, not the old one, so that a later lift does not travel with the probe down.
TEST_F(Gx274, AMoveThatFailsHalfWayTakesThePositionTheArmReadsBack) {
    Connect();
    ASSERT_TRUE(OnFake([this] { return FRobot.MoveTo(100, 50, 20, false); }));
    NewArmCommands();
    bool faulted = false;
    const auto failAfterSx = [&] {
        const TStrings got = FArm->BufferedCommands();
        if (!faulted && !got.empty() && got.back().starts_with("SX")) {
            FBus.SetFault(Arm, TGsiocFault::gfWrongEcho, 3);  // the three attempts of the "SZ"
            faulted = true;
        }
    };
    EXPECT_FALSE(OnFake([this] { return FRobot.MoveTo(200, 80, 30, false); }, failAfterSx));
    EXPECT_EQ(NewArmCommands(), (TStrings{"SZ125.0", "SX200.0/80.0"}));
    EXPECT_EQ(FRobot.X(), 200);
    EXPECT_EQ(FRobot.Y(), 80);
    EXPECT_EQ(FRobot.Z(), 125);
    EXPECT_TRUE(FRobot.PositionKnown());
    // The lift now starts where the arm is.
    EXPECT_TRUE(OnFake([this] { return FRobot.LiftProbe(); }));
    EXPECT_EQ(NewArmCommands(), TStrings{});
}

// When the read-back fails too, the next move raises the probe first, even a direct one to
// the very place the robot believes it is.
TEST_F(Gx274, AfterAnUnreadablePositionTheNextMoveRaisesTheProbeFirst) {
    Connect();
    ASSERT_TRUE(OnFake([this] { return FRobot.MoveTo(100, 50, 20, false); }));
    NewArmCommands();
    bool faulted = false;
    const auto goneAfterSx = [&] {
        const TStrings got = FArm->BufferedCommands();
        if (!faulted && !got.empty() && got.back().starts_with("SX")) {
            FBus.SetFault(Arm, TGsiocFault::gfAbsent);
            faulted = true;
        }
    };
    EXPECT_FALSE(OnFake([this] { return FRobot.MoveTo(200, 80, 30, false); }, goneAfterSx));
    EXPECT_FALSE(FRobot.PositionKnown());
    FBus.SetFault(Arm, TGsiocFault::gfNone);
    NewArmCommands();
    EXPECT_TRUE(OnFake([this] { return FRobot.MoveTo(100, 50, 20, true); }));
    EXPECT_EQ(NewArmCommands(), (TStrings{"SZ125.0", "SX100.0/50.0", "SZ20.0"}));
    EXPECT_TRUE(FRobot.PositionKnown());
}

TEST_F(Gx274, AWaitPollsWhileAnAxisRunsAndEndsOnEOrOnAGarbledAnswer) {
    Connect();
    struct Case {
        TStrings answers;
        bool result;
        int polls;
        const char* report;
    };
    const Case cases[] = {
        {{"RRR", "PRP", "PEP"}, true, 3, nullptr},
        {{"RRR", "UUU"}, true, 2, nullptr},
        {{"RPR", "PPR", "PPP"}, true, 3, nullptr},
        {{"RRR", "XYZ"}, false, 2, "LigHndlr error while WaitTillFinished Rsp = XYZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.back());
        ClearReports();
        FArm->QueueAnswers('M', c.answers);
        const int before = FArm->Polls();
        EXPECT_EQ(OnFake([this] { return FRobot.WaitTillFinished(); }), c.result);
        EXPECT_EQ(FArm->Polls() - before, c.polls);
        EXPECT_EQ(ReportTexts(0), c.report ? TStrings{c.report} : TStrings{});
    }
}

TEST_F(Gx274, AnErrorStateHomesTheArmBeforeTheWait) {
    Connect();
    FArm->SetErrorState("12");
    NewArmCommands();
    EXPECT_TRUE(OnFake([this] { return FRobot.WaitTillFinished(); }));
    EXPECT_EQ(NewArmCommands(), TStrings{"H"});
}

// A dead arm answers only failure texts; they hold an "R" but end the wait after three.
TEST_F(Gx274, ADeadArmEndsTheWaitAfterThreeFailureTexts) {
    Connect();
    FBus.SetFault(Arm, TGsiocFault::gfAbsent);
    const std::int64_t start = Now();
    const int before = FArm->Polls();
    EXPECT_FALSE(OnFake([this] { return FRobot.WaitTillFinished(); }));
    EXPECT_EQ(FArm->Polls(), before);
    // "e", the "H" and three "M", each three attempts of about two read time-outs.
    EXPECT_LT(Now() - start, 5 * 3 * 2100 + 3 * 100 + 1000);
    EXPECT_EQ(ReportTexts(0).back(), "LigHndlr not answering while WaitTillFinished Rsp = #1 Could not send unit ID");
}

TEST_F(Gx274, AWaitEndsOnTheCallersStopToken) {
    Connect();
    FArm->SetIdleState("RRR");
    std::stop_source stop;
    const std::int64_t start = Now();
    EXPECT_FALSE(OnFake([&] { return FRobot.WaitTillFinished(stop.get_token()); },
                        [&] {
                            if (FArm->Polls() >= 5)
                                stop.request_stop();
                        }));
    EXPECT_LT(Now() - start, 2000);
    EXPECT_TRUE(ReportTexts(0).empty());
    // A stopped caller sends no command either.
    NewArmCommands();
    EXPECT_FALSE(OnFake([&] { return FRobot.SendBufferedCmd("H", stop.get_token()); }));
    EXPECT_EQ(NewArmCommands(), TStrings{});
}

TEST_F(Gx274, RinsePumpSettingsAndAnUnknownOneSendLfCrOnly) {
    Connect();
    const std::string select(1, char(Arm + 128));
    struct Case {
        int value;
        const char* command;
    };
    for (const Case& c : {Case{0, "J0X0X"}, Case{1, "J1X1X"}, Case{2, "J0X1X"}, Case{3, ""}}) {
        SCOPED_TRACE(c.value);
        NewArmCommands();
        const std::size_t before = FBus.HostBytes().size();
        OnFake([&] {
            FRobot.SetRinsePumpSpeed(c.value);
            return 0;
        });
        EXPECT_EQ(NewArmCommands(), TStrings{c.command});
        const std::string framed = select + "\n" + c.command + "\r";
        EXPECT_NE(FBus.HostBytes().find(framed, before), std::string::npos);
        EXPECT_EQ(FRobot.RinsePumpSpeed(), 0);
    }
}

TEST_F(Gx274, OffsetsAndClampHeightAreWrittenAndReadThroughTheArmVariables) {
    Connect();
    NewArmCommands();
    OnFake([this] {
        FRobot.SetOffsets(0.1234, 12.34, -3);
        FRobot.SetClampHeight(175);
        return 0;
    });
    EXPECT_EQ(NewArmCommands(), (TStrings{"@25=0.123", "@26=12.300", "@27=-3.000", "@5=175.000"}));
    double x = 0, y = 0, z = 0, clamp = 0;
    OnFake([&] {
        FRobot.GetOffsets(x, y, z);
        FRobot.GetClampHeight(clamp);
        return 0;
    });
    EXPECT_EQ(x, 0.123);
    EXPECT_EQ(y, 12.3);
    EXPECT_EQ(z, -3);
    EXPECT_EQ(clamp, 175);
    EXPECT_EQ(FRobot.ClampHeight(), 45.5);
    EXPECT_THROW(FRobot.SetOffsets(1, NAN, 2), EConvertError);
    EXPECT_EQ(NewArmCommands(), (TStrings{"@25", "@5"}));  // the reads only
}

TEST_F(Gx274, PumpCommandsCarryVolumeAndSpeedAndWaitForThePump) {
    Connect();
    FPump->SetBusyPolls(3);
    EXPECT_TRUE(OnFake([this] { return FRobot.InitPump(); }));
    EXPECT_TRUE(OnFake([this] { return FRobot.PumpAspirate(250, 1.5); }));
    EXPECT_TRUE(OnFake([this] { return FRobot.PumpDispense(250, 1.5); }));
    EXPECT_TRUE(OnFake([this] { return FRobot.DrawFromReservoir(1000, 2.125); }));
    EXPECT_FALSE(OnFake([this] { return FRobot.PumpAspirate(250, 0); }));
    EXPECT_FALSE(OnFake([this] { return FRobot.PumpDispense(-5, 1); }));
    EXPECT_EQ(FPump->BufferedCommands(), (TStrings{"p", "PN:250:1.50", "PN:-250:1.50", "PR:1000:2.12"}));
    const TStrings polls = FPump->Immediates();
    EXPECT_EQ(std::count(polls.begin(), polls.end(), "M"), 4 * 4);  // three busy and the done one each
    EXPECT_EQ(ReportTexts(0).size(), 2u);
}

TEST_F(Gx274, APumpInAnErrorStateIsResetAndInitialisedBeforeTheWait) {
    Connect();
    FPump->SetErrorState("3");
    EXPECT_TRUE(OnFake([this] { return FRobot.WaitTillPumpFinished(); }));
    EXPECT_EQ(FPump->BufferedCommands(), TStrings{"p"});
    const TStrings asked = FPump->Immediates();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "$"), 1);
}

// Pumping that never ends gives up after twice the volume's time plus 30 s.
TEST_F(Gx274, APumpWaitEndsAfterTwiceItsPumpingTimePlusThirtySeconds) {
    Connect();
    FPump->SetIdleState("R");
    const std::int64_t start = Now();
    EXPECT_FALSE(OnFake([this] { return FRobot.PumpAspirate(50, 1.0); }));  // 3 s of pumping
    const std::int64_t elapsed = Now() - start;
    EXPECT_GE(elapsed, 36000);
    EXPECT_LT(elapsed, 36000 + 1000);
    ASSERT_FALSE(ReportTexts(0).empty());
    EXPECT_EQ(ReportTexts(0).back(), "LigHndlr still busy after 36 s while WaitTillPumpFinished Rsp = R");
}

TEST_F(Gx274, HomeAndCalibrationPositionFollowThePark) {
    Connect();
    ASSERT_TRUE(OnFake([this] { return FRobot.MoveTo(100, 50, 20, false); }));
    EXPECT_TRUE(OnFake([this] { return FRobot.GoToHome(); }));
    EXPECT_EQ(FRobot.X(), 10);
    EXPECT_EQ(FRobot.Y(), 20);
    EXPECT_EQ(FRobot.Z(), 125);
    NewArmCommands();
    EXPECT_TRUE(OnFake([this] { return FRobot.MoveToCalibPos(40); }));
    EXPECT_EQ(NewArmCommands(), (TStrings{"H", "SZ125.0", "SX194.3/129.6", "SZ40.0"}));
    EXPECT_EQ(FRobot.X(), 194.35);
    EXPECT_FALSE(FRobot.Simulate());
    FRobot.SetSimulate(true);
    EXPECT_FALSE(FRobot.Simulate());
}

// A motor error half way through a move: the move fails with the arm's code, and the robot
// takes where the arm really is (it homes from its error state), never the target.
TEST_F(Gx274, AMotorErrorInAMoveFailsAndKeepsWhereTheArmIsNotTheTarget) {
    Connect();
    ASSERT_TRUE(OnFake([this] { return FRobot.MoveTo(100, 50, 20, false); }));
    FArm->SetMotorErrorOnNextTravel("21");
    EXPECT_FALSE(OnFake([this] { return FRobot.MoveTo(300, 250, 30, false); }));
    EXPECT_EQ(FRobot.LastErrorText(), "Arm error 21");
    double x = 0, y = 0, z = 0;
    FArm->Position(x, y, z);
    EXPECT_NE(FRobot.X(), 300);
    EXPECT_EQ(FRobot.X(), x);
    EXPECT_EQ(FRobot.Y(), y);
    EXPECT_EQ(FRobot.Z(), z);
    EXPECT_TRUE(FRobot.PositionKnown());
    // The next move goes on from there and succeeds.
    EXPECT_TRUE(OnFake([this] { return FRobot.MoveTo(300, 250, 30, false); }));
    EXPECT_EQ(FRobot.LastErrorText(), "");
}

// A lost answer to "e" is no error state: the arm is not sent home for it.
TEST_F(Gx274, AFailureTextToTheErrorStateDoesNotHomeTheArm) {
    Connect();
    NewArmCommands();
    FArm->QueueAnswers('e', {"#1 Could not ReadOneByte"});
    EXPECT_TRUE(OnFake([this] { return FRobot.WaitTillFinished(); }));
    EXPECT_EQ(NewArmCommands(), TStrings{});
}

// Whatever the pump refuses with (its code in the error state), the command is false and says
// so; the pump is reset and initialised for the next one, which then succeeds.
TEST_F(Gx274, APumpCommandThePumpRefusesIsAFailureWithItsCode) {
    Connect();
    for (const char* code : {"1", "12", "27", "9"}) {
        SCOPED_TRACE(code);
        FPump->SetRefusalOfNextCommand(code);
        EXPECT_FALSE(OnFake([this] { return FRobot.PumpAspirate(250, 1.5); }));
        EXPECT_EQ(FRobot.LastErrorText(), std::string("Syringe pump error ") + code);
        EXPECT_TRUE(OnFake([this] { return FRobot.PumpAspirate(250, 1.5); }));
        EXPECT_EQ(FRobot.LastErrorText(), "");
    }
    EXPECT_FALSE(OnFake([this] { return FRobot.PumpDispense(-5, 1); }));
    EXPECT_EQ(FRobot.LastErrorText(), "The syringe pump cannot take -5 ul at 1 ml/min");
}
