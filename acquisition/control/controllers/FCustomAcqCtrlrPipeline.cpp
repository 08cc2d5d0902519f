// The controller's capture pipeline: its threads, the measuring queue, emptying it, the ends of
// the threads and the background crystal check that keeps the pipeline busy while idle.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"

namespace pellion {

namespace {

// Runs the controller's two-stage capture pipeline. A measuring thread takes items from
// FUnmeasuredCapItems, counted by FUnmeasuredCapItemsSemaphore, and passes them to
// FMeasuredCapItems and its semaphore, where the processing thread picks them up. Results and
// progress come back to the GUI thread as WM_INSTRUMENT_THREAD messages. OnInstrumentThread routes
// them to handlers that store acquisition results, queue the next item or carry the background
// crystal check on to the next resonance. Thread references sit behind FThreadsLock so other
// threads can read them, and a thread's end resets the controller's flags only while that thread
// is still the current one. ClearMeasQueue empties the queue by sending a marker item through the
// measuring thread, and FreeMeasurementObjects stops both threads within a time limit.
constexpr std::int64_t StopSemaphoreWaitMs = 100;
// Pause between checks while a single measurement is awaited, so its ready signal is polled about
// 20 times a second.
constexpr std::int64_t SingleMeasWaitStepMs = 50;
// Step used both when polling a stopping thread and when polling the end of a running search.
constexpr std::int64_t FindStopStepMs = 10;
// Together with FindStopStepMs, StopFindResonances waits at most 201 × 10 = 2010 ms for a search
// to notice its stop flag.
constexpr std::int32_t FindStopRounds = 201;

} // namespace

// Takes every pending count the semaphore holds, so a later acquire only sees releases made after
// this call. It is used before a semaphore is reused as a queue count or a ready signal.
void DrainSemaphore(Semaphore& ASemaphore) {
    // Semaphores are never abandoned here: a time-out of 0 ends the draining.
    while (ASemaphore.tryAcquire()) {
    }
}

// A quick search starts at a drive gain of 1.0 when the resonance picks its gain automatically,
// and at the resonance's own drive gain otherwise.
void SetSearchDriveGain(TCaptureItem& CapItem, const TResonance& Res) {
    CapItem.DecayMeasSettings.XtalDriveGain = Res.AutoXtalDriveGain() ? 1.0 : Res.XtalDriveGain();
}

// ---- thread references (the runner of the tests reads them from its own thread)

std::shared_ptr<TMeasureCapItemsFifoThread> TfrmCustomAcqCtrlr::MeasureCapItemsThread() const {
    // The shared_ptr is copied under the lock, so the caller keeps the thread object alive even if
    // another thread swaps the reference right afterwards.
    std::lock_guard<std::mutex> guard(FThreadsLock);
    return FMeasureCapItemsThread;
}

std::shared_ptr<TProcessMeasuredCapItemsFifoThread> TfrmCustomAcqCtrlr::ProcessMeasCapItemsThread() const {
    std::lock_guard<std::mutex> guard(FThreadsLock);
    return FProcessMeasCapItemsThread;
}

void TfrmCustomAcqCtrlr::SetMeasureCapItemsThread(std::shared_ptr<TMeasureCapItemsFifoThread> Thread) {
    std::shared_ptr<TMeasureCapItemsFifoThread> old;
    {
        std::lock_guard<std::mutex> guard(FThreadsLock);
        // std::exchange leaves the previous pointer in old, so its release happens after the
        // guard's scope and the lock is not held while it is let go.
        old = std::exchange(FMeasureCapItemsThread, std::move(Thread));
    }
}  // an ended thread is joined here, outside the lock

// Same swap as SetMeasureCapItemsThread, for the processing thread.
void TfrmCustomAcqCtrlr::SetProcessMeasCapItemsThread(std::shared_ptr<TProcessMeasuredCapItemsFifoThread> Thread) {
    std::shared_ptr<TProcessMeasuredCapItemsFifoThread> old;
    {
        std::lock_guard<std::mutex> guard(FThreadsLock);
        old = std::exchange(FProcessMeasCapItemsThread, std::move(Thread));
    }
}

// ---- starting the threads

// The thread's end reaches the controller only while it lives (the event runs in the GUI
// thread); its error records reach only the records, never the controller.
template <class TThread>
void TfrmCustomAcqCtrlr::ConnectThreadEnds(TThread& Thread,
                                           void (TfrmCustomAcqCtrlr::*OnTerminate)(const TThread*)) {
    // The end callback holds only a weak reference, so an end that arrives after the controller is
    // gone is ignored.
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    // The raw pointer serves only as an identity: the terminate handlers compare it with the
    // current thread to skip the end of an older thread.
    const TThread* raw = &Thread;
    Thread.SetOnTerminate([self, raw, OnTerminate] {
        if (auto ctrlr = self.lock())
            ((*ctrlr).*OnTerminate)(raw);
    });
    Thread.LogErrorsCallback = [records = FContineousCaptureErrors](const std::shared_ptr<TCaptureItem>& CapItem,
                                                                    std::int32_t WaitResult) {
        records->LogCaptureErrors(CapItem, WaitResult);
    };
    Thread.LogErrors = FMonitor.LogErrors();
}

// Both threads run at normal priority: raising it needs privileges the program does not have.
void TfrmCustomAcqCtrlr::StartMeasureCapItemsThread() {
    // The flag is set before the thread exists, so MeasureOneCaptureItem and PumpUntil see it at
    // once. OnMeasureCapItemsThreadTerminate and FreeMeasurementObjects clear it.
    FMeasureCapItemsThreadRunning = true;
    auto thread = std::make_shared<TMeasureCapItemsFifoThread>("MeasureCapItemsThread", FIdleMeasurementCommand);
    // The measuring thread waits on the unmeasured count and signals the measured count, which is
    // the processing thread's wait semaphore. The two semaphores chain the stages.
    thread->WaitSemaphore = FUnmeasuredCapItemsSemaphore;
    thread->SignalSemaphore = FMeasuredCapItemsSemaphore;
    thread->MessageHandler = Window();
    thread->SetInputList(FUnmeasuredCapItems);
    thread->SetOutputList(FMeasuredCapItems);
    ConnectThreadEnds(*thread, &TfrmCustomAcqCtrlr::OnMeasureCapItemsThreadTerminate);
    thread->SetCheckInstrumentInBackground(true);
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    thread->ShowAllAcquiredDecayCurves = FMonitor.ShowAllDecays();
    // Runs in the GUI thread: the controller may be gone by then.
    thread->ShowAcquiredDecayCallback = [self](const std::shared_ptr<TCaptureItem>& CapItem) {
        if (auto ctrlr = self.lock())
            ctrlr->ShowAcquiredDecay(CapItem);
    };
    // The user's frequency choice reaches this thread through a weak pointer, so a choice made
    // after the thread has been replaced is dropped.
    FOnFinishedGetUserFreqCallback = [weak = std::weak_ptr<TMeasureCapItemsFifoThread>(thread)](bool Found, double F) {
        if (auto measuring = weak.lock())
            measuring->OnFinishedGetUserPeakFreq(Found, F);
    };
    // Leftover items and counts from an earlier thread are discarded before the new thread starts,
    // so each semaphore's count begins at zero.
    FMeasuredCapItems->Clear();  // the items belong to their owners: only the queue lets go
    DrainSemaphore(*FUnmeasuredCapItemsSemaphore);
    DrainSemaphore(*FMeasuredCapItemsSemaphore);
    if (TKCommonInstr* instr = Instrument())
        instr->SetMessageHandler(Window());
    // The reference is published before Start, so the terminate handler can recognise this thread
    // as the current one.
    SetMeasureCapItemsThread(thread);
    thread->Start();
}

void TfrmCustomAcqCtrlr::StartProcessMeasCapItemsThread() {
    FProcessMeasuredCapItemsThreadRunning = true;
    auto thread = std::make_shared<TProcessMeasuredCapItemsFifoThread>("ProcessMeasCapItemsFifoThread");
    // The processing thread reads the semaphore the measuring thread signals. It is given no
    // output list here.
    thread->WaitSemaphore = FMeasuredCapItemsSemaphore;
    thread->SetInputList(FMeasuredCapItems);
    ConnectThreadEnds(*thread, &TfrmCustomAcqCtrlr::OnProcessMeasCapItemsThreadTerminate);
    SetProcessMeasCapItemsThread(thread);
    thread->Start();
}

// ---- the queue

void TfrmCustomAcqCtrlr::PutInMeasQueue(const std::shared_ptr<TCaptureItem>& CapItem) {
    // Each added item releases the semaphore once, which keeps its count in step with the list. A
    // duplicate is not added and adds no count.
    Assert(CapItem != nullptr, "CapItem has to be assigned when put in Meas Queue");
    if (FUnmeasuredCapItems->Add(CapItem))
        FUnmeasuredCapItemsSemaphore->release(1);
    else
        DebugOutput("PutInMeasQueue failed, ie, the capture item is already in the list");
}

void TfrmCustomAcqCtrlr::MeasureOneCaptureItem(const std::shared_ptr<TCaptureItem>& CapItem) {
    // The measuring thread is started lazily, on the first single measurement after it has ended
    // or before it was ever started.
    if (!FMeasureCapItemsThreadRunning)
        StartMeasureCapItemsThread();
    const std::size_t count = FUnmeasuredCapItems->Count();
    // A single measurement expects an empty queue, so the item waits behind nothing else.
    Assert(count == 0, "There are already " + std::to_string(count) + " item(s) in FUnmeasuredCapItems");
    PutInMeasQueue(CapItem);
}

// Polls Done from the GUI thread until it holds and returns true. It gives up with false when the
// measuring thread is not running, is missing or has finished, or when PipelineWaitLimitMs has
// passed on the current clock. With a StepMs of 0 the loop relies on Done itself to block.
bool TfrmCustomAcqCtrlr::PumpUntil(const std::function<bool()>& Done, std::int64_t StepMs, const char* What) {
    Clock& clock = CurrentClock();
    const std::int64_t deadline = clock.now() + PipelineWaitLimitMs;
    while (!Done()) {
        // A measuring thread that has ended passes no marker any more.
        auto thread = MeasureCapItemsThread();
        if (!FMeasureCapItemsThreadRunning || !thread || thread->Finished())
            return false;
        if (clock.now() >= deadline) {
            FLogFiler.Error("{} gave up after {} ms", What, PipelineWaitLimitMs);
            return false;
        }
        DelayMs(StepMs);
    }
    return true;
}

bool TfrmCustomAcqCtrlr::MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem) {
    // Old releases are drained first, so a stale count is not mistaken for this item's ready
    // signal.
    DrainSemaphore(*FSingleMeasurementSemaphore);
    CapItem->UseSemaphoreAsReadySignal(FSingleMeasurementSemaphore);
    MeasureOneCaptureItem(CapItem);
    // tryAcquire consumes the ready signal, so each call waits for its own item.
    const bool ready = PumpUntil([&] { return FSingleMeasurementSemaphore->tryAcquire(); }, SingleMeasWaitStepMs,
                                 "MeasureOneCapItemAndWaitTillFinished");
    // After a give-up the item may still sit in the queue. It and its count are removed so that
    // the next MeasureOneCaptureItem finds the empty list its check expects.
    if (!ready) {
        FUnmeasuredCapItems->Clear();
        DrainSemaphore(*FUnmeasuredCapItemsSemaphore);
    }
    return ready;
}

