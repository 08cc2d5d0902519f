// The C control of the simulated bus, for tests that load the test variant of the library.

#include "instrument_link/driver/sim/SimulatedEzUsb.h"
#include "instrument_link/driver/sim/kslnk01_sim.h"

using namespace pellion::kslnk;

namespace {
// -1 for a number that names no attached device.
template <class F>
std::int32_t WithDevice(std::int32_t Device, F&& Body) noexcept {
    if (Device < 0)
        return -1;
    std::shared_ptr<TSimulatedEzUsbDevice> device = SimulatedBus()->Device(std::size_t(Device));
    return device ? Body(*device) : -1;
}
} // namespace

extern "C" {

std::int32_t KslnkSimAttach(std::int32_t FirmwareRunning) {
    return std::int32_t(SimulatedBus()->Attach(std::make_shared<TSimulatedEzUsbDevice>(FirmwareRunning != 0)));
}

std::int32_t KslnkSimDetachAll(void) {
    SimulatedBus()->DetachAll();
    return 1;
}

std::int32_t KslnkSimScriptFault(std::int32_t Device, std::uint32_t Code, std::int32_t Fault, std::int32_t Times) {
    if (Fault < 0 || Fault > int(TSimFault::sfUnplug))
        return -1;
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        D.ScriptFault(Code, TSimFault(Fault), Times);
        return 1;
    });
}

std::int32_t KslnkSimSetPlugged(std::int32_t Device, std::int32_t Plugged) {
    return WithDevice(Device, [&](TSimulatedEzUsbDevice& D) {
        Plugged ? D.Plug() : D.Unplug();
        return 1;
    });
}

std::int32_t KslnkSimResetCount(std::int32_t Device) {
    return WithDevice(Device, [](TSimulatedEzUsbDevice& D) { return D.ResetCount(); });
}

} // extern "C"
