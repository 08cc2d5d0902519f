#pragma once
// Fake time for the tests of drivers that talk to a bus emulator behind a pseudo-terminal:
// the fake clock as the current one, and a runner that moves it only while the bus is quiet.
// Header-only: it is a template over the emulator and reports through GoogleTest.

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace pellion::testing {

// A fake clock that is the current clock for the life of the object (a base of a fixture, so
// that it is built before the members that take the clock and goes after them).
struct TFakeTime {
    FakeClock Fake{100000};
    ScopedClock Use{Fake};
};

// How a runner moves the fake clock: a step only after QuietReal of no byte on the bus and
// StepSpacing since the last step. Once the bus has been quiet for IdleAfter the steps are
// IdleStepMs long and IdleSpacing apart, so a long time-out passes in less real time.
struct TBusPace {
    std::chrono::milliseconds Limit;        // real time after which the call counts as hung
    std::chrono::milliseconds QuietReal;
    std::int64_t StepMs;
    std::chrono::milliseconds StepSpacing;
    std::chrono::milliseconds IdleAfter;
    std::int64_t IdleStepMs;
    std::chrono::milliseconds IdleSpacing;
};

// Runs Body on a thread of its own and moves Fake only while the body sleeps on it and Bus
// owes nothing by now (Bus: Activity(), Settled(), Unplug()). A body that does not end within
// Pace.Limit fails the test and the bus is unplugged, which ends every wait on the port.
// OnStep runs before each look. What Body throws is thrown here once it has ended.
// Not a template over the call: each test calls it with a lambda of its own, and a thread and
// its hand-over instantiated for every one of them made a test unit compile for many seconds.
template <class TBus>
void RunBodyOnBusFakeClock(FakeClock& Fake, TBus& Bus, const TBusPace& Pace, const std::function<void()>& Body,
                           const std::function<void()>& OnStep) {
    using namespace std::chrono_literals;
    using Real = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread caller([&] {
        try {
            Body();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    const auto limit = Real::now() + Pace.Limit;
    bool hung = false;
    std::size_t seen = 0;
    auto quietSince = Real::now();
    auto lastStep = quietSince;
    while (!done) {
        if (!hung && Real::now() > limit) {
            ADD_FAILURE() << "the call does not end";
            hung = true;
            Bus.Unplug();
        }
        if (OnStep)
            OnStep();
        const std::size_t now = Bus.Activity();
        if (now != seen) {
            seen = now;
            quietSince = Real::now();
        }
        const auto quiet = Real::now() - quietSince;
        const bool idle = quiet >= Pace.IdleAfter;
        if (quiet >= Pace.QuietReal && Real::now() - lastStep >= (idle ? Pace.IdleSpacing : Pace.StepSpacing) &&
            Fake.waitForSleepers(1, 2) && Bus.Settled()) {
            Fake.advance(idle ? Pace.IdleStepMs : Pace.StepMs);
            lastStep = Real::now();
        } else {
            std::this_thread::sleep_for(100us);
        }
    }
    caller.join();
    if (failure)
        std::rethrow_exception(failure);
}

// RunBodyOnBusFakeClock for a call that returns a value: the value.
template <class TBus, class F>
auto RunOnBusFakeClock(FakeClock& Fake, TBus& Bus, const TBusPace& Pace, F Call,
                       const std::function<void()>& OnStep = {}) {
    using TResult = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<TResult>) {
        RunBodyOnBusFakeClock(Fake, Bus, Pace, [&Call] { Call(); }, OnStep);
    } else {
        std::optional<TResult> result;
        RunBodyOnBusFakeClock(Fake, Bus, Pace, [&Call, &result] { result.emplace(Call()); }, OnStep);
        return std::move(*result);
    }
}

} // namespace pellion::testing
