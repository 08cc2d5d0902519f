// One step of the service window's continuous run ("Cont. decay") on the simulated instrument
// through the controller's pipeline: the item queued and waited for, the decay fitted, plotted
// with its spectrum and residuals, the run's point added, the window's charts replotted
// offscreen. "Beyond" is the median of (step time - the instrument's own measurement time) as a
// fraction of that measurement time (GetDecayMeasurementTime): the target is at most 0.2 for a
// typical decay of 768 samples and 16 averages.
#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/control/service/UAcqCtrlrServiceMeasure.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "acquisition/ui/service/FAdvKSeriesAnalysis.h"
#include "bench/BenchHome.h"
#include "bench/BenchPipelineThreads.h"
#include "bench/BenchUnboundLink.h"
#include "common/UCmnUtilMessages.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace pellion;

namespace {

using TSteady = std::chrono::steady_clock;
constexpr std::int64_t ReadyStepMs = 50;
constexpr std::int32_t ReadyStepsMax = 200;

// The controller's side as the service window uses it: the measuring and processing threads,
// the item released by a semaphore that is waited for in 50 ms steps with the GUI kept alive.
class TBenchController : public IAcqCtrlrServiceMeasure, public IAcqCtrlrTemperature {
public:
    explicit TBenchController(TKSeriesSoftInstr& Instr) : FThreads(Instr) {}
    TBenchController(const TBenchController&) = delete;
    TBenchController& operator=(const TBenchController&) = delete;

    void MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem) override {
        CapItem->UseSemaphoreAsReadySignal(FReady);
        FThreads.Queue(CapItem);
        for (std::int32_t i = 0; i < ReadyStepsMax && !FReady->acquire(ReadyStepMs); ++i)
            KeepResponsive(0);
    }
    void GetFoundResonances(std::vector<TFoundResonance>& FoundRes) override { FoundRes.clear(); }

    double DesiredSetTemp() const override { return 25; }
    void SetDesiredSetTemp(double) override {}
    bool TemperatureControlerActive() const override { return false; }
    void SetTemperatureControlerActive(bool) override {}
    void StartTemperatureProgram() override {}
    void StopTemperatureProgram() override {}
    bool TemperatureProgramRunning() const override { return false; }
    bool EnableBackgroundTemperatureMeasurement() const override { return false; }
    void SetEnableBackgroundTemperatureMeasurement(bool) override {}
    TMultiReadExclusiveWriteSynchronizer& TemperaturesLock() override { return FLock; }

private:
    pellion::bench::TBenchPipelineThreads FThreads;
    std::shared_ptr<Semaphore> FReady = std::make_shared<Semaphore>(0, 1);
    TMultiReadExclusiveWriteSynchronizer FLock;
};

double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

void BM_ContDecayStep(benchmark::State& State, std::int32_t Samples, std::int32_t Averages) {
    pellion::bench::TBenchHome home;
    pellion::bench::TUnboundLink link;
    TLinkDeviceOps ops(link);
    TDevicePtr<TKSeriesSoftInstr> instr = MakeInstrument<TKSeriesSoftInstr>(ops, link);
    instr->SetRandomSeed(1);
    {
        TBenchController controller(*instr);
        TfrmAdvKSeriesAnalysis window(*instr, controller, controller);
        window.resize(1280, 860);
        window.show();
        TAdvKSeriesAnalysisModel& model = window.Model();
        TDecayMeasSettings& s = model.CapItem().DecayMeasSettings;
        s.DecayType = 2;
        s.DecayAverage = Averages;
        s.PointAverage = 1;
        s.Wavelength = Samples;
        s.DecaySamplingFreq = 1363636.36;
        s.XtalDriveFreq = instr->SimulatedResonance(3 * 4.95e6).Frequency;
        s.MixFreq = s.XtalDriveFreq - 75000;
        s.DecayGain = 5;
        s.XtalDriveGain = 0.5;
        s.XtalDriveTime = 0.00194;
        s.AfterDecayDelay = 0;
        model.FitClick(true);
        model.OneDecayClick();  // the run's first decay: prepares the item
        const double measurementMs = TKCommonInstr::GetDecayMeasurementTime(s);
        std::vector<double> beyond;
        std::int64_t failures = 0;
        for (auto _ : State) {
            const auto t0 = TSteady::now();
            model.MeasureOneDecay();
            if (model.CapItem().ResWC().FitParamsOK())
                model.AddContinuousPoint(std::chrono::duration<double>(t0.time_since_epoch()).count());
            else
                ++failures;
            QCoreApplication::processEvents();  // the window follows the model; the charts replot
            const double stepMs = std::chrono::duration<double, std::milli>(TSteady::now() - t0).count();
            beyond.push_back(stepMs - measurementMs);
        }
        State.counters["MeasTime_ms"] = measurementMs;
        State.counters["BeyondMeas_ms"] = Median(beyond);
        State.counters["Beyond"] = Median(beyond) / measurementMs;
        State.counters["Failures"] = double(failures);
    }
    WaitForKeptThreads(5000, instr.get());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_ContDecayStep/Typical768x16", BM_ContDecayStep, 768, 16)
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
