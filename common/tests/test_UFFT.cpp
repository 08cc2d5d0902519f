/*
 * Tests TFourier against a direct DFT sum written here. The tests cover the exponent sign of the
 * forward, inverse and single-bin transforms, the derived magnitude, phase and frequency arrays,
 * and the rules for sizes and array lengths. Inputs come from SetNumSamples and FillRandom with a
 * fixed seed, so each run sees the same data. The two flags of CalcFFT are passed in different
 * combinations before Magnitude, Phase, RealOut and ImagOut are read.
 */
#include "common/UFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

using namespace pellion;

namespace {

// Direct transform with the exponent sign given.
void DirectDft(const TDoubleArray& Re, const TDoubleArray& Im, double Sign, std::size_t K, double& OutRe,
               double& OutIm) {
    const std::size_t n = Re.size();
    OutRe = OutIm = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        // K * j is reduced modulo n before scaling, which keeps the angle below 2*pi for large K
        // and j; for n = 8, K = 5 and j = 3 this gives 15 % 8 = 7.
        const double a = Sign * 2.0 * std::numbers::pi * double((K * j) % n) / double(n);
        // This is the complex product (Re + i Im)(cos a + i sin a), summed over all samples.
        OutRe += Re[j] * std::cos(a) - Im[j] * std::sin(a);
        OutIm += Re[j] * std::sin(a) + Im[j] * std::cos(a);
    }
}

