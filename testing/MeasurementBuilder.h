#pragma once
// Stopped measurements for tests and benchmarks of what works on whole measurements (stitching,
// condensing): a container of the chamber model asked for, started at a chosen time, with a
// point of every measured resonance and an actual temperature at each step up to its stop.
// The caller keeps the container in a home made for the program's folders.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "rtl/DelphiDateTime.h"
#include "testing/AcqDataCntnrFill.h"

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

inline std::shared_ptr<TAcqDataContainer> BuildMeasurement(const TMeasurementShape& Shape) {
    std::int32_t model = Shape.ChamberModel;
    std::shared_ptr<TAcqDataContainer> container = CreateAcqDataCntnr(model, 4);
    container->SetAcqStartTime(Shape.Start);
    const std::int32_t laps = std::int32_t(Shape.Seconds / Shape.StepSeconds + 1e-9) + 1;
    TXtals& xtals = container->Xtals();
    for (std::int32_t x = 0; x < xtals.Count(); ++x) {
        xtals.Items(x).SetInclude(true);
        for (std::int32_t r = 0; r < xtals.NumOfResPerXtal(); ++r) {
            TResonance& res = xtals.Items(x).Resonances().Items(r);
            const bool measured = r >= Shape.FirstRes && r <= Shape.LastRes;
            res.SetInclude(measured);
            if (measured)
                CommitFnDLaps(res, 0, laps, Shape.Start, Shape.StepSeconds);
        }
    }
    for (std::int32_t lap = 0; lap < laps; ++lap)
        container->ActTemperatureSeries().AddActTemperature(Shape.Start + lap * Shape.StepSeconds / SecsPerDay, 25.0);
    container->SetAcqStopped();
    return container;
}

} // namespace pellion::testing
