/*
 * Serves libusb's calls against simulated EZ-USB devices and records how the library uses libusb,
 * all under one lock, FLock. The test's methods attach devices and script departures, errors and
 * stalls. The libusb methods map each pointer the library is given to a record in maps keyed by
 * that pointer: contexts, device lists, devices, handles, configuration descriptors and transfers.
 * A submitted transfer becomes a call on its device's simulated link, tracked in a TTransferSlot;
 * HandleEvents finds the slots whose callback is due, fills in each transfer with Finish, and runs
 * the callbacks in submission order with the lock released. Changes go through Changed, which
 * wakes event waits and the test's waits; misuse is noted once per kind in the violations record
 * and is not refused.
 */
#include "testing/libusb_standin/StandInBus.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace pellion::testing {

namespace {

// The FX2's CPU control register: a one-byte 0xA0 write there holds or releases the core,
// anywhere else the same request loads RAM.
constexpr std::uint16_t CpuControlRegister = 0xE600;
// StartControl uses this code to tell firmware loading apart from other vendor requests on the
// default pipe.
constexpr std::uint8_t FirmwareLoadRequest = 0xA0;
// libusb has no limit of its own here; a reset the test never lets end must not hang the
// process, so it gives up after this much real time.
constexpr std::int64_t ResetLimitMs = 30000;
// Calls of the simulated device end without telling anyone: an events wait looks again this
// often.
constexpr std::int64_t EventPollMs = 1;

// Transfer callbacks running on this thread: libusb_exit from inside one is forbidden.
thread_local int tDelivering = 0;

// Low byte first: the bytes {0x34, 0x12} give 0x1234. Two readable bytes are needed.
std::uint16_t Le16(const std::uint8_t* Bytes) {
    return std::uint16_t(Bytes[0] | (Bytes[1] << 8));
}

// With fewer than the 18 bytes of a device descriptor, every field stays zero rather than being
// filled in part.
libusb_device_descriptor ParseDeviceDescriptor(const std::vector<std::uint8_t>& Bytes) {
    libusb_device_descriptor d{};
    if (Bytes.size() < 18)
        return d;
    d.bLength = Bytes[0];
    d.bDescriptorType = Bytes[1];
    // Offsets follow the standard device descriptor layout; the 16-bit fields are little-endian.
    d.bcdUSB = Le16(&Bytes[2]);
    d.bDeviceClass = Bytes[4];
    d.bDeviceSubClass = Bytes[5];
    d.bDeviceProtocol = Bytes[6];
    d.bMaxPacketSize0 = Bytes[7];
    d.idVendor = Le16(&Bytes[8]);
    d.idProduct = Le16(&Bytes[10]);
    d.bcdDevice = Le16(&Bytes[12]);
    d.iManufacturer = Bytes[14];
    d.iProduct = Bytes[15];
    d.iSerialNumber = Bytes[16];
    d.bNumConfigurations = Bytes[17];
    return d;
}

// Any status not named here, such as a failed request, is reported as a stall.
libusb_transfer_status StatusOf(kslnk::TTransferStatus Status) {
    switch (Status) {
    case kslnk::TTransferStatus::tsCompleted: return LIBUSB_TRANSFER_COMPLETED;
    case kslnk::TTransferStatus::tsDeviceGone: return LIBUSB_TRANSFER_NO_DEVICE;
    case kslnk::TTransferStatus::tsCancelled: return LIBUSB_TRANSFER_CANCELLED;
    default: return LIBUSB_TRANSFER_STALL;   // the device refused the request
    }
}

} // namespace

// A configuration descriptor and what it points to, freed as one.
struct TStandInBus::TConfig {
    // Interface, Alternate and Endpoints are what the pointers inside Config refer to, so the
    // object must not move once GetConfig has wired them. It lives in FConfigs behind a unique_ptr
    // and is keyed by &Config.
    libusb_config_descriptor Config{};
    libusb_interface Interface{};
    libusb_interface_descriptor Alternate{};
    std::vector<libusb_endpoint_descriptor> Endpoints;
};

TStandInBus& TStandInBus::Instance() {
    // A function-local static, so it is made once on the first call from any thread and lives
    // until the process ends.
    static TStandInBus bus;
    return bus;
}

// ---- The test's side ----

std::shared_ptr<TBusDevice> TStandInBus::Attach(const TUsbPlace& Place,
                                                std::shared_ptr<kslnk::TSimulatedEzUsbDevice> Sim,
                                                std::uint16_t VendorId, std::uint16_t ProductId) {
    // The device only joins FDevices here; it gets libusb_device records when a device list is
    // asked for.
    auto device = std::make_shared<TBusDevice>();
    device->Place = Place;
    device->Sim = std::move(Sim);
    device->VendorId = VendorId;
    device->ProductId = ProductId;
    std::lock_guard guard(FLock);
    FDevices.push_back(device);
    return device;
}

// libusb's promise: the transfers of a device that leaves end at once with "no device".
void TStandInBus::Unplug(TBusDevice& Device) {
    {
        std::lock_guard guard(FLock);
        // Leaving now overrides any departure scheduled by FailTransfersInFlight.
        Device.LeavesAt = -1;
        for (auto& [transfer, slot] : FTransfers)
            if (slot.InFlight && slot.Handle->Device->Owner == &Device)
                slot.DeviceGone = true;
    }
    // A foreign device has no simulated side, so only its transfers are marked. The simulated
    // device is unplugged outside FLock, and Wake then takes the lock to notify waiters.
    if (Device.Sim)
        Device.Sim->Unplug();
    Wake();
}

