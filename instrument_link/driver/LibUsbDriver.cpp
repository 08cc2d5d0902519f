#include "instrument_link/driver/LibUsbDriver.h"

#include <dlfcn.h>
#include <libusb.h>
#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace pellion::kslnk {

namespace {

constexpr std::size_t SetupSize = LIBUSB_CONTROL_SETUP_SIZE;
constexpr std::size_t MaxStringDescriptor = 255;
constexpr std::uint16_t EnglishLanguageId = 0x0409;

// Bound of the wait at library unload for the transfers still in flight to come back cancelled.
constexpr std::int64_t ReapLimitMs = 2000;

// Keeps this library mapped until the process ends: a transfer the kernel has not given back
// is completed by the event thread, whose code must still be there then. A library cannot pin
// itself once its unload has begun, so this runs when the transfer is given up, not at unload.
void KeepLibraryLoaded(const char* Why) {
    // Not std::call_once: its thread-local state would make the library need the dynamic loader.
    static std::atomic<bool> pinnedOnce{false};
    if (pinnedOnce.exchange(true))
        return;
    Dl_info info{};
    void* pinned = nullptr;
    if (dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) != 0 && info.dli_fname)
        pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    syslog(LOG_WARNING, "kslnk01: %s; the library stays loaded until the process ends%s", Why,
           pinned ? "" : " (it could not be pinned)");
}

// The libusb context and the thread that completes its transfers. It holds every transfer in
// flight and lets it go on the event thread after its callback has returned, never inside it:
// what a transfer's end releases (its handle, the context) is never closed within libusb's
// callback. The driver holds it until the library's unload has reaped the transfers and
// joined the thread, so the event thread never holds the last reference.
class TLibUsbContext {
public:
    TLibUsbContext() {
        if (libusb_init(&FContext) != 0) {
            FContext = nullptr;
            return;
        }
        FEvents = std::jthread([this](std::stop_token Stop) { HandleEvents(Stop); });
    }
    ~TLibUsbContext() {
        if (FEvents.joinable() && FEvents.get_id() == std::this_thread::get_id()) {
            // Cannot happen while the driver keeps its reference; were it so, exiting here
            // could be inside a callback: the context is left to the process's end.
            FEvents.request_stop();
            FEvents.detach();
            return;
        }
        Stop();
        if (FContext)
            libusb_exit(FContext);
    }
    libusb_context* Context() const { return FContext; }

    // Submits Transfer, held here until its callback has returned; the libusb error or 0.
    int Submit(libusb_transfer* Raw, std::shared_ptr<TUsbTransfer> Transfer) {
        std::lock_guard guard(FLock);
        FInFlight.emplace(Raw, std::move(Transfer));
        const int error = libusb_submit_transfer(Raw);
        if (error != 0)
            FInFlight.erase(Raw);
        return error;
    }
    // From the transfer's callback: the transfer is let go once the callback has returned.
    void Retire(libusb_transfer* Raw) {
        std::lock_guard guard(FLock);
        auto it = FInFlight.find(Raw);
        if (it == FInFlight.end())
            return;
        FRetired.push_back(std::move(it->second));
        FInFlight.erase(it);
    }
    // Cancels every transfer in flight and waits up to LimitMs for all to have come back and
    // been let go; false when one is still with the kernel.
    bool Reap(std::int64_t LimitMs) {
        std::unique_lock lock(FLock);
        for (const auto& transfer : FInFlight)
            libusb_cancel_transfer(transfer.first);
        return FIdle.wait_for(lock, std::chrono::milliseconds(LimitMs),
                              [this] { return FInFlight.empty() && FRetired.empty() && !FReleasing; });
    }
    // Ends the event thread: nothing is completed afterwards.
    void Stop() {
        if (FEvents.joinable()) {
            FEvents.request_stop();
            FEvents.join();
        }
    }

private:
    // Wakes at least every 100 ms, so a stop request is seen within that bound.
    void HandleEvents(std::stop_token Stop) {
        pthread_setname_np(pthread_self(), "kslnk-usb-events");
        timeval slice{0, 100000};
        while (!Stop.stop_requested()) {
            libusb_handle_events_timeout_completed(FContext, &slice, nullptr);
            ReleaseRetired();
        }
        ReleaseRetired();
    }

