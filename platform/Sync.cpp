/*
 * WaitOnClock turns a millisecond timeout into a deadline on the injected Clock and lets
 * Clock::waitUntil do the wait. Semaphore and Event each hold their own mutex across that wait and
 * re-check a predicate on the state it guards. State changes are made under the lock, and
 * notify_all follows once the lock is released.
 */
#include "platform/Sync.h"

#include "rtl/UCmnTypes.h"

#include <limits>

namespace pellion {

bool WaitOnClock(Clock& TheClock, std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv,
                 std::int64_t TimeoutMs, std::stop_token Stop, const Clock::Predicate& Pred) {
    // The predicate is checked before any timeout handling, so a state that already holds succeeds
    // even with a zero timeout, which tryAcquire relies on.
    if (Pred())
        return true;
    if (TimeoutMs == 0)
        return false;
    // A negative timeout (InfiniteWait) becomes the largest deadline, so only the predicate or a
    // stop ends the wait; otherwise now 1000 plus TimeoutMs 250 gives deadline 1250.
    const std::int64_t deadline =
        TimeoutMs < 0 ? std::numeric_limits<std::int64_t>::max() : TheClock.now() + TimeoutMs;
    return TheClock.waitUntil(Lock, Cv, deadline, std::move(Stop), Pred);
}

Semaphore::Semaphore(std::int32_t Initial, std::int32_t Max, Clock& TheClock)
    : FClock(TheClock), FMax(Max), FCount(Initial) {
    if (Max < 1 || Initial < 0 || Initial > Max)
        throw ERangeError("Semaphore: invalid initial or maximum count");
}

bool Semaphore::release(std::int32_t Count) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Comparing against FMax - FCount cannot overflow: with FMax 5 and FCount 3, at most 2 may
        // be added.
        if (Count < 1 || Count > FMax - FCount)
            return false;
        FCount += Count;
    }
    FChanged.notify_all();
    return true;
}

bool Semaphore::acquire(std::int64_t TimeoutMs, std::stop_token Stop) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!WaitOnClock(FClock, lock, FChanged, TimeoutMs, std::move(Stop), [this] { return FCount > 0; }))
        return false;
    --FCount;
    return true;
}

std::int32_t Semaphore::count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FCount;
}

Event::Event(bool ManualReset, bool InitiallySet, Clock& TheClock)
    : FClock(TheClock), FManualReset(ManualReset), FSet(InitiallySet) {}

void Event::set() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FSet = true;
    }
    FChanged.notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(FLock);
    FSet = false;
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSet;
}

bool Event::wait(std::int64_t TimeoutMs, std::stop_token Stop) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!WaitOnClock(FClock, lock, FChanged, TimeoutMs, std::move(Stop), [this] { return FSet; }))
        return false;
    // An auto-reset event is cleared under the lock, so of the waiters woken by notify_all only
    // the first to retake the lock passes.
    if (!FManualReset)
        FSet = false;
    return true;
}

} // namespace pellion
