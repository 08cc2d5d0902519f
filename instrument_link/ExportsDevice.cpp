// The exports of the instrument's request families: status and settings through vendor
// requests, decays through the decay read. The parameter-record family keeps the "not open"
// rule and answers KSLNK_ERR_UNSUPPORTED until it is built into the library.

#include "instrument_link/DecayRead.h"
#include "instrument_link/ExportGuard.h"
#include "instrument_link/VendorRequests.h"

#include <algorithm>

using namespace pellion::kslnk;

namespace {

constexpr std::size_t BlockReplySize = 64;   // IN requests that expect a block ask for 64 bytes
// Upper limit of bytes for one DeviceChamberIo data stage.
constexpr std::int32_t MaxChamberIoBytes = 32;
// Upper limit of Size for DeviceGetMemProbe.
constexpr std::int32_t MaxControlDataStage = 4096;
// DeviceSpiOverride always reads exactly this many bytes from the caller's pointer.
constexpr std::size_t SpiBytes = 8;

// Used with WhenOpen, so a closed device reports not open before unsupported.
std::int32_t Unsupported() {
    return KSLNK_ERR_UNSUPPORTED;
}

// A request without data: its transfer's result, whatever the instrument made of it.
std::int32_t Send(std::uint8_t Request, std::uint16_t Value) {
    return WhenOpen([&] { return VendorOut(Request, Value, 0).Result; });
}

std::vector<std::uint8_t> Le16(std::int32_t Value) {
    // Low byte first, and bits above 16 are dropped: 0x12345 gives {0x45, 0x23}.
    return {std::uint8_t(Value), std::uint8_t(Value >> 8)};
}

std::vector<std::uint8_t> Le32(std::uint32_t Value) {
    // Low byte first: 0x11223344 gives {0x44, 0x33, 0x22, 0x11}.
    return {std::uint8_t(Value), std::uint8_t(Value >> 8), std::uint8_t(Value >> 16), std::uint8_t(Value >> 24)};
}

void Append(std::vector<std::uint8_t>& To, const std::vector<std::uint8_t>& Bytes) {
    To.insert(To.end(), Bytes.begin(), Bytes.end());
}

// Chamber requests answer exactly one 16-bit word.
std::int32_t WordReply(const TTransferOutcome& Reply, std::uint16_t* Answer) {
    if (Reply.Result != KSLNK_SUCCESS)
        return Reply.Result;
    // Any other length leaves Answer untouched.
    if (Reply.Data.size() != 2)
        return KSLNK_ERR_WRONG_LENGTH;
    if (Answer)
        *Answer = std::uint16_t(Reply.Data[0] | (Reply.Data[1] << 8));
    return KSLNK_SUCCESS;
}

void Put(std::int32_t* Out, std::int32_t Value) {
    if (Out)
        *Out = Value;
}

} // namespace

