/*
 * Tests the supervised transfer layer against a simulated device. SetUp attaches and connects one
 * device; each test then scripts faults on its operations and checks the result code, the number
 * of port resets and the calls still left hanging. Waits run on a FakeClock installed by
 * ScopedClock, so time-outs of seconds cost no real time. The exception is a test that shows no
 * wait happened at all.
 */
#include "instrument_link/Transport.h"
#include "instrument_link/tests/LinkTestFixture.h"

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Since).count();
}

// String descriptor 3 in language 0x0409 (US English); the simulated device answers it with
// "KS-000123".
TStartTransfer ReadSerialText() {
    return [](IEzUsbLink& Link) { return Link.GetStringDescriptor(3, 0x0409); };
}

} // namespace

class Transport : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        Device = Attach();
        // A fatal failure in SetUp skips the test body, so every body can count on an open link.
        ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    }
    std::shared_ptr<TSimulatedEzUsbDevice> Device;
};

TEST_F(Transport, AHungCallReturnsTheTimeOutCodeAfterTheIoTimeoutWithOneReset) {
    ASSERT_EQ(DeviceSetTimeouts(1000, 500, 20), 1);
    Device->ScriptFault(ioGetStringDescriptor, TSimFault::sfHangUntilReset);
    pellion::FakeClock fake;
    pellion::ScopedClock use(fake);
    std::uint8_t out[255];
    // 99 is a marker, so the test can see that a time-out sets the byte count back to 0.
    std::size_t bytes = 99;
    std::int64_t elapsed = 0;
    EXPECT_EQ(RunOnFakeClock(fake, [&] { return ControlTransfer(ioGetStringDescriptor, ReadSerialText(), out, sizeof out, bytes); },
                             elapsed),
              -2);
    EXPECT_GE(elapsed, 1000);   // never given up before the I/O time-out
    EXPECT_EQ(Device->ResetCount(), 1);
    EXPECT_EQ(bytes, 0u);
    // The one reset released the hung call, so none is left with the device.
    EXPECT_EQ(Device->HungTransfers(), 0u);
    std::uint32_t decay = 0;
    EXPECT_EQ(TraceValue(&decay) & 0xFF, 0x44);   // the low byte of the string-descriptor code
}

TEST_F(Transport, AResetThatHangsIsGivenUpAfterTheResetTimeout) {
    ASSERT_EQ(DeviceSetTimeouts(1000, 500, 20), 1);
    Device->ScriptFault(ioGetStringDescriptor, TSimFault::sfHangUntilReset);
    Device->ScriptFault(ioReset, TSimFault::sfNeverReturn);
    pellion::FakeClock fake;
    pellion::ScopedClock use(fake);
    std::int64_t elapsed = 0;
    EXPECT_EQ(RunOnFakeClock(fake, [] { return SupervisedTransfer(ioGetStringDescriptor, ReadSerialText()).Result; },
                             elapsed),
              -11);
    // The scripted hangs add up: the I/O and reset time-outs plus the third value given to
    // DeviceSetTimeouts above.
    EXPECT_GE(elapsed, 1000 + 500 + 20);
    EXPECT_EQ(Device->ResetCount(), 0);        // the port never got its reset
    EXPECT_EQ(Device->HungTransfers(), 2u);    // both calls stay with the device
}

TEST_F(Transport, AnUnpluggedDeviceFailsAtOnceWithoutAReset) {
    Device->Unplug();
    // The real steady clock is used here because the point is that no time-out is waited for.
    const auto start = std::chrono::steady_clock::now();
    TTransferOutcome outcome = SupervisedTransfer(ioGetStringDescriptor, ReadSerialText());
    EXPECT_EQ(outcome.Result, -10);
    EXPECT_LT(ElapsedMs(start), 1000);   // the I/O time-out is still its default of 4 s
    EXPECT_EQ(Device->ResetCount(), 0);
}

TEST_F(Transport, ScriptedFaultsMapToTheirCodes) {
    struct Case { TSimFault fault; std::int32_t control, bulk; };
    for (const Case& c : {Case{TSimFault::sfFail, -19, -14}, Case{TSimFault::sfUnplug, -10, -10}}) {
        SCOPED_TRACE(int(c.fault));
        // Plug() before each transfer undoes the unplug that the sfUnplug case leaves behind.
        Device->Plug();
        Device->ScriptFault(ioGetStringDescriptor, c.fault);
        EXPECT_EQ(SupervisedTransfer(ioGetStringDescriptor, ReadSerialText()).Result, c.control);
        Device->Plug();
        Device->ScriptFault(ioBulkRead, c.fault);
        // The bulk call passes its own failure code, which is why the two columns differ for
        // sfFail.
        EXPECT_EQ(SupervisedTransfer(ioBulkRead, [](IEzUsbLink& Link) { return Link.BulkRead(0, 512); },
                                     KSLNK_ERR_BULK_FAILED).Result,
                  c.bulk);
    }
}

TEST_F(Transport, ACallThatNeverEndsNeverWritesIntoTheCallersBuffer) {
    Device->ScriptFault(ioGetStringDescriptor, TSimFault::sfNeverReturn);
    pellion::FakeClock fake;
    pellion::ScopedClock use(fake);
    std::vector<std::uint8_t> out(255, 0x5A);
    std::size_t bytes = 0;
    std::int64_t elapsed = 0;
    EXPECT_EQ(RunOnFakeClock(fake, [&] { return ControlTransfer(ioGetStringDescriptor, ReadSerialText(), out.data(), out.size(), bytes); },
                             elapsed),
              -11);
    EXPECT_GE(elapsed, 4000 + 5);   // the defaults: the I/O time-out, then the kill wait
    EXPECT_EQ(Device->ResetCount(), 1);
    ASSERT_EQ(Device->HungTransfers(), 1u);

    Device->ReleaseHungTransfers(0xEE);   // the device finally writes its whole buffer
    EXPECT_EQ(Device->HungTransfers(), 0u);
    // All 255 bytes still hold the 0x5A fill, so the late write of 0xEE never reached the caller's
    // buffer.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), 255);
}

TEST_F(Transport, ASuccessfulCallCopiesNoMoreThanTheCallerHolds) {
    std::uint8_t out[6];
    std::memset(out, 0, sizeof out);
    std::size_t bytes = 0;
    // bytes reports the whole reply even though only 4 bytes may be copied into out.
    ASSERT_EQ(ControlTransfer(ioGetStringDescriptor, ReadSerialText(), out, 4, bytes), 1);
    EXPECT_EQ(bytes, 2u + 2 * 9);   // "KS-000123" as UTF-16 behind its two header bytes
    EXPECT_EQ(out[2], 'K');
    EXPECT_EQ(out[4], 0);   // beyond the 4 bytes asked for
}

TEST_F(Transport, WithoutAnOpenLinkTheDeviceCountsAsLost) {
    DeviceDisconnect();
    // A closed link gives the same -10 as an unplugged device, for transfers and for AbortPipe
    // alike.
    EXPECT_EQ(SupervisedTransfer(ioGetStringDescriptor, ReadSerialText()).Result, -10);
    EXPECT_EQ(AbortPipe(0), -10);
}
