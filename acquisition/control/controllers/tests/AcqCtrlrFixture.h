#pragma once
// The acquisition controller on the simulated instrument and a fake clock, as the controller
// tests share it: the capture pipeline's fixture (temporary home, instrument, loop), a scripted
// instrument, the view recorder, scripted prompts and a fake desktop. The test thread is the
// GUI thread: it calls the controller and waits the way the controller does (DelayMs, which
// pumps), while a driver thread moves the clock whenever the GUI thread and every pipeline
// thread sleep on it.
//
//     TEST_F(AcqCtrlrTest, ...) {
//         ConnectAndInitialize();
//         ASSERT_TRUE(WaitUntil([&] { return Ctrlr().BackgroundXtalCheckRunning(); }, 5000));
//     }

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/core/capture/tests/CapturePipelineFixture.h"
#include "common/UCmnUtilMessages.h"
#include "common/ULogFiler.h"
#include "testing/AcqCtrlrViewRecorder.h"
#include "testing/ScriptedUserPrompts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellion::testing {

// The simulated instrument with the answers a test scripts: a cold start, the parameter checks
// after a connection and the boot image of the link.
class TCtrlrSoftInstr : public TKSeriesSoftInstr {
public:
    using TKSeriesSoftInstr::TKSeriesSoftInstr;
    using TCustomInstrument::SetConnected;  // a lost connection

    // The measuring thread asks Busy() while it idles: a fault there ends the thread.
    std::atomic<bool> BusyFails{false};
    bool Busy() override {
        if (BusyFails.load())
            throw EInstrumentError("The instrument stopped answering");
        return TKSeriesSoftInstr::Busy();
    }

    bool ColdOnce = false;
    bool GetDeviceWasConnectedCold() override { return std::exchange(ColdOnce, false); }

    bool ParamsGood = true;
    bool ParamsOld = false;
    TStringArray ParamProblems;
    bool DataEepromGood = false;
    bool Duplicated = true;
    std::int32_t Updates = 0, Stores = 0, Duplications = 0, ParamsSet = 0;
    std::vector<std::int64_t> DataEepromReads;  // clock times
    using TKSeriesSoftInstr::CheckConfigAndCalibParams;
    bool CheckConfigAndCalibParams(TInstrumentParConfig&, TInstrumentParCalibrate&, bool& NeedUpdate,
                                   TStringArray& Errors) override {
        NeedUpdate = ParamsOld;
        Errors = ParamsGood ? TStringArray{} : ParamProblems;
        return ParamsGood;
    }
    bool UpdateConfigAndCalibParamsToLatestVersion(bool) override { return ++Updates > 0; }
    bool SetCalibParamsToEEPROM(TStringArray&, bool) override { return ++Stores > 0; }
    using TKSeriesSoftInstr::EepromParamsDuplicated;
    bool EepromParamsDuplicated(const TInstrumentParConfig&) override { return Duplicated; }
    bool DuplicateEepromParams() override {
        ++Duplications;
        return Duplicated = true;
    }
    bool GetNCheckParamsFromDataEeprom(TStringArray& Errors) override {
        DataEepromReads.push_back(CurrentClock().now());
        Errors = DataEepromGood ? TStringArray{} : ParamProblems;
        return DataEepromGood;
    }
    void SetEepromParameters() override { ++ParamsSet; }

    // Errors a connection reports before it succeeds, as failed first attempts would.
    TStringArray ErrorsBeforeConnecting;
    using TKSeriesSoftInstr::Connect;
    std::int32_t Connect() override {
        if (!ErrorsBeforeConnecting.empty())
            ReportConnectionErrors(std::exchange(ErrorsBeforeConnecting, {}));
        return TKSeriesSoftInstr::Connect();
    }

    // With ScriptBoot the boot image is the one the link reports (MirrorStatus of a boot
    // status), and the file beside the program is version 6.0.
    bool ScriptBoot = false;
    TBootFileVersion GetEepromBootVersion() override {
        return ScriptBoot ? TKCommonInstr::GetEepromBootVersion() : TKSeriesSoftInstr::GetEepromBootVersion();
    }
    TBootFileVersion GetBootFileVersion(const std::string& FileName) override {
        return ScriptBoot ? TBootFileVersion{true, 6, 0} : TKSeriesSoftInstr::GetBootFileVersion(FileName);
    }
};

// Waits as the GUI thread waits: pumping, the clock moved by a driver thread. False when
// FakeLimitMs of clock time and half a minute of real time passed first: the clock moves as
// fast as this loop turns, so on a loaded machine the fake limit alone can pass before a
// worker (a connection thread) has had the processor at all. What a message handler raises
// leaves through here.
inline bool WaitPumpingUntil(const Clock& Fake, const std::function<bool()>& Done, std::int64_t FakeLimitMs) {
    const std::int64_t end = Fake.now() + FakeLimitMs;
    const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Done()) {
        if (Fake.now() >= end && std::chrono::steady_clock::now() >= realEnd)
            return false;
        DelayMs(10);
    }
    return true;
}

