#pragma once
// The capture pipeline as the acquisition controller runs it, on the simulated instrument and a
// fake clock: the measuring and processing threads with shared lists and semaphores, a window
// that records WM_INSTRUMENT_THREAD, the error callback's calls, and a runner that moves the
// clock only while every pipeline thread sleeps on it, so a time-out never fires under a
// thread that is still working.
//
//     TEST_F(CapturePipelineTest, ...) {
//         StartPipeline();
//         auto item = DecayItem();
//         Queue(item);
//         ASSERT_TRUE(RunUntil([&] { return ProcessedCount() == 1; }, 5000));
//     }

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/capture/UContineousCaptureThreads.h"
#include "acquisition/core/UGlobals.h"
#include "common/UCmnThreads.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/capture/tests/EstimatedOvertone.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "acquisition/core/capture/tests/Kanazawa.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/SpecialFolders.h"
#include "testing/MessageRecorder.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pellion::testing {

class CapturePipelineTest : public ::testing::Test {
protected:
    struct TLoggedError {
        std::shared_ptr<TCaptureItem> Item;
        std::int32_t ExtraErrorInfo = 0;
        std::int32_t ErrorCode = 0;  // the item's, when it was reported
        std::int64_t AtMs = 0;       // clock time of the report
    };

    TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    EventLoop FLoop{FClock};
    std::shared_ptr<TRecordingTarget> FWindow = std::make_shared<TRecordingTarget>(FLoop);
    TFakeInstrument FDevice;
    TFakeLinkSource FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesSoftInstr> FInstr;
    std::shared_ptr<TAcqDataContainer> FCntnr;

    std::shared_ptr<TCapItemFifoList> FUnmeasured = std::make_shared<TCapItemFifoList>();
    std::shared_ptr<TCapItemFifoList> FMeasured = std::make_shared<TCapItemFifoList>();
    std::shared_ptr<Semaphore> FUnmeasuredSemaphore = std::make_shared<Semaphore>(0, 1000);
    std::shared_ptr<Semaphore> FMeasuredSemaphore = std::make_shared<Semaphore>(0, 1000);
    std::unique_ptr<TMeasureCapItemsFifoThread> FMeasuring;
    std::unique_ptr<TProcessMeasuredCapItemsFifoThread> FProcessing;

    std::mutex FErrorsLock;
    std::vector<TLoggedError> FErrors;  // under FErrorsLock
    // Threads of the test itself that sleep on the clock while the runner moves it.
    std::atomic<std::int32_t> FExtraSleepers{0};
    bool FPipelineStarted = false;

    // A subclass makes a scripted instrument here.
    virtual TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() { return MakeInstrument<TKSeriesSoftInstr>(FOps, FLink); }

    void SetUp() override {
        TFakeInstrument::Current = &FDevice;
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        SetMainEventLoop(&FLoop);
        FInstr = MakeTheInstrument();
        FInstr->SetRandomSeed(7);
        SetCurrentInstrument(FInstr.get());
        FCntnr = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
        CurrentAcqDataCntnr = FCntnr;
    }

    void TearDown() override {
        HaltUsbCommunication = false;
        SimulateLooseContact = false;
        StopPipeline();
        if (FInstr)
            FInstr->Shutdown();  // lets a transfer held at the halt gate go
        EXPECT_TRUE(RunUntil([&] { return KeptThreadCount(FInstr.get()) == 0; }, 600000))
            << "threads left inside the instrument";
        CurrentAcqDataCntnr.reset();
        FCntnr.reset();
        SetCurrentInstrument(nullptr);
        FInstr.reset();
        SetMainEventLoop(nullptr);
        ApplicationShuttingDown = false;
        SimulatedInstrRunWaitMs = 2147483647;
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }

    // ---- the pipeline, as the controller starts it

    void StartPipeline(TMeasurementCommand IdleCommand = TMeasurementCommand::mcUpdateMeasSettings,
                       bool CheckInstrumentInBackground = false) {
        FMeasuring = std::make_unique<TMeasureCapItemsFifoThread>("MeasureCapItemsThread", IdleCommand);
        FMeasuring->WaitSemaphore = FUnmeasuredSemaphore;
        FMeasuring->SignalSemaphore = FMeasuredSemaphore;
        FMeasuring->MessageHandler = FWindow;
        FMeasuring->SetInputList(FUnmeasured);
        FMeasuring->SetOutputList(FMeasured);
        FMeasuring->SetCheckInstrumentInBackground(CheckInstrumentInBackground);
        FMeasuring->LogErrors = true;
        FMeasuring->LogErrorsCallback = [this](const std::shared_ptr<TCaptureItem>& Item, std::int32_t Extra) {
            LogError(Item, Extra);
        };
        FProcessing = std::make_unique<TProcessMeasuredCapItemsFifoThread>("ProcessMeasCapItemsFifoThread");
        FProcessing->WaitSemaphore = FMeasuredSemaphore;
        FProcessing->SetInputList(FMeasured);
        FProcessing->LogErrors = true;
        FProcessing->LogErrorsCallback = FMeasuring->LogErrorsCallback;
        FMeasuring->Start();
        FProcessing->Start();
        FPipelineStarted = true;
    }

