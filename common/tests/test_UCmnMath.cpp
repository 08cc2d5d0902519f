/*
 * Checks the maths routines against data whose answers can be worked out by hand: apex
 * interpolation on three points, peak search over sliding windows, straight-line fits, trapezoid
 * areas and centroids, the residual noise of a window, resonance fits and finding where a signal
 * rises. A local helper builds a sampled resonance curve, so each fit can be compared with the
 * frequency, width and amplitude the curve was made from. Several sweeps sit near 5 MHz with steps
 * of a few hertz, so the checks also cover precision when x values are large and close together.
 */
#include "common/UCmnMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

using namespace pellion;

namespace {

// Amplitude response of a resonator at F with relative width D, sampled on a sweep.
struct TSweep {
    TDoubleArray X, Y;
};

// Y is Amp / sqrt(1 + u^2) with u = 2(x - F)/(F*D), so the curve peaks at Amp where x = F and
// falls to Amp/sqrt(2) where |x - F| = F*D/2.
TSweep MakeResonance(double F, double D, double Amp, double FromHz, double StepHz, int Count) {
    TSweep s;
    for (int i = 0; i < Count; ++i) {
        const double x = FromHz + i * StepHz;
        const double u = 2.0 * (x - F) / (F * D);
        s.X.push_back(x);
        s.Y.push_back(Amp / std::sqrt(1.0 + u * u));
    }
    return s;
}

} // namespace

TEST(CmnMath, ThreePointApexOfBothFlanks) {
    struct Case {
        TDoubleArray y;
        double apexX, apexY;
    };
    // The expected apexes fit two straight flanks of equal and opposite slope, taken from the
    // steeper side: for y = 0, 2, 1 the left slope of 2 gives the lines y = 2x and y = 5 - 2x,
    // which meet at (1.25, 2.5).
    for (const Case& c : {Case{{0, 2, 1}, 1.25, 2.5}, Case{{1, 2, 0}, 0.75, 2.5}, Case{{1, 3, 1}, 1.0, 3.0}}) {
        double x = 0, y = 0;
        ThreePointApexInterpolation({0, 1, 2}, c.y, 0, x, y);
        EXPECT_DOUBLE_EQ(x, c.apexX);
        EXPECT_DOUBLE_EQ(y, c.apexY);
    }
    double x = 0, y = 0;
    // A middle point no higher than its left neighbour is refused as an assertion; a start index
    // of 1 with three points is expected to be a range error.
    EXPECT_THROW(ThreePointApexInterpolation({0, 1, 2}, {2, 2, 1}, 0, x, y), EAssertionFailed);
    EXPECT_THROW(ThreePointApexInterpolation({0, 1, 2}, {0, 2, 1}, 1, x, y), ERangeError);
}

TEST(CmnMath, FindPeaksLocatesTheMaximaOfASine) {
    TDoubleArray x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i * 0.1);
        y.push_back(std::sin(i * 0.1));
    }
    TDoubleArray peakX(10), peakY(10);
    std::int32_t count = 0;
    // The true argument asks for maxima over windows of 5 points, and the final true lets the
    // result arrays shrink to the peaks found, as the size check below shows.
    ASSERT_TRUE(FindPeaks(x, y, 0, 199, true, 5, peakX, peakY, count, true));
    ASSERT_EQ(count, 3);  // pi/2, 5pi/2, 9pi/2 lie below x = 19.9
    ASSERT_EQ(peakX.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // The samples are 0.1 apart, so the nearest one to pi/2 is 1.6, about 0.03 away; the 0.01
        // tolerance therefore needs an interpolated apex, not a sample.
        EXPECT_NEAR(peakX[k], std::numbers::pi / 2 + 2 * std::numbers::pi * k, 0.01);
        EXPECT_NEAR(peakY[k], 1.0, 0.01);
    }
    // Searches for minima instead; with the final argument false the arrays keep their capacity of
    // 10, so only count says how many entries are valid.
    ASSERT_TRUE(FindPeaks(x, y, 0, 199, false, 5, peakX = TDoubleArray(10), peakY = TDoubleArray(10), count, false));
    EXPECT_EQ(count, 3);  // 3pi/2, 7pi/2, 11pi/2
    EXPECT_EQ(peakX.size(), 10u);
}

