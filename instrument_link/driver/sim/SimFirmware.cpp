/*
 * Simulates the EZ-USB controller's boot and the device's response to it. TSimController keeps a
 * 64 KiB RAM, a held flag and a loader-running flag under one mutex, and logs every CPU-control,
 * anchor and loader write as a TSimLoadStep, refused or not. TSimulatedEzUsbDevice passes 0xA0
 * vendor writes to CpuControl; when a release starts the firmware rather than the loader,
 * LeaveBusForRenumeration marks the firmware running, counts a departure, hides the device until
 * the renumeration delay has passed and ends pending transfers as gone. LoaderOrMemoryRequest
 * routes loader writes to the controller and I2C reads and writes to the memories, and returns
 * nullopt for any other request.
 */
#include "instrument_link/driver/sim/SimFirmware.h"

#include "instrument_link/driver/sim/SimI2cMemory.h"
#include "platform/Clock.h"

#include <algorithm>

namespace pellion::kslnk {

namespace {
constexpr std::uint8_t FirmwareLoadRequest = 0xA0;
constexpr std::uint8_t LoaderWriteRequest = 0xA3;
constexpr std::uint8_t I2cReadRequest = 0xCA;
constexpr std::uint8_t I2cWriteRequest = 0xCB;
constexpr std::uint16_t CpuControlRegister = 0xE600;
// Both anchor downloads and single 0xA0 RAM writes must end below this address.
constexpr std::uint32_t AnchorReach = 0x2000;

TSimAnswer Accepted(std::size_t Moved) {
    return {TTransferStatus::tsCompleted, {}, Moved};
}
} // namespace

const std::vector<std::uint8_t>& TSimController::LoaderImage() {
    // Built once; its bytes follow a fixed formula of the index, so every comparison in CpuControl
    // is against the same 3456 bytes.
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(3456);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(0x5A ^ (i * 7) ^ (i >> 8));
        return bytes;
    }();
    return image;
}

TSimAnswer TSimController::CpuControl(const TVendorRequest& Setup, TStart& Started) {
    std::lock_guard guard(FLock);
    // Set first so that every refusal below reports that nothing started.
    Started = TStart::csNothing;
    // Only OUT 0xA0 requests are handled; any other request gets a default-constructed answer.
    if (Setup.Request != FirmwareLoadRequest || Setup.Direction != 0)
        return {};
    if (Setup.Value != CpuControlRegister) {
        // A single RAM byte, possible only while the core is held.
        if (!FHeld || Setup.Value >= AnchorReach)
            return {};
        // Any address other than the CPU control register takes the single byte in Setup.Data.
        FRam[Setup.Value] = Setup.Data;
        return Accepted(1);
    }
    const bool hold = (Setup.Data & 1) != 0;
    // The step is logged before the state changes, and a hold is logged even when the CPU is
    // already held.
    FSteps.push_back({hold ? TSimLoadStep::lsHoldCpu : TSimLoadStep::lsReleaseCpu, CpuControlRegister, 1});
    if (hold) {
        FHeld = true;
        // Holding the CPU stops the loader, so loader writes are refused until a release restarts
        // it.
        FLoaderRunning = false;
    } else if (FHeld) {
        FHeld = false;
        const auto& loader = LoaderImage();
        // Only the first 3456 RAM bytes are compared; a single differing byte makes the release
        // start the firmware instead.
        FLoaderRunning = std::equal(loader.begin(), loader.end(), FRam.begin());
        Started = FLoaderRunning ? TStart::csLoader : TStart::csFirmware;
    }
    return Accepted(1);
}

TSimAnswer TSimController::Anchor(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard guard(FLock);
    FSteps.push_back({TSimLoadStep::lsAnchor, Address, Bytes.size()});
    // The step is already logged when the download is refused, e.g. 32 bytes at 0x1FF0 reach
    // 0x2010 and are refused.
    if (!FHeld || Address + Bytes.size() > AnchorReach)
        return {};
    std::copy(Bytes.begin(), Bytes.end(), FRam.begin() + Address);
    return Accepted(Bytes.size());
}

