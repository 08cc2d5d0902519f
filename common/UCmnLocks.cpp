/*
 * Implements the recursive critical section, the timed entry with its stall report, and the
 * multi-reader lock. Entering records the thread id only once the mutex is held, so the report
 * names a thread that got in. EnterCSLockEx polls through TryEnterWithin, then on time-out logs
 * both threads' stack traces and falls back to a wait without limit. The multi-reader lock keeps
 * every count under one mutex with one condition variable, and the changes that can let a waiter
 * in end with notify_all.
 */
#include "common/UCmnLocks.h"

#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"
#include "platform/Clock.h"
#include "platform/StackTrace.h"
#include "rtl/DelphiDateTime.h"

namespace pellion {

void TCmnCriticalSection::Acquire() {
    FMutex.lock();
    // Relaxed order is enough: the id is only read for the report, never to decide who holds the
    // lock.
    FOwnerThreadID.store(CurrentThreadId(), std::memory_order_relaxed);
}

bool TCmnCriticalSection::TryEnter() {
    if (!FMutex.try_lock())
        return false;
    FOwnerThreadID.store(CurrentThreadId(), std::memory_order_relaxed);
    return true;
}

void TCmnCriticalSection::Release() { FMutex.unlock(); }

namespace {

// Tries until Milliseconds have passed, as polls of 50 ms (or one sleep for short limits).
bool TryEnterWithin(TCmnCriticalSection& Lock, std::uint32_t Milliseconds, std::stop_token Stop = {}) {
    if (Lock.TryEnter())
        return true;
    Clock& clock = CurrentClock();
    // Limits over 100 ms poll. For example, 1000 ms gives n = 20: up to 21 more tries, each
    // followed by a 50 ms sleep, about 1050 ms in all. Shorter limits sleep once for the whole
    // limit and then try once.
    if (Milliseconds > 2 * CSLockPollIntervalMs) {
        const std::uint32_t n = Milliseconds / CSLockPollIntervalMs;
        for (std::uint32_t i = 0; i <= n && !Stop.stop_requested(); ++i) {
            if (Lock.TryEnter())
                return true;
            clock.sleepFor(CSLockPollIntervalMs, Stop);
        }
        return false;
    }
    clock.sleepFor(Milliseconds, Stop);
    return !Stop.stop_requested() && Lock.TryEnter();
}

std::string TimeText() { return FormatDateTime("hh:nn:ss.zzz", Now()); }

void ReportLockTimeout(const TCmnCriticalSection& Lock, std::uint32_t Milliseconds) {
    // The owner trace is of the thread that entered last, which may have left since.
    std::string text = TimeText() + "\r\n" + "Locked more than " + std::to_string(Milliseconds) + " ms." + "\r\n" +
                       "Calling thread: " + GetThreadStackTraceText(CurrentThreadId()) + "\r\n\r\n" +
                       "Owner thread: " + GetThreadStackTraceText(Lock.OwnerThreadID()) + "\r\n\r\n";
    GlobalLogger().Error(text);
    AppendToThreadErrorLog(text);
}

} // namespace

void EnterCSLockEx(TCmnCriticalSection* Lock, std::uint32_t Milliseconds) {
    if (!Lock) {
        GlobalLogger().Exception("EnterCSLockEx is called with a nil lock");
        return;
    }
    try {
        if (TryEnterWithin(*Lock, Milliseconds))
            return;
        ReportLockTimeout(*Lock, Milliseconds);
        // After the report the wait has no limit, so the caller gets the lock or an exception,
        // never a silent time-out.
        Lock->Enter();
    } catch (const std::exception& e) {
        try {
            GlobalLogger().Exception(e, "EnterCSLockEx");
            AppendToThreadErrorLog(TimeText() + "\r\n" + e.what());
            AppendToThreadErrorLog(GetNamedThreadsStackTraces(true, false));
        } catch (const std::exception&) {
            // The report of the failure failed too: the caller still learns of the first one.
        }
        // Any std::exception from the wait or the report reaches the caller as an Exception with
        // the same message.
        throw Exception(e.what());
    }
}

bool EnterCSLockEx(TCmnCriticalSection* Lock, std::uint32_t Milliseconds, std::stop_token Stop) {
    if (!Lock) {
        GlobalLogger().Exception("EnterCSLockEx is called with a nil lock");
        return false;
    }
    if (TryEnterWithin(*Lock, Milliseconds, Stop))
        return true;
    // Stopped during the polling: false, and no report is written.
    if (Stop.stop_requested())
        return false;
    ReportLockTimeout(*Lock, Milliseconds);
    // Waits on after the report, as the plain form does, but only until Stop.
    while (!Lock->TryEnter())
        if (!CurrentClock().sleepFor(CSLockPollIntervalMs, Stop))
            return false;
    return true;
}

// ---- TMultiReadExclusiveWriteSynchronizer ----

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(FLock);
    auto it = FReaders.find(self);
    // A thread that already reads or writes goes straight through, even while writers wait; making
    // it wait would deadlock it against its own hold.
    if (FWriter == self || it != FReaders.end()) {  // re-entry never waits
        if (FWriter == self)
            ++FSavedReadDepth;
        else
            ++it->second;
        return;
    }
    // New readers also wait while any writer is queued; this is what gives writers the preference.
    FChanged.wait(lock, [&] { return FWriteDepth == 0 && FWaitingWriters == 0; });
    FReaders[self] = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(FLock);
    if (FWriter == self) {
        if (FSavedReadDepth > 0)
            --FSavedReadDepth;
        return;
    }
    auto it = FReaders.find(self);
    if (it == FReaders.end())
        return;
    if (--it->second == 0) {
        FReaders.erase(it);
        // Wakes writers that wait for the reader set to empty.
        FChanged.notify_all();
    }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(FLock);
    if (FWriter == self) {
        ++FWriteDepth;
        return true;
    }
    int ownReads = 0;
    if (auto it = FReaders.find(self); it != FReaders.end()) {
        ownReads = it->second;
        FReaders.erase(it);
        // A writer already waiting may have been held back only by these reads.
        FChanged.notify_all();
    }
    const std::uint64_t writesBefore = FWriteCount;
    // From here on, counting itself as waiting keeps new readers out.
    ++FWaitingWriters;
    FChanged.wait(lock, [&] { return FWriteDepth == 0 && FReaders.empty(); });
    --FWaitingWriters;
    FWriter = self;
    FWriteDepth = 1;
    FSavedReadDepth = ownReads;
    ++FWriteCount;
    // True only when no other writer got in between this call's start and now. For example,
    // readers A and B upgrade at once. A gets in and moves the count from 0 to 1, so it answers
    // true. B, which saw 0, gets in after A's EndWrite with the count at 2, so it answers false.
    return FWriteCount == writesBefore + 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(FLock);
    // Calls from a thread that is not the writer are ignored.
    if (FWriter != self || FWriteDepth == 0)
        return;
    if (--FWriteDepth > 0)
        return;
    FWriter = std::thread::id();
    if (FSavedReadDepth > 0)
        FReaders[self] = FSavedReadDepth;  // back to the reads it held before writing
    FSavedReadDepth = 0;
    // Wakes readers and writers alike; any reads restored to this thread now keep writers out
    // until it ends them.
    FChanged.notify_all();
}

} // namespace pellion
