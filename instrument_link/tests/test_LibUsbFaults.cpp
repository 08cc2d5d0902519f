// The shipped library over libusb when things go wrong: a call that hangs, a cancel the stack
// ignores, a device unplugged during a decay, and a port reset that takes its time. The shipped
// library's time-outs run on its own real clock; DeviceSetTimeouts makes them short.

#include "instrument_link/tests/ShippedLinkFixture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

#include <libusb.h>
#include <syslog.h>
#include <unistd.h>
#include <mutex>
#include <thread>

using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

using namespace std::chrono_literals;

// The stand-in counts a reset in progress before the reset reaches the device, where a scripted
// hang holds it: a release before that misses it and leaves the reset hung for good.
bool WaitUntilTheDeviceHolds(IStandInDevice& Device, std::size_t Calls) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(SettleLimitMs);
    while (Device.HungCalls() < Calls) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits (up to SettleLimitMs of real time) until Done holds, for a state the stand-in has no
// wait of its own for.
bool WaitForReal(const std::function<bool()>& Done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(SettleLimitMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::int64_t MsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

// The owner window's messages, as the library posts them.
struct TOwnerMessage {
    std::uint32_t Msg;
    std::uintptr_t WParam;
    std::string Text;
};
std::mutex gOwnerLock;
std::vector<TOwnerMessage> gOwnerMessages;

void RecordOwnerMessage(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    std::lock_guard guard(gOwnerLock);
    gOwnerMessages.push_back({Msg, WParam, reinterpret_cast<const char*>(LParam)});
}

std::vector<TOwnerMessage> OwnerMessages() {
    std::lock_guard guard(gOwnerLock);
    return gOwnerMessages;
}

} // namespace

class ShippedLinkFaults : public TShippedLinkTest {
protected:
    void SetUp() override {
        TShippedLinkTest::SetUp();
        {
            std::lock_guard guard(gOwnerLock);
            gOwnerMessages.clear();
        }
        Device = Instrument();
        ASSERT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
        ASSERT_EQ(SHIPPED(SetOwner)(&RecordOwnerMessage), 1);
    }
    std::vector<std::string> Log() const { return Bus().Log(); }
    void UnplugDuringADecay(const std::function<void()>& Unplug);

    std::shared_ptr<IStandInDevice> Device;
};

// time-out, cancel, port reset, -2; the wait for the reset is bounded by ResetTimeout even
// when the kernel takes longer.
TEST_F(ShippedLinkFaults, AHungTransferIsCancelledAndTheDeviceResetWithinItsBounds) {
    // The kill wait only needs to outlast the cancel's completion, which comes at once.
    ASSERT_EQ(SHIPPED(DeviceSetTimeouts)(300, 200, 5000), 1);
    struct Case { bool resetHangs; std::vector<std::string> log; };
    for (const Case& c : {Case{false, {"cancel", "reset", "reset done"}}, Case{true, {"cancel", "reset"}}}) {
        SCOPED_TRACE(c.resetHangs ? "the reset hangs" : "the reset ends");
        const std::size_t logged = Log().size();
        const int resets = Device->ResetCount();
        Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfHangUntilReset);
        if (c.resetHangs)
            Device->ScriptFault(ioReset, TSimFault::sfNeverReturn);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SHIPPED(DeviceSetMode)(1), KSLNK_ERR_ABORTED);
        // Never given up before the I/O time-out; the time-out counts whole milliseconds on a
        // clock of its own, so it may end up to one millisecond short of this one.
        EXPECT_GE(MsSince(start), 299);
        // The reset runs on a thread of its own, which a loaded machine may start only after
        // the call has given up waiting for it: wait for it to have started (or ended).
        if (c.resetHangs) {
            ASSERT_TRUE(Bus().WaitUntil([](const TStandInCounts& C) { return C.ResetsInProgress == 1; }, SettleLimitMs));
        } else {
            // Settled only counts once the reset has reached the device: before it started,
            // nothing is in progress either.
            ASSERT_TRUE(WaitForReal([&] { return Device->ResetCount() == resets + 1; }));
            ASSERT_TRUE(Bus().WaitUntilSettled(SettleLimitMs));
        }
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + std::ptrdiff_t(logged), log.end()), c.log);
        if (c.resetHangs) {
            // Back while the port reset still waits for the kernel: ResetTimeout bounded the wait.
            Device->ReleaseHungCalls(0);
            EXPECT_TRUE(Bus().WaitUntilSettled(SettleLimitMs));
        } else {
            EXPECT_EQ(Device->ResetCount(), resets + 1);
        }
        EXPECT_EQ(SHIPPED(DeviceSetMode)(2), 1);   // the link still works afterwards
    }
}

