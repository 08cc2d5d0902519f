#pragma once
// Inside the libusb stand-in: the bus of simulated devices, libusb's objects (contexts, device
// handles, transfers, device lists, configuration descriptors) and the rules libusb documents
// for them. A libusb call lands in one method of TStandInBus; a forbidden use is recorded as a
// violation and answered without touching freed memory.
// Thread-safe: one lock over the registry; transfer callbacks run without it, on the thread
// that handles events, as libusb runs them.

#include "testing/libusb_standin/LibUsbStandIn.h"

#pragma GCC visibility push(default)   // the libusb functions this library defines are its exports
#include <libusb.h>
#pragma GCC visibility pop

#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace pellion::testing {

struct TBusDevice;

} // namespace pellion::testing

// libusb's opaque types, as this stand-in keeps them.
struct libusb_context {
    int Id = 0;
};

// One enumeration of a device for one context: a device that re-enumerates is a new one.
struct libusb_device {
    pellion::testing::TBusDevice* Owner = nullptr;
    int ContextId = 0;
    std::uint32_t Enumeration = 0;   // the simulated device's departures when it was found
    std::uint8_t Address = 0;
    libusb_device_descriptor Descriptor{};
    pellion::kslnk::TInterfaceDescription Interface;
    int References = 0;
};

struct libusb_device_handle {
    std::shared_ptr<libusb_context> Context;
    libusb_device* Device = nullptr;
    std::shared_ptr<pellion::kslnk::IEzUsbLink> Link;   // the simulated device's operations
    bool Claimed = false;
    std::size_t Resets = 0;
};

namespace pellion::testing {

// A device on the bus, with every enumeration any context made of it.
struct TBusDevice {
    TUsbPlace Place;
    std::shared_ptr<kslnk::TSimulatedEzUsbDevice> Sim;   // null: a foreign device
    std::uint16_t VendorId = 0, ProductId = 0;           // a foreign device's ids
    bool AccessRefused = false;                          // no rule gives this user the device
    // Leaving the bus as Linux usbfs sees it: its transfers end as transfer errors until the
    // hub notices, at this time on the stand-in's clock (-1: not leaving).
    std::int64_t LeavesAt = -1;
    std::size_t StallBulkAfter = 0;                      // the next bulk read moves this and waits
    bool StallBulk = false;
    bool ReapingHeld = false;                            // its departed transfers wait
    std::map<std::pair<int, std::uint32_t>, std::unique_ptr<libusb_device>> Enumerations;
};

class TStandInBus {
public:
    static TStandInBus& Instance();

    // The test's side.
    std::shared_ptr<TBusDevice> Attach(const TUsbPlace& Place, std::shared_ptr<kslnk::TSimulatedEzUsbDevice> Sim,
                                       std::uint16_t VendorId = 0, std::uint16_t ProductId = 0);
    void Unplug(TBusDevice& Device);
    void FailTransfersInFlight(TBusDevice& Device, std::int64_t LeavesAfterMs);
    void RefuseAccess(TBusDevice& Device, bool Refuse);
    void StallNextBulkRead(TBusDevice& Device, std::size_t Bytes);
    void HoldDepartureReaping(TBusDevice& Device, bool Hold);
    void Wake();   // something changed inside a simulated device
    void DetachAll();
    TStandInCounts Counts();
    std::vector<std::string> Violations();
    std::vector<std::string> Log();
    bool WaitUntilCounts(const std::function<bool(const TStandInCounts&)>& Done, std::int64_t RealLimitMs);
    // Waits until Done (called under the registry's lock) holds after some change on the bus.
    bool WaitUntil(std::int64_t RealLimitMs, const std::function<bool()>& Done);

