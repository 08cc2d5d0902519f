/*
 * Tests the capture item across its whole life: fitting a simulated decay and choosing where each
 * fit starts, turning given fit parameters into frequency, dissipation and residual figures, the
 * spectrum and quick check on decays built by hand, deriving measurement settings from a
 * resonance, ready signals, and handing results to the container and the decay files. The fixture
 * sets up a temporary home, a fake clock, a fake instrument behind a link, a K-series soft
 * instrument and a current container, and tears them down in reverse. Most tests bind an item to
 * the third overtone of sensor 0 and let the simulated instrument fill its decay with a fixed seed
 * before fitting.
 */
#include "acquisition/core/capture/UCaptureItem.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/capture/tests/EstimatedOvertone.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "acquisition/core/capture/tests/Kanazawa.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiRtl.h"
#include "testing/MessageRecorder.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace pellion {
namespace {

constexpr double Pi = std::numbers::pi;
constexpr double F0 = 4.95e6;
constexpr std::int32_t Overtone = 3;

using testing::KanazawaD;
using testing::KanazawaShift;

// The loaded third overtone, 3 × 4.95 MHz − 1227 Hz = 14 848 773 Hz, close to KanazawaShift(3) of
// about −1218 Hz; fitted frequencies are checked within 100 Hz of it.
const double LoadedF3 = Overtone * F0 - 1227;

// Members are built in declaration order and destroyed in reverse, so the fake clock exists before
// ScopedClock installs it and the link exists before FOps refers to it; reordering these fields
// would break that.
class CaptureItemTest : public ::testing::Test {
protected:
    pellion::testing::TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    pellion::testing::TFakeInstrument FDevice;
    pellion::testing::TFakeLinkSource FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesSoftInstr> FInstr;
    std::shared_ptr<TAcqDataContainer> FCntnr;