void FillRandom(TFourier& F, unsigned Seed) {
    std::mt19937 gen(Seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (std::int32_t i = 0; i < F.NumSamples(); ++i) {
        F.RealIn[i] = dist(gen);
        F.ImagIn[i] = dist(gen);
    }
}

// Returns the exception's message, so size checks can compare the exact text, or "no error" when
// CalcFFT completes.
std::string ErrorOf(TFourier& F) {
    try {
        F.CalcFFT(true, true);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

} // namespace

TEST(Fourier, ForwardTransformUsesThePositiveExponent) {
    for (std::int32_t n : {2, 8, 64, 1024}) {
        SCOPED_TRACE(n);
        TFourier f;
        f.SetNumSamples(n);
        FillRandom(f, unsigned(n));
        f.CalcFFT(true, false);
        for (std::int32_t k = 0; k < n; ++k) {
            double re = 0, im = 0;
            DirectDft(f.RealIn, f.ImagIn, +1.0, std::size_t(k), re, im);
            // The tolerance grows with n because rounding error in both sums grows with the number
            // of terms.
            ASSERT_NEAR(f.RealOut[k], re, 1e-9 * n) << k;
            ASSERT_NEAR(f.ImagOut[k], im, 1e-9 * n) << k;
            ASSERT_NEAR(f.Magnitude[k], std::hypot(re, im), 1e-9 * n) << k;
        }
    }
}

TEST(Fourier, InverseUndoesTheForwardTransform) {
    TFourier f;
    f.SetNumSamples(256);
    FillRandom(f, 7);
    const TDoubleArray re = f.RealIn, im = f.ImagIn;
    // The forward output is fed back as input, so CalcIFFT must undo both the transform and its
    // scale to return the original samples within 1e-12.
    f.CalcFFT(false, false);
    f.RealIn = f.RealOut;
    f.ImagIn = f.ImagOut;
    f.CalcIFFT();
    for (int i = 0; i < 256; ++i) {
        ASSERT_NEAR(f.RealOut[i], re[i], 1e-12) << i;
        ASSERT_NEAR(f.ImagOut[i], im[i], 1e-12) << i;
    }
}

TEST(Fourier, SingleBinUsesTheNegativeExponent) {
    TFourier f;
    f.SetNumSamples(64);
    FillRandom(f, 3);
    for (std::int32_t k : {0, 1, 5, 31, 63}) {
        double re = 0, im = 0, directRe = 0, directIm = 0;
        // CalcDFTFrequency uses the opposite sign from CalcFFT, so the direct sum is called with
        // -1 here.
        f.CalcDFTFrequency(k, re, im);
        DirectDft(f.RealIn, f.ImagIn, -1.0, std::size_t(k), directRe, directIm);
        EXPECT_NEAR(re, directRe, 1e-10) << k;
        EXPECT_NEAR(im, directIm, 1e-10) << k;
    }
    // Any size will do for the single bin.
    f.SetNumSamples(1000);
    double re = 0, im = 0;
    // Unlike CalcFFT, the single-bin path does not need a power of two, so 1000 samples must not
    // throw.
    EXPECT_NO_THROW(f.CalcDFTFrequency(3, re, im));
}

TEST(Fourier, CosineAtBinMPeaksAtMAndNMinusMWithHalfN) {
    const std::int32_t n = 128, m = 9;
    TFourier f;
    f.SetNumSamples(n);
    for (std::int32_t i = 0; i < n; ++i)
        f.RealIn[i] = std::cos(2.0 * std::numbers::pi * m * i / n);
    f.CalcFFT(true, false);
    for (std::int32_t k = 0; k < n; ++k) {
        // A real cosine splits evenly between bins m and n - m, each of magnitude n / 2 = 64 for n
        // = 128; every other bin must be zero.
        const double expected = (k == m || k == n - m) ? n / 2.0 : 0.0;
        ASSERT_NEAR(f.Magnitude[k], expected, 1e-9) << k;
    }
}

TEST(Fourier, PhaseIsTheArgumentOfTheBin) {
    const std::int32_t n = 64, m = 5;
    TFourier f;
    f.SetNumSamples(n);
    for (std::int32_t i = 0; i < n; ++i)
        f.RealIn[i] = std::cos(2.0 * std::numbers::pi * m * i / n + 0.4);
    f.CalcFFT(false, true);
    // With the positive exponent bin m carries exp(-i*0.4) * N/2.
    EXPECT_NEAR(f.Phase[m], -0.4, 1e-9);
    EXPECT_NEAR(f.Phase[n - m], 0.4, 1e-9);
    // Bin 0 is compared for exact equality with atan of ImagOut / RealOut, the formula Phase is
    // expected to hold.
    EXPECT_EQ(f.Phase[0], std::atan(f.ImagOut[0] / f.RealOut[0]));
}

TEST(Fourier, SizesOutsideThePowersOfTwoRaise) {
    TFourier f;
    // 1 << 20 is refused even though it is a power of two, so the accepted sizes are 2 up to 2^19,
    // as the second loop checks. SetSamplingFrequency also raises while the size is refused.
    for (std::int32_t n : {1000, 1 << 20, 3}) {
        SCOPED_TRACE(n);
        f.SetNumSamples(n);
        EXPECT_EQ(ErrorOf(f), "NumSamples is not power of 2.");
        EXPECT_THROW(f.SetSamplingFrequency(2.0), Exception);
    }
    for (std::int32_t k = 1; k <= 19; ++k) {
        f.SetNumSamples(1 << k);
        ASSERT_EQ(ErrorOf(f), "no error") << k;
    }
}

TEST(Fourier, SizeChangesZeroTheArraysAndTheSameSizeKeepsThem) {
    TFourier f;
    // A new TFourier starts with 1024 samples.
    EXPECT_EQ(f.NumSamples(), 1024);
    EXPECT_EQ(f.RealIn.size(), 1024u);
    f.RealIn[3] = 5.0;
    f.SetNumSamples(1024);
    EXPECT_EQ(f.RealIn[3], 5.0);
    f.SetNumSamples(1);  // keeps the size but re-allocates
    EXPECT_EQ(f.NumSamples(), 1024);
    EXPECT_EQ(f.RealIn[3], 0.0);
    f.SetNumSamples(16);
    EXPECT_EQ(f.Phase.size(), 16u);
    EXPECT_EQ(f.Frequency.size(), 16u);
}

TEST(Fourier, BinFrequenciesWrapToNegativeAboveHalf) {
    TFourier f;
    f.SetNumSamples(8);
    // With 8 samples at 8 Hz the bin spacing is 8 / 8 = 1. Bins above n / 2 carry the negated
    // index times the spacing, so bin 5 reads -5.
    f.SetSamplingFrequency(8.0);
    EXPECT_EQ(f.SamplingFrequency(), 8.0);
    const TDoubleArray expected{0, 1, 2, 3, 4, -5, -6, -7};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(f.Frequency[i], expected[i]) << i;
}

TEST(Fourier, ShortInputArraysRaiseInsteadOfOverrunning) {
    TFourier f;
    f.SetNumSamples(16);
    f.RealIn.resize(8);
    // CalcFFT checks RealIn's length against NumSamples before indexing and raises ERangeError.
    EXPECT_THROW(f.CalcFFT(false, false), ERangeError);
}