    // For a step driven on a measuring-thread object that is not started (Measure, AdjustGain, a
    // search): the object the runner asks for its single-measurement threads.
    void MakeIdleMeasuringThread() {
        FMeasuring = std::make_unique<TMeasureCapItemsFifoThread>("MeasureCapItemsThread",
                                                                  TMeasurementCommand::mcUpdateMeasSettings);
        FMeasuring->MessageHandler = FWindow;
        FMeasuring->LogErrors = true;
        FMeasuring->LogErrorsCallback = [this](const std::shared_ptr<TCaptureItem>& Item, std::int32_t Extra) {
            LogError(Item, Extra);
        };
    }

    // Runs Step on a thread of the test while the runner moves the clock; false when it did not
    // end within FakeLimitMs of clock time (the thread is then left to end the program).
    bool RunStep(const std::function<void()>& Step, std::int64_t FakeLimitMs = 60000) {
        std::atomic<bool> done{false};
        ++FExtraSleepers;
        std::thread stepper([&] {
            Step();
            done = true;
        });
        const bool ended = RunUntil([&] { return done.load(); }, FakeLimitMs);
        if (!ended) {
            ADD_FAILURE() << "the step did not end";
            stepper.detach();
            std::_Exit(EXIT_FAILURE);  // it would touch this test's objects once woken
        }
        stepper.join();
        --FExtraSleepers;
        return ended;
    }

    // Both threads asked to stop and run out (an abort in progress still needs the clock).
    void StopPipeline() {
        if (FMeasuring)
            FMeasuring->Terminate();
        if (FProcessing)
            FProcessing->Terminate();
        if (FPipelineStarted) {
            EXPECT_TRUE(RunUntil(
                [&] { return ThreadEnded(FMeasuring.get()) && ThreadEnded(FProcessing.get()); }, 60000));
        }
        FMeasuring.reset();
        FProcessing.reset();
        FPipelineStarted = false;
    }

    void Queue(const std::shared_ptr<TCaptureItem>& Item) {
        ASSERT_TRUE(FUnmeasured->Add(Item));
        FUnmeasuredSemaphore->release(1);
    }

    // ---- items

    // The third overtone of sensor 0, estimated near its loaded frequency.
    std::shared_ptr<TResonance> Overtone3() {
        std::shared_ptr<TResonance> res = FCntnr->Xtals().Resonances().Item(1);
        EXPECT_EQ(res->Overtone(), 3);
        SetEstimateAndDecay(*res, 3 * 4.95e6 + KanazawaShift(3) + 40, 1.6e-4);
        return res;
    }

    // Making an item reads the instrument under its locks, whose waits run on the clock: while
    // pipeline threads may hold them, that happens on a thread of its own with the runner on.
    template <class F>
    std::shared_ptr<TCaptureItem> OffTheRunner(F Make) {
        if (!FMeasuring)
            return Make();
        std::shared_ptr<TCaptureItem> item;
        RunStep([&] { item = Make(); });
        return item;
    }

    // A decay item of Res, fitted by the processing thread, ready by message to the window.
    std::shared_ptr<TCaptureItem> DecayItem(const std::shared_ptr<TResonance>& Res) {
        return OffTheRunner([&] { return MakeDecayItem(Res); });
    }
    std::shared_ptr<TCaptureItem> CommandItem(TMeasurementCommand Command) {
        return OffTheRunner([&] { return MakeCommandItem(Command); });
    }

    std::shared_ptr<TCaptureItem> MakeDecayItem(const std::shared_ptr<TResonance>& Res) {
        auto item = std::make_shared<TCaptureItem>();
        item->InitializeWithNewResonance(Res);
        item->SetupDecayMeasSettingsFromRes();
        FInstr->PrepareMeasData(item->MeasData, item->DecayMeasSettings, true);
        TCaptureItem* raw = item.get();  // the item owns its procedure: no cycle
        item->PostMeasProcessProcedureObj = [raw] { raw->FitCaptureItem(); };
        item->PostMessageAsReadySignal(FWindow, WM_INSTRUMENT_THREAD);
        return item;
    }

    std::shared_ptr<TCaptureItem> MakeCommandItem(TMeasurementCommand Command) {
        auto item = std::make_shared<TCaptureItem>();
        item->MeasCommand = Command;
        item->DecayMeasSettings = FInstr->LastMeasSettings();
        item->PostMessageAsReadySignal(FWindow, WM_INSTRUMENT_THREAD);
        return item;
    }

