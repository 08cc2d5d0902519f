#include "common/SmartExpCosFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

using namespace pellion;

namespace {

constexpr double Pi = std::numbers::pi;

double DecayModel(double t, const TDoubleArray& P) {
    return P[3] * std::exp(-t / P[0]) * std::cos(P[1] * t + P[2]) + P[4];
}

struct TDecay {
    TDoubleArray X, Y;
};

// A ring-down as the instrument delivers it: time in seconds, 12-bit samples (rounded counts)
// with white noise of Sigma counts.
TDecay MakeDecay(const TDoubleArray& P, int Count, double SamplingRate, double Sigma, unsigned Seed) {
    std::mt19937_64 gen(Seed);
    std::normal_distribution<double> noise(0.0, Sigma);
    TDecay d;
    for (int i = 0; i < Count; ++i) {
        const double t = i / SamplingRate;
        d.X.push_back(t);
        d.Y.push_back(std::nearbyint(DecayModel(t, P) + (Sigma > 0 ? noise(gen) : 0.0)));
    }
    return d;
}

// The fitter's errors assume unit variance; scaled by the scatter of the residuals they become
// standard errors.
double StandardError(const TSmartExpCosFit& Fit, int Param, int Points) {
    return Fit.FitParamsError()[Param] * std::sqrt(Fit.ChiSqr() / (Points - 5));
}

const TDoubleArray Instrument{225e-6, 2 * Pi * 75e3, 0.9, 1500.0, 2048.0};

} // namespace

// The stepped builder must give what a plain per-point evaluation gives: the generic fitter with
// the same model and tolerance is the reference, on evenly spaced X (stepped), on jittered X
// (per point) and weighted.
TEST(SmartExpCosFit, BuildersAgreeWithTheGenericModel) {
    struct Case {
        std::string name;
        bool jitter;
        bool weighted;
    };
    for (const Case& c : {Case{"even", false, false}, Case{"jittered", true, false}, Case{"weighted", false, true}}) {
        SCOPED_TRACE(c.name);
        TDecay d = MakeDecay(Instrument, 700, 1e6, 3.0, 7);
        if (c.jitter)
            for (std::size_t i = 0; i < d.X.size(); ++i)
                d.X[i] += (i % 3) * 1e-9;
        TDoubleArray sigmaSqr(d.X.size());
        for (std::size_t i = 0; i < sigmaSqr.size(); ++i)
            sigmaSqr[i] = 4.0 + (i % 5);
        const TDoubleArray start{230e-6, 2 * Pi * 75.02e3, 0.85, 1450.0, 2047.0};
        TSmartExpCosFit fit;
        TLMFit reference;
        reference.SetTolerance(fit.Tolerance());
        TDoubleArray p = start, q = start;
        const TIntArray all{0, 1, 2, 3, 4};
        ASSERT_TRUE(c.weighted ? fit.Execute(d.X, d.Y, sigmaSqr, p, all) : fit.Execute(d.X, d.Y, p, all));
        ASSERT_TRUE(c.weighted ? reference.Execute(d.X, d.Y, sigmaSqr, q, all) : reference.Execute(d.X, d.Y, q, all));
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(p[i], q[i], 1e-9 * std::fabs(q[i]) + 1e-9) << "P" << i;
        EXPECT_NEAR(fit.ChiSqr(), reference.ChiSqr(), 1e-13 * reference.ChiSqr());
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(fit.FitParamsError()[i], reference.FitParamsError()[i], 1e-6 * reference.FitParamsError()[i]);
    }
}

TEST(SmartExpCosFit, HeldParametersStayAndGetNoError) {
    const TDecay d = MakeDecay(Instrument, 512, 1e6, 3.0, 3);
    TSmartExpCosFit fit;
    TDoubleArray p{Instrument[0], Instrument[1] * 1.0002, 0.8, 1480.0, Instrument[4]};
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {2, 1, 3}));
    EXPECT_EQ(p[0], Instrument[0]);
    EXPECT_EQ(p[4], Instrument[4]);
    EXPECT_EQ(fit.FitParamsError()[0], 0.0);
    EXPECT_GT(fit.FitParamsError()[1], 0.0);
    EXPECT_NEAR(p[1], Instrument[1], 5 * StandardError(fit, 1, 512));
}

TEST(SmartExpCosFit, LinearRegressionAloneSetsAmplitudeAndOffset) {
    const TDecay d = MakeDecay(Instrument, 400, 1e6, 0.0, 0);
    TSmartExpCosFit fit;
    fit.SetUseLinRegExpCos(true);
    TDoubleArray p{Instrument[0], Instrument[1], Instrument[2], 1.0, 0.0};
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {}));
    EXPECT_EQ(p[0], Instrument[0]);
    EXPECT_EQ(p[1], Instrument[1]);
    EXPECT_EQ(p[2], Instrument[2]);
    EXPECT_NEAR(p[3], Instrument[3], 0.5);  // only the 12-bit rounding differs
    EXPECT_NEAR(p[4], Instrument[4], 0.1);
}

