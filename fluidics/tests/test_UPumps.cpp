// The pump base, the settings file and the Ismatec peristaltic pump against its emulator.

#include "fluidics/UPumps.h"
#include "fluidics/UPumpPanelRules.h"

#include "fluidics/UDeviceStatus.h"

#include "common/UCmnD2XX.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UIpcCmdDrvr.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "platform/Clock.h"
#include "testing/FakeClockRun.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/PtySerialDevice.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Little-endian bytes as the tagged stream writes them.
struct TLeRecordBytes {
    std::vector<std::uint8_t> Data;
    TLeRecordBytes& I16(std::int16_t V) { return Raw(&V, 2); }
    TLeRecordBytes& I32(std::int32_t V) { return Raw(&V, 4); }
    TLeRecordBytes& F64(double V) { return Raw(&V, 8); }
    TLeRecordBytes& U8(std::uint8_t V) { return Raw(&V, 1); }
    TLeRecordBytes& Raw(const void* P, std::size_t N) {
        const auto* b = static_cast<const std::uint8_t*>(P);
        Data.insert(Data.end(), b, b + N);
        return *this;
    }
};

std::vector<std::uint8_t> Written(TCustomPump& Pump) {
    TMemoryStream stream;
    Pump.WriteToStream(stream);
    return stream.Bytes();
}

