#pragma once
// Each test starts from the library's state at load with an empty simulated bus.

#include "instrument_link/LinkState.h"
#include "instrument_link/driver/sim/SimulatedEzUsb.h"
#include "instrument_link/kslnk01.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pellion::kslnk::testing {

// Runs Call on a thread of its own and moves the fake clock in 5 ms steps, each only when
// the call sleeps on the clock with everything it waits for checked at the current time, so
// the clock never runs ahead of the call. Before each step OnStep(fake time since the start)
// runs on this thread while the call sleeps: a test acts there (an abort, a disconnect) at
// a time of its choosing. Elapsed is the fake time the call took, to within one step.
struct TNoStep {
    void operator()(std::int64_t) const {}
};

template <class F, class S = TNoStep>
inline std::int32_t RunOnFakeClock(pellion::FakeClock& Fake, F Call, std::int64_t& Elapsed, S OnStep = {}) {
    std::atomic<bool> done{false};
    std::int32_t result = 0;
    const std::int64_t start = Fake.now();
    std::jthread caller([&] {
        result = Call();
        done = true;
    });
    while (!done)
        if (Fake.waitForSleepers(1, 2)) {   // the real limit only notices the end of the call
            OnStep(Fake.now() - start);
            Fake.advance(5);
        }
    caller.join();
    Elapsed = Fake.now() - start;
    return result;
}

class TLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStateToLoadValues();
        SimulatedBus()->DetachAll();
    }
    void TearDown() override {
        ResetStateToLoadValues();
        SimulatedBus()->DetachAll();
    }

    std::shared_ptr<TSimulatedEzUsbDevice> Attach(bool FirmwareRunning = true) {
        auto device = std::make_shared<TSimulatedEzUsbDevice>(FirmwareRunning);
        SimulatedBus()->Attach(device);
        return device;
    }
};

} // namespace pellion::kslnk::testing
