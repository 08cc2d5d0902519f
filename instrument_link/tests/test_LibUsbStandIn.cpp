// The tests' libusb keeps libusb's documented promises, and notices when a caller breaks its
// rules: the shipped library's tests over it are only as good as that.

#include "testing/TestPaths.h"
#include "testing/libusb_standin/LibUsbStandIn.h"

#include <gtest/gtest.h>

#include <libusb.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using namespace pellion::kslnk;
using namespace pellion::testing;

namespace {

struct TCompletion {
    int Calls = 0;
    libusb_transfer_status Status = LIBUSB_TRANSFER_ERROR;
    int Length = -1;
    std::thread::id Thread;
};

void LIBUSB_CALL Completed(libusb_transfer* Transfer) {
    auto* completion = static_cast<TCompletion*>(Transfer->user_data);
    ++completion->Calls;
    completion->Status = Transfer->status;
    completion->Length = Transfer->actual_length;
    completion->Thread = std::this_thread::get_id();
}

int CollectLibusb(dl_phdr_info* Info, std::size_t, void* Found) {
    const std::string name = Info->dlpi_name ? Info->dlpi_name : "";
    if (std::filesystem::path(name).filename().string().starts_with("libusb"))
        static_cast<std::vector<std::string>*>(Found)->push_back(name);
    return 0;
}

} // namespace

// Without this the shipped library would run the system's libusb and find no bus at all.
TEST(LibUsbStandIn, IsTheOnlyLibusbOfTheTestProcess) {
    std::vector<std::string> loaded;
    dl_iterate_phdr(CollectLibusb, &loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(std::filesystem::canonical(loaded[0]), std::filesystem::canonical(::pellion::testing::TestPath("LibUsbStandIn")));
}

class LibUsbStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        LibUsbStandIn().DetachAll();
        Device = LibUsbStandIn().AttachInstrument({}, true);
        ASSERT_EQ(libusb_init(&Context), LIBUSB_SUCCESS);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(Context, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &Handle), LIBUSB_SUCCESS);
        libusb_free_device_list(list, 1);
        Transfer = libusb_alloc_transfer(0);
        ASSERT_NE(Transfer, nullptr);
    }
    void TearDown() override {
        libusb_free_transfer(Transfer);
        if (Handle)
            libusb_close(Handle);
        libusb_exit(Context);
        LibUsbStandIn().DetachAll();
    }

    // The instrument's status request, 64 bytes in.
    void SubmitStatus() {
        const std::uint8_t vendorIn = std::uint8_t(LIBUSB_ENDPOINT_IN) | std::uint8_t(LIBUSB_REQUEST_TYPE_VENDOR);
        libusb_fill_control_setup(Setup, vendorIn, 0xB1, 0, 0, 64);
        libusb_fill_control_transfer(Transfer, Handle, Setup, &Completed, &Completion, 0);
        ASSERT_EQ(libusb_submit_transfer(Transfer), LIBUSB_SUCCESS);
    }
    // A read of the decay pipe with no decay started: it waits until it is ended (or its own
    // time-out, when it has one).
    void SubmitIdleBulkRead(unsigned TimeoutMs = 0) {
        libusb_fill_bulk_transfer(Transfer, Handle, 0x86, Setup, 64, &Completed, &Completion, TimeoutMs);
        ASSERT_EQ(libusb_submit_transfer(Transfer), LIBUSB_SUCCESS);
    }
    // How many devices libusb lists now.
    ssize_t Listed() {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(Context, &list);
        libusb_free_device_list(list, 1);
        return count;
    }
    // Handles events until the callback ran (or a generous real-time bound passed).
    void HandleEventsUntilCompleted() {
        for (int slice = 0; slice < 100 && Completion.Calls == 0; ++slice) {
            timeval tv{0, 100000};
            ASSERT_EQ(libusb_handle_events_timeout_completed(Context, &tv, nullptr), LIBUSB_SUCCESS);
        }
    }

    std::shared_ptr<IStandInDevice> Device;
    libusb_context* Context = nullptr;
    libusb_device_handle* Handle = nullptr;
    libusb_transfer* Transfer = nullptr;
    unsigned char Setup[LIBUSB_CONTROL_SETUP_SIZE + 64] = {};
    TCompletion Completion;
};

TEST_F(LibUsbStandInTest, ATransferCompletesOnlyInsideTheEventsCallOfItsCaller) {
    SubmitStatus();
    EXPECT_EQ(Completion.Calls, 0);
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Calls, 1);
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(Completion.Length, 64);   // the data stage only, not the setup packet
    EXPECT_EQ(Completion.Thread, std::this_thread::get_id());
    EXPECT_EQ(Setup[LIBUSB_CONTROL_SETUP_SIZE], 64);   // the status block's record length
    EXPECT_TRUE(LibUsbStandIn().Violations().empty());
}

TEST_F(LibUsbStandInTest, ACancelledTransferCompletesAsCancelledOnce) {
    SubmitIdleBulkRead();
    timeval none{0, 0};
    ASSERT_EQ(libusb_handle_events_timeout_completed(Context, &none, nullptr), LIBUSB_SUCCESS);
    EXPECT_EQ(Completion.Calls, 0);
    EXPECT_EQ(libusb_cancel_transfer(Transfer), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_cancel_transfer(Transfer), LIBUSB_ERROR_NOT_FOUND);
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Calls, 1);
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(libusb_cancel_transfer(Transfer), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(LibUsbStandInTest, AnUnpluggedDeviceEndsItsTransfersAndRefusesNewOnes) {
    SubmitIdleBulkRead();
    Device->Unplug();
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(libusb_submit_transfer(Transfer), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_reset_device(Handle), LIBUSB_ERROR_NOT_FOUND);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(Context, &list), 0);
    libusb_free_device_list(list, 1);
}