// usbfs reaps what the device was doing as transfer errors; the hub sees it go a little later.
void TStandInBus::FailTransfersInFlight(TBusDevice& Device, std::int64_t LeavesAfterMs) {
    std::lock_guard guard(FLock);
    for (auto& [transfer, slot] : FTransfers)
        if (slot.InFlight && slot.Handle->Device->Owner == &Device && !slot.DeviceGone && !slot.Errored) {
            slot.Errored = true;
            // The simulated call is cancelled only while it still runs; a call that ended keeps
            // its result, but the slot still completes as an error.
            if (Device.Sim && !slot.Call->Done())
                Device.Sim->CancelCall(slot.Call);   // the device forgets it (unless it never returns)
        }
    // Example: with LeavesAfterMs 200 at clock 1000, LeavesAt becomes 1200, and the first
    // NoticeDepartures at or after 1200 unplugs the device. A negative value leaves LeavesAt as it
    // was.
    if (LeavesAfterMs >= 0)
        Device.LeavesAt = CurrentClock().now() + LeavesAfterMs;
    // Wakes a waiting HandleEvents, so the errored transfers are delivered without a poll
    // interval.
    Changed();
}

void TStandInBus::RefuseAccess(TBusDevice& Device, bool Refuse) {
    std::lock_guard guard(FLock);
    // Only Open reads this: handles already open keep working.
    Device.AccessRefused = Refuse;
}

void TStandInBus::StallNextBulkRead(TBusDevice& Device, std::size_t Bytes) {
    std::lock_guard guard(FLock);
    // One-shot: the next bulk IN submitted on any handle of this device clears the flag and stalls
    // after min(Bytes, its length) bytes.
    Device.StallBulk = true;
    Device.StallBulkAfter = Bytes;
}

void TStandInBus::HoldDepartureReaping(TBusDevice& Device, bool Hold) {
    std::lock_guard guard(FLock);
    // While held, Ready keeps the DeviceGone transfers waiting. Changed lets the waits check again
    // when the hold is lifted.
    Device.ReapingHeld = Hold;
    Changed();
}

void TStandInBus::Wake() {
    std::lock_guard guard(FLock);
    Changed();
}

void TStandInBus::DetachAll() {
    std::vector<std::shared_ptr<TBusDevice>> detached;
    {
        std::lock_guard guard(FLock);
        // The devices are copied and the list cleared under the lock; each one is unplugged
        // afterwards, because Unplug takes the lock itself.
        detached = FDevices;
        // Detached devices move to FDetached, so the libusb_device pointers the library still
        // holds stay valid, and their references still count in Counts.
        FDetached.insert(FDetached.end(), FDevices.begin(), FDevices.end());
        FDevices.clear();
        // Only the record is cleared; contexts, handles and transfers the library still holds stay
        // counted.
        FViolations.clear();
        FLog.clear();
        FCallbacks = 0;
    }
    for (auto& device : detached)
        Unplug(*device);
}

TStandInCounts TStandInBus::Counts() {
    std::lock_guard guard(FLock);
    return CountsLocked();
}

std::vector<std::string> TStandInBus::Violations() {
    std::lock_guard guard(FLock);
    return FViolations;
}

std::vector<std::string> TStandInBus::Log() {
    std::lock_guard guard(FLock);
    return FLog;
}

bool TStandInBus::WaitUntilCounts(const std::function<bool(const TStandInCounts&)>& Done, std::int64_t RealLimitMs) {
    // Done runs with FLock held, through CountsLocked, so it must not call back into the bus.
    return WaitUntil(RealLimitMs, [&] { return Done(CountsLocked()); });
}

bool TStandInBus::WaitUntil(std::int64_t RealLimitMs, const std::function<bool()>& Done) {
    std::unique_lock lock(FLock);
    Clock& clock = CurrentClock();
    // The predicate is checked again on each notify of FChanged until it holds or the deadline on
    // the current clock passes.
    return clock.waitUntil(lock, FChanged, clock.now() + RealLimitMs, {}, Done);
}

// ---- Under FLock ----

// Each kind once: a caller that repeats a fault in a loop must not grow the record for ever.
void TStandInBus::Violation(const std::string& Text) {
    // A linear search: each distinct text is stored once, in the order it first occurred.
    if (std::find(FViolations.begin(), FViolations.end(), Text) == FViolations.end())
        FViolations.push_back(Text);
}

std::shared_ptr<libusb_context> TStandInBus::ContextOf(libusb_context* Context) {
    // A null context means the default one, as in libusb; the result is null when that context was
    // never made or has exited.
    auto it = FContexts.find(Context ? Context : FDefaultContext);
    return it == FContexts.end() ? nullptr : it->second;
}

std::shared_ptr<libusb_context> TStandInBus::ContextById(int Id) const {
    // A linear scan by Id, for records that carry only their context's Id, such as libusb_device.
    for (const auto& [pointer, context] : FContexts)
        if (context->Id == Id)
            return context;
    return nullptr;
}

std::shared_ptr<libusb_device_handle> TStandInBus::HandleOf(libusb_device_handle* Handle) {
    auto it = FHandles.find(Handle);
    if (it != FHandles.end())
        return it->second;
    // Every caller turns the null result into an error code of its own, mostly
    // LIBUSB_ERROR_INVALID_PARAM.
    Violation("a device handle that is not open (closed, or never opened)");
    return nullptr;
}

