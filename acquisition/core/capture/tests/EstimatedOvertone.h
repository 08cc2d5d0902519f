#pragma once
// A resonance set up as the capture tests measure it: an estimate near its loaded frequency,
// and a decay of 768 samples, 16 averages at 1.5 MHz, decay gain 5 and drive gain 0.5.

#include "acquisition/core/data/UResonances.h"

namespace pellion::testing {

inline void SetEstimateAndDecay(TResonance& Res, double EstimatedFreq, double EstimatedD) {
    Res.SetEstimateExists(true);
    Res.SetEstimatedFreq(EstimatedFreq);
    Res.SetEstimatedDis(EstimatedD);
    Res.SetDecayType(2);
    Res.SetDecayGain(5);
    Res.SetXtalDriveGain(0.5);
    Res.SetDecayLength(768);
    Res.SetDecayAverage(16);
    Res.SetDecaySamplingFreq(1.5e6);
}

} // namespace pellion::testing
