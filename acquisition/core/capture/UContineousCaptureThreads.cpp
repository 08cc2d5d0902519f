/*
 * Runs the capture pipeline's worker threads around a locked FIFO list of capture items that holds
 * each item at most once. The measuring thread idles on its wait semaphore, and may measure a
 * status item in the background between slices. For each queued item it either runs a resonance
 * search or measures the item and adds it to the output list, releasing the signal semaphore. Each
 * instrument call is handed to a single-measurement thread through a private job copy stamped with
 * a generation number, and is then waited on, retried, aborted or abandoned to a keeper. Failures
 * post an error message and block until ForgivenessGranted. The processing thread takes measured
 * items, post-processes them and signals each one ready, even when processing fails.
 */
#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtilMessages.h"

#include <cerrno>
#include <exception>

namespace pellion {

namespace {

// The wait results the log texts name, as the controller's engineers know them.
constexpr std::int32_t WaitObject0 = 0;
// Also the default result of the forgiveness wait: it is logged when that wait ends by termination
// rather than by a release.
constexpr std::int32_t WaitTimeout = 258;

// One idle slice: between slices the background status check may run, so it runs at most about
// every 100 ms while nothing is queued.
constexpr std::int64_t IdleSliceMs = 100;
// How often the forgiveness wait rechecks Terminated.
constexpr std::int64_t ForgivenessSliceMs = 1000;
// With PostItemMessage's Tries*5 posts, Tries 5 gives 25 posts about 200 ms apart, roughly 5 s
// before the post counts as failed.
constexpr std::int64_t PostRetryMs = 200;
// Time a busy single-measurement thread gets to reach its wait before it is dropped.
constexpr std::int64_t BusySingleThreadGraceMs = 50;
// Pause after a forced drop before a new single-measurement thread is made.
constexpr std::int64_t AfterForcedDropMs = 2000;
// Pause after a good measurement when UseDelayTime is set.
constexpr std::int64_t GoodMeasurementDelayMs = 190;

// Rethrows to read what(); anything not derived from std::exception gets a fixed text. Every
// caller passes current_exception() from inside a catch, so E is never null.
std::string ExceptionText(const std::exception_ptr& E) {
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& Ex) {
        return Ex.what();
    } catch (...) {
        return "Unknown exception";
    }
}

} // namespace

// A function-local static is built once, on first use, and its initialisation is thread-safe, so
// any of the threads may be the first to log.
const TCmnLogFiler& ContCapThreadsLog() {
    static const TCmnLogFiler log("ContCapThreads", 0x00C0FF);
    return log;
}

// ---- TCapItemFifoList ----------------------------------------------------------------------------

bool TCapItemFifoList::Add(std::shared_ptr<TCaptureItem> Item) {
    // A null item is refused before the lock is taken.
    if (!Item)
        return false;
    std::lock_guard<std::mutex> guard(FLock);
    // The linear scan compares pointers, not contents, so the same object is queued at most once;
    // Add costs O(n).
    for (const auto& i : FItems)
        if (i == Item)
            return false;
    FItems.push_back(std::move(Item));
    return true;
}

std::shared_ptr<TCaptureItem> TCapItemFifoList::TakeFirst() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FItems.empty())
        return nullptr;
    // The pointer is moved out before pop_front destroys the slot.
    std::shared_ptr<TCaptureItem> item = std::move(FItems.front());
    FItems.pop_front();
    return item;
}

std::size_t TCapItemFifoList::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.size();
}

// Compares raw pointers, so callers holding no shared_ptr can still ask.
bool TCapItemFifoList::Contains(const TCaptureItem* Item) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& i : FItems)
        if (i.get() == Item)
            return true;
    return false;
}

void TCapItemFifoList::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FItems.clear();
}

// ---- TCustomInstrumentThread ---------------------------------------------------------------------

TCustomInstrumentThread::TCustomInstrumentThread(std::string ThreadName) : TNamedThread(std::move(ThreadName)) {}