TEST_F(LibUsbStandInTest, ClosingOrFreeingWhileATransferIsInFlightIsRecorded) {
    SubmitIdleBulkRead();
    libusb_close(Handle);
    Handle = nullptr;
    libusb_free_transfer(Transfer);
    Transfer = nullptr;
    const std::vector<std::string> violations = LibUsbStandIn().Violations();
    EXPECT_EQ(violations, (std::vector<std::string>{"libusb_close with transfers in flight on the handle",
                                                    "libusb_free_transfer of a transfer in flight"}));
}

// A transfer ended by its own time-out or by a cancel keeps what it had moved before, as
// libusb reports it; one that had moved nothing ends empty.
TEST_F(LibUsbStandInTest, ATransferEndedEarlyKeepsTheBytesItMoved) {
    struct Case { const char* name; std::size_t moved; unsigned timeoutMs; libusb_transfer_status status; };
    for (const Case& c : {Case{"timed out", 40, 20, LIBUSB_TRANSFER_TIMED_OUT},
                          Case{"cancelled", 24, 0, LIBUSB_TRANSFER_CANCELLED},
                          Case{"timed out idle", 0, 20, LIBUSB_TRANSFER_TIMED_OUT}}) {
        SCOPED_TRACE(c.name);
        Completion = {};
        std::fill(std::begin(Setup), std::end(Setup), 0);
        if (c.moved > 0)
            Device->StallNextBulkRead(c.moved);
        SubmitIdleBulkRead(c.timeoutMs);
        if (c.timeoutMs == 0) {
            ASSERT_EQ(libusb_cancel_transfer(Transfer), LIBUSB_SUCCESS);
        }
        HandleEventsUntilCompleted();
        EXPECT_EQ(Completion.Calls, 1);
        EXPECT_EQ(Completion.Status, c.status);
        EXPECT_EQ(Completion.Length, int(c.moved));
        EXPECT_EQ(std::count(std::begin(Setup), std::end(Setup), StalledFill), std::ptrdiff_t(c.moved));
    }
}

// Linux usbfs reaps an unplug as transfer errors first; the device is still listed and fails
// what is submitted until the hub sees it go, and from then on it is gone.
TEST_F(LibUsbStandInTest, AnUnplugReapedAsTransferErrorsLeavesTheBusOnlyLater) {
    SubmitIdleBulkRead();
    Device->FailTransfersInFlight(60000);
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(Listed(), 1);
    Completion = {};
    SubmitIdleBulkRead();
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_ERROR);

    Device->Unplug();   // the hub has seen it go
    EXPECT_EQ(Listed(), 0);
    EXPECT_EQ(libusb_submit_transfer(Transfer), LIBUSB_ERROR_NO_DEVICE);
}

// The same with the hub's notice on the stand-in's clock; a glitch (no departure) leaves it.
TEST_F(LibUsbStandInTest, ADeviceLeavingAfterTransferErrorsGoesAtItsTime) {
    SubmitIdleBulkRead();
    Device->FailTransfersInFlight(-1);
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(Listed(), 1);
    Completion = {};
    SubmitIdleBulkRead();   // after a glitch the device answers again: this read waits
    Device->FailTransfersInFlight(1);
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_ERROR);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Listed() != 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(Listed(), 0);
}

// A transfer of a device that has gone cannot be cancelled: libusb answers "no device" and
// completes it as such.
TEST_F(LibUsbStandInTest, CancellingATransferOfADepartedDeviceAnswersNoDevice) {
    SubmitIdleBulkRead();
    Device->Unplug();
    EXPECT_EQ(libusb_cancel_transfer(Transfer), LIBUSB_ERROR_NO_DEVICE);
    HandleEventsUntilCompleted();
    EXPECT_EQ(Completion.Status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_TRUE(LibUsbStandIn().Log().empty());   // no cancel took
}

// usbfs gives an interface to one handle at a time, whichever program holds it.
TEST_F(LibUsbStandInTest, AClaimedInterfaceIsBusyForEveryOtherHandle) {
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), LIBUSB_SUCCESS);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(other, &list), 1);
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(list[0], &second), LIBUSB_SUCCESS);
    libusb_free_device_list(list, 1);

    ASSERT_EQ(libusb_claim_interface(Handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(Handle, 0), LIBUSB_SUCCESS);   // its own claim again
    ASSERT_EQ(libusb_release_interface(Handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_release_interface(second, 0), LIBUSB_SUCCESS);
    libusb_close(second);
    libusb_exit(other);
    EXPECT_TRUE(LibUsbStandIn().Violations().empty());
}

TEST_F(LibUsbStandInTest, AnOpenWithoutAccessIsRefusedUntilAccessIsGiven) {
    Device->RefuseAccess(true);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(Context, &list), 1);
    libusb_device_handle* second = nullptr;
    EXPECT_EQ(libusb_open(list[0], &second), LIBUSB_ERROR_ACCESS);
    Device->RefuseAccess(false);
    EXPECT_EQ(libusb_open(list[0], &second), LIBUSB_SUCCESS);
    libusb_free_device_list(list, 1);
    libusb_close(second);
}