// A call the stack keeps after its cancel keeps the library loaded for the rest of the
// process (its event thread will complete the call), so such a test runs in a child process of
// its own: Body answers what went wrong, empty when nothing did.
void TShippedLinkFaultsInChild(const std::function<std::string()>& Body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = Body();
            std::fprintf(stderr, "%s\n", fault.c_str());
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

#define CHILD_CHECK(Condition)                                   \
    do {                                                         \
        if (!(Condition))                                        \
            return std::string("failed: ") + #Condition;         \
    } while (0)

// The stack keeps a call it was asked to cancel: -11, and when the call finally ends its bytes
// go into the library's own buffer, never into the caller's (freed: ASan would see it).
TEST_F(ShippedLinkFaults, ACallThatIgnoresTheCancelNeverWritesIntoTheCallersBuffer) {
    TShippedLinkFaultsInChild([this]() -> std::string {
        CHILD_CHECK(SHIPPED(DeviceSetTimeouts)(200, 200, 50) == 1);
        Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfNeverReturn, 2);
        auto freed = std::make_unique<std::uint8_t[]>(64);
        std::memset(freed.get(), 0x5A, 64);
        CHILD_CHECK(SHIPPED(DeviceGetMemProbe)(freed.get(), 64) == KSLNK_ERR_NOT_TERMINATED);
        freed.reset();
        std::vector<std::uint8_t> kept(64, 0x5A);
        CHILD_CHECK(SHIPPED(DeviceGetMemProbe)(kept.data(), 64) == KSLNK_ERR_NOT_TERMINATED);
        CHILD_CHECK(Device->HungCalls() == 2u);
        CHILD_CHECK(Bus().Counts().TransfersInFlight == 2u);

        const std::size_t callbacks = Bus().Counts().Callbacks;
        Device->ReleaseHungCalls(0xEE);   // both calls end now, their whole buffers written
        CHILD_CHECK(Bus().WaitUntilSettled(SettleLimitMs));
        CHILD_CHECK(Bus().WaitUntil([&](const TStandInCounts& C) { return C.Callbacks == callbacks + 2; }, SettleLimitMs));
        CHILD_CHECK(std::count(kept.begin(), kept.end(), 0x5A) == 64);
        CHILD_CHECK(Bus().Violations().empty());
        return {};
    });
}

// The call that never returns, then the disconnect, then the unload: the library stays mapped
// under its event thread, which completes the call when the stack lets it go at last; the
// transfer and the handle are then gone and nothing libusb forbids was done (the context closes
// when the process ends).
TEST_F(ShippedLinkFaults, AHungCallThenDisconnectThenUnloadLeavesTheProcessRunningAndNothingOpen) {
    TShippedLinkFaultsInChild([this]() -> std::string {
        CHILD_CHECK(SHIPPED(DeviceSetTimeouts)(200, 200, 50) == 1);
        Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfNeverReturn);
        std::vector<std::uint8_t> block(64);
        CHILD_CHECK(SHIPPED(DeviceGetMemProbe)(block.data(), 64) == KSLNK_ERR_NOT_TERMINATED);
        CHILD_CHECK(SHIPPED(DeviceDisconnect)() == 1);
        FLibrary.reset();
        void* still = dlopen(::pellion::testing::TestPath("ShippedLibrary"), RTLD_NOW | RTLD_NOLOAD);
        CHILD_CHECK(still != nullptr);   // kept mapped: its event thread still runs
        dlclose(still);
        Device->ReleaseHungCalls(0);
        CHILD_CHECK(Bus().WaitUntil(
            [](const TStandInCounts& C) { return C.TransfersInFlight == 0 && C.Transfers == 0 && C.OpenHandles == 0; },
            SettleLimitMs));
        for (const std::string& violation : Bus().Violations())
            return "libusb misused: " + violation;
        return {};
    });
}

