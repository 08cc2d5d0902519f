// The acquisition controller's GUI-thread handling of one result of a four-sensor,
// 24-resonance acquisition: the processed item arrives as kind 6, its fit is stored in the
// current container, the backup is checked and the item goes back to the measuring queue with
// its next resonance. The measuring thread's part is played here: the queued item is taken
// off and handed back with a good fit. Timed with 100 laps and with 86,400 laps (a day at one
// lap per second) and with 604,800 laps (a week) already in the container; "PerMeasTime" is
// the handling's median as a fraction of the typical item's own measurement time (768
// samples, 16 averages): the target is at most 0.005, and the late figure at most 1.5 times the
// early one. The first result finds the backup due, with every point still to write (as a new
// backup file after a failed one): "Max_ms", the longest handling, is the GUI thread's longest
// stall, at most 100 ms; "MaxCpu_ms" is the same handling's own CPU time (the rest is the
// time a loaded machine gave other threads); "BackupResults" counts the results handled while
// the record was gathered or written; while it is, results are paced at the measurement time, and
// "BackupDone" says the record completed within the run.
#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/capture/UContineousCaptureThreads.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "bench/BenchHome.h"
#include "bench/BenchUnboundLink.h"
#include "common/ULogFiler.h"
#include "testing/AcqCtrlrViewRecorder.h"
#include "testing/AcqDataCntnrFill.h"
#include "testing/ScriptedUserPrompts.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace pellion;
using pellion::bench::TBenchHome;
using pellion::bench::TUnboundLink;

namespace {

using TSteady = std::chrono::steady_clock;
constexpr std::int32_t FourSensorChamber = 3;
constexpr std::int32_t ResPerSensor = 6;

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

// The Km controller without a setup window; the acquisition runs without pipeline threads.
class TBenchAcqCtrlr : public TfrmAcqCtrlrKm {
public:
    TBenchAcqCtrlr(IAcqCtrlrView& View, EventLoop& Loop) : TfrmAcqCtrlrKm(View, nullptr, Loop) {}
    void InitializeSetupMeasurementForm() override {}
    bool SetupMeasurementFormExists() override { return false; }
    void DoShowAdvInstrumentCtrlrForm() override {}
    void DoCloseAdvInstrumentCtrlrForm() override {}
    void CreateSetupMeasurementForm() override {}
    bool SetupMeasurementFormNotBusy() override { return true; }
    void AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>&) override {}
    void AddSweepPeakValueToSetupMeasurementForm(double, double) override {}
    void PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>&) override {}
    void InitiateSetupMeasurementsFormForNewSearch(std::int32_t) override {}
    void CloseSetupMeasurementForm(bool) override {}
    bool SetupMeasurementFormShowing() override { return false; }
    void DoFindAllResOnSetupMeasurementsForm() override {}

    void RunAcquisition() { FContineousAcquisitionRunning = true; }
    // The first item: its first resonance chosen as the acquisition's start does.
    std::shared_ptr<TCaptureItem> FirstItem() {
        auto item = std::make_shared<TCaptureItem>();
        return SetNextResToMeasure(item, false) ? item : nullptr;
    }
    // What the measuring thread takes off the queue.
    std::shared_ptr<TCaptureItem> TakeQueued() { return FUnmeasuredCapItems->TakeFirst(); }
};

// The typical item's settings, as the measuring thread would send them.
double TypicalMeasurementMs(TKCommonInstr& Instr) {
    TDecayMeasSettings s = Instr.LastMeasSettings();
    s.DecayType = 2;
    s.DecayAverage = 16;
    s.PointAverage = 1;
    s.Wavelength = 768;
    s.DecaySamplingFreq = 1363636.36;
    s.XtalDriveTime = 0.00194;
    s.AfterDecayDelay = 0;
    return TKCommonInstr::GetDecayMeasurementTime(s);
}