void TfrmCustomAcqCtrlr::ClearMeasQueue() {
    // While this flag is set, OnInstrumentThread drops messages and only grants forgiveness for an
    // error.
    FClearingContAcqQueues = true;
    KeepResponsive(0);
    FUnmeasuredCapItems->Clear();
    // The marker measures nothing: it is an mcNone item queued alone after the clear, and its
    // ready signal shows that the thread has reached it.
    auto marker = std::make_shared<TCaptureItem>(false);
    marker->MeasCommand = TMeasurementCommand::mcNone;
    DrainSemaphore(*FStopSemaphore);
    marker->UseSemaphoreAsReadySignal(FStopSemaphore);
    PutInMeasQueue(marker);
    // Each round blocks up to 100 ms on the stop semaphore. A thread waiting for forgiveness after
    // an error is released, otherwise it would never reach the marker.
    PumpUntil(
        [&] {
            auto thread = MeasureCapItemsThread();
            if (thread && thread->WaitingForForgivness())
                ResumeMeasurementAfterError();
            return FStopSemaphore->acquire(StopSemaphoreWaitMs);
        },
        0, "ClearMeasQueue");
    marker.reset();
    KeepResponsive(0);
    // Items queued while waiting and measured items not yet handled are discarded, and the
    // unmeasured count is drained to match the now empty list.
    FUnmeasuredCapItems->Clear();
    FMeasuredCapItems->Clear();
    DrainSemaphore(*FUnmeasuredCapItemsSemaphore);
    FClearingContAcqQueues = false;
}

