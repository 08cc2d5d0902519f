#pragma once
// Radix-2 fast Fourier transform of complex input, with magnitude, phase and the frequency of
// every bin. The forward transform uses the positive exponent, X[k] = sum x[n] exp(+i 2pi kn/N),
// without normalisation; the single-bin transform uses the negative one.
// Not thread-safe: one TFourier belongs to one thread at a time.

#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

class TFourier {
public:
    TFourier();  // 1024 samples, sampling frequency 1.0, arrays zeroed

    std::int32_t NumSamples() const { return FNumSamples; }
    // A new size re-allocates and zeroes every array (a value below 2 keeps the old size); the
    // current size changes nothing. Frequency is zeroed: set SamplingFrequency afterwards.
    void SetNumSamples(std::int32_t Value);
    double SamplingFrequency() const { return FSamplingFrequency; }
    void SetSamplingFrequency(double Value);  // stores, then CalcFrequency

    void Clear();
    // Every calculation below raises Exception "NumSamples is not power of 2." unless the size
    // is 2^1 .. 2^19, and ERangeError when an input array is shorter than the size.
    void CalcFFT(bool CalcMagnitudeAlso, bool CalcPhaseAlso);
    void CalcIFFT();  // opposite exponent, divided by N
    void CalcMagnitude();
    void CalcPhase();
    void CalcFrequency(double SamplingFrequency);
    // One bin directly with the negative exponent; any size.
    void CalcDFTFrequency(std::int32_t FrequencyIndex, double& RealOut, double& ImagOut) const;

    TDoubleArray RealIn;
    TDoubleArray ImagIn;
    TDoubleArray RealOut;
    TDoubleArray ImagOut;
    TDoubleArray Magnitude;
    TDoubleArray Frequency;
    TDoubleArray Phase;

private:
    void CheckPowerOf2() const;
    void Transform(double Theta);
    void BitReversalCopy();
    void Butterflies(double Theta);

    std::int32_t FNumSamples = 0;
    double FSamplingFrequency = 1.0;
    bool FNumSamplesIsPowerOf2 = false;
    std::int32_t FLog2NumSamples = 0;
    TDoubleArray FTwiddleRe;  // twiddles of the current span, sized once with the transform
    TDoubleArray FTwiddleIm;
};

} // namespace pellion
