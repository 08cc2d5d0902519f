/*
 * Runs device connect attempts and an attached-instrument search on threads of their own, all
 * serialised by one process-wide connect lock. A connection thread's Execute calls AttemptConnect
 * again and again, sleeping in stop-aware slices between tries, until the device returns 1, a
 * firmware-file code, an exception or a stop. The search thread probes the device family under the
 * same lock. Every thread starts through StartKept, so both the keeper and its own termination
 * closure hold it. At the end, RunTerminationEvent either posts a message or calls the class's
 * ConnectThreadTerminated. KillHeldThread detaches that event, asks the thread to stop and waits
 * in slices, but never kills it.
 */
#include "acquisition/core/instrument/UConnectInstrThread.h"

#include "common/UCmnUtilMessages.h"
#include "common/ULogFiler.h"
#include "platform/Clock.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace pellion {

namespace {

constexpr std::int64_t LockBusySleepMs = 10;
// 51 slices of 20 ms give 1020 ms between failed attempts; a stop ends the wait at the next slice.
constexpr std::int32_t RetrySlices = 51;  // about a second between attempts
constexpr std::int64_t RetrySliceMs = 20;
// 11 slices of 25 ms give 275 ms between probes.
constexpr std::int32_t SearchSlices = 11;
constexpr std::int64_t SearchSliceMs = 25;
constexpr std::uint32_t SearchLockReportMs = 10000;
constexpr std::int32_t KillSlices = 501;  // about 10 s
constexpr std::int64_t KillSliceMs = 20;

// Leaves the connect lock on every way out of an attempt, an exception included.
class TConnectLockLeaver {
public:
    // A null Lock leaves nothing; it is passed when FUseInstrConnectLock is off.
    explicit TConnectLockLeaver(TCmnCriticalSection* Lock) : FLock(Lock) {}
    ~TConnectLockLeaver() {
        if (FLock)
            FLock->Leave();
    }
    TConnectLockLeaver(const TConnectLockLeaver&) = delete;
    TConnectLockLeaver& operator=(const TConnectLockLeaver&) = delete;

private:
    TCmnCriticalSection* FLock;
};

// The thread holds itself through its termination event until the event is queued or
// detached, and the keeper holds it until it has ended: no handle dangles either way.
template <class T>
void StartKept(const std::shared_ptr<T>& Thread, const void* Inside) {
    Thread->SetOnTerminate([Thread] { Thread->RunTerminationEvent(); });
    KeepThread(Thread, Inside);
    try {
        Thread->Start();
    } catch (...) {
        // Detaching breaks the closure's hold on the thread, which never ran; the rethrow lets the
        // caller decide what to report.
        Thread->DetachOnTerminate();
        throw;
    }
}

} // namespace

TCmnCriticalSection& InstrConnectLock() {
    // Never destroyed: a thread left to the keeper may still hold it at exit.
    alignas(TCmnCriticalSection) static unsigned char storage[sizeof(TCmnCriticalSection)];
    // Initialising a function-local static is thread-safe, so two first callers on different
    // threads still get the one lock.
    static TCmnCriticalSection& lock = *::new (storage) TCmnCriticalSection();
    return lock;
}

// ---- TCustomInstrConnectionThread ----

TCustomInstrConnectionThread::TCustomInstrConnectionThread(std::string ThreadName, TCustomInstrument* Instr)
    : TNamedThread(std::move(ThreadName)), FInstr(Instr) {}

// Only the keeper or the last handle ends the object, and the keeper lets go only of an ended
// thread: joining here (without Terminate, which would reach into the device) is enough.
TCustomInstrConnectionThread::~TCustomInstrConnectionThread() { WaitFor(); }

TStringArray TCustomInstrConnectionThread::ConnectionErrors() const {
    // Returns a copy made under the lock, because the thread may be appending to the list at the
    // same moment.
    std::lock_guard<std::mutex> guard(FErrorsLock);
    return FConnectionErrors;
}

// Meant to be set before Start; RunTerminationEvent then posts the message instead of calling
// ConnectThreadTerminated.
void TCustomInstrConnectionThread::SetStopConnectMessage(TargetRef Handler, std::uint32_t MessageID) {
    FOnStopConnectMessageHandler = std::move(Handler);
    FOnStopConnectMessageID = MessageID;
    FPostsStopConnectMessage = true;
}

// A text counts as known when it occurs anywhere in the texts gathered so far.
void TCustomInstrConnectionThread::LogErrorCallback(const TStringArray& Errors) {
    std::lock_guard<std::mutex> guard(FErrorsLock);
    for (const std::string& error : Errors) {
        // The known text is rebuilt for each error, so an error added earlier in the same batch
        // counts too; the match is a substring test, so "timeout" is dropped once "USB timeout" is
        // recorded.
        std::string known;
        for (const std::string& text : FConnectionErrors)
            known += text + "\r\n";
        if (known.find(error) == std::string::npos)
            FConnectionErrors.push_back(error);
    }
}

