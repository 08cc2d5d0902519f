// One Levenberg-Marquardt fit of the 5-parameter damped cosine on a 1024-point decay, against
// the reference cost of one plain pass of exp, sin and cos over the same points.
#include "common/ULMFit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace pellion;

namespace {

// The reference pass reads p[0] as the time constant in exp(-x/p[0]) and p[1] and p[2] as the
// angle's slope and offset. It does not use p[3] or p[4].
const TDoubleArray TruthParams{300.0, 0.31, 0.7, 1000.0, 12.0};

struct TDecayData {
    TDoubleArray X, Y;
    TDecayData() {
        // Seed 1 and a standard deviation of 2 make the noisy Y the same on every run.
        std::mt19937 gen(1);
        std::normal_distribution<double> noise(0.0, 2.0);
        for (int i = 0; i < 1024; ++i) {
            X.push_back(i);
            Y.push_back(TLMFit::ExpCosFunc(double(i), TruthParams) + noise(gen));
        }
    }
};

const TDecayData& Decay() {
    static const TDecayData data;
    return data;
}

void BM_ReferenceExpSinCosPass(benchmark::State& State) {
    const TDecayData& d = Decay();
    const double* p = TruthParams.data();
    for (auto _ : State) {
        double sum = 0.0;
        for (double x : d.X) {
            const double e = std::exp(-x / p[0]);
            const double arg = p[1] * x + p[2];
            // Summing the terms and passing the sum to DoNotOptimize keeps the loop from being
            // removed.
            sum += e * std::cos(arg) + e * std::sin(arg);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReferenceExpSinCosPass);

void BM_LMFitExpCosExecute(benchmark::State& State) {
    const TDecayData& d = Decay();
    TLMFit fit;
    // The start sits a few percent from the truth, e.g. 290 against 300 and 980 against 1000.
    const TDoubleArray start{290.0, 0.3102, 0.69, 980.0, 11.0};
    std::int64_t iterations = 0;
    for (auto _ : State) {
        // Copying start on each iteration makes every fit begin from the same point.
        TDoubleArray p = start;
        const bool ok = fit.Execute(d.X, d.Y, p, {0, 1, 2, 3, 4});
        if (!ok)
            State.SkipWithError("fit failed");
        iterations += fit.IterCount();
        benchmark::DoNotOptimize(p.data());
    }
    // kAvgIterations divides the total by the benchmark's iterations, giving the average number of
    // Levenberg-Marquardt iterations per fit.
    State.counters["LMIterations"] = benchmark::Counter(double(iterations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LMFitExpCosExecute);

} // namespace