// When the background check runs, StopBackgroundXtalCheck ends its search and empties the queue.
// Otherwise the queue is emptied here, but only while connected.
void TfrmCustomAcqCtrlr::HaltMeasuring() {
    if (FBackgroundXtalCheckRunning)
        StopBackgroundXtalCheck();
    else if (Connected())
        ClearMeasQueue();
    FContineousAcquisitionRunning = false;
}

void TfrmCustomAcqCtrlr::ResumeMeasurementAfterError() {
    CloseInfoDialog();
    auto thread = MeasureCapItemsThread();
    Assert(thread != nullptr, "Could not resume measurement since measurement thread is not assigned");
    // Releases the measuring thread from its wait after an error.
    thread->ForgivenessGranted();
}

// ---- thread ends

void TfrmCustomAcqCtrlr::OnMeasureCapItemsThreadTerminate(const TMeasureCapItemsFifoThread* Thread) {
    auto thread = MeasureCapItemsThread();
    if (thread.get() != Thread)
        return;  // an older thread's end: the flags belong to its successor
    // The text and the code are read before the reference is dropped, because the thread object
    // may be freed along with it.
    const std::string text = thread->TerminationString();
    const TContineousThreadErrorCode code = thread->ErrorCode();
    FMeasureCapItemsThreadRunning = false;
    // The reference is cleared before any throw, so the next single measurement starts a fresh
    // thread.
    SetMeasureCapItemsThread(nullptr);
    thread.reset();
    // A clean end returns quietly. Every other code becomes an EAcqCtrlrError thrown from the GUI
    // thread's end event.
    switch (code) {
    case TContineousThreadErrorCode::ctecNone: return;
    case TContineousThreadErrorCode::ctecSemaphoreAbandoned:
        throw EAcqCtrlrError("ContineousMeasureThread terminated due to abandoned semaphore");
    case TContineousThreadErrorCode::ctecUnknownError:
        throw EAcqCtrlrError("ContineousMeasureThread unexpectedly terminated. " + text);
    default:
        FLogFiler.Error("OnMeasureCapItemFifoThreadTermination");
        throw EAcqCtrlrError("Unknown contineousMeasureThreadTermination error code");
    }
}

