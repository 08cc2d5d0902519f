/*
 * Tests TKSeriesSoftInstr, which answers like an instrument by generating decay curves from a
 * modelled crystal in a liquid and pacing its work on the clock. The fixture seeds the generator
 * with 7 for repeatable noise. TearDown resets the global flags that tests set and finalises the
 * globals, whose semaphore uses this test's fake clock. Overtone3 and PacedDecay build settings
 * and items; Fit turns a curve back into frequency and dissipation. Concurrent tests run the
 * instrument on one thread and steer it from another: they wait with waitForSleepers or
 * waitForWaiters until threads are parked on the fake clock, then move time with advance.
 */
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/tests/BoundedThread.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "common/SmartExpCosFit.h"
#include "platform/Clock.h"
#include "testing/FakeClockRun.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>

namespace pellion {
namespace {

using pellion::testing::RunOnFakeClock;
using pellion::testing::TBoundedThread;

// Frequency is in hertz, and dissipation has no unit.
struct TFitResult {
    double Frequency = 0;
    double Dissipation = 0;
};

class KSeriesSoftInstrTest : public ::testing::Test {
protected:
    pellion::testing::TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    pellion::testing::TFakeInstrument FDevice;
    pellion::testing::TFakeLinkSource FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesSoftInstr> FInstr;

    void SetUp() override {
        pellion::testing::TFakeInstrument::Current = &FDevice;
        FInstr = MakeInstrument<TKSeriesSoftInstr>(FOps, FLink);
        FInstr->SetRandomSeed(7);
    }
    // The flags are globals, so each one a test may set is restored here. Otherwise the next test
    // would start halted, shutting down or with a loose contact.
    void TearDown() override {
        SimulateLooseContact = false;
        HaltUsbCommunication = false;
        ApplicationShuttingDown = false;
        // The halt wait goes back to 2147483647 ms, because one test lowers it to 1000.
        SimulatedInstrRunWaitMs = 2147483647;
        FinalizeGlobals();  // its semaphore runs on this test's clock
    }

    // A decay paced for 14 ms on the fake clock.
    TCaptureItemMeasurement PacedDecay() {
        TCaptureItemMeasurement item;
        item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
        item.DecayMeasSettings = Overtone3();
        FInstr->PrepareMeasData(item.MeasData, item.DecayMeasSettings, true);
        return item;
    }

    // A third-overtone decay: drive 14.85 MHz, mixed down by 75 kHz.
    TDecayMeasSettings Overtone3(std::int32_t Average = 1) {
        TDecayMeasSettings s = FInstr->LastMeasSettings();
        s.DecayType = 2;
        s.DecayAverage = Average;
        s.Wavelength = 1024;
        s.XtalDriveFreq = 14850000;
        s.MixFreq = 14850000 - 75000;
        return s;
    }