extern "C" {

std::int32_t DeviceStatus(std::uint8_t* Buffer, std::int32_t Size) {
    return WhenOpen([&]() -> std::int32_t {
        TTransferOutcome reply = VendorIn(rqStatus, 0, 0, StatusBlockSize);
        if (reply.Result != KSLNK_SUCCESS) {
            if (Buffer && Size > 0)
                Buffer[0] = 0;   // a failed status request leaves no stale block behind
            return reply.Result;
        }
        // The received block is copied into the shared StatusBlock. The copy below is made from
        // there, the same place DeviceReadStatus serves.
        const std::size_t received = TakeStatusBlock(reply.Data);
        if (!Buffer || Size <= 0)
            return 0;
        // The return value is the bytes copied: Size 10 with 32 received gives 10.
        const std::size_t count = std::min(std::size_t(Size), received);
        TLinkState& s = State();
        std::lock_guard guard(s.Lock);
        std::copy_n(s.StatusBlock.begin(), count, Buffer);
        return std::int32_t(count);
    });
}

std::int32_t DeviceReadStatus(std::uint8_t* Buffer, std::int32_t Size) {
    // No device is needed: this only serves the block the last DeviceStatus stored.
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

std::int32_t DeviceSetMode(std::int32_t Mode) { return Send(rqSetMode, std::uint16_t(Mode)); }

std::int32_t DeviceXtalMode(std::int32_t XtalType) {
    return WhenOpen([&]() -> std::int32_t {
        if (XtalType < 1 || XtalType > 3)
            return KSLNK_NOT_OPEN;
        // Types 1..3 map onto consecutive request codes, so type 3 sends rqXtalMode1 + 2. The
        // request value carries the size set by DeviceSetDataSize.
        return VendorOut(std::uint8_t(rqXtalMode1 + XtalType - 1), std::uint16_t(State().DataSize), 0).Result;
    });
}

std::int32_t DeviceSetDataSize(std::int32_t Samples) {
    // Only stored; DeviceXtalMode and DeviceTstFstMs send it later, so it needs no device.
    State().DataSize = Samples;
    return KSLNK_SUCCESS;
}

std::int32_t DeviceSetSmplRatio(std::int32_t Ratio) {
    State().SampleRatio = Ratio;   // kept also without a device
    // Only the low 16 bits of Ratio reach the request value.
    return Send(rqSetSmplRatio, std::uint16_t(Ratio));
}

std::int32_t DeviceSetChmbrByte(std::int32_t ChamberByte, std::int32_t SettlingTime) {
    return WhenOpen([&] {
        // The settling time goes in the request value, cut to one byte, and the chamber byte as a
        // 2-byte little-endian data stage.
        return VendorOut(rqSetChamber, std::uint8_t(SettlingTime), 0, Le16(ChamberByte)).Result;
    });
}

std::int32_t DeviceChamberIo(const std::uint8_t* Bytes, std::int32_t Count, std::int32_t Value) {
    return WhenOpen([&]() -> std::int32_t {
        if (Count < 0 || Count > MaxChamberIoBytes || (Count > 0 && !Bytes))
            return KSLNK_ERR_SIZE;
        std::vector<std::uint8_t> data(Bytes, Bytes + Count);
        // The bytes go out in reverse order: {1, 2, 3} is sent as {3, 2, 1}. A count of 0 sends an
        // empty data stage.
        std::reverse(data.begin(), data.end());
        return VendorOut(rqSetChamber, std::uint8_t(Value), 0, std::move(data)).Result;
    });
}

std::int32_t DeviceGetChamberAnswer(std::uint8_t* Buffer, std::int32_t* Count) {
    return WhenOpen([&]() -> std::int32_t {
        TTransferOutcome reply = VendorIn(rqChamberAnswer, 0, 0, BlockReplySize);
        if (reply.Result != KSLNK_SUCCESS)
            return reply.Result;
        if (reply.Data.empty())
            return KSLNK_ERR_WRONG_LENGTH;
        if (Buffer)
            std::reverse_copy(reply.Data.begin(), reply.Data.end(), Buffer);
        if (Count)
            *Count = std::int32_t(reply.Data.size());
        // The byte count is both returned and written to Count. An empty reply is an error, so a
        // success is never 0.
        return std::int32_t(reply.Data.size());
    });
}

std::int32_t DeviceGetTemps(std::int32_t* Temp1, std::int32_t* Temp2) {
    return WhenOpen([&]() -> std::int32_t {
        TTransferOutcome reply = VendorIn(rqGetTemps, 0, 0, BlockReplySize);
        if (reply.Result != KSLNK_SUCCESS)
            return reply.Result;
        TLinkState& s = State();
        std::lock_guard guard(s.Lock);
        // The reply is decoded and stored in TemperatureWords under the lock, so the two readers
        // below see one consistent set.
        return TakeTemperatureReply(reply.Data, Temp1, Temp2, s.TemperatureWords);
    });
}

std::int32_t DeviceGetV2Temps(std::int32_t* Temp1, std::int32_t* Temp2, std::int32_t* Temp3) {
    // No transfer and no device check: this returns words 0..2 as the last DeviceGetTemps stored
    // them.
    TLinkState& s = State();
    std::lock_guard guard(s.Lock);
    Put(Temp1, s.TemperatureWords[0]);
    Put(Temp2, s.TemperatureWords[1]);
    Put(Temp3, s.TemperatureWords[2]);
    return KSLNK_SUCCESS;
}

std::int32_t DeviceGetV3Temps(std::int32_t* Temp1, std::int32_t* Temp2, std::int32_t* Temp3, std::int32_t* Temp4) {
    // Words 3..6 of the same stored set, also without a transfer.
    TLinkState& s = State();
    std::lock_guard guard(s.Lock);
    Put(Temp1, s.TemperatureWords[3]);
    Put(Temp2, s.TemperatureWords[4]);
    Put(Temp3, s.TemperatureWords[5]);
    Put(Temp4, s.TemperatureWords[6]);
    return KSLNK_SUCCESS;
}

// The value of 0xB8 only ever reached the reply buffer, never the wire.
std::int32_t DeviceCheckChamber(std::uint16_t* Answer, std::int32_t) {
    return WhenOpen([&] { return WordReply(VendorIn(rqCheckChamber, 0, 0, BlockReplySize), Answer); });
}

// Probing without a value is the same request with value 0.
std::int32_t DeviceProbeChamber(std::uint16_t* Answer) { return DeviceProbe2Chamber(Answer, 0); }

std::int32_t DeviceProbe2Chamber(std::uint16_t* Answer, std::int32_t Value) {
    return WhenOpen([&] {
        return WordReply(VendorIn(rqProbeChamber, std::uint8_t(Value), 0, BlockReplySize), Answer);
    });
}

std::int32_t DeviceSetFrequencys(std::uint32_t DriveWord, std::int32_t DrivePhase, std::uint32_t MixWord,
                                 std::int32_t MixPhase, std::int32_t DriveTime, std::int32_t AfterDecayDelay) {
    return WhenOpen([&] {
        // The decay waits are built from these, so they are kept before the request goes out.
        State().DriveTime = std::uint16_t(DriveTime);
        State().AfterDecayDelay = std::uint16_t(AfterDecayDelay);
        // Data stage layout, 14 bytes: drive phase, drive word as 4 little-endian bytes, mix
        // phase, mix word, then drive time and after-decay delay as 2 bytes each.
        std::vector<std::uint8_t> data{std::uint8_t(DrivePhase)};
        Append(data, Le32(DriveWord));
        data.push_back(std::uint8_t(MixPhase));
        Append(data, Le32(MixWord));
        Append(data, Le16(DriveTime));
        Append(data, Le16(AfterDecayDelay));
        return VendorOut(rqSetFrequencys, 0, 0, std::move(data)).Result;
    });
}

std::int32_t DeviceSetDACsoPRly(std::int32_t DecayGain, std::int32_t DriveGain, std::int32_t SetTemperature,
                                std::int32_t Relay) {
    return WhenOpen([&] {
        // Four 16-bit little-endian values, 8 bytes, in argument order.
        std::vector<std::uint8_t> data = Le16(DecayGain);
        Append(data, Le16(DriveGain));
        Append(data, Le16(SetTemperature));
        Append(data, Le16(Relay));
        return VendorOut(rqSetDACsoPRly, 0, 0, std::move(data)).Result;
    });
}

std::int32_t DeviceSetPots(std::int32_t CurrentLimit, std::int32_t OverheatThreshold) {
    return WhenOpen([&] {
        // Each value is cut to one byte.
        return VendorOut(rqSetPots, 0, 0, {std::uint8_t(CurrentLimit), std::uint8_t(OverheatThreshold)}).Result;
    });
}

std::int32_t DeviceGetPots(std::uint8_t* CurrentLimit, std::uint8_t* OverheatThreshold) {
    return WhenOpen([&]() -> std::int32_t {
        TTransferOutcome reply = VendorIn(rqGetPots, 0, 0, 2);
        if (reply.Result != KSLNK_SUCCESS)
            return reply.Result;
        if (reply.Data.size() != 2)
            return KSLNK_ERR_WRONG_LENGTH;   // no half-filled pair passes for a reading
        if (CurrentLimit)
            *CurrentLimit = reply.Data[0];
        if (OverheatThreshold)
            *OverheatThreshold = reply.Data[1];
        return KSLNK_SUCCESS;
    });
}

std::int32_t DeviceGetPcbVersion(std::uint8_t* Version) {
    return WhenOpen([&]() -> std::int32_t {
        TTransferOutcome reply = VendorIn(rqGetPcbVersion, 0, 0, 1);
        // An empty reply leaves Version untouched, yet the transfer's result is still returned.
        if (reply.Result == KSLNK_SUCCESS && !reply.Data.empty() && Version)
            *Version = reply.Data[0];
        return reply.Result;
    });
}

std::int32_t DeviceGetMemProbe(std::uint8_t* Buffer, std::int32_t Size) {
    return WhenOpen([&]() -> std::int32_t {
        if (Size < 0 || Size > MaxControlDataStage || (Size > 0 && !Buffer))
            return KSLNK_ERR_SIZE;
        // Exactly Size bytes are requested. A shorter reply returns its byte count instead of
        // KSLNK_SUCCESS: Size 100 with 60 received returns 60.
        TTransferOutcome reply = VendorIn(rqGetMemProbe, 0, 0, std::size_t(Size));
        if (reply.Result != KSLNK_SUCCESS)
            return reply.Result;
        std::copy(reply.Data.begin(), reply.Data.end(), Buffer);
        return reply.Data.size() == std::size_t(Size) ? KSLNK_SUCCESS : std::int32_t(reply.Data.size());
    });
}

std::int32_t DeviceSpiOverride(const std::uint8_t* Bytes) {
    return WhenOpen([&]() -> std::int32_t {
        if (!Bytes)
            return KSLNK_ERR_SIZE;
        TTransferOutcome sent = VendorOut(rqSpiOverride, 0, 0, std::vector<std::uint8_t>(Bytes, Bytes + SpiBytes));
        if (sent.Result != KSLNK_SUCCESS)
            return sent.Result;
        // A short write returns the bytes actually sent in place of KSLNK_SUCCESS.
        return sent.BytesReturned == SpiBytes ? KSLNK_SUCCESS : std::int32_t(sent.BytesReturned);
    });
}

std::int32_t DeviceTstFstMs(void) {
    // The request value carries the size set by DeviceSetDataSize.
    return WhenOpen([] { return VendorOut(rqTstFstMs, std::uint16_t(State().DataSize), 0).Result; });
}
std::int32_t DeviceTstMeasLgk(void) { return Send(rqTstMeasLgk, 0); }
std::int32_t DeviceFifoReset(void) { return Send(rqFifoReset, 0); }

std::int32_t DeviceGetNDecay(std::int32_t Samples, std::int16_t* Buffer, std::int32_t N) {
    // The last argument true asks GetNDecay to include status; the variant below passes false.
    return WhenOpen([&] { return GetNDecay(Samples, Buffer, N, true); });
}
std::int32_t DeviceGetNDecayWithoutStatus(std::int32_t Samples, std::int16_t* Buffer, std::int32_t N) {
    return WhenOpen([&] { return GetNDecay(Samples, Buffer, N, false); });
}
// One decay with status, through the same path as N decays.
std::int32_t DeviceGetOneDecay(std::int32_t Samples, std::int16_t* Buffer) { return DeviceGetNDecay(Samples, Buffer, 1); }

std::int32_t DeviceAbortDecay(void) {
    // The flag and the counter are set before the request, so even when Send finds no device the
    // running read sees the abort.
    State().AbortFlag = true;
    ++State().AbortRequests;   // also without a device: a running read must stop
    return Send(rqAbortDecay, 0);
}

// Five unnamed pointer/size pairs, so these declarations match the full signatures; the put
// variants add a 32-bit mask.
#define RECORD_PARAMS                                                                                      \
    void*, std::int32_t, void*, std::int32_t, void*, std::int32_t, void*, std::int32_t, void*, std::int32_t
std::int32_t DeviceGetParameters(RECORD_PARAMS) { return WhenOpen(Unsupported); }
std::int32_t DeviceGetParametersFromData(RECORD_PARAMS) { return WhenOpen(Unsupported); }
std::int32_t DevicePutParameters(RECORD_PARAMS, std::uint32_t) { return WhenOpen(Unsupported); }
std::int32_t DevicePutParametersIntoData(RECORD_PARAMS, std::uint32_t) { return WhenOpen(Unsupported); }
std::int32_t DeviceFormatParameterRecords(RECORD_PARAMS) { return WhenOpen(Unsupported); }
std::int32_t DeviceFormatParameterRecordsInData(RECORD_PARAMS) { return WhenOpen(Unsupported); }
std::int32_t DeviceEraseParameterRecords(RECORD_PARAMS) { return WhenOpen(Unsupported); }
std::int32_t DeviceEraseParameterRecordsInData(RECORD_PARAMS) { return WhenOpen(Unsupported); }
#undef RECORD_PARAMS

} // extern "C"
