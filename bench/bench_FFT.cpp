// Forward transforms with magnitudes of the sizes the decay spectrum and the service window use.
#include "common/UFFT.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace pellion;

namespace {

void BM_FourierCalcFFT(benchmark::State& State) {
    TFourier f;
    const std::int32_t n = std::int32_t(State.range(0));
    f.SetNumSamples(n);
    for (std::int32_t i = 0; i < n; ++i)
        f.RealIn[i] = std::exp(-i / 300.0) * std::cos(0.31 * i);
    for (auto _ : State) {
        f.CalcFFT(true, false);
        benchmark::DoNotOptimize(f.Magnitude.data());
    }
}
BENCHMARK(BM_FourierCalcFFT)->Arg(1024)->Arg(65536);

} // namespace
