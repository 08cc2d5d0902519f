#include "instrument_link/driver/LibUsbDriver.h"

#include "platform/Clock.h"

#include <dlfcn.h>
#include <libusb.h>
#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <functional>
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
// Linux usbfs reaps the transfers of an unplugged device as plain transfer errors before the
// hub has seen the device go (an external hub reports it within about 256 ms): a transfer
// error waits this long for its device to leave the bus before it counts as a plain failure.
constexpr std::int64_t UnplugNoticeLimitMs = 1000;
// How often the event thread looks for that departure meanwhile. It also asks the device for
// its descriptor: an answer (or a refusal) shows it is there, and a device that does not answer
// is let go by the request's own time-out.
constexpr std::int64_t DeferredStepMs = 10;
constexpr unsigned ProbeTimeoutMs = 200;
// The rule of the package that gives the user at the seat access to the instrument.
constexpr char AccessRule[] = "60-kslnk01.rules";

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
        FReaping = true;   // deferred work ends at its next step
        for (const auto& transfer : FInFlight)
            libusb_cancel_transfer(transfer.first);
        return FIdle.wait_for(lock, std::chrono::milliseconds(LimitMs), [this] { return Idle(); });
    }
    // Ends the event thread: nothing is completed afterwards.
    void Stop() {
        if (FEvents.joinable()) {
            FEvents.request_stop();
            FEvents.join();
        }
        RunDeferred(true);
    }

    // Work for the event thread between its rounds, outside libusb's callbacks: Step runs about
    // every DeferredStepMs until it answers true; with Last set (the library's unload) it must
    // finish then.
    using TDeferredStep = std::function<bool(bool Last)>;
    void Defer(TDeferredStep Step) {
        std::lock_guard guard(FLock);
        FDeferred.push_back(std::move(Step));
    }

private:
    // Wakes at least every 100 ms, so a stop request is seen within that bound; more often
    // while deferred work waits.
    void HandleEvents(std::stop_token Stop) {
        pthread_setname_np(pthread_self(), "kslnk-usb-events");
        while (!Stop.stop_requested()) {
            timeval slice{0, HasDeferred() ? long(DeferredStepMs * 1000) : 100000L};
            libusb_handle_events_timeout_completed(FContext, &slice, nullptr);
            ReleaseRetired();
            RunDeferred(false);
        }
        ReleaseRetired();
    }

    bool HasDeferred() {
        std::lock_guard guard(FLock);
        return !FDeferred.empty();
    }

    void RunDeferred(bool Last) {
        std::vector<TDeferredStep> steps;
        {
            std::lock_guard guard(FLock);
            steps.swap(FDeferred);
            Last = Last || FReaping;
            FReleasing = FReleasing || !steps.empty();
        }
        std::erase_if(steps, [Last](TDeferredStep& Step) { return Step(Last); });
        std::lock_guard guard(FLock);
        FDeferred.insert(FDeferred.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
        FReleasing = false;
        if (Idle())
            FIdle.notify_all();
    }

    bool Idle() const { return FInFlight.empty() && FRetired.empty() && FDeferred.empty() && !FReleasing; }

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
        if (Idle())
            FIdle.notify_all();
    }

    libusb_context* FContext = nullptr;
    std::mutex FLock;
    std::condition_variable FIdle;
    std::map<libusb_transfer*, std::shared_ptr<TUsbTransfer>> FInFlight;
    std::vector<std::shared_ptr<TUsbTransfer>> FRetired;
    std::vector<TDeferredStep> FDeferred;
    bool FReleasing = false;
    bool FReaping = false;
    std::jthread FEvents;   // last: joined before what it uses goes
};

// An open device handle; closed only when no transfer on it can still complete.
class TLibUsbHandle {
public:
    TLibUsbHandle(std::shared_ptr<TLibUsbContext> Context, libusb_device_handle* Handle)
        : FContext(std::move(Context)), FHandle(Handle) {}
    // Claims the interface: the libusb error, or 0. Only a claim that another handle holds
    // refuses the device; without a claim of its own the link still has its control pipe.
    int Claim() {
        libusb_set_auto_detach_kernel_driver(FHandle, 1);
        const int error = libusb_claim_interface(FHandle, 0);
        FClaimed = error == 0;
        return error;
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
                                   const std::vector<std::uint8_t>& Out, std::size_t InLength,
                                   unsigned TimeoutMs = 0) {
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
                                     nullptr, TimeoutMs);
        transfer->FDataOffset = SetupSize;
        // A request with a time-out of its own is the presence probe: its transfer error is
        // its answer, not a question of its own.
        transfer->FJudgeErrors = TimeoutMs == 0;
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

