/*
 * Computes a radix-2 transform over the output arrays. Transform checks the size, copies the
 * inputs into RealOut/ImagOut in bit-reversed order, and Butterflies combines spans of 2, 4, … N
 * in place. Magnitude and phase are then derived from the output arrays, and the frequency of each
 * bin from NumSamples and the sampling frequency. SetNumSamples sizes every array and both twiddle
 * tables, so every calculation depends on it having run.
 */
#include "common/UFFT.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pellion {

namespace {

// Sizes from 2 up to 2^19 = 524288 are accepted.
constexpr std::int32_t MaxLog2NumSamples = 19;

// Tries each exponent 1..19 in turn. For example, N=1024 matches at k=10, while N=1 or N=1000
// leaves Log2 at 0 and returns false.
bool IsPowerOf2InRange(std::int32_t N, std::int32_t& Log2) {
    for (std::int32_t k = 1; k <= MaxLog2NumSamples; ++k)
        if (N == (std::int32_t(1) << k)) {
            Log2 = k;
            return true;
        }
    Log2 = 0;
    return false;
}

// Reverses the low Bits bits of I. For example, I=1 with Bits=3 (001) gives 4 (100), which is
// where BitReversalCopy puts element 1 of an 8-sample input.
std::uint32_t ReverseBits(std::uint32_t I, std::int32_t Bits) {
    std::uint32_t r = 0;
    for (std::int32_t b = 0; b < Bits; ++b) {
        r = (r << 1) | (I & 1u);
        I >>= 1;
    }
    return r;
}

} // namespace

TFourier::TFourier() { SetNumSamples(1024); }

void TFourier::SetNumSamples(std::int32_t Value) {
    if (Value == FNumSamples)
        return;
    // A value of 1 or less keeps FNumSamples, but the arrays below are still reassigned and zeroed
    // at that size.
    if (Value > 1)
        FNumSamples = Value;
    const std::size_t n = std::size_t(FNumSamples);
    for (TDoubleArray* a : {&RealIn, &ImagIn, &RealOut, &ImagOut, &Magnitude, &Frequency, &Phase})
        a->assign(n, 0.0);
    FNumSamplesIsPowerOf2 = IsPowerOf2InRange(FNumSamples, FLog2NumSamples);
    // A span of width d uses d/2 twiddles, so tables of N/2 serve every pass, the last included.
    FTwiddleRe.assign(n / 2, 0.0);
    FTwiddleIm.assign(n / 2, 0.0);
}

void TFourier::SetSamplingFrequency(double Value) {
    FSamplingFrequency = Value;
    CalcFrequency(Value);
}

void TFourier::Clear() {
    for (TDoubleArray* a : {&RealIn, &ImagIn, &RealOut, &ImagOut, &Magnitude, &Frequency, &Phase})
        std::fill(a->begin(), a->end(), 0.0);
}

void TFourier::CheckPowerOf2() const {
    if (!FNumSamplesIsPowerOf2)
        throw Exception("NumSamples is not power of 2.");
}

void TFourier::CalcFFT(bool CalcMagnitudeAlso, bool CalcPhaseAlso) {
    Transform(2.0 * std::numbers::pi);
    if (CalcMagnitudeAlso)
        CalcMagnitude();
    if (CalcPhaseAlso)
        CalcPhase();
}

void TFourier::CalcIFFT() {
    Transform(-2.0 * std::numbers::pi);
    // Dividing by N makes CalcIFFT undo an unnormalised CalcFFT.
    const double n = double(FNumSamples);
    for (std::int32_t i = 0; i < FNumSamples; ++i) {
        RealOut[i] /= n;
        ImagOut[i] /= n;
    }
}

void TFourier::Transform(double Theta) {
    CheckPowerOf2();
    const std::size_t n = std::size_t(FNumSamples);
    // Only the inputs are checked: the outputs are resized to N just below.
    if (RealIn.size() < n || ImagIn.size() < n)
        throw ERangeError();
    RealOut.resize(n);
    ImagOut.resize(n);
    BitReversalCopy();
    Butterflies(Theta);
}

void TFourier::BitReversalCopy() {
    for (std::int32_t i = 0; i < FNumSamples; ++i) {
        const std::uint32_t r = ReverseBits(std::uint32_t(i), FLog2NumSamples);
        RealOut[r] = RealIn[i];
        ImagOut[r] = ImagIn[i];
    }
}