    void ReleaseRetired() {
        std::vector<std::shared_ptr<TUsbTransfer>> retired;
        {
            std::lock_guard guard(FLock);
            retired.swap(FRetired);
            FReleasing = !retired.empty();
        }
        retired.clear();   // a handle may close here, outside any callback
        std::lock_guard guard(FLock);
        FReleasing = false;
        if (FInFlight.empty() && FRetired.empty())
            FIdle.notify_all();
    }

    libusb_context* FContext = nullptr;
    std::mutex FLock;
    std::condition_variable FIdle;
    std::map<libusb_transfer*, std::shared_ptr<TUsbTransfer>> FInFlight;
    std::vector<std::shared_ptr<TUsbTransfer>> FRetired;
    bool FReleasing = false;
    std::jthread FEvents;   // last: joined before what it uses goes
};

// An open device handle; closed only when no transfer on it can still complete.
class TLibUsbHandle {
public:
    TLibUsbHandle(std::shared_ptr<TLibUsbContext> Context, libusb_device_handle* Handle)
        : FContext(std::move(Context)), FHandle(Handle) {
        libusb_set_auto_detach_kernel_driver(FHandle, 1);
        FClaimed = libusb_claim_interface(FHandle, 0) == 0;
    }
    ~TLibUsbHandle() {
        if (FClaimed)
            libusb_release_interface(FHandle, 0);
        libusb_close(FHandle);
    }
    libusb_device_handle* Handle() const { return FHandle; }
    TLibUsbContext& Context() const { return *FContext; }

private:
    std::shared_ptr<TLibUsbContext> FContext;
    libusb_device_handle* FHandle;
    bool FClaimed = false;
};

TTransferStatus StatusOf(libusb_transfer_status Status) {
    switch (Status) {
    case LIBUSB_TRANSFER_COMPLETED: return TTransferStatus::tsCompleted;
    case LIBUSB_TRANSFER_CANCELLED: return TTransferStatus::tsCancelled;
    case LIBUSB_TRANSFER_NO_DEVICE: return TTransferStatus::tsDeviceGone;
    default: return TTransferStatus::tsFailed;
    }
}

TTransferStatus StatusOfError(int Error) {
    return Error == LIBUSB_ERROR_NO_DEVICE || Error == LIBUSB_ERROR_NOT_FOUND
               ? TTransferStatus::tsDeviceGone
               : TTransferStatus::tsFailed;
}

// One libusb transfer with its own buffer.
class TLibUsbTransfer : public TUsbTransfer, public std::enable_shared_from_this<TLibUsbTransfer> {
public:
    TLibUsbTransfer(std::shared_ptr<TLibUsbHandle> Handle, bool In, std::size_t Length)
        : TUsbTransfer({}), FHandle(std::move(Handle)), FIn(In), FTransfer(libusb_alloc_transfer(0)) {
        FBuffer.resize(Length);
    }
    ~TLibUsbTransfer() override {
        if (FTransfer)
            libusb_free_transfer(FTransfer);
    }

    static TUsbTransferPtr Control(const std::shared_ptr<TLibUsbHandle>& Handle, std::uint8_t RequestType,
                                   std::uint8_t Request, std::uint16_t Value, std::uint16_t Index,
                                   const std::vector<std::uint8_t>& Out, std::size_t InLength) {
        const bool in = (RequestType & LIBUSB_ENDPOINT_IN) != 0;
        const std::size_t length = in ? InLength : Out.size();
        if (length > 0xFFFF)
            return FinishedTransfer(TTransferStatus::tsFailed);
        auto transfer = std::make_shared<TLibUsbTransfer>(Handle, in, SetupSize + length);
        if (!transfer->FTransfer)
            return FinishedTransfer(TTransferStatus::tsFailed);
        unsigned char* buffer = transfer->FBuffer.data();
        libusb_fill_control_setup(buffer, RequestType, Request, Value, Index, std::uint16_t(length));
        if (!in)
            std::copy(Out.begin(), Out.end(), buffer + SetupSize);
        libusb_fill_control_transfer(transfer->FTransfer, Handle->Handle(), buffer, &Completed,
                                     nullptr, 0);
        transfer->FDataOffset = SetupSize;
        return transfer->Submit();
    }