    // ---- what came back

    void LogError(const std::shared_ptr<TCaptureItem>& Item, std::int32_t Extra) {
        std::lock_guard<std::mutex> guard(FErrorsLock);
        FErrors.push_back({Item, Extra, Item->ErrorCode, FClock.now()});
    }
    std::vector<TLoggedError> LoggedErrors() {
        std::lock_guard<std::mutex> guard(FErrorsLock);
        return FErrors;
    }

    // The items of the messages of Kind, in the order they arrived.
    std::vector<std::shared_ptr<TCaptureItem>> ItemsOfKind(WPARAM Kind) const {
        std::vector<std::shared_ptr<TCaptureItem>> items;
        for (const TMessage& m : FWindow->Messages)
            if (m.Msg == WM_INSTRUMENT_THREAD && m.WParam == Kind)
                items.push_back(m.Payload<TCaptureItem>());
        return items;
    }
    std::size_t ProcessedCount() const { return ItemsOfKind(itmCapItemProcessed).size(); }
    std::size_t ErrorMessageCount() const { return ItemsOfKind(itmMeasurementError).size(); }

    // ---- the clock

    static bool ThreadEnded(const TNamedThread* Thread) { return !Thread || Thread->Finished(); }

    // Threads that must be asleep on the clock before it moves: the pipeline's own, the
    // test's, the single-measurement thread in use, and every one given up until it has ended
    // and the keeper has joined it. Given-up threads are those remembered and still running or
    // those the keeper holds inside the instrument, whichever is more: a thread dropped between
    // two looks is only the keeper's, and one that has ended stays the keeper's until joined,
    // so the clock waits for that join instead of running out a limit before it.
    std::int32_t PipelineSleepers() {
        std::shared_ptr<TDoSingleMeasurementThreadEx> current = SingleMeasThreadInUse();
        if (current)
            Remember(current);
        std::int32_t n = FExtraSleepers + RunningPipelineThreads();
        if (current && !current->Finished())
            ++n;
        std::int32_t givenUp = 0;
        for (const auto& w : FSingleThreads)
            if (auto t = w.lock(); t && t != current && !t->Finished())
                ++givenUp;
        return n + std::max(givenUp, std::int32_t(KeptThreadCount(FInstr.get())));
    }

    // The pipeline's measuring and processing threads that run; a fixture whose pipeline
    // another object starts (the controller's) counts that object's threads.
    virtual std::int32_t RunningPipelineThreads() {
        std::int32_t n = 0;
        if (FPipelineStarted)
            for (const TNamedThread* t : {static_cast<const TNamedThread*>(FMeasuring.get()),
                                          static_cast<const TNamedThread*>(FProcessing.get())})
                if (t && !t->Finished())
                    ++n;
        return n;
    }
    // The single-measurement thread the measuring thread uses now (null when none).
    virtual std::shared_ptr<TDoSingleMeasurementThreadEx> SingleMeasThreadInUse() {
        return FMeasuring ? FMeasuring->DoSingleMeasThread() : nullptr;
    }

    // Pumps the window's loop and moves the clock in StepMs steps, each only when every
    // pipeline thread sleeps on it and no message waits, until Done holds or FakeLimitMs of
    // clock time passed. False at the limit, or after a minute of real time in which the clock
    // could not move (a step of a loaded machine takes long, one of a stuck program for ever).
    bool RunUntil(const std::function<bool()>& Done, std::int64_t FakeLimitMs, std::int64_t StepMs = 10) {
        const std::int64_t end = FClock.now() + FakeLimitMs;
        const auto stuckAfter = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
        auto realEnd = stuckAfter();
        for (;;) {
            FLoop.processPending();
            if (Done())
                return true;
            if (FClock.now() >= end || std::chrono::steady_clock::now() > realEnd)
                return false;
            const std::int32_t n = PipelineSleepers();
            if (!FClock.waitForSleepers(n, 20) || PipelineSleepers() != n || FLoop.pendingCount() > 0)
                continue;
            FClock.advance(StepMs);
            realEnd = stuckAfter();
        }
    }

    // Runs the clock for Ms whatever happens.
    void RunFor(std::int64_t Ms, std::int64_t StepMs = 10) {
        RunUntil([] { return false; }, Ms, StepMs);
    }

private:
    void Remember(const std::shared_ptr<TDoSingleMeasurementThreadEx>& Single) {
        for (const auto& w : FSingleThreads)
            if (w.lock() == Single)
                return;
        FSingleThreads.push_back(Single);
    }

    std::vector<std::weak_ptr<TDoSingleMeasurementThreadEx>> FSingleThreads;
};

} // namespace pellion::testing