// The twiddle (w, v) of pair j depends on j alone, so the recurrence runs once per span into a
// table, with the values a per-block recurrence gives, and the blocks then run in memory order.
void TFourier::Butterflies(double Theta) {
    double* re = RealOut.data();
    double* im = ImagOut.data();
    double* twRe = FTwiddleRe.data();
    double* twIm = FTwiddleIm.data();
    const std::int32_t n = FNumSamples;
    // d is the span width and e the number of pairs in it. With N=8 the passes are d=2, 4 and 8;
    // at d=8, e=4 and the pairs are (j, j+4).
    for (std::int32_t d = 2; d <= n; d *= 2) {
        const std::int32_t e = d / 2;
        const double delta = Theta / d;
        const double halfSin = std::sin(0.5 * delta);
        // wpr = 1-cos(delta) and wpi = sin(delta). Each step rotates (w,v) by delta, so the
        // twiddle of pair j is (cos(j·delta), sin(j·delta)) without a cos or sin call per pair.
        const double wpr = 2.0 * (halfSin * halfSin);
        const double wpi = std::sin(delta);
        double w = 1.0, v = 0.0;
        for (std::int32_t j = 0; j < e; ++j) {
            twRe[j] = w;
            twIm[j] = v;
            // The update of w needs v from before the rotation step.
            const double vOld = v;
            v = v - (v * wpr - w * wpi);
            w = w - (w * wpr + vOld * wpi);
        }
        for (std::int32_t o = 0; o < n; o += d) {
            for (std::int32_t j = 0; j < e; ++j) {
                const std::int32_t a = o + j, b = a + e;
                // (tr,ti) is the twiddle times element b. Element a becomes a+t and element b
                // becomes a-t.
                const double tr = twRe[j] * re[b] - twIm[j] * im[b];
                const double ti = twRe[j] * im[b] + twIm[j] * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

void TFourier::CalcMagnitude() {
    CheckPowerOf2();
    const std::size_t n = std::size_t(FNumSamples);
    if (RealOut.size() < n || ImagOut.size() < n)
        throw ERangeError();
    Magnitude.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        Magnitude[i] = std::sqrt(RealOut[i] * RealOut[i] + ImagOut[i] * ImagOut[i]);
}

// The principal phase arctan(Im/Re); 0 where the real part is 0.
void TFourier::CalcPhase() {
    CheckPowerOf2();
    const std::size_t n = std::size_t(FNumSamples);
    if (RealOut.size() < n || ImagOut.size() < n)
        throw ERangeError();
    Phase.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        Phase[i] = RealOut[i] != 0.0 ? std::atan(ImagOut[i] / RealOut[i]) : 0.0;
}

void TFourier::CalcFrequency(double SamplingFrequency) {
    CheckPowerOf2();
    const std::int32_t n = FNumSamples;
    Frequency.resize(std::size_t(n));
    // Bins up to N/2 inclusive get i·fs/N, and later bins the same product negated. For example,
    // N=8 with fs=8 gives 0 to 4 for bins 0..4.
    for (std::int32_t i = 0; i <= n / 2; ++i)
        Frequency[i] = i * SamplingFrequency / n;
    for (std::int32_t i = n / 2 + 1; i < n; ++i)
        Frequency[i] = -i * SamplingFrequency / n;
}

void TFourier::CalcDFTFrequency(std::int32_t FrequencyIndex, double& RealOut, double& ImagOut) const {
    const std::int32_t n = FNumSamples;
    // No power-of-two check is needed, because the sum runs directly over all n samples.
    if (RealIn.size() < std::size_t(n) || ImagIn.size() < std::size_t(n))
        throw ERangeError();
    // The phase step per sample; for example, N=8 with FrequencyIndex 1 gives pi/4.
    const double angle = 2.0 * std::numbers::pi * FrequencyIndex / n;
    const double twoCos = 2.0 * std::cos(angle);
    // cos and sin of n*angle by the three-term recurrence, seeded with the angles 0 and -angle.
    double cosPrev = std::cos(-angle), sinPrev = std::sin(-angle);
    double cosCur = 1.0, sinCur = 0.0;
    double re = 0.0, im = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        re += RealIn[k] * cosCur + ImagIn[k] * sinCur;
        im += ImagIn[k] * cosCur - RealIn[k] * sinCur;
        // cos((k+1)a) = 2cos(a)·cos(ka) − cos((k−1)a), and the same holds for sin. So at step k,
        // cosCur and sinCur hold cos(ka) and sin(ka), and the sums accumulate x[k]·exp(−i·ka).
        const double cosNext = twoCos * cosCur - cosPrev;
        const double sinNext = twoCos * sinCur - sinPrev;
        cosPrev = cosCur;
        sinPrev = sinCur;
        cosCur = cosNext;
        sinCur = sinNext;
    }
    RealOut = re;
    ImagOut = im;
}

} // namespace pellion
