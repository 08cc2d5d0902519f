// The processing of one decay by a capture item (fit, F and D, errors, residuals, peak purity) on
// instrument-like ring-downs of 768 and 1024 samples, in steady state (the previous fit holds)
// and from the item's own estimate, timed against one plain pass of exp, sin and cos over the
// same points in the same run ("NaivePasses"; target in steady state: at most 6). A counting
// operator new shows what a decay allocates in steady state ("AllocsPerDecay").
#include "acquisition/core/capture/UCaptureItem.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::atomic<std::int64_t> Allocations{0};

} // namespace

// GCC pairs the replaced operator new of the benchmark registrations with the free below and
// warns, although both replacements go to malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t Size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(Size ? Size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

using namespace pellion;

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double SamplingRate = 1363636.36;  // 15 MHz / 11, as the settings choose for overtone 3
constexpr double Beat = 75e3;
constexpr double Tau = 130e-6;
constexpr double NoiseSigma = 3.0;
constexpr std::int32_t FirstGood = 55;

struct TDecay {
    TDoubleArray X, Y;
};

std::vector<TDecay> MakeDecays(std::int32_t N) {
    std::vector<TDecay> decays;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        std::mt19937_64 gen(seed);
        std::normal_distribution<double> noise(0.0, NoiseSigma);
        TDecay d;
        for (std::int32_t i = 0; i < N; ++i) {
            const double t = i / SamplingRate;
            d.X.push_back(t);
            d.Y.push_back(std::nearbyint(1200 * std::exp(-t / Tau) * std::cos(2 * Pi * Beat * t + 3) + 30 +
                                         noise(gen)));
        }
        decays.push_back(std::move(d));
    }
    return decays;
}

using TClock = std::chrono::steady_clock;

void Load(TCaptureItem& Item, const TDecay& D) {
    // Same sizes every decay: the assignments reuse the item's arrays.
    Item.MeasData.DecayCurveX.assign(D.X.begin(), D.X.end());
    Item.MeasData.DecayCurveY.assign(D.Y.begin(), D.Y.end());
    Item.SetFFTApexParametersUpdated(false);
}

void BM_FitCaptureItem(benchmark::State& State, std::int32_t N, bool FromEstimate) {
    const std::vector<TDecay> decays = MakeDecays(N);
    const double naive = pellion::bench::NaivePassSeconds(decays[0].X, {Tau, 2 * Pi * Beat, 3, 1200, 30});
    TCaptureItem item;
    item.DecayMeasSettings.DecaySamplingFreq = SamplingRate;
    item.DecayMeasSettings.XtalDriveFreq = 14.85e6;
    item.DecayMeasSettings.MixFreq = 14.85e6 - Beat;
    item.MeasData.FirstGoodDecayPoint = FirstGood;
    item.MeasData.LastGoodDecayPoint = N - 1;
    item.SetDesiredLastDecayFitIndex(std::min<std::int32_t>(N - 1, std::int32_t(std::nearbyint(4 * Tau * SamplingRate))));
    Load(item, decays[0]);
    item.FitCaptureItem();  // the first fit of a resonance starts from the estimate
    double best = 1e9;
    std::int64_t failures = 0, calls = 0, allocations = 0;
    for (auto _ : State) {
        const std::int64_t before = Allocations.load();
        const auto t0 = TClock::now();
        for (const TDecay& d : decays) {
            Load(item, d);
            if (FromEstimate)
                item.ResWC().SetFitParamsOK(false);
            item.FitCaptureItem();
            failures += item.ErrorCode == 1 ? 0 : 1;
            ++calls;
        }
        best = std::min(best, std::chrono::duration<double>(TClock::now() - t0).count() / double(decays.size()));
        allocations += Allocations.load() - before;
    }
    State.counters["NaivePass_us"] = naive * 1e6;
    State.counters["PerDecay_us"] = best * 1e6;
    State.counters["NaivePasses"] = best / naive;
    State.counters["FailedFraction"] = double(failures) / double(std::max<std::int64_t>(calls, 1));
    State.counters["AllocsPerDecay"] = double(allocations) / double(std::max<std::int64_t>(calls, 1));
}

BENCHMARK_CAPTURE(BM_FitCaptureItem, SteadyState768, 768, false);
BENCHMARK_CAPTURE(BM_FitCaptureItem, SteadyState1024, 1024, false);
BENCHMARK_CAPTURE(BM_FitCaptureItem, FromEstimate768, 768, true);
BENCHMARK_CAPTURE(BM_FitCaptureItem, FromEstimate1024, 1024, true);

} // namespace
