#pragma once
// A sensor and a sensor collection as the resonances see them: inclusion, index, plot
// properties and the thread lock, each settable by the test.

#include "acquisition/core/data/UResonances.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pellion::testing {

class TFakeResonanceXtals : public IResonanceXtals {
public:
    explicit TFakeResonanceXtals(std::int32_t NumOfResPerXtal = 10)
        : F(std::size_t(NumOfResPerXtal), TPlotProperty{0x112233, 1, 0}),
          D(std::size_t(NumOfResPerXtal), TPlotProperty{0x445566, 2, 0}) {}

    bool ScaleFWithOvertone() const override { return Scale; }
    TPlotProperties PlotPropertiesF() const override { return F; }
    TPlotProperties PlotPropertiesD() const override { return D; }
    TCmnCriticalSection& ThreadLock() override { return Lock; }

    bool Scale = true;
    TPlotProperties F, D;
    TCmnCriticalSection Lock;
};

class TFakeResonanceXtal : public IResonanceXtal {
public:
    explicit TFakeResonanceXtal(TFakeResonanceXtals* Collection = nullptr, std::int32_t XtalIndex = 0)
        : Collection(Collection), XtalIndex(XtalIndex) {}

    std::int32_t Index() const override { return XtalIndex; }
    bool Include() const override { return Included; }
    IResonanceXtals* Xtals() const override { return Collection; }

    TFakeResonanceXtals* Collection;
    std::int32_t XtalIndex;
    bool Included = true;
};

// An accepted fit as the capture item hands it over.
inline void FillFit(TResonanceSettings& Fit, TDateTime AcqTime, double Freq, double D) {
    Fit.SetFitParamsOK(true);
    Fit.SetAcqTime(AcqTime);
    Fit.SetFittedFreq(Freq);
    Fit.SetFittedD(D);
}

// One accepted fit per lap, committed at that lap.
inline void CommitAtLaps(TResonance& Res, const std::vector<std::int32_t>& Laps, TDateTime Start = 46000.0) {
    TResonanceSettings fit;
    for (std::int32_t lap : Laps) {
        // Dissipations with many bits set, so that a rescaling would show.
        FillFit(fit, Start + lap / 86400.0, 4.95e6 * Res.Overtone() + lap * 0.37, (1.0 + lap * 0.37) * 1e-6);
        Res.AddCheckedFitResult(fit, TDecayMeasSettings{});
        Res.CommitCollectedFitResults(lap);
    }
}

// A sensor of its own, at Index in its container.
template <std::int32_t Index>
struct TFakeSensor {
    TFakeResonanceXtals xtals;
    TFakeResonanceXtal xtal{&xtals, Index};
};

} // namespace pellion::testing