void TfrmCustomAcqCtrlr::OnProcessMeasCapItemsThreadTerminate(const TProcessMeasuredCapItemsFifoThread* Thread) {
    auto thread = ProcessMeasCapItemsThread();
    if (thread.get() != Thread)
        return;
    const TContineousThreadErrorCode code = thread->ErrorCode();
    FProcessMeasuredCapItemsThreadRunning = false;
    SetProcessMeasCapItemsThread(nullptr);
    thread.reset();
    // While the controller is idle, the processing thread's end is not reported, whatever its
    // code.
    if (Idle())
        return;
    switch (code) {
    case TContineousThreadErrorCode::ctecNone: return;
    case TContineousThreadErrorCode::ctecSemaphoreAbandoned:
        throw EAcqCtrlrError("ProcessMeasCapItemsThread terminated due to abandoned semaphore");
    case TContineousThreadErrorCode::ctecUnknownError:
        throw EAcqCtrlrError("ProcessMeasCapItemsThread unexpectedly terminated");
    default:
        FLogFiler.Error("OnProcessMeasCapItemsThreadTerminate");
        throw EAcqCtrlrError("Unknown ProcessMeasCapItemsThread error code");
    }
}

// Asks the thread to end and waits for it on the clock; a thread that does not end in time goes
// to the keeper, with the instrument it may still be inside.
void TfrmCustomAcqCtrlr::StopPipelineThread(std::shared_ptr<TNamedThread> Thread) {
    Thread->DetachOnTerminate();
    Thread->Terminate();
    Clock& clock = CurrentClock();
    const std::int64_t deadline = clock.now() + PipelineThreadStopWaitMs;
    // Polls every 10 ms until the thread finishes or PipelineThreadStopWaitMs has passed.
    while (!Thread->Finished() && clock.now() < deadline)
        DelayMs(FindStopStepMs);
    if (Thread->Finished()) {
        // WaitFor is reached only after Finished, so joining does not hold up the GUI thread.
        Thread->WaitFor();
        return;
    }
    GlobalLogger().Error("Thread " + Thread->GetThreadName() + " failed to stop in PrepareToDiePart3");
    KeepThread(std::move(Thread), Instrument());
}