    static TUsbTransferPtr Bulk(const std::shared_ptr<TLibUsbHandle>& Handle, std::uint8_t Endpoint,
                                std::size_t Length) {
        if (Length > std::size_t(INT32_MAX))
            return FinishedTransfer(TTransferStatus::tsFailed);
        auto transfer = std::make_shared<TLibUsbTransfer>(Handle, true, Length);
        if (!transfer->FTransfer)
            return FinishedTransfer(TTransferStatus::tsFailed);
        libusb_fill_bulk_transfer(transfer->FTransfer, Handle->Handle(), Endpoint,
                                  transfer->FBuffer.data(), int(Length), &Completed, nullptr, 0);
        return transfer->Submit();
    }

    void Cancel() override {
        // Harmless on a transfer that has completed: libusb answers "not found".
        if (!Done())
            libusb_cancel_transfer(FTransfer);
    }
    void Abandon() override {
        if (!Done())
            KeepLibraryLoaded("a USB transfer did not end when cancelled");
    }

private:
    // While libusb holds the transfer, the context holds it.
    TUsbTransferPtr Submit() {
        FTransfer->user_data = this;
        const int error = FHandle->Context().Submit(FTransfer, shared_from_this());
        if (error != 0)
            return FinishedTransfer(StatusOfError(error));
        return shared_from_this();
    }

    static void LIBUSB_CALL Completed(libusb_transfer* Transfer) {
        auto* self = static_cast<TLibUsbTransfer*>(Transfer->user_data);
        const std::size_t moved = std::size_t(std::max(Transfer->actual_length, 0));
        if (self->FIn && Transfer->status == LIBUSB_TRANSFER_COMPLETED) {
            auto first = self->FBuffer.begin() + std::ptrdiff_t(self->FDataOffset);
            self->FData.assign(first, first + std::ptrdiff_t(std::min(moved, self->FBuffer.size() - self->FDataOffset)));
        }
        self->Complete(StatusOf(Transfer->status), moved);
        self->FHandle->Context().Retire(Transfer);   // let go after this callback has returned
    }

    std::shared_ptr<TLibUsbHandle> FHandle;
    bool FIn;
    libusb_transfer* FTransfer;
    std::vector<std::uint8_t> FBuffer;   // setup and data stage as libusb sends them
    std::size_t FDataOffset = 0;
};

// libusb's port reset blocks, so it runs on a thread of its own; the transport bounds the
// wait and the thread keeps what it uses alive until the kernel answers.
class TResetTransfer : public TUsbTransfer {
public:
    TResetTransfer() : TUsbTransfer({}) {}
    void Cancel() override {}
};

// Owns the reset threads of every link of a driver. A link may go (a disconnect whose reset
// outlasted ResetTimeout) while its reset still waits for the kernel: the thread stays here,
// not with the link, so nothing waits for it but the driver's own end at library unload.
class TResetKeeper {
public:
    TResetKeeper() = default;
    TResetKeeper(const TResetKeeper&) = delete;
    TResetKeeper& operator=(const TResetKeeper&) = delete;
    // The kernel bounds a port reset, so the wait here ends.
    ~TResetKeeper() {
        std::lock_guard guard(FLock);
        for (auto& reset : FResets)
            reset.first.join();
    }

    TUsbTransferPtr Start(std::shared_ptr<TLibUsbHandle> Handle) {
        auto transfer = std::make_shared<TResetTransfer>();
        std::lock_guard guard(FLock);
        std::erase_if(FResets, [](auto& Reset) {
            if (!Reset.second->Done())
                return false;
            Reset.first.join();   // it has completed: only its return is left
            return true;
        });
        std::jthread thread([handle = std::move(Handle), transfer] {
            pthread_setname_np(pthread_self(), "kslnk-usb-reset");
            const int error = libusb_reset_device(handle->Handle());
            transfer->Complete(error == 0 ? TTransferStatus::tsCompleted : StatusOfError(error), 0);
        });
        FResets.emplace_back(std::move(thread), transfer);
        return transfer;
    }

private:
    std::mutex FLock;
    std::vector<std::pair<std::jthread, TUsbTransferPtr>> FResets;
};