TEST(SmartExpCosFit, RefusesAParameterVectorOfFour) {
    const TDecay d = MakeDecay(Instrument, 300, 1e6, 3.0, 1);
    TSmartExpCosFit fit;
    TDoubleArray p{Instrument[0], Instrument[1], Instrument[2], Instrument[3]};
    EXPECT_THROW(fit.Execute(d.X, d.Y, p, {0, 1}), EAssertionFailed);
    EXPECT_EQ(p, (TDoubleArray{Instrument[0], Instrument[1], Instrument[2], Instrument[3]}));
    EXPECT_THROW(fit.EstimateParams(d.X, d.Y, p), EAssertionFailed);
}

TEST(SmartExpCosFit, FittedValuesAndResidualsFillOnlyTheRangeAndOnlyOnSuccess) {
    const TDecay d = MakeDecay(Instrument, 300, 1e6, 3.0, 2);
    TSmartExpCosFit fit;
    fit.SetStart(10);
    fit.SetStop(289);
    TDoubleArray fitted(5, -7.0), residuals(400, -7.0);
    TDoubleArray p{Instrument[0] * 1.02, Instrument[1], Instrument[2], Instrument[3], Instrument[4]};
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {0, 1, 2, 3, 4}, fitted, residuals));
    EXPECT_EQ(fitted.size(), 300u);     // lengthened to the data
    EXPECT_EQ(residuals.size(), 400u);  // never shortened
    EXPECT_EQ(fitted[9], 0.0);          // outside Start..Stop: the new elements stay zero
    EXPECT_EQ(residuals[9], -7.0);
    EXPECT_EQ(residuals[290], -7.0);
    EXPECT_NEAR(fitted[100], DecayModel(d.X[100], p), 1e-9);
    EXPECT_NEAR(residuals[100], d.Y[100] - fitted[100], 1e-9);

    TDoubleArray untouched(3, 5.0), alsoUntouched(3, 6.0);
    TDoubleArray bad{Instrument[0], Instrument[1], Instrument[2], Instrument[3], Instrument[4]};
    fit.SetStop(1000);  // beyond the data: the fit fails
    EXPECT_FALSE(fit.Execute(d.X, d.Y, bad, {0, 1}, untouched, alsoUntouched));
    EXPECT_EQ(untouched, TDoubleArray(3, 5.0));
    EXPECT_EQ(alsoUntouched, TDoubleArray(3, 6.0));
}

// Kept behaviour: with P0 < 0 the unweighted builder still fits a decaying curve (|1/P0|), while
// the model values use exp(-t/P0) and grow.
TEST(SmartExpCosFit, NegativeDecayTimeFitsADecayButModelValuesGrow) {
    const TDecay d = MakeDecay(Instrument, 300, 1e6, 3.0, 4);
    TSmartExpCosFit fit;
    TDoubleArray p{-Instrument[0], Instrument[1], Instrument[2], Instrument[3] * 0.9, Instrument[4]};
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {1, 2, 3, 4}));
    EXPECT_NEAR(p[3], Instrument[3], 20.0);
    TDoubleArray residues(d.X.size());
    fit.CalculateFitResidues(p, d.X, d.Y, residues);
    EXPECT_GT(std::fabs(residues[299]), 1000.0);  // the noise is 3
}

// Decays of the kind the instrument produces: the estimate recovers frequency and decay time
// within a few standard errors. The iteration rules may end a good fit with the uphill exit
// once chi-square is at rounding level, so a few of many noisy decays may fail; most must not.
TEST(SmartExpCosFit, EstimateRecoversFrequencyAndDecayTime) {
    struct Case {
        int points;
        double fs;
        double beat;
        double tauSamples;
    };
    const Case cases[] = {
        {1024, 1e6, 75e3, 225},   // the benchmark's decay
        {256, 1e6, 40e3, 15},     // the shortest decay time the stages handle
        {1024, 1e6, 100e3, 20},   // 10 samples per beat period, short decay
        {512, 2e6, 100e3, 512},   // decay time of the whole window
        {1024, 1e6, 10e3, 300},   // 10 samples per beat period
        {256, 1e6, 8e3, 120},     // two beat periods in the window
    };
    constexpr int Trials = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.points) + " points, beat " + std::to_string(c.beat) + ", tau " +
                     std::to_string(c.tauSamples));
        const TDoubleArray truth{c.tauSamples / c.fs, 2 * Pi * c.beat, 2.1, 1200.0, 2048.0};
        int succeeded = 0;
        for (int trial = 0; trial < Trials; ++trial) {
            const TDecay d = MakeDecay(truth, c.points, c.fs, 2.0, 100 + trial);
            TSmartExpCosFit fit;
            fit.SetStart(0);
            fit.SetStop(c.points - 1);
            TDoubleArray p(5, 0.0);
            if (!fit.EstimateParams(d.X, d.Y, p))
                continue;
            ++succeeded;
            EXPECT_NEAR(p[1], truth[1], 5 * StandardError(fit, 1, c.points)) << "trial " << trial;
            EXPECT_NEAR(p[0], truth[0], 5 * StandardError(fit, 0, c.points)) << "trial " << trial;
            EXPECT_EQ(fit.Stop(), c.points - 1);
        }
        EXPECT_GE(succeeded, Trials - 2);
    }
}