// The device leaves during a decay: the read ends with the chunks that arrived before, the next
// call finds no device without waiting, and the disconnect that follows has no read to stop.
void ShippedLinkFaults::UnplugDuringADecay(const std::function<void()>& Unplug) {
    // 200 ms a decay: a chunk of 8 decays every 1.6 s, the whole read 4 s, so that the unplug
    // after the second chunk's request comes well inside the read on a loaded machine too.
    ASSERT_EQ(SHIPPED(DeviceSetFrequencys)(0x01000000, 0, 0x01000000, 0, 200, 0), 1);
    std::vector<std::int16_t> samples(20 * 1024, 0x7777);
    auto decay = std::async(std::launch::async, [&] { return SHIPPED(DeviceGetNDecay)(1024, samples.data(), 20); });
    // The second chunk is asked for once the first has arrived.
    ASSERT_TRUE(Device->WaitForCalls(ioBulkRead, 2, SettleLimitMs));
    Unplug();
    ASSERT_EQ(decay.wait_for(std::chrono::milliseconds(SettleLimitMs)), std::future_status::ready);
    const std::int32_t got = decay.get();
    constexpr std::int32_t chunk = 16384 / 2;
    EXPECT_TRUE(got > 0 && got < 20 * 1024 && got % chunk == 0) << got;
    if (got > 0 && got < 20 * 1024) {
        EXPECT_NE(samples[std::size_t(got) - 1], 0x7777);
        EXPECT_EQ(samples[std::size_t(got)], 0x7777);   // nothing of the chunk the unplug cut off
    }

    const auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 64> block{};
    EXPECT_EQ(SHIPPED(DeviceStatus)(block.data(), 64), KSLNK_ERR_LOST_DEVICE);
    EXPECT_LT(MsSince(start), 4000);   // not the default I/O time-out
    EXPECT_EQ(SHIPPED(DeviceDisconnect)(), 1);
    EXPECT_TRUE(OwnerMessages().empty());
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "cancel"), 0);   // libusb ended the read itself
    EXPECT_EQ(std::count(log.begin(), log.end(), "reset"), 0);    // no port left to reset
}

TEST_F(ShippedLinkFaults, AnUnplugDuringADecayEndsItWithWhatArrivedBefore) {
    UnplugDuringADecay([&] { Device->Unplug(); });
}

// Linux usbfs reaps the unplug as a transfer error before the device is gone: the same end.
TEST_F(ShippedLinkFaults, AnUnplugReapedAsATransferErrorDuringADecayEndsItTheSameWay) {
    UnplugDuringADecay([&] { Device->FailTransfersInFlight(100); });
}

