// The tests' libusb keeps libusb's documented promises, and notices when a caller breaks its
// rules: the shipped library's tests over it are only as good as that.

#include "testing/TestPaths.h"
#include "testing/libusb_standin/LibUsbStandIn.h"

#include <gtest/gtest.h>

#include <libusb.h>
#include <link.h>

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
    // A read of the decay pipe with no decay started: it waits until it is ended.
    void SubmitIdleBulkRead() {
        libusb_fill_bulk_transfer(Transfer, Handle, 0x86, Setup, 64, &Completed, &Completion, 0);
        ASSERT_EQ(libusb_submit_transfer(Transfer), LIBUSB_SUCCESS);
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