// The flag stays set for the whole wait, so InControlledWait reports the thread as idle;
// RunAttempt and StartDoSingleMeasThread use that to tell an idle thread from a hung one.
bool TCustomInstrumentThread::ControlledWaitFor(Semaphore& Handle, std::int64_t SliceMs) {
    FInSemaphoreWait = true;
    bool signalled = false;
    // Each acquire ends on release, on timeout or on the stop token. Terminated is checked between
    // slices, so a stop ends the wait within one slice and the result is then false.
    while (!signalled && !Terminated())
        signalled = Handle.acquire(SliceMs, StopToken());
    FInSemaphoreWait = false;
    return signalled;
}

// ---- TCustomFifoThread ---------------------------------------------------------------------------

void TCustomFifoThread::LogItemErrors(std::int32_t ExtraErrorInfo) {
    // Does nothing without LogErrors, a callback or a current item.
    if (!LogErrors || !LogErrorsCallback || !FCurrentCapItem)
        return;
    FErrorWaitResult = ExtraErrorInfo;
    TCaptureItem& item = *FCurrentCapItem;
    // errno is recorded on the item and then cleared, so a later logged error does not report the
    // same OS error again.
    item.LastOSError = std::uint32_t(errno);
    errno = 0;
    if (TKCommonInstr* instr = CurrentInstrument.load())
        instr->SetErrorPositionTrace(item);
    item.Memory = GetMemoryStatus();
    // A success becomes CapItemFailureLogged (-32), so no item handed to the error callback reads
    // as successful; an earlier failure code is kept.
    if (item.ErrorCode == CapItemSuccess)
        item.ErrorCode = CapItemFailureLogged;
    LogErrorsCallback(FCurrentCapItem, ExtraErrorInfo);
}

// ---- TDoSingleMeasurementThreadEx ----------------------------------------------------------------

TDoSingleMeasurementThreadEx::TDoSingleMeasurementThreadEx(std::string ThreadName, TKCommonInstr* Instr)
    : TCustomInstrumentThread(std::move(ThreadName)), FInstr(Instr) {
    Assert(FInstr != nullptr, "The single-measurement thread needs an instrument");
}

TDoSingleMeasurementThreadEx::~TDoSingleMeasurementThreadEx() { Shutdown(); }

// One job per start release: wait, run, mark idle, report ready. A false wait means termination
// and ends the loop.
void TDoSingleMeasurementThreadEx::Execute() {
    while (!Terminated()) {
        if (!ControlledWaitFor(*FStartNextMeasurementSemaphore) || Terminated())
            break;
        FStartedExecuting = true;
        RunJob(*FCaptureItem);
        // Done with the job before the measuring thread hears of it, so that the next hand-over
        // finds this thread idle and does not wait for it to reach its wait.
        SetInControlledWait(true);
        // A terminated (given-up) thread releases nothing, so its late result wakes no one;
        // DoneGeneration still records which attempt it belongs to.
        if (!Terminated())
            FMeasReadySemaphore->release(1);
    }
}

