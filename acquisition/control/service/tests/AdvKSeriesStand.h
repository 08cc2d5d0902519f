#pragma once
// The service window's test stand: the simulated instrument with its decays scripted by the test
// (no wait on the clock, so "No thread" runs on the test's own thread), the controller's two sides
// as fakes (measuring directly on the instrument, or through the capture pipeline), and a fixture
// that makes the window's model over them.

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/control/service/UAcqCtrlrServiceMeasure.h"
#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"
#include "acquisition/core/capture/tests/CapturePipelineFixture.h"
#include "testing/ScriptedUserPrompts.h"

#include <functional>
#include <memory>
#include <vector>

namespace pellion::testing {

// Every decay generated at once and kept with its settings; a raw record is its decays one after
// another. Script may replace the curve, AfterDecay runs once a decay is done (a test stops a run
// there), and FailWith makes the transfer fail with that code.
class TScriptedSoftInstr : public TKSeriesSoftInstr {
public:
    using TKSeriesSoftInstr::TKSeriesSoftInstr;

    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override {
        TTransactionGuard transaction(*this);
        TDecayMeasSettings s = LastMeasSettings();
        GetDecayMeasSettingsFromBinaryMeasSettings(BinaryMeasSettings(), s);
        if (FailWith != 0)
            return FailWith;
        const std::int32_t n = s.DecayType == 1 ? GenerateRawRecord(s, Data) : GenerateDecay(s, Data);
        Decays.push_back(s);
        if (Script)
            Script(std::int32_t(Decays.size()) - 1, s, Data);
        {
            TSettingsGuard guard(*this);
            FLastDownloadedBinaryMeasSettings = FBinaryMeasSettings;
        }
        if (AfterDecay)
            AfterDecay(std::int32_t(Decays.size()));
        return n;
    }
    std::int32_t DoDownloadDecayMeasSettings(std::uint32_t& TransactionNumber,
                                             const TDecayMeasSettings& Settings) override {
        Downloads.push_back(Settings);
        return TKSeriesSoftInstr::DoDownloadDecayMeasSettings(TransactionNumber, Settings);
    }

    std::int32_t GenerateRawRecord(const TDecayMeasSettings& Settings, TKRSeriesMeasData& Data) {
        TDecayMeasSettings single = Settings;
        single.DecayType = 2;
        single.DecayAverage = 1;
        TKRSeriesMeasData one;
        TDoubleArray record;
        for (std::int32_t i = 0; i < Settings.DecayAverage; ++i) {
            GenerateDecay(single, one);
            record.insert(record.end(), one.DecayCurveY.begin(), one.DecayCurveY.begin() + Settings.Wavelength);
        }
        if (Data.DecayCurveY.size() < record.size())
            Data.DecayCurveY.resize(record.size());
        std::copy(record.begin(), record.end(), Data.DecayCurveY.begin());
        return std::int32_t(record.size());
    }

    std::vector<TDecayMeasSettings> Decays;
    std::vector<TDecayMeasSettings> Downloads;
    std::int32_t FailWith = 0;
    std::function<void(std::int32_t Index, const TDecayMeasSettings& Settings, TKRSeriesMeasData& Data)> Script;
    std::function<void(std::int32_t Count)> AfterDecay;
};

// The controller measuring on the GUI thread, item by item, as the measuring thread would.
class TDirectServiceMeasure : public IAcqCtrlrServiceMeasure {
public:
    explicit TDirectServiceMeasure(TKCommonInstr& Instr) : FInstr(Instr) {}
    void MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem) override {
        ++Measured;
        FInstr.MeasureCaptureItem(*CapItem);
    }
    void GetFoundResonances(std::vector<TFoundResonance>& FoundRes) override { FoundRes = Found; }

    std::int32_t Measured = 0;
    std::vector<TFoundResonance> Found;

private:
    TKCommonInstr& FInstr;
};

