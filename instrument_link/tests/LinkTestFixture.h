/*
 * SetUp and TearDown both restore the load-time library state and empty the bus, so a link a test
 * left open or a device it left attached cannot reach the next test. Attach appends, so each new
 * device's name index is the number of plugged devices added before it.
 */
#pragma once
// Each test starts from the library's state at load with an empty simulated bus.

#include "instrument_link/LinkState.h"
#include "instrument_link/driver/sim/SimulatedEzUsb.h"
#include "instrument_link/kslnk01.h"

#include "platform/Clock.h"
#include "testing/FakeClockRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pellion::kslnk::testing {

using pellion::testing::RunOnFakeClock;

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