// Only the device commands reach the instrument; mcNone never waits for its transaction lock.
void TDoSingleMeasurementThreadEx::RunJob(TSingleMeasJob& Job) {
    TCaptureItemMeasurement& m = Job.Measurement;
    // Clears the previous job's error details. FdbgPos records progress (1 before the call, 2
    // inside the instrument call, 3 after it) for the exception log.
    Job.ErrorStr.clear();
    Job.LastOSError = 0;
    FdbgPos = 1;
    try {
        switch (m.MeasCommand) {
        case TMeasurementCommand::mcSetDecayMeasSettings:
        case TMeasurementCommand::mcUpdateMeasSettings:
        case TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus:
        case TMeasurementCommand::mcGetTemperaturesAndDecayCurve:
            // Only these four commands reach the instrument.
            FdbgPos = 2;
            FInstr->MeasureCaptureItem(m);
            break;
        case TMeasurementCommand::mcNone:
            m.ErrorCode = CapItemSuccess;
            break;
        default:
            // Any other command comes back as CapItemCommandNotHandled rather than as an
            // exception; the measuring side then counts the attempt as failed.
            m.ErrorCode = CapItemCommandNotHandled;
            break;
        }
        FdbgPos = 3;
    } catch (...) {
        // errno is read first, before building the text and logging can change it.
        const int lastError = errno;
        m.ErrorCode = CapItemUnknownError;
        Job.LastOSError = std::uint32_t(lastError);
        Job.ErrorStr = ExceptionText(std::current_exception());
        ContCapThreadsLog().Error("TDoSingleMeasurementThreadEx dbgPos: {} LastError: {} {}", FdbgPos, lastError,
                                  Job.ErrorStr);
    }
    // Runs on success and on exception alike. The release store comes after every write to the job
    // and pairs with the acquire load in WaitForOpenAttempt, so a matching generation there
    // guarantees the whole result is visible.
    Job.DoneGeneration.store(Job.Generation, std::memory_order_release);
}

// ---- TMeasureCapItemsFifoThread ------------------------------------------------------------------

TMeasureCapItemsFifoThread::TMeasureCapItemsFifoThread(std::string ThreadName,
                                                       TMeasurementCommand IdleMeasurementCommand)
    : TCustomFifoThread(std::move(ThreadName)), FStatusItem(std::make_shared<TCaptureItem>()) {
    // The status item carries the idle command and is measured only by MeasureStatusInBackground.
    FStatusItem->MeasCommand = IdleMeasurementCommand;
}

TMeasureCapItemsFifoThread::~TMeasureCapItemsFifoThread() {
    Shutdown();
    // Shutdown first, so Execute has ended, then drop any single-measurement thread that Execute
    // did not drop itself.
    DropSingleMeasThread();  // never started, or Execute ended early
}

void TMeasureCapItemsFifoThread::ForgivenessGranted() {
    // A grant made before the wait begins stays counted in the semaphore and ends the next
    // forgiveness wait at once.
    FWaitingForForgivness = false;
    FResumeAfterErrorSemaphore.release(1);
}

std::string TMeasureCapItemsFifoThread::GetThreadName() const {
    // The state is read under FStateLock through dbgPos, because other threads ask for the name.
    return TNamedThread::GetThreadName() + " " + dbgPos();
}

std::string TMeasureCapItemsFifoThread::dbgPos() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FdbgPos;
}

std::string TMeasureCapItemsFifoThread::TerminationString() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FTerminationString;
}

std::shared_ptr<TDoSingleMeasurementThreadEx> TMeasureCapItemsFifoThread::DoSingleMeasThread() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FDoSingleMeasThread;
}

void TMeasureCapItemsFifoThread::SetdbgPos(const char* Pos) {
    std::lock_guard<std::mutex> guard(FStateLock);
    FdbgPos = Pos;
}

void TMeasureCapItemsFifoThread::SetTerminationString(std::string Value) {
    std::lock_guard<std::mutex> guard(FStateLock);
    FTerminationString = std::move(Value);
}

// Re-reads the atomic instrument pointer on every call. The exception it throws is caught by the
// callers' try blocks, or else ends the thread in Execute.
TKCommonInstr& TMeasureCapItemsFifoThread::Instrument() const {
    TKCommonInstr* instr = CurrentInstrument.load();
    if (!instr)
        throw EInstrumentError("No instrument to measure with");
    return *instr;
}

// ---- Execute