bool TStandInBus::OnBus(const TBusDevice& Device) const {
    // A device must still be attached; a simulated one must also be plugged, while a foreign one
    // counts as on the bus for as long as it is attached.
    if (std::find_if(FDevices.begin(), FDevices.end(), [&](const auto& D) { return D.get() == &Device; }) ==
        FDevices.end())
        return false;
    return !Device.Sim || Device.Sim->Plugged();
}

// The device this enumeration stood for has left the bus since (or is off it now).
bool TStandInBus::Stale(const libusb_device& Device) const {
    const TBusDevice& owner = *Device.Owner;
    // Each enumeration records the device's departure count. Example: a device listed at count 0
    // that re-enumerates to count 1 makes the old libusb_device stale even though the device is on
    // the bus again; the next list makes a new record for count 1.
    return !OnBus(owner) || (owner.Sim && owner.Sim->Departures() != Device.Enumeration);
}

libusb_device* TStandInBus::Enumerate(TBusDevice& Device, int ContextId) {
    const std::uint32_t enumeration = Device.Sim ? Device.Sim->Departures() : 0;
    // The key is (context Id, departure count): listing the same device twice in one context gives
    // the same pointer, while a new context or a departure gives a new one. Records are never
    // erased, so every pointer handed out stays valid.
    std::unique_ptr<libusb_device>& found = Device.Enumerations[{ContextId, enumeration}];
    if (!found) {
        found = std::make_unique<libusb_device>();
        found->Owner = &Device;
        found->ContextId = ContextId;
        found->Enumeration = enumeration;
        found->Address = FNextAddress;
        // Addresses cycle through 1 to 127: from 5 the next is 6, and from 127 it is 127 % 127 + 1
        // = 1.
        FNextAddress = std::uint8_t(FNextAddress % 127 + 1);
        if (Device.Sim) {
            found->Descriptor = ParseDeviceDescriptor(Device.Sim->DeviceDescriptor());
            found->Interface = Device.Sim->ActiveInterface();
        } else {
            // A foreign device's 18-byte descriptor is built from its ids, low byte first: bcdUSB
            // {0, 2} is 0x0200, max packet 64, one configuration.
            found->Descriptor = ParseDeviceDescriptor({18, 1, 0, 2, 0, 0, 0, 64, std::uint8_t(Device.VendorId),
                                                       std::uint8_t(Device.VendorId >> 8),
                                                       std::uint8_t(Device.ProductId),
                                                       std::uint8_t(Device.ProductId >> 8), 0, 1, 0, 0, 0, 1});
        }
        // FKnownDevices is the set that Ref, Unref, GetConfig and Open check pointers against.
        FKnownDevices.insert(found.get());
    }
    return found.get();
}

// A transfer whose device left before its call ended is over: it completes as "no device"
// without waiting for the simulated device to end the call. A device whose leaving the hub
// notices now leaves the bus here.
void TStandInBus::NoticeDepartures() {
    const std::int64_t now = CurrentClock().now();
    for (const auto& device : FDevices)
        if (device->LeavesAt >= 0 && now >= device->LeavesAt) {
            device->LeavesAt = -1;
            if (device->Sim)
                device->Sim->Unplug();
        }
    // A transfer whose call already ended before the device went keeps its real result.
    for (auto& [transfer, slot] : FTransfers)
        if (slot.InFlight && !slot.DeviceGone && !slot.Errored && Stale(*slot.Handle->Device) && !slot.Call->Done())
            slot.DeviceGone = true;
}

// libusb's own time-out of a transfer: it is cancelled, and completes as timed out once the
// cancel has taken (a call that ignores it stays in flight, as a URB the kernel keeps).
void TStandInBus::NoticeTimeOuts() {
    const std::int64_t now = CurrentClock().now();
    for (auto& [transfer, slot] : FTransfers)
        if (slot.InFlight && !slot.TimedOut && slot.Deadline >= 0 && now >= slot.Deadline) {
            slot.TimedOut = true;
            // A stalled transfer needs no cancel: Ready treats TimedOut as its end.
            if (!slot.DeviceGone && !slot.Errored && !slot.Call->Done())
                slot.Handle->Device->Owner->Sim->CancelCall(slot.Call);
        }
}

// Its callback is due: its device went or failed it, or its call ended (a stalled one ends
// only by its cancel or time-out).
bool TStandInBus::Ready(const TTransferSlot& Slot) const {
    // The checks go in order of precedence. Example: a stalled transfer whose device has gone
    // becomes ready as "no device" without any cancel, unless reaping is held.
    if (Slot.DeviceGone)
        return !Slot.Handle->Device->Owner->ReapingHeld;
    if (Slot.Errored)
        return true;
    if (Slot.Stalled)
        return Slot.Cancelled || Slot.TimedOut;
    return Slot.Call->Done();
}

void TStandInBus::Changed() {
    // The counter lets a wait tell whether anything changed between its last check and its sleep.
    ++FChanges;
    FChanged.notify_all();
}

TStandInCounts TStandInBus::CountsLocked() const {
    TStandInCounts counts;
    counts.Contexts = FContexts.size();
    counts.OpenHandles = FHandles.size();
    counts.Transfers = FTransfers.size();
    counts.TransfersInFlight = InFlightLocked();
    counts.ResetsInProgress = FResets;
    // References are summed over current and detached devices. A negative count, which is already
    // recorded as a violation, adds zero.
    for (const auto& list : {std::cref(FDevices), std::cref(FDetached)})
        for (const auto& device : list.get())
            for (const auto& [key, enumeration] : device->Enumerations)
                counts.DeviceReferences += std::size_t(std::max(enumeration->References, 0));
    counts.Callbacks = FCallbacks;
    return counts;
}

