/*
 * Tracks the instrument locks each thread holds, to check their nesting, and implements the
 * transaction lock as a replaceable generation of critical sections. FState guards the current
 * generation, its counter, the per-thread holder table and the abandoned count. The sections
 * themselves are entered and left outside FState, so a waiting thread never blocks it. An acquirer
 * first enters a generation, then adopts it under FState only if it is still current, and finally
 * waits until every abandoned holder has released.
 */
#include "acquisition/core/UVtKInstrLocks.h"

#include "common/ULogFiler.h"
#include "rtl/UCmnTypes.h"
#include "platform/Clock.h"

#include <algorithm>
#include <string>
#include <vector>

namespace pellion {

namespace {

struct THeldLock {
    const void* Owner;
    TInstrLockLevel Level;
};

// Entries are kept in order of entry; the same owner and level appear once per re-entry.
thread_local std::vector<THeldLock> HeldInstrLocks;

constexpr std::int64_t AbandonedReportMs = 10000;

} // namespace

void TInstrLockOrder::Entering(const void* Owner, TInstrLockLevel Level) {
    // Example: a thread that holds Settings (3) of an object and enters Status (2) of the same
    // object throws. Re-entering Settings, or entering a higher level, passes, and locks of other
    // owners are never compared.
    for (const THeldLock& held : HeldInstrLocks)
        if (held.Owner == Owner && held.Level > Level)
            throw EAssertionFailed("Instrument lock order violated: level " + std::to_string(int(Level)) +
                                   " entered while holding level " + std::to_string(int(held.Level)));
    HeldInstrLocks.push_back({Owner, Level});
}

void TInstrLockOrder::Left(const void* Owner, TInstrLockLevel Level) {
    // Searches from the newest entry, so a re-entered level loses its latest record first; a pair
    // that was never recorded is ignored.
    auto it = std::find_if(HeldInstrLocks.rbegin(), HeldInstrLocks.rend(),
                           [&](const THeldLock& held) { return held.Owner == Owner && held.Level == Level; });
    if (it != HeldInstrLocks.rend())
        HeldInstrLocks.erase(std::next(it).base());
}

std::int32_t TInstrLockOrder::HeldCount() { return std::int32_t(HeldInstrLocks.size()); }

// ---- transaction lock ---------------------------------------------------------------------

TInstrTransactionLock::TInstrTransactionLock() : FCurrent(std::make_shared<TCmnCriticalSection>()) {}

// Any thread already in FHolders re-enters, whatever generation it holds, so an abandoned holder
// keeps nesting on its old section.
bool TInstrTransactionLock::ReEnter() {
    std::lock_guard<std::mutex> guard(FState);
    auto it = FHolders.find(std::this_thread::get_id());
    if (it == FHolders.end())
        return false;
    ++it->second.Depth;
    return true;
}

bool TInstrTransactionLock::Adopt(const TGeneration& Lock) {
    if (Lock != FCurrent)
        return false;
    // Depth starts at 1. Through its shared_ptr, the holder entry keeps the section alive after
    // Replace has dropped it from FCurrent.
    FHolders[std::this_thread::get_id()] = THolder{Lock, 1};
    return true;
}

bool TInstrTransactionLock::TryAcquire() {
    if (ReEnter())
        return true;
    TGeneration lock;
    {
        std::lock_guard<std::mutex> guard(FState);
        // Copied under FState and entered without it, so a Replace during the wait is caught by
        // Adopt.
        lock = FCurrent;
    }
    if (!lock->TryEnter())
        return false;
    bool adopted = false;
    {
        std::lock_guard<std::mutex> guard(FState);
        adopted = Adopt(lock);
    }
    if (!adopted) {  // replaced in between: this generation belongs to the abandoned
        lock->Leave();
        return false;
    }
    WaitForAbandoned();
    return true;
}

void TInstrTransactionLock::Acquire(std::uint32_t WaitLimitMs) {
    if (ReEnter())
        return;
    // Each pass may enter a generation that Replace retired meanwhile; that one is left and the
    // new one is tried.
    for (;;) {
        TGeneration lock;
        {
            std::lock_guard<std::mutex> guard(FState);
            lock = FCurrent;
        }
        EnterCSLockEx(lock.get(), WaitLimitMs);
        bool adopted = false;
        {
            std::lock_guard<std::mutex> guard(FState);
            adopted = Adopt(lock);
        }
        if (adopted)
            break;
        lock->Leave();  // the generation was replaced while this thread waited on it
    }
    WaitForAbandoned();
}

// The caller already holds the new generation, so nobody else overtakes it while it waits.
void TInstrTransactionLock::WaitForAbandoned() {
    std::unique_lock<std::mutex> lock(FState);
    // Each wait lasts at most AbandonedReportMs. A time-out only logs and waits again, so this
    // returns only once FAbandoned is zero.
    while (FAbandoned > 0) {
        if (!CurrentClock().waitFor(lock, FAbandonedLeft, AbandonedReportMs, {}, [this] { return FAbandoned == 0; }))
            GlobalLogger().Error("Transaction waits for {} abandoned transaction(s) to return", FAbandoned);
    }
}

void TInstrTransactionLock::Release() {
    TGeneration lock;
    {
        std::lock_guard<std::mutex> guard(FState);
        auto it = FHolders.find(std::this_thread::get_id());
        if (it == FHolders.end())
            throw EAssertionFailed("Transaction lock released by a thread that does not hold it");
        // An inner release only lowers the depth.
        if (--it->second.Depth > 0)
            return;
        lock = std::move(it->second.Lock);
        FHolders.erase(it);
        // Replace counted a holder whose generation is no longer current, so its final release
        // lowers that count and wakes WaitForAbandoned.
        if (lock != FCurrent) {
            --FAbandoned;
            FAbandonedLeft.notify_all();
        }
    }
    // Left only after FState is released.
    lock->Leave();
}

bool TInstrTransactionLock::Busy() {
    TGeneration lock;
    {
        std::lock_guard<std::mutex> guard(FState);
        lock = FCurrent;
    }
    // Answers from a trial entry, which is left at once when it succeeds.
    if (!lock->TryEnter())
        return true;
    lock->Leave();
    return false;
}

bool TInstrTransactionLock::Replace() {
    if (!Busy())
        return false;
    std::lock_guard<std::mutex> guard(FState);
    // Only holders of the current generation are counted, so a thread abandoned by an earlier
    // Replace is not counted twice.
    for (const auto& [thread, holder] : FHolders)
        if (holder.Lock == FCurrent)
            ++FAbandoned;
    FCurrent = std::make_shared<TCmnCriticalSection>();
    ++FGeneration;
    return true;
}

std::int32_t TInstrTransactionLock::AbandonedCount() {
    std::lock_guard<std::mutex> guard(FState);
    return FAbandoned;
}

std::uint64_t TInstrTransactionLock::Generation() {
    std::lock_guard<std::mutex> guard(FState);
    return FGeneration;
}

} // namespace pellion
