#include "platform/D2xx.h"

#include "testing/PtySerialDevice.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

std::span<const std::uint8_t> Bytes(const std::string& S) {
    return {reinterpret_cast<const std::uint8_t*>(S.data()), S.size()};
}

// Bytes travel through the kernel's pty buffers on their own time: wait for them, bounded by a
// time only a stuck program reaches, even on a loaded machine.
bool Eventually(const std::function<bool()>& Condition, int RealLimitMs = 30000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealLimitMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::uint32_t Queued(FT_HANDLE Handle) {
    std::uint32_t n = 0;
    EXPECT_EQ(FT_GetQueueStatus(Handle, n), FT_OK);
    return n;
}

class D2xxLayer : public ::testing::Test {
protected:
    void TearDown() override {
        for (FT_HANDLE h : FOpened)
            FT_Close(h);
    }

    FT_HANDLE Open(const std::string& Serial) {
        FT_HANDLE handle = 0;
        EXPECT_EQ(FT_OpenEx(Serial, FT_OPEN_BY_SERIAL_NUMBER, handle), FT_OK);
        FOpened.push_back(handle);
        return handle;
    }

    std::string Read(FT_HANDLE Handle, std::size_t Count, FT_STATUS Expected = FT_OK) {
        std::string buffer(Count, '\0');
        std::uint32_t got = 0;
        EXPECT_EQ(FT_Read(Handle, {reinterpret_cast<std::uint8_t*>(buffer.data()), Count}, got), Expected);
        buffer.resize(got);
        return buffer;
    }

    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>();
    TScopedD2xxListSource FUse{FAdapters};
    std::vector<FT_HANDLE> FOpened;
};

// The layer's clock is a fake one: read time-outs pass only when the test moves it.
class D2xxLayerOnFakeClock : public D2xxLayer {
protected:
    void SetUp() override { D2xxSetClock(FFake); }
    void TearDown() override {
        D2xxLayer::TearDown();
        D2xxSetClock(SystemClock());
    }

    FakeClock FFake{1000};
};

} // namespace

TEST_F(D2xxLayer, ListsTheAdaptersAndWhichOfThemThisProcessHasOpen) {
    FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    FAdapters->Plug("GSIOC002", "Bus adapter", EchoProtocol);
    std::uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(count, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(FT_ListDevices(count, 0), FT_INVALID_PARAMETER);

    const FT_HANDLE bus = Open("GSIOC002");
    ASSERT_EQ(FT_CreateDeviceInfoList(count), FT_OK);
    ASSERT_EQ(count, 2u);
    struct Expected {
        const char* serial;
        const char* description;
        FT_HANDLE handle;
    };
    const Expected expected[] = {{"PUMP0001", "Pump adapter", 0}, {"GSIOC002", "Bus adapter", bus}};
    for (std::uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        std::uint32_t flags = 99, type = 0, id = 0, loc = 0;
        std::string serial, description;
        FT_HANDLE handle = 99;
        ASSERT_EQ(FT_GetDeviceInfoDetail(i, flags, type, id, loc, serial, description, handle), FT_OK);
        EXPECT_EQ(serial, expected[i].serial);
        EXPECT_EQ(description, expected[i].description);
        EXPECT_EQ(handle, expected[i].handle);
        EXPECT_EQ(flags, expected[i].handle ? FT_FLAGS_OPENED : 0u);
        EXPECT_EQ(id, 0x04036001u);
    }
    std::uint32_t flags = 0, type = 0, id = 0, loc = 0;
    std::string serial, description;
    FT_HANDLE handle = 0;
    EXPECT_EQ(FT_GetDeviceInfoDetail(2, flags, type, id, loc, serial, description, handle), FT_DEVICE_NOT_FOUND);
}

// PellionPx and Sampliq never share an adapter, nor two drivers of one program unless the
// port table says so.
TEST_F(D2xxLayer, AnAdapterOpensOnceAnswersBusyAfterwardsAndUnknownSerialsAreNotFound) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    FT_HANDLE handle = 0;
    EXPECT_EQ(FT_OpenEx("PUMP0002", FT_OPEN_BY_SERIAL_NUMBER, handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_OpenEx("PUMP0001", 2, handle), FT_INVALID_PARAMETER);

    // Another program holds the node (its own open file, locked).
    const int other = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(FT_OpenEx("PUMP0001", FT_OPEN_BY_SERIAL_NUMBER, handle), FT_DEVICE_NOT_OPENED);
    ::close(other);

    const FT_HANDLE first = Open("PUMP0001");
    EXPECT_NE(first, 0u);
    EXPECT_EQ(FT_OpenEx("PUMP0001", FT_OPEN_BY_SERIAL_NUMBER, handle), FT_DEVICE_NOT_OPENED);
}

// Raw means raw: CR, LF, XON, XOFF, NUL, Ctrl-C and 0xFF pass both ways unchanged.
TEST_F(D2xxLayer, BytesTravelBothWaysUnchanged) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    ASSERT_EQ(FT_SetTimeouts(handle, 5000, 5000), FT_OK);
    const std::string command("A\r\n\x11\x13\x00\x03\x7F\xFFZ", 10);
    std::uint32_t written = 0;
    ASSERT_EQ(FT_Write(handle, Bytes(command), written), FT_OK);
    EXPECT_EQ(written, command.size());
    EXPECT_EQ(Read(handle, command.size()), command);
    EXPECT_EQ(device.Received(), command);
}