// The controller's way: the item released by a semaphore, queued to the pipeline's measuring
// thread, and waited for with the GUI loop running (here: the fixture's runner).
class TPipelineServiceMeasure : public IAcqCtrlrServiceMeasure {
public:
    using TQueue = std::function<void(const std::shared_ptr<TCaptureItem>&)>;
    using TRunUntil = std::function<bool(const std::function<bool()>&)>;
    TPipelineServiceMeasure(TQueue Queue, TRunUntil RunUntil) : FQueue(std::move(Queue)), FRunUntil(std::move(RunUntil)) {}

    void MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem) override {
        CapItem->UseSemaphoreAsReadySignal(FReady);
        FQueue(CapItem);
        if (!FRunUntil([this] { return FReady->tryAcquire(); }))
            CapItem->ErrorCode = ItemNotExecuted;
    }
    void GetFoundResonances(std::vector<TFoundResonance>& FoundRes) override { FoundRes.clear(); }

private:
    TQueue FQueue;
    TRunUntil FRunUntil;
    std::shared_ptr<Semaphore> FReady = std::make_shared<Semaphore>(0, 1);
};

// Records the background switch; the rest is never asked by the service window.
class TRecordingTemperatureSide : public IAcqCtrlrTemperature {
public:
    double DesiredSetTemp() const override { return 25; }
    void SetDesiredSetTemp(double) override {}
    bool TemperatureControlerActive() const override { return false; }
    void SetTemperatureControlerActive(bool) override {}
    void StartTemperatureProgram() override {}
    void StopTemperatureProgram() override {}
    bool TemperatureProgramRunning() const override { return false; }
    bool EnableBackgroundTemperatureMeasurement() const override { return Switches.empty() || Switches.back(); }
    void SetEnableBackgroundTemperatureMeasurement(bool Value) override { Switches.push_back(Value); }
    TMultiReadExclusiveWriteSynchronizer& TemperaturesLock() override { return FLock; }

    std::vector<bool> Switches;

private:
    TMultiReadExclusiveWriteSynchronizer FLock;
};

class AdvKSeriesStandTest : public CapturePipelineTest {
protected:
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override {
        return MakeInstrument<TScriptedSoftInstr>(FOps, FLink);
    }
    TScriptedSoftInstr& Scripted() { return static_cast<TScriptedSoftInstr&>(*FInstr); }

    void SetUp() override {
        CapturePipelineTest::SetUp();
        FDirect = std::make_unique<TDirectServiceMeasure>(*FInstr);
        FModel = std::make_unique<TAdvKSeriesAnalysisModel>(*FInstr, *FDirect, FTemperature);
    }
    void TearDown() override {
        FModel.reset();
        CapturePipelineTest::TearDown();
    }

    // A quick decay on the soft instrument: 512 samples, one average, fitted.
    void UseShortDecays(std::int32_t Wavelength = 512, std::int32_t Average = 1, std::int32_t Type = 2) {
        TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
        s.Wavelength = Wavelength;
        s.DecayAverage = Average;
        s.DecayType = Type;
        s.DecaySamplingFreq = 7500000;
        FModel->Controls().NoThread = true;
    }
    // Drive and mixer 80 kHz below the simulated crystal's third overtone, which it finds near.
    double DriveAtOvertone3(double OffsetHz = 0) {
        TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
        const double f = FInstr->SimulatedResonance(3 * 4.95e6).Frequency;
        s.XtalDriveFreq = f + OffsetHz;
        s.MixFreq = s.XtalDriveFreq - 80000;
        return f;
    }

    // Decays of the third overtone, fitted.
    void FitAtOvertone3(std::int32_t Wavelength = 768, std::int32_t Average = 4) {
        UseShortDecays(Wavelength, Average);
        DriveAtOvertone3();
        FModel->FitClick(true);
    }

    TScriptedUserPrompts FPrompts;  // installed while it lives
    TRecordingTemperatureSide FTemperature;
    std::unique_ptr<TDirectServiceMeasure> FDirect;
    std::unique_ptr<TAdvKSeriesAnalysisModel> FModel;
};

} // namespace pellion::testing