    void Cancel() override { CancelTransfer(); }
    // The libusb answer: "not found" for one that has completed, "no device" when its device
    // has gone (libusb then completes it as such).
    int CancelTransfer() {
        {
            // Waiting for the verdict on a transfer error: the caller takes the failure now.
            std::lock_guard guard(FVerdictLock);
            if (FAwaitingVerdict) {
                Complete(TTransferStatus::tsFailed, FMoved);
                return LIBUSB_ERROR_NOT_FOUND;
            }
        }
        return Done() ? LIBUSB_ERROR_NOT_FOUND : libusb_cancel_transfer(FTransfer);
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

    // What an IN transfer moved stays in Data() whatever ended it, as libusb keeps it.
    static void LIBUSB_CALL Completed(libusb_transfer* Transfer) {
        auto* self = static_cast<TLibUsbTransfer*>(Transfer->user_data);
        const std::size_t room = self->FBuffer.size() - self->FDataOffset;
        const std::size_t moved = std::min(std::size_t(std::max(Transfer->actual_length, 0)), room);
        std::lock_guard guard(self->FVerdictLock);
        if (self->FIn) {
            auto first = self->FBuffer.begin() + std::ptrdiff_t(self->FDataOffset);
            self->FData.assign(first, first + std::ptrdiff_t(moved));
        }
        self->FMoved = moved;
        self->FLibUsbStatus = Transfer->status;
        if (Transfer->status == LIBUSB_TRANSFER_ERROR && self->FJudgeErrors) {
            self->AwaitVerdict();
        } else {
            self->Complete(StatusOf(Transfer->status), moved);
        }
        self->FHandle->Context().Retire(Transfer);   // let go after this callback has returned
    }

    // Under FVerdictLock: a transfer error is an unplug when the device leaves the bus soon
    // after; the event thread looks until UnplugNoticeLimitMs have passed.
    void AwaitVerdict() {
        FAwaitingVerdict = true;
        const std::int64_t until = CurrentClock().now() + UnplugNoticeLimitMs;
        FHandle->Context().Defer([self = shared_from_this(), until, probe = TUsbTransferPtr()](bool Last) mutable {
            std::lock_guard guard(self->FVerdictLock);
            if (self->Done())
                return true;   // the caller took the failure already
            // At the library's unload no probe goes out any more: the event thread may be gone.
            const TPresence presence = Last ? TPresence::pUnknown : self->LookForDevice(probe);
            if (presence == TPresence::pGone) {
                self->Complete(TTransferStatus::tsDeviceGone, self->FMoved);
                return true;
            }
            if (presence == TPresence::pUnknown && !Last && CurrentClock().now() < until)
                return false;
            self->Complete(TTransferStatus::tsFailed, self->FMoved);
            return true;
        });
    }

    enum class TPresence { pUnknown, pPresent, pGone };
    // One look: libusb no longer lists the device, or the probe's answer; without one a new
    // probe goes out (Probe holds it between looks).
    TPresence LookForDevice(TUsbTransferPtr& Probe) const {
        if (!DeviceListed())
            return TPresence::pGone;
        if (Probe && Probe->Done()) {
            const auto* answered = static_cast<const TLibUsbTransfer*>(Probe.get());
            const int status = answered->FLibUsbStatus;
            Probe.reset();
            if (status == LIBUSB_TRANSFER_COMPLETED || status == LIBUSB_TRANSFER_STALL)
                return TPresence::pPresent;
            if (status == LIBUSB_TRANSFER_NO_DEVICE)
                return TPresence::pGone;
            // No answer (a transfer error, or the probe's own time-out): ask again.
        }
        if (!Probe) {
            TUsbTransferPtr started = Control(FHandle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                              LIBUSB_DT_DEVICE << 8, 0, {}, DeviceDescriptorSize, ProbeTimeoutMs);
            if (started->Status() == TTransferStatus::tsDeviceGone)
                return TPresence::pGone;
            if (std::dynamic_pointer_cast<TLibUsbTransfer>(started))
                Probe = std::move(started);   // a refused submission is tried again next look
        }
        return TPresence::pUnknown;
    }

    // Whether libusb still lists the device of this transfer's handle.
    bool DeviceListed() const {
        libusb_device* device = libusb_get_device(FHandle->Handle());
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(FHandle->Context().Context(), &list);
        if (count < 0)
            return true;   // cannot tell: not taken for an unplug
        const bool listed = std::find(list, list + count, device) != list + count;
        libusb_free_device_list(list, 1);
        return listed;
    }

    std::shared_ptr<TLibUsbHandle> FHandle;
    bool FIn;
    libusb_transfer* FTransfer;
    std::vector<std::uint8_t> FBuffer;   // setup and data stage as libusb sends them
    std::size_t FDataOffset = 0;
    std::mutex FVerdictLock;             // the callback's outcome against a cancel
    bool FAwaitingVerdict = false;
    std::size_t FMoved = 0;
    bool FJudgeErrors = true;
    int FLibUsbStatus = LIBUSB_TRANSFER_COMPLETED;   // as libusb ended it, once done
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
        if (auto submitted = std::dynamic_pointer_cast<TLibUsbTransfer>(transfer))
            FBulk.emplace_back(Pipe, submitted);
        return transfer;
    }
    // A cancel that finds the device gone makes the abort report it, so the reader ends at
    // once with the lost device instead of waiting for a transfer libusb is still reaping.
    TUsbTransferPtr AbortPipe(std::uint32_t Pipe) override {
        bool gone = false;
        std::lock_guard guard(FLock);
        for (auto& [pipe, weak] : FBulk)
            if (pipe == Pipe)
                if (std::shared_ptr<TLibUsbTransfer> transfer = weak.lock())
                    gone = transfer->CancelTransfer() == LIBUSB_ERROR_NO_DEVICE || gone;
        return FinishedTransfer(gone ? TTransferStatus::tsDeviceGone : TTransferStatus::tsCompleted);
    }
    TUsbTransferPtr ResetPort() override { return FResets->Start(FHandle); }

private:
    std::shared_ptr<TLibUsbHandle> FHandle;
    TInterfaceDescription FInterface;
    std::shared_ptr<TResetKeeper> FResets;
    std::mutex FLock;
    std::vector<std::pair<std::uint32_t, std::weak_ptr<TLibUsbTransfer>>> FBulk;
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
        std::shared_ptr<TLibUsbContext> context = Context();
        libusb_device** list = nullptr;
        const ssize_t count = index < 0 || !context->Context() ? -1 : libusb_get_device_list(context->Context(), &list);
        if (count < 0) {
            ReportOpenFailure(DeviceName, LIBUSB_ERROR_NOT_FOUND);
            return nullptr;
        }
        std::shared_ptr<IEzUsbLink> link;
        int error = LIBUSB_ERROR_NOT_FOUND;
        std::vector<std::pair<std::vector<std::uint8_t>, libusb_device*>> found = LinkDevices(list, count);
        if (std::size_t(index) < found.size()) {
            libusb_device* device = found[std::size_t(index)].second;
            libusb_device_handle* raw = nullptr;
            error = libusb_open(device, &raw);
            if (error == 0) {
                auto handle = std::make_shared<TLibUsbHandle>(context, raw);
                error = handle->Claim();
                if (error == LIBUSB_ERROR_BUSY)
                    handle.reset();
                else
                    link = std::make_shared<TLibUsbLink>(std::move(handle), DescribeInterface(device), FResets);
            }
        }
        libusb_free_device_list(list, 1);
        if (!link)
            ReportOpenFailure(DeviceName, error);
        return link;
    }

private:
    // A device that is there but cannot be had is told apart from one that is not there: the
    // log says why, and errno (ENODEV, EBUSY, EACCES) is left for the caller of DeviceConnect.
    static void ReportOpenFailure(const std::string& DeviceName, int Error) {
        switch (Error) {
        case LIBUSB_ERROR_BUSY:
            syslog(LOG_ERR, "kslnk01: %s is in use by another program (its USB interface is claimed); "
                            "close that program and connect again", DeviceName.c_str());
            errno = EBUSY;
            break;
        case LIBUSB_ERROR_ACCESS:
            syslog(LOG_ERR, "kslnk01: access to %s was refused: the udev rule %s (packaging/%s, installed "
                            "in /etc/udev/rules.d/) is missing or not yet applied; install it, then unplug "
                            "and replug the instrument", DeviceName.c_str(), AccessRule, AccessRule);
            errno = EACCES;
            break;
        default:
            errno = ENODEV;
            break;
        }
    }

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