std::size_t TStandInBus::InFlightLocked() const {
    // A transfer whose callback is still running counts as in flight, matching TStandInCounts.
    std::size_t count = FDelivering;
    for (const auto& [transfer, slot] : FTransfers)
        count += slot.InFlight ? 1 : 0;
    return count;
}

// ---- libusb's side ----

int TStandInBus::Init(libusb_context** Context) {
    std::lock_guard guard(FLock);
    // A second libusb_init(NULL) makes no new context and keeps no count, so one libusb_exit(NULL)
    // ends the default context.
    if (!Context && FDefaultContext)
        return LIBUSB_SUCCESS;   // the default context is made once
    auto context = std::make_shared<libusb_context>();
    // Context Ids only grow, so records of an exited context never match a new one.
    context->Id = FNextContextId++;
    FContexts[context.get()] = context;
    if (Context)
        *Context = context.get();
    else
        FDefaultContext = context.get();
    Changed();
    return LIBUSB_SUCCESS;
}

void TStandInBus::Exit(libusb_context* Context) {
    std::lock_guard guard(FLock);
    std::shared_ptr<libusb_context> context = ContextOf(Context);
    if (!context) {
        Violation("libusb_exit of a context that is not open");
        return;
    }
    // The context is still erased after these violations; handles left open keep their shared_ptr
    // to it.
    if (tDelivering > 0)
        Violation("libusb_exit from inside a transfer callback");
    if (std::any_of(FHandles.begin(), FHandles.end(), [&](const auto& H) { return H.second->Context == context; }))
        Violation("libusb_exit with device handles still open");
    FContexts.erase(context.get());
    if (context.get() == FDefaultContext)
        FDefaultContext = nullptr;
    Changed();
}

ssize_t TStandInBus::GetDeviceList(libusb_context* Context, libusb_device*** List) {
    std::lock_guard guard(FLock);
    std::shared_ptr<libusb_context> context = ContextOf(Context);
    if (!context || !List) {
        Violation("libusb_get_device_list without an open context");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Pending departures are noticed first, so a device due to leave is not listed.
    NoticeDepartures();
    std::vector<libusb_device*> found;
    for (const auto& device : FDevices)
        if (OnBus(*device))
            found.push_back(Enumerate(*device, context->Id));
    // The array is null-terminated. Example: two devices give an array of 3 entries, and 2 is
    // returned. FLists owns the array until it is freed.
    auto list = std::make_unique<libusb_device*[]>(found.size() + 1);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // libusb's list holds a reference on each listed device until it is freed with unref.
        ++found[i]->References;
        list[i] = found[i];
    }
    list[found.size()] = nullptr;
    *List = list.get();
    FLists[list.get()] = std::move(list);
    Changed();
    return ssize_t(found.size());
}

void TStandInBus::FreeDeviceList(libusb_device** List, bool Unref) {
    if (!List)
        return;
    std::lock_guard guard(FLock);
    auto it = FLists.find(List);
    if (it == FLists.end()) {
        Violation("libusb_free_device_list of a list libusb did not make (or freed twice)");
        return;
    }
    // The walk stops at the null terminator, and unrefs only when asked.
    for (libusb_device** device = List; Unref && *device; ++device)
        if (--(*device)->References < 0)
            Violation("a device unreferenced more often than referenced");
    FLists.erase(it);
    Changed();
}

void TStandInBus::Ref(libusb_device* Device) {
    std::lock_guard guard(FLock);
    if (!FKnownDevices.count(Device))
        Violation("libusb_ref_device of a device libusb did not list");
    else
        ++Device->References;
    Changed();
}

void TStandInBus::Unref(libusb_device* Device) {
    std::lock_guard guard(FLock);
    if (!FKnownDevices.count(Device))
        Violation("libusb_unref_device of a device libusb did not list");
    else if (--Device->References < 0)
        Violation("a device unreferenced more often than referenced");
    Changed();
}