// The port's reader keeps taking bytes while nobody reads, up to its bound; nothing is lost.
TEST_F(D2xxLayer, MoreThanTheReceiveQueueHoldsArrivesWholeAndInOrder) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    ASSERT_EQ(FT_SetTimeouts(handle, 5000, 5000), FT_OK);
    std::string stream(150000, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = char(i * 7 + i / 251);
    auto sender = std::async(std::launch::async, [&] { device.Send(stream); });
    ASSERT_TRUE(Eventually([&] { return Queued(handle) == 64 * 1024; }));  // full, and no further
    std::string got;
    while (got.size() < stream.size()) {
        const std::string part = Read(handle, std::min<std::size_t>(40000, stream.size() - got.size()));
        ASSERT_FALSE(part.empty());
        got += part;
    }
    sender.get();
    EXPECT_EQ(got, stream);
}

TEST_F(D2xxLayerOnFakeClock, AReadWaitsForItsBytesUpToTheReadTimeOut) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", [](std::string& In) {
        In.clear();
        return std::string();
    });
    const FT_HANDLE handle = Open("PUMP0001");
    ASSERT_EQ(FT_SetTimeouts(handle, 100, 100), FT_OK);

    // Still waiting one millisecond before the time-out: the bytes that come then are read.
    auto waiting = std::async(std::launch::async, [&] { return Read(handle, 4); });
    ASSERT_TRUE(FFake.waitForSleepers(1));
    FFake.advance(99);
    ASSERT_TRUE(FFake.waitForSleepers(1, 2000)) << "the read ended before its time-out";
    device.Send("ABCD");
    EXPECT_EQ(waiting.get(), "ABCD");

    // At the time-out a read answers OK with what came.
    device.Send("EF");
    ASSERT_TRUE(Eventually([&] { return Queued(handle) == 2; }));
    auto timesOut = std::async(std::launch::async, [&] { return Read(handle, 4); });
    ASSERT_TRUE(FFake.waitForSleepers(1));
    FFake.advance(100);
    EXPECT_EQ(timesOut.get(), "EF");

    // A read time-out of 0 takes what is there without waiting.
    ASSERT_EQ(FT_SetTimeouts(handle, 0, 0), FT_OK);
    EXPECT_EQ(Read(handle, 4), "");
}

TEST_F(D2xxLayerOnFakeClock, ClosingAPortEndsAReadThatWaitsOnIt) {
    FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    ASSERT_EQ(FT_SetTimeouts(handle, 60000, 100), FT_OK);
    auto waiting = std::async(std::launch::async, [&] { return Read(handle, 4, FT_INVALID_HANDLE); });
    ASSERT_TRUE(FFake.waitForSleepers(1));
    EXPECT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(waiting.get(), "");  // the fake clock never moved
}

TEST_F(D2xxLayer, PurgingTheReceiveSideDropsWhatCameAndNothingLater) {
    struct Case {
        const char* name;
        std::function<FT_STATUS(FT_HANDLE)> purge;
        std::uint32_t left;
    };
    const Case cases[] = {
        {"purge RX", [](FT_HANDLE H) { return FT_Purge(H, FT_PURGE_RX); }, 0},
        {"reset", [](FT_HANDLE H) { return FT_ResetDevice(H); }, 0},
        {"purge TX", [](FT_HANDLE H) { return FT_Purge(H, FT_PURGE_TX); }, 5},
    };
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    ASSERT_EQ(FT_SetTimeouts(handle, 5000, 5000), FT_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
        device.Send("stale");
        ASSERT_TRUE(Eventually([&] { return Queued(handle) == 5; }));
        ASSERT_EQ(c.purge(handle), FT_OK);
        EXPECT_EQ(Queued(handle), c.left);
        device.Send("!");
        EXPECT_EQ(Read(handle, c.left + 1), std::string(c.left ? "stale!" : "!"));
    }
}