// The one-sensor controller with the setup and service windows recorded instead of shown.
class TTestAcqCtrlr : public TfrmAcqCtrlrKm {
public:
    TTestAcqCtrlr(IAcqCtrlrView& View, TAcqCntnrForms* Forms, EventLoop& Loop) : TfrmAcqCtrlrKm(View, Forms, Loop) {}

    // The setup window as a record of what it was told.
    bool SetupWindow = false;
    std::int32_t SweepValues = 0, PeakValues = 0, DecayPlots = 0, NewSearches = 0, NotBusyCalls = 0;
    std::vector<std::int32_t> SweptResonances;  // flat index of each sweep value's resonance
    void InitializeSetupMeasurementForm() override {}
    bool SetupMeasurementFormExists() override { return SetupWindow; }
    void DoShowAdvInstrumentCtrlrForm() override { ++ServiceWindowShows; }
    void DoCloseAdvInstrumentCtrlrForm() override { ++ServiceWindowCloses; }
    std::function<void()> WhileCreatingSetupWindow;  // sees the controller as the window is made
    void CreateSetupMeasurementForm() override {
        if (WhileCreatingSetupWindow)
            WhileCreatingSetupWindow();
        SetupWindow = true;
    }
    bool SetupMeasurementFormNotBusy() override { return ++NotBusyCalls > 0; }
    void AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& Item) override {
        ++SweepValues;
        if (SweptResonances.empty() || SweptResonances.back() != Item->ResIndex())
            SweptResonances.push_back(Item->ResIndex());
    }
    void AddSweepPeakValueToSetupMeasurementForm(double, double) override { ++PeakValues; }
    void PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>&) override { ++DecayPlots; }
    void InitiateSetupMeasurementsFormForNewSearch(std::int32_t) override { ++NewSearches; }
    void CloseSetupMeasurementForm(bool) override {
        ++SetupWindowCloses;
        SetupWindow = false;
        FSetupMeasShowing = false;
    }
    bool SetupMeasurementFormShowing() override { return SetupWindow && FSetupMeasShowing; }
    void DoFindAllResOnSetupMeasurementsForm() override {}

    // The queue, as the service window and the acquisition reach it.
    using TfrmCustomAcqCtrlr::PutInMeasQueue;
    using TfrmCustomAcqCtrlr::SetNextResToMeasure;
    // What a closed sweep-frequency choice hands to the measuring thread.
    using TfrmCustomAcqCtrlr::FOnFinishedGetUserFreqCallback;

    // A liquid-handler program that can start, and whose stop re-enters StopAcquire.
    bool LiqHndlrReady = false;
    std::int32_t LiqHndlrStops = 0;
    bool CanStartAutoLiqHndlr(TStringArray*) override { return LiqHndlrReady; }
    void StopLiqHndlrPrgrm() override {
        ++LiqHndlrStops;
        StopAcquire(true, true, true);
    }

    std::int32_t ServiceWindowShows = 0, ServiceWindowCloses = 0, SetupWindowCloses = 0;
    std::vector<std::string> DebugTexts;

    // The state ClearMeasQueue holds while it empties the queue.
    void SetClearingQueues(bool Clearing) { FClearingContAcqQueues = Clearing; }

protected:
    void DebugOutput(const std::string& Text) override { DebugTexts.push_back(Text); }
};

class AcqCtrlrTest : public CapturePipelineTest {
protected:
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
    TAcqCtrlrViewRecorder FView;
    TAcqCntnrForms* FForms = nullptr;  // the data windows' list, when a test has one

    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override {
        TDevicePtr<TCtrlrSoftInstr> instr = MakeInstrument<TCtrlrSoftInstr>(FOps, FLink);
        FScripted = instr.get();
        return TDevicePtr<TKSeriesSoftInstr>(instr.release());
    }

    void SetUp() override {
        CloseLogDestination();  // the log opens again in this test's home
        CapturePipelineTest::SetUp();
        FExtraSleepers = 1;  // the GUI thread (this one) while it waits
        FDriver = std::jthread([this](std::stop_token Stop) { Drive(Stop); });
    }

    void TearDown() override {
        if (FCtrlr && !FCtrlr->PreparedToDie())
            RunGui([&] { FCtrlr->PrepareToDie(""); });
        ReleaseCtrlr();
        FDriver.request_stop();
        FDriver.join();
        FExtraSleepers = 0;
        CapturePipelineTest::TearDown();
    }

