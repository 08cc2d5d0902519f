#include "platform/Clock.h"

#include "rtl/DelphiDateTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace pellion {

namespace {

std::atomic<Clock*> currentOverride{nullptr};

class TSystemClock : public Clock {
public:
    std::int64_t now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::int64_t nowNs() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    bool waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv, std::int64_t DeadlineMs,
                   std::stop_token Stop, const Predicate& Pred) override {
        // Beyond a century the deadline would overflow the clock's nanoseconds: wait for Pred or Stop.
        constexpr std::int64_t farFuture = std::int64_t(100) * 365 * 24 * 3600 * 1000;
        if (DeadlineMs - now() > farFuture)
            return Cv.wait(Lock, Stop, Pred);
        const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(DeadlineMs)};
        return Cv.wait_until(Lock, Stop, deadline, Pred);
    }
};

} // namespace

// The first taker wins; no std::call_once, which would tie the link library to the dynamic
// loader for its thread-local state.
TDateTime Clock::wallReference() const {
    TDateTime reference = FWallReference.load();
    if (reference != 0)
        return reference;
    const TDateTime taken = pellion::Now() - double(now()) / MSecsPerDay;
    return FWallReference.compare_exchange_strong(reference, taken) ? taken : reference;
}

bool Clock::waitFor(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv, std::int64_t TimeoutMs,
                    std::stop_token Stop, const Predicate& Pred) {
    return waitUntil(Lock, Cv, now() + std::max<std::int64_t>(TimeoutMs, 0), std::move(Stop), Pred);
}

bool Clock::sleepFor(std::int64_t Ms, std::stop_token Stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    waitFor(lock, cv, Ms, Stop, [] { return false; });
    return !Stop.stop_requested();
}

Clock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

Clock& CurrentClock() {
    Clock* c = currentOverride.load(std::memory_order_acquire);
    return c ? *c : SystemClock();
}

ScopedClock::ScopedClock(Clock& Replacement) : FPrevious(currentOverride.exchange(&Replacement)) {}

ScopedClock::~ScopedClock() { currentOverride.store(FPrevious); }

// ---- ScaledClock ----

ScaledClock::ScaledClock(double Rate) : FRate(Rate), FOriginNs(SystemClock().nowNs()) {
    if (!(Rate > 0) || !std::isfinite(Rate))
        throw std::invalid_argument("A scaled clock needs a positive rate");
}

std::int64_t ScaledClock::nowNs() const {
    return FOriginNs + std::int64_t(double(SystemClock().nowNs() - FOriginNs) * FRate);
}

std::int64_t ScaledClock::now() const { return nowNs() / NsPerMs; }

// Each round waits until the real time at which this clock reaches the deadline; rounding may
// wake it a hair early, so it checks its own reading again.
bool ScaledClock::waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv,
                            std::int64_t DeadlineMs, std::stop_token Stop, const Predicate& Pred) {
    constexpr std::int64_t farFuture = std::int64_t(100) * 365 * 24 * 3600 * 1000;
    if (DeadlineMs - now() > farFuture)
        return Cv.wait(Lock, Stop, Pred);
    while (!Pred() && now() < DeadlineMs && !Stop.stop_requested()) {
        const double clockNs = double(DeadlineMs) * double(NsPerMs) - double(FOriginNs);
        const auto realNs = FOriginNs + std::int64_t(std::ceil(clockNs / FRate));
        const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(realNs)};
        if (Cv.wait_until(Lock, Stop, deadline, Pred))
            return true;
    }
    return Pred();
}

// ---- FakeClock ----