void TCustomInstrConnectionThread::RunTerminationEvent() {
    // WParam carries the result code, for example 99 after a connect.
    if (FPostsStopConnectMessage)
        SafePostMessage(FOnStopConnectMessageHandler, FOnStopConnectMessageID, WPARAM(ResultCode()), 0);
    else
        ConnectThreadTerminated();
}

void TCustomInstrConnectionThread::TerminatedSet() {
    // Passes the stop on to the device, so waits inside a running Connect end on its stop token.
    if (FInstr)
        FInstr->TerminatedSet();  // a connect in progress gives up early
}

bool TCustomInstrConnectionThread::SleepSlices(std::int32_t Count, std::int64_t SliceMs) {
    Clock& clock = CurrentClock();
    // Each pass sleeps one slice; the thread's stop token can cut a slice short, and the loop
    // checks Terminated before every slice.
    for (std::int32_t i = 0; i < Count && !Terminated(); ++i)
        clock.sleepFor(SliceMs, StopToken());
    return !Terminated();
}

std::optional<std::int32_t> TCustomInstrConnectionThread::AttemptConnect() {
    TCmnCriticalSection& lock = InstrConnectLock();
    // TryEnter rather than Enter: a thread that finds the lock busy still checks Terminated every
    // LockBusySleepMs (10 ms).
    if (FUseInstrConnectLock && !lock.TryEnter())
        return std::nullopt;
    // Built only once the lock is held, so a Leave always follows an Enter, even when Connect
    // throws.
    TConnectLockLeaver leaver(FUseInstrConnectLock ? &lock : nullptr);
    return FInstr->Connect();
}

void TCustomInstrConnectionThread::Execute() {
    // The route is bound to this thread's id, so errors Connect reports here reach
    // LogErrorCallback. It is popped after both try blocks, whatever way the loop ended.
    const std::uint64_t route =
        FInstr->PushConnectionErrorCallback([this](const TStringArray& Errors) { LogErrorCallback(Errors); });
    FResultCode = crNothingYet;
    try {
        while (!Terminated()) {
            std::optional<std::int32_t> result;
            try {
                result = AttemptConnect();
            } catch (const std::exception& e) {
                GlobalLogger().Exception(e, "Connecting in thread " + GetThreadName());
                FResultCode = crThreadFailed;
                Terminate();
                break;
            }
            if (!result) {
                SleepSlices(1, LockBusySleepMs);
                continue;
            }
            // 1 is Connect's success value.
            if (*result == 1) {
                FResultCode = crConnected;
                break;
            }
            // Retrying cannot help with these two codes, so the loop ends.
            if (*result == hwInvalidHexFile || *result == KSLNK_ERR_FILE_MISSING) {
                FResultCode = crFirmwareFileUnusable;
                break;
            }
            // Any other code is a failure, tried again after about a second.
            SleepSlices(RetrySlices, RetrySliceMs);
        }
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "Thread " + GetThreadName());
        // After a stop, the result that stood is kept, crNothingYet unless a branch had already
        // set one.
        if (!Terminated())
            FResultCode = crThreadFailed;
    }
    FInstr->PopConnectionErrorCallback(route);
}

// ---- TEstablishInstrConnectionThread ----

void TEstablishInstrConnectionThread::SetOnTerminateConnectInstr(TOnTerminateConnectInstr Value) {
    // The two callback forms exclude each other, so ConnectThreadTerminated calls at most one.
    FOnTerminateConnectInstr = Value;
    FOnTerminateConnectInstrObj = nullptr;
}

void TEstablishInstrConnectionThread::SetOnTerminateConnectInstrObj(TOnTerminateConnectInstrObj Value) {
    FOnTerminateConnectInstrObj = std::move(Value);
    FOnTerminateConnectInstr = nullptr;
}

void TEstablishInstrConnectionThread::ConnectThreadTerminated() {
    // A connection thread does not probe, so the family is always NoInstrFamily (-2).
    if (FOnTerminateConnectInstr)
        FOnTerminateConnectInstr(ResultCode(), NoInstrFamily);
    else if (FOnTerminateConnectInstrObj)
        FOnTerminateConnectInstrObj(ResultCode(), NoInstrFamily);
}

// ---- TFindAttachedInstrThread ----

TFindAttachedInstrThread::TFindAttachedInstrThread(std::string ThreadName, TLinkDeviceOps& Ops)
    : TEstablishInstrConnectionThread(std::move(ThreadName), nullptr), FOps(Ops) {}