TEST(CmnMath, FindPeaksStopsAtTheCapacityOfTheArrays) {
    TDoubleArray x, y;
    for (int i = 0; i < 600; ++i) {
        x.push_back(i);
        // A cosine with a period of 20 points has maxima at x = 0, 20, ..., 580.
        y.push_back(std::exp(-i / 300.0) * std::cos(2 * std::numbers::pi * i / 20.0));  // 30 maxima
    }
    TDoubleArray peakX(10), peakY(10);
    std::int32_t count = 0;
    // Thirty maxima cannot fit in ten slots: the call is expected to return false after filling
    // all ten.
    EXPECT_FALSE(FindPeaks(x, y, 0, 599, true, 5, peakX, peakY, count, true));
    EXPECT_EQ(count, 10);
    EXPECT_EQ(peakX.size(), 10u);
    EXPECT_NEAR(peakX[9], 200.0, 0.5);  // the maximum at x = 0 is no candidate
}

// The first window's centre is tried once: a maximum there is one apex, not two.
TEST(CmnMath, FindPeaksRecordsAMaximumAtTheFirstWindowCentreOnce) {
    const TDoubleArray x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const TDoubleArray y{0, 3, 4, 3, 0, -1, -2, -3, -4, -5};
    TDoubleArray peakX(10), peakY(10);
    std::int32_t count = 0;
    ASSERT_TRUE(FindPeaks(x, y, 0, 9, true, 5, peakX, peakY, count, true));
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(peakX[0], 2.0, 1e-9);
}

TEST(CmnMath, FindPeaksRefusesBadArguments) {
    TDoubleArray x(20), y(20), px(5), py(5);
    std::int32_t count = 0;
    try {
        FindPeaks(x, y, 0, 19, true, 4, px, py, count, true);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "PointCount has to be odd");
    }
    EXPECT_THROW(FindPeaks(x, y, 0, 5, true, 5, px, py, count, true), EAssertionFailed);
}

// Near 5 MHz with steps of 2 Hz, raw powers of X lose the apex; the centred fit keeps it.
TEST(CmnMath, FindPeaksKeepsPrecisionNearFiveMegahertz) {
    const double f = 4950123.4;
    // F*D is about 9.9 Hz, so the half width is about 4.95 Hz, only a few 2 Hz steps; the 41
    // points starting at f - 40 put f on index 20, the middle of the sweep.
    const TSweep s = MakeResonance(f, 2e-6, 1.0, f - 40, 2.0, 41);
    TDoubleArray peakX(4), peakY(4);
    std::int32_t count = 0;
    ASSERT_TRUE(FindPeaks(s.X, s.Y, 0, 40, true, 5, peakX, peakY, count, true));
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(peakX[0], f, 0.3);
}

TEST(CmnMath, ApexInterpolationFindsTheHighestMaximumAndItsFlanks) {
    const TDoubleArray x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const TDoubleArray y{0, 0, 2, 0, 1, 3, 5, 2, 1, 2};
    double ax = 0, ay = 0;
    std::int32_t fs = -1, fe = -1;
    EXPECT_EQ(FindPeaksByApexInterpolation(x, y, 0, 9, ax, ay, fs, fe), 2);
    EXPECT_DOUBLE_EQ(ax, 7.0 - 7.0 / 6.0);
    EXPECT_DOUBLE_EQ(ay, 5.5);
    EXPECT_EQ(fs, 3);
    EXPECT_EQ(fe, 8);

    const TDoubleArray falling{9, 8, 7, 6, 5};
    // With no interior maximum, the first point, which is also the highest, is expected as the
    // apex, with both flanks at index 0.
    EXPECT_EQ(FindPeaksByApexInterpolation(x, falling, 0, 4, ax, ay, fs, fe), 0);
    EXPECT_EQ(ax, 0.0);
    EXPECT_EQ(ay, 9.0);
    EXPECT_EQ(fs, 0);
    EXPECT_EQ(fe, 0);
}

