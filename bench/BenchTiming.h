#pragma once
// Timing helpers of the benchmarks that report ratios measured in one run: the best of several
// timings (the machines are shared, the minimum is the cost), and the yardstick of the fit
// benchmarks, one plain pass of exp, sin and cos over a decay's points written as simply as
// possible, so that a fit's cost in such passes does not depend on the machine.

#include "rtl/UCmnTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace pellion::bench {

// Best of Runs timings of Fn, in seconds, each after an untimed Setup (which puts back what the
// timed run changed, so that every run measures the same thing).
template <typename TSetup, typename TFn>
double BestSeconds(int Runs, TSetup&& Setup, TFn&& Fn) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < Runs; ++r) {
        Setup();
        const auto start = std::chrono::steady_clock::now();
        Fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Best of Runs timings of Fn, in seconds.
template <typename TFn>
double BestSeconds(int Runs, TFn&& Fn) {
    return BestSeconds(Runs, [] {}, Fn);
}

// P: decay time, angular frequency, phase (the model's first three parameters).
inline double NaivePass(const TDoubleArray& X, const TDoubleArray& P) {
    double sum = 0.0;
    for (double t : X) {
        const double e = std::exp(-t / P[0]);
        const double arg = P[1] * t + P[2];
        sum += e * std::cos(arg) + e * std::sin(arg);
    }
    return sum;
}

// Seconds of one naive pass over X, the best of several rounds (the machines are shared). The
// phase moves a little every pass so that no pass can be left out.
inline double NaivePassSeconds(const TDoubleArray& X, TDoubleArray P) {
    constexpr int passes = 200;
    const double phase = P[2];
    return BestSeconds(20, [&] {
               for (int i = 0; i < passes; ++i) {
                   P[2] = phase + i * 1e-9;
                   benchmark::DoNotOptimize(NaivePass(X, P));
               }
           }) /
           passes;
}

} // namespace pellion::bench
