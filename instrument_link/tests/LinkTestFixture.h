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

// Runs Call on a thread of its own and moves the fake clock in 5 ms steps whenever the call
// waits on it, until the call has ended; Elapsed is the fake time the call took (a step may
// land while a woken wait is still counted, so it is a lower bound of what the call needed).
template <class F>
inline std::int32_t RunOnFakeClock(pellion::FakeClock& Fake, F Call, std::int64_t& Elapsed) {
    std::atomic<bool> done{false};
    std::int32_t result = 0;
    const std::int64_t start = Fake.now();
    std::jthread caller([&] {
        result = Call();
        done = true;
    });
    while (!done)
        if (Fake.waitForWaiters(1, 50))
            Fake.advance(5);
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
