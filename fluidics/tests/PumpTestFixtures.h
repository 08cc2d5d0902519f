#pragma once
// What the tests of the pump drivers and pumps share: bounded real waits for the emulator's
// thread, the adapter's receive queue as the driver sees it, the settling of the Univentor
// emulator before the fake clock moves, and the world of a pump driver's test.

#include "common/UCmnD2XX.h"
#include "platform/Clock.h"
#include "platform/D2xx.h"
#include "platform/Messages.h"
#include "testing/PtySerialDevice.h"
#include "testing/ReportRecorder.h"
#include "testing/TempHome.h"
#include "testing/UniventorPumpEmulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace pellion::testing {

// The bound of a real-time wait for what must come: only a loaded machine reaches it.
constexpr std::chrono::milliseconds MustComeLimit{30000};

// Waits in real time (bounded) for what another thread brings about.
template <class P>
bool RealWait(P Done, std::chrono::milliseconds Limit = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The open adapter's handle, read from the port table: the driver's lock is held by the call.
inline FT_HANDLE OpenPortHandle() {
    for (const TFT_Descriptor& row : FTDescriptors())
        if (row.Handle != 0)
            return row.Handle;
    return 0;
}

// Bytes waiting in the open adapter's receive queue.
inline std::uint32_t QueuedBytes() {
    std::uint32_t bytes = 0;
    FT_GetQueueStatus(OpenPortHandle(), bytes);
    return bytes;
}

// Before the fake clock moves: the pump has taken every command the driver wrote, has sent
// what is due, and what it sent is in the port's queue, so no reply is still on its way when
// time passes. Keeps how much the pump had sent at the last settle.
class TUniventorSettler {
public:
    static constexpr std::chrono::milliseconds SettleLimit{30000};

    void Settle(TUniventorPumpEmulator& Pump, std::size_t Written, const FakeClock& Fake) {
        // Bounds, not pauses: a loaded machine may hold the emulator's thread back for long.
        ASSERT_TRUE(RealWait([&] { return Pump.Commands().size() >= Written; }, SettleLimit));
        ASSERT_TRUE(RealWait([&] { return Pump.Device().Sent().size() >= Pump.BytesDueBy(Fake.now()); }, SettleLimit));
        const std::size_t sent = Pump.Device().Sent().size();
        if (sent > FSentSettled)
            RealWait([&] { return QueuedBytes() >= sent - FSentSettled; }, MustComeLimit);
        FSentSettled = sent;
    }
    void Reset() { FSentSettled = 0; }

private:
    std::size_t FSentSettled = 0;
};

// A pump driver's world: a private home, the fake clock, the event log's loop with its
// recorder, and pump emulators plugged into pseudo-terminal adapters that the D2XX layer
// lists. Members in the order they must be built and go.
template <class TPump, class TReports = TReportRecorder>
class TPumpDriverTest : public ::testing::Test {
protected:
    // Unplugs and drops every pump, so that the next case of a table starts without them.
    void UnplugPumps() {
        for (const auto& pump : FPumps)
            pump->Device().Unplug();
        FPumps.clear();
    }

    void ClearReports() {
        FLoop.processPending();
        FReports->Events.clear();
    }

    const TReports& Reports() {
        FLoop.processPending();
        return *FReports;
    }

    TTempHome FHome;
    FakeClock FClock{1000000};
    ScopedClock FUseClock{FClock};
    EventLoop FLoop{FClock};
    std::shared_ptr<TReports> FReports = std::make_shared<TReports>(FLoop);
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(FClock);
    TScopedD2xxListSource FUseAdapters{FAdapters, FClock};
    std::vector<std::unique_ptr<TPump>> FPumps;
};

} // namespace pellion::testing