    static TFitResult Fit(const TDecayMeasSettings& S, const TDoubleArray& Y) {
        TDoubleArray x(Y.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = double(i) / S.DecaySamplingFreq;
        TSmartExpCosFit fit;
        fit.SetStart(10);
        fit.SetStop(std::int32_t(Y.size()) - 1);
        TDoubleArray p(5, 0.0);
        EXPECT_TRUE(fit.EstimateParams(x, Y, p));
        EXPECT_TRUE(fit.Execute(x, Y, p, TIntArray{0, 1, 2, 3, 4}));
        TFitResult r;
        // p[1] is the angular beat frequency, so dividing by 2π gives hertz, which is added to the
        // mix frequency. p[0] is the decay time τ, and the dissipation is 1/(π f τ). For example,
        // f = 5e6 Hz with τ = 200e-6 s gives about 3.2e-4.
        r.Frequency = S.MixFreq + std::abs(p[1]) / (2 * std::numbers::pi);
        r.Dissipation = 1 / (std::numbers::pi * r.Frequency * p[0]);
        return r;
    }
};

TEST_F(KSeriesSoftInstrTest, LiquidLoadingFollowsKanazawa) {
    const TSimulatedResonance fundamental = FInstr->SimulatedResonance(4950000);
    EXPECT_EQ(fundamental.Overtone, 1);
    EXPECT_NEAR(fundamental.Dissipation, 2.86e-4, 0.01e-4);
    // At the 4.95 MHz fundamental, the liquid gives a shift of about -708 Hz and a dissipation of
    // about 2.86e-4.
    EXPECT_NEAR(fundamental.FrequencyShift, -708, 1);
    const TSimulatedResonance third = FInstr->SimulatedResonance(14850000);
    EXPECT_EQ(third.Overtone, 3);
    // The Kanazawa shift grows with the square root of the overtone: -708 × √3 ≈ -1226, matching
    // the expected -1227 within 1 Hz.
    EXPECT_NEAR(third.Frequency, 3 * 4950000.0 - 1227, 1);
    // Four times the fundamental is an even multiple, so it is assigned to overtone 3.
    EXPECT_EQ(FInstr->SimulatedResonance(4 * 4950000.0).Overtone, 3);  // even multiples fall to the odd below
}

TEST_F(KSeriesSoftInstrTest, FittedDecayGivesTheSimulatedResonance) {
    const TDecayMeasSettings s = Overtone3();
    const TSimulatedResonance truth = FInstr->SimulatedResonance(s.XtalDriveFreq);
    TKRSeriesMeasData noisy, clean;
    // A third-overtone settings call yields 1024 samples.
    ASSERT_EQ(FInstr->GenerateDecay(s, noisy), 1024);
    // The same settings with the noise turned off give a clean reference for the second fit.
    FInstr->NoiseAmplitude = 0;
    FInstr->GenerateDecay(s, clean);
    const TFitResult fromNoisy = Fit(s, noisy.DecayCurveY);
    const TFitResult fromClean = Fit(s, clean.DecayCurveY);
    EXPECT_NEAR(fromNoisy.Frequency, 3 * 4950000.0 - 1227, 100);
    EXPECT_NEAR(fromNoisy.Dissipation, truth.Dissipation, 0.25 * truth.Dissipation);
    // The neighbour resonance biases both fits alike; the noise alone moves little.
    EXPECT_NEAR(fromNoisy.Frequency, fromClean.Frequency, 15);
    EXPECT_NEAR(fromNoisy.Dissipation, fromClean.Dissipation, 0.05 * truth.Dissipation);
}

TEST_F(KSeriesSoftInstrTest, AveragingFourDecaysHalvesTheNoise) {
    const auto noiseOf = [&](std::int32_t Average) {
        TDecayMeasSettings s = Overtone3(Average);
        FInstr->NoiseAmplitude = 0;
        TKRSeriesMeasData clean, noisy;
        FInstr->GenerateDecay(s, clean);
        FInstr->NoiseAmplitude = 50;  // well above the rounding to whole samples
        FInstr->GenerateDecay(s, noisy);
        double sum = 0;
        for (std::size_t i = 0; i < clean.DecayCurveY.size(); ++i)
            sum += std::pow(noisy.DecayCurveY[i] - clean.DecayCurveY[i], 2);
        // This is the RMS difference between the noisy and clean curves at one averaging, so the
        // result measures the noise alone.
        return std::sqrt(sum / double(clean.DecayCurveY.size()));
    };
    const double single = noiseOf(1), four = noiseOf(4);
    EXPECT_NEAR(single, 50, 5);
    // Averaging four independent decays divides the noise by √4, so the ratio should be about 0.5.
    EXPECT_NEAR(four / single, 0.5, 0.06);
}

TEST_F(KSeriesSoftInstrTest, DriveOnResonanceSaturatesAndIsFlaggedOverflow) {
    TCaptureItemMeasurement item;
    item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    item.DecayMeasSettings = Overtone3();
    item.DecayMeasSettings.XtalDriveFreq = FInstr->SimulatedResonance(14850000).Frequency;
    item.DecayMeasSettings.XtalDriveGain = 2;  // 480 x 2 x 5 = 4800 beyond the converter
    FInstr->PrepareMeasData(item.MeasData, item.DecayMeasSettings, true);
    std::int64_t elapsed = 0;
    const bool ok = RunOnFakeClock(FClock, [&] { return FInstr->MeasureCaptureItem(item) ? 1 : 0; }, elapsed);
    EXPECT_TRUE(ok);
    EXPECT_EQ(item.ErrorCode, 1);
    EXPECT_TRUE(item.MeasData.Overflow);
    // The saturated curve is held at 2048, and MaxDecayY reports that limit.
    EXPECT_EQ(item.MeasData.MaxDecayY, 2048);
    // Paced like the real acquisition.
    EXPECT_GE(elapsed, TKCommonInstr::GetDecayMeasurementTime(FInstr->LastMeasSettings()));
}

TEST_F(KSeriesSoftInstrTest, LooseContactFailsAfterItsWaits) {
    SimulateLooseContact = true;
    std::int64_t elapsed = 0;
    EXPECT_EQ(RunOnFakeClock(FClock, [&] { return FInstr->Connect(); }, elapsed), 0);
    // The failing connect spends at least 2000 ms of fake time in its waits.
    EXPECT_GE(elapsed, 2000);
    EXPECT_FALSE(FInstr->Connected());
    TCaptureItemMeasurement item;
    item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    item.DecayMeasSettings = Overtone3();
    FInstr->PrepareMeasData(item.MeasData, item.DecayMeasSettings, true);
    RunOnFakeClock(FClock, [&] { return FInstr->MeasureCaptureItem(item) ? 1 : 0; }, elapsed);
    // While disconnected with a loose contact, a decay item ends with ErrorCode 0 after 500 to
    // under 1000 ms.
    EXPECT_EQ(item.ErrorCode, 0);
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 1000);
    SimulateLooseContact = false;
    // Once the contact is restored, the same instrument connects.
    EXPECT_EQ(RunOnFakeClock(FClock, [&] { return FInstr->Connect(); }, elapsed), 1);
    EXPECT_TRUE(FInstr->Connected());
}

// The connect thread asked to stop ends the simulated connect's wait at once: no clock time
// passes, and the attempt connects nothing.
TEST_F(KSeriesSoftInstrTest, AConnectEndsItsWaitWhenTheConnectThreadStops) {
    std::atomic<std::int32_t> result{-1};
    TBoundedThread connecting([&] { result = FInstr->Connect(); });
    // The connect thread must be parked in its wait before the stop request, so the test actually
    // exercises interrupting that wait.
    ASSERT_TRUE(FClock.waitForSleepers(1, 10000));
    const std::int64_t before = FClock.now();
    FInstr->TerminatedSet();
    ASSERT_TRUE(connecting.Join());
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(FInstr->Connected());
    // The clock has not moved, so the stop request, not a time-out, ended the wait.
    EXPECT_EQ(FClock.now(), before);
}

// The settings side changes the liquid while decays are made: every resonance comes from one
// liquid, never from the density of one and the viscosity of another.
TEST_F(KSeriesSoftInstrTest, EachResonanceTakesOneLiquidWhileTheSettingsChangeIt) {
    // Glycerol is given a density of 1260 and a viscosity of 1.4 at the 4.95 MHz fundamental.
    const TSimulatedLiquid water, glycerol{4950000, 1260, 1.4};
    FInstr->SetLiquid(water);
    const double inWater = FInstr->SimulatedResonance(14850000).Frequency;
    FInstr->SetLiquid(glycerol);
    const double inGlycerol = FInstr->SimulatedResonance(14850000).Frequency;
    ASSERT_NE(inWater, inGlycerol);
    std::atomic<bool> stop{false};
    TBoundedThread settings([&] {
        for (std::int32_t i = 0; !stop.load(); ++i)
            FInstr->SetLiquid(i % 2 ? water : glycerol);
    });
    std::int32_t mixed = 0;
    for (std::int32_t i = 0; i < 20000; ++i) {
        const double f = FInstr->SimulatedResonance(14850000).Frequency;
        // A frequency matching neither liquid can only come from one liquid's density paired with
        // the other's viscosity.
        mixed += f != inWater && f != inGlycerol;
    }
    stop = true;
    EXPECT_TRUE(settings.Join());
    EXPECT_EQ(mixed, 0);
}

TEST_F(KSeriesSoftInstrTest, HaltWaitsForRunOutsideTheTransaction) {
    InitializeGlobals();
    // The halt flag holds the transfer until the run semaphore is released.
    HaltUsbCommunication = true;
    TCaptureItemMeasurement item;
    item.MeasCommand = TMeasurementCommand::mcUpdateMeasSettings;
    std::atomic<bool> done{false};
    std::jthread measuring([&] {
        FInstr->MeasureCaptureItem(item);
        done = true;
    });
    ASSERT_TRUE(FClock.waitForSleepers(1));
    // The item has not finished while it is held.
    EXPECT_FALSE(done.load());
    // The GUI can still take the transaction lock while the transfer is held.
    std::uint32_t transaction = 0;
    // The status update returns 1 while the transfer waits, so the hold lies outside the
    // transaction lock.
    EXPECT_EQ(FInstr->UpdateInstrStatus(transaction), 1);
    SimulatedInstrRunSemaphore().release();
    measuring.join();
    EXPECT_EQ(item.ErrorCode, 1);
}

TEST_F(KSeriesSoftInstrTest, SimulatedStatusAndIdentity) {
    std::uint32_t transaction = 0;
    ASSERT_EQ(FInstr->UpdateInstrStatus(transaction), 1);
    const TInstrumentStatus status = FInstr->InstrStatus();
    // Each simulated reading takes one of two neighbouring raw values.
    EXPECT_TRUE(status.AD_ReadSetTemp == 422 || status.AD_ReadSetTemp == 423);
    EXPECT_TRUE(status.AD_ReadActTemp == 221 || status.AD_ReadActTemp == 222);
    std::int32_t model = 0, version = 0;
    FInstr->GetChamberModelAndVersion(model, version);
    EXPECT_EQ(model, 3);
    EXPECT_EQ(FInstr->ChamberCapability(), 3);
    EXPECT_EQ(FInstr->InstrumentFamily(), 5);
    // The simulated identity is fixed: model 3, capability 3, family 5, and this serial text.
    EXPECT_EQ(FInstr->InstrumentSerialNumber(), "Soft instrument");
    TDecayMeasSettings s = Overtone3();
    s.DecayType = 1;
    TKRSeriesMeasData data;
    // The generator accepts only decay type 2, so type 1 triggers an assertion.
    EXPECT_THROW(FInstr->GenerateDecay(s, data), EAssertionFailed);
}

// The abort's first look finds the decay running, so it answers -30 although the decay ends
// during its first poll; the decay returned by itself and keeps its result.
TEST_F(KSeriesSoftInstrTest, AbortAnswersStuckEvenWhenTheDecayEndsDuringTheWait) {
    TCaptureItemMeasurement item = PacedDecay();
    std::jthread measuring([&] { FInstr->MeasureCaptureItem(item); });
    ASSERT_TRUE(FClock.waitForSleepers(1));  // the decay is paced inside its transaction
    std::atomic<std::int32_t> aborted{0};
    std::jthread aborting([&] { aborted = FInstr->AbortPendingMeasurement(); });
    // Two threads are waiting: the paced decay and the abort, which found the decay running and
    // began its poll.
    ASSERT_TRUE(FClock.waitForWaiters(2));  // the abort saw it busy and polls
    FClock.advance(20);                     // the decay (14 ms) ends within the first 100 ms poll
    measuring.join();
    // The decay has returned, but the abort is still inside its first poll, so it has not answered
    // yet.
    EXPECT_EQ(aborted.load(), 0);
    FClock.advance(100);
    aborting.join();
    // The abort answers from its first look, before the poll, so it reports stuck.
    EXPECT_EQ(aborted.load(), AbortStuckResult);
    EXPECT_EQ(item.ErrorCode, 1);
    // The decay still ends with ErrorCode 1, and the instrument is no longer busy.
    EXPECT_FALSE(FInstr->Busy());
}

TEST_F(KSeriesSoftInstrTest, AbortAfterTheDecayEndedAnswersDoneWithoutWaiting) {
    TCaptureItemMeasurement item = PacedDecay();
    std::jthread measuring([&] { FInstr->MeasureCaptureItem(item); });
    ASSERT_TRUE(FClock.waitForSleepers(1));
    FClock.advance(20);
    measuring.join();
    std::int64_t elapsed = -1;
    // After the decay has returned, the abort answers 1 at once, with no fake time passing.
    EXPECT_EQ(RunOnFakeClock(FClock, [&] { return FInstr->AbortPendingMeasurement(); }, elapsed), 1);
    EXPECT_EQ(elapsed, 0);
    EXPECT_EQ(item.ErrorCode, 1);
}

// The controller aborts a decay that hangs in the device (the lock is replaced), a status update
// then waits for it, and a second abort replaces the lock that update holds. Both updates run,
// in turn, once the decay has returned.
TEST_F(KSeriesSoftInstrTest, UpdatesAfterTwoAbortsOfAHungDecayRunOnceItReturns) {
    TCaptureItemMeasurement decay = PacedDecay();
    decay.DecayMeasSettings.XtalDriveTime = 10;  // ten seconds in the device
    TBoundedThread measuring([&] { FInstr->MeasureCaptureItem(decay); });
    ASSERT_TRUE(FClock.waitForSleepers(1));
    // asleep counts the threads already parked on the clock. The helper advances time only when
    // one more thread, the polling abort, is asleep, and stops once the abort thread ends.
    std::int32_t asleep = 1;
    const auto abortWhilePolling = [&] {
        std::atomic<std::int32_t> result{0};
        TBoundedThread aborting([&] { result = FInstr->AbortPendingMeasurement(); });
        while (!aborting.Ended())
            if (FClock.waitForSleepers(asleep + 1, 2))
                FClock.advance(100);
        aborting.JoinOrEnd("the abort");
        return result.load();
    };
    std::atomic<std::int32_t> first{0}, second{0};
    std::uint32_t firstNumber = 0, secondNumber = 0;  // each update's own
    EXPECT_EQ(abortWhilePolling(), AbortStuckResult);
    TBoundedThread firstUpdate([&] { first = FInstr->UpdateInstrStatus(firstNumber); });
    // The first update waits behind the decay, adding one sleeper.
    ASSERT_TRUE(FClock.waitForSleepers(++asleep));
    EXPECT_EQ(abortWhilePolling(), AbortStuckResult);  // replaces the lock the update holds
    TBoundedThread secondUpdate([&] { second = FInstr->UpdateInstrStatus(secondNumber); });
    ASSERT_TRUE(FClock.waitForSleepers(++asleep));
    // While the decay still hangs, the first update has not returned.
    EXPECT_EQ(first.load(), 0);
    // Time moves in 100 ms steps until the ten-second decay returns. After that, both waiting
    // updates run one after the other and each returns 1.
    while (!measuring.Ended())
        if (FClock.waitForSleepers(asleep, 2))
            FClock.advance(100);
    measuring.JoinOrEnd("the decay");
    firstUpdate.JoinOrEnd("the first update");
    secondUpdate.JoinOrEnd("the second update");
    EXPECT_EQ(decay.ErrorCode, 1);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    EXPECT_FALSE(FInstr->Busy());
}

TEST_F(KSeriesSoftInstrTest, HaltedTransferGoesOnWhenItsWaitRunsOut) {
    InitializeGlobals();
    HaltUsbCommunication = true;
    // With a 1000 ms limit and no release, the transfer goes on by itself after at least that much
    // time and succeeds.
    SimulatedInstrRunWaitMs = 1000;
    TCaptureItemMeasurement item;
    item.MeasCommand = TMeasurementCommand::mcUpdateMeasSettings;
    std::int64_t elapsed = 0;
    EXPECT_EQ(RunOnFakeClock(FClock, [&] { return FInstr->MeasureCaptureItem(item) ? 1 : 0; }, elapsed,
                             pellion::testing::TNoStep{}, 100),
              1);
    EXPECT_EQ(item.ErrorCode, 1);
    EXPECT_GE(elapsed, 1000);
}

// Whatever ends a halt other than "Run" or its time-out leaves the item not executed: the end of
// the globals (which must not free the gate under the waiter), the instrument's shutdown and the
// program's.
TEST_F(KSeriesSoftInstrTest, HaltedTransferIsLetGoByEveryStop) {
    struct Case {
        const char* stop;
        std::function<void()> apply;
    };
    const Case cases[] = {
        {"globals finalised", [] { FinalizeGlobals(); }},
        {"instrument shut down", [this] { FInstr->Shutdown(); }},
        {"program shutting down", [this] {
             ApplicationShuttingDown = true;
             ASSERT_TRUE(FClock.waitForSleepers(1));
             FClock.advance(500);  // the flag is looked at between slices of the wait
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        // Each case starts from a fresh instrument and freshly initialised globals, because one
        // case shuts the instrument down and another finalises the globals.
        FInstr = MakeInstrument<TKSeriesSoftInstr>(FOps, FLink);
        InitializeGlobals();
        HaltUsbCommunication = true;
        TCaptureItemMeasurement item;
        item.MeasCommand = TMeasurementCommand::mcUpdateMeasSettings;
        std::atomic<int> result{-1};
        TBoundedThread measuring([&] { result = FInstr->MeasureCaptureItem(item) ? 1 : 0; });
        // The transfer must be parked in its halt wait before the stop is applied.
        ASSERT_TRUE(FClock.waitForSleepers(1));
        c.apply();
        measuring.JoinOrEnd("the halted transfer");
        EXPECT_EQ(result.load(), 0);
        // Every stop leaves the item marked ItemNotExecuted, and the call returns false.
        EXPECT_EQ(item.ErrorCode, ItemNotExecuted);
        // The shutdown flag and the globals are reset within the loop, so the next case starts
        // unhalted.
        ApplicationShuttingDown = false;
        FinalizeGlobals();
    }
}

TEST_F(KSeriesSoftInstrTest, SeededDecaysRepeat) {
    const TDecayMeasSettings s = Overtone3();
    TKRSeriesMeasData first, second;
    FInstr->SetRandomSeed(11);
    FInstr->GenerateDecay(s, first);
    FInstr->SetRandomSeed(11);
    FInstr->GenerateDecay(s, second);
    // The same seed gives the same noise, so the two curves are equal sample for sample.
    EXPECT_EQ(first.DecayCurveY, second.DecayCurveY);
}

} // namespace
} // namespace pellion
