// The fast plot series with a million values on a plot whose columns they fill 1000 pixels of
// (X 0..1.25e6 over 1250 pixels, room left for appends as the time axis keeps a margin ahead),
// reduced with sxpdAverage. Each target is a ratio against a reference timed in the same run:
//   full draw            <= 3 plain min/max passes over the same values  (counter "minmax_passes")
//   draw after an append <= 1/100 of a full draw                          (counter "of_full_draw")
//   appending a value    against std::vector::push_back of the same doubles (counter "vs_push_back"),
//                        and on its own: <= 0.4 us a value (counter "us_per_value")
//   the min/max of a range (MinMaxOfRange) against four scalar min/max chains (counter
//                        "vs_four_chains"; below 1 where the pass runs in vector registers)
#include "acquisition/core/series/UFastVtSeries.h"
#include "bench/BenchTiming.h"
#include "common/UCmnUtil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace pellion;
using pellion::bench::BestSeconds;

namespace {

// The widget's part: a bottom axis of fixed range over a fixed pixel span; no other axis is
// asked for while drawing.
class TFixedView final : public IVtChartView {
public:
    TFixedView(double XMax, std::int32_t Pixels) : FXMax(XMax), FPixels(Pixels) {}

    double AxisMinimum(TChartAxisKind) const override { return 0; }
    double AxisMaximum(TChartAxisKind) const override { return FXMax; }
    std::int32_t AxisValueToPixel(TChartAxisKind, double Value) const override {
        return std::int32_t(std::lround(Value / FXMax * FPixels));
    }
    double AxisPixelToValue(TChartAxisKind, std::int32_t Pixel) const override { return Pixel * FXMax / FPixels; }
    void AdjustAutomaticRange(TChartAxisKind) override {}
    std::int32_t ChartWidth() const override { return FPixels; }
    bool Zoomed() const override { return false; }
    TChartRect PlotRect() const override { return {0, 0, FPixels, 400}; }
    void Invalidate() override {}

private:
    double FXMax;
    std::int32_t FPixels;
};

constexpr int valueCount = 1000000;
constexpr double plotXMax = 1.25e6;
constexpr std::int32_t plotPixels = 1250;

double ValueAt(int I) { return 5e6 + std::sin(I * 1e-3) * 50 + (I % 17) * 0.01; }

struct Plot {
    TFixedView view{plotXMax, plotPixels};
    TVtChart chart;
    TFastVtSeries series{1, 0, 222};

    Plot() {
        chart.SetView(&view);
        series.SetParentChart(&chart, {});
        for (int i = 0; i < valueCount; ++i)
            series.AddXY1sY2s(i, ValueAt(i), 0.0);
    }
    ~Plot() { series.SetParentChart(nullptr, {}); }

