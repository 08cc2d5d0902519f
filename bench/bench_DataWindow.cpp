// The data window of a four-sensor measurement, offscreen: 4 sensor plots of 6 overtones, F and
// D of each with 86 400 points (a day at one point per second), beside the notes and the
// temperature plot.
//   one refresh tick after one new point per series  <= 0.05 of the 500 ms period  ("of_period")
//   a full redraw of every view after a resize        reported                      ("ms")
// The tick runs as the window's timer runs it, on a fake clock moved by 500 ms.
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/ui/datawindow/FAcqDataCntnrPx.h"
#include "acquisition/ui/datawindow/FAcqPlotFnD.h"
#include "bench/BenchHome.h"
#include "bench/BenchTiming.h"
#include "common/UCmnUtil.h"

#include <QApplication>
#include <QByteArray>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace pellion;
using pellion::bench::BestSeconds;

constexpr int DataWindowPoints = 86'400;
constexpr int DataWindowOvertones = 6;
constexpr TDateTime DataWindowStart = 46000.0;

// A day of one point per second on every overtone of every sensor.
void FillDay(TAcqDataContainer& Container) {
    TXtals& xtals = Container.Xtals();
    TDoubleArray times(DataWindowPoints), freqs(DataWindowPoints), dis(DataWindowPoints);
    for (std::int32_t x = 0; x < xtals.Count(); ++x) {
        xtals.Items(x).SetInclude(true);
        for (std::int32_t r = 0; r < xtals.NumOfResPerXtal(); ++r) {
            TResonance& res = xtals.Items(x).Resonances().Items(r);
            res.SetInclude(r < DataWindowOvertones);
            if (r >= DataWindowOvertones)
                continue;
            const double n = res.Overtone();
            for (int i = 0; i < DataWindowPoints; ++i) {
                times[std::size_t(i)] = DataWindowStart + i / 86400.0;
                freqs[std::size_t(i)] = 4.95e6 * n - 20 * n * std::tanh(i / 20000.0) + 0.1 * std::sin(i * 0.37 + x);
                dis[std::size_t(i)] = (1 + 0.2 * n * std::tanh(i / 20000.0)) * 1e-6;
            }
            res.Series().AddTimesFreqsDis(times, freqs, dis);
        }
    }
}

struct TDataWindowBench {
    pellion::bench::TBenchHome home;
    FakeClock fake;
    ScopedClock useFake{fake};
    EventLoop loop{fake};
    std::shared_ptr<TAcqDataContainer> container;
    std::shared_ptr<TfrmAcqDataCntnr> window;
    THighPerformanceStopWatch acqTimer;
    int next = DataWindowPoints;

    TDataWindowBench() {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        std::int32_t model = 3;
        container = CreateAcqDataCntnr(model, 4);
        container->SetAcqStartTime(DataWindowStart);
        FillDay(*container);
        window = CreateAcqDataCntnrForm(container, nullptr, &loop, fake);
        window->resize(1600, 1000);
        window->show();
        Pump();
        window->SetupFormForAcquisition("Bench", acqTimer);
        Tick();
    }
    ~TDataWindowBench() {
        window->Release();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        container.reset();
        FinalizeGlobals();
    }

    void Pump() {
        while (loop.processPending() > 0) {
        }
    }
    void Tick() {
        fake.waitForSleepers(1);
        fake.advance(TfrmAcqDataCntnr::RefreshIntervalMs);
        fake.waitForSleepers(1);
        Pump();
    }
    void AppendOnePointEach() {
        const double t = DataWindowStart + next / 86400.0;
        TXtals& xtals = container->Xtals();
        for (std::int32_t x = 0; x < xtals.Count(); ++x)
            for (std::int32_t r = 0; r < DataWindowOvertones; ++r) {
                TResonance& res = xtals.Items(x).Resonances().Items(r);
                res.Series().AddTimeFreqDis(t, 4.95e6 * res.Overtone() - 20 * res.Overtone(), 1.2e-6);
            }
        ++next;
    }
    void Resize() {
        static bool wide = false;
        wide = !wide;
        window->resize(wide ? 1620 : 1600, wide ? 1010 : 1000);
        Pump();
    }
};

// Made at the first benchmark that runs, freed before the application goes.
std::unique_ptr<TDataWindowBench> TheBench;

TDataWindowBench& Bench() {
    if (!TheBench)
        TheBench = std::make_unique<TDataWindowBench>();
    return *TheBench;
}

void BM_DataWindowTick(benchmark::State& State) {
    TDataWindowBench& b = Bench();
    auto tick = [&] {
        b.AppendOnePointEach();
        b.Tick();
    };
    for (auto _ : State)
        tick();
    const double best = BestSeconds(20, tick);
    State.counters["ms"] = best * 1e3;
    State.counters["of_period"] = best / (TfrmAcqDataCntnr::RefreshIntervalMs / 1000.0);
    State.counters["plots"] = double(b.window->XtalCharts().size());
    State.counters["points_per_line"] = b.next;
}

void BM_DataWindowRedrawAfterResize(benchmark::State& State) {
    TDataWindowBench& b = Bench();
    for (auto _ : State)
        b.Resize();
    const double best = BestSeconds(10, [&] { b.Resize(); });
    State.counters["ms"] = best * 1e3;
    State.counters["of_period"] = best / (TfrmAcqDataCntnr::RefreshIntervalMs / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    // Bounded so the appended points stay a small part of the day.
    benchmark::RegisterBenchmark("BM_DataWindowTick", BM_DataWindowTick)->Iterations(200)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DataWindowRedrawAfterResize", BM_DataWindowRedrawAfterResize)
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheBench.reset();  // the window goes while the application still exists
    return 0;
}