void BM_HandleOneResult(benchmark::State& State) {
    const auto laps = std::int32_t(State.range(0));
    TBenchHome home;
    InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
    TUnboundLink link;
    TLinkDeviceOps ops{link};
    TDevicePtr<TKSeriesSoftInstr> instr = MakeInstrument<TKSeriesSoftInstr>(ops, link);
    EventLoop loop;
    // The program's globals for this run, put back on every way out.
    struct TGlobalsScope {
        TGlobalsScope(EventLoop& Loop, TKCommonInstr& Instr) {
            SetMainEventLoop(&Loop);
            SetCurrentInstrument(&Instr);
        }
        ~TGlobalsScope() {
            {
                TCSGuard guard(AcqDataCntnrCriticalSection());
                CurrentAcqDataCntnr.reset();
            }
            SetCurrentInstrument(nullptr);
            SetMainEventLoop(nullptr);
            FinalizeGlobals();
        }
        TGlobalsScope(const TGlobalsScope&) = delete;
        TGlobalsScope& operator=(const TGlobalsScope&) = delete;
    } globals(loop, *instr);
    // The program's log runs long before a measurement: its start (the first line) is not timed.
    GlobalLogger().InfoMsg("Handling results of a four-sensor acquisition with " + std::to_string(laps) + " laps");
    if (instr->Connect() != 1) {
        State.SkipWithError("The simulated instrument does not connect");
        return;
    }
    {
        testing::TAcqCtrlrViewRecorder view;
        testing::TScriptedUserPrompts prompts;  // a stop's error would be told here, never in a window
        std::shared_ptr<TBenchAcqCtrlr> ctrlr = MakeAcqCtrlr<TBenchAcqCtrlr>(view, loop);

        std::int32_t model = FourSensorChamber;
        std::shared_ptr<TAcqDataContainer> cntnr = CreateAcqDataCntnr(model, instr->InstrumentFamily());
        testing::FillAllSensors(*cntnr, ResPerSensor, laps);
        TXtals& xtals = cntnr->Xtals();
        for (std::int32_t x = 0; x < xtals.Count(); ++x)
            for (std::int32_t r = 0; r < ResPerSensor; ++r) {
                // Found as the search leaves a resonance: its fit and its decay settings.
                TResonance& res = xtals.Items(x).Resonances().Items(r);
                res.SetFitParamsOK(true);
                res.SetFittedFreq(4.95e6 * res.Overtone());
                res.SetFittedD(1e-6);
                res.SetDecayType(2);
            }
        {
            TCSGuard guard(AcqDataCntnrCriticalSection());
            CurrentAcqDataCntnr = cntnr;
        }
        instr->AcqTimer().Start();
        ctrlr->RunAcquisition();

        std::vector<std::shared_ptr<TCaptureItem>> items{ctrlr->FirstItem(), ctrlr->FirstItem()};
        if (!items[0] || !items[1]) {
            State.SkipWithError("No resonance to measure");
            return;
        }
        const TResonance& first = xtals.Items(0).Resonances().Items(0);
        const std::int64_t pointsBefore = first.Series().Count();
        const TDateTime start = cntnr->AcqStartTime() + (laps + 1) / 86400.0;
        std::vector<double> handling, cpu;
        double backupMax = 0;
        std::int64_t backupResults = 0;  // handled while a backup record was gathered or written
        std::int64_t n = 0, lost = 0;
        const double measurementMs = TypicalMeasurementMs(*instr);
        for (auto _ : State) {
            std::shared_ptr<TCaptureItem> item = items[std::size_t(n % 2)];
            item->ErrorCode = 1;
            item->MeasData.AcqTime = start + double(n) * 0.072 / 86400.0;
            // A good fit at the resonance's frequency, as the processing thread leaves it.
            TResonanceSettings& fit = item->ResWC();
            fit.SetFitParamsOK(true);
            fit.SetFitErrors({1e-4, 1e-4, 1e-4, 1e-4, 1e-4});
            fit.SetPeakPurity(95);
            fit.SetFittedAmp(1000);
            fit.SetFittedFreq(item->DecayMeasSettings.XtalDriveFreq);
            const TMessage result(WM_INSTRUMENT_THREAD, itmCapItemProcessed, item);
            const bool backupBefore = cntnr->BackupRecordPending();
            const auto t0 = TSteady::now();
            const double c0 = ThreadCpuSeconds();
            ctrlr->handleMessage(result);
            handling.push_back(std::chrono::duration<double>(TSteady::now() - t0).count());
            cpu.push_back(ThreadCpuSeconds() - c0);
            if (backupBefore || cntnr->BackupRecordPending()) {
                backupMax = std::max(backupMax, handling.back());
                ++backupResults;
            }
            if (ctrlr->TakeQueued() != item)
                ++lost;
            ++n;
            // Results come no faster than the instrument measures: while a backup record is
            // gathered or written, the next one waits a measurement's time (untimed), so the
            // record completes inside the run as in an acquisition.
            if (cntnr->BackupRecordPending()) {
                State.PauseTiming();
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(measurementMs));
                State.ResumeTiming();
            }
        }
        State.counters["Laps"] = laps;
        State.counters["Handling_us"] = Median(handling) * 1e6;
        double total = 0;
        for (double h : handling)
            total += h;
        State.counters["Mean_us"] = handling.empty() ? 0 : total / double(handling.size()) * 1e6;
        State.counters["Max_ms"] = handling.empty() ? 0 : *std::max_element(handling.begin(), handling.end()) * 1e3;
        // The GUI thread's own time in its longest handling: what the handling costs, without
        // the time a loaded machine gave other threads meanwhile.
        State.counters["MaxCpu_ms"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()) * 1e3;
        State.counters["BackupMax_ms"] = backupMax * 1e3;
        State.counters["BackupResults"] = double(backupResults);
        // The record reached the disk: nothing pending, nothing failed, and the file it went to.
        const TBackupHealth& health = cntnr->BackupHealth();
        std::error_code noFile;
        const std::uintmax_t backupBytes =
            health.LastWrittenFile.empty() ? 0 : std::filesystem::file_size(health.LastWrittenFile, noFile);
        State.counters["BackupDone"] =
            !cntnr->BackupRecordPending() && !health.Failing && health.LastWritten > 0 && !noFile && backupBytes > 0;
        State.counters["BackupMiB"] = noFile ? 0 : double(backupBytes) / (1024.0 * 1024.0);
        State.counters["MeasTime_ms"] = measurementMs;
        State.counters["PerMeasTime"] = Median(handling) * 1e3 / measurementMs;
        State.counters["Resonances"] = cntnr->IncludedResCount();
        State.counters["StoredOnFirst"] = double(first.Series().Count() - pointsBefore);
        State.counters["NotRequeued"] = double(lost);
        State.counters["StillAcquiring"] = ctrlr->AcquisitionRunning();
        ctrlr->PrepareToDie("");
    }
}

BENCHMARK(BM_HandleOneResult)->Arg(100)->Arg(86400)->Arg(604800)->Iterations(4800)->Unit(benchmark::kMicrosecond);

} // namespace
