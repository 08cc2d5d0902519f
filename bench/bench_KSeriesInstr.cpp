// The instrument classes' own cost: the simulated instrument's decay generation (1024 samples,
// 64 averages), and one decay of the real instrument class through the test stand's link
// library and its simulated device, with drive time and after-decay delay at zero so the
// device's own pacing is left out.
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "bench/BenchHome.h"

#include "testing/TestStandLink.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace pellion;
using pellion::bench::TBenchHome;

namespace {

TBenchHome& BenchHome() {
    static TBenchHome home;
    return home;
}

void BM_SoftInstrDecay1024x64(benchmark::State& State) {
    BenchHome();
    pellion::testing::TTestStandLink link;  // never bound: the simulated instrument needs no library
    TLinkDeviceOps ops(link);
    auto instr = MakeInstrument<TKSeriesSoftInstr>(ops, link);
    instr->SetRandomSeed(1);
    TDecayMeasSettings s = instr->LastMeasSettings();
    s.DecayType = 2;
    s.DecayAverage = 64;
    s.Wavelength = 1024;
    s.XtalDriveFreq = 14850000;
    s.MixFreq = 14775000;
    TKRSeriesMeasData data;
    data.DecayCurveY.assign(1024, 0);
    for (auto _ : State) {
        benchmark::DoNotOptimize(instr->GenerateDecay(s, data));
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * 1024 * 64);
}
BENCHMARK(BM_SoftInstrDecay1024x64)->Unit(benchmark::kMicrosecond);

void BM_RealInstrDecayPath(benchmark::State& State) {
    BenchHome();
    pellion::testing::TTestStandLink link;
    TLinkDeviceOps ops(link);
    auto instr = MakeInstrument<TKSeriesInstr>(ops, link);
    if (!link.Attach(true) || instr->Connect() != 1) {
        State.SkipWithError("the test stand's instrument did not connect");
        return;
    }
    TCaptureItemMeasurement item;
    item.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    TDecayMeasSettings& s = item.DecayMeasSettings;
    s = instr->LastMeasSettings();
    s.DecayType = 2;
    s.DecayAverage = static_cast<std::int32_t>(State.range(0));
    s.Wavelength = 1024;
    s.DecaySamplingFreq = 1000000;
    s.XtalDriveTime = 0;
    s.AfterDecayDelay = 0;
    instr->PrepareMeasData(item.MeasData, s, true);
    for (auto _ : State) {
        if (!instr->MeasureCaptureItem(item)) {
            State.SkipWithError("decay failed");
            break;
        }
    }
}
BENCHMARK(BM_RealInstrDecayPath)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
