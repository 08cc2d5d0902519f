// The exports of the instrument's request families. The exports that only keep or hand out
// library state are whole here; those that talk to the instrument keep the "not open" rule
// and answer KSLNK_ERR_UNSUPPORTED until their request family is built into the library.

#include "instrument_link/ExportGuard.h"

#include <algorithm>

using namespace pellion::kslnk;

namespace {

std::int32_t Unsupported() {
    return KSLNK_ERR_UNSUPPORTED;
}

void Put(std::int32_t* Out, std::int32_t Value) {
    if (Out)
        *Out = Value;
}

} // namespace

extern "C" {

std::int32_t DeviceStatus(std::uint8_t* Buffer, std::int32_t Size) {
    return WhenOpen([&] {
        if (Buffer && Size > 0)
            Buffer[0] = 0;   // a failed status request leaves no stale block behind
        return Unsupported();
    });
}

std::int32_t DeviceReadStatus(std::uint8_t* Buffer, std::int32_t Size) {
    return Guarded([&]() -> std::int32_t {
        if (!Buffer || Size <= 0)
            return 0;
        TLinkState& s = State();
        const std::size_t count = std::min<std::size_t>(std::size_t(Size), StatusBlockSize);
        std::lock_guard guard(s.Lock);
        std::copy_n(s.StatusBlock.begin(), count, Buffer);
        return std::int32_t(count);
    });
}

std::int32_t DeviceSetMode(std::int32_t) { return WhenOpen(Unsupported); }

std::int32_t DeviceXtalMode(std::int32_t XtalType) {
    return WhenOpen([&] { return XtalType >= 1 && XtalType <= 3 ? Unsupported() : KSLNK_NOT_OPEN; });
}

std::int32_t DeviceSetDataSize(std::int32_t Samples) {
    State().DataSize = Samples;
    return KSLNK_SUCCESS;
}

std::int32_t DeviceSetSmplRatio(std::int32_t Ratio) {
    State().SampleRatio = Ratio;   // kept also without a device
    return WhenOpen(Unsupported);
}

std::int32_t DeviceSetChmbrByte(std::int32_t, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceChamberIo(const std::uint8_t*, std::int32_t, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetChamberAnswer(std::uint8_t*, std::int32_t*) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetTemps(std::int32_t*, std::int32_t*) { return WhenOpen(Unsupported); }

std::int32_t DeviceGetV2Temps(std::int32_t* Temp1, std::int32_t* Temp2, std::int32_t* Temp3) {
    TLinkState& s = State();
    std::lock_guard guard(s.Lock);
    Put(Temp1, s.TemperatureWords[0]);
    Put(Temp2, s.TemperatureWords[1]);
    Put(Temp3, s.TemperatureWords[2]);
    return KSLNK_SUCCESS;
}

std::int32_t DeviceGetV3Temps(std::int32_t* Temp1, std::int32_t* Temp2, std::int32_t* Temp3, std::int32_t* Temp4) {
    TLinkState& s = State();
    std::lock_guard guard(s.Lock);
    Put(Temp1, s.TemperatureWords[3]);
    Put(Temp2, s.TemperatureWords[4]);
    Put(Temp3, s.TemperatureWords[5]);
    Put(Temp4, s.TemperatureWords[6]);
    return KSLNK_SUCCESS;
}

std::int32_t DeviceCheckChamber(std::uint16_t*, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceProbeChamber(std::uint16_t*) { return WhenOpen(Unsupported); }
std::int32_t DeviceProbe2Chamber(std::uint16_t*, std::int32_t) { return WhenOpen(Unsupported); }

std::int32_t DeviceSetFrequencys(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t DriveTime,
                                 std::int32_t AfterDecayDelay) {
    return WhenOpen([&] {
        // The decay waits are built from these, so they are kept before the request goes out.
        State().DriveTime = std::uint16_t(DriveTime);
        State().AfterDecayDelay = std::uint16_t(AfterDecayDelay);
        return Unsupported();
    });
}

std::int32_t DeviceSetDACsoPRly(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceSetPots(std::int32_t, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetPots(std::uint8_t*, std::uint8_t*) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetPcbVersion(std::uint8_t*) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetMemProbe(std::uint8_t*, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceSpiOverride(const std::uint8_t*) { return WhenOpen(Unsupported); }
std::int32_t DeviceTstFstMs(void) { return WhenOpen(Unsupported); }
std::int32_t DeviceTstMeasLgk(void) { return WhenOpen(Unsupported); }
std::int32_t DeviceFifoReset(void) { return WhenOpen(Unsupported); }

std::int32_t DeviceGetNDecay(std::int32_t, std::int16_t*, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetNDecayWithoutStatus(std::int32_t, std::int16_t*, std::int32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetOneDecay(std::int32_t Samples, std::int16_t* Buffer) { return DeviceGetNDecay(Samples, Buffer, 1); }

std::int32_t DeviceAbortDecay(void) {
    State().AbortFlag = true;   // also without a device: a running read must stop
    return WhenOpen(Unsupported);
}

} // extern "C"
