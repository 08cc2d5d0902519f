// The decay fitter on instrument-like ring-downs (1024 samples at 1 MHz, beat 75 kHz, decay time
// 225 us, 12-bit samples with white noise), timed against one plain pass of exp, sin and cos over
// the same points. Each benchmark reports its cost in such passes ("NaivePasses"), measured in
// the same run, and the estimator reports its frequency scatter against the Cramér-Rao bound.
#include "bench/BenchTiming.h"
#include "common/GaussJordan.h"
#include "common/SmartExpCosFit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace pellion;

namespace {

constexpr int SampleCount = 1024;
constexpr double SamplingRate = 1e6;
constexpr double NoiseSigma = 3.0;  // ADC counts, before the 12-bit rounding
const TDoubleArray Truth{225e-6, 2.0 * std::numbers::pi * 75e3, 0.9, 1500.0, 2048.0};

double Model(double t, const TDoubleArray& P) { return P[3] * std::exp(-t / P[0]) * std::cos(P[1] * t + P[2]) + P[4]; }

struct TDecay {
    TDoubleArray X, Y;
};

TDecay MakeDecay(unsigned Seed) {
    std::mt19937_64 gen(Seed);
    std::normal_distribution<double> noise(0.0, NoiseSigma);
    TDecay d;
    for (int i = 0; i < SampleCount; ++i) {
        const double t = i / SamplingRate;
        d.X.push_back(t);
        d.Y.push_back(std::nearbyint(Model(t, Truth) + noise(gen)));
    }
    return d;
}

const std::vector<TDecay>& Decays() {
    static const std::vector<TDecay> decays = [] {
        std::vector<TDecay> v;
        for (unsigned seed = 1; seed <= 16; ++seed)
            v.push_back(MakeDecay(seed));
        return v;
    }();
    return decays;
}

using TClock = std::chrono::steady_clock;
using pellion::bench::NaivePass;

// The Cramér-Rao bound of the angular frequency: sqrt of the (1,1) element of the inverse Fisher
// matrix of the model at the true parameters, white noise of the given variance.
double FrequencyCramerRaoBound(const TDoubleArray& X, double Variance) {
    TDoubleMatrix fisher(5, TDoubleArray(5, 0.0));
    const double* p = Truth.data();
    for (double t : X) {
        const double e = std::exp(-t / p[0]), c = std::cos(p[1] * t + p[2]), s = std::sin(p[1] * t + p[2]);
        const double g[5] = {p[3] * e * c * t / (p[0] * p[0]), -t * p[3] * e * s, -p[3] * e * s, e * c, 1.0};
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b)
                fisher[a][b] += g[a] * g[b] / Variance;
    }
    TDoubleArray rhs(5, 0.0);
    TGaussJordanPivots pivots;
    pivots.Resize(5);
    GaussJordan(fisher, rhs, 5, pivots, TGaussJordanRules{true, "singular", nullptr});
    return std::sqrt(fisher[1][1]);
}

// Each benchmark iteration runs all decays once; the cost per decay is the best iteration's mean.
// A failed fit is counted, not skipped: the iteration rules may end a good fit with the uphill exit.
template <class Run>
void TimeAgainstNaive(benchmark::State& State, Run&& run) {
    const double naive = pellion::bench::NaivePassSeconds(Decays()[0].X, Truth);
    double best = 1e9;
    std::int64_t failures = 0, calls = 0;
    for (auto _ : State) {
        const auto t0 = TClock::now();
        for (const TDecay& d : Decays()) {
            failures += run(d) ? 0 : 1;
            ++calls;
        }
        best = std::min(best, std::chrono::duration<double>(TClock::now() - t0).count() / double(Decays().size()));
    }
    State.counters["NaivePass_us"] = naive * 1e6;
    State.counters["PerDecay_us"] = best * 1e6;
    State.counters["NaivePasses"] = best / naive;
    State.counters["FailedFraction"] = double(failures) / double(std::max<std::int64_t>(calls, 1));
}

void BM_NaiveExpSinCosPass(benchmark::State& State) {
    const TDecay& d = Decays()[0];
    TDoubleArray p = Truth;
    for (auto _ : State)
        benchmark::DoNotOptimize(NaivePass(d.X, p));
}
BENCHMARK(BM_NaiveExpSinCosPass);

void BM_ExecuteFiveParamsNearTruth(benchmark::State& State) {
    TSmartExpCosFit fit;
    std::int64_t iterations = 0, calls = 0;
    TimeAgainstNaive(State, [&](const TDecay& d) {
        TDoubleArray p{Truth[0] * 1.03, Truth[1] * (1 + 2e-4), Truth[2] - 0.02, Truth[3] * 0.97, Truth[4] + 1.0};
        const bool ok = fit.Execute(d.X, d.Y, p, {0, 1, 2, 3, 4});
        iterations += fit.IterCount();
        ++calls;
        return ok;
    });
    State.counters["LMIterations"] = double(iterations) / double(std::max<std::int64_t>(calls, 1));
}
BENCHMARK(BM_ExecuteFiveParamsNearTruth);

void BM_EstimateParams(benchmark::State& State) {
    TSmartExpCosFit fit;
    fit.SetStart(0);
    fit.SetStop(SampleCount - 1);
    TimeAgainstNaive(State, [&](const TDecay& d) {
        TDoubleArray p(5, 0.0);
        return fit.EstimateParams(d.X, d.Y, p);
    });
}
BENCHMARK(BM_EstimateParams);

// Scatter of the estimated frequency over many noisy decays against the bound.
void BM_EstimateParamsAccuracy(benchmark::State& State) {
    constexpr int Trials = 1000;
    const double variance = NoiseSigma * NoiseSigma + 1.0 / 12.0;  // noise plus 12-bit rounding
    double stdOverBound = 0.0, bound = 0.0, meanError = 0.0;
    int failures = 0;
    for (auto _ : State) {
        TSmartExpCosFit fit;
        fit.SetStart(0);
        fit.SetStop(SampleCount - 1);
        double sum = 0.0, sumSqr = 0.0;
        int n = 0;
        failures = 0;
        for (int trial = 0; trial < Trials; ++trial) {
            const TDecay d = MakeDecay(1000 + trial);
            TDoubleArray p(5, 0.0);
            if (!fit.EstimateParams(d.X, d.Y, p)) {
                ++failures;
                continue;
            }
            const double error = p[1] - Truth[1];
            sum += error;
            sumSqr += error * error;
            ++n;
        }
        const double mean = sum / n;
        const double scatter = std::sqrt(sumSqr / n - mean * mean);
        bound = FrequencyCramerRaoBound(MakeDecay(1).X, variance);
        stdOverBound = scatter / bound;
        meanError = mean;
    }
    State.counters["CRB_Hz"] = bound / (2.0 * std::numbers::pi);
    State.counters["StdOverCRB"] = stdOverBound;
    State.counters["BiasOverCRB"] = meanError / bound;
    State.counters["Failures"] = failures;
}
BENCHMARK(BM_EstimateParamsAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
