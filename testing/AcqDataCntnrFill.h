#pragma once
// Fills a container's sensors through their own API, as the controller commits each result:
// one accepted fit per lap of an overtone, F falling and D rising slowly with the lap.

#include "acquisition/core/data/UAcqDataCntnr.h"

#include <cstdint>

namespace pellion::testing {

// Laps First .. First + Count - 1 of Res, SecondsPerLap apart from Start.
inline void CommitFnDLaps(TResonance& Res, std::int32_t First, std::int32_t Count, TDateTime Start = 46000.0,
                          double SecondsPerLap = 1) {
    TResonanceSettings fit;
    const double n = Res.Overtone();
    for (std::int32_t lap = First; lap < First + Count; ++lap) {
        fit.SetFitParamsOK(true);
        fit.SetAcqTime(Start + lap * SecondsPerLap / 86400.0);
        fit.SetFittedFreq(4.95e6 * n - 0.5 * n * lap);
        fit.SetFittedD((1.0 + 0.02 * n * lap) * 1e-6);
        fit.SetOvertone(Res.Overtone());
        Res.AddCheckedFitResult(fit, TDecayMeasSettings{});
        Res.CommitCollectedFitResults(lap);
    }
}

// Every sensor and its first ResCount overtones included, each with Laps laps.
inline void FillAllSensors(TAcqDataContainer& Container, std::int32_t ResCount, std::int32_t Laps,
                           double SecondsPerLap = 1) {
    TXtals& xtals = Container.Xtals();
    for (std::int32_t x = 0; x < xtals.Count(); ++x) {
        xtals.Items(x).SetInclude(true);
        for (std::int32_t r = 0; r < xtals.NumOfResPerXtal(); ++r) {
            TResonance& res = xtals.Items(x).Resonances().Items(r);
            res.SetInclude(r < ResCount);
            if (r < ResCount)
                CommitFnDLaps(res, 0, Laps, Container.AcqStartTime(), SecondsPerLap);
        }
    }
}

} // namespace pellion::testing