// Both threads are stopped, also when the measuring thread has ended before: the processing
// thread left running would post into a controller that is gone.
void TfrmCustomAcqCtrlr::FreeMeasurementObjects() {
    // Each reference is cleared before stopping, so readers no longer get a thread that is being
    // stopped.
    if (auto thread = MeasureCapItemsThread()) {
        SetMeasureCapItemsThread(nullptr);
        StopPipelineThread(std::move(thread));
    }
    FMeasureCapItemsThreadRunning = false;
    if (auto thread = ProcessMeasCapItemsThread()) {
        SetProcessMeasCapItemsThread(nullptr);
        StopPipelineThread(std::move(thread));
    }
    FProcessMeasuredCapItemsThreadRunning = false;
    CloseCurrentAcqDataForm();
    FCaptureItems[0].reset();
    FCaptureItems[1].reset();
    FInfoDialog.reset();
    FBackgroundCapItem.reset();
    FPreparedToDie = true;
}

// ---- background crystal check

bool TfrmCustomAcqCtrlr::CanRunBackgroundXtalCheck() {
    // The check needs the setting on, a connection with running threads, and no setup measurement
    // showing or being prepared.
    if (!FBackgroundXtalCheckEnabled || !ConnectedAndThreadsRunning() || FSetupMeasShowing ||
        FInitiatingSetupMeasument)
        return false;
    TKCommonInstr* instr = Instrument();
    TCurrentAcqDataCntnrGuard guard(1111, true);
    if (!guard.Container() || !instr)
        return false;
    const TXtals& xtals = guard.Container()->Xtals();
    // Every crystal needs at least one resonance whose search centre lies within the instrument's
    // frequency limits. One unreachable crystal stops the whole check, and a crystal with no
    // resonances counts as unreachable.
    for (std::int32_t x = 0; x < xtals.Count(); ++x) {
        const TResonances& resonances = xtals.Items(x).Resonances();
        bool reachable = false;
        for (std::int32_t r = 0; r < resonances.Count() && !reachable; ++r)
            reachable = instr->WithinFreqLimits(resonances.Items(r).SearchCenterFreq());
        if (!reachable)
            return false;
    }
    return true;
}

void TfrmCustomAcqCtrlr::StartBackgroundXtalCheck() {
    // The enabled flag is set even when the check cannot start yet, so tmrStatusTimer retries it
    // on later ticks.
    FBackgroundXtalCheckEnabled = true;
    if (FBackgroundXtalCheckRunning || !CanRunBackgroundXtalCheck())
        return;
    // A single background item is created once and reused for each resonance in turn, since its
    // handlers pass it back to MeasureNextBackgroundResonance.
    if (!FBackgroundCapItem)
        FBackgroundCapItem = std::make_shared<TCaptureItem>(true);
    {
        TCurrentAcqDataCntnrGuard guard(1112, true);
        if (!guard.Container())
            return;
        TAcqDataContainer& cntnr = *guard.Container();
        if (cntnr.SweepFreqToUse() == 2 || QuickFindInBackground())
            cntnr.SetSweepFreqToUse(1);
    }
    // The flag is set before the first item is queued, so the handlers that get its result carry
    // the loop on.
    FBackgroundXtalCheckRunning = true;
    MeasureNextBackgroundResonance(FBackgroundCapItem);
}

