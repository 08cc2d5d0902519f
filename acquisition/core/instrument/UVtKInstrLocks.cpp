/*
 * Checks, per thread, the order in which an instrument's locks nest, and implements the
 * generation-based transaction lock. The order check keeps a thread-local list of owner and level
 * entries that Entering appends to and Left removes from. Under FState, the transaction lock keeps
 * the current critical section, its generation number and a map from each holding thread to its
 * section, generation and depth. Replace swaps in a new section. An entering thread first wins a
 * section and then waits until no holder of an older generation remains, pumping the main event
 * loop when it runs on that loop's thread. Release removes the holder and wakes both kinds of
 * waiter.
 */
#include "acquisition/core/instrument/UVtKInstrLocks.h"

#include "common/ULogFiler.h"
#include "rtl/UCmnTypes.h"
#include "platform/Clock.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

namespace {

struct THeldLock {
    const void* Owner;
    TInstrLockLevel Level;
};

thread_local std::vector<THeldLock> HeldInstrLocks;

constexpr std::int64_t AbandonedReportMs = 10000;

} // namespace

void TInstrLockOrder::Entering(const void* Owner, TInstrLockLevel Level) {
    // Only entries of the same owner count. Holding Settings (3) and then entering Status (2) on
    // one object raises. The same levels on two different objects pass, and so does entering level
    // 3 again.
    for (const THeldLock& held : HeldInstrLocks)
        if (held.Owner == Owner && held.Level > Level)
            throw EAssertionFailed("Instrument lock order violated: level " + std::to_string(int(Level)) +
                                   " entered while holding level " + std::to_string(int(held.Level)));
    HeldInstrLocks.push_back({Owner, Level});
}

void TInstrLockOrder::Left(const void* Owner, TInstrLockLevel Level) {
    // Searches from the newest entry, so repeated entries of one level leave in reverse order;
    // std::next(it).base() is the forward iterator to the found element. A Left with no matching
    // entry does nothing.
    auto it = std::find_if(HeldInstrLocks.rbegin(), HeldInstrLocks.rend(),
                           [&](const THeldLock& held) { return held.Owner == Owner && held.Level == Level; });
    if (it != HeldInstrLocks.rend())
        HeldInstrLocks.erase(std::next(it).base());
}

std::int32_t TInstrLockOrder::HeldCount() { return std::int32_t(HeldInstrLocks.size()); }

// ---- transaction lock ---------------------------------------------------------------------

TInstrTransactionLock::TInstrTransactionLock() : FCurrent(std::make_shared<TCmnCriticalSection>()) {}

// Example: after one Replace the generation is 1. A thread still holding generation 0 then counts
// as one older holder for generation 1 and as none for generation 0.
std::int32_t TInstrTransactionLock::OlderHolders(std::uint64_t Generation) const {
    return std::int32_t(std::count_if(FHolders.begin(), FHolders.end(),
                                      [&](const auto& Entry) { return Entry.second.Generation < Generation; }));
}

bool TInstrTransactionLock::TryAcquire() {
    const std::thread::id self = std::this_thread::get_id();
    TGeneration lock;
    {
        std::lock_guard<std::mutex> guard(FState);
        auto it = FHolders.find(self);
        if (it != FHolders.end()) {
            if (OlderHolders(it->second.Generation) > 0)
                return false;  // still waiting for them further up this thread's stack
            ++it->second.Depth;
            return true;
        }
        if (OlderHolders(FGeneration) > 0)
            return false;
        lock = FCurrent;
    }
    // Entered without FState held, so Release and Replace can take FState while this thread tries
    // the section.
    if (!lock->TryEnter())
        return false;
    {
        std::lock_guard<std::mutex> guard(FState);
        // Replaced in between: this generation belongs to the abandoned now.
        if (lock == FCurrent && OlderHolders(FGeneration) == 0) {
            FHolders[self] = THolder{lock, FGeneration, 1};
            return true;
        }
    }
    lock->Leave();
    return false;
}

std::uint64_t TInstrTransactionLock::EnterCurrent(std::uint32_t WaitLimitMs) {
    for (;;) {
        TGeneration lock;
        {
            std::lock_guard<std::mutex> guard(FState);
            lock = FCurrent;
        }
        // Waits on the section it read, not on FCurrent, since Replace may swap FCurrent during
        // the wait. The check below then decides whether this entry counts, or whether the thread
        // gives it back and tries the new section.
        EnterCSLockEx(lock.get(), WaitLimitMs);
        {
            std::lock_guard<std::mutex> guard(FState);
            if (lock == FCurrent) {
                FHolders[std::this_thread::get_id()] = THolder{lock, FGeneration, 1};
                return FGeneration;
            }
        }
        lock->Leave();  // the generation was replaced while this thread waited on it
    }
}

