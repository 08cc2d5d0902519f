// Condensing a day of one series, 86,400 points at 1 s, onto the grids a user picks: 10 s (wider
// windows, one new point each) and 0.5 s (windows widened to three points, several new points
// each). The reference, timed in the same run, is a plain loop that fits the same windows from
// running sums of x, y, x^2 and xy instead of TPolyFit:
//   TCondenseXYSeries::Condense   <= 3 x the reference   (counter "vs_running_sums")
#include "acquisition/core/series/UCondenseXYSeries.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using namespace pellion;
using pellion::bench::BestSeconds;

namespace {

constexpr int pointCount = 86400;

struct TDay {
    TDoubleArray Xs, Ys;
    TDay() {
        for (int i = 0; i < pointCount; ++i) {
            Xs.push_back(i);
            Ys.push_back(-40.0 * std::sin(i * 2e-4) + (i % 7) * 0.01);
        }
    }
};

const TDay& Day() {
    static const TDay day;
    return day;
}

// The grid of the condensed file: from one step before the start to past the last point.
TDoubleArray NewGrid(double Step) {
    const int n = int(std::trunc((pointCount - 1) / Step)) + 1;
    TDoubleArray xs;
    for (int k = 0; k <= n; ++k)
        xs.push_back((k - 1) * Step);
    return xs;
}

// Prefix sums: the sums over o..e are two lookups, so a window costs the same whatever its width.
// Extended precision, as a day's sum of x^2 would leave a double too few digits for a window.
struct TRunningSums {
    std::vector<long double> X, Y, XX, XY;
    explicit TRunningSums(const TDay& D) : X(1, 0.0L), Y(1, 0.0L), XX(1, 0.0L), XY(1, 0.0L) {
        for (std::size_t i = 0; i < D.Xs.size(); ++i) {
            const long double x = D.Xs[i], y = D.Ys[i];
            X.push_back(X.back() + x);
            Y.push_back(Y.back() + y);
            XX.push_back(XX.back() + x * x);
            XY.push_back(XY.back() + x * y);
        }
    }
};

// The windows of Condense, each fitted from the running sums.
void ReferenceCondense(const TDay& D, const TRunningSums& S, const TDoubleArray& NewXs, TDoubleArray& NewYs) {
    const TDoubleArray& xs = D.Xs;
    const int oldStop = int(xs.size()) - 1, newStop = int(NewXs.size()) - 1;
    int i = 2, u = 0, f = 0, o = 0, e = 0;
    double offset = 0, slope = 0;
    while (i <= newStop && e < oldStop) {
        int c = 0;
        bool gridEnded = false;
        for (int j = o; j <= oldStop && !gridEnded; ++j) {
            while (c < 3 && NewXs[std::size_t(i)] < xs[std::size_t(j)]) {
                if (i == newStop) {
                    gridEnded = true;
                    break;
                }
                ++i;
            }
            if (gridEnded)
                break;
            if (xs[std::size_t(j)] <= NewXs[std::size_t(i)])
                ++c;
            else if (c >= 3)
                break;
        }
        if (c < 2)
            break;
        e = o + c - 1;
        const long double n = c;
        const long double sx = S.X[std::size_t(e + 1)] - S.X[std::size_t(o)];
        const long double sy = S.Y[std::size_t(e + 1)] - S.Y[std::size_t(o)];
        const long double sxx = S.XX[std::size_t(e + 1)] - S.XX[std::size_t(o)];
        const long double sxy = S.XY[std::size_t(e + 1)] - S.XY[std::size_t(o)];
        const long double slopeL = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        slope = double(slopeL);
        offset = double((sy - slopeL * sx) / n);
        for (int k = u; k < i; ++k)
            NewYs[std::size_t(k)] = offset + slope * NewXs[std::size_t(k)];
        f = i - 1;
        u = i;
        ++i;
        while (NewXs[std::size_t(f)] > xs[std::size_t(o)] && o < oldStop)
            ++o;
    }
    for (int k = f; k <= newStop; ++k)
        NewYs[std::size_t(k)] = offset + slope * NewXs[std::size_t(k)];
}

double StepOf(const benchmark::State& State) { return double(State.range(0)) / 10.0; }

void BM_ReferenceRunningSums(benchmark::State& State) {
    const TDay& day = Day();
    const TRunningSums sums(day);
    const TDoubleArray newXs = NewGrid(StepOf(State));
    TDoubleArray newYs(newXs.size());
    for (auto _ : State) {
        ReferenceCondense(day, sums, newXs, newYs);
        benchmark::DoNotOptimize(newYs.data());
    }
    State.SetItemsProcessed(State.iterations() * pointCount);
}
BENCHMARK(BM_ReferenceRunningSums)->Arg(100)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Condense(benchmark::State& State) {
    const TDay& day = Day();
    const TRunningSums sums(day);
    const TDoubleArray newXs = NewGrid(StepOf(State));
    TDoubleArray newYs(newXs.size()), referenceYs(newXs.size());
    TCondenseXYSeries condense;
    for (auto _ : State) {
        condense.Condense(day.Xs, day.Ys, newXs, newYs);
        benchmark::DoNotOptimize(newYs.data());
    }
    State.SetItemsProcessed(State.iterations() * pointCount);

    // The reference must have fitted the same windows, or the ratio means nothing.
    ReferenceCondense(day, sums, newXs, referenceYs);
    for (std::size_t k = 0; k < newYs.size(); ++k)
        if (std::fabs(newYs[k] - referenceYs[k]) > 1e-6 * (1.0 + std::fabs(referenceYs[k]))) {
            State.SkipWithError("the reference fitted other windows");
            return;
        }
    const double reference = BestSeconds(10, [&] { ReferenceCondense(day, sums, newXs, referenceYs); });
    State.counters["vs_running_sums"] =
        BestSeconds(10, [&] { condense.Condense(day.Xs, day.Ys, newXs, newYs); }) / reference;
}
BENCHMARK(BM_Condense)->Arg(100)->Arg(5)->Unit(benchmark::kMillisecond);

} // namespace