TEST(CmnMath, StraightLinesAreatsAndCentroids) {
    const TDoubleArray x{5e6, 5e6 + 1, 5e6 + 2, 5e6 + 3};
    const TDoubleArray y{1.0, 3.0, 5.0, 7.0};
    double slope = 0, intercept = 0, r2 = 0;
    // The x values sit near 5e6 with y = 2x + 1 - 1e7, so the intercept is a large number that
    // must still come out within 1e-6.
    LinearFitWithR2(x, y, 0, 3, slope, intercept, r2);
    EXPECT_NEAR(slope, 2.0, 1e-12);
    EXPECT_NEAR(intercept, 1.0 - 2.0 * 5e6, 1e-6);
    EXPECT_NEAR(r2, 1.0, 1e-12);
    // Mean x is 1 and mean y is 7/3; the centred cross sum is 3 and the squared sum is 2, giving a
    // slope of 1.5 and an intercept of 7/3 - 1.5 = 5/6.
    LeastSquaresLine({0, 1, 2}, {1, 2, 4}, slope, intercept);
    EXPECT_NEAR(slope, 1.5, 1e-12);
    EXPECT_NEAR(intercept, 5.0 / 6.0, 1e-12);
    // Equal x values give no line, and the fit is expected to raise an exception.
    EXPECT_THROW(LinearFitWithR2({1, 1}, {1, 2}, 0, 1, slope, intercept, r2), Exception);

    // The two trapezoids are (2 + 4)/2 * 1 = 3 and (4 + 0)/2 * 2 = 4; a range of one point has no
    // area.
    EXPECT_DOUBLE_EQ(TrapezoidArea({0, 1, 3}, {2, 4, 0}, 0, 2), 3.0 + 4.0);
    EXPECT_EQ(TrapezoidArea({0, 1}, {1, 1}, 1, 1), 0.0);
    double centroid = 0, height = 0;
    PeakCentroid({1, 2, 3}, {1, 2, 1}, 0, 2, centroid, height);
    // The centroid is the y-weighted mean (1*1 + 2*2 + 3*1)/4 = 2.
    EXPECT_DOUBLE_EQ(centroid, 2.0);
    EXPECT_DOUBLE_EQ(height, 6.0 / 8.0);
}

TEST(CmnMath, WindowNoise) {
    TDoubleArray x, y;
    for (int i = 0; i < 40; ++i) {
        x.push_back(5e6 + i);
        // The residuals alternate ±1 over the first 20 points and ±0.01 after them, so a quadratic
        // fit leaves variances near 1 and 1e-4, the squares of those amplitudes.
        const double wobble = i < 20 ? ((i % 2) ? 1.0 : -1.0) : ((i % 2) ? 0.01 : -0.01);
        y.push_back(0.5 * i * i + wobble);
    }
    // Three points are too few for this window, and the -1 result marks that.
    EXPECT_EQ(WindowResidualVariance(x, y, 3, 0, 2), -1.0);
    EXPECT_NEAR(WindowResidualVariance(x, y, 3, 0, 19), 1.0, 0.05);
    std::int32_t start = -1;
    const double quietest = FindQuietestWindow(x, y, 3, 10, start);
    EXPECT_GE(start, 20);
    EXPECT_NEAR(quietest, 1e-4, 1e-5);
    // A window as long as the whole series of 40 points is also expected to give -1.
    EXPECT_EQ(FindQuietestWindow(x, y, 3, 40), -1.0);
}

