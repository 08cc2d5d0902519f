// The automatic gain of the measuring thread: on a scripted instrument whose decay amplitude is
// chosen by the test, and on the simulated instrument through the whole pipeline.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/capture/tests/CapturePipelineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

namespace pellion {
namespace {

using pellion::testing::CapturePipelineTest;

// Decays whose peak value is Amplitude(total gain); failing with code 0 where Fails(gain) holds.
// The gains of every decay asked for are kept.
class TScriptedGainInstr : public TKSeriesSoftInstr {
public:
    using TKSeriesSoftInstr::TKSeriesSoftInstr;

    bool MeasureCaptureItem(TCaptureItemMeasurement& Item) override {
        if (Item.MeasCommand != TMeasurementCommand::mcGetTemperaturesAndDecayCurve)
            return TKSeriesSoftInstr::MeasureCaptureItem(Item);
        const TDecayMeasSettings& s = Item.DecayMeasSettings;
        const double gain = s.DecayGain * s.XtalDriveGain;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Measured.push_back(s);
        }
        Item.ErrorCode = Fails && Fails(gain) ? 0 : 1;
        const double a = Amplitude(gain);
        Item.MeasData.MaxDecayY = a;
        Item.MeasData.MinDecayY = -a / 2;
        Item.MeasData.Overflow = false;
        return Item.ErrorCode == 1;
    }
    std::vector<TDecayMeasSettings> MeasuredSettings() {
        std::lock_guard<std::mutex> guard(Lock);
        return Measured;
    }

    std::function<double(double)> Amplitude = [](double) { return 0.0; };
    std::function<bool(double)> Fails;

private:
    std::mutex Lock;
    std::vector<TDecayMeasSettings> Measured;
};

class AdjustGainTest : public CapturePipelineTest {
protected:
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override {
        return MakeInstrument<TScriptedGainInstr>(FOps, FLink);
    }
    TScriptedGainInstr& Scripted() { return static_cast<TScriptedGainInstr&>(*FInstr); }

    // A decay item measured at DecayGain x DriveGain with peak Amplitude, window 900..1100.
    std::shared_ptr<TCaptureItem> MeasuredItem(double DecayGain, double DriveGain, double Amplitude,
                                               bool AutoDecay = true, bool AutoDrive = false) {
        auto item = CommandItem(TMeasurementCommand::mcGetTemperaturesAndDecayCurve);
        item->DecayMeasSettings.DecayGain = DecayGain;
        item->DecayMeasSettings.XtalDriveGain = DriveGain;
        item->AutoDecayGain = AutoDecay;
        item->AutoXtalDriveGain = AutoDrive;
        item->MinPreferredDecayValue = 900;
        item->MaxPreferredDecayValue = 1100;
        item->MeasData.MaxDecayY = Amplitude;
        item->MeasData.MinDecayY = -Amplitude;
        item->ErrorCode = 1;
        return item;
    }