void TMeasureCapItemsFifoThread::Execute() {
    Assert(WaitSemaphore && FInputList && FOutputList && SignalSemaphore,
           "The measuring thread needs its lists and semaphores before it starts");
    // Any exception escaping IdleWait or HandleItem stops the thread: it logs the state, stores
    // the termination text, sets ctecUnknownError, copies the message to the item and calls
    // Terminate.
    while (!Terminated()) {
        try {
            IdleWait();
            if (Terminated())
                break;
            HandleItem();
        } catch (...) {
            const std::string message = ExceptionText(std::current_exception());
            // dbgPos is read before SetdbgPos("InError") below, so the text names the state that
            // failed.
            const std::string where = "Error occurred in the \"" + dbgPos() + "\" state. ";
            ContCapThreadsLog().Error("TMeasureCapItemsFifoThread.Execute " + where + message);
            SetTerminationString(where + "Error message: " + message);
            SetdbgPos("InError");
            FErrorCode = TContineousThreadErrorCode::ctecUnknownError;
            if (FCurrentCapItem)
                FCurrentCapItem->ErrorStr = message;
            Terminate();
        }
    }
    // The normal text is set only when no error text was stored.
    if (TerminationString().empty())
        SetTerminationString("Terminated normally");
    // Whatever single-measurement thread remains goes to the keeper rather than being destroyed
    // mid-call.
    DropSingleMeasThread();
}

// The status item keeps the instrument's status and temperatures fresh while nothing is queued;
// it waits while another transaction holds the instrument, abandoned holders included.
void TMeasureCapItemsFifoThread::IdleWait() {
    // The state is marked idle for the whole wait. The loop ends on an item release or on
    // termination.
    SetdbgPos("IdleWait");
    SetInControlledWait(true);
    while (!WaitSemaphore->acquire(IdleSliceMs, StopToken()) && !Terminated()) {
        // TransactionLockTaken counts a missing instrument as taken, so no background measurement
        // runs without an instrument.
        if (FCheckInstrumentInBackground.load() && !TransactionLockTaken())
            MeasureStatusInBackground();
    }
    SetInControlledWait(false);
}

bool TMeasureCapItemsFifoThread::TransactionLockTaken() {
    TKCommonInstr* instr = CurrentInstrument.load();
    return !instr || instr->TransactionLockTaken();
}

// The status item becomes the current item and goes through the full DoOneMeasurement, forgiveness
// hand-shake included, but it never goes to the output list.
void TMeasureCapItemsFifoThread::MeasureStatusInBackground() {
    FStatusItem->DecayMeasSettings = Instrument().LastMeasSettings();
    FCurrentCapItem = FStatusItem;
    DoOneMeasurement();
}

void TMeasureCapItemsFifoThread::HandleItem() {
    SetdbgPos("GetCapItemFromFifoList");
    // A release with an empty list (for example after Clear) returns to the idle wait.
    std::shared_ptr<TCaptureItem> item = FInputList->TakeFirst();
    if (!item)
        return;
    FCurrentCapItem = item;
    const TMeasurementCommand command = item->MeasCommand;
    // Searches are not added to the output list here.
    if (command == TMeasurementCommand::mcFindFandD || command == TMeasurementCommand::mcQuickFindFandD) {
        SetdbgPos("FindResonance");
        // The mark goes on the resonance searched, before "search finished" is posted: the
        // controller re-binds the item to the next resonance as soon as it reads that message.
        FSearchedRes = item->CurrentRes();
        if (command == TMeasurementCommand::mcFindFandD)
            FindFandD();
        else
            QuickFindFandD();
        FSearchedRes.reset();
        return;
    }
    SetdbgPos("Measure");
    // Failed items are added too, so the controller gets every item back carrying its error code.
    SetdbgPos(Measure() ? "Done Measure" : "Measure failed");
    AddToOutput();
}

void TMeasureCapItemsFifoThread::AddToOutput() {
    // A duplicate is only logged; the semaphore is not released, which keeps its count at one per
    // listed item.
    if (FOutputList->Add(FCurrentCapItem))
        SignalSemaphore->release(1);
    else
        ContCapThreadsLog().Error("Capture item {} is in the output list already", FCurrentCapItem->ID());
}

// ---- Measure

