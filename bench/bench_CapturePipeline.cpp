// An item's round trip through the capture pipeline (queued, handed to the single-measurement
// thread, measured on the simulated instrument, fitted by the processing thread, signalled
// ready) against the same measurement and fit on one thread, in the same run and paired decay
// by decay. "Overhead" is the median of the paired differences as a fraction of the
// instrument's own measurement time (GetDecayMeasurementTime): the target is at most 0.02 for a
// typical item (768 samples, 16 averages) and 0.10 for a short one (256 samples, 1 average).
// "None_us" is the round trip of an mcNone item, which never reaches the device.
#include "acquisition/core/capture/UContineousCaptureThreads.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "bench/BenchHome.h"
#include "bench/BenchPipelineThreads.h"
#include "bench/BenchUnboundLink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pellion;
using pellion::bench::TBenchHome;
using pellion::bench::TBenchPipelineThreads;
using pellion::bench::TUnboundLink;

namespace {

using TSteady = std::chrono::steady_clock;
constexpr std::int64_t ReadyWaitMs = 10000;

double Seconds(TSteady::time_point From) { return std::chrono::duration<double>(TSteady::now() - From).count(); }

double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// The pipeline as the controller runs it, with the ready signal on a semaphore.
class TBenchPipeline {
public:
    TBenchPipeline() : FInstr(MakeInstrument<TKSeriesSoftInstr>(FOps, FLink)), FThreads(*FInstr) {
        FInstr->SetRandomSeed(1);
    }
    ~TBenchPipeline() {
        FThreads.reset();
        WaitForKeptThreads(5000, FInstr.get());
    }
    TBenchPipeline(const TBenchPipeline&) = delete;
    TBenchPipeline& operator=(const TBenchPipeline&) = delete;

    TKSeriesSoftInstr& Instr() { return *FInstr; }

    std::shared_ptr<TCaptureItem> Item(TMeasurementCommand Command, std::int32_t Samples, std::int32_t Averages) {
        auto item = std::make_shared<TCaptureItem>();
        item->MeasCommand = Command;
        TDecayMeasSettings& s = item->DecayMeasSettings;
        s = FInstr->LastMeasSettings();
        s.DecayType = 2;
        s.DecayAverage = Averages;
        s.PointAverage = 1;
        s.Wavelength = Samples;
        s.DecaySamplingFreq = 1363636.36;
        s.XtalDriveFreq = 14850000;
        s.MixFreq = 14850000 - 75000;
        s.DecayGain = 5;
        s.XtalDriveGain = 0.5;
        s.XtalDriveTime = Averages > 1 ? 0.00194 : 0.0025;  // the typical item: about 72 ms
        s.AfterDecayDelay = 0;
        FInstr->PrepareMeasData(item->MeasData, s, true);
        item->SetDesiredLastDecayFitIndex(Samples - 1);
        item->UseSemaphoreAsReadySignal(FReady);
        TCaptureItem* raw = item.get();
        item->PostMeasProcessProcedureObj = [raw] { raw->FitCaptureItem(); };
        return item;
    }

    // Seconds from the queue to the ready signal; negative when it never came.
    double RoundTrip(const std::shared_ptr<TCaptureItem>& Item) {
        const auto t0 = TSteady::now();
        FThreads->Queue(Item);
        if (!FReady->acquire(ReadyWaitMs))
            return -1;
        return Seconds(t0);
    }

private:
    TBenchHome FHome;
    TUnboundLink FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesSoftInstr> FInstr;
    std::optional<TBenchPipelineThreads> FThreads;
    std::shared_ptr<Semaphore> FReady = std::make_shared<Semaphore>(0, 1000);
};

void BM_PipelineRoundTrip(benchmark::State& State, std::int32_t Samples, std::int32_t Averages) {
    TBenchPipeline pipeline;
    auto viaPipeline = pipeline.Item(TMeasurementCommand::mcGetTemperaturesAndDecayCurve, Samples, Averages);
    auto direct = pipeline.Item(TMeasurementCommand::mcGetTemperaturesAndDecayCurve, Samples, Averages);
    const double measurementMs = TKCommonInstr::GetDecayMeasurementTime(direct->DecayMeasSettings);
    std::vector<double> pipelineS, directS, differenceS;
    std::int64_t failures = 0;
    for (auto _ : State) {
        const auto t0 = TSteady::now();
        pipeline.Instr().MeasureCaptureItem(*direct);
        direct->FitCaptureItem();
        const double one = Seconds(t0);
        const double round = pipeline.RoundTrip(viaPipeline);
        if (round < 0 || viaPipeline->ErrorCode != 1 || direct->ErrorCode != 1)
            ++failures;
        directS.push_back(one);
        pipelineS.push_back(round);
        differenceS.push_back(round - one);
    }
    State.counters["MeasTime_ms"] = measurementMs;
    State.counters["Direct_ms"] = Median(directS) * 1e3;
    State.counters["Pipeline_ms"] = Median(pipelineS) * 1e3;
    State.counters["DiffPerItem_us"] = Median(differenceS) * 1e6;
    State.counters["Overhead"] = Median(differenceS) * 1e3 / measurementMs;
    State.counters["Failures"] = double(failures);
}

void BM_PipelineNoneRoundTrip(benchmark::State& State) {
    TBenchPipeline pipeline;
    auto item = pipeline.Item(TMeasurementCommand::mcNone, 256, 1);
    item->PostMeasProcessProcedureObj = nullptr;
    std::vector<double> rounds;
    std::int64_t failures = 0;
    for (auto _ : State) {
        const double round = pipeline.RoundTrip(item);
        failures += round < 0 || item->ErrorCode != 1 ? 1 : 0;
        rounds.push_back(round);
    }
    State.counters["None_us"] = Median(rounds) * 1e6;
    State.counters["Failures"] = double(failures);
}

BENCHMARK_CAPTURE(BM_PipelineRoundTrip, Typical768x16, 768, 16)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipelineRoundTrip, Short256x1, 256, 1)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineNoneRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
