// The resonance search without its thread: the sweep geometry and settings, the peak analysis,
// the merge of a fine sweep, the search centre and the hand-shake of the user's peak pick,
// driven on a measuring-thread object that is never started.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/capture/tests/ResonanceSearchFixture.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "platform/Messages.h"
#include "testing/MessageRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <random>

namespace pellion {
namespace {

using Thread = TMeasureCapItemsFifoThread;

class IdleSearchTest : public pellion::testing::ResonanceSearchTest {
protected:
    void SetUp() override {
        pellion::testing::ResonanceSearchTest::SetUp();
        MakeIdleMeasuringThread();
    }
    // A search item for resonance i of sensor 0, the measuring thread's current item.
    std::shared_ptr<TCaptureItem> CurrentItem(std::int32_t IndexInXtal, TMeasurementCommand Command) {
        auto item = SearchItem(IndexInXtal, Command);
        FMeasuring->SetCurrentCapItem(item);
        return item;
    }
};

// The resonator amplitude the peak fit assumes: A at F, half power at F (1 +- D / 2).
double ResonatorAmp(double X, double F, double D, double A) {
    return A * F * D / std::sqrt(4 * (F - X) * (F - X) + F * D * F * D);
}

void SampleResonator(TDoubleArray& X, TDoubleArray& Y, double Start, double Step, std::int32_t Count, double F,
                     double D, double A) {
    X.resize(std::size_t(Count));
    Y.resize(std::size_t(Count));
    for (std::int32_t i = 0; i < Count; ++i) {
        X[std::size_t(i)] = Start + i * Step;
        // A ripple as a measurement has: the fit gives up on a model matched exactly.
        Y[std::size_t(i)] = ResonatorAmp(X[std::size_t(i)], F, D, A) + 0.001 * std::sin(2.1 * i);
    }
}

// ---- Geometry

TEST(ResonanceSearchGeometry, StepsAndPointCountsGrowWithTheSquareRootOfTheOvertone) {
    struct Case { std::int32_t overtone; double minStep; std::int32_t finePoints; double quickStep; };
    for (const Case& c : {Case{1, 50, 40, 2500}, Case{3, 87, 69, 4330.127}, Case{9, 150, 120, 7500}}) {
        SCOPED_TRACE(c.overtone);
        EXPECT_EQ(Thread::MinimumPeakStep(c.overtone), c.minStep);
        EXPECT_EQ(Thread::FineSweepPointCount(c.overtone), c.finePoints);
        EXPECT_NEAR(Thread::QuickSweepStep(c.overtone), c.quickStep, 0.001);
    }
}

TEST(ResonanceSearchGeometry, TheSweepHasTheMinimumCountOrEnoughPointsForTheLargestStep) {
    struct Case { double range, maxStep; std::int32_t minCount, points; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{500000, 2500, 201, 201}, Case{100000, 2500, 201, 201}, Case{1e6, 2500, 201, 400},
                          Case{0, 2500, 201, 0}, Case{-5, 2500, 201, 0}, Case{1e6, 0, 201, 0},
                          Case{nan, 2500, 201, 0}, Case{1e9, 1, 201, 0}, Case{2000, 2500, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.range << " / " << c.maxStep << " / " << c.minCount);
        EXPECT_EQ(Thread::FullSweepPointCount(c.range, c.maxStep, c.minCount), c.points);
    }
}

// ---- Setups

TEST_F(IdleSearchTest, AFullSweepOfTheContainerDefaultsCoversTheRangeAroundTheEstimatedCentre) {
    FCntnr->SetSweepDecayAverage(4);
    FInstr->SetMinGoodPointsCount(41);  // the hardware's own minimum would lower the rate further
    auto item = CurrentItem(1, TMeasurementCommand::mcFindFandD);
    item->ResWC().SetFitParamsOK(true);
    item->ResWC().SetEstimateExists(true);
    ASSERT_TRUE(FMeasuring->SetupFullSweep());

    const double centre = 3 * 4.95e6 * 0.999;
    ASSERT_EQ(item->SweepStepCount(), 201);
    EXPECT_DOUBLE_EQ(item->SweepFreqStep(), 2500);
    EXPECT_DOUBLE_EQ(item->SweepFreqs().front(), centre - 250000);
    EXPECT_NEAR(item->SweepFreqs().back(), centre + 250000, 1e-6);
    EXPECT_EQ(item->ResWC().SearchFreqRange(), 500000);
    EXPECT_EQ(item->SweepIndex(), 0);
    EXPECT_EQ(item->MeasCommand, TMeasurementCommand::mcGetTemperaturesAndDecayCurve);
    // Nothing is known any more, and the resonance shows that it is being searched.
    EXPECT_FALSE(item->ResWC().FitParamsOK());
    EXPECT_FALSE(item->ResWC().EstimateExists());
    EXPECT_TRUE(Res(1)->FindingFandDInProgress());
    EXPECT_TRUE(item->AutoDecayGain && item->AutoXtalDriveGain);
    EXPECT_DOUBLE_EQ(item->MaxPreferredDecayValue, 0.95 * 2047);
    EXPECT_DOUBLE_EQ(item->MinPreferredDecayValue, 204.7);

    const TDecayMeasSettings& s = item->DecayMeasSettings;
    EXPECT_EQ(s.XtalIndex, 0);
    EXPECT_EQ(s.DecayAverage, 4);
    EXPECT_EQ(s.DecayType, 2);
    EXPECT_DOUBLE_EQ(item->SweepMixOffsetFreq(), 85000);
    // Sampling at 20 x 85 kHz needs ratio 8 of the 15 MHz base; 256 samples leave enough after
    // the 40 us discarded, and 5 MHz is the fastest rate that still leaves 41 (56).
    EXPECT_EQ(s.Wavelength, 256);
    EXPECT_DOUBLE_EQ(s.DecaySamplingFreq, 5e6);
    EXPECT_GE(s.Wavelength - FInstr->FirstGoodDecayIndex(s.DecaySamplingFreq), 41);
    EXPECT_LT(s.Wavelength - FInstr->FirstGoodDecayIndex(7.5e6), 41);
    // The gains as the converters can set them.
    EXPECT_NEAR(s.DecayGain, 50, 0.5);
    EXPECT_NEAR(s.XtalDriveGain, 1.0, 0.01);
    EXPECT_DOUBLE_EQ(s.XtalDriveTime, 0.005);
}

TEST_F(IdleSearchTest, A100KHzRangeInStepsOfAtMost2500HzStillGets201PointsAt500Hz) {
    FCntnr->SetDefaultSweepFreqRange(100000);
    auto item = CurrentItem(1, TMeasurementCommand::mcFindFandD);
    item->ResWC().SetAutomaticOvertoneEstimation(false);
    item->ResWC().SetSearchCenterFreq(14.85e6);
    ASSERT_TRUE(FMeasuring->SetupFullSweep());
    ASSERT_EQ(item->SweepStepCount(), 201);
    EXPECT_DOUBLE_EQ(item->SweepFreqStep(), 500);
    EXPECT_DOUBLE_EQ(item->SweepFreqs().front(), 14.8e6);
    EXPECT_NEAR(item->SweepFreqs()[200], 14.9e6, 1e-6);
}

TEST_F(IdleSearchTest, AFixedRangeAndCentreOfTheResonanceAreUsedAsTheyStand) {
    auto item = CurrentItem(1, TMeasurementCommand::mcFindFandD);
    item->ResWC().SetAutomaticOvertoneEstimation(false);
    item->ResWC().SetAutoSearchFreqRange(false);
    item->ResWC().SetSearchCenterFreq(14.9e6);
    item->ResWC().SetSearchFreqRange(1e6);
    ASSERT_TRUE(FMeasuring->SetupFullSweep());
    ASSERT_EQ(item->SweepStepCount(), 400);
    EXPECT_DOUBLE_EQ(item->SweepFreqs().front(), 14.4e6);
    EXPECT_EQ(item->ResWC().SearchFreqRange(), 1e6);
}

TEST_F(IdleSearchTest, ASweepSettingThatMakesNoSweepSetsNothingUp) {
    FCntnr->SetMaxSweepFreqStep(0);
    auto item = CurrentItem(1, TMeasurementCommand::mcFindFandD);
    const std::int32_t before = item->SweepStepCount();
    EXPECT_FALSE(FMeasuring->SetupFullSweep());
    EXPECT_EQ(item->SweepStepCount(), before);
}

TEST_F(IdleSearchTest, TheQuickSweepOfOvertone9StepsBy7500HzAcrossHalfTheRange) {
    auto item = CurrentItem(4, TMeasurementCommand::mcQuickFindFandD);
    ASSERT_EQ(item->ResWC().Overtone(), 9);
    item->DecayMeasSettings.XtalDriveGain = 2.5;
    ASSERT_TRUE(FMeasuring->SetupQuickSweep());
    EXPECT_DOUBLE_EQ(item->SweepFreqStep(), 7500);
    EXPECT_EQ(item->SweepStepCount(), 33);  // 250 kHz / 7500 Hz
    EXPECT_DOUBLE_EQ(item->SweepFreqs()[0], 9 * 4.95e6 * 0.999 - 125000);
    const TDecayMeasSettings& s = item->DecayMeasSettings;
    EXPECT_DOUBLE_EQ(s.DecaySamplingFreq, 5e6);
    EXPECT_EQ(s.Wavelength, 768);
    EXPECT_EQ(item->DesiredLastDecayFitIndex(), 767);
    EXPECT_EQ(s.DecayAverage, 1);
    EXPECT_NEAR(s.DecayGain, 50, 0.5);
    EXPECT_NEAR(s.XtalDriveGain, 2.5, 0.025);  // the quick sweep keeps the item's drive
    EXPECT_TRUE(Res(4)->FindingFandDInProgress());
}

// ---- The peak of a sweep

TEST(ResonanceSearchPeak, AResonanceInsideTheSweepIsFittedToItsCentreWidthAndHeight) {
    TDoubleArray x, y;
    const double f = 1e7 + 2345, d = 1.6e-4, a = 3.5;
    SampleResonator(x, y, 1e7 - 8000, 100, 201, f, d, a);
    double F = 0, D = 0, A = 0;
    ASSERT_TRUE(Thread::AnalysePeak(x, y, F, D, A));
    EXPECT_NEAR(F, f, 1);
    EXPECT_NEAR(D, d, 0.01 * d);
    EXPECT_NEAR(A, a, 0.01 * a);
}

// A peak at the sweep's first point has no left edge inside the sweep: its fit would lie below
// the sweep, and no resonance is found there. The same resonance inside the sweep is found.
TEST(ResonanceSearchPeak, APeakCutByTheSweepsEndIsNoResonanceFound) {
    TDoubleArray x, y;
    SampleResonator(x, y, 1e7, 100, 60, 1e7 - 300, 1.6e-4, 2.0);
    ASSERT_EQ(MaxSumWindowPeakIndex(y, 7), 0);
    double F = 0, D = 0, A = 0;
    EXPECT_FALSE(Thread::AnalysePeak(x, y, F, D, A));
    SampleResonator(x, y, 1e7 - 3000, 100, 60, 1e7 - 300, 1.6e-4, 2.0);
    ASSERT_TRUE(Thread::AnalysePeak(x, y, F, D, A));
    EXPECT_NEAR(F, 1e7 - 300, 5);
}

TEST(ResonanceSearchPeak, AFitThatRunsOutsideTheHalfHeightEdgesFallsBackToTheMidpoint) {
    // On a level of 5, above the half of the peak's value: the edges are measured above the level.
    constexpr double Level = 5;
    TDoubleArray x(40), y(40, Level);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 1e7 + 100 * double(i);
    // Half height is 1.6 above the level: the edges are 16 and 23, and the fit over them runs
    // off to the left.
    const TDoubleArray peak{0.0, 1.4, 2.7, 1.5, 2.5, 3.2, 0.2, 1.7, 1.8, 2.4, 1.2};
    for (std::size_t i = 0; i < peak.size(); ++i)
        y[13 + i] = Level + peak[i];
    TDoubleArray aboveLevel(y);
    for (double& v : aboveLevel)
        v -= Level;
    double fitF = 1e7 + 1950, fitD = 350 / fitF, fitA = 3.2, chiSqr = 0;
    ASSERT_TRUE(FitHarmonicAmpPeak(x, aboveLevel, 16, 23, fitF, fitD, fitA, chiSqr));
    ASSERT_LT(fitF, x[16]);
    double F = 0, D = 0, A = 0;
    ASSERT_TRUE(Thread::AnalysePeak(x, y, F, D, A));
    EXPECT_DOUBLE_EQ(F, 1e7 + 1950);
    EXPECT_DOUBLE_EQ(D, 350 / (1e7 + 1950));
    EXPECT_DOUBLE_EQ(A, Level + 3.2);
}

TEST(ResonanceSearchPeak, NoPeakIsFoundInNoiseOrInArraysThatCannotHoldOne) {
    TDoubleArray x, y;
    SampleResonator(x, y, 1e7 - 8000, 100, 201, 1e7, 1.6e-4, 3.5);
    // Noise whose quietest window still varies by more than a twentieth of its span.
    TDoubleArray noise(201);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const double r = std::sin(double(i) * 12.9898) * 43758.5453;
        noise[i] = 3 * (r - std::floor(r));
    }
    // Flat sweeps: level, level with a last-digit blip, and level with a little noise whose
    // variance (not its scatter) is far below a twentieth of its span.
    const TDoubleArray flat(201, 2.0);
    TDoubleArray blip = flat;
    blip[100] = std::nextafter(2.0, 3.0);
    TDoubleArray smallNoise(201);
    for (std::size_t i = 0; i < smallNoise.size(); ++i)
        smallNoise[i] = 2 + 0.05 * (noise[i] / 3 - 0.5);
    TDoubleArray withNaN = y;
    withNaN[50] = std::numeric_limits<double>::quiet_NaN();
    TDoubleArray withInf = y;
    withInf[100] = std::numeric_limits<double>::infinity();
    struct Case { const char* what; TDoubleArray x, y; };
    const Case cases[] = {
        {"noise", x, noise},
        {"flat", x, flat},
        {"flat with a blip", x, blip},
        {"flat with a little noise", x, smallNoise},
        {"too short", TDoubleArray(x.begin(), x.begin() + 15), TDoubleArray(y.begin(), y.begin() + 15)},
        {"unequal lengths", x, TDoubleArray(y.begin(), y.end() - 1)},
        {"not a number", x, withNaN},
        {"infinite", x, withInf},
        {"no frequencies", TDoubleArray(201, 0.0), y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double F = -1, D = -1, A = -1;
        EXPECT_FALSE(Thread::AnalysePeak(c.x, c.y, F, D, A));
    }
}

// Synthetic sweeps of 201 points, 200 seeds each: sweeps without a resonance must give none,
// and resonances standing 30 and 15 times their noise above the level they stand on (zero, or
// up to 100 times the noise) are found where they are, with their width where it is resolved.
// A resonance found stands clear of the sweep's ends and is wider than one sample.
namespace {

constexpr std::int32_t SweepSeeds = 200;
constexpr std::int32_t SweepPoints = 201;

struct TSweep {
    TDoubleArray X, Y;
    double F = 0;      // the resonance in it, 0 for none
    double Width = 0;  // its half-power width in Hz
};

TDoubleArray Grid(double Start, double Step) {
    TDoubleArray x(SweepPoints);
    for (std::int32_t i = 0; i < SweepPoints; ++i)
        x[std::size_t(i)] = Start + i * Step;
    return x;
}

// Rising or falling, curved a little, without noise.
TSweep Ramp(std::mt19937& Random) {
    std::uniform_real_distribution<double> u(0.1, 1.0);
    const double offset = u(Random), slope = u(Random) / SweepPoints, bend = u(Random) / SweepPoints / SweepPoints;
    const bool rising = Random() % 2 == 0;
    TSweep s{Grid(1e7 - 250000, 2500), TDoubleArray(SweepPoints)};
    for (std::int32_t i = 0; i < SweepPoints; ++i) {
        const double k = rising ? i : SweepPoints - 1 - i;
        s.Y[std::size_t(i)] = offset + slope * k + bend * k * k;
    }
    return s;
}

// One sample above a zero baseline.
TSweep Spike(std::mt19937& Random) {
    TSweep s{Grid(1e7 - 250000, 2500), TDoubleArray(SweepPoints, 0.0)};
    s.Y[std::size_t(5 + Random() % (SweepPoints - 10))] = std::uniform_real_distribution<double>(0.1, 10)(Random);
    return s;
}

// Noise quantised to 0 and 1, mostly 0: many windows see no scatter at all.
TSweep Quantised(std::mt19937& Random) {
    std::bernoulli_distribution one(0.05);
    TSweep s{Grid(1e7 - 250000, 2500), TDoubleArray(SweepPoints)};
    for (double& y : s.Y)
        y = one(Random) ? 1 : 0;
    return s;
}

// A level with Cauchy noise: now and then a sample far off.
TSweep HeavyTailed(std::mt19937& Random) {
    std::cauchy_distribution<double> noise(0, 0.02);
    TSweep s{Grid(1e7 - 250000, 2500), TDoubleArray(SweepPoints)};
    for (double& y : s.Y)
        y = 1 + noise(Random);
    return s;
}

// A resonance of the fit's shape, Height times the Gaussian noise's scatter above a level of
// Level times that scatter, somewhere in the middle half of the sweep.
TSweep Resonance(std::mt19937& Random, double Height, double Step, double D, double Level = 0) {
    TSweep s{Grid(1e7 - 100 * Step, Step), TDoubleArray(SweepPoints)};
    s.F = 1e7 + std::uniform_real_distribution<double>(-50 * Step, 50 * Step)(Random);
    s.Width = s.F * D;
    std::normal_distribution<double> noise(0, 1);
    for (std::int32_t i = 0; i < SweepPoints; ++i)
        s.Y[std::size_t(i)] = Level + ResonatorAmp(s.X[std::size_t(i)], s.F, D, Height) + noise(Random);
    return s;
}

// A resonance as the fine sweep sees it, Height high on a level, both in units of the noise.
std::function<TSweep(std::mt19937&)> OnLevel(double Height, double Level) {
    return [=](std::mt19937& r) { return Resonance(r, Height, 100, 1.6e-4, Level); };
}

} // namespace

TEST(ResonanceSearchPeak, SweepsWithoutAResonanceGiveNoneAndRealOnesAreFoundWhereTheyAre) {
    struct Case {
        const char* what;
        std::function<TSweep(std::mt19937&)> make;
        std::int32_t leastFound, mostFound;
        double dissipationShare = 0;  // how far a found resonance's D may be off, 0: not checked
    };
    const Case cases[] = {
        {"monotonic ramp", Ramp, 0, 0},
        {"single spike on a zero baseline", Spike, 0, 0},
        {"quantised 0/1 noise", Quantised, 0, 0},
        {"heavy-tailed noise", HeavyTailed, 0, 0},
        // 16 samples between the half-power points, as a fine sweep sees a liquid-loaded crystal.
        {"resonance at 30 sigma", OnLevel(30, 0), 200, 200, 0.25},
        {"resonance at 15 sigma", OnLevel(15, 0), 137, 200},
        // Less than a sample between them, as the coarse sweep of 2500 Hz steps sees one. Two
        // seeds put it between two samples at half its height, below the quietest window's
        // twentyfold scatter, as ever.
        {"narrow resonance at 30 sigma", [](std::mt19937& r) { return Resonance(r, 30, 2500, 1.45e-4); }, 198, 200},
        // The level a resonance stands on changes neither whether it is found nor where.
        {"30 sigma on a level of 10 sigma", OnLevel(30, 10), 200, 200, 0.25},
        {"30 sigma on a level of 30 sigma", OnLevel(30, 30), 200, 200, 0.25},
        {"30 sigma on a level of 100 sigma", OnLevel(30, 100), 200, 200, 0.25},
        {"100 sigma on a level of 100 sigma", OnLevel(100, 100), 200, 200, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t found = 0;
        for (std::int32_t seed = 0; seed < SweepSeeds; ++seed) {
            std::mt19937 random{std::uint32_t(seed)};
            const TSweep sweep = c.make(random);
            double F = 0, D = 0, A = 0;
            if (!Thread::AnalysePeak(sweep.X, sweep.Y, F, D, A))
                continue;
            ++found;
            // Whatever is found lies inside the sweep, and a real resonance where it is.
            EXPECT_GE(F, sweep.X.front()) << "seed " << seed;
            EXPECT_LE(F, sweep.X.back()) << "seed " << seed;
            if (sweep.F > 0) {
                EXPECT_NEAR(F, sweep.F, std::max(sweep.Width, 0.5 * (sweep.X[1] - sweep.X[0]))) << "seed " << seed;
                const double d = sweep.Width / sweep.F;
                if (c.dissipationShare > 0) {
                    EXPECT_NEAR(D, d, c.dissipationShare * d) << "seed " << seed;
                }
            }
        }
        std::printf("%-34s %3d of %d found\n", c.what, found, SweepSeeds);
        EXPECT_GE(found, c.leastFound);
        EXPECT_LE(found, c.mostFound);
    }
}

// ---- Merge

TEST(ResonanceSearchMerge, FinePointsJoinTheCoarseOnesInFrequencyOrderFirstAtATie) {
    TDoubleArray freqs, amps;
    Thread::MergeSweeps({0, 10, 20, 30}, {1, 2, 3, 4}, {10, 15, 25, 35}, {-1, -2, -3, -4}, freqs, amps);
    EXPECT_EQ(freqs, (TDoubleArray{0, 10, 10, 15, 20, 25, 30, 35}));
    EXPECT_EQ(amps, (TDoubleArray{1, -1, 2, -2, 3, -3, 4, -4}));
    Thread::MergeSweeps({0, 10}, {1, 2}, {}, {}, freqs, amps);
    EXPECT_EQ(freqs, (TDoubleArray{0, 10}));
    EXPECT_EQ(amps, (TDoubleArray{1, 2}));
}

// ---- The search centre

class SearchCentreTest : public IdleSearchTest {
protected:
    // Overtone 5 of sensor 0 is searched; Found lists (resonance index, fitted frequency).
    double CentreWith(std::initializer_list<std::pair<std::int32_t, double>> Found) {
        for (auto [index, freq] : Found) {
            Res(index)->SetFitParamsOK(true);
            Res(index)->SetFittedFreq(freq);
        }
        CurrentItem(2, TMeasurementCommand::mcFindFandD);
        return FMeasuring->EstimateSearchCenterFreq();
    }
    const double Default = 5 * 4.95e6 * 0.999;
};

TEST_F(SearchCentreTest, WithNothingElseFoundTheCentreIsTheOvertoneOfTheFundamental) {
    // The searched resonance's own earlier fit does not count.
    EXPECT_DOUBLE_EQ(CentreWith({{2, 30e6}}), Default);
}

TEST_F(SearchCentreTest, OneFoundOvertoneScalesByTheOvertoneRatio) {
    EXPECT_DOUBLE_EQ(CentreWith({{1, 14.8488e6}}), 5.0 / 3 * 14.8488e6 * 0.999);
}

TEST_F(SearchCentreTest, TwoFoundOvertonesGiveTheLineThroughThemAndTheOrigin) {
    EXPECT_NEAR(CentreWith({{1, 3 * 4.94e6}, {3, 7 * 4.94e6}}), 5 * 4.94e6, 1e-3);
}

TEST_F(SearchCentreTest, ThreeFoundOvertonesGiveAQuadratic) {
    const auto f = [](double n) { return 4.94e6 * n + 20000 * n * n; };
    EXPECT_NEAR(CentreWith({{0, f(1)}, {1, f(3)}, {3, f(7)}}), f(5), 1e-2);
}

// The quadratic through these points follows them poorly (r = 0.966) and would say 21.4 MHz;
// the straight line says 24.15 MHz.
TEST_F(SearchCentreTest, AQuadraticThatFollowsThePointsPoorlyGivesWayToTheLine) {
    EXPECT_NEAR(CentreWith({{0, 3e6}, {1, 4e6}, {3, 42e6}, {4, 44e6}}), 24.15e6, 1);
}

TEST_F(SearchCentreTest, AnEstimateMoreThanFivePercentOffTheDefaultIsNotTrusted) {
    struct Case { double factor; bool kept; };
    for (const Case& c : {Case{1.06, false}, Case{0.94, false}, Case{1.04, true}, Case{0.96, true}}) {
        SCOPED_TRACE(c.factor);
        // The estimate from overtone 3 alone is Default * factor.
        const double estimate = Default * c.factor;
        const double f3 = estimate / (5.0 / 3 * 0.999);
        EXPECT_NEAR(CentreWith({{1, f3}}), c.kept ? estimate : Default, 1e-3);
    }
}

// ---- The user's pick

using UserPeakTest = IdleSearchTest;

// The controller may answer before the thread starts to wait: the answer is not lost.
TEST_F(UserPeakTest, AnAnswerThatComesAtOnceIsKept) {
    CurrentItem(1, TMeasurementCommand::mcFindFandD);
    const std::int64_t start = FClock.now();
    ASSERT_TRUE(FMeasuring->RequestUserPeakFreq());
    ASSERT_EQ(FLoop.processPending(), 1);
    ASSERT_EQ(FWindow->Messages.size(), 1u);
    EXPECT_EQ(FWindow->Messages[0].Msg, WM_SELECT_SWEEP_FREQ);
    EXPECT_EQ(FWindow->Messages[0].WParam, 0u);
    EXPECT_EQ(FWindow->Messages[0].LParam, 0);
    FMeasuring->OnFinishedGetUserPeakFreq(true, 14.85e6);
    EXPECT_TRUE(FMeasuring->WaitForUserPeakFreq());
    EXPECT_EQ(FMeasuring->FUserPeakFreq, 14.85e6);
    EXPECT_TRUE(FMeasuring->FUserPeakFreqSelected);
    EXPECT_EQ(FClock.now(), start);
}

// Once the controller window is gone no post can succeed: the search goes on without a pick
// instead of trying until the thread is stopped.
TEST_F(UserPeakTest, AControllerThatIsGoneIsNotAskedUntilTheThreadStops) {
    CurrentItem(1, TMeasurementCommand::mcFindFandD);
    FMeasuring->MessageHandler = std::make_shared<pellion::testing::TRecordingTarget>(FLoop);  // gone at once
    auto request = std::async(std::launch::async, [&] { return FMeasuring->RequestUserPeakFreq(); });
    const bool ended = request.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended)
        FMeasuring->Terminate();  // lets the request go, so that the test can end
    ASSERT_TRUE(ended);
    EXPECT_FALSE(request.get());
    EXPECT_FALSE(FMeasuring->WaitForUserPeakFreq());
}

TEST_F(UserPeakTest, TheWaitForThePickEndsWhenTheThreadIsAskedToStop) {
    CurrentItem(1, TMeasurementCommand::mcFindFandD);
    const std::int64_t start = FClock.now();
    ASSERT_TRUE(FMeasuring->RequestUserPeakFreq());
    auto wait = std::async(std::launch::async, [&] { return FMeasuring->WaitForUserPeakFreq(); });
    ASSERT_TRUE(FClock.waitForWaiters(1));
    FClock.advance(1500);  // three slices without an answer
    ASSERT_TRUE(FClock.waitForWaiters(1));
    FMeasuring->Terminate();
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(wait.get());
    EXPECT_EQ(FClock.now() - start, 1500);
}

} // namespace
} // namespace pellion