// One thread inside waitUntil. advance() locks the waiter's own mutex before notifying, so a
// waiter that has checked its deadline but not yet gone to sleep cannot miss the wake-up.
// Guard keeps the waiter's mutex and condition alive while advance() touches them.
// Woken (under the caller's lock) tells the waiter that the clock moved; Asleep (under the
// clock's lock) that it sleeps with its condition checked against the current time.
struct FakeClock::TWaiter {
    std::mutex Guard;
    bool Alive = true;
    std::mutex* UserLock = nullptr;
    std::condition_variable_any* Cv = nullptr;
    bool Woken = false;
    bool Asleep = false;
};

FakeClock::FakeClock(std::int64_t StartMs) : FNowNs(StartMs * NsPerMs) {}

std::int64_t FakeClock::now() const {
    const std::int64_t ns = FNowNs.load();
    return ns / NsPerMs - (ns % NsPerMs < 0 ? 1 : 0);  // rounded down before the origin too
}

std::int64_t FakeClock::nowNs() const { return FNowNs.load(); }

bool FakeClock::waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv,
                          std::int64_t DeadlineMs, std::stop_token Stop, const Predicate& Pred) {
    auto waiter = std::make_shared<TWaiter>();
    waiter->UserLock = Lock.mutex();
    waiter->Cv = &Cv;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FWaiters.push_back(waiter);
    }
    FWaitersChanged.notify_all();

    while (!Pred() && now() < DeadlineMs && !Stop.stop_requested()) {
        waiter->Woken = false;
        {
            std::lock_guard<std::mutex> guard(FLock);
            waiter->Asleep = true;
        }
        FWaitersChanged.notify_all();
        Cv.wait(Lock, Stop, [&] { return waiter->Woken || Pred(); });
        std::lock_guard<std::mutex> guard(FLock);
        waiter->Asleep = false;
    }

    // Retire without holding the caller's lock: advance() takes Guard first, then that lock.
    Lock.unlock();
    {
        std::lock_guard<std::mutex> guard(waiter->Guard);
        waiter->Alive = false;
    }
    {
        std::lock_guard<std::mutex> guard(FLock);
        FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), waiter));
    }
    FWaitersChanged.notify_all();
    Lock.lock();
    return Pred();
}

void FakeClock::advance(std::int64_t Ms) { advanceNs(Ms > 0 ? Ms * NsPerMs : 0); }

void FakeClock::advanceNs(std::int64_t Ns) {
    if (Ns > 0)
        FNowNs.fetch_add(Ns);
    wakeWaiters();
}

void FakeClock::setNow(std::int64_t Ms) {
    const std::int64_t target = Ms * NsPerMs;
    std::int64_t current = FNowNs.load();
    while (target > current && !FNowNs.compare_exchange_weak(current, target)) {
    }
    wakeWaiters();
}

void FakeClock::wakeWaiters() {
    std::vector<std::shared_ptr<TWaiter>> waiters;
    {
        std::lock_guard<std::mutex> guard(FLock);
        waiters = FWaiters;
    }
    for (const auto& w : waiters) {
        std::lock_guard<std::mutex> guard(w->Guard);
        if (!w->Alive)
            continue;
        {
            std::lock_guard<std::mutex> user(*w->UserLock);
            w->Woken = true;
            std::lock_guard<std::mutex> clock(FLock);
            w->Asleep = false;
        }
        w->Cv->notify_all();
    }
}

int FakeClock::waiterCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return int(FWaiters.size());
}

bool FakeClock::waitForWaiters(int Count, std::int64_t RealLimitMs) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FWaitersChanged.wait_for(lock, std::chrono::milliseconds(RealLimitMs),
                                    [&] { return int(FWaiters.size()) >= Count; });
}

int FakeClock::sleeperCountLocked() const {
    return int(std::count_if(FWaiters.begin(), FWaiters.end(), [](const auto& W) { return W->Asleep; }));
}

bool FakeClock::waitForSleepers(int Count, std::int64_t RealLimitMs) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FWaitersChanged.wait_for(lock, std::chrono::milliseconds(RealLimitMs),
                                    [&] { return sleeperCountLocked() >= Count; });
}

} // namespace pellion
