// The set-versus-actual temperature calibration's rules, headless, against the real K-series
// instrument class on the test stand's simulated instrument, with a fake controller and time
// on a fake clock.

#include "acquisition/control/service/UCalibrateSetVsActTempModel.h"

#include "acquisition/control/service/tests/CalibrateSetVsActTempStand.h"
#include "testing/FakeClockRun.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>

namespace pellion {
namespace {

using pellion::testing::StandActTemp;
using pellion::testing::StandCalibration;
using pellion::testing::StandConfiguration;
using pellion::testing::TScriptedUserPrompts;

constexpr float StoredOffset = 3;

// What the window would show at one change of the model.
struct TSeen {
    std::string Label;
    bool Calibrate, Apply, Cancel, CanClose;
};

class CalibrateSetVsActTemp : public ::testing::Test {
protected:
    // The window opens on the instrument as it is now.
    TCalibrateSetVsActTempModel& Open() {
        FModel.emplace(Stand.Instr(), Stand.Ctrlr);
        FModel->SetOnChange([this] {
            Seen.push_back({FModel->LabelText(), FModel->CalibrateEnabled(), FModel->ApplyEnabled(),
                            FModel->CancelEnabled(), FModel->CanClose()});
        });
        return *FModel;
    }

    // Runs Call as the GUI would, moving the fake clock while it waits; the fake time it took.
    std::int64_t Run(const std::function<void()>& Call) {
        std::int64_t elapsed = 0;
        pellion::testing::RunOnFakeClock(
            Stand.Fake,
            [&] {
                Call();
                return 0;
            },
            elapsed, {}, 20);
        return elapsed;
    }
    std::int64_t RunCalibrate() {
        return Run([this] { FModel->Calibrate(); });
    }
    std::int64_t RunApply(TModalResult& Result) {
        return Run([&] { Result = FModel->Apply(); });
    }
    // The records in both memories, the offset tried on the instrument, "Calibrate" done.
    void Calibrated(std::uint16_t Minor) {
        Stand.Store(StandConfiguration(), StandCalibration(Minor, StoredOffset));
        Stand.SetWords(1234, 500, 1000);
        Open();
        RunCalibrate();
        ASSERT_TRUE(FModel->ApplyEnabled());
        Seen.clear();
    }

    pellion::testing::TCalibrationStand Stand;
    TScriptedUserPrompts Prompts;
    pellion::testing::TFakeDesktop Desktop;
    std::optional<TCalibrateSetVsActTempModel> FModel;
    std::vector<TSeen> Seen;
};

TEST_F(CalibrateSetVsActTemp, AveragesHundredReadingsUnderTheLockWithTheBackgroundMeasurementOff) {
    Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
    Stand.SetWords(1234, 517, 1003);
    Open();
    TCalibrateSetVsActTempModel::TTemperatureAverages averages;
    const std::int64_t elapsed = Run([&] { averages = FModel->AverageTemperatureReadings(); });

    EXPECT_TRUE(averages.Valid);
    EXPECT_EQ(averages.SetTempDac, 517);
    EXPECT_EQ(averages.ActTempDac, 1003);
    EXPECT_EQ(averages.ActTemp, StandActTemp(1003));
    EXPECT_EQ(elapsed, 99 * 20);  // 100 readings, 20 ms apart
    EXPECT_EQ(Stand.Ctrlr.LockUses, 100);
    EXPECT_EQ(Stand.Ctrlr.BackgroundSwitches, (std::vector<bool>{false, true}));
    EXPECT_EQ(Desktop.BusyDepth, 0);
}

TEST_F(CalibrateSetVsActTemp, SetAndActualEqualAtMinusThirtyTakeMinusThirtyWithoutAWalk) {
    Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
    Stand.SetWords(0, 500, 1030);  // raw 1000 - (-30) is the actual word
    Open();
    RunCalibrate();

    EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), -30);
    EXPECT_EQ(Stand.Instr().GetDesiredSetTemperature(), StandActTemp(1030));
    EXPECT_TRUE(Prompts.MessageTexts().empty());
    EXPECT_TRUE(FModel->ApplyEnabled());
    EXPECT_FALSE(FModel->CalibrateEnabled());
}

