#pragma once
// Stopped measurements for tests and benchmarks of what works on whole measurements (stitching,
// condensing): a container of the chamber model asked for, started at a chosen time, with
// points of every included resonance and an actual temperature at a fixed step up to its stop.
// The caller keeps the container in a home made for the program's folders.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "rtl/DelphiDateTime.h"

#include <cstdint>
#include <memory>

namespace pellion::testing {

struct TMeasurementShape {
    std::int32_t ChamberModel = 0;
    TDateTime Start = 46000.0 + 9.0 / 24.0;  // 09:00:00
    double Seconds = 3600;                   // the last point lies this long after the start
    double StepSeconds = 60;
    std::int32_t FirstRes = 0;               // the resonances measured on every sensor:
    std::int32_t LastRes = 2;                // overtones 1, 3 and 5
};

// F of overtone n falls by a hertz per second from n x 4.95 MHz; D rises slowly. Seconds are
// counted from the start of the measurement.
inline double BuiltFreq(std::int32_t Overtone, double Seconds) { return 4.95e6 * Overtone - Seconds; }
inline double BuiltDis(double Seconds) { return (2.0 + 1e-3 * Seconds) * 1e-6; }

// Acquired as an acquisition would: a lap per step, committed on every measured resonance.
inline std::shared_ptr<TAcqDataContainer> BuildMeasurement(const TMeasurementShape& Shape) {
    std::int32_t model = Shape.ChamberModel;
    std::shared_ptr<TAcqDataContainer> container = CreateAcqDataCntnr(model, 4);
    container->SetAcqStartTime(Shape.Start);
    TXtals& xtals = container->Xtals();
    for (std::int32_t x = 0; x < xtals.Count(); ++x) {
        xtals.Items(x).SetInclude(true);
        for (std::int32_t r = 0; r < xtals.NumOfResPerXtal(); ++r)
            xtals.Items(x).Resonances().Items(r).SetInclude(r >= Shape.FirstRes && r <= Shape.LastRes);
    }
    const std::int32_t laps = std::int32_t(Shape.Seconds / Shape.StepSeconds + 1e-9) + 1;
    TResonanceSettings fit;
    const TDecayMeasSettings meas{};
    fit.SetFitParamsOK(true);
    for (std::int32_t lap = 0; lap < laps; ++lap) {
        const double t = lap * Shape.StepSeconds;
        const TDateTime time = Shape.Start + t / SecsPerDay;
        for (std::int32_t x = 0; x < xtals.Count(); ++x)
            for (std::int32_t r = Shape.FirstRes; r <= Shape.LastRes && r < xtals.NumOfResPerXtal(); ++r) {
                TResonance& res = xtals.Items(x).Resonances().Items(r);
                fit.SetAcqTime(time);
                fit.SetFittedFreq(BuiltFreq(res.Overtone(), t));
                fit.SetFittedD(BuiltDis(t));
                res.AddCheckedFitResult(fit, meas);
                res.CommitCollectedFitResults(lap);
            }
        container->ActTemperatureSeries().AddActTemperature(time, 25.0);
    }
    container->SetAcqStopped();
    return container;
}

} // namespace pellion::testing