TEST(CmnMath, PeakFitsRecoverAResonanceNearFiveMegahertz) {
    const double f = 4951000.0, d = 40e-6, amp = 2.5;
    TSweep s = MakeResonance(f, d, amp, f - 400, 10.0, 81);
    std::mt19937 gen(8);
    std::normal_distribution<double> noise(0.0, 1e-4);  // exact data would end at rounding level
    for (double& v : s.Y)
        v += noise(gen);
    // The start values are off by 30 Hz, 30 % in width and 20 % in amplitude, so the fit has to
    // move to reach the truth.
    double fitF = f + 30, fitD = d * 1.3, fitAmp = amp * 0.8, chi = -1;
    ASSERT_TRUE(FitHarmonicAmpPeak(s.X, s.Y, 0, 80, fitF, fitD, fitAmp, chi));
    EXPECT_NEAR(fitF, f, 0.1);
    EXPECT_NEAR(fitD, d, 1e-8);
    EXPECT_NEAR(fitAmp, amp, 1e-3);
    // The bound is four times 81 points times the noise variance of 1e-8.
    EXPECT_LT(chi, 81 * 4e-8);

    // The same curve with an absolute half width of F*D/2.
    double center = f - 20, width = 80, lorAmp = 2.0;
    ASSERT_TRUE(FitLorenzianSqrtPeak(s.X, s.Y, 0, 80, center, width, lorAmp, chi));
    EXPECT_NEAR(center, f, 0.1);
    // F*D/2 here is 4951000 * 40e-6 / 2 = 99.02 Hz.
    EXPECT_NEAR(width, f * d / 2, 0.1);
}

TEST(CmnMath, PeakFitFailureKeepsTheStartValues) {
    const TDoubleArray x{1, 2, 3, 4, 5}, y{0, 0, 0, 0, 0};
    double f = 3, d = 0.1, amp = 0, chi = -1;
    // A flat zero signal has no peak to fit: the call fails and leaves every start value
    // unchanged.
    EXPECT_FALSE(FitHarmonicAmpPeak(x, y, 0, 4, f, d, amp, chi));
    EXPECT_EQ(f, 3.0);
    EXPECT_EQ(d, 0.1);
    EXPECT_EQ(amp, 0.0);
}

TEST(CmnMath, FitPeakWithHarmonicAmpFindsTheResonanceInASweep) {
    const double f = 4950500.0, d = 2e-6;
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 0.002);
    // The 49 points, 2.5 Hz apart, span f - 60 to f + 60 around a half width of about 4.95 Hz.
    TSweep s = MakeResonance(f, d, 1.0, f - 60, 2.5, 49);
    for (double& v : s.Y)
        v += noise(gen);
    double fitF = 0, fitD = 0, fitAmp = 0;
    ASSERT_TRUE(FitPeakWithHarmonicAmp(s.X, s.Y, 0, 48, 0.5, fitF, fitD, fitAmp));
    EXPECT_NEAR(fitF, f, 0.2);
    EXPECT_NEAR(fitD, d, 0.1 * d);
    EXPECT_NEAR(fitAmp, 1.0, 0.02);
    EXPECT_FALSE(FitPeakWithHarmonicAmp(s.X, s.Y, 0, 48, 5.0, fitF, fitD, fitAmp));  // below MinAmp
    // A range of four points is refused as an assertion.
    EXPECT_THROW(FitPeakWithHarmonicAmp(s.X, s.Y, 0, 3, 0.5, fitF, fitD, fitAmp), EAssertionFailed);
}

TEST(CmnMath, FindSignalStartFindsTheRiseThePeakAndTheDescent) {
    TDoubleArray x, y;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (int i = 0; i < 300; ++i) {
        x.push_back(i);
        double v = 1.0;
        // The baseline is 1; the signal rises in a straight line to 21 between indexes 100 and
        // 150, then decays with a time constant of 15 points, with ±0.05 noise on top.
        if (i >= 100 && i < 150)
            v += 20.0 * (i - 100) / 50.0;
        else if (i >= 150)
            v += 20.0 * std::exp(-(i - 150) / 15.0);
        y.push_back(v + noise(gen));
    }
    std::int32_t start = 0, peak = 0, end = 0;
    ASSERT_TRUE(FindSignalStart(x, y, 0, 299, start, peak, end));
    EXPECT_GT(start, 100);
    EXPECT_LT(start, 120);
    EXPECT_NEAR(peak, 150, 2);
    EXPECT_GT(end, 170);

    const TDoubleArray flat(100, 1.0);
    TDoubleArray flatX(100);
    for (int i = 0; i < 100; ++i)
        flatX[i] = i;
    // A flat series has no rise: the call fails and sets start to -1.
    EXPECT_FALSE(FindSignalStart(flatX, flat, 0, 99, start, peak, end));
    EXPECT_EQ(start, -1);
}