bool TMeasureCapItemsFifoThread::Measure() {
    // AdjustGain runs only after a successful measurement; an exception from either step gives -25
    // and false.
    try {
        if (!DoOneMeasurement())
            return false;
        return AdjustGain();
    } catch (...) {
        FCurrentCapItem->ErrorCode = CapItemUnknownError;
        ContCapThreadsLog().Error("TMeasureCapItemsFifoThread.Measure " +
                                  ExceptionText(std::current_exception()));
        return false;
    }
}

// Per-wait time-out. A decay waits its own measurement time plus 2000 ms: a decay lasting 500 ms
// gets 2500 ms, and since RunAttempt waits twice, up to 5000 ms before the abort. Commands not
// listed get -1, which DoOneMeasurement treats as not handled.
std::int64_t TMeasureCapItemsFifoThread::TimeOutOf(TMeasurementCommand Command) {
    switch (Command) {
    case TMeasurementCommand::mcSetDecayMeasSettings:
    case TMeasurementCommand::mcGetMeasSettings:
    case TMeasurementCommand::mcUpdateMeasSettings:
    case TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus:
        return SingleMeasTimeOutMs;
    case TMeasurementCommand::mcGetTemperaturesAndDecayCurve:
        return TKCommonInstr::GetDecayMeasurementTime(FCurrentCapItem->DecayMeasSettings) + DecayTimeOutExtraMs;
    case TMeasurementCommand::mcNone:
        return NoneTimeOutMs;
    default:
        return -1;
    }
}

bool TMeasureCapItemsFifoThread::DoOneMeasurement() {
    TCaptureItem& item = *FCurrentCapItem;
    // Marks the item before any attempt; StartDoSingleMeasThread and then the job's result
    // overwrite this code.
    item.ErrorCode = CapItemMeasurementStarted;
    try {
        const std::int64_t timeOut = TimeOutOf(item.MeasCommand);
        if (timeOut < 0) {
            item.ErrorCode = CapItemCommandNotHandled;
            SignalErrorAndWaitForForgivness(ExtraErrorCommandNotHandled);
            return false;
        }
        // Three attempts at most, ending at the first success. Termination returns at once, with
        // no forgiveness wait.
        for (std::int32_t attempt = 0; attempt < MeasureAttempts; ++attempt) {
            if (RunAttempt(timeOut))
                return true;
            if (Terminated())
                return false;
        }
        SignalErrorAndWaitForForgivness(ExtraErrorThreeFailedAttempts);
        return false;
    } catch (...) {
        const std::string message = ExceptionText(std::current_exception());
        ContCapThreadsLog().Error("DoOneMeasurement (8) " + message);
        item.ErrorStr = message;
        item.ErrorCode = CapItemUnknownError;
        SignalErrorAndWaitForForgivness(ExtraErrorMeasurementException);
        return false;
    }
}

