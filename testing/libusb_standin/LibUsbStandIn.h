#pragma once
// The tests' libusb: a shared library with libusb-1.0's soname that serves libusb's API over a
// bus of simulated EZ-USB instruments, so the shipped link library runs unchanged against the
// test stand's device. A test program links it first on its run path; this header is how the
// test puts devices on the bus, scripts their faults and checks what the library did with
// libusb. Thread-safe.

#include "instrument_link/driver/sim/SimFirmware.h"
#include "instrument_link/driver/sim/SimulatedEzUsb.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define PELLION_STANDIN_API __attribute__((visibility("default")))

namespace pellion::testing {

// Where a device sits: its bus and the hub ports from the root down.
struct TUsbPlace {
    std::uint8_t Bus = 1;
    std::vector<std::uint8_t> Ports{1};
};

// One simulated instrument on the stand-in's bus. Every call runs inside the stand-in, on its
// own copy of the simulated device.
class IStandInDevice {
public:
    virtual ~IStandInDevice() = default;

    // The bus.
    virtual void Unplug() = 0;
    virtual void Plug() = 0;
    // Waits (up to RealLimitMs of real time) until the device is on the bus again after it
    // re-enumerated; false when it did not come back in that time.
    virtual bool WaitUntilOnBus(std::int64_t RealLimitMs) = 0;
    virtual std::uint32_t Departures() = 0;
    virtual void SetRenumerationDelay(std::int64_t Ms) = 0;
    // Linux usbfs reaps the transfers of a device that is unplugged as plain transfer errors
    // before the hub has seen it go: the transfers in flight end as LIBUSB_TRANSFER_ERROR, so
    // do those submitted meanwhile, and the device leaves the bus LeavesAfterMs later. With a
    // negative LeavesAfterMs it stays: a glitch on the bus that only those transfers see.
    virtual void FailTransfersInFlight(std::int64_t LeavesAfterMs) = 0;
    // Opening it is refused (no udev rule gives this user the device, or the rule is not yet
    // applied after a re-enumeration): libusb_open answers LIBUSB_ERROR_ACCESS.
    virtual void RefuseAccess(bool Refuse) = 0;
    // The next bulk read moves Bytes (StalledFill each) and then waits until it is cancelled,
    // times out or its device leaves: what it moved stays in its actual_length.
    virtual void StallNextBulkRead(std::size_t Bytes) = 0;
    // libusb completes the transfers of a departed device only once it has processed the
    // departure; until then a cancel of one answers "no device". Held, that moment waits.
    virtual void HoldDepartureReaping(bool Hold) = 0;

    // Faults and what reached the device.
    virtual void ScriptFault(std::uint32_t Code, kslnk::TSimFault Fault, int Times = 1) = 0;
    virtual std::size_t HungCalls() = 0;
    virtual void ReleaseHungCalls(std::uint8_t Fill) = 0;
    virtual int ResetCount() = 0;
    virtual int CallCount(std::uint32_t Code) = 0;
    // Waits (up to RealLimitMs of real time) until the library has made Count calls of Code.
    virtual bool WaitForCalls(std::uint32_t Code, int Count, std::int64_t RealLimitMs) = 0;
    virtual std::vector<kslnk::TSimRequest> Requests() = 0;

    // The instrument behind the firmware.
    virtual std::array<std::uint8_t, 2> DecaySampleBytes(std::size_t Index, std::size_t DataSize) = 0;
    virtual std::vector<kslnk::TSimLoadStep> LoadSteps() = 0;
    virtual std::vector<std::uint8_t> Ram(std::uint32_t Address, std::size_t Length) = 0;
    virtual void StoreValidRecords(std::uint8_t Memory) = 0;
    virtual std::vector<std::uint8_t> PeekMemory(std::uint8_t Memory, std::uint16_t Address, std::size_t Length) = 0;
};

inline constexpr std::uint8_t StalledFill = 0x5C;

// What the library holds of libusb right now.
struct TStandInCounts {
    std::size_t Contexts = 0;
    std::size_t OpenHandles = 0;
    std::size_t Transfers = 0;           // allocated and not freed
    std::size_t TransfersInFlight = 0;   // submitted, callback not yet returned
    std::size_t ResetsInProgress = 0;
    std::size_t DeviceReferences = 0;    // held by the library on any device
    std::size_t Callbacks = 0;           // completions delivered since the bus was cleared
};

class IStandInBus {
public:
    virtual ~IStandInBus() = default;

    // An instrument with its firmware running or not; ProductId as its firmware reports it.
    virtual std::shared_ptr<IStandInDevice> AttachInstrument(const TUsbPlace& Place, bool FirmwareRunning,
                                                             std::uint16_t ProductId = 4) = 0;
    // An FX2 without an EEPROM: the controller maker's ids until firmware is loaded.
    virtual std::shared_ptr<IStandInDevice> AttachBlankController(const TUsbPlace& Place) = 0;
    // Some other USB device, which the library must pass over (opening it is refused).
    virtual void AttachForeign(const TUsbPlace& Place, std::uint16_t VendorId, std::uint16_t ProductId) = 0;
    // Unplugs every device, forgets them and clears the record below.
    virtual void DetachAll() = 0;

    virtual TStandInCounts Counts() = 0;
    // Uses of libusb that its documentation forbids (closing a handle with transfers in
    // flight, freeing a submitted transfer, exiting from inside a callback, ...).
    virtual std::vector<std::string> Violations() = 0;
    // The order of the library's cancels and resets: "cancel", "reset", "reset done".
    virtual std::vector<std::string> Log() = 0;
    // Waits (up to RealLimitMs of real time) until Done holds for the counts; false when it
    // did not in that time.
    virtual bool WaitUntil(const std::function<bool(const TStandInCounts&)>& Done, std::int64_t RealLimitMs) = 0;
    // No transfer in flight and no reset running.
    bool WaitUntilSettled(std::int64_t RealLimitMs) {
        return WaitUntil([](const TStandInCounts& C) { return C.TransfersInFlight == 0 && C.ResetsInProgress == 0; },
                         RealLimitMs);
    }
};

// The bus of this process's libusb stand-in.
PELLION_STANDIN_API IStandInBus& LibUsbStandIn();

} // namespace pellion::testing
