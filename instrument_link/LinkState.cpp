/*
 * Keeps one process-wide link state: State() returns a single function-local static, so every
 * caller shares its lock, atomics and buffers. The link and driver accessors copy the shared
 * pointers under Lock, so a handle they return stays alive through a concurrent close.
 */
#include "instrument_link/LinkState.h"

namespace pellion::kslnk {

void TTraceWord::Clear() {
    for (auto& byte : FBytes)
        byte.store(0, std::memory_order_relaxed);
}

// Byte 0 lands lowest: bytes 1, 4, 2, 0x40 give 0x40020401.
std::uint32_t TTraceWord::Value() const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(FBytes[std::size_t(i)].load(std::memory_order_relaxed)) << (8 * i);
    return value;
}

std::shared_ptr<IEzUsbLink> TLinkState::CurrentLink() {
    std::lock_guard guard(Lock);
    return Link;
}

std::shared_ptr<IEzUsbDriver> TLinkState::CurrentDriver() {
    std::lock_guard guard(Lock);
    // Only the first call that finds no driver makes one, and doing it under Lock stops two
    // callers from making two.
    if (!Driver)
        Driver = CreateSystemDriver();
    return Driver;
}

void TLinkState::CloseLink() {
    std::shared_ptr<IEzUsbLink> closing;
    {
        std::lock_guard guard(Lock);
        DeviceOpen = false;
        closing = std::move(Link);
    }
    // The handle goes here, outside the lock: closing may wait for the backend.
}

TLinkState& State() {
    static TLinkState state;
    return state;
}

void ResetStateToLoadValues() {
    TLinkState& s = State();
    // This runs before Lock is taken here, because CloseLink takes Lock itself and std::mutex is
    // not recursive.
    s.CloseLink();
    {
        std::lock_guard guard(s.Lock);
        s.DeviceName.clear();
        s.DeviceDescriptor = {};
        s.InterfaceInfo = {};
        s.ManufacturerText.clear();
        s.ProductText.clear();
        s.SerialText.clear();
        s.FirmwareFileName.clear();
        s.StatusBlock = {};
        s.TemperatureWords = {};
    }
    s.AbortFlag = false;
    {
        // Taking DecayReadLock waits for a decay read that holds it, so its buffer and count are
        // never cleared under it.
        std::lock_guard read(s.DecayReadLock);
        s.TransferBuffer = {};
        s.BytesRead = 0;
    }
    s.IoTimeout = 4000;
    s.ResetTimeout = 2000;
    s.PollInterval = 10;
    s.KillWait = 5;
    s.UnusedTimeout = 1;
    s.DataSize = 1024;
    s.DriveTime = 10;
    s.AfterDecayDelay = 0;
    s.DecayCount = 1;
    s.SampleRatio = 0;
    for (auto& busy : s.MemoryBusy)
        busy = 0;
    s.ControlTrace.Clear();
    s.DecayTrace.Clear();
    s.OwnerWindow = nullptr;
    s.DebugLevel = 0;
}

} // namespace pellion::kslnk