// The set word puts the change of sign of Tset - Tact at 1000 + 0.001 W - ActWord.
TEST_F(CalibrateSetVsActTemp, TheWalkEndsWithinAThousandthOfTheChangeOfSignAndTheDisplayFollows) {
    struct Case {
        std::uint16_t setWord, actWord;
        double change;
    };
    for (const Case& c : {Case{1234, 1000, 1.234}, Case{500, 1013, -12.5}, Case{500, 971, 29.5},
                          Case{9, 1030, -29.991}}) {
        SCOPED_TRACE(c.change);
        Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
        Stand.SetWords(c.setWord, 500, c.actWord);
        Stand.Ctrlr.Reset();
        TCalibrateSetVsActTempModel model(Stand.Instr(), Stand.Ctrlr);
        Run([&] { model.Calibrate(); });

        const double offset = Stand.Instr().MeasSetDacOffset();
        EXPECT_NEAR(offset, c.change, 0.001);
        ASSERT_EQ(Stand.Ctrlr.DesiredSetTemps.size(), 1u);
        EXPECT_EQ(Stand.Ctrlr.DesiredSetTemps[0], Stand.Instr().GetDesiredSetTemperature());
        EXPECT_NEAR(Stand.Ctrlr.DesiredSetTemps[0], StandActTemp(c.actWord), 0.001 * 2 / 64);
        EXPECT_TRUE(model.ApplyEnabled());
        EXPECT_FALSE(model.CalibrateEnabled());
        EXPECT_EQ(Stand.Ctrlr.BackgroundSwitches, (std::vector<bool>{false, true, false}));
        EXPECT_FALSE(Stand.Ctrlr.Background);
        EXPECT_EQ(model.OriginalDacOffset(), StoredOffset);
    }
    EXPECT_TRUE(Prompts.MessageTexts().empty());
}

TEST_F(CalibrateSetVsActTemp, NoChangeOfSignWithinThirtyLeavesTheOffsetAndTellsWhy) {
    for (const std::uint16_t actWord : {900, 1100}) {  // changes at 100 and -100
        SCOPED_TRACE(actWord);
        Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
        Stand.SetWords(0, 500, actWord);
        Stand.Ctrlr.Reset();
        Prompts.Clear();
        TCalibrateSetVsActTempModel model(Stand.Instr(), Stand.Ctrlr);
        Run([&] { model.Calibrate(); });

        EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::TooLargeText});
        EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), StoredOffset);
        EXPECT_TRUE(Stand.Ctrlr.DesiredSetTemps.empty());
        EXPECT_TRUE(model.CalibrateEnabled());
        EXPECT_FALSE(model.ApplyEnabled());
        EXPECT_TRUE(Stand.Ctrlr.Background);
    }
}

// While it reads, the window says which step runs and how long it takes at most; only
// "Cancel" may be pressed and the window may not close.
TEST_F(CalibrateSetVsActTemp, WhileCalibratingItShowsItsProgressAndOnlyCancelMayBePressed) {
    Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
    Stand.SetWords(1234, 500, 1000);
    Open();
    RunCalibrate();
    ASSERT_EQ(Seen.size(), 104u);  // busy, 100 readings, the walk, not busy, the instruction back
    for (std::size_t i = 0; i + 2 < Seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(Seen[i].Calibrate || Seen[i].Apply || Seen[i].CanClose);
        EXPECT_TRUE(Seen[i].Cancel);
    }
    // The stand answers at once: each reading is its pause of 20 ms.
    EXPECT_EQ(Seen[1].Label, "Calibrating, step 1 of 2: reading the temperatures (1 of 100), at most about 2 s "
                             "left. Cancel ends it.");
    EXPECT_EQ(Seen[100].Label, "Calibrating, step 1 of 2: reading the temperatures (100 of 100), at most about 0 s "
                               "left. Cancel ends it.");
    EXPECT_EQ(Seen[101].Label, TCalibrateSetVsActTempModel::WalkProgressText);
    EXPECT_EQ(Seen.back().Label, TCalibrateSetVsActTempModel::InstructionText);
    EXPECT_TRUE(FModel->CanClose());
    EXPECT_TRUE(FModel->CancelEnabled());
    EXPECT_TRUE(FModel->ApplyEnabled());
}

// "Cancel" during the readings ends them at the next one: nothing is tried, nothing is said,
// the background measurement is back, and the window's second Cancel puts back the offset.
TEST_F(CalibrateSetVsActTemp, CancelDuringTheReadingsEndsThemAndTriesNothing) {
    Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
    Stand.SetWords(1234, 500, 1000);
    Open();
    FModel->SetOnChange([this] {
        if (Stand.Ctrlr.LockUses == 10 && FModel->CancelEnabled() && FModel->Busy()) {
            EXPECT_EQ(FModel->Cancel(), mrNone);  // asks only
        }
    });
    const std::int64_t elapsed = RunCalibrate();
    EXPECT_EQ(Stand.Ctrlr.LockUses, 10);
    EXPECT_EQ(elapsed, 10 * 20);
    EXPECT_TRUE(FModel->CancelRequested());
    EXPECT_FALSE(FModel->Busy());
    EXPECT_FALSE(FModel->ApplyEnabled());
    EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), StoredOffset);
    EXPECT_EQ(Stand.Ctrlr.BackgroundSwitches, (std::vector<bool>{false, true}));
    EXPECT_TRUE(Prompts.Prompts().empty());
    EXPECT_EQ(FModel->LabelText(), TCalibrateSetVsActTempModel::InstructionText);
    EXPECT_EQ(FModel->Cancel(), mrCancel);
}