class TLibUsbLink : public IEzUsbLink {
public:
    TLibUsbLink(std::shared_ptr<TLibUsbHandle> Handle, TInterfaceDescription Interface,
                std::shared_ptr<TResetKeeper> Resets)
        : FHandle(std::move(Handle)), FInterface(std::move(Interface)), FResets(std::move(Resets)) {}

    TUsbTransferPtr GetPipeInfo() override {
        return FinishedTransfer(TTransferStatus::tsCompleted, EncodeInterfaceInfo(FInterface));
    }
    TUsbTransferPtr GetDeviceDescriptor() override {
        return TLibUsbTransfer::Control(FHandle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                        LIBUSB_DT_DEVICE << 8, 0, {}, DeviceDescriptorSize);
    }
    TUsbTransferPtr GetStringDescriptor(std::uint8_t Index, std::uint16_t LanguageId) override {
        return TLibUsbTransfer::Control(FHandle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                        std::uint16_t((LIBUSB_DT_STRING << 8) | Index),
                                        LanguageId ? LanguageId : EnglishLanguageId, {},
                                        MaxStringDescriptor);
    }
    TUsbTransferPtr VendorRequest(const TVendorRequest& Setup) override {
        const bool in = Setup.Direction != 0;
        const std::uint8_t type = LIBUSB_REQUEST_TYPE_VENDOR | (in ? LIBUSB_ENDPOINT_IN : 0);
        const std::size_t length = std::min<std::size_t>(Setup.Length, 1);
        return TLibUsbTransfer::Control(FHandle, type, Setup.Request, Setup.Value, Setup.Index,
                                        in ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(length, Setup.Data),
                                        length);
    }
    TUsbTransferPtr VendorOrClassRequest(const TVendorOrClassRequest& Setup,
                                         const std::vector<std::uint8_t>& Out,
                                         std::size_t Length) override {
        const std::uint8_t type = std::uint8_t((Setup.Direction ? LIBUSB_ENDPOINT_IN : 0) |
                                               ((Setup.RequestType & 3) << 5) | (Setup.Recipient & 0x1F));
        return TLibUsbTransfer::Control(FHandle, type, Setup.Request, Setup.Value, Setup.Index, Out,
                                        Length);
    }
    TUsbTransferPtr AnchorDownload(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) override {
        return TLibUsbTransfer::Control(FHandle, LIBUSB_REQUEST_TYPE_VENDOR, 0xA0, Address, 0, Bytes, 0);
    }
    TUsbTransferPtr BulkRead(std::uint32_t Pipe, std::size_t Length) override {
        if (Pipe >= FInterface.Pipes.size())
            return FinishedTransfer(TTransferStatus::tsFailed);
        TUsbTransferPtr transfer =
            TLibUsbTransfer::Bulk(FHandle, FInterface.Pipes[Pipe].EndpointAddress, Length);
        std::lock_guard guard(FLock);
        std::erase_if(FBulk, [](const auto& Entry) { return Entry.second.expired(); });
        FBulk.emplace_back(Pipe, transfer);
        return transfer;
    }
    TUsbTransferPtr AbortPipe(std::uint32_t Pipe) override {
        std::lock_guard guard(FLock);
        for (auto& [pipe, weak] : FBulk)
            if (pipe == Pipe)
                if (TUsbTransferPtr transfer = weak.lock())
                    transfer->Cancel();
        return FinishedTransfer(TTransferStatus::tsCompleted);
    }
    TUsbTransferPtr ResetPort() override { return FResets->Start(FHandle); }

private:
    std::shared_ptr<TLibUsbHandle> FHandle;
    TInterfaceDescription FInterface;
    std::shared_ptr<TResetKeeper> FResets;
    std::mutex FLock;
    std::vector<std::pair<std::uint32_t, std::weak_ptr<TUsbTransfer>>> FBulk;
};

