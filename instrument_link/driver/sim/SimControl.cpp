// The C control of the simulated bus, for tests that load the test variant of the library.

#include "instrument_link/driver/sim/SimI2cMemory.h"
#include "instrument_link/driver/sim/SimulatedEzUsb.h"
#include "instrument_link/driver/sim/kslnk01_sim.h"

using namespace pellion::kslnk;

namespace {
// -1 for a number that names no attached device.
template <class F>
std::int32_t WithDevice(std::int32_t Device, F&& Body) noexcept {
    // Negative numbers are turned away before the cast to size_t, which would otherwise make -1 a
    // huge index.
    if (Device < 0)
        return -1;
    // The returned shared_ptr keeps the device alive while Body runs, even if it is detached
    // meanwhile.
    std::shared_ptr<TSimulatedEzUsbDevice> device = SimulatedBus()->Device(std::size_t(Device));
    return device ? Body(*device) : -1;
}
} // namespace

extern "C" {

std::int32_t KslnkSimAttach(std::int32_t FirmwareRunning) {
    // Returns what Attach returns, narrowed to int32; any nonzero FirmwareRunning starts the
    // device with its firmware already running.
    return std::int32_t(SimulatedBus()->Attach(std::make_shared<TSimulatedEzUsbDevice>(FirmwareRunning != 0)));
}

std::int32_t KslnkSimDetachAll(void) {
    SimulatedBus()->DetachAll();
    // Always reports success.
    return 1;
}

std::int32_t KslnkSimScriptFault(std::int32_t Device, std::uint32_t Code, std::int32_t Fault, std::int32_t Times) {
    // Only values from 0 to the value of sfUnplug are converted to TSimFault; anything else gets
    // -1 without looking up the device.
    if (Fault < 0 || Fault > int(TSimFault::sfUnplug))
        return -1;
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        D.ScriptFault(Code, TSimFault(Fault), Times);
        return 1;
    });
}

std::int32_t KslnkSimSetPlugged(std::int32_t Device, std::int32_t Plugged) {
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        // Any nonzero Plugged plugs the device in.
        Plugged ? D.Plug() : D.Unplug();
        return 1;
    });
}

std::int32_t KslnkSimResetCount(std::int32_t Device) {
    // The reset count is returned as it is, so -1 can only mean an unknown device.
    return WithDevice(Device, [](TSimulatedEzUsbDevice& D) { return D.ResetCount(); });
}

std::int32_t KslnkSimRequestCount(std::int32_t Device, std::int32_t Request, std::int32_t Value, std::int32_t Index) {
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        // A negative filter matches any value, e.g. Request -1, Value 5, Index -1 counts every
        // recorded request whose wValue was 5.
        const auto matches = [](std::int32_t Wanted, std::int32_t Seen) { return Wanted < 0 || Wanted == Seen; };
        std::int32_t count = 0;
        for (const TSimRequest& r : D.Requests())
            if (matches(Request, r.Setup.Request) && matches(Value, r.Setup.Value) && matches(Index, r.Setup.Index))
                ++count;
        return count;
    });
}

std::int32_t KslnkSimMemoryRequests(std::int32_t Device, std::int32_t Memory, std::int32_t Writes) {
    // Checked before the narrowing to uint8, so a value such as 256 is refused rather than
    // wrapping to memory 0.
    if (Memory < TSimI2cMemories::FirstMemory || Memory > TSimI2cMemories::LastMemory)
        return -1;
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        const auto memory = std::uint8_t(Memory);
        // Nonzero Writes counts the logged write requests; otherwise the count of read requests,
        // which includes reads that failed by script.
        return Writes ? std::int32_t(D.Memories().Writes(memory).size()) : D.Memories().ReadRequests(memory);
    });
}

std::int32_t KslnkSimStickMemoryBits(std::int32_t Device, std::int32_t Memory, std::int32_t Address,
                                     std::int32_t Mask) {
    // Address and Mask are checked against the memory size and the byte range here, before they
    // are narrowed to uint16 and uint8.
    if (Memory < TSimI2cMemories::FirstMemory || Memory > TSimI2cMemories::LastMemory || Address < 0 ||
        Address >= std::int32_t(TSimI2cMemories::MemorySize) || Mask < 0 || Mask > 0xFF)
        return -1;
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        // Bits set in Mask keep their stored value in every later write to that address.
        D.Memories().StickBits(std::uint8_t(Memory), std::uint16_t(Address), std::uint8_t(Mask));
        return 1;
    });
}

std::int32_t KslnkSimSetTemperatureWords(std::int32_t Device, std::uint16_t SetWord, std::uint16_t ActWord) {
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        // The two words are passed to the device unchecked.
        D.SetTemperatureWords(SetWord, ActWord);
        return 1;
    });
}

} // extern "C"