int TStandInBus::GetConfig(libusb_device* Device, libusb_config_descriptor** Config) {
    std::lock_guard guard(FLock);
    if (!FKnownDevices.count(Device) || !Config) {
        Violation("libusb_get_active_config_descriptor of a device libusb did not list");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // A foreign device gets a descriptor without interfaces: bNumInterfaces stays 0 and interface
    // stays null.
    auto config = std::make_unique<TConfig>();
    config->Config.bLength = LIBUSB_DT_CONFIG_SIZE;
    config->Config.bDescriptorType = LIBUSB_DT_CONFIG;
    config->Config.bConfigurationValue = 1;
    if (Device->Owner->Sim) {
        const kslnk::TInterfaceDescription& from = Device->Interface;
        for (const kslnk::TPipeDescription& pipe : from.Pipes) {
            libusb_endpoint_descriptor endpoint{};
            endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
            endpoint.bEndpointAddress = pipe.EndpointAddress;
            // The low two bits of bmAttributes are the transfer type, as in the pipe type.
            endpoint.bmAttributes = std::uint8_t(pipe.PipeType & 3);
            endpoint.wMaxPacketSize = pipe.MaximumPacketSize;
            endpoint.bInterval = pipe.Interval;
            config->Endpoints.push_back(endpoint);
        }
        libusb_interface_descriptor& alt = config->Alternate;
        alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
        alt.bDescriptorType = LIBUSB_DT_INTERFACE;
        alt.bInterfaceNumber = from.InterfaceNumber;
        alt.bAlternateSetting = from.AlternateSetting;
        alt.bNumEndpoints = std::uint8_t(config->Endpoints.size());
        alt.bInterfaceClass = from.Class;
        alt.bInterfaceSubClass = from.SubClass;
        alt.bInterfaceProtocol = from.Protocol;
        // Endpoints is filled before this line and never resized afterwards, so the pointer into
        // it stays valid.
        alt.endpoint = config->Endpoints.empty() ? nullptr : config->Endpoints.data();
        config->Interface.altsetting = &alt;
        config->Interface.num_altsetting = 1;
        config->Config.bNumInterfaces = 1;
        config->Config.interface = &config->Interface;
    }
    *Config = &config->Config;
    // &config->Config is the pointer the library gets, and the key FreeConfig looks up; moving the
    // unique_ptr keeps the object at its address.
    FConfigs[&config->Config] = std::move(config);
    return LIBUSB_SUCCESS;
}

void TStandInBus::FreeConfig(libusb_config_descriptor* Config) {
    if (!Config)
        return;
    std::lock_guard guard(FLock);
    if (!FConfigs.erase(Config))
        Violation("libusb_free_config_descriptor of a descriptor libusb did not make (or freed twice)");
}

int TStandInBus::Open(libusb_device* Device, libusb_device_handle** Handle) {
    std::lock_guard guard(FLock);
    if (!FKnownDevices.count(Device) || !Handle) {
        Violation("libusb_open of a device libusb did not list");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Only recorded: the open still proceeds.
    if (Device->References <= 0)
        Violation("libusb_open of a device no one holds a reference to");
    TBusDevice& owner = *Device->Owner;
    // A foreign device is refused like a device with AccessRefused. This is checked before
    // staleness, so a refused device that left still answers LIBUSB_ERROR_ACCESS.
    if (!owner.Sim || owner.AccessRefused)
        return LIBUSB_ERROR_ACCESS;   // no rule gives this user the device
    std::shared_ptr<libusb_context> context = ContextById(Device->ContextId);
    if (!context) {
        Violation("libusb_open of a device whose context has exited");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Departures are noticed first, so a device due to leave answers LIBUSB_ERROR_NO_DEVICE rather
    // than opening.
    NoticeDepartures();
    if (Stale(*Device))
        return LIBUSB_ERROR_NO_DEVICE;
    auto handle = std::make_shared<libusb_device_handle>();
    handle->Context = context;
    handle->Device = Device;
    handle->Link = kslnk::OpenSimulatedLink(owner.Sim);
    // The handle holds a device reference, which Close gives back.
    ++Device->References;
    *Handle = handle.get();
    FHandles[handle.get()] = std::move(handle);
    Changed();
    return LIBUSB_SUCCESS;
}

void TStandInBus::Close(libusb_device_handle* Handle) {
    if (!Handle)
        return;
    std::lock_guard guard(FLock);
    std::shared_ptr<libusb_device_handle> handle = HandleOf(Handle);
    if (!handle)
        return;
    if (std::any_of(FTransfers.begin(), FTransfers.end(),
                    [&](const auto& T) { return T.second.InFlight && T.second.Handle == handle; }))
        Violation("libusb_close with transfers in flight on the handle");
    if (handle->Resets > 0)
        Violation("libusb_close while a reset runs on the handle");
    --handle->Device->References;
    // Slots and resets hold the handle through shared_ptr, so erasing it here does not free it
    // under them.
    FHandles.erase(Handle);   // transfers and resets still running keep the object itself
    Changed();
}

int TStandInBus::SetAutoDetach(libusb_device_handle* Handle) {
    std::lock_guard guard(FLock);
    return HandleOf(Handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

int TStandInBus::Claim(libusb_device_handle* Handle, int Interface) {
    std::lock_guard guard(FLock);
    std::shared_ptr<libusb_device_handle> handle = HandleOf(Handle);
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (Stale(*handle->Device))
        return LIBUSB_ERROR_NO_DEVICE;
    // The simulated device has one interface, the one it reports; any other number is not found.
    if (Interface != handle->Device->Interface.InterfaceNumber)
        return LIBUSB_ERROR_NOT_FOUND;
    // usbfs gives an interface to one handle at a time, whichever program holds it.
    const TBusDevice* owner = handle->Device->Owner;
    // The conflict is found through Owner, so handles from other contexts or enumerations of the
    // same instrument block the claim too. A second claim by the same handle succeeds.
    if (std::any_of(FHandles.begin(), FHandles.end(), [&](const auto& H) {
            return H.second != handle && H.second->Claimed && H.second->Device->Owner == owner;
        }))
        return LIBUSB_ERROR_BUSY;
    handle->Claimed = true;
    return LIBUSB_SUCCESS;
}

int TStandInBus::Release(libusb_device_handle* Handle, int Interface) {
    std::lock_guard guard(FLock);
    std::shared_ptr<libusb_device_handle> handle = HandleOf(Handle);
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!handle->Claimed || Interface != handle->Device->Interface.InterfaceNumber)
        return LIBUSB_ERROR_NOT_FOUND;
    handle->Claimed = false;
    // Claimed is cleared even when the device left, and then LIBUSB_ERROR_NO_DEVICE is reported.
    return Stale(*handle->Device) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

libusb_transfer* TStandInBus::Alloc(int IsoPackets) {
    if (IsoPackets < 0)
        return nullptr;
    // Room for the iso packet descriptors follows the struct. Example: IsoPackets 0 gives
    // sizeof(libusb_transfer). calloc zeroes every field.
    const std::size_t size =
        sizeof(libusb_transfer) + std::size_t(IsoPackets) * sizeof(libusb_iso_packet_descriptor);
    std::unique_ptr<libusb_transfer, TFree> memory(static_cast<libusb_transfer*>(std::calloc(1, size)));
    if (!memory)
        return nullptr;
    memory->num_iso_packets = IsoPackets;
    libusb_transfer* transfer = memory.get();
    std::lock_guard guard(FLock);
    // The new slot is not in flight until Submit.
    FTransfers[transfer].Memory = std::move(memory);
    Changed();
    return transfer;
}

void TStandInBus::Free(libusb_transfer* Transfer) {
    if (!Transfer)
        return;
    std::lock_guard guard(FLock);
    auto it = FTransfers.find(Transfer);
    if (it == FTransfers.end()) {
        Violation("libusb_free_transfer of a transfer libusb did not allocate (or freed twice)");
        return;
    }
    if (it->second.InFlight) {
        // libusb would free memory it still completes into; keep it, so the fault shows here only.
        Violation("libusb_free_transfer of a transfer in flight");
        // FAbandoned keeps the memory until the bus itself ends.
        FAbandoned.push_back(std::move(it->second.Memory));
    } else if (Transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) {
        std::free(Transfer->buffer);
    }
    FTransfers.erase(it);
    Changed();
}

// A control transfer's setup packet decides which operation of the simulated device it is.
kslnk::TUsbTransferPtr TStandInBus::StartControl(kslnk::IEzUsbLink& Link, const libusb_transfer& Transfer,
                                                 TTransferSlot& Slot) {
    const std::uint8_t* setup = Transfer.buffer;
    const std::uint8_t requestType = setup[0], request = setup[1];
    // The setup packet is bmRequestType, bRequest, then wValue, wIndex and wLength, each
    // little-endian.
    const std::uint16_t value = Le16(setup + 2), index = Le16(setup + 4), length = Le16(setup + 6);
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    // Example: requestType 0xC0 is IN, type 2 (vendor), recipient 0 (device).
    const std::uint8_t type = (requestType >> 5) & 3, recipient = requestType & 0x1F;
    Slot.In = in;
    Slot.DataOffset = LIBUSB_CONTROL_SETUP_SIZE;
    Slot.Capacity = length;
    // Submit has checked that the buffer holds the setup packet plus wLength bytes.
    const std::vector<std::uint8_t> out =
        in ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(setup + LIBUSB_CONTROL_SETUP_SIZE,
                                                                      setup + LIBUSB_CONTROL_SETUP_SIZE + length);
    // The string descriptor's index is the low byte of wValue, and wIndex is its language. Any
    // other standard request fails, and StatusOf reports that as a stall.
    if (type == 0) {   // standard: only the two descriptors the library reads
        if (in && recipient == 0 && request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
            if ((value >> 8) == LIBUSB_DT_DEVICE)
                return Link.GetDeviceDescriptor();
            if ((value >> 8) == LIBUSB_DT_STRING)
                return Link.GetStringDescriptor(std::uint8_t(value), index);
        }
        return kslnk::FinishedTransfer(kslnk::TTransferStatus::tsFailed);
    }
    if (type == 2 && request == FirmwareLoadRequest && !in) {
        // A one-byte write to the CPU control register holds or releases the core; any other 0xA0
        // OUT loads its bytes into RAM at wValue.
        if (value == CpuControlRegister && length == 1)
            return Link.VendorRequest({FirmwareLoadRequest, value, index, 1, 0, out[0]});
        return Link.AnchorDownload(value, out);
    }
    // Direction is 1 for IN; only an IN request asks for wLength bytes back.
    return Link.VendorOrClassRequest({std::uint8_t(in ? 1 : 0), type, recipient, request, value, index}, out,
                                     in ? length : 0);
}

int TStandInBus::Submit(libusb_transfer* Transfer) {
    std::lock_guard guard(FLock);
    auto it = FTransfers.find(Transfer);
    if (it == FTransfers.end()) {
        Violation("libusb_submit_transfer of a transfer libusb did not allocate");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    TTransferSlot& slot = it->second;
    // A transfer that is still in flight cannot be submitted again.
    if (slot.InFlight)
        return LIBUSB_ERROR_BUSY;
    // A device past its LeavesAt is unplugged here, so the staleness check below answers
    // LIBUSB_ERROR_NO_DEVICE.
    NoticeDepartures();
    std::shared_ptr<libusb_device_handle> handle = HandleOf(Transfer->dev_handle);
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!Transfer->callback || (Transfer->length > 0 && !Transfer->buffer) || Transfer->length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (Stale(*handle->Device))
        return LIBUSB_ERROR_NO_DEVICE;
    // Only the memory survives, so flags of a previous submission such as Cancelled, TimedOut or
    // Stalled cannot leak into this one.
    TTransferSlot fresh;   // nothing of its last submission stays
    fresh.Memory = std::move(slot.Memory);
    slot = std::move(fresh);
    kslnk::IEzUsbLink& link = *handle->Link;
    // LeavesAt is non-negative only between FailTransfersInFlight and the departure, so transfers
    // submitted then end at once as errors without reaching the simulated device.
    if (handle->Device->Owner->LeavesAt >= 0) {   // it no longer answers: usbfs reaps it as an error
        slot.Call = kslnk::FinishedTransfer(kslnk::TTransferStatus::tsFailed);
        slot.Errored = true;
    } else switch (Transfer->type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL:
        // The length must cover the setup packet plus wLength. Example: wLength 64 needs a length
        // of at least 72.
        if (std::size_t(Transfer->length) < LIBUSB_CONTROL_SETUP_SIZE ||
            std::size_t(Transfer->length) < LIBUSB_CONTROL_SETUP_SIZE + Le16(Transfer->buffer + 6))
            return LIBUSB_ERROR_INVALID_PARAM;
        slot.Call = StartControl(link, *Transfer, slot);
        break;
    case LIBUSB_TRANSFER_TYPE_BULK: {
        const auto& pipes = handle->Device->Interface.Pipes;
        auto pipe = std::find_if(pipes.begin(), pipes.end(), [&](const kslnk::TPipeDescription& P) {
            return P.EndpointAddress == Transfer->endpoint;
        });
        // The endpoint must be a bulk pipe of the interface; BulkRead takes the pipe's position in
        // Pipes, not its address.
        if (pipe == pipes.end() || pipe->PipeType != LIBUSB_TRANSFER_TYPE_BULK)
            return LIBUSB_ERROR_NOT_FOUND;
        if (!(Transfer->endpoint & LIBUSB_ENDPOINT_IN))
            return LIBUSB_ERROR_NOT_SUPPORTED;   // the instrument's OUT pipe is never written
        slot.In = true;
        slot.Capacity = std::size_t(Transfer->length);
        slot.Call = link.BulkRead(std::uint32_t(pipe - pipes.begin()), slot.Capacity);
        TBusDevice& owner = *handle->Device->Owner;
        // The read is still started on the device, but a stalled slot's result ignores its data.
        if (owner.StallBulk) {
            owner.StallBulk = false;
            slot.Stalled = true;
            slot.Moved = std::min(owner.StallBulkAfter, slot.Capacity);
        }
        break;
    }
    default:
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    slot.InFlight = true;
    // Sequences grow with each submission. HandleEvents delivers in this order and uses the number
    // to tell a resubmission from the submission it collected.
    slot.Sequence = FNextSequence++;
    slot.Handle = handle;
    // A timeout of 0 sets no deadline, so NoticeTimeOuts never ends this transfer.
    if (Transfer->timeout > 0)
        slot.Deadline = CurrentClock().now() + std::int64_t(Transfer->timeout);
    // This very call may have sent the device off the bus (its firmware started): what was
    // still pending on it is over; the call itself finished before the device left.
    NoticeDepartures();
    Changed();
    return LIBUSB_SUCCESS;
}

int TStandInBus::Cancel(libusb_transfer* Transfer) {
    std::lock_guard guard(FLock);
    auto it = FTransfers.find(Transfer);
    if (it == FTransfers.end()) {
        Violation("libusb_cancel_transfer of a transfer libusb did not allocate");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    TTransferSlot& slot = it->second;
    // A second cancel, or a cancel of a finished transfer, gets LIBUSB_ERROR_NOT_FOUND.
    if (!slot.InFlight || slot.Cancelled)
        return LIBUSB_ERROR_NOT_FOUND;
    // usbfs cannot discard a URB of a device that has gone; libusb completes it as "no device".
    NoticeDepartures();
    // This cancel is neither logged nor marked. While reaping is held, the transfer stays in
    // flight and further cancels keep answering this.
    if (slot.DeviceGone)
        return LIBUSB_ERROR_NO_DEVICE;
    slot.Cancelled = true;
    FLog.push_back("cancel");
    // A call scripted never to return ignores it: then the transfer stays in flight.
    if (!slot.Errored && !slot.TimedOut)
        slot.Handle->Device->Owner->Sim->CancelCall(slot.Call);
    Changed();
    return LIBUSB_SUCCESS;
}

// Under FLock: the outcome goes into the caller's transfer as libusb reports it; the bytes
// of an IN transfer land in its buffer behind the setup packet.
void TStandInBus::Finish(TTransferSlot& Slot) {
    // The outcome is written into the transfer memory the slot owns; buffer is the caller's.
    libusb_transfer& t = *Slot.Memory;
    t.actual_length = 0;
    if (Slot.Stalled) {   // what it moved before it stalled stays, whatever ended it
        // DataOffset is the setup packet's 8 bytes for a control transfer, so the fill lands
        // behind it.
        std::memset(t.buffer + Slot.DataOffset, StalledFill, Slot.Moved);
        t.actual_length = int(Slot.Moved);
    }
    if (Slot.DeviceGone)
        t.status = LIBUSB_TRANSFER_NO_DEVICE;
    else if (Slot.Errored)
        t.status = LIBUSB_TRANSFER_ERROR;
    else if (Slot.Stalled)
        t.status = Slot.TimedOut ? LIBUSB_TRANSFER_TIMED_OUT : LIBUSB_TRANSFER_CANCELLED;
    else if (Slot.TimedOut && Slot.Call->Status() != kslnk::TTransferStatus::tsCompleted)
        t.status = LIBUSB_TRANSFER_TIMED_OUT;
    else
        t.status = StatusOf(Slot.Call->Status());
    // Stalled, gone and errored transfers copy no data; a stalled one keeps the Moved count set
    // above.
    if (Slot.Stalled || t.status == LIBUSB_TRANSFER_NO_DEVICE || t.status == LIBUSB_TRANSFER_ERROR)
        return;
    if (Slot.In) {
        const std::vector<std::uint8_t>& data = Slot.Call->Data();
        // Example: capacity 512, with a call that reports 600 bytes transferred and 600 bytes of
        // data, copies 512.
        const std::size_t count = std::min({data.size(), Slot.Capacity, Slot.Call->BytesTransferred()});
        std::memcpy(t.buffer + Slot.DataOffset, data.data(), count);
        t.actual_length = int(count);
    } else {
        // For an OUT transfer, the bytes sent are reported, capped at the capacity.
        t.actual_length = int(std::min(Slot.Call->BytesTransferred(), Slot.Capacity));
    }
}

int TStandInBus::HandleEvents(libusb_context* Context, const timeval* Timeout, int* Completed) {
    std::unique_lock lock(FLock);
    std::shared_ptr<libusb_context> context = ContextOf(Context);
    if (!context) {
        Violation("libusb_handle_events on a context that is not open");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Clock& clock = CurrentClock();
    // Example: a tv of {1, 500000} gives a limit 1500 ms ahead. A null tv gives a limit of now, so
    // the loop checks once and does not wait.
    const std::int64_t limit =
        clock.now() + (Timeout ? std::int64_t(Timeout->tv_sec) * 1000 + Timeout->tv_usec / 1000 : 0);
    std::vector<TDelivery> ready;
    for (;;) {
        NoticeDepartures();
        NoticeTimeOuts();
        // Only transfers of this context are delivered here.
        for (auto& [transfer, slot] : FTransfers)
            if (slot.InFlight && slot.Handle->Context == context && Ready(slot))
                ready.push_back({transfer, slot.Sequence});
        if (!ready.empty() || (Completed && *Completed) || clock.now() >= limit)
            break;
        // The wait lasts at most EventPollMs, because simulated calls end without calling Changed;
        // any change seen through FChanges ends it early.
        const std::uint64_t seen = FChanges;
        clock.waitUntil(lock, FChanged, std::min(limit, clock.now() + EventPollMs), {},
                        [&] { return FChanges != seen; });
    }
    // Transfers found ready together are delivered in submission order.
    std::sort(ready.begin(), ready.end(),
              [](const TDelivery& A, const TDelivery& B) { return A.Sequence < B.Sequence; });
    for (const TDelivery& delivery : ready) {
        // An earlier callback may have freed or resubmitted this one, as libusb allows.
        auto it = FTransfers.find(delivery.Transfer);
        // A transfer is skipped when it was freed, already delivered by another thread's wait, or
        // resubmitted with a new Sequence.
        if (it == FTransfers.end() || !it->second.InFlight || it->second.Sequence != delivery.Sequence)
            continue;
        TTransferSlot& slot = it->second;
        // The slot is finished and cleared before the lock is released, so the callback may
        // resubmit or free the transfer. Dropping Handle releases the slot's hold on a handle that
        // may already be closed.
        Finish(slot);
        slot.InFlight = false;
        slot.Call.reset();
        slot.Handle.reset();
        // FDelivering keeps the transfer counted in flight until its callback returns. tDelivering
        // lets Exit see a call made from inside a callback. The lock is released so the callback
        // can call libusb again without deadlock.
        ++FDelivering;
        lock.unlock();
        ++tDelivering;
        delivery.Transfer->callback(delivery.Transfer);
        --tDelivering;
        lock.lock();
        --FDelivering;
        ++FCallbacks;
        Changed();
    }
    return LIBUSB_SUCCESS;
}

// libusb's reset blocks until the port has been reset (or the device is found gone).
int TStandInBus::Reset(libusb_device_handle* Handle) {
    std::shared_ptr<libusb_device_handle> handle;
    {
        std::lock_guard guard(FLock);
        // The shared_ptr keeps the handle for the whole reset, even if the library closes it
        // meanwhile.
        handle = HandleOf(Handle);
        if (!handle)
            return LIBUSB_ERROR_INVALID_PARAM;
        // A device that has left answers LIBUSB_ERROR_NOT_FOUND here, not LIBUSB_ERROR_NO_DEVICE.
        if (Stale(*handle->Device))
            return LIBUSB_ERROR_NOT_FOUND;
        ++handle->Resets;
        ++FResets;
        FLog.push_back("reset");
        Changed();
    }
    // The reset is counted and logged under the lock, then waited on without it, so other threads'
    // libusb calls and event waits go on.
    kslnk::TUsbTransferPtr call = handle->Link->ResetPort();
    const bool ended = call->WaitFor(ResetLimitMs);
    std::lock_guard guard(FLock);
    --handle->Resets;
    --FResets;
    FLog.push_back("reset done");
    Changed();
    // Even a reset that hit the limit is counted as done and logged before it reports
    // LIBUSB_ERROR_IO.
    if (!ended) {
        Violation("a port reset the test never let end");
        return LIBUSB_ERROR_IO;
    }
    switch (call->Status()) {
    case kslnk::TTransferStatus::tsCompleted: return LIBUSB_SUCCESS;
    // A device that went during the reset is reported as not found.
    case kslnk::TTransferStatus::tsDeviceGone: return LIBUSB_ERROR_NOT_FOUND;
    default: return LIBUSB_ERROR_IO;
    }
}

} // namespace pellion::testing

namespace pellion::testing {

libusb_device* TStandInBus::DeviceOf(libusb_device_handle* Handle) {
    std::lock_guard guard(FLock);
    std::shared_ptr<libusb_device_handle> handle = HandleOf(Handle);
    // No reference is added for the returned device.
    return handle ? handle->Device : nullptr;
}

} // namespace pellion::testing