// One hand-over and its wait. A decay that does not answer is aborted; whatever comes back in
// the time after the abort still counts as a failed attempt. A thread still busy then is given
// up; a call of another command that hangs gives up its thread and the transaction lock.
bool TMeasureCapItemsFifoThread::RunAttempt(std::int64_t TimeOutMs) {
    // Example: a 1000 ms command is waited on twice, so up to 2000 ms pass before it counts as
    // unanswered.
    TCaptureItem& item = *FCurrentCapItem;
    StartDoSingleMeasThread();
    Clock& clock = CurrentClock();
    bool answered = WaitForOpenAttempt(clock.now() + TimeOutMs);
    if (!answered && !Terminated())
        answered = WaitForOpenAttempt(clock.now() + TimeOutMs);
    if (Terminated())
        return false;
    if (answered) {
        // The job's error code decides: anything other than success fails the attempt.
        TakeJobResult();
        if (item.ErrorCode != CapItemSuccess)
            return false;
        ShowDecay();
        // sleepFor ends early on a stop.
        if (UseDelayTime)
            clock.sleepFor(GoodMeasurementDelayMs, StopToken());
        return true;
    }
    // A decay gets an abort and a further 2100 ms wait. A result arriving then is copied to the
    // item but still fails the attempt.
    if (item.MeasCommand == TMeasurementCommand::mcGetTemperaturesAndDecayCurve) {
        Instrument().AbortPendingMeasurement();
        if (WaitForOpenAttempt(clock.now() + AfterAbortWaitMs)) {
            TakeJobResult();
            return false;
        }
        if (Terminated())
            return false;
        const std::shared_ptr<TDoSingleMeasurementThreadEx> single = DoSingleMeasThread();
        // A thread that went idle after the abort is kept for the next attempt; only one still
        // busy is dropped.
        if (single && !single->InControlledWait()) {
            ContCapThreadsLog().Error("DoOneMeasurement mcGetTemperaturesAndDecayCurve is doing "
                                      "FDoSingleMeasThread.Terminate due to WaitResult={} TimeOut={}",
                                      WaitTimeout, TimeOutMs);
            DropSingleMeasThread();
        }
        return false;
    }
    ContCapThreadsLog().Error(
        "DoOneMeasurement other meas cmd is doing FDoSingleMeasThread.Terminate due to WaitResult={} TimeOut={}",
        WaitTimeout, TimeOutMs);
    // Other commands drop the thread at once, and ForceNotBusy frees the instrument for the next
    // thread.
    DropSingleMeasThread();
    Instrument().ForceNotBusy();
    return false;
}

// A result of an earlier attempt (its thread finished after it was given up on) satisfies
// nothing: it is dropped and the wait goes on.
bool TMeasureCapItemsFifoThread::WaitForOpenAttempt(std::int64_t DeadlineMs) {
    // The local copy keeps the thread and its job alive for the whole wait.
    const std::shared_ptr<TDoSingleMeasurementThreadEx> single = DoSingleMeasThread();
    if (!single)
        return false;
    Clock& clock = CurrentClock();
    for (;;) {
        // The remaining time is clamped so it is never negative.
        const std::int64_t left = std::max<std::int64_t>(DeadlineMs - clock.now(), 0);
        if (!FSingleMeasReadySemaphoreEx->acquire(left, StopToken()))
            return false;
        const std::uint64_t done = single->CaptureItem().DoneGeneration.load(std::memory_order_acquire);
        // Example: with attempt 4 open, a release whose job holds DoneGeneration 3 is logged and
        // the loop waits again, against the same deadline.
        if (done == FAttemptGeneration)
            return true;
        ContCapThreadsLog().InfoMsg("A late result of attempt {} is discarded (attempt {} is open)", done,
                                    FAttemptGeneration);
    }
}

void TMeasureCapItemsFifoThread::TakeJobResult() {
    const TSingleMeasJob& job = FDoSingleMeasThread->CaptureItem();
    TCaptureItem& item = *FCurrentCapItem;
    // Assigning through the base reference copies only the measurement part of the item.
    static_cast<TCaptureItemMeasurement&>(item) = job.Measurement;
    // The error text and OS error are copied only when the job failed with text; otherwise the
    // item keeps its earlier values.
    if (!job.ErrorStr.empty()) {
        item.ErrorStr = job.ErrorStr;
        item.LastOSError = job.LastOSError;
    }
}

void TMeasureCapItemsFifoThread::ShowDecay() {
    if (!ShowAllAcquiredDecayCurves.load() || !ShowAcquiredDecayCallback ||
        FCurrentCapItem->MeasCommand != TMeasurementCommand::mcGetTemperaturesAndDecayCurve)
        return;
    // Shown only for decays, with the switch on and a callback set. invokeAndWait blocks this
    // thread until the GUI has run the callback or a stop arrives.
    EventLoop* loop = MainEventLoop();
    if (!loop)
        return;
    // By value: a display still running when a stop ends the wait must not outlive what it uses.
    loop->invokeAndWait([callback = ShowAcquiredDecayCallback, item = FCurrentCapItem] { callback(item); },
                        StopToken());
}

