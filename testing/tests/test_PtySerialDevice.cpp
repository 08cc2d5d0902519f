#include "testing/PtySerialDevice.h"

#include "platform/D2xx.h"
#include "testing/FakeClockRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace pellion;
using namespace pellion::testing;

namespace {

// A device that answers "OK" and the command to every command ended by CR.
std::string CommandProtocol(std::string& Input) {
    const std::size_t end = Input.find('\r');
    if (end == std::string::npos)
        return {};
    const std::string command = Input.substr(0, end);
    Input.erase(0, end + 1);
    return "OK " + command + "\r";
}

class PtySerialDevice : public ::testing::Test {
protected:
    void SetUp() override { D2xxSetClock(FFake); }
    void TearDown() override {
        if (FHandle)
            FT_Close(FHandle);
        D2xxSetClock(SystemClock());
    }

    // The host sends Command; once the device has sent the Coming bytes of its answer and they
    // are in the port's queue, the host reads Count bytes with its read time-out (100 ms), the
    // fake clock moving only while the read sleeps.
    std::string Exchange(const std::string& Command, std::size_t Count, std::size_t Coming) {
        std::uint32_t done = 0;
        EXPECT_EQ(FT_Write(FHandle, {reinterpret_cast<const std::uint8_t*>(Command.data()), Command.size()}, done),
                  FT_OK);
        FReceivedBefore += Command.size();
        FSentBefore += Coming;
        EXPECT_TRUE(FDevice->WaitForReceived(FReceivedBefore));
        EXPECT_TRUE(FDevice->WaitForSent(FSentBefore));
        for (int i = 0; i < 5000 && Queued() < Coming; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto reply = std::async(std::launch::async, [&] {
            std::string buffer(Count, '\0');
            std::uint32_t got = 0;
            EXPECT_EQ(FT_Read(FHandle, {reinterpret_cast<std::uint8_t*>(buffer.data()), Count}, got), FT_OK);
            buffer.resize(got);
            return buffer;
        });
        AdvanceUntil(
            FFake, [&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10);
        return reply.get();
    }

    std::uint32_t Queued() {
        std::uint32_t n = 0;
        FT_GetQueueStatus(FHandle, n);
        return n;
    }

    void Plug() {
        FDevice = &FAdapters->Plug("DEV00001", "Test device", CommandProtocol);
        ASSERT_EQ(FT_OpenEx("DEV00001", FT_OPEN_BY_SERIAL_NUMBER, FHandle), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(FHandle, 100, 100), FT_OK);
    }

    FakeClock FFake{5000};
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(FFake);
    TScopedD2xxListSource FUse{FAdapters};
    TPtySerialDevice* FDevice = nullptr;
    FT_HANDLE FHandle = 0;
    std::size_t FReceivedBefore = 0;
    std::size_t FSentBefore = 0;
};

} // namespace

TEST_F(PtySerialDevice, PlaysEachFaultOnTheRealPort) {
    Plug();
    struct Case {
        TPtyFault fault;
        std::string reply;
    };
    const Case cases[] = {
        {TPtyFault::None, "OK ID\r"},
        {TPtyFault::Silent, ""},
        {TPtyFault::WrongEcho, "PK ID\r"},
        {TPtyFault::None, "OK ID\r"},  // a fault ends when it is taken back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        FDevice->SetFault(c.fault);
        EXPECT_EQ(Exchange("ID\r", 6, c.reply.size()), c.reply);
    }
    FDevice->SetFault(TPtyFault::Garbage);
    const std::string garbage = Exchange("ID\r", 6, 6);
    EXPECT_EQ(garbage.size(), 6u);
    EXPECT_EQ(garbage.find("OK"), std::string::npos);
}

// A slow device answers after the host's read gave up; the answer then waits in the queue.
TEST_F(PtySerialDevice, ASlowAnswerComesAfterTheReadTimeOutOnTheDevicesClock) {
    Plug();
    FDevice->SetReplyDelay(250);
    EXPECT_EQ(Exchange("ID\r", 6, 0), "");
    // To 250 ms after the device took the command: on a loaded machine it takes it while the
    // read's steps already move the clock, later than the host wrote it.
    const std::int64_t askedAt = FDevice->Traffic().front().TimeMs;
    FFake.advance(std::max<std::int64_t>(0, askedAt + 250 - FFake.now()));
    EXPECT_EQ(Exchange("", 6, 6), "OK ID\r");

    const std::vector<TPtyTraffic> traffic = FDevice->Traffic();
    ASSERT_EQ(traffic.size(), 2u);
    EXPECT_TRUE(traffic[0].FromHost);
    EXPECT_EQ(traffic[0].Bytes, "ID\r");
    EXPECT_FALSE(traffic[1].FromHost);
    EXPECT_GE(traffic[1].TimeMs - askedAt, 250);
}

TEST_F(PtySerialDevice, CommandsThatArriveTogetherAreAnsweredEachAndAPartialOneWaits) {
    Plug();
    EXPECT_EQ(Exchange("A\rB\rC", 10, 10), "OK A\rOK B\r");
    EXPECT_EQ(Exchange("\r", 5, 5), "OK C\r");
    EXPECT_EQ(FDevice->Received(), "A\rB\rC\r");
}

TEST_F(PtySerialDevice, AnUnpluggedDeviceLeavesTheListAndHangsUpThePort) {
    Plug();
    FAdapters->Plug("DEV00002", "Other device", CommandProtocol);
    EXPECT_EQ(FAdapters->ListDevices().size(), 2u);
    FDevice->Unplug();
    const std::vector<TD2xxDeviceInfo> left = FAdapters->ListDevices();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].SerialNumber, "DEV00002");
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    EXPECT_EQ(FT_Read(FHandle, {&byte, 1}, got), FT_IO_ERROR);
    EXPECT_EQ(FDevice->BaudRate(), 0u);
}