    TCtrlrSoftInstr& Instr() { return *FScripted; }
    static std::shared_ptr<TAcqDataContainer> CurrentCntnr() {
        TCSGuard guard(AcqDataCntnrCriticalSection());
        return CurrentAcqDataCntnr;
    }
    // What the program's log holds so far.
    static std::string LogText() {
        FlushLog();
        std::ifstream in(LogFileName());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    TTestAcqCtrlr& Ctrlr() { return *FCtrlr; }

    void MakeCtrlr() {
        std::shared_ptr<TTestAcqCtrlr> ctrlr = MakeAcqCtrlr<TTestAcqCtrlr>(FView, FForms, FLoop);
        std::lock_guard<std::mutex> guard(FCtrlrLock);
        FCtrlr = std::move(ctrlr);
    }
    // The system manager's end: the controller let go (PrepareToDie runs when nobody did).
    void ReleaseCtrlr() {
        std::shared_ptr<TTestAcqCtrlr> ctrlr;
        {
            std::lock_guard<std::mutex> guard(FCtrlrLock);
            ctrlr = std::move(FCtrlr);
        }
        RunGui([&] { ctrlr.reset(); });
    }

    // Connects the simulated instrument (its connect takes 2 s of clock), makes the controller
    // and initialises it: the container is made and the background check starts.
    void ConnectAndInitialize() {
        ASSERT_EQ(Instr().Connect(), 1);
        MakeCtrlr();
        RunGui([&] { FCtrlr->Initialize(); });
    }

    // Sensor 0 and exactly these of its resonances (flat indexes) are measured.
    void IncludeOnly(std::initializer_list<std::int32_t> Flat) {
        TCurrentAcqDataCntnrGuard guard(1, true);
        TXtal& xtal = guard.Container()->Xtals().Items(0);
        xtal.SetInclude(true);
        for (std::int32_t i = 0; i < xtal.Resonances().Count(); ++i)
            xtal.Resonances().Items(i).SetInclude(std::find(Flat.begin(), Flat.end(), i) != Flat.end());
    }
    // The controller connected, with the included resonances found by its background check.
    void FoundAndIdle(std::initializer_list<std::int32_t> Included = {0, 1}) {
        ConnectAndInitialize();
        IncludeOnly(Included);
        ASSERT_TRUE(WaitUntil([&] { return CurrentCntnr()->AllIncludedResAreFound(); }, 1800000))
            << "the background check did not find the included resonances";
    }

    bool WaitUntil(const std::function<bool()>& Done, std::int64_t FakeLimitMs) {
        return WaitPumpingUntil(FClock, Done, FakeLimitMs);
    }
    // A raise of a handler leaves the pump: the text it raised with, empty when none came.
    std::string WaitForRaise(const std::function<bool()>& Done, std::int64_t FakeLimitMs) {
        try {
            WaitUntil(Done, FakeLimitMs);
        } catch (const Exception& E) {
            return E.Message();
        }
        return {};
    }
    // Runs a GUI-thread call; an exception fails the test with its text.
    void RunGui(const std::function<void()>& Call) {
        try {
            Call();
        } catch (const Exception& E) {
            ADD_FAILURE() << "raised: " << E.Message();
        }
    }

    // ---- the runner's view of the controller's pipeline

    std::int32_t RunningPipelineThreads() override {
        std::lock_guard<std::mutex> guard(FCtrlrLock);
        if (!FCtrlr)
            return 0;
        std::int32_t n = FCtrlr->StatusTimerRunning() ? 1 : 0;
        if (auto t = FCtrlr->MeasureCapItemsThread(); t && !t->Finished())
            ++n;
        if (auto t = FCtrlr->ProcessMeasCapItemsThread(); t && !t->Finished())
            ++n;
        return n;
    }
    std::shared_ptr<TDoSingleMeasurementThreadEx> SingleMeasThreadInUse() override {
        std::lock_guard<std::mutex> guard(FCtrlrLock);
        if (!FCtrlr)
            return nullptr;
        auto measuring = FCtrlr->MeasureCapItemsThread();
        return measuring ? measuring->DoSingleMeasThread() : nullptr;
    }

    std::shared_ptr<TTestAcqCtrlr> FCtrlr;  // replaced under FCtrlrLock, read by the driver under it

private:
    // Moves the clock one step whenever the GUI thread and the pipeline sleep on it. The GUI
    // thread may also block outside the clock (the instrument's status lock) behind a thread
    // that polls on it: when everyone else has slept for 1.5 s of real time (longer than a loaded
    // machine keeps a running GUI thread from its next wait), the clock moves
    // as real time would.
    void Drive(std::stop_token Stop) {
        using Real = std::chrono::steady_clock;
        auto lastStep = Real::now();
        while (!Stop.stop_requested()) {
            const std::int32_t n = PipelineSleepers();
            const bool all = FClock.waitForSleepers(n, 20) && PipelineSleepers() == n;
            const bool othersLong = !all && Real::now() - lastStep > std::chrono::milliseconds(1500) &&
                                    FClock.waitForSleepers(n - 1, 1) && PipelineSleepers() == n;
            if (!all && !othersLong)
                continue;
            FClock.advance(10);
            lastStep = Real::now();
        }
    }

    TCtrlrSoftInstr* FScripted = nullptr;
    std::mutex FCtrlrLock;
    std::jthread FDriver;
};

} // namespace pellion::testing