void TFindAttachedInstrThread::Execute() {
    FResultCode = crNothingYet;
    try {
        while (!Terminated()) {
            TCmnCriticalSection& lock = InstrConnectLock();
            // An attempt given up by KillThread may hold the lock for good: a stop ends the wait.
            if (FUseInstrConnectLock && !EnterCSLockEx(&lock, SearchLockReportMs, StopToken()))
                break;
            {
                // Scoped to this block, so the lock is left before the sleep and other threads can
                // connect meanwhile.
                TConnectLockLeaver leaver(FUseInstrConnectLock ? &lock : nullptr);
                FConnectedInstrFamily = FOps.ProbeInstrumentFamily();
            }
            // 0 means no instrument answered; the next probe comes about 275 ms later.
            if (FConnectedInstrFamily.load() != 0) {
                FResultCode = crInstrumentFound;
                Terminate();
                break;
            }
            SleepSlices(SearchSlices, SearchSliceMs);
        }
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "Thread " + GetThreadName());
        FResultCode = crThreadFailed;
        Terminate();
    }
}

void TFindAttachedInstrThread::ConnectThreadTerminated() {
    // Only the function-pointer form is consulted, which is the only one FindAttachedInstrument
    // sets.
    if (FOnTerminateConnectInstr)
        FOnTerminateConnectInstr(ResultCode(), ConnectedInstrFamily());
}

// ---- The forms ----

namespace {

// The two callback forms differ only in the thread's name and the kind of callback it keeps.
template <typename TCallback>
std::shared_ptr<TEstablishInstrConnectionThread> EstablishWithCallback(TCustomInstrument& Instr,
                                                                       const std::string& NamePrefix,
                                                                       TCallback Callback) {
    try {
        // An already connected device is reported at once, on the caller's thread, and no thread
        // is made.
        if (Instr.Connected()) {
            if (Callback)
                Callback(crConnected, NoInstrFamily);
            return nullptr;
        }
        auto thread = std::make_shared<TEstablishInstrConnectionThread>(NamePrefix + Instr.ClassName(), &Instr);
        // The setter is chosen at compile time from the callback type.
        if constexpr (std::is_same_v<TCallback, TOnTerminateConnectInstr>)
            thread->SetOnTerminateConnectInstr(Callback);
        else
            thread->SetOnTerminateConnectInstrObj(Callback);
        StartKept(thread, &Instr);
        return thread;
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "EstablishInstrConnection");
        // A null function pointer or an empty std::function is skipped.
        if (Callback)
            Callback(crThreadFailed, NoInstrFamily);
        return nullptr;
    }
}

} // namespace

std::shared_ptr<TEstablishInstrConnectionThread> EstablishInstrConnection(TCustomInstrument& Instr,
                                                                          TOnTerminateConnectInstr Callback) {
    return EstablishWithCallback(Instr, "EstablishConnection_1 ", Callback);
}

std::shared_ptr<TEstablishInstrConnectionThread> EstablishInstrConnection(TCustomInstrument& Instr,
                                                                          TOnTerminateConnectInstrObj Callback) {
    return EstablishWithCallback(Instr, "EstablishConnection_to_", std::move(Callback));
}

std::shared_ptr<TEstablishInstrConnectionThread> EstablishInstrConnection(TCustomInstrument& Instr,
                                                                          TargetRef MessageHandler,
                                                                          std::uint32_t MessageID) {
    // This form has no try, so a failure to make or start the thread reaches the caller as an
    // exception.
    if (Instr.Connected()) {
        SafePostMessage(MessageHandler, MessageID, crConnected, 0);
        return nullptr;
    }
    auto thread = std::make_shared<TEstablishInstrConnectionThread>("EstablishConnection_2 " + Instr.ClassName(), &Instr);
    thread->SetStopConnectMessage(std::move(MessageHandler), MessageID);
    StartKept(thread, &Instr);
    return thread;
}

std::shared_ptr<TFindAttachedInstrThread> FindAttachedInstrument(TOnTerminateConnectInstr Callback,
                                                                 TLinkDeviceOps& Ops) {
    auto thread = std::make_shared<TFindAttachedInstrThread>("FindAttachedInstrThread", Ops);
    thread->SetOnTerminateConnectInstr(Callback);
    // Ops is the Inside, because the probes run in it.
    StartKept(thread, &Ops);
    return thread;
}

// Never kills: a thread that does not end in time stays with the keeper, which joins it when
// it ends; what it holds (the device mid-connect, the connect lock) stays held until then.
void KillHeldThread(std::shared_ptr<TNamedThread> Thread) {
    if (!Thread)
        return;
    try {
        // Detached first: a thread that ends during the wait below then runs no callback.
        Thread->DetachOnTerminate();
        // Kept before the stop, so a thread that outlives this wait still has an owner once the
        // last handle here drops.
        KeepThread(Thread);
        Thread->Terminate();
        Clock& clock = CurrentClock();
        // 501 slices of 20 ms allow about 10 s; KeepResponsive(0) between slices keeps the main
        // thread serving.
        for (std::int32_t i = 0; i < KillSlices && !Thread->Finished(); ++i) {
            clock.sleepFor(KillSliceMs);
            KeepResponsive(0);
        }
        // A thread still running stays kept and holds what it holds until it returns.
        if (!Thread->Finished())
            ReportAbandonedThread(*Thread);
    } catch (const std::exception& e) {
        GlobalLogger().Exception(e, "KillThread");
    }
}

} // namespace pellion