void TInstrTransactionLock::Acquire(std::uint32_t WaitLimitMs) {
    std::optional<std::uint64_t> held;
    {
        std::lock_guard<std::mutex> guard(FState);
        auto it = FHolders.find(std::this_thread::get_id());
        if (it != FHolders.end()) {
            // The depth is raised before waiting, so the Release in WaitForOlderOrLeave undoes
            // exactly this entry if the wait throws.
            ++it->second.Depth;
            held = it->second.Generation;
        }
    }
    // A re-entry from a message run while this thread waits for older holders waits too.
    WaitForOlderOrLeave(held ? *held : EnterCurrent(WaitLimitMs));
}

void TInstrTransactionLock::WaitForOlderOrLeave(std::uint64_t Generation) {
    try {
        WaitForOlder(Generation);
    } catch (...) {
        // Gives back one depth level, or the whole entry on a first acquisition, so a failed
        // Acquire leaves the lock as it found it.
        Release();
        throw;
    }
}

// The caller already holds its generation, so nobody newer overtakes it while it waits.
void TInstrTransactionLock::WaitForOlder(std::uint64_t Generation) {
    EventLoop* loop = MainEventLoop();
    // Only the main loop's own thread pumps. When pumping returns false because the loop closed,
    // the plain condition wait below takes over.
    if (loop && loop->isLoopThread() && PumpUntilOlderLeft(Generation, *loop))
        return;
    std::unique_lock<std::mutex> lock(FState);
    const auto left = [&] { return OlderHolders(Generation) == 0; };
    // Each 10-second period that ends with older holders still present logs their count, and the
    // wait starts again.
    while (!CurrentClock().waitFor(lock, FHolderLeft, AbandonedReportMs, {}, left))
        GlobalLogger().Error("Transaction waits for {} abandoned transaction(s) to return", OlderHolders(Generation));
}

// A leaving holder wakes the loop with an empty work item (Release); a closed loop cannot be
// woken, so the plain wait takes over. Messages run only while there is something to wait for.
bool TInstrTransactionLock::PumpUntilOlderLeft(std::uint64_t Generation, EventLoop& Loop) {
    Clock& clock = CurrentClock();
    std::int64_t reportAt = clock.now() + AbandonedReportMs;
    for (;;) {
        std::int32_t older = 0;
        {
            std::lock_guard<std::mutex> guard(FState);
            older = OlderHolders(Generation);
            if (older == 0)
                return true;
            if (Loop.isClosed())
                return false;
            // Counted under FState, so any Release from here on sees it and posts the empty work
            // item that ends waitForWork early.
            ++FPumpingWaiters;
        }
        Loop.waitForWork(std::max<std::int64_t>(reportAt - clock.now(), 0));
        {
            std::lock_guard<std::mutex> guard(FState);
            --FPumpingWaiters;
        }
        if (clock.now() >= reportAt) {
            GlobalLogger().Error("Transaction waits for {} abandoned transaction(s) to return", older);
            reportAt = clock.now() + AbandonedReportMs;
        }
        Loop.processPending();
    }
}

void TInstrTransactionLock::Release() {
    TGeneration lock;
    bool wakeLoop = false;
    {
        std::lock_guard<std::mutex> guard(FState);
        auto it = FHolders.find(std::this_thread::get_id());
        if (it == FHolders.end())
            throw EAssertionFailed("Transaction lock released by a thread that does not hold it");
        if (--it->second.Depth > 0)
            return;
        // Leaves the holder's own section, not FCurrent, since after a Replace the holder's
        // generation is no longer the current one.
        lock = std::move(it->second.Lock);
        FHolders.erase(it);
        wakeLoop = FPumpingWaiters > 0;
        FHolderLeft.notify_all();
    }
    lock->Leave();
    if (wakeLoop)
        if (EventLoop* loop = MainEventLoop())
            loop->invoke([] {});
}

bool TInstrTransactionLock::Busy() {
    TGeneration lock;
    {
        std::lock_guard<std::mutex> guard(FState);
        lock = FCurrent;
    }
    if (!lock->TryEnter())
        return true;
    lock->Leave();
    return false;
}

bool TInstrTransactionLock::Replace() {
    if (!Busy())
        return false;
    std::lock_guard<std::mutex> guard(FState);
    // Holders of the old generation keep its section alive through the shared_ptr in their THolder
    // until they release it.
    FCurrent = std::make_shared<TCmnCriticalSection>();
    ++FGeneration;
    return true;
}

std::int32_t TInstrTransactionLock::AbandonedCount() {
    std::lock_guard<std::mutex> guard(FState);
    return OlderHolders(FGeneration);
}

std::uint64_t TInstrTransactionLock::Generation() {
    std::lock_guard<std::mutex> guard(FState);
    return FGeneration;
}

} // namespace pellion
