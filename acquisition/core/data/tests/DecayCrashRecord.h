#pragma once
// The decays that the decay-file crash test's helper appends and the test checks: decay k
// stores samples k .. k + CrashDecaySamples - 1 of a curve whose sample i is i + 0.25.

#include "acquisition/core/data/UDecayFiler.h"

#include <cstdint>
#include <string>

namespace pellion::testing {

constexpr std::int32_t CrashDecaySamples = 20000;  // a record of about 160 KB

inline TCaptureItemMeasurement CrashDecay(std::int32_t K) {
    TCaptureItemMeasurement m;
    m.DecayMeasSettings.DecayAverage = 1;
    m.MeasData.AcqTime = 46000.0 + K;
    m.MeasData.FirstGoodDecayPoint = K;
    m.MeasData.LastGoodDecayPoint = K + CrashDecaySamples - 1;
    m.MeasData.DecayCurveY.resize(std::size_t(K + CrashDecaySamples));
    for (std::size_t i = 0; i < m.MeasData.DecayCurveY.size(); ++i)
        m.MeasData.DecayCurveY[i] = double(i) + 0.25;
    return m;
}

inline void AppendCrashDecay(const std::string& Base, std::int32_t K) {
    AppendDecayToFile(Base, 0, 3, CrashDecay(K), TDoubleArray{1e-6, 4.95e6, 0, 0, 0}, 0, 0);
}

// True when Decay is exactly what AppendCrashDecay(K) stored.
inline bool IsCrashDecay(const TResDecay& Decay, std::int32_t K) {
    if (Decay.FirstGoodPoint != K || Decay.Decay.size() != std::size_t(CrashDecaySamples))
        return false;
    for (std::size_t i = 0; i < Decay.Decay.size(); ++i)
        if (Decay.Decay[i] != double(K) + double(i) + 0.25)
            return false;
    return true;
}

} // namespace pellion::testing