void TfrmCustomAcqCtrlr::MeasureNextBackgroundResonance(const std::shared_ptr<TCaptureItem>& CapItem) {
    {
        TCurrentAcqDataCntnrGuard guard(1113, true);
        if (!guard.Container())
            return;
        // The container decides which resonance comes next.
        std::shared_ptr<TResonance> res = guard.Container()->GetNextBackgroundResonance();
        // A resonance with good fit parameters is only re-measured. Its temperatures and decay
        // curve are taken without saving, and FitCaptureItem refits it after measuring.
        if (res->FitParamsOK()) {
            CapItem->InitializeWithNewResonance(res);
            CapItem->SetSaveDecay(false);
            CapItem->SetupDecayMeasSettingsFromRes();
            // A raw pointer keeps the item's own procedure from holding a shared reference to the
            // item itself.
            TCaptureItem* raw = CapItem.get();
            CapItem->PostMeasProcessProcedureObj = [raw] { raw->FitCaptureItem(); };
            // The result comes back to the window as WM_INSTRUMENT_THREAD, and the handlers there
            // queue the next resonance.
            CapItem->PostMessageAsReadySignal(Window(), WM_INSTRUMENT_THREAD);
            CapItem->MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
            res->SetFindingFandDInProgress(false);
        } else {
            CapItem->PostMeasProcessProcedureObj = nullptr;
            CapItem->PostMessageAsReadySignal(Window(), WM_INSTRUMENT_THREAD);
            // When this resonance is already being searched, an mcNone item is queued instead, so
            // the loop keeps turning without a second search.
            if (res->FindingFandDInProgress()) {
                CapItem->MeasCommand = TMeasurementCommand::mcNone;
            } else {
                CapItem->InitializeWithNewResonance(res);
                res->SetFindingFandDInProgress(true);
                // A quick search is used only for a resonance not yet quick-searched; after that,
                // a full search is used.
                const bool quick = QuickFindInBackground() && !res->QuickSearched();
                CapItem->MeasCommand = quick ? TMeasurementCommand::mcQuickFindFandD : TMeasurementCommand::mcFindFandD;
                if (quick)
                    SetSearchDriveGain(*CapItem, *res);
            }
        }
    }
    // The item is queued after the guard's scope has ended.
    PutInMeasQueue(CapItem);
}

void TfrmCustomAcqCtrlr::StopBackgroundXtalCheck() {
    FBackgroundXtalCheckEnabled = false;
    if (!FBackgroundXtalCheckRunning)
        return;
    FBackgroundXtalCheckRunning = false;
    StopFindResonances();
    if (Connected())
        ClearMeasQueue();
}

// Sets the thread's stop flag and waits up to about two seconds for the search to end. It returns
// true when no search is running, and also when there is no measuring thread. The flag stays set
// until StartFindResonancesWithFeedback clears it.
bool TfrmCustomAcqCtrlr::StopFindResonances() {
    auto thread = MeasureCapItemsThread();
    if (!thread)
        return true;
    thread->FStopFindFAndD = true;
    for (std::int32_t round = 0; round < FindStopRounds && thread->FFindFAndDRunning.load(); ++round)
        DelayMs(FindStopStepMs);
    return !thread->FFindFAndDRunning.load();
}

void TfrmCustomAcqCtrlr::StopContineousAcquisition(bool StartBackgroundXtalCheck) {
    HaltMeasuring();
    if (auto thread = MeasureCapItemsThread())
        thread->UseDelayTime = false;
    {
        TCurrentAcqDataCntnrGuard guard(1114, true);
        if (guard.Container())
            guard.Container()->FinalizeAcquisition();
    }
    // The background item is dropped, so a restarted check builds a fresh one.
    FBackgroundCapItem.reset();
    if (StartBackgroundXtalCheck)
        this->StartBackgroundXtalCheck();
}

// ---- WM_INSTRUMENT_THREAD