TInterfaceDescription DescribeInterface(libusb_device* Device) {
    TInterfaceDescription result;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(Device, &config) != 0 || !config)
        return result;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        result.InterfaceNumber = alt.bInterfaceNumber;
        result.AlternateSetting = alt.bAlternateSetting;
        result.Class = alt.bInterfaceClass;
        result.SubClass = alt.bInterfaceSubClass;
        result.Protocol = alt.bInterfaceProtocol;
        for (int i = 0; i < alt.bNumEndpoints && result.Pipes.size() < MaxPipes; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            TPipeDescription pipe;
            pipe.MaximumPacketSize = ep.wMaxPacketSize;
            pipe.EndpointAddress = ep.bEndpointAddress;
            pipe.Interval = ep.bInterval;
            pipe.PipeType = ep.bmAttributes & 3;
            pipe.MaximumTransferSize = 0x10000;
            result.Pipes.push_back(pipe);
        }
    }
    libusb_free_config_descriptor(config);
    return result;
}

class TLibUsbDriver : public IEzUsbDriver {
public:
    // The library's unload: the transfers still in flight are cancelled and reaped within a
    // bound and the event thread joined, so no code of the library runs once it is unmapped;
    // the handles and the context close as their last holders let go, outside any callback.
    ~TLibUsbDriver() override {
        std::shared_ptr<TLibUsbContext> context;
        {
            std::lock_guard guard(FLock);
            context = std::move(FContext);
        }
        if (!context)
            return;
        const bool reaped = context->Reap(ReapLimitMs);
        context->Stop();
        if (reaped)
            return;
        // libusb still owns a transfer's memory: nothing of it is freed, and with the event
        // thread gone nothing of this library is called for it.
        syslog(LOG_WARNING, "kslnk01: a USB transfer was still with the kernel at unload; its context is left open");
        static_cast<void>(new std::shared_ptr<TLibUsbContext>(std::move(context)));
    }

    std::shared_ptr<IEzUsbLink> Open(const std::string& DeviceName) override {
        const int index = ParseDeviceIndex(DeviceName);
        if (index < 0)
            return nullptr;
        std::shared_ptr<TLibUsbContext> context = Context();
        if (!context->Context())
            return nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context->Context(), &list);
        if (count < 0)
            return nullptr;
        std::shared_ptr<IEzUsbLink> link;
        std::vector<std::pair<std::vector<std::uint8_t>, libusb_device*>> found = LinkDevices(list, count);
        if (std::size_t(index) < found.size()) {
            libusb_device* device = found[std::size_t(index)].second;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(device, &handle) == 0)
                link = std::make_shared<TLibUsbLink>(std::make_shared<TLibUsbHandle>(context, handle),
                                                     DescribeInterface(device), FResets);
        }
        libusb_free_device_list(list, 1);
        return link;
    }

private:
    // The instrument's devices in bus and port order; the key is the bus then the port path.
    static std::vector<std::pair<std::vector<std::uint8_t>, libusb_device*>> LinkDevices(libusb_device** List,
                                                                                       ssize_t Count) {
        std::vector<std::pair<std::vector<std::uint8_t>, libusb_device*>> found;
        for (ssize_t i = 0; i < Count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(List[i], &descriptor) != 0 ||
                !IsLinkDevice(descriptor.idVendor, descriptor.idProduct))
                continue;
            std::vector<std::uint8_t> key{libusb_get_bus_number(List[i])};
            std::uint8_t ports[8];
            const int depth = libusb_get_port_numbers(List[i], ports, sizeof ports);
            for (int p = 0; p < depth; ++p)
                key.push_back(ports[p]);
            found.emplace_back(std::move(key), List[i]);
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& A, const auto& B) { return A.first < B.first; });
        return found;
    }

    std::shared_ptr<TLibUsbContext> Context() {
        std::lock_guard guard(FLock);
        if (!FContext)
            FContext = std::make_shared<TLibUsbContext>();
        return FContext;
    }

    std::mutex FLock;
    std::shared_ptr<TLibUsbContext> FContext;   // made at the first open, not at load
    std::shared_ptr<TResetKeeper> FResets = std::make_shared<TResetKeeper>();
};

} // namespace

std::shared_ptr<IEzUsbDriver> CreateLibUsbDriver() {
    return std::make_shared<TLibUsbDriver>();
}

} // namespace pellion::kslnk