template <class F>
std::string ErrorOf(F Call) {
    try {
        Call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

} // namespace

// ---- The settings blocks

TEST(PumpSettings, BothBlocksAreWrittenFieldByField) {
    auto ismatec = MakePump<TIsmatecIPC_N>();
    EXPECT_EQ(Written(*ismatec), TLeRecordBytes()
                                     .I16(4232).I16(4)
                                     .I32(IpcPumpAddress())
                                     .I32(7)        // the default tubing, 0.64 mm
                                     .F64(0.579)
                                     .I32(0)
                                     .U8(1)         // apparent direction is the true one
                                     .U8(0)         // not simulating
                                     .Data);
    auto univentor = MakePump<TUniventorPump>();
    EXPECT_EQ(Written(*univentor), TLeRecordBytes()
                                       .I16(4234).I16(2)
                                       .I32(0)
                                       .F64(75.0).I32(40000)  // "Custom"
                                       .I32(0)
                                       .I32(1)                // escWhenFull
                                       .Data);
}

TEST(PumpSettings, OlderIsmatecBlocksHoldOnlyTheirFields) {
    struct Case {
        std::uint16_t version;
        std::vector<std::uint8_t> tail;  // after the per-mill speed
        bool apparent;
        bool simulate;
    };
    const std::vector<Case> cases{
        {0, {}, true, false},
        {1, {0x55}, true, false},           // a skipped byte only
        {2, {0x55, 0}, false, false},       // the skipped byte, then the direction
        {3, {0}, false, false},             // no skipped byte and no simulate byte
        {4, {0, 1}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TLeRecordBytes bytes;
        bytes.I16(4232).I16(std::int16_t(c.version)).I32(3).I32(12).F64(1.5).I32(500);
        bytes.Data.insert(bytes.Data.end(), c.tail.begin(), c.tail.end());
        bytes.U8(0xEE);  // what follows the block stays unread
        TMemoryStream stream(bytes.Data);
        auto pump = MakePump<TIsmatecIPC_N>();
        pump->ReadFromStream(stream);
        EXPECT_EQ(stream.Position(), stream.Size() - 1);
        EXPECT_EQ(pump->StoredPumpID(), 3);
        EXPECT_EQ(pump->DiameterSpeedIndex(), 12);
        EXPECT_DOUBLE_EQ(pump->CalibratedMaxSpeed(), 1.5);
        EXPECT_DOUBLE_EQ(pump->SpeedMLPerMin(), 0.75);
        EXPECT_EQ(pump->ApparentEqualTruePumpDirection(), c.apparent);
        EXPECT_EQ(pump->Simulate(), c.simulate);
    }
}

TEST(PumpSettings, OlderUniventorBlocksHoldOnlyTheirFields) {
    struct Case {
        std::uint16_t version;
        std::vector<std::uint8_t> tail;  // after the syringe index
        TUniventorPump::TEmptySyringesCriterion criterion;
    };
    const std::vector<Case> cases{
        {0, {0x55}, TUniventorPump::escWhenFull},  // ends after its skipped byte
        {1, {0x55, 0, 0, 0, 0}, TUniventorPump::escEachStop},
        {2, {0, 0, 0, 0}, TUniventorPump::escEachStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TLeRecordBytes bytes;
        bytes.I16(4234).I16(std::int16_t(c.version)).I32(1500).F64(50.0).I32(20000).I32(0);
        bytes.Data.insert(bytes.Data.end(), c.tail.begin(), c.tail.end());
        bytes.U8(0xEE);
        TMemoryStream stream(bytes.Data);
        auto pump = MakePump<TUniventorPump>();
        pump->ReadFromStream(stream);
        EXPECT_EQ(stream.Position(), stream.Size() - 1);
        EXPECT_EQ(pump->SpeedInUlPerMin(), 1500);
        EXPECT_DOUBLE_EQ(pump->StrokeLengthInMm(), 50.0);
        EXPECT_EQ(pump->StrokeVolumeInUl(), 20000);
        EXPECT_EQ(pump->EmptySyringesCriterion(), c.criterion);
    }
}

// A block that fails anywhere leaves the pump as it was: it is read whole before it is applied.
TEST(PumpSettings, ABadBlockRaisesAndChangesNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;  // empty: any clear error
    };
    const std::vector<Case> cases{
        {"criterion 2", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(50.0).I32(20000).I32(2).I32(2).Data,
         "Unknown Empty Syringe Criterion."},
        {"syringe 9", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(50.0).I32(20000).I32(9).I32(0).Data, ""},
        {"no length", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(0.0).I32(20000).I32(0).I32(0).Data, ""},
        // Strokes the pump itself never reports: refused before anything is applied or sent.
        {"stroke 39.9 mm", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(39.9).I32(20000).I32(0).I32(0).Data,
         "Syringe stroke out of range"},
        {"stroke 90.1 mm", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(90.1).I32(20000).I32(0).I32(0).Data,
         "Syringe stroke out of range"},
        {"stroke NaN", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(std::nan("")).I32(20000).I32(0).I32(0).Data,
         "Syringe stroke out of range"},
        {"volume 999 ul", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(50.0).I32(999).I32(0).I32(0).Data,
         "Syringe stroke out of range"},
        {"volume 4e8 ul", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(50.0).I32(400000000).I32(0).I32(0).Data,
         "Syringe stroke out of range"},
        {"cut short", TLeRecordBytes().I16(4234).I16(2).I32(1500).F64(50.0).Data, ""},
        {"version 3", TLeRecordBytes().I16(4234).I16(3).I32(1500).F64(50.0).I32(20000).I32(0).I32(0).Data, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pump = MakePump<TUniventorPump>();
        pump->SetSyringeIndex(2);
        const std::vector<std::uint8_t> before = Written(*pump);
        TMemoryStream stream(c.bytes);
        const std::string message = ErrorOf([&] { pump->ReadFromStream(stream); });
        EXPECT_NE(message, "(no exception)");
        if (*c.message) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(Written(*pump), before);
        EXPECT_EQ(pump->SyringeIndex(), 2);
    }
    const std::vector<std::vector<std::uint8_t>> badIsmatec{
        TLeRecordBytes().I16(4232).I16(4).I32(1).I32(26).F64(1.0).I32(500).U8(1).U8(0).Data,   // tubing 26
        TLeRecordBytes().I16(4232).I16(4).I32(1).I32(3).F64(-1.0).I32(500).U8(1).U8(0).Data,   // negative maximum
        TLeRecordBytes().I16(4232).I16(4).I32(1).I32(3).F64(1.0).I32(5).U8(1).U8(0).Data,      // 5 per mill
    };
    for (const auto& bytes : badIsmatec) {
        auto pump = MakePump<TIsmatecIPC_N>();
        const std::vector<std::uint8_t> before = Written(*pump);
        TMemoryStream stream(bytes);
        EXPECT_THROW(pump->ReadFromStream(stream), Exception);
        EXPECT_EQ(Written(*pump), before);
    }
}

TEST(PumpSettings, TheFileHasItsHeaderAndSurvivesARoundTrip) {
    TTempHome home;
    const std::string name = home.Path("pump.set");
    auto pump = MakePump<TUniventorPump>(name);  // no file yet: the defaults are saved
    ASSERT_TRUE(std::ifstream(name).good());
    pump->SetSyringeIndex(3);
    pump->SetEmptySyringesCriterion(TUniventorPump::escEachStop);
    pump->SaveToFile("");

    auto again = MakePump<TUniventorPump>(name);
    EXPECT_EQ(again->ErrorIndex(), 0);
    EXPECT_EQ(again->SyringeIndex(), 3);
    EXPECT_DOUBLE_EQ(again->StrokeLengthInMm(), 82.0);
    EXPECT_EQ(again->EmptySyringesCriterion(), TUniventorPump::escEachStop);

    // The header is the tagged text before the block.
    TLeRecordBytes expected;
    const std::string header = "Pellion pump settings\r\n";
    expected.I16(10).I32(std::int32_t(header.size())).Raw(header.data(), header.size());
    std::ifstream file(name, std::ios::binary);
    std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(content.size(), expected.Data.size());
    EXPECT_TRUE(std::equal(expected.Data.begin(), expected.Data.end(), content.begin()));
}

TEST(PumpSettings, AFileOfAnotherKindGivesTheFormatMessage) {
    TTempHome home;
    const std::string name = home.Path("other.set");
    for (const std::string& content : {std::string("\x0a\x00\x05\x00\x00\x00Other", 11), std::string("junk"),
                                       std::string()}) {
        std::ofstream(name, std::ios::binary) << content;
        auto pump = MakePump<TIsmatecIPC_N>();
        EXPECT_EQ(ErrorOf([&] { pump->LoadFromFile(name); }), "\"" + name + "\" does not have the proper format!");
    }
    // The syringe pump records the failure as its error 11 and keeps its defaults.
    auto univentor = MakePump<TUniventorPump>(name);
    EXPECT_EQ(univentor->ErrorIndex(), 11);
    EXPECT_EQ(univentor->LastPumpErrorResponse(), "Could not read file: " + name);
    EXPECT_EQ(univentor->SyringeIndex(), 0);
}

TEST(PumpSettings, SavingNeedsAName) {
    auto pump = MakePump<TIsmatecIPC_N>();
    EXPECT_EQ(ErrorOf([&] { pump->SaveToFile(""); }), "Unvalid file name when saving pump settings");
}

TEST(PumpErrors, TheIsmatecHasNoTextsAndTheUniventorSixteen) {
    auto ismatec = MakePump<TIsmatecIPC_N>();
    EXPECT_EQ(ismatec->ErrorStr(), "");
    auto univentor = MakePump<TUniventorPump>();
    EXPECT_EQ(univentor->ErrorStr(), "No error");
    EXPECT_FALSE(univentor->SetError(13, "Out of range"));
    EXPECT_EQ(univentor->ErrorStr(), "Unknown error when pump is still");
    EXPECT_EQ(univentor->LastError(), 13);
    EXPECT_TRUE(univentor->SetError(0));
    EXPECT_EQ(univentor->ErrorIndex(), 0);
    EXPECT_EQ(univentor->LastError(), 13);  // the last real error is kept
    EXPECT_FALSE(univentor->SetError(15));
    EXPECT_EQ(univentor->ErrorStr(), "Failed to clear volume accumulator");
}

TEST(IsmatecTubing, TheTableAndItsTexts) {
    auto pump = MakePump<TIsmatecIPC_N>();
    ASSERT_EQ(pump->DiameterSpeedInfos().size(), 26u);
    EXPECT_EQ(pump->GetDiameterSpeedString(7), "ID = 0.64 mm (579 ul/min)");
    EXPECT_EQ(pump->GetDiameterSpeedString(25), "ID = 3.17 mm (10.9 ml/min)");
    EXPECT_DOUBLE_EQ(pump->DiameterSpeedInfos()[8].MinSpeed, 0.008105);
    EXPECT_THROW(pump->SetDiameterSpeedIndex(26), ERangeError);
    EXPECT_THROW(pump->SetDiameterSpeedIndex(-1), ERangeError);
    pump->SetDiameterSpeedIndex(3);
    EXPECT_DOUBLE_EQ(pump->CalibratedMaxSpeed(), 0.216);
}

// ---- The Ismatec pump on its emulator

namespace {

class IsmatecPump : public ::testing::Test {
protected:
    void SetUp() override { LoadD2xxLibrary(); }

    void TearDown() override {
        if (FPump)
            FPump.reset();
        DisconnectIpcPort();
        UnloadD2xxLibrary();
        ConnectIpcPort(0, false);  // leaves the simulation
    }

    // The clock moves once the pump has caught up and its answer is in, so a read never times
    // out on a pump that answers.
    template <class F>
    auto Run(F Call) {
        std::int64_t elapsed = 0;
        decltype(Call()) result{};
        RunOnFakeClock(
            FClock,
            [&] {
                result = Call();
                return 0;
            },
            elapsed, [&](std::int64_t) { AwaitCaughtUp(*FAdapters); });
        return result;
    }

    TIsmatecIPC_N& Connected() {
        FPump = MakePump<TIsmatecIPC_N>();
        EXPECT_EQ(Run([&] { return FPump->Connect(); }), 1);
        return *FPump;
    }

    std::string LastCommand() const {
        const auto commands = FEmulator.Commands();
        return commands.empty() ? std::string() : commands.back();
    }

    TTempHome FHome;
    FakeClock FClock{1000000};
    ScopedClock FUseClock{FClock};
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(FClock);
    TScopedD2xxListSource FUseAdapters{FAdapters, FClock};
    TIsmatecPumpEmulator FEmulator{*FAdapters, "IPC0", 1};
    TDevicePtr<TIsmatecIPC_N> FPump;
};

} // namespace

// Every connect sends the tubing, learns the speed digits before it sets the maximum, and
// leaves the pump stopped, withdrawing and under remote control.
TEST_F(IsmatecPump, ConnectingSetsThePumpUp) {
    TIsmatecIPC_N& pump = Connected();
    EXPECT_TRUE(pump.Connected());
    EXPECT_EQ(FEmulator.Commands(),
              (std::vector<std::string>{"-", "#", "I", "+", "[", "[", "!5790", "!", "I", "K", "L"}));
    EXPECT_EQ(pump.SignificantSpeedDigits(), 4);
    EXPECT_DOUBLE_EQ(pump.CalibratedMaxSpeed(), 0.579);
    EXPECT_FALSE(pump.Running());
}

TEST_F(IsmatecPump, SpeedIsSentInPerMillOfTheMaximum) {
    struct Case {
        double speed;
        const char* command;
        std::int32_t perMill;
    };
    const std::vector<Case> cases{
        {0.0058, "S00010", 10},
        {0.7, "S01000", 1000},    // above the maximum: the maximum
        {0.2895, "S00500", 500},
        {0.005, "I", 500},        // 9 per mill: stopped instead, the speed kept
    };
    TIsmatecIPC_N& pump = Connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Run([&] {
            pump.SetSpeedMLPerMin(c.speed);
            return 0;
        });
        EXPECT_EQ(LastCommand(), c.command);
        EXPECT_EQ(pump.PerMillSpeed(), c.perMill);
    }
    const std::size_t sent = FEmulator.Commands().size();
    EXPECT_EQ(ErrorOf([&] { pump.SetSpeedMLPerMin(-0.1); }), "Pump speed cannot be a negative value");
    EXPECT_EQ(FEmulator.Commands().size(), sent);
}

// 0.57 x 100 is 56.999... in binary: truncated it would set 0.56 mm tubing.
TEST_F(IsmatecPump, TheTubingIsSentInHundredthsOfAMillimetre) {
    TIsmatecIPC_N& pump = Connected();
    Run([&] {
        pump.SetDiameterSpeedIndex(6);
        return 0;
    });
    const auto commands = FEmulator.Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
              (std::vector<std::string>{"+", "+0057", "["}));
    EXPECT_DOUBLE_EQ(pump.CalibratedMaxSpeed(), 0.464);
}

TEST_F(IsmatecPump, AZeroMaximumStopsThePump) {
    TIsmatecIPC_N& pump = Connected();
    TMemoryStream stream(TLeRecordBytes().I16(4232).I16(4).I32(1).I32(7).F64(0.0).I32(0).U8(1).U8(0).Data);
    Run([&] {
        pump.ReadFromStream(stream);
        pump.SetSpeedMLPerMin(0.3);
        return 0;
    });
    EXPECT_EQ(LastCommand(), "I");
    EXPECT_EQ(pump.PerMillSpeed(), 0);
}

TEST_F(IsmatecPump, SimulatedItConnectsWithoutAnAdapterButNeverWithoutTheLibrary) {
    FEmulator.Device().Unplug();
    FPump = MakePump<TIsmatecIPC_N>();
    FPump->SetSimulate(true);
    EXPECT_EQ(Run([&] { return FPump->Connect(); }), 1);
    EXPECT_TRUE(FPump->Connected());
    FPump->Disconnect();

    UnloadD2xxLibrary();
    FPump->SetSimulate(true);
    EXPECT_EQ(FPump->Connect(), 0);
    EXPECT_FALSE(FPump->Connected());
}

TEST_F(IsmatecPump, RunningCountsTheVolumeEachWay) {
    TIsmatecIPC_N& pump = Connected();
    Run([&] {
        pump.SetSpeedMLPerMin(0.579);
        return pump.Start();
    });
    ASSERT_TRUE(pump.Running());
    // The harness may move the clock a step past the call: count from what is shown now.
    const double started = pump.DispensedVolume();
    EXPECT_GE(started, 0.0);
    FClock.advance(60000);
    EXPECT_NEAR(pump.DispensedVolume(), started + 0.579, 1e-9);
    Run([&] {
        pump.SetDirection(pdInfuse);
        return 0;
    });
    EXPECT_EQ(LastCommand(), "J");
    const double turned = pump.DispensedVolume();
    FClock.advance(30000);
    EXPECT_NEAR(pump.DispensedVolume(), turned - 0.2895, 1e-9);
    Run([&] { return pump.Stop(); });
    const double stopped = pump.DispensedVolume();
    FClock.advance(60000);
    EXPECT_EQ(pump.DispensedVolume(), stopped);
}

// The maximum speed and the emptying time are reckoned in floating point: a stroke volume far
// beyond any syringe gives a large speed, never an overflowed negative one.
TEST(PumpSettings, AHugeStrokeVolumeGivesAPositiveMaximum) {
    auto pump = MakePump<TUniventorPump>();
    pump->SetStrokeLengthInMm(50.0);
    pump->SetStrokeVolumeInUl(400000000);
    EXPECT_DOUBLE_EQ(pump->MaxSpeedMLPerMin(), 400000000.0 * 6 / 50.0 / 1000);
    EXPECT_GT(pump->MinSpeedMLPerMin(), 0);
}

// Unplugged while it runs and nobody sends it a command: the port's hang-up is enough. The
// window's watch loses the pump without a command, the count stands, and no command was tried.
TEST_F(IsmatecPump, APortThatHangsUpLosesTheRunningPumpWithoutACommand) {
    TIsmatecIPC_N& pump = Connected();
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    FClock.advance(60000);
    EXPECT_FALSE(pump.WatchPort());  // plugged: nothing to see
    const std::size_t commands = FEmulator.Commands().size();
    FEmulator.Device().Unplug();
    ASSERT_TRUE(RealWait([&] { return pump.WatchPort(); }, MustComeLimit));  // the hang-up reaches the port's reader
    EXPECT_FALSE(pump.Connected());
    EXPECT_FALSE(pump.Running());
    EXPECT_EQ(pump.LostReason(), PortGoneReason);
    EXPECT_EQ(PumpStatus(&pump).Text, "Pump lost: its adapter is gone");
    EXPECT_FALSE(PumpCtrlEnables(&pump).Stop);
    const double kept = pump.DispensedVolume();
    FClock.advance(60000);
    EXPECT_EQ(pump.DispensedVolume(), kept);
    EXPECT_FALSE(pump.WatchPort());  // lost once
    EXPECT_EQ(FEmulator.Commands().size(), commands);
}

// Unplugged while running: Stop cannot reach the pump, which is then lost, not "Connected";
// the status says so, and a Connect finds the pump again once it is back.
TEST_F(IsmatecPump, AnUnpluggedPumpIsLostAndAConnectFindsItAgain) {
    TIsmatecIPC_N& pump = Connected();
    ASSERT_TRUE(Run([&] { return pump.Start(); }));
    FEmulator.Device().Unplug();
    EXPECT_FALSE(Run([&] { return pump.Stop(); }));
    EXPECT_FALSE(pump.Connected());
    EXPECT_EQ(pump.LostReason(), "its adapter no longer takes commands");
    EXPECT_EQ(PumpStatus(&pump).Text, "Pump lost: its adapter no longer takes commands");
    EXPECT_EQ(PumpStatus(&pump).ImageIndex, StatusImageError);

    TIsmatecPumpEmulator back{*FAdapters, "IPC1", 1};
    EXPECT_EQ(Run([&] { return pump.Connect(); }), 1);
    EXPECT_TRUE(pump.Connected());
    EXPECT_EQ(pump.LostReason(), "");
    EXPECT_EQ(PumpStatus(&pump).Text, "Connected");
}

// ---- The Ismatec pump whose answers come late or not at all

namespace {

class IsmatecAnswers : public IsmatecPump, public ::testing::WithParamInterface<TPumpAnswerCase> {
protected:
    // What the window shows is what the pump does, or that it is not known, with Stop offered.
    void ExpectShownAsThePumpIs(const char* When) {
        SCOPED_TRACE(When);
        const TDeviceStatus status = PumpStatus(FPump.get());
        if (FPump->StateUnknown()) {
            ++FUnknownSamples;
            EXPECT_EQ(status.Text, PumpStateUnknownText);
            EXPECT_TRUE(PumpCtrlEnables(FPump.get()).Stop);
        } else {
            EXPECT_EQ(FPump->Running(), FEmulator.Running());
            EXPECT_EQ(status.Text, "Connected");
            EXPECT_EQ(PumpCtrlEnables(FPump.get()).Stop, FEmulator.Running());
        }
    }
    // The pump is left alone; late answers come meanwhile and wait in the port.
    void Wait(std::int64_t Ms) {
        FClock.advance(Ms);
        AwaitCaughtUp(*FAdapters);
    }

    int FUnknownSamples = 0;
};

} // namespace

// Two runs of 20 s at the maximum: the count is what the pump moved, and after every command
// and wait the state shown is the pump's or unknown, never stopped while it runs.
TEST_P(IsmatecAnswers, TheCountIsWhatThePumpMovedAndTheStateShownIsThePumpsOrUnknown) {
    const TPumpAnswerCase& c = GetParam();
    TIsmatecIPC_N& pump = Connected();
    Run([&] {
        pump.SetSpeedMLPerMin(0.579);
        return 0;
    });
    RunPumpAnswerCase(
        c, FEmulator, "H", "I", [&](bool Start) { Run([&] { return Start ? pump.Start() : pump.Stop(); }); },
        [&](std::int64_t Ms) { Wait(Ms); }, [&](const char* When) { ExpectShownAsThePumpIs(When); });
    ExpectCountAgrees(pump.DispensedVolume(), FEmulator.WithdrawnUl());
    // Only an answer that never came leaves the state unknown: the driver waits 1 s at most.
    EXPECT_EQ(FUnknownSamples > 0, c.DelayMs > 0 || c.DropStart || c.DropStop);
}

INSTANTIATE_TEST_SUITE_P(Answers, IsmatecAnswers, ::testing::ValuesIn(PumpAnswerCases()), PumpAnswerCaseName);
