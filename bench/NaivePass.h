#pragma once
// The yardstick of the fit benchmarks: one plain pass of exp, sin and cos over a decay's points,
// written as simply as possible. A fit's cost is reported in such passes, timed in the same run,
// so the figure does not depend on the machine.

#include "rtl/UCmnTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace pellion::bench {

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
    using TClock = std::chrono::steady_clock;
    const double phase = P[2];
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = TClock::now();
        for (int i = 0; i < 200; ++i) {
            P[2] = phase + i * 1e-9;
            benchmark::DoNotOptimize(NaivePass(X, P));
        }
        best = std::min(best, std::chrono::duration<double>(TClock::now() - t0).count() / 200);
    }
    return best;
}

} // namespace pellion::bench