// A pty keeps the baud rate and the stop bits the port sets, so the device sees them.
TEST_F(D2xxLayer, TheLineSetReachesTheDeviceAndARefusedOneChangesNothing) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    EXPECT_EQ(device.BaudRate(), 9600u);
    ASSERT_EQ(FT_SetBaudRate(handle, 19200), FT_OK);
    ASSERT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(device.BaudRate(), 19200u);
    EXPECT_NE(device.Termios().c_cflag & CSTOPB, 0u);

    EXPECT_EQ(FT_SetBaudRate(handle, 12345), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, 9), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetFlowControl(handle, FT_FLOW_DTR_DSR, 0x11, 0x13), FT_INVALID_PARAMETER);
    EXPECT_EQ(device.BaudRate(), 19200u);
    EXPECT_NE(device.Termios().c_cflag & CSTOPB, 0u);

    // A baud rate set later keeps the stop bits set before: the calls change one thing each.
    ASSERT_EQ(FT_SetBaudRate(handle, 38400), FT_OK);
    EXPECT_EQ(device.BaudRate(), 38400u);
    EXPECT_NE(device.Termios().c_cflag & CSTOPB, 0u);

    // A pty has no modem lines: the calls are taken as done.
    for (auto call : {FT_SetRts, FT_ClrRts, FT_SetDtr, FT_ClrDtr})
        EXPECT_EQ(call(handle), FT_OK);
}

// A pty drops parity (glibc then calls the setting failed); the port takes it, and the setters
// after it still work, as they do on an adapter that carries the parity.
TEST_F(D2xxLayer, AnEvenParityLineIsSetOnAPtyAndLaterSettersStillWork) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    ASSERT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_EVEN), FT_OK);
    ASSERT_EQ(FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0), FT_OK);
    ASSERT_EQ(FT_SetBaudRate(handle, 19200), FT_OK);
    EXPECT_EQ(device.BaudRate(), 19200u);
    EXPECT_NE(device.Termios().c_cflag & CSTOPB, 0u);
}

// After an unplug every call answers the I/O error, the adapter no longer counts as open, and
// the re-plugged adapter opens afresh under a new handle.
TEST_F(D2xxLayer, AHungUpPortAnswersIoErrorsUntilClosedAndTheReplugOpensAfresh) {
    TPtySerialDevice& device = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    const FT_HANDLE handle = Open("PUMP0001");
    device.Unplug();
    std::uint32_t n = 0;
    ASSERT_TRUE(Eventually([&] { return FT_GetQueueStatus(handle, n) == FT_IO_ERROR; }));

    std::uint8_t buffer[4] = {};
    const std::function<FT_STATUS()> calls[] = {
        [&] { return FT_Read(handle, buffer, n); },
        [&] { return FT_Write(handle, buffer, n); },
        [&] { return FT_SetBaudRate(handle, 9600); },
        [&] { return FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); },
        [&] { return FT_SetFlowControl(handle, FT_FLOW_NONE, 0x11, 0x13); },
        [&] { return FT_SetRts(handle); },
        [&] { return FT_ClrDtr(handle); },
        [&] { return FT_SetTimeouts(handle, 10, 10); },
        [&] { return FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX); },
        [&] { return FT_ResetDevice(handle); },
        [&] { return FT_GetQueueStatus(handle, n); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), FT_IO_ERROR);
    }

    TPtySerialDevice& again = FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(count), FT_OK);
    ASSERT_EQ(count, 1u);
    std::uint32_t flags = 0, type = 0, id = 0, loc = 0;
    std::string serial, description;
    FT_HANDLE listed = 99;
    ASSERT_EQ(FT_GetDeviceInfoDetail(0, flags, type, id, loc, serial, description, listed), FT_OK);
    EXPECT_EQ(listed, 0u);

    const FT_HANDLE fresh = Open("PUMP0001");
    EXPECT_NE(fresh, handle);
    ASSERT_EQ(FT_SetTimeouts(fresh, 5000, 5000), FT_OK);
    std::uint32_t written = 0;
    ASSERT_EQ(FT_Write(fresh, Bytes("ping"), written), FT_OK);
    EXPECT_EQ(Read(fresh, 4), "ping");
    EXPECT_EQ(again.Received(), "ping");

    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR);  // released all the same
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
}

TEST_F(D2xxLayer, AClosedHandleIsStaleForEveryCallAndNeverComesBack) {
    FAdapters->Plug("PUMP0001", "Pump adapter", EchoProtocol);
    FT_HANDLE first = 0;
    ASSERT_EQ(FT_OpenEx("PUMP0001", FT_OPEN_BY_SERIAL_NUMBER, first), FT_OK);
    ASSERT_EQ(FT_Close(first), FT_OK);
    std::uint32_t n = 0;
    std::uint8_t buffer[2] = {};
    EXPECT_EQ(FT_Close(first), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(first, buffer, n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Write(first, buffer, n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Purge(first, FT_PURGE_RX), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetQueueStatus(first, n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetBaudRate(0, 9600), FT_INVALID_HANDLE);

    const FT_HANDLE second = Open("PUMP0001");
    EXPECT_NE(second, first);
    EXPECT_EQ(FT_GetQueueStatus(first, n), FT_INVALID_HANDLE);  // the old number stays stale
}
