#pragma once
// The simulated controller's boot: the 8051 RAM, the CPU held in reset or running, and the
// loader. RAM below 0x2000 takes anchor downloads and 0xA0 writes only while the CPU is held;
// 0xA3 writes are taken only while the loader runs. Releasing the CPU starts the loader when
// RAM holds it, otherwise the firmware, which makes the device re-enumerate.

#include "instrument_link/driver/sim/SimulatedEzUsb.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace pellion::kslnk {

// One request the controller saw, in order.
struct TSimLoadStep {
    enum TKind { lsHoldCpu, lsReleaseCpu, lsAnchor, lsLoader };
    TKind Kind;
    std::uint16_t Address = 0;
    std::size_t Length = 0;
    bool operator==(const TSimLoadStep&) const = default;
};

class TSimController {
public:
    // The loader program of the test stand's firmware set (3456 bytes at address 0).
    static const std::vector<std::uint8_t>& LoaderImage();

    // What a released CPU starts.
    enum class TStart { csNothing, csLoader, csFirmware };

    TSimAnswer CpuControl(const TVendorRequest& Setup, TStart& Started);
    TSimAnswer Anchor(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes);
    TSimAnswer LoaderWrite(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes);

    std::vector<std::uint8_t> Ram(std::uint32_t Address, std::size_t Length) const;
    bool CpuHeld() const;
    bool LoaderRunning() const;
    std::vector<TSimLoadStep> Steps() const;

private:
    mutable std::mutex FLock;
    std::vector<std::uint8_t> FRam = std::vector<std::uint8_t>(0x10000, 0);
    bool FHeld = false;
    bool FLoaderRunning = false;
    std::vector<TSimLoadStep> FSteps;
};

} // namespace pellion::kslnk