    void FullDraw() {
        series.ForceRedrawAll();
        series.UpdateSeries();
    }
};

double MinMaxPassSeconds(const TDoubleArray& Values) {
    return BestSeconds(20, [&] {
        double lo = Values[0], hi = Values[0];
        for (double v : Values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
}

void BM_MinMaxPass(benchmark::State& State) {
    TDoubleArray values(valueCount);
    for (int i = 0; i < valueCount; ++i)
        values[std::size_t(i)] = ValueAt(i);
    for (auto _ : State) {
        double lo = values[0], hi = values[0];
        for (double v : values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}
BENCHMARK(BM_MinMaxPass)->Unit(benchmark::kMillisecond);

// Four independent scalar chains, the way a careful hand writes the pass without vectors.
void FourChainMinMax(const TDoubleArray& Values, double& Lo, double& Hi) {
    double lo0 = Values[0], lo1 = lo0, lo2 = lo0, lo3 = lo0;
    double hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
    std::size_t i = 0;
    for (; i + 4 <= Values.size(); i += 4) {
        lo0 = Values[i] < lo0 ? Values[i] : lo0;
        lo1 = Values[i + 1] < lo1 ? Values[i + 1] : lo1;
        lo2 = Values[i + 2] < lo2 ? Values[i + 2] : lo2;
        lo3 = Values[i + 3] < lo3 ? Values[i + 3] : lo3;
        hi0 = Values[i] > hi0 ? Values[i] : hi0;
        hi1 = Values[i + 1] > hi1 ? Values[i + 1] : hi1;
        hi2 = Values[i + 2] > hi2 ? Values[i + 2] : hi2;
        hi3 = Values[i + 3] > hi3 ? Values[i + 3] : hi3;
    }
    for (; i < Values.size(); ++i) {
        lo0 = std::min(lo0, Values[i]);
        hi0 = std::max(hi0, Values[i]);
    }
    Lo = std::min(std::min(lo0, lo1), std::min(lo2, lo3));
    Hi = std::max(std::max(hi0, hi1), std::max(hi2, hi3));
}

void BM_MinMaxOfRange(benchmark::State& State) {
    TDoubleArray values(valueCount);
    for (int i = 0; i < valueCount; ++i)
        values[std::size_t(i)] = ValueAt(i);
    double lo = 0, hi = 0;
    const auto reduce = [&] {
        MinMaxOfRange(values, 0, valueCount - 1, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    };
    for (auto _ : State)
        reduce();
    const double fourChains = BestSeconds(20, [&] {
        FourChainMinMax(values, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
    State.counters["vs_four_chains"] = BestSeconds(20, reduce) / fourChains;
}
BENCHMARK(BM_MinMaxOfRange)->Unit(benchmark::kMillisecond);

void BM_FullDraw(benchmark::State& State) {
    Plot plot;
    const TDoubleArray values(plot.series.GetY1Values(0).begin(), plot.series.GetY1Values(0).begin() + valueCount);
    for (auto _ : State)
        plot.FullDraw();
    const double draw = BestSeconds(10, [&] { plot.FullDraw(); });
    State.counters["minmax_passes"] = draw / MinMaxPassSeconds(values);
    State.counters["points"] = plot.series.GetY1Series(0)->Count();
}
BENCHMARK(BM_FullDraw)->Unit(benchmark::kMillisecond);

void BM_DrawAfterOneAppend(benchmark::State& State) {
    Plot plot;
    plot.FullDraw();
    const double full = BestSeconds(10, [&] { plot.FullDraw(); });
    int next = valueCount;
    for (auto _ : State) {
        plot.series.AddXY1sY2s(next, ValueAt(next), 0.0);
        ++next;
        plot.series.UpdateSeries();
    }
    const int appended = next - valueCount;
    const double perDraw = BestSeconds(5, [&] {
        for (int k = 0; k < 1000; ++k, ++next) {
            plot.series.AddXY1sY2s(next, ValueAt(next), 0.0);
            plot.series.UpdateSeries();
        }
    }) / 1000;
    State.counters["of_full_draw"] = perDraw / full;
    State.counters["appended"] = appended;
}
// Bounded so the appended values stay inside the plot's X range.
BENCHMARK(BM_DrawAfterOneAppend)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_VectorPushBack(benchmark::State& State) {
    for (auto _ : State) {
        std::vector<double> xs, ys;
        for (int i = 0; i < valueCount; ++i) {
            xs.push_back(i);
            ys.push_back(ValueAt(i));
        }
        benchmark::DoNotOptimize(xs.data());
        benchmark::DoNotOptimize(ys.data());
    }
    State.SetItemsProcessed(State.iterations() * valueCount);
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMillisecond);

void BM_AppendPerValue(benchmark::State& State) {
    TDoubleArray ys(valueCount);
    for (int i = 0; i < valueCount; ++i)
        ys[std::size_t(i)] = ValueAt(i);
    const auto append = [&] {
        TFastVtSeries series(1, 0, 222);
        for (int i = 0; i < valueCount; ++i)
            series.AddXY1sY2s(i, ys[std::size_t(i)], 0.0);
        benchmark::DoNotOptimize(series.GetY1Values(0).data());
    };
    for (auto _ : State)
        append();
    const double pushBack = BestSeconds(5, [&] {
        std::vector<double> xs, values;
        for (int i = 0; i < valueCount; ++i) {
            xs.push_back(i);
            values.push_back(ys[std::size_t(i)]);
        }
        benchmark::DoNotOptimize(xs.data());
        benchmark::DoNotOptimize(values.data());
    });
    const double appendSeconds = BestSeconds(3, append);
    State.counters["vs_push_back"] = appendSeconds / pushBack;
    State.counters["us_per_value"] = appendSeconds / valueCount * 1e6;
    State.SetItemsProcessed(State.iterations() * valueCount);
}
BENCHMARK(BM_AppendPerValue)->Unit(benchmark::kMillisecond);

} // namespace