// The record's version decides the place of the offset; both memories get it, the other place
// keeps its value.
TEST_F(CalibrateSetVsActTemp, ApplyStoresTheOffsetInThePlaceOfTheRecordsVersionInBothMemories) {
    for (const std::uint16_t minor : {1, 2}) {
        SCOPED_TRACE(minor);
        Stand.Store(StandConfiguration(), StandCalibration(minor, StoredOffset));
        Stand.SetWords(1234, 500, 1000);
        Stand.Ctrlr.Reset();
        Prompts.Clear();
        TCalibrateSetVsActTempModel model(Stand.Instr(), Stand.Ctrlr);
        Run([&] { model.Calibrate(); });
        const auto tried = float(Stand.Instr().MeasSetDacOffset());
        TModalResult result = mrNone;
        Run([&] { result = model.Apply(); });

        EXPECT_EQ(result, mrOk);
        EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::AppliedText});
        for (const std::int32_t memory : {EepromParameterMemory, EepromDataMemory}) {
            TInstrumentParCalibrate read;
            Stand.ReadBack(memory, read);
            if (minor == 1) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(read.Cnfg1().AdcActMath[2]), std::bit_cast<std::uint32_t>(tried));
                EXPECT_EQ(read.Cnfg1().TempMins, 4);  // where minor 2 keeps the offset
            } else {
                EXPECT_EQ(read.Cnfg2().MeasSetDacOffset, tried);
                EXPECT_EQ(read.Cnfg2().AdcActMath[2], 0);
            }
        }
        EXPECT_EQ(Stand.Instr().CalibrateEEPROM(), [&] {
            TInstrumentParCalibrate read;
            Stand.ReadBack(EepromParameterMemory, read);
            return read;
        }());
        EXPECT_TRUE(model.CalibrateEnabled());
        EXPECT_FALSE(model.ApplyEnabled());
        EXPECT_TRUE(Stand.Ctrlr.Background);
    }
}

TEST_F(CalibrateSetVsActTemp, ApplyWaitsTenSecondsMoreOnlyWhileTheBackgroundMeasurementRuns) {
    Calibrated(2);
    Stand.Ctrlr.Background = true;  // the controller turned it on again meanwhile
    TModalResult result = mrNone;
    EXPECT_EQ(RunApply(result), 10000 + 5000 + 2000 + 2000);
    EXPECT_EQ(result, mrOk);
    ASSERT_EQ(Seen.size(), 5u);
    EXPECT_EQ(Seen[1].Label, TCalibrateSetVsActTempModel::PreparingText);
    EXPECT_EQ(Seen[2].Label, TCalibrateSetVsActTempModel::ApplyingText);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(Seen[i].Calibrate || Seen[i].Apply || Seen[i].Cancel || Seen[i].CanClose);
    }
    EXPECT_EQ(Seen[4].Label, TCalibrateSetVsActTempModel::InstructionText);
    EXPECT_TRUE(Seen[4].Calibrate && Seen[4].Cancel && Seen[4].CanClose && !Seen[4].Apply);

    Seen.clear();
    Prompts.Clear();
    Calibrated(2);
    EXPECT_FALSE(Stand.Ctrlr.Background);
    EXPECT_EQ(RunApply(result), 5000 + 2000 + 2000);
    EXPECT_EQ(result, mrOk);
    ASSERT_GE(Seen.size(), 2u);
    EXPECT_EQ(Seen[1].Label, TCalibrateSetVsActTempModel::ApplyingText);
}