// ---- The single-measurement thread

void TMeasureCapItemsFifoThread::CreateSingleMeasThread() {
    // Instrument() throws when there is no instrument, before anything is stored.
    auto single = std::make_shared<TDoSingleMeasurementThreadEx>("DoSingleMeasurementThreadEx", &Instrument());
    // The semaphores are cached so that the waits need no lock.
    FSingleMeasReadySemaphoreEx = single->MeasReadySemaphore();
    FSingleMeasStartNextSemaphore = single->StartNextMeasurementSemaphore();
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        // Stored under the lock because DoSingleMeasThread is read from other threads.
        FDoSingleMeasThread = single;
    }
    single->Start();
}

// A given-up thread is never killed: the keeper holds it (and the job it writes into) until
// it returns from the instrument.
void TMeasureCapItemsFifoThread::DropSingleMeasThread() {
    // The thread is taken out under the lock and the cached semaphores are cleared. Terminate only
    // asks it to stop; KeepThread then holds it with its instrument until the call returns.
    std::shared_ptr<TDoSingleMeasurementThreadEx> single;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        single = std::move(FDoSingleMeasThread);
        FDoSingleMeasThread.reset();
    }
    FSingleMeasReadySemaphoreEx.reset();
    FSingleMeasStartNextSemaphore.reset();
    if (!single)
        return;
    single->Terminate();
    TKCommonInstr* instr = single->Instrument();
    KeepThread(std::move(single), instr);
}

void TMeasureCapItemsFifoThread::StartDoSingleMeasThread() {
    std::shared_ptr<TDoSingleMeasurementThreadEx> single = DoSingleMeasThread();
    // Makes a new thread when there is none or it was terminated. A busy thread gets a 50 ms
    // grace; if still busy, it is dropped, the instrument is forced not busy, and after a 2 s
    // pause a new thread is made.
    if (!single || single->Terminated()) {
        CreateSingleMeasThread();
    } else if (!single->InControlledWait()) {
        CurrentClock().sleepFor(BusySingleThreadGraceMs, StopToken());
        if (!single->InControlledWait()) {
            ContCapThreadsLog().Error("Forced to terminate FDoSingleMeasThread in StartDoSingleMeasThread");
            DropSingleMeasThread();
            Instrument().ForceNotBusy();
            CurrentClock().sleepFor(AfterForcedDropMs, StopToken());
            CreateSingleMeasThread();
        }
    }
    TCaptureItem& item = *FCurrentCapItem;
    // Read without the lock, because only this thread replaces FDoSingleMeasThread. The job is
    // written only while its thread waits for a start.
    TSingleMeasJob& job = FDoSingleMeasThread->CaptureItem();
    // Generations start at 1 (the counter starts at 0), so a job's initial DoneGeneration of 0
    // never matches an open attempt.
    job.Generation = ++FAttemptGeneration;
    job.Measurement = static_cast<const TCaptureItemMeasurement&>(item);
    // A new decay first clears the item's FFT apex flag.
    if (item.MeasCommand == TMeasurementCommand::mcGetTemperaturesAndDecayCurve)
        item.SetFFTApexParametersUpdated(false);
    // Stays pending until TakeJobResult overwrites it.
    item.ErrorCode = CapItemSingleMeasPending;
    // Released last, so the thread starts only on a fully written job.
    FSingleMeasStartNextSemaphore->release(1);
}

// ---- Errors