// A transfer error is an unplug when the device leaves the bus soon after: the lost device
// (-10, on which the program disconnects), not a failed call (-19). A glitch that leaves the
// device on the bus is a failed call as soon as the device answers the library's probe (its
// descriptor request); a probe the device leaves unanswered ends by its own time-out, as timed
// out, and the next one is asked. The link goes on working after a glitch.
TEST_F(ShippedLinkFaults, ATransferErrorIsALostDeviceOnlyWhenTheDeviceLeaves) {
    struct Case { const char* name; std::int64_t leavesAfterMs; bool probeHangs; std::int32_t result, next; };
    for (const Case& c : {Case{"a glitch", -1, false, KSLNK_ERR_IOCTL_FAILED, 1},
                          Case{"a glitch, the first probe unanswered", -1, true, KSLNK_ERR_IOCTL_FAILED, 1},
                          Case{"an unplug", 100, false, KSLNK_ERR_LOST_DEVICE, KSLNK_ERR_LOST_DEVICE}}) {
        SCOPED_TRACE(c.name);
        const std::size_t logged = Log().size();
        Device->ScriptFault(ioVendorOrClassRequest, TSimFault::sfHangUntilReset);
        if (c.probeHangs)
            Device->ScriptFault(ioGetDeviceDescriptor, TSimFault::sfHangUntilReset);
        const int calls = Device->CallCount(ioVendorOrClassRequest);
        const int probes = Device->CallCount(ioGetDeviceDescriptor);
        auto call = std::async(std::launch::async, [&] { return SHIPPED(DeviceSetMode)(1); });
        ASSERT_TRUE(Device->WaitForCalls(ioVendorOrClassRequest, calls + 1, SettleLimitMs));
        Device->FailTransfersInFlight(c.leavesAfterMs);
        ASSERT_EQ(call.wait_for(std::chrono::milliseconds(SettleLimitMs)), std::future_status::ready);
        EXPECT_EQ(call.get(), c.result);
        if (c.leavesAfterMs < 0) {
            EXPECT_EQ(Device->CallCount(ioGetDeviceDescriptor), probes + (c.probeHangs ? 2 : 1));
            EXPECT_EQ(Log().size(), logged);   // nothing cancelled: the probe timed out on its own
        }
        EXPECT_EQ(SHIPPED(DeviceSetMode)(2), c.next);
    }
}

// What an aborted chunk had moved stays with the backend, never in the caller's samples.
TEST_F(ShippedLinkFaults, WhatAnAbortedChunkMovedNeverReachesTheCaller) {
    ASSERT_EQ(SHIPPED(DeviceSetFrequencys)(0x01000000, 0, 0x01000000, 0, 200, 0), 1);
    std::vector<std::int16_t> samples(20 * 1024, 0x7777);
    // The chunk moves a little and then waits: only its abort ends it.
    Device->StallNextBulkRead(512);
    auto decay = std::async(std::launch::async, [&] { return SHIPPED(DeviceGetNDecay)(1024, samples.data(), 20); });
    ASSERT_TRUE(Device->WaitForCalls(ioBulkRead, 1, SettleLimitMs));
    EXPECT_EQ(SHIPPED(DeviceAbortDecay)(), 1);
    ASSERT_EQ(decay.wait_for(std::chrono::milliseconds(SettleLimitMs)), std::future_status::ready);
    EXPECT_EQ(decay.get(), KSLNK_ERR_ABORTED);
    EXPECT_EQ(samples[0], 0x7777);
}

// The decay is aborted after its device left, before libusb has reaped the chunk: the pipe
// abort's cancel answers "no device", and the read ends as aborted at once instead of waiting
// for a chunk that no cancel ends and giving up on it (-11).
TEST_F(ShippedLinkFaults, AnAbortAfterTheDeviceLeftEndsTheDecayAtOnce) {
    ASSERT_EQ(SHIPPED(DeviceSetTimeouts)(4000, 2000, 50), 1);
    ASSERT_EQ(SHIPPED(DeviceSetFrequencys)(0x01000000, 0, 0x01000000, 0, 200, 0), 1);
    std::vector<std::int16_t> samples(20 * 1024, 0x7777);
    Device->StallNextBulkRead(0);
    auto decay = std::async(std::launch::async, [&] { return SHIPPED(DeviceGetNDecay)(1024, samples.data(), 20); });
    ASSERT_TRUE(Device->WaitForCalls(ioBulkRead, 1, SettleLimitMs));
    Device->HoldDepartureReaping(true);
    Device->Unplug();
    EXPECT_EQ(SHIPPED(DeviceAbortDecay)(), KSLNK_ERR_LOST_DEVICE);
    const bool ended = decay.wait_for(std::chrono::milliseconds(SettleLimitMs)) == std::future_status::ready;
    Device->HoldDepartureReaping(false);
    ASSERT_TRUE(ended);
    EXPECT_EQ(decay.get(), KSLNK_ERR_ABORTED);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "cancel"), 0);   // none took: libusb ends it
}