    // libusb's side.
    int Init(libusb_context** Context);
    void Exit(libusb_context* Context);
    ssize_t GetDeviceList(libusb_context* Context, libusb_device*** List);
    void FreeDeviceList(libusb_device** List, bool Unref);
    void Ref(libusb_device* Device);
    void Unref(libusb_device* Device);
    int GetConfig(libusb_device* Device, libusb_config_descriptor** Config);
    void FreeConfig(libusb_config_descriptor* Config);
    int Open(libusb_device* Device, libusb_device_handle** Handle);
    void Close(libusb_device_handle* Handle);
    int SetAutoDetach(libusb_device_handle* Handle);
    int Claim(libusb_device_handle* Handle, int Interface);
    int Release(libusb_device_handle* Handle, int Interface);
    libusb_transfer* Alloc(int IsoPackets);
    void Free(libusb_transfer* Transfer);
    int Submit(libusb_transfer* Transfer);
    int Cancel(libusb_transfer* Transfer);
    int HandleEvents(libusb_context* Context, const timeval* Timeout, int* Completed);
    int Reset(libusb_device_handle* Handle);
    libusb_device* DeviceOf(libusb_device_handle* Handle);

private:
    struct TFree {
        void operator()(libusb_transfer* Transfer) const { std::free(Transfer); }
    };
    struct TTransferSlot {
        std::unique_ptr<libusb_transfer, TFree> Memory;
        bool InFlight = false;
        std::uint64_t Sequence = 0;
        std::shared_ptr<libusb_device_handle> Handle;
        kslnk::TUsbTransferPtr Call;   // the simulated device's call behind it
        bool In = false;
        std::size_t DataOffset = 0;    // the setup packet of a control transfer
        std::size_t Capacity = 0;      // its data stage, or a bulk transfer's length
        bool Cancelled = false;
        bool DeviceGone = false;       // its device left the bus before the call ended
        bool Errored = false;          // reaped as a transfer error (its device is leaving)
        std::int64_t Deadline = -1;    // its own time-out, on the stand-in's clock
        bool TimedOut = false;
        bool Stalled = false;          // moved Moved bytes, then waits for its end
        std::size_t Moved = 0;
    };
    struct TConfig;
    struct TDelivery {
        libusb_transfer* Transfer;
        std::uint64_t Sequence;
    };

    // Under FLock.
    void Violation(const std::string& Text);
    std::shared_ptr<libusb_context> ContextOf(libusb_context* Context);
    std::shared_ptr<libusb_context> ContextById(int Id) const;
    std::shared_ptr<libusb_device_handle> HandleOf(libusb_device_handle* Handle);
    libusb_device* Enumerate(TBusDevice& Device, int ContextId);
    bool OnBus(const TBusDevice& Device) const;
    bool Stale(const libusb_device& Device) const;
    void NoticeDepartures();   // also: devices whose leaving the hub notices now
    void NoticeTimeOuts();
    bool Ready(const TTransferSlot& Slot) const;
    std::size_t InFlightLocked() const;
    TStandInCounts CountsLocked() const;
    void Changed();   // wakes every wait on the registry
    kslnk::TUsbTransferPtr StartControl(kslnk::IEzUsbLink& Link, const libusb_transfer& Transfer, TTransferSlot& Slot);
    void Finish(TTransferSlot& Slot);   // puts the call's outcome into the libusb transfer

    std::mutex FLock;
    std::condition_variable_any FChanged;
    std::vector<std::shared_ptr<TBusDevice>> FDevices;
    std::vector<std::shared_ptr<TBusDevice>> FDetached;   // their libusb devices may still be held
    std::set<const libusb_device*> FKnownDevices;
    std::map<libusb_context*, std::shared_ptr<libusb_context>> FContexts;
    libusb_context* FDefaultContext = nullptr;
    std::map<libusb_device_handle*, std::shared_ptr<libusb_device_handle>> FHandles;
    std::map<libusb_transfer*, TTransferSlot> FTransfers;
    std::vector<std::unique_ptr<libusb_transfer, TFree>> FAbandoned;   // freed while in flight
    std::map<libusb_device**, std::unique_ptr<libusb_device*[]>> FLists;
    std::map<const libusb_config_descriptor*, std::unique_ptr<TConfig>> FConfigs;
    std::vector<std::string> FViolations, FLog;
    int FNextContextId = 1;
    std::uint8_t FNextAddress = 1;
    std::uint64_t FNextSequence = 1;
    std::uint64_t FChanges = 0;
    std::size_t FDelivering = 0, FResets = 0, FCallbacks = 0;
};

} // namespace pellion::testing