    // The fake device is made current before the instrument is created, and the container is made
    // current last so capture items reach it through CurrentAcqDataCntnr.
    void SetUp() override {
        pellion::testing::TFakeInstrument::Current = &FDevice;
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        FInstr = MakeInstrument<TKSeriesSoftInstr>(FOps, FLink);
        SetCurrentInstrument(FInstr.get());
        FCntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
        CurrentAcqDataCntnr = FCntnr;
    }
    // Releases the container and the instrument before FinalizeGlobals, the reverse of SetUp, so
    // nothing still holds them when the globals go.
    void TearDown() override {
        CurrentAcqDataCntnr.reset();
        FCntnr.reset();
        SetCurrentInstrument(nullptr);
        FInstr.reset();
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    // The third overtone of sensor 0, estimated near its loaded frequency, everything automatic
    // but the gains.
    std::shared_ptr<TResonance> Overtone3(double EstimatedD = 1.6e-4) {
        // Item 1 of the container's resonances is expected to be overtone 3; the EXPECT records a
        // mismatch but still returns the resonance.
        std::shared_ptr<TResonance> res = FCntnr->Xtals().Resonances().Item(1);
        EXPECT_EQ(res->Overtone(), Overtone);
        // The estimate is placed 40 Hz above the loaded frequency, so a first fit has to move the
        // frequency to land within 100 Hz of LoadedF3. The default EstimatedD of 1.6e-4 is near
        // KanazawaD(3) = 2 × 1218 / 14.85e6 ≈ 1.64e-4.
        testing::SetEstimateAndDecay(*res, LoadedF3 + 40, EstimatedD);
        // Average, length, sampling frequency and drive time are made automatic, so the fixed 16,
        // 768 and 1.5 MHz from SetEstimateAndDecay may be replaced during setup; only the gains
        // stay as given.
        res->SetAutoDecayAverage(true);
        res->SetAutoDecayLength(true);
        res->SetAutoDecaySamplingFreq(true);
        res->SetAutoXtalDriveTime(true);
        return res;
    }

    // Binds a new item to the resonance and derives its measurement settings, the step that must
    // come before Measure fills the decay.
    std::shared_ptr<TCaptureItem> BoundItem(const std::shared_ptr<TResonance>& Res) {
        auto item = std::make_shared<TCaptureItem>();
        item->InitializeWithNewResonance(Res);
        item->SetupDecayMeasSettingsFromRes();
        return item;
    }

    // What the measuring thread does: the simulated instrument fills the decay.
    void Measure(TCaptureItem& Item, std::uint64_t Seed) {
        // A fixed seed makes the simulated noise, and with it every fit below, the same on each
        // run.
        FInstr->SetRandomSeed(Seed);
        FInstr->GenerateDecay(Item.DecayMeasSettings, Item.MeasData);
        // minmax_element dereferences its result, so the generated curve must not be empty; the
        // extremes become the item's MinDecayY and MaxDecayY.
        const auto [lo, hi] = std::minmax_element(Item.MeasData.DecayCurveY.begin(), Item.MeasData.DecayCurveY.end());
        Item.MeasData.MinDecayY = *lo;
        Item.MeasData.MaxDecayY = *hi;
        // Marks the spectrum figures as stale, so they are computed again for the new decay.
        Item.SetFFTApexParametersUpdated(false);
    }
};

// ---- The fit

TEST_F(CaptureItemTest, AFirstFitGoesThroughTheEstimateAndTheNextStartsFromIt) {
    auto item = BoundItem(Overtone3());
    Measure(*item, 11);
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    EXPECT_EQ(item->LastFitStart(), TFitStart::fsEstimate);
    const TResonanceSettings& r = item->ResWC();
    EXPECT_TRUE(r.FitParamsOK());
    EXPECT_NEAR(r.FittedFreq(), LoadedF3, 100);
    // Allows 25% around KanazawaD(3), about ±4.1e-5 around 1.64e-4.
    EXPECT_NEAR(r.FittedD(), KanazawaD(Overtone), 0.25 * KanazawaD(Overtone));
    EXPECT_GT(r.PeakPurity(), 50);
    EXPECT_LE(r.PeakPurity(), 100);
    // The fit covers an inclusive range, from the first good point up to the desired last index.
    EXPECT_EQ(r.FittedDecayPoints(),
              item->DesiredLastDecayFitIndex() - item->MeasData.FirstGoodDecayPoint + 1);

    // The controller sets the next measurement up from this fit: the drive follows F.
    item->SetupDecayMeasSettingsFromRes();
    EXPECT_NEAR(item->DecayMeasSettings.XtalDriveFreq, item->ResWC().FittedFreq(), 0.1);
    Measure(*item, 12);
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    // The second fit on a new decay starts from the previous fit's parameters rather than from the
    // estimate.
    EXPECT_EQ(item->LastFitStart(), TFitStart::fsPrevious);
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF3, 100);
}

// The purity goes from the decay to the resonance's class and hint in one unit, percent: a
// clean simulated decay is far above the acceptance's 60 and in the best class, and the hint
// shows the measured value itself.
TEST_F(CaptureItemTest, AMeasuredPurityReachesClassAndHintInPercent) {
    auto res = Overtone3();
    auto item = BoundItem(res);
    Measure(*item, 11);
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    const double purity = item->ResWC().PeakPurity();
    ASSERT_GE(purity, 60);
    ASSERT_LE(purity, 100);

    // Copies the measured purity onto the resonance and sets the flags that class and hint depend
    // on: included resonance and sensor, an OK fit, and found by QuickSearch.
    res->SetPeakPurity(purity);
    res->SetInclude(true);
    dynamic_cast<TXtal&>(*res->Xtal()).SetInclude(true);
    res->SetFitParamsOK(true);
    res->SetQuickSearched(true);
    // Index 0 is the best purity class, and it is expected to use SpectralPurityColor0.
    EXPECT_EQ(res->PeakPurityIndex(), 0);
    EXPECT_EQ(res->PeakPurityColor(), SpectralPurityColor0);
    // ShowPeakPurityHint is a global; it is reset right after use so later tests see the default.
    ShowPeakPurityHint = true;
    const std::string text = res->GetResonanceInfoStr();
    ShowPeakPurityHint = false;
    EXPECT_EQ(text, "Found by QuickSearch (" + FloatToStrF(purity, 1) + "%)");
    // stod reads the number after '(' and stops at '%', so the hint's one decimal is compared with
    // the purity within 0.05.
    const double shown = std::stod(text.substr(text.find('(') + 1));
    EXPECT_NEAR(shown, purity, 0.05);
}

// Past the desired last index the residuals are this fit's, not what an earlier, longer fit
// left there.
TEST_F(CaptureItemTest, ResidualsBeyondTheFitWindowComeFromThisFit) {
    auto item = BoundItem(Overtone3());
    Measure(*item, 21);
    // Fills every residual with 1e6, so any point the fit leaves untouched would show up as a huge
    // value.
    item->Residuals.assign(item->MeasData.DecayCurveY.size(), 1e6);  // an earlier fit's leftovers
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    const std::int32_t last = item->MeasData.LastGoodDecayPoint;
    // The last good point lies past the desired last fit index, so index `last` is outside the
    // fitted window.
    ASSERT_LT(item->DesiredLastDecayFitIndex(), last);
    EXPECT_LT(item->ResWC().MaxFittedResidual(), 200);
    const TDoubleArray& p = item->ResWC().LastUsedFitParams();
    const double t = item->MeasData.DecayCurveX[last];
    // The model the fit parameters describe: P3·exp(−t/P0)·cos(P1·t + P2) + P4, with P0 the decay
    // time, P1 the beat in rad/s, P2 the phase, P3 the amplitude and P4 the offset.
    const double model = p[3] * std::exp(-t / p[0]) * std::cos(p[1] * t + p[2]) + p[4];
    EXPECT_NEAR(item->FittedValues[last], model, 1e-6);
    EXPECT_NEAR(item->Residuals[last], item->MeasData.DecayCurveY[last] - model, 1e-6);
}

// The previous fit's beat P1 against the beat the settings expect, w0: up to 200 rad/s apart
// P1 is simply replaced; further apart phase and frequency are fitted again first.
TEST_F(CaptureItemTest, ABeatMovedBy200RadPerSecondKeepsTheFitAnd201RefitsTheFrequency) {
    struct Case {
        double moved;
        TFitStart start;
    };
    for (const Case c : {Case{200, TFitStart::fsPrevious}, Case{201, TFitStart::fsPreviousWithFreqRefit}}) {
        SCOPED_TRACE(c.moved);
        auto item = BoundItem(Overtone3());
        Measure(*item, 31);
        item->FitCaptureItem();
        ASSERT_EQ(item->ErrorCode, 1);
        // The beat the settings expect, in rad/s: 2π times drive minus mix.
        const double w0 = 2 * Pi * (item->DecayMeasSettings.XtalDriveFreq - item->DecayMeasSettings.MixFreq);
        TDoubleArray p = item->ResWC().LastUsedFitParams();
        // Subtracting may round, so the loop steps P1 toward w0 one representable value at a time
        // until the gap is no more than `moved`. That puts the 200 case exactly on the boundary
        // and the 201 case just past it.
        p[1] = w0 - c.moved;
        while (std::abs(w0 - p[1]) > c.moved)  // exactly c.moved apart in floating point
            p[1] = std::nextafter(p[1], w0);
        // The changed P1 is written back so the next fit starts from it.
        item->ResWC().SetLastUsedFitParams(p);
        Measure(*item, 32);
        item->FitCaptureItem();
        EXPECT_EQ(item->ErrorCode, 1);
        EXPECT_EQ(item->LastFitStart(), c.start);
    }
}

TEST_F(CaptureItemTest, AChiSquareAboveThreeTimesThePreviousFailsAndTheEstimateRunsInTheSameCall) {
    auto item = BoundItem(Overtone3());
    Measure(*item, 41);
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    const double chi = item->ResWC().FittedChiSqr();
    // Dividing the stored chi-square by 10 leaves the new decay's chi-square about ten times it,
    // above the threefold limit. The fit from the previous parameters fails, the estimate is
    // fitted in the same call, and ErrorCode still ends at 1.
    item->ResWC().SetFittedChiSqr(chi / 10);  // the previous decay was far quieter
    Measure(*item, 42);
    item->FitCaptureItem();
    EXPECT_EQ(item->ErrorCode, 1);
    EXPECT_EQ(item->LastFitStart(), TFitStart::fsEstimate);
    EXPECT_NEAR(item->ResWC().FittedFreq(), LoadedF3, 100);
}

TEST_F(CaptureItemTest, AFlatDecayFailsTheFitWithoutThrowing) {
    // Measure is skipped, so the curve is filled with one constant whatever its length, once at 0
    // and once at 10.
    for (const double level : {0.0, 10.0}) {
        SCOPED_TRACE(level);
        auto item = BoundItem(Overtone3());
        std::fill(item->MeasData.DecayCurveY.begin(), item->MeasData.DecayCurveY.end(), level);
        // A purity of 99 is set first so the test shows that the failed fit resets it to 0.
        item->ResWC().SetPeakPurity(99);
        EXPECT_NO_THROW(item->FitCaptureItem());
        EXPECT_EQ(item->ErrorCode, -31);
        EXPECT_FALSE(item->ResWC().FitParamsOK());
        EXPECT_EQ(item->ResWC().PeakPurity(), 0);
    }
}

// Good points that do not lie inside the decay are a failed fit, not an overrun.
TEST_F(CaptureItemTest, GoodPointsOutsideTheDecayFailTheFit) {
    struct Case {
        std::int32_t first, last;
    };
    // The cases are a negative first point, a last point far past the end of the curve, and a
    // first point after the last.
    for (const Case c : {Case{-1, 500}, Case{100, 5000}, Case{400, 300}}) {
        SCOPED_TRACE(c.first);
        auto item = BoundItem(Overtone3());
        Measure(*item, 51);
        item->MeasData.FirstGoodDecayPoint = c.first;
        item->MeasData.LastGoodDecayPoint = c.last;
        EXPECT_NO_THROW(item->FitCaptureItem());
        EXPECT_EQ(item->ErrorCode, -31);
        // The quick check rejects the same bounds as well.
        EXPECT_FALSE(item->QuickCheckIfOkDecayCurve());
    }
}

// ---- Results of given parameters

TEST_F(CaptureItemTest, FrequencyLiesOnTheDriveSideOfTheMixFrequency) {
    struct Case {
        double drive, mix, p1, freq;
    };
    const double beat = 2 * Pi * 70000;
    // Each case shows which side of the mix frequency the frequency falls on. For drive above mix
    // it is mix + beat (14.83 + 0.07 = 14.9 MHz). For drive equal to or below mix it is mix − beat
    // (14.83 and 14.8 MHz). The sign of P1 makes no difference.
    for (const Case c : {Case{14.9e6, 14.83e6, beat, 14.9e6}, Case{14.9e6, 14.9e6, beat, 14.83e6},
                         Case{14.9e6, 14.9e6, -beat, 14.83e6}, Case{14.8e6, 14.87e6, beat, 14.8e6}}) {
        SCOPED_TRACE(c.drive - c.mix);
        TCaptureItem item;
        item.DecayMeasSettings.XtalDriveFreq = c.drive;
        item.DecayMeasSettings.MixFreq = c.mix;
        item.MeasData.FirstGoodDecayPoint = 2;
        item.MeasData.LastGoodDecayPoint = 5;
        // Only residuals 2..5 (1, −4, 2, 0) are in the good window, so the 9s outside it must be
        // ignored: the largest magnitude is 4 and the sum of magnitudes is 7.
        item.Residuals = {9, 9, 1, -4, 2, 0, 9};
        item.SetSmartExpCosFitResults({2e-4, c.p1, 0.5, -300, 7});
        const TResonanceSettings& r = item.ResWC();
        EXPECT_NEAR(r.FittedFreq(), c.freq, 1e-6);
        // D = 1/(π·F·P0); for F = 14.9 MHz and P0 = 2e-4 that is 1/(π·2980) ≈ 1.07e-4.
        EXPECT_NEAR(r.FittedD(), 1 / (Pi * c.freq * 2e-4), 1e-15);
        EXPECT_NEAR(r.FittedPhi(), 0.5 + Pi, 1e-12);  // a negative amplitude turns the phase
        EXPECT_EQ(r.FittedAmp(), 300);
        EXPECT_EQ(r.FittedDC(), 7);
        EXPECT_EQ(r.MaxFittedResidual(), 4);
        EXPECT_EQ(r.FittedResidualSum(), 7);
        EXPECT_TRUE(r.FitParamsOK());
        TDoubleArray results;
        item.GetCopyOfFitResults(results);
        // The copied results come in order D, F, phase, amplitude, offset.
        EXPECT_EQ(results, (TDoubleArray{r.FittedD(), r.FittedFreq(), r.FittedPhi(), 300, 7}));
    }
}

TEST_F(CaptureItemTest, ResidualsShorterThanTheGoodPointsRaiseAndClearTheFit) {
    TCaptureItem item;
    item.ResWC().SetFitParamsOK(true);
    item.MeasData.FirstGoodDecayPoint = 2;
    item.MeasData.LastGoodDecayPoint = 50;
    // Only 10 residuals exist for good points 2..50.
    item.Residuals.assign(10, 0.0);
    // The short residual array raises ERangeError, and FitParamsOK is already cleared when it
    // does.
    EXPECT_THROW(item.SetSmartExpCosFitResults({2e-4, 1e5, 0, 100, 0}), ERangeError);
    EXPECT_FALSE(item.ResWC().FitParamsOK());
}

// ---- Spectrum and quick check, on decays made here

class CaptureItemDecayTest : public CaptureItemTest {
protected:
    // A damped cosine of Beat Hz sampled at Fs, its good part from point 20.
    static void MakeDecay(TCaptureItem& Item, double Beat, double Fs, std::int32_t N, double Tau, double Amp) {
        // Drive and mix are 75 kHz apart, so the nominal beat of every decay made here is 75 kHz.
        Item.DecayMeasSettings.DecaySamplingFreq = Fs;
        Item.DecayMeasSettings.XtalDriveFreq = 14.85e6;
        Item.DecayMeasSettings.MixFreq = 14.85e6 - 75000;
        Item.MeasData.DecayCurveX.resize(std::size_t(N));
        Item.MeasData.DecayCurveY.resize(std::size_t(N));
        for (std::int32_t i = 0; i < N; ++i) {
            const double t = i / Fs;
            Item.MeasData.DecayCurveX[i] = t;
            Item.MeasData.DecayCurveY[i] = Amp * std::exp(-t / Tau) * std::cos(2 * Pi * Beat * t + 0.3);
        }
        Item.MeasData.FirstGoodDecayPoint = 20;
        // Good points run from 20 to the end, N − 20 of them.
        Item.MeasData.LastGoodDecayPoint = N - 1;
        Item.SetFFTApexParametersUpdated(false);
    }
};

TEST_F(CaptureItemDecayTest, TheSpectrumGivesTheBeatAndWithoutAPeakTheNominalOneStandsIn) {
    TCaptureItem item;
    // 789 − 20 = 769 good points give a 512-point transform, a power of two not above 769.
    MakeDecay(item, 60000, 1.5e6, 789, 3e-4, 1000);  // 769 good points: a 512-point transform
    EXPECT_TRUE(item.UpdateFFTApexParameters());
    EXPECT_EQ(item.fftDecay.NumSamples(), 512);
    // The tolerance is one bin, 1.5 MHz / 512 ≈ 2.9 kHz.
    EXPECT_NEAR(item.FftApexX(), 60000, 1.5e6 / 512);
    EXPECT_GT(item.FftApexStopIndex(), 3);
    EXPECT_NEAR(item.SpectrumBeatFrequency(), 60000, 1.5e6 / 512);

    // A beat of 0 gives a plain falling exponential, whose spectrum peaks at the lowest bins.
    MakeDecay(item, 0, 1.5e6, 789, 3e-4, 1000);  // no oscillation: a falling spectrum
    item.UpdateFFTApexParameters();
    EXPECT_LE(item.FftApexStopIndex(), 3);
    // With the apex stop index at 3 or below there is no usable peak, and the nominal beat, drive
    // minus mix = 75 kHz, is returned.
    EXPECT_EQ(item.SpectrumBeatFrequency(), 75000);
}

TEST_F(CaptureItemDecayTest, TheQuickCheckFailsAboveTwelveBeatPeriods) {
    struct Case {
        double beat;
        bool ok;
    };
    // 400 good points at 1 MHz: 8 periods at 20 kHz, 16 at 40 kHz (only 10 maxima are taken).
    for (const Case c : {Case{20000, true}, Case{40000, false}}) {
        SCOPED_TRACE(c.beat);
        TCaptureItem item;
        MakeDecay(item, c.beat, 1e6, 420, 4e-4, 1000);
        // The mix is moved so the nominal beat matches the decay's own beat.
        item.DecayMeasSettings.MixFreq = item.DecayMeasSettings.XtalDriveFreq - c.beat;
        EXPECT_EQ(item.QuickCheckIfOkDecayCurve(), c.ok);
    }
}

TEST_F(CaptureItemDecayTest, TheQuickCheckRefusesAnOffsetDecayAndARisingOne) {
    TCaptureItem offset;
    MakeDecay(offset, 20000, 1e6, 420, 4e-4, 1000);
    // Adding 300 to a decay of amplitude 1000 shifts it away from zero.
    for (double& y : offset.MeasData.DecayCurveY)
        y += 300;
    EXPECT_FALSE(offset.QuickCheckIfOkDecayCurve());
    TCaptureItem rising;
    // A negative decay time makes exp(−t/Tau) grow, so the oscillation rises instead of falling.
    MakeDecay(rising, 20000, 1e6, 420, -4e-3, 100);
    EXPECT_FALSE(rising.QuickCheckIfOkDecayCurve());
}

// ---- Settings

TEST_F(CaptureItemTest, NoisePriorityChoosesAverageAndLength) {
    struct Case {
        std::int32_t priority;
        std::int32_t average;  // 0: "Unvalid noise priority"
        std::int32_t length;   // 0: "Unknown NoisePriority"
    };
    // Average and length each have their own valid range: priority 0 is rejected for both, and
    // priority 6 only for the average, with length 1024.
    for (const Case c : {Case{0, 0, 0}, Case{1, 1, 256}, Case{2, 4, 512}, Case{3, 16, 768}, Case{4, 32, 1024},
                         Case{5, 64, 1024}, Case{6, 0, 1024}}) {
        SCOPED_TRACE(c.priority);
        FCntnr->SetNoisePriority(c.priority);
        for (const bool ofAverage : {true, false}) {
            auto res = Overtone3();
            // The sampling frequency is kept fixed so it cannot change the length (see the next
            // test), and exactly one of average and length is automatic in each pass.
            res->SetAutoDecaySamplingFreq(false);
            res->SetAutoDecayAverage(ofAverage);
            res->SetAutoDecayLength(!ofAverage);
            TCaptureItem item;
            item.InitializeWithNewResonance(res);
            const std::int32_t expected = ofAverage ? c.average : c.length;
            if (expected == 0) {
                try {
                    item.SetupDecayMeasSettingsFromRes();
                    ADD_FAILURE() << "no exception";
                } catch (const Exception& E) {
                    // The two checks raise different messages; the test compares the exact texts.
                    EXPECT_EQ(E.Message(), ofAverage ? "Unvalid noise priority" : "Unknown NoisePriority");
                }
                continue;
            }
            item.SetupDecayMeasSettingsFromRes();
            EXPECT_EQ(ofAverage ? item.ResWC().DecayAverage() : item.ResWC().DecayLength(), expected);
            EXPECT_EQ(item.MeasCommand, TMeasurementCommand::mcGetTemperaturesAndDecayCurve);
            // With a fixed sampling frequency the fit runs up to the last sample of the decay.
            EXPECT_EQ(item.DesiredLastDecayFitIndex(), item.ResWC().DecayLength() - 1);
        }
    }
}

// The sampling frequency: the slowest table entry at which four decay times fill the decay;
// below the table's first entry a decay shorter than 1024 grows by 256 instead.
TEST_F(CaptureItemTest, SamplingFrequencyStepsDownTheTableOrTheDecayGrows) {
    struct Case {
        std::int32_t priority;
        double f;  // DecayLength / (4 tau) that the dissipation gives
        double fs;
        std::int32_t length;
    };
    // The table entries are 15 MHz divided by an integer. The slowest, 15e6/60 = 250 kHz, is the
    // first entry.
    const double table0 = 15e6 / 60;  // 250 kHz, the first entry
    for (const Case c : {Case{3, 1.478e6, 15e6 / 11, 768},  // nearest 1.5 MHz is above: one down
                         Case{3, 1.40e6, 15e6 / 11, 768},   // nearest is below: kept
                         Case{3, 2e5, table0, 1024},        // below the table: 256 more samples
                         Case{4, 2e5, table0, 1024},        // already 1024: stays
                         Case{3, 9e6, 15e6 / 2, 768}}) {    // capped at 7.5 MHz, an entry itself
        SCOPED_TRACE(c.f);
        FCntnr->SetNoisePriority(c.priority);
        // Priority 3 gives length 768 and priority 4 gives 1024, as the previous test shows.
        const std::int32_t len = c.priority == 3 ? 768 : 1024;
        // The dissipation is chosen so the decay length covers four decay times at frequency f.
        // For 768 and f = 1.478 MHz, τ = 768 / 5.912e6 ≈ 1.30e-4 s.
        const double tau = len / (4 * c.f);
        const double d = 1 / (Pi * (LoadedF3 + 40) * tau);
        auto item = BoundItem(Overtone3(d));
        EXPECT_NEAR(item->ResWC().DecaySamplingFreq(), c.fs, 1e-6);
        EXPECT_EQ(item->ResWC().DecayLength(), c.length);
        // The decay time is held between 1e-7 and 0.02 s before the last fit index is derived.
        const double tauUsed = std::min(std::max(tau, 1e-7), 0.02);
        // The last index is round(4τ·fs). For the first case that is 4 × 1.30e-4 × 1.364 MHz ≈
        // 709, inside 768. For the 250 kHz case, 4 × 9.6e-4 × 250 kHz = 960, inside the grown
        // 1024.
        EXPECT_EQ(item->DesiredLastDecayFitIndex(), std::int32_t(std::nearbyint(4 * tauUsed * c.fs)));
        // The instrument's Wavelength is set to the decay length.
        EXPECT_EQ(item->DecayMeasSettings.Wavelength, c.length);
        EXPECT_EQ(item->ResWC().AfterDecayDelay(), 0);
    }
}

TEST_F(CaptureItemTest, MixOffsetIsClampedByTheSamplingFrequencyAndTheBoardLimits) {
    struct Case {
        double fs, offset;
    };
    // Board limits 65..85 kHz: the middle, a tenth of the sampling frequency, the minimum.
    for (const Case c : {Case{1.5e6, 75000}, Case{7e5, 70000}, Case{5e5, 65000}}) {
        SCOPED_TRACE(c.fs);
        auto res = Overtone3();
        res->SetAutoDecaySamplingFreq(false);
        res->SetDecaySamplingFreq(c.fs);
        auto item = BoundItem(res);
        EXPECT_DOUBLE_EQ(item->ResWC().MixFreqOffset(), c.offset);
        // The drive sits one offset above the mix, within 1 Hz.
        EXPECT_NEAR(item->DecayMeasSettings.XtalDriveFreq - item->DecayMeasSettings.MixFreq, c.offset, 1);
        EXPECT_EQ(item->DecayMeasSettings.XtalIndex, -1);  // a one-sensor chamber
    }
}

TEST_F(CaptureItemTest, BothAutomaticGainsSplitTheTotalGainAnew) {
    for (const bool both : {true, false}) {
        SCOPED_TRACE(both);
        auto res = Overtone3();
        // The decay gain is always automatic here; the drive gain is automatic only in the first
        // pass.
        res->SetAutoDecayGain(true);
        res->SetAutoXtalDriveGain(both);
        auto item = BoundItem(res);
        EXPECT_EQ(item->AutoDecayGain, true);
        EXPECT_EQ(item->AutoXtalDriveGain, both);
        const TDecayMeasSettings& s = item->DecayMeasSettings;
        if (both) {
            // With both gains automatic, the product 5 × 0.5 = 2.5 is kept while the split shifts
            // toward a larger decay gain.
            EXPECT_NEAR(s.DecayGain * s.XtalDriveGain, 2.5, 0.1);
            EXPECT_GT(s.DecayGain, 5);  // toward the board's optimal decay gain
        } else {
            // With only the decay gain automatic, both gains stay the instrument's actual values
            // for the resonance's 5 and 0.5.
            EXPECT_DOUBLE_EQ(s.DecayGain, FInstr->ActualDecayGain(5));
            EXPECT_DOUBLE_EQ(s.XtalDriveGain, FInstr->ActualXtalDriveGain(0.5));
        }
    }
}

TEST_F(CaptureItemTest, SetupWithoutFitOrEstimateIsRefused) {
    auto res = Overtone3();
    // Without an estimate, and with no fit yet, setup has nothing to derive the drive frequency
    // from.
    res->SetEstimateExists(false);
    TCaptureItem item;
    item.InitializeWithNewResonance(res);
    try {
        item.SetupDecayMeasSettingsFromRes();
        ADD_FAILURE() << "no exception";
    } catch (const EAssertionFailed& E) {
        EXPECT_EQ(E.Message(), "Setup decay meas settings needs an OK fit");
    }
    // The refused setup leaves no measurement command on the item.
    EXPECT_EQ(item.MeasCommand, TMeasurementCommand::mcNone);
}

// ---- Life, ready signals, results

TEST_F(CaptureItemTest, ItemsAreNumberedAndStartWithoutError) {
    TCaptureItem a;
    TCaptureItem b(true);
    // Each new item takes the next ID, whichever constructor makes it.
    EXPECT_EQ(b.ID(), a.ID() + 1);
    EXPECT_EQ(a.ErrorCode, 1);
    // The constructor's flag marks the item as one for finding F and D in the background.
    EXPECT_TRUE(b.ForFindFnDInBackground());
    EXPECT_EQ(a.PeakFreqs().size(), 40u);
    // 0.97 × 2047 ≈ 1985.6.
    EXPECT_DOUBLE_EQ(a.MaxPreferredDecayValue, 0.97 * 2047);
    a.SetSweepStepCount(12);
    EXPECT_EQ(a.SweepFreqs().size(), 12u);
    EXPECT_EQ(a.SweepAmplitudes().size(), 12u);
    // The sweep arrays follow the step count, and a negative count raises ERangeError.
    EXPECT_THROW(a.SetSweepStepCount(-1), ERangeError);
}

TEST_F(CaptureItemTest, TheSearchFlagIsClearedWhenTheItemGoesAndNothingHappensWhenTheResonanceWentFirst) {
    auto res = Overtone3();
    {
        TCaptureItem item;
        item.InitializeWithNewResonance(res);
        // Setting the item's flag also sets it on the resonance, and the item's destructor clears
        // it at the end of this scope.
        item.SetFindingFandDInProgress(true);
        EXPECT_TRUE(item.FindingFandDInProgress());
    }
    EXPECT_FALSE(res->FindingFandDInProgress());
    auto orphan = std::make_shared<TCaptureItem>();
    {
        // This resonance belongs to no sensor and is destroyed at the end of the scope, while the
        // item still refers to it.
        auto lone = std::make_shared<TResonance>(nullptr, 0);
        orphan->InitializeWithNewResonance(lone);
    }
    // The item's reference does not keep the resonance alive: once the resonance is gone the flag
    // reads false.
    EXPECT_FALSE(orphan->FindingFandDInProgress());
    orphan.reset();  // must not touch the freed resonance
}

TEST_F(CaptureItemTest, TheReadyMessageCarriesTheItem) {
    EventLoop loop(FClock);
    auto target = std::make_shared<pellion::testing::TRecordingTarget>(loop);
    auto item = std::make_shared<TCaptureItem>();
    // Only records the target and message number; nothing is posted until SignalReady.
    item->PostMessageAsReadySignal(target, 0x8644);
    EXPECT_TRUE(item->SignalReady());
    // The posted message is delivered only when the loop processes its queue.
    loop.processPending();
    ASSERT_EQ(target->Messages.size(), 1u);
    EXPECT_EQ(target->Messages[0].Msg, 0x8644u);
    // WParam is 6, and the payload is the item itself, so the receiver gets the same shared
    // object.
    EXPECT_EQ(target->Messages[0].WParam, 6u);
    EXPECT_EQ(target->Messages[0].Payload<TCaptureItem>(), item);
}

TEST_F(CaptureItemTest, SignalReadyToAGoneTargetOrAClosedQueueReturns) {
    EventLoop loop(FClock);
    auto item = std::make_shared<TCaptureItem>();
    {
        auto target = std::make_shared<pellion::testing::TRecordingTarget>(loop);
        item->PostMessageAsReadySignal(target, 0x8644);
    }
    // The target was destroyed at the end of the scope above, so SignalReady has nowhere to post
    // and returns false.
    EXPECT_FALSE(item->SignalReady());
    auto target = std::make_shared<pellion::testing::TRecordingTarget>(loop);
    item->PostMessageAsReadySignal(target, 0x8644);
    // A closed loop accepts no more messages, so the live target cannot be reached either.
    loop.close();
    EXPECT_FALSE(item->SignalReady());
}

TEST_F(CaptureItemTest, TheSemaphoreSignalReleasesOnce) {
    // The semaphore starts at 0 with a maximum of 2; a single SignalReady raises it to 1.
    auto ready = std::make_shared<Semaphore>(0, 2, FClock);
    TCaptureItem item;
    item.UseSemaphoreAsReadySignal(ready);
    EXPECT_TRUE(item.SignalReady());
    EXPECT_EQ(ready->count(), 1);
}

TEST_F(CaptureItemTest, PostMeasProcessKeepsTheErrorText) {
    TCaptureItem item;
    item.PostMeasProcessProcedureObj = [] { throw EFittingError("no decay"); };
    // The exception from the post-measurement procedure is caught inside PostMeasProcess, and its
    // text is kept in ErrorStr.
    EXPECT_NO_THROW(item.PostMeasProcess());
    EXPECT_EQ(item.ErrorStr, "no decay");
}

TEST_F(CaptureItemTest, AFitResultReachesItsResonanceOnlyInTheCurrentContainer) {
    auto res = Overtone3();
    auto item = BoundItem(res);
    Measure(*item, 61);
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    // Gives the measurement a time before the result is passed on.
    item->MeasData.AcqTime = 45000.5;
    // While the fixture's container is current, the fit is copied onto the bound resonance.
    item->SetAcqFitResultToXtal();
    EXPECT_TRUE(res->FitParamsOK());
    EXPECT_DOUBLE_EQ(res->FittedFreq(), item->ResWC().FittedFreq());

    // The acquisition ended and a new container became current: the old resonance is left alone.
    CurrentAcqDataCntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    // Clears the flag so a second copy would show, and records the error count so an added failure
    // would too.
    res->SetFitParamsOK(false);
    const std::int32_t errors = res->FitErrorCount();
    item->SetAcqFitResultToXtal();
    item->AddAcqFitResultToXtal();
    EXPECT_FALSE(res->FitParamsOK());
    EXPECT_EQ(res->FitErrorCount(), errors);
    // The new container's resonance is not fitted either, so the result is not sent to the new
    // container instead.
    EXPECT_FALSE(CurrentAcqDataCntnr->Xtals().Resonances().Items(1).FitParamsOK());
}

TEST_F(CaptureItemTest, TheDecayFileRecordTakesTheItemsFields) {
    auto res = Overtone3();
    auto item = BoundItem(res);
    Measure(*item, 71);
    item->FitCaptureItem();
    ASSERT_EQ(item->ErrorCode, 1);
    // The resonance's last parameters are made equal to the item's, so the record's fit values can
    // be checked against the resonance.
    res->SetLastUsedFitParams(item->ResWC().LastUsedFitParams());
    const std::string base = FHome.Path("Decay curves");
    AppendDecayToFile(base, *item);
    TResDecays decays;
    // The file is named from the base, sensor 0 and overtone 3.
    ReadDecayFile(decays, DecayFileName(base, 0, Overtone));
    ASSERT_EQ(decays.size(), 1u);
    EXPECT_EQ(decays[0].FirstGoodPoint, item->MeasData.FirstGoodDecayPoint);
    EXPECT_EQ(decays[0].LastGoodPoint, item->MeasData.LastGoodDecayPoint);
    EXPECT_DOUBLE_EQ(decays[0].MixFreq, item->DecayMeasSettings.MixFreq);
    EXPECT_DOUBLE_EQ(decays[0].FittedFreq, item->ResWC().FittedFreq());
    EXPECT_DOUBLE_EQ(decays[0].FittedDec, item->ResWC().FittedD());
    ASSERT_EQ(decays[0].Fit.size(), 5u);
    // The record's P1 and P0 match the resonance's last used parameters.
    EXPECT_DOUBLE_EQ(decays[0].Fit[1], res->LastUsedFitParams()[1]);  // the resonance's P1 and P0
    EXPECT_DOUBLE_EQ(decays[0].Fit[0], res->LastUsedFitParams()[0]);

    // The container's form appends to the files of its own decay folder, twice to the same one.
    FCntnr->SaveDecay(*item);
    FCntnr->SaveDecay(*item);
    ASSERT_FALSE(FCntnr->DecayBaseFileName().empty());
    ReadDecayFile(decays, DecayFileName(FCntnr->DecayBaseFileName(), 0, Overtone));
    EXPECT_EQ(decays.size(), 2u);
}

TEST(CaptureItemMemory, TheMemoryStatusIsConsistent) {
    const TMemoryStatusEx m = GetMemoryStatus();
    EXPECT_GT(m.ullTotalPhys, 0u);
    EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);
    // The page-file total is expected to be at least the physical total, and the memory load a
    // percentage of at most 100.
    EXPECT_GE(m.ullTotalPageFile, m.ullTotalPhys);
    EXPECT_LE(m.dwMemoryLoad, 100u);
    EXPECT_LE(m.ullAvailVirtual, m.ullTotalVirtual);
    EXPECT_GT(m.ullAvailVirtual, 0u);
}

} // namespace
} // namespace pellion