// A disconnect while a decay is read stops the read (-2) and tells the owner.
TEST_F(ShippedLinkFaults, ADisconnectDuringADecayStopsItAndTellsTheOwner) {
    // The kill wait outlasts the cancel's completion however loaded the machine; slow decays
    // keep the disconnect inside the first chunk, whose read it cancels.
    ASSERT_EQ(SHIPPED(DeviceSetTimeouts)(4000, 2000, std::uint32_t(SettleLimitMs)), 1);
    ASSERT_EQ(SHIPPED(DeviceSetFrequencys)(0x01000000, 0, 0x01000000, 0, 200, 0), 1);
    std::vector<std::int16_t> samples(20 * 1024, 0x7777);
    auto decay = std::async(std::launch::async, [&] { return SHIPPED(DeviceGetNDecay)(1024, samples.data(), 20); });
    ASSERT_TRUE(Device->WaitForCalls(ioBulkRead, 1, SettleLimitMs));
    EXPECT_EQ(SHIPPED(DeviceDisconnect)(), 1);
    ASSERT_EQ(decay.wait_for(std::chrono::milliseconds(SettleLimitMs)), std::future_status::ready);
    EXPECT_EQ(decay.get(), KSLNK_ERR_ABORTED);
    const std::vector<TOwnerMessage> messages = OwnerMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Msg, KSLNK_MSG_DISCONNECT_ABORTED_READ);
    EXPECT_EQ(messages[0].WParam, 0u);
    EXPECT_EQ(messages[0].Text, "DLL: Disconnect: Abort_Read_Thread=TRUE.");
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "cancel"), 1);   // the pipe abort of the waiting chunk
}

// The kernel may take longer than ResetTimeout over the reset of a disconnect; the disconnect
// still returns within that bound and the reset goes on without the link.
TEST_F(ShippedLinkFaults, ADisconnectWhileAResetIsPendingReturnsWithinItsBound) {
    ASSERT_EQ(SHIPPED(DeviceSetTimeouts)(4000, 200, 5), 1);
    Device->ScriptFault(ioReset, TSimFault::sfNeverReturn);
    auto disconnect = std::async(std::launch::async, [&] { return SHIPPED(DeviceDisconnect)(); });
    ASSERT_TRUE(Bus().WaitUntil([](const TStandInCounts& C) { return C.ResetsInProgress == 1; }, SettleLimitMs));
    const bool returned = disconnect.wait_for(std::chrono::milliseconds(SettleLimitMs)) == std::future_status::ready;
    const std::size_t resetsWhenBack = Bus().Counts().ResetsInProgress;
    if (!returned)
        Device->ReleaseHungCalls(0);   // lets the waiting disconnect end, so the failure shows
    EXPECT_TRUE(returned) << "the disconnect waited for the port reset";
    EXPECT_EQ(resetsWhenBack, 1u);
    EXPECT_EQ(disconnect.get(), 1);
    EXPECT_EQ(SHIPPED(DeviceSetMode)(1), 0);

    // The reset ends later; only then is the old handle closed.
    EXPECT_EQ(Bus().Counts().OpenHandles, 1u);
    ASSERT_TRUE(WaitUntilTheDeviceHolds(*Device, 1));
    Device->ReleaseHungCalls(0);
    EXPECT_TRUE(Bus().WaitUntil([](const TStandInCounts& C) { return C.ResetsInProgress == 0 && C.OpenHandles == 0; },
                                SettleLimitMs));
}