// The scatter over repeated noisy decays agrees with the scaled errors of the fit.
TEST(SmartExpCosFit, ScaledErrorsMatchTheScatterOverRepeatedDecays) {
    constexpr int Trials = 60;
    double sum = 0, sumSqr = 0, predicted = 0;
    int n = 0;
    for (int trial = 0; trial < Trials; ++trial) {
        const TDecay d = MakeDecay(Instrument, 1024, 1e6, 3.0, 500 + trial);
        TSmartExpCosFit fit;
        TDoubleArray p{Instrument[0] * 1.01, Instrument[1] * 1.0001, Instrument[2], Instrument[3], Instrument[4]};
        if (!fit.Execute(d.X, d.Y, p, {0, 1, 2, 3, 4}))
            continue;
        sum += p[1];
        sumSqr += p[1] * p[1];
        predicted += StandardError(fit, 1, 1024);
        ++n;
    }
    ASSERT_GE(n, Trials - 5);
    const double mean = sum / n;
    const double scatter = std::sqrt(sumSqr / n - mean * mean);
    EXPECT_NEAR(scatter, predicted / n, 0.3 * predicted / n);
    EXPECT_NEAR(mean, Instrument[1], 4 * scatter / std::sqrt(double(n)));
}

// Pure noise and a decay of 10 sampling intervals are beyond the stages: they end in a failed
// stage, and the settings the estimate changes are back as they were.
TEST(SmartExpCosFit, DecaysBeyondTheStagesFailCleanlyAndRestoreTheState) {
    struct Case {
        std::string name;
        TDecay decay;
    };
    std::mt19937_64 gen(1);
    std::normal_distribution<double> noise(2048.0, 20.0);
    TDecay pureNoise;
    for (int i = 0; i < 512; ++i) {
        pureNoise.X.push_back(i * 1e-6);
        pureNoise.Y.push_back(std::nearbyint(noise(gen)));
    }
    const TDoubleArray shortDecay{10e-6, 2 * Pi * 40e3, 2.1, 1200.0, 2048.0};
    const Case cases[] = {{"pure noise", pureNoise},
                          {"10 sampling intervals", MakeDecay(shortDecay, 512, 1e6, 2.0, 100)}};
    for (const Case& c : cases)
        for (bool useLinReg : {false, true}) {
            SCOPED_TRACE(c.name);
            TSmartExpCosFit fit;
            fit.SetStart(0);
            fit.SetStop(511);
            fit.SetUseLinRegExpCos(useLinReg);
            TDoubleArray p(5, 0.0);
            EXPECT_FALSE(fit.EstimateParams(c.decay.X, c.decay.Y, p));
            EXPECT_EQ(fit.Stop(), 511);
            EXPECT_EQ(fit.UseLinRegExpCos(), useLinReg);
        }
}

// A beat of one period in the window puts the spectral peak in bin 1, beside a large offset in
// bin 0: the bin's own frequency is taken, no apex through the offset's bin is attempted.
TEST(SmartExpCosFit, PeakInBinOneUsesTheBinFrequency) {
    const TDoubleArray truth{400e-6, 2 * Pi * 1e6 / 256, 0.3, 800.0, 2048.0};
    const TDecay d = MakeDecay(truth, 256, 1e6, 2.0, 5);
    TSmartExpCosFit fit;
    fit.SetStart(0);
    fit.SetStop(255);
    TDoubleArray p(5, 0.0);
    bool ok = false;
    EXPECT_NO_THROW(ok = fit.EstimateParams(d.X, d.Y, p));
    EXPECT_TRUE(ok);
    EXPECT_NEAR(p[1], truth[1], 0.02 * truth[1]);
    EXPECT_EQ(fit.Stop(), 255);
    EXPECT_FALSE(fit.UseLinRegExpCos());
}

TEST(SmartExpCosFit, EstimateNeedsAWindowOfTwoPoints) {
    TSmartExpCosFit fit;
    fit.SetStart(0);
    fit.SetStop(0);
    TDoubleArray p(5, 0.0);
    EXPECT_THROW(fit.EstimateParams({0.0, 1e-6}, {1.0, 2.0}, p), ERangeError);
    EXPECT_EQ(fit.Stop(), 0);
}