    bool AdjustGainOf(const std::shared_ptr<TCaptureItem>& Item) {
        MakeIdleMeasuringThread();
        FMeasuring->SetCurrentCapItem(Item);
        bool result = false;
        RunStep([&] { result = FMeasuring->AdjustGain(); });
        return result;
    }
};

// Nothing to gain: no decay is measured again and the gains stay.
TEST_F(AdjustGainTest, StaysWhereNoStepCanHelp) {
    const TMainPcbLimitsAndValues l = FInstr->InstrSettings();
    struct Case {
        const char* what;
        double decayGain, driveGain, amplitude;
        bool autoDecay, autoDrive;
    };
    const Case cases[] = {
        {"in the window", 10, 0.5, 1000, true, false},
        {"on the window's edge", 10, 0.5, 1100, true, true},
        {"too small, decay gain above 0.99 x its maximum", 0.995 * l.DecayGainMax, 0.5, 300, true, false},
        {"too small, drive gain above 0.99 x its maximum", 10, 0.995 * l.DriveGainMax, 300, false, true},
        {"too small, total gain above 0.99 x its maximum", l.DecayGainMax, 0.995 * l.DriveGainMax, 300, true, true},
        {"too large, decay gain below 1.01 x its minimum", 1.005 * l.DecayGainMin, 0.5, 1900, true, false},
        {"no automatic gain", 10, 0.5, 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = MeasuredItem(c.decayGain, c.driveGain, c.amplitude, c.autoDecay, c.autoDrive);
        EXPECT_TRUE(AdjustGainOf(item));
        EXPECT_EQ(item->GainAdjustedCounter, 0);
        EXPECT_EQ(item->DecayMeasSettings.DecayGain, c.decayGain);
        EXPECT_EQ(item->DecayMeasSettings.XtalDriveGain, c.driveGain);
    }
    EXPECT_TRUE(Scripted().MeasuredSettings().empty());
}

// The first too-small decay at the lower bound counts with its amplitude: the next gain comes
// from the amplitude ratio (4 x the lower bound here), not from a jump to 3/4 of the range.
TEST_F(AdjustGainTest, AFirstTooSmallDecayAtTheLowerBoundStepsByItsAmplitude) {
    const double lower = FInstr->InstrSettings().DecayGainMin;
    Scripted().Amplitude = [](double Gain) { return 200 * Gain; };  // drive gain 0.5: 100 per unit
    auto item = MeasuredItem(lower, 0.5, 100 * lower);
    EXPECT_TRUE(AdjustGainOf(item));
    const auto measured = Scripted().MeasuredSettings();
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_DOUBLE_EQ(measured[0].DecayGain, 4 * lower);
    EXPECT_DOUBLE_EQ(measured[1].DecayGain, 10);  // 4 x 1000 / 400
    EXPECT_EQ(item->GainAdjustedCounter, 2);
    EXPECT_DOUBLE_EQ(item->MeasData.MaxDecayY, 1000);
}

// A decay that stays too small whatever the gain: ten re-measurements, and the answer is
// whether the last of them succeeded.
TEST_F(AdjustGainTest, TenMissesAnswerTheLastMeasurementsSuccess) {
    struct Case {
        const char* what;
        bool lastFails;
    };
    for (const Case& c : {Case{"the last one measured", false}, Case{"the last one failed", true}}) {
        SCOPED_TRACE(c.what);
        Scripted().Amplitude = [](double) { return 800.0; };
        // The tenth gain is 1.25^10 = 9.3: it fails all three attempts.
        if (c.lastFails)
            Scripted().Fails = [](double Gain) { return Gain > 0.5 * 9; };
        auto item = MeasuredItem(1, 0.5, 800);
        MakeIdleMeasuringThread();
        FMeasuring->ForgivenessGranted();  // the error hand-shake of the failure passes at once
        FMeasuring->SetCurrentCapItem(item);
        bool result = !c.lastFails;
        RunStep([&] { result = FMeasuring->AdjustGain(); });
        EXPECT_EQ(result, !c.lastFails);
        EXPECT_EQ(item->GainAdjustedCounter, 10);
        EXPECT_NEAR(item->DecayMeasSettings.DecayGain, std::pow(1.25, 10), 1e-9);
        Scripted().Fails = nullptr;
        StopPipeline();
    }
    EXPECT_EQ(LoggedErrors().size(), 1u);
}

// A flat decay gives no amplitude to scale from: the step would divide by zero, which ends the
// adjustment as an error instead of a gain of infinity.
TEST_F(AdjustGainTest, AFlatDecayEndsTheAdjustmentAsAnError) {
    auto flat = MeasuredItem(10, 0.5, 0);
    EXPECT_FALSE(AdjustGainOf(flat));
    EXPECT_EQ(flat->GainAdjustedCounter, 0);
    EXPECT_EQ(flat->DecayMeasSettings.DecayGain, 10);
    EXPECT_TRUE(Scripted().MeasuredSettings().empty());
}

class SimulatedAdjustGainTest : public CapturePipelineTest {};

// From the lowest gain the simulated crystal's decay reaches the window within ten steps, with
// either gain or both.
TEST_F(SimulatedAdjustGainTest, AFarGainReachesTheWindowWithinTenSteps) {
    struct Case {
        const char* what;
        bool autoDecay, autoDrive;
    };
    const TMainPcbLimitsAndValues l = FInstr->InstrSettings();
    const double max = FInstr->MaxDecayValue();
    StartPipeline();
    const auto res = Overtone3();
    std::size_t processed = 0;
    for (const Case& c : {Case{"decay gain", true, false}, Case{"drive gain", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.what);
        auto item = DecayItem(res);
        item->DecayMeasSettings.DecayGain = c.autoDecay ? l.DecayGainMin : 5;
        item->DecayMeasSettings.XtalDriveGain = c.autoDrive ? l.DriveGainMin : 0.5;
        item->AutoDecayGain = c.autoDecay;
        item->AutoXtalDriveGain = c.autoDrive;
        item->MinPreferredDecayValue = 0.4 * max;
        item->MaxPreferredDecayValue = 0.5 * max;
        Queue(item);
        ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == processed + 1; }, 60000));
        ++processed;
        EXPECT_EQ(item->ErrorCode, 1);
        EXPECT_GE(item->GainAdjustedCounter, 1);
        EXPECT_LE(item->GainAdjustedCounter, 10);
        const double amplitude = std::max(std::abs(item->MeasData.MinDecayY), std::abs(item->MeasData.MaxDecayY));
        EXPECT_GE(amplitude, 0.4 * max);
        EXPECT_LE(amplitude, 0.5 * max);
    }
    EXPECT_TRUE(LoggedErrors().empty());
}

} // namespace
} // namespace pellion