void TfrmCustomAcqCtrlr::OnInstrumentThread(const TMessage& Message) {
    if (Idle())
        return;
    // Only the low seven bits of WParam select the message kind.
    const WPARAM kind = Message.WParam & 0x7F;
    if (FStoppingAcquisitionProcesses || FClearingContAcqQueues) {
        // The thread that signalled an error waits for this answer alone: the queue being
        // emptied (whose wait may give up before it sees the thread waiting) would otherwise
        // leave it waiting for good, and every later search or measurement behind it.
        if (kind == itmMeasurementError)
            if (auto thread = MeasureCapItemsThread())
                thread->ForgivenessGranted();
        return;
    }
    std::shared_ptr<TCaptureItem> item = Message.Payload<TCaptureItem>();
    // An error message leaves the info dialog open; every other kind closes it.
    if (kind != itmMeasurementError)
        CloseInfoDialog();
    switch (kind) {
    case itmMeasurementError: HandleMeasurementError(item); break;
    case itmFindFandDStart: OnFindFAndDStart(item); break;
    case itmNewSweepAmplitude: OnFindFAndDNewAmp(item); break;
    case itmNewPeakAmplitude: OnFindFAndDNewPeakAmp(item); break;
    case itmNewDecay: OnFindFAndDNewDecay(item); break;
    case itmFindFandDFinished: OnFindFAndDFinished(item); break;
    case itmCapItemProcessed: HandleProcessedCapItem(item); break;
    default:
        FLogFiler.Error("An unexpected TInstrumentThreadMesssage type");
        throw EAcqCtrlrError(
            "An unexpected TInstrumentThreadMesssage type. Please quit Pellion and reboot the electronics unit");
    }
}

void TfrmCustomAcqCtrlr::HandleProcessedCapItem(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (Idle() || !CapItem)
        return;
    if (CapItem->FindingFandDInProgress()) {
        FLogFiler.DbgMsg("HandleProcessedCapItem: search flag still set");
        CapItem->SetFindingFandDInProgress(false);
    }
    if (!CapItem->ForFindFnDInBackground()) {
        // For acquisition items, only a decay measurement with ErrorCode 1 or -31 is stored. The
        // walk moves on to the next item in every case.
        if (CapItem->MeasCommand == TMeasurementCommand::mcGetTemperaturesAndDecayCurve &&
            (CapItem->ErrorCode == 1 || CapItem->ErrorCode == -31))
            StoreAcquisitionResult(*CapItem);
        else
            DebugOutput("CapItem.MeasCommand <> mcGetTemperaturesAndDecayCurve");
        QueueNextAcquisitionItem(CapItem);
        return;
    }
    // Background items pass their fit to the crystal under the same two codes. The loop then goes
    // on only while the check runs and can still run.
    if (CapItem->ErrorCode == 1 || CapItem->ErrorCode == -31)
        CapItem->SetAcqFitResultToXtal();
    if (FBackgroundXtalCheckRunning && CanRunBackgroundXtalCheck())
        MeasureNextBackgroundResonance(CapItem);
}

void TfrmCustomAcqCtrlr::OnFindFAndDFinished(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (Idle() || !CapItem)
        return;
    // The search result goes to the crystal whatever the item is used for.
    CapItem->SetAcqFitResultToXtal();
    CapItem->SetFindingFandDInProgress(false);
    if (CapItem->ForFindFnDInBackground()) {
        if (FBackgroundXtalCheckRunning)
            MeasureNextBackgroundResonance(CapItem);
        return;
    }
    // A search started from the setup window walks FResonancesToFind one index at a time. It stops
    // at the end of the list or when the stop flag is set.
    if (CapItem == FFindResCapItem && SetupMeasurementFormShowing()) {
        Assert(CapItem == FFindResCapItem, "A BUG! 2");
        ++FCurrentResToFindIndex;
        auto thread = MeasureCapItemsThread();
        if ((thread && thread->FStopFindFAndD.load()) || FCurrentResToFindIndex >= std::int32_t(FResonancesToFind.size()))
            SetupMeasurementFormNotBusy();
        else
            FindSingleResInArray(FCurrentResToFindIndex);
        return;
    }
    // An acquisition item that searched its resonance: the walk goes on.
    if (!SetupMeasurementFormShowing() && AcquisitionRunning()) {
        if (auto form = CurrentAcqDataForm())
            form->SetFindFandDStopping();
        QueueNextAcquisitionItem(CapItem);
    }
}

} // namespace pellion
