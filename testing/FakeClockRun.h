#pragma once
// Moves a FakeClock for code under test that waits on the injectable clock: a call run on a
// thread of its own, code that sleeps in the background, or the calling thread until a result.

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace pellion::testing {

// No action between steps.
struct TNoStep {
    void operator()(std::int64_t) const {}
};

// Runs Call on a thread of its own and moves the fake clock in StepMs steps, each only when
// the call sleeps on the clock with everything it waits for checked at the current time, so
// the clock never runs ahead of the call. Before each step OnStep(fake time since the start)
// runs on this thread while the call sleeps: a test acts there (an abort, a disconnect) at a
// time of its choosing. Elapsed is the fake time the call took, to within one step.
// Not a template over the call: a thread instantiated for each test's lambda costs a test unit
// seconds of compiling.
inline std::int32_t RunOnFakeClock(FakeClock& Fake, const std::function<std::int32_t()>& Call, std::int64_t& Elapsed,
                                   const std::function<void(std::int64_t)>& OnStep = {}, std::int64_t StepMs = 5) {
    std::atomic<bool> done{false};
    std::int32_t result = 0;
    const std::int64_t start = Fake.now();
    std::jthread caller([&] {
        result = Call();
        done = true;
    });
    while (!done)
        if (Fake.waitForSleepers(1, 2)) {  // the real limit only notices the end of the call
            if (OnStep)
                OnStep(Fake.now() - start);
            Fake.advance(StepMs);
        }
    caller.join();
    Elapsed = Fake.now() - start;
    return result;
}

// Moves Fake on by StepMs whenever a thread sleeps on it, on a thread of its own, from its
// construction to its destruction: for code under test that waits on the clock in the
// background (a fixture's threads, a shutdown, a dialog's loop). BeforeStep runs on the
// driver's thread before each step, while the sleeper sleeps: a test acts or paces there.
class TFakeClockDriver {
public:
    TFakeClockDriver(FakeClock& Fake, std::int64_t StepMs, std::function<void()> BeforeStep = {})
        : FThread([&Fake, StepMs, BeforeStep = std::move(BeforeStep)](std::stop_token Stop) {
              while (!Stop.stop_requested())
                  if (Fake.waitForSleepers(1, 20)) {
                      if (BeforeStep)
                          BeforeStep();
                      Fake.advance(StepMs);
                  }
          }) {}

private:
    std::jthread FThread;
};

// Moves Fake on by StepMs whenever a thread sleeps on it, on the calling thread, until Done.
inline void AdvanceUntil(FakeClock& Fake, const std::function<bool()>& Done, std::int64_t StepMs) {
    while (!Done())
        if (Fake.waitForSleepers(1, 2))
            Fake.advance(StepMs);
}

} // namespace pellion::testing