void TMeasureCapItemsFifoThread::SignalErrorAndWaitForForgivness(std::int32_t ExtraErrorInfo) {
    // Posts kind 0 with 5 tries, logs the error, then waits in 1 s slices until ForgivenessGranted
    // or termination.
    ContCapThreadsLog().Error("SignalErrorAndWaitForForgivness ExtraErrorInfo = {}", ExtraErrorInfo);
    PostItemMessage(itmMeasurementError, 5);
    LogItemErrors(ExtraErrorInfo);
    FWaitingForForgivness = true;
    std::int32_t waitResult = WaitTimeout;
    while (!Terminated()) {
        if (FResumeAfterErrorSemaphore.acquire(ForgivenessSliceMs, StopToken())) {
            waitResult = WaitObject0;
            break;
        }
    }
    FWaitingForForgivness = false;
    ContCapThreadsLog().Error("SignalErrorAndWaitForForgivness ended, WaitResult={} Terminated={}", waitResult,
                              Terminated() ? "True" : "False");
}

bool TMeasureCapItemsFifoThread::PostItemMessage(WPARAM WParam, std::int32_t Tries) {
    // Tries of 0 or less still make one attempt; otherwise Tries*5 attempts.
    const std::int32_t attempts = Tries <= 0 ? 1 : Tries * 5;
    for (std::int32_t i = 0; i < attempts; ++i) {
        // Termination counts as delivered, so nothing is logged as failed while the pipeline
        // stops.
        if (Terminated())
            return true;
        bool posted = false;
        try {
            posted = SafePostMessage(MessageHandler, WM_INSTRUMENT_THREAD, WParam, FCurrentCapItem);
        } catch (const std::exception&) {
            // A throwing post counts as not posted and is retried.
            posted = false;  // the window's queue is closed: as good as gone
        }
        if (posted)
            return true;
        CurrentClock().sleepFor(PostRetryMs, StopToken());
    }
    if (Terminated())
        return true;
    // Only after every attempt failed: the item gets -35 and goes to the error callback with extra
    // 3.
    FCurrentCapItem->ErrorCode = CapItemPostFailed;
    ContCapThreadsLog().Error("Failed post message WParam: {}", WParam);
    LogItemErrors(ExtraErrorPostFailed);
    return false;
}

// ---- TProcessMeasuredCapItemsFifoThread ----------------------------------------------------------

TProcessMeasuredCapItemsFifoThread::~TProcessMeasuredCapItemsFifoThread() { Shutdown(); }

void TProcessMeasuredCapItemsFifoThread::Execute() {
    Assert(WaitSemaphore && FInputList, "The processing thread needs its list and semaphore before it starts");
    while (!Terminated()) {
        // Waits in 500 ms slices. A false wait means termination; a null item from an empty list
        // is skipped.
        if (!ControlledWaitFor(*WaitSemaphore) || Terminated())
            break;
        FCurrentCapItem = FInputList->TakeFirst();
        if (FCurrentCapItem)
            ProcessItem();
    }
}

// A failing fit still hands its item back, so the controller never loses one of its items.
void TProcessMeasuredCapItemsFifoThread::ProcessItem() {
    TCaptureItem& item = *FCurrentCapItem;
    try {
        // Returns only after both steps succeed; an exception from either goes to the handler
        // below.
        item.PostMeasProcess();
        item.SignalReady(StopToken());
        return;
    } catch (...) {
        const std::string message = ExceptionText(std::current_exception());
        FErrorCode = TContineousThreadErrorCode::ctecUnknownError;
        ContCapThreadsLog().Error("ProcessMeasuredCapItemsFifoThread " + message);
        // An earlier failure code is kept.
        if (item.ErrorCode == CapItemSuccess)
            item.ErrorCode = CapItemProcessingError;
        item.ErrorStr = message;
    }
    // Logging and signalling may throw again; that exception is only logged, so the thread keeps
    // running.
    try {
        LogItemErrors(ExtraErrorProcessingException);
        item.SignalReady(StopToken());
    } catch (...) {
        ContCapThreadsLog().Error("ProcessMeasuredCapItemsFifoThread could not signal item {}: {}", item.ID(),
                                  ExceptionText(std::current_exception()));
    }
}

} // namespace pellion