// A reset still pending when the library is unloaded is waited for there, not abandoned to
// run on in code that is gone; everything is closed afterwards.
TEST_F(ShippedLinkFaults, UnloadingWaitsForAPendingResetAndClosesEverything) {
    ASSERT_EQ(SHIPPED(DeviceSetTimeouts)(4000, 100, 5), 1);
    Device->ScriptFault(ioReset, TSimFault::sfNeverReturn);
    ASSERT_EQ(SHIPPED(DeviceDisconnect)(), 1);
    // Still with the kernel (its thread may start only after the disconnect gave up on it).
    ASSERT_TRUE(Bus().WaitUntil([](const TStandInCounts& C) { return C.ResetsInProgress == 1; }, SettleLimitMs));
    auto unload = std::async(std::launch::async, [&] { Unload(); });
    EXPECT_EQ(unload.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(WaitUntilTheDeviceHolds(*Device, 1));  // the unload still gets its release
    Device->ReleaseHungCalls(0);
    ASSERT_EQ(unload.wait_for(std::chrono::milliseconds(SettleLimitMs)), std::future_status::ready);
    unload.get();
    const TStandInCounts left = Bus().Counts();
    EXPECT_EQ(left.ResetsInProgress, 0u);
    EXPECT_EQ(left.OpenHandles, 0u);
    EXPECT_EQ(left.Contexts, 0u);
    EXPECT_EQ(Bus().Log().back(), "reset done");
}

namespace {

// What the library logs while Body runs: the test's syslog also writes to stderr, here a file.
std::string SyslogOf(const std::function<void()>& Body) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* file = std::tmpfile();
    if (saved < 0 || !file)
        return "(stderr could not be redirected)";
    dup2(fileno(file), STDERR_FILENO);
    openlog("kslnk01_tests", LOG_PERROR, LOG_USER);
    Body();
    closelog();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text.push_back(char(c));
    std::fclose(file);
    return text;
}

// Another program holding the instrument: its own libusb context with the interface claimed.
class TOtherProgram {
public:
    TOtherProgram() {
        libusb_init(&FContext);
        libusb_device** list = nullptr;
        if (libusb_get_device_list(FContext, &list) > 0 && libusb_open(list[0], &FHandle) == 0)
            FClaimed = libusb_claim_interface(FHandle, 0) == 0;
        libusb_free_device_list(list, 1);
    }
    ~TOtherProgram() {
        if (FClaimed)
            libusb_release_interface(FHandle, 0);
        if (FHandle)
            libusb_close(FHandle);
        libusb_exit(FContext);
    }
    bool Claimed() const { return FClaimed; }

private:
    libusb_context* FContext = nullptr;
    libusb_device_handle* FHandle = nullptr;
    bool FClaimed = false;
};

} // namespace

// An instrument that is there but cannot be had answers 0 as one that is not there (the
// program's connect tries the next name on 0), but the log and errno say why: in use, or
// refused for want of the udev rule, which the log names.
class ShippedLinkConnect : public TShippedLinkTest {};

TEST_F(ShippedLinkConnect, AnInstrumentInUseOrRefusedIsToldApartFromOneNotThere) {
    struct Case { const char* name; const char* device; int error; const char* logged; };
    for (const Case& c : {Case{"in use", "KSUSB-0", EBUSY, "KSUSB-0 is in use by another program"},
                          Case{"refused", "KSUSB-0", EACCES, "udev rule 60-kslnk01.rules (packaging/60-kslnk01.rules"},
                          Case{"not there", "KSUSB-1", ENODEV, ""}}) {
        SCOPED_TRACE(c.name);
        Bus().DetachAll();
        std::shared_ptr<IStandInDevice> device = Instrument();
        std::unique_ptr<TOtherProgram> other;
        if (c.error == EBUSY) {
            other = std::make_unique<TOtherProgram>();
            ASSERT_TRUE(other->Claimed());
        }
        device->RefuseAccess(c.error == EACCES);
        std::int32_t result = -99;
        int error = 0;
        const std::string logged = SyslogOf([&] {
            errno = 0;
            result = SHIPPED(DeviceConnect)(c.device);
            error = errno;
        });
        EXPECT_EQ(result, KSLNK_NOT_OPEN);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        if (*c.logged)
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        else
            EXPECT_EQ(logged.find("kslnk01"), std::string::npos) << logged;
        // Once the other program lets go, or the rule is applied, the instrument connects.
        other.reset();
        device->RefuseAccess(false);
        EXPECT_EQ(SHIPPED(DeviceConnect)("KSUSB-0"), 1);
        EXPECT_EQ(SHIPPED(DeviceDisconnect)(), 1);
    }
}