// A memory that keeps its old offset (the link library finds the write does not verify, and
// leaves the data memory alone): three writes, each read back, then the failure; the
// instrument takes the records as they now read.
TEST_F(CalibrateSetVsActTemp, AnOffsetThatNeverSticksIsWrittenThreeTimesThenReportedAndReread) {
    Calibrated(2);
    Stand.StickParameterBits(pellion::testing::CalibOffsetAddress + 3, 0xFF);
    const std::int32_t writes = Stand.MemoryRequests(KSLNK_MEMORY_PARAMETER, true);
    TModalResult result = mrNone;
    EXPECT_EQ(RunApply(result), 5000 + 3 * (2000 + 2000));
    EXPECT_EQ(result, mrAbort);
    EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::ApplyFailedText});
    EXPECT_EQ(Prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtWarning);
    const std::int32_t written = Stand.MemoryRequests(KSLNK_MEMORY_PARAMETER, true) - writes;
    EXPECT_GT(written, 0);
    EXPECT_EQ(written % 3, 0);  // the same writes three times

    TInstrumentParCalibrate read;
    Stand.ReadBack(EepromParameterMemory, read);
    EXPECT_NE(read.Cnfg2().MeasSetDacOffset, float(Stand.Instr().MeasSetDacOffset()));
    EXPECT_NE(read.Cnfg2().MeasSetDacOffset, StoredOffset);  // the bits that did stick
    EXPECT_EQ(Stand.Instr().CalibrateEEPROM(), read);
    EXPECT_TRUE(Stand.Ctrlr.Background);
}

TEST_F(CalibrateSetVsActTemp, AnImplausibleConfigurationIsReadEightTimesAndNothingIsWritten) {
    TInstrumentParConfig zeros = StandConfiguration();
    TParConfigCnfg2 c = zeros.Cnfg2();
    c.ucSNO_unit = {};
    c.usPeltCurrent = 0;
    c.usPeltSwitch = 0;
    zeros.SetCnfg2(c);
    Stand.Store(zeros, StandCalibration(2, StoredOffset));
    Stand.SetWords(1234, 500, 1000);
    Open();
    RunCalibrate();
    ASSERT_TRUE(FModel->ApplyEnabled());
    const std::int32_t reads = Stand.ParameterReads();
    const std::int32_t writes =
        Stand.MemoryRequests(KSLNK_MEMORY_DATA, true) + Stand.MemoryRequests(KSLNK_MEMORY_PARAMETER, true);
    TModalResult result = mrNone;
    EXPECT_EQ(RunApply(result), 5000 + 7 * 1000);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(Stand.ParameterReads() - reads, 8);
    EXPECT_EQ(Stand.MemoryRequests(KSLNK_MEMORY_DATA, true) + Stand.MemoryRequests(KSLNK_MEMORY_PARAMETER, true),
              writes);
    EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::ReadFailedText});
    EXPECT_TRUE(Stand.Ctrlr.Background);
    EXPECT_TRUE(FModel->CalibrateEnabled());
}

// Version 1 keeps drive gains where version 0 keeps the offset.
TEST_F(CalibrateSetVsActTemp, ARecordOfMajorVersionOneGetsNoOffset) {
    TInstrumentParCalibrate major1 = StandCalibration(2, StoredOffset);
    major1.usMajor = 1;
    Stand.Store(StandConfiguration(), major1);
    Stand.SetWords(1234, 500, 1000);
    Open();
    RunCalibrate();
    const std::int32_t writes = Stand.MemoryRequests(KSLNK_MEMORY_DATA, true);
    TModalResult result = mrNone;
    RunApply(result);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{TCalibrateSetVsActTempModel::NoOffsetPlaceText});
    EXPECT_EQ(Stand.MemoryRequests(KSLNK_MEMORY_DATA, true), writes);
}

TEST_F(CalibrateSetVsActTemp, CancelPutsBackTheOffsetOfTheStartAndClosingGivesBackTheBackgroundMeasurement) {
    Calibrated(2);
    ASSERT_NE(Stand.Instr().MeasSetDacOffset(), StoredOffset);
    EXPECT_FALSE(Stand.Ctrlr.Background);
    EXPECT_EQ(FModel->Cancel(), mrCancel);
    EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), StoredOffset);
    FModel->Closed();
    EXPECT_TRUE(Stand.Ctrlr.Background);
}

TEST_F(CalibrateSetVsActTemp, ClosingLeavesTheBackgroundMeasurementAloneUnlessACalibrationIsPending) {
    Stand.Store(StandConfiguration(), StandCalibration(2, StoredOffset));
    Stand.Ctrlr.Background = false;  // switched off by someone else
    Open().Closed();
    EXPECT_TRUE(Stand.Ctrlr.BackgroundSwitches.empty());

    Calibrated(2);
    const double tried = Stand.Instr().MeasSetDacOffset();
    FModel->Closed();  // without "Apply": the tried offset stays in the instrument
    EXPECT_EQ(Stand.Ctrlr.BackgroundSwitches.back(), true);
    EXPECT_EQ(Stand.Instr().MeasSetDacOffset(), tried);
}

} // namespace
} // namespace pellion
