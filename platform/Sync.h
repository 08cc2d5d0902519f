#pragma once
// Counting semaphore and event with timed and stop-aware waits on the injectable Clock.
// Thread-safe. No wait is unbounded unless the caller passes InfiniteWait and a stop token.

#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace pellion {

constexpr std::int64_t InfiniteWait = -1;

// A Windows-style counting semaphore: the count never exceeds Max.
class Semaphore {
public:
    Semaphore(std::int32_t Initial, std::int32_t Max, Clock& TheClock = CurrentClock());

    // Adds Count; false (and no change) when the count would exceed Max or Count < 1.
    bool release(std::int32_t Count = 1);
    // Takes one unit; false on time-out or stop. TimeoutMs = InfiniteWait waits until stop.
    bool acquire(std::int64_t TimeoutMs, std::stop_token Stop = {});
    bool tryAcquire() { return acquire(0); }
    std::int32_t count() const;

private:
    Clock& FClock;
    const std::int32_t FMax;
    std::int32_t FCount;
    mutable std::mutex FLock;
    std::condition_variable_any FChanged;
};

// A Windows-style event: manual reset stays set until reset(); auto reset lets one waiter
// through per set().
class Event {
public:
    explicit Event(bool ManualReset = true, bool InitiallySet = false, Clock& TheClock = CurrentClock());

    void set();
    void reset();
    bool isSet() const;
    // True when the event was set; false on time-out or stop.
    bool wait(std::int64_t TimeoutMs, std::stop_token Stop = {});

private:
    Clock& FClock;
    const bool FManualReset;
    bool FSet;
    mutable std::mutex FLock;
    std::condition_variable_any FChanged;
};

// Shared by the timed waits of the kernel: waits with the caller's lock held.
bool WaitOnClock(Clock& TheClock, std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv,
                 std::int64_t TimeoutMs, std::stop_token Stop, const Clock::Predicate& Pred);

} // namespace pellion