TSimAnswer TSimController::LoaderWrite(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard guard(FLock);
    FSteps.push_back({TSimLoadStep::lsLoader, Address, Bytes.size()});
    // Loader writes may reach the whole 64 KiB RAM, unlike anchor downloads.
    if (!FLoaderRunning || Address + Bytes.size() > FRam.size())
        return {};
    std::copy(Bytes.begin(), Bytes.end(), FRam.begin() + Address);
    return Accepted(Bytes.size());
}

std::vector<std::uint8_t> TSimController::Ram(std::uint32_t Address, std::size_t Length) const {
    std::lock_guard guard(FLock);
    // Clamped to the RAM: a read running past its end returns fewer bytes, and an address beyond
    // it returns none.
    const std::size_t end = std::min<std::size_t>(FRam.size(), Address + Length);
    return {FRam.begin() + std::min<std::size_t>(Address, end), FRam.begin() + end};
}

bool TSimController::CpuHeld() const {
    std::lock_guard guard(FLock);
    return FHeld;
}

bool TSimController::LoaderRunning() const {
    std::lock_guard guard(FLock);
    return FLoaderRunning;
}

std::vector<TSimLoadStep> TSimController::Steps() const {
    std::lock_guard guard(FLock);
    return FSteps;
}

// The device's side of the boot: the load requests and the re-enumeration they cause.

std::shared_ptr<TSimController> MakeSimController() {
    return std::make_shared<TSimController>();
}

TSimAnswer TSimulatedEzUsbDevice::Vendor(const TVendorRequest& Setup) {
    TSimController::TStart started{};
    TSimAnswer answer = FController->CpuControl(Setup, started);
    // Starting the loader keeps the device on the bus; only a firmware start makes it
    // re-enumerate.
    if (started == TSimController::TStart::csFirmware)
        LeaveBusForRenumeration();
    return answer;
}

TSimAnswer TSimulatedEzUsbDevice::Anchor(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) {
    return FController->Anchor(Address, Bytes);
}

std::optional<TSimAnswer> TSimulatedEzUsbDevice::LoaderOrMemoryRequest(const TVendorOrClassRequest& Setup,
                                                                       const std::vector<std::uint8_t>& Out,
                                                                       std::size_t Length) {
    const bool in = Setup.Direction != 0;
    switch (Setup.Request) {
    // A request in the wrong direction yields a default-constructed answer, not nullopt.
    case LoaderWriteRequest: return in ? TSimAnswer{} : FController->LoaderWrite(Setup.Value, Out);
    // The low byte of wValue picks the memory and wIndex is the address within it.
    case I2cReadRequest: return in ? FMemories->Read(std::uint8_t(Setup.Value), Setup.Index, Length) : TSimAnswer{};
    case I2cWriteRequest: return in ? TSimAnswer{} : FMemories->Write(std::uint8_t(Setup.Value), Setup.Index, Out);
    default: return std::nullopt;
    }
}

void TSimulatedEzUsbDevice::SetRenumerationDelay(std::int64_t Ms) {
    std::lock_guard guard(FLock);
    FRenumerationDelay = Ms;
}

// The started firmware drops the controller off the bus; it comes back after the delay
// with the instrument's identity.
void TSimulatedEzUsbDevice::LeaveBusForRenumeration() {
    {
        // The lock is released before EndPending is called.
        std::lock_guard guard(FLock);
        FFirmware = true;
        ++FDepartures;
        FBackOnBusAt = CurrentClock().now() + FRenumerationDelay;
    }
    // Transfers still pending end with tsDeviceGone.
    EndPending(TTransferStatus::tsDeviceGone, false, 0);
}

bool TSimulatedEzUsbDevice::PluggedLocked() const {
    // Reads the fields without locking, so the caller must hold FLock; e.g. with a 500 ms delay
    // set at time 1000 the device counts as unplugged until 1500, and afterwards FBackOnBusAt
    // stays set but no longer hides it.
    return FPlugged && !(FBackOnBusAt && CurrentClock().now() < *FBackOnBusAt);
}

} // namespace pellion::kslnk
