#pragma once
// The one source of "now", sleeps and time-outs. Every wait of the system goes through a
// Clock so that tests can swap in a FakeClock and run time-outs in microseconds.
// Thread-safe. Times are milliseconds on a 64-bit monotonic scale (no wrap); stop watches read
// the same scale in nanoseconds.
//
// Test use:
//     FakeClock fake;
//     ScopedClock use(fake);           // CurrentClock() is `fake` until `use` goes
//     ... start a thread that waits 100 ms on a Semaphore or sleeps ...
//     fake.waitForWaiters(1);          // the thread is now inside its timed wait
//     fake.advance(100);               // wakes it: its deadline has passed

#include "rtl/UCmnTypes.h"  // TDateTime

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>
#include <atomic>

namespace pellion {

class Clock {
public:
    using Predicate = std::function<bool()>;

    virtual ~Clock() = default;

    // Monotonic milliseconds since an arbitrary origin.
    virtual std::int64_t now() const = 0;
    // The same scale in nanoseconds: now() is nowNs() in whole milliseconds, rounded down.
    virtual std::int64_t nowNs() const { return now() * NsPerMs; }

    // The local date-time that now() == 0 stands for, taken from the wall clock when first
    // asked and fixed from then on: a "now" built on it follows this clock, not later changes
    // of the wall clock.
    TDateTime wallReference() const;

    // With Lock held: waits on Cv until Pred() holds, the clock reaches DeadlineMs, or Stop is
    // requested. Returns Pred() as last seen (false means time-out or stop). Cv must be notified
    // by whoever changes what Pred reads, under Lock.
    virtual bool waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv,
                           std::int64_t DeadlineMs, std::stop_token Stop, const Predicate& Pred) = 0;

    // The same with a relative time-out; a negative time-out counts as 0.
    bool waitFor(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv, std::int64_t TimeoutMs,
                 std::stop_token Stop, const Predicate& Pred);

    // Sleeps Ms milliseconds; returns false when woken early by Stop.
    bool sleepFor(std::int64_t Ms, std::stop_token Stop = {});

    static constexpr std::int64_t NsPerMs = 1000000;

private:
    mutable std::atomic<TDateTime> FWallReference{0};  // 0: not taken yet
};

// The real monotonic clock (steady_clock).
Clock& SystemClock();

// The clock all library code uses: SystemClock() unless a ScopedClock replaces it.
Clock& CurrentClock();

// Replaces CurrentClock() for its lifetime (tests). Not nestable across threads: make it
// before the threads that should see it start, and let it go after they end.
class ScopedClock {
public:
    explicit ScopedClock(Clock& Replacement);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* FPrevious;
};

// The real clock run Rate times as fast (an end-to-end run that lets minutes of program time
// pass in seconds): now() starts at the real clock's reading when made and moves Rate times the
// real time since; a wait's deadline is turned back into real time. Rate must be positive.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double Rate);

    double rate() const { return FRate; }
    std::int64_t now() const override;
    std::int64_t nowNs() const override;
    bool waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv, std::int64_t DeadlineMs,
                   std::stop_token Stop, const Predicate& Pred) override;

private:
    const double FRate;
    const std::int64_t FOriginNs;  // the real clock's reading when made; now() starts there too
};

// A clock that moves only when told. advance() wakes every timed wait whose deadline it
// passes; waits on it never end by themselves. It counts nanoseconds (about 292 years either
// side of its origin), so a stop watch on it sees parts of a millisecond.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::int64_t StartMs = 0);

    std::int64_t now() const override;
    std::int64_t nowNs() const override;
    bool waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv, std::int64_t DeadlineMs,
                   std::stop_token Stop, const Predicate& Pred) override;

    void advance(std::int64_t Ms);
    void advanceNs(std::int64_t Ns);  // for stop watches: a part of a millisecond
    void setNow(std::int64_t Ms);     // never backwards: an earlier value is ignored

    // Number of threads inside a timed wait on this clock right now.
    int waiterCount() const;
    // Blocks (without a time-out of its own, up to RealLimitMs of real time) until at least
    // Count threads wait on this clock; false when the real limit passed first.
    bool waitForWaiters(int Count, std::int64_t RealLimitMs = 10000) const;
    // The same for threads asleep in a timed wait whose condition they have checked since
    // the last advance: only moving the clock (or another thread) can wake them. A harness
    // that advances only then never runs the clock past a thread that is still catching up.
    bool waitForSleepers(int Count, std::int64_t RealLimitMs = 10000) const;

private:
    struct TWaiter;
    void wakeWaiters();
    int sleeperCountLocked() const;

    mutable std::mutex FLock;
    mutable std::condition_variable FWaitersChanged;
    std::atomic<std::int64_t> FNowNs;
    std::vector<std::shared_ptr<TWaiter>> FWaiters;
};

} // namespace pellion
