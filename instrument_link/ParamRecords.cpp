#include "instrument_link/ParamRecords.h"

#include "instrument_link/I2cMemory.h"
#include "instrument_link/InstrWireRecords.h"
#include "instrument_link/LinkState.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pellion::kslnk {

const std::array<TRecordSlot, ParamRecordCount> RecordTable{{
    {TInstrumentParConfig::Address, TInstrumentParConfig::Size, KSLNK_RECORD_CONFIG_GUARD},
    {TInstrumentParCalibrate::Address, TInstrumentParCalibrate::Size, KSLNK_RECORD_CALIBRATION},
    {TInstrumentParStatistic::Address, TInstrumentParStatistic::Size, KSLNK_RECORD_STATISTICS},
    {TInstrumentParPrivate::Address, TInstrumentParPrivate::Size, KSLNK_RECORD_PRIVATE},
    {TInstrumentParBootstat::Address, TInstrumentParBootstat::Size, KSLNK_RECORD_BOOTSTAT_GUARD},
}};

namespace {

using TImages = std::array<std::vector<std::uint8_t>, ParamRecordCount>;

enum TBusy : std::uint16_t { bsFree = 0, bsReading = 1, bsWriting = 2 };

// Holds a memory's busy flag for one operation; a real test-and-set, so two threads can
// never both hold it.
class TBusyFlag {
public:
    TBusyFlag(std::uint8_t Memory, TBusy Kind) : FFlag(State().MemoryBusy[Memory == KSLNK_MEMORY_DATA ? 1 : 0]) {
        std::uint16_t expected = bsFree;
        FHeld = FFlag.compare_exchange_strong(expected, Kind);
    }
    ~TBusyFlag() {
        if (FHeld)
            FFlag.store(bsFree);
    }
    TBusyFlag(const TBusyFlag&) = delete;
    TBusyFlag& operator=(const TBusyFlag&) = delete;
    bool Held() const { return FHeld; }

private:
    std::atomic<std::uint16_t>& FFlag;
    bool FHeld = false;
};

bool IsRecordMemory(std::uint8_t Memory) {
    return Memory == KSLNK_MEMORY_PARAMETER || Memory == KSLNK_MEMORY_DATA;
}

// The memory's own record buffers, sized on first use. Call with its busy flag held.
TImages& Images(std::uint8_t Memory) {
    TImages& images = State().RecordImages[Memory == KSLNK_MEMORY_DATA ? 1 : 0];
    for (std::size_t i = 0; i < ParamRecordCount; ++i)
        images[i].resize(RecordTable[i].Size, 0);
    return images;
}

// The header has no size of its own, so its fields are walked here.
TInstrumentParHeader ReadHeader(const std::vector<std::uint8_t>& Image) {
    TInstrumentParHeader header;
    TInstrumentParHeader::fields(header, [&](std::size_t Offset, auto& Field) { wire::get(Image.data() + Offset, Field); });
    return header;
}

std::uint16_t StoredLength(const std::vector<std::uint8_t>& Image) {
    std::uint16_t length = 0;
    wire::get(Image.data(), length);
    return length;
}

// A caller may pass no buffer with size 0; memcpy must not see its null pointer.
void CopyBytes(void* To, const void* From, std::size_t Count) {
    if (Count > 0)
        std::memcpy(To, From, Count);
}

std::size_t CallerCount(const TRecordArg& Arg, std::size_t RecordSize) {
    return Arg.Buffer && Arg.Size > 0 ? std::min(std::size_t(Arg.Size), RecordSize) : 0;
}

void CopyToCaller(const std::vector<std::uint8_t>& Image, const TRecordArg& Arg) {
    CopyBytes(Arg.Buffer, Image.data(), CallerCount(Arg, Image.size()));
}

// A failed read keeps its own code: a lost device or a time-out must not pass for a blank
// or malformed record.
std::int32_t ConfigLengthTest(std::int32_t ReadResult, const std::vector<std::uint8_t>& Image) {
    if (ReadResult != KSLNK_SUCCESS)
        return ReadResult;
    const TInstrumentParHeader header = ReadHeader(Image);
    if (header.usLength == TInstrumentParConfig::Size)
        return ReadResult;
    if ((header.usLength == 0 || header.usLength == 0xFFFF) && header.usAllocatedSize == header.usLength)
        return KSLNK_ERR_CONFIG_BLANK;
    return KSLNK_ERR_RECORD_LENGTH;
}

std::int32_t WriteRecord(std::uint8_t Memory, TParamRecord Record, const std::vector<std::uint8_t>& Image) {
    return WriteI2C(Memory, RecordTable[Record].Address, Image.data(), std::int32_t(Image.size()));
}

bool Selected(std::uint32_t Mask, TParamRecord Record) {
    const std::uint32_t selector = RecordTable[Record].Selector;
    return (Mask & selector) == selector;
}

// The put itself, with the memory's busy flag held.
std::int32_t PutHeld(std::uint8_t Memory, const TRecordArgs& Records, std::uint32_t Mask) {
    TImages& images = Images(Memory);
    std::int32_t result = KSLNK_ERR_UNAUTHORIZED_WRITE;
    for (int r = prConfig; r < ParamRecordCount; ++r) {
        const auto record = TParamRecord(r);
        if (!Selected(Mask, record))
            continue;
        const TRecordArg& arg = Records[std::size_t(r)];
        const std::size_t size = RecordTable[std::size_t(r)].Size;
        if (arg.Size < 0 || std::size_t(arg.Size) > size || (!arg.Buffer && arg.Size > 0))
            return KSLNK_ERR_SIZE;
        // Only the bytes the caller gave; the rest of the record is this memory's own.
        CopyBytes(images[std::size_t(r)].data(), arg.Buffer, std::size_t(arg.Size));
        result = WriteRecord(Memory, record, images[std::size_t(r)]);
        if (result != KSLNK_SUCCESS)
            return result;
    }
    return result;
}

void WriteHeader(std::vector<std::uint8_t>& Image, std::uint16_t Allocated, std::uint16_t Major, std::uint16_t Minor) {
    TInstrumentParHeader header;
    header.usLength = std::uint16_t(Image.size());
    header.usAllocatedSize = Allocated;
    header.usMajor = Major;
    header.usMinor = Minor;
    TInstrumentParHeader::fields(header, [&](std::size_t Offset, const auto& Field) { wire::put(Image.data() + Offset, Field); });
}

template <class TRecord>
void WriteHeader(std::vector<std::uint8_t>& Image) {
    WriteHeader(Image, TRecord::AllocatedSize, TRecord::FormatMajor, TRecord::FormatMinor);
}

} // namespace

std::int32_t GetParameterRecords(std::uint8_t Memory, const TRecordArgs& Records) {
    if (!IsRecordMemory(Memory))
        return KSLNK_NOT_OPEN;
    TBusyFlag busy(Memory, bsReading);
    if (!busy.Held())
        return KSLNK_ERR_MEMORY_BUSY;
    TImages& images = Images(Memory);
    std::array<std::int32_t, ParamRecordCount> results{};
    for (int r = prConfig; r < ParamRecordCount; ++r) {
        std::vector<std::uint8_t>& image = images[std::size_t(r)];
        std::fill(image.begin(), image.end(), 0);
        const TRecordSlot& slot = RecordTable[std::size_t(r)];
        std::int32_t result = ReadI2C(Memory, slot.Address, image.data(), std::int32_t(slot.Size));
        if (r == prConfig)
            result = ConfigLengthTest(result, image);
        else if (result == KSLNK_SUCCESS && StoredLength(image) != slot.Size)
            result = KSLNK_ERR_RECORD_LENGTH;
        CopyToCaller(image, Records[std::size_t(r)]);
        results[std::size_t(r)] = result;
    }
    for (int r = prBootstat; r > prConfig; --r)
        if (results[std::size_t(r)] != KSLNK_SUCCESS)
            return results[std::size_t(r)];
    return results[prConfig];
}

std::int32_t PutParameterRecords(std::uint8_t Memory, const TRecordArgs& Records, std::uint32_t Mask) {
    if (!IsRecordMemory(Memory))
        return KSLNK_NOT_OPEN;
    TBusyFlag busy(Memory, bsWriting);
    if (!busy.Held())
        return KSLNK_ERR_MEMORY_BUSY;
    return PutHeld(Memory, Records, Mask);
}

std::int32_t FormatParameterRecords(std::uint8_t Memory, const TRecordArgs& Records, bool Erase) {
    if (!IsRecordMemory(Memory))
        return KSLNK_NOT_OPEN;
    TBusyFlag busy(Memory, bsWriting);
    if (!busy.Held())
        return KSLNK_ERR_MEMORY_BUSY;
    // Each record is built whole in a buffer of ours: the caller's bytes as far as its size
    // goes, the rest from this memory's buffer (zero for an erase), then the new header. The
    // caller sees the result within its size; nothing is read or written beyond it.
    TImages& images = Images(Memory);
    std::array<std::vector<std::uint8_t>, ParamRecordCount> formatted;
    TRecordArgs full;
    for (std::size_t r = 0; r < ParamRecordCount; ++r) {
        const TRecordArg& arg = Records[r];
        std::vector<std::uint8_t>& image = formatted[r];
        image = Erase ? std::vector<std::uint8_t>(RecordTable[r].Size, 0) : images[r];
        if (!Erase)
            CopyBytes(image.data(), arg.Buffer, CallerCount(arg, image.size()));
    }
    WriteHeader<TInstrumentParConfig>(formatted[prConfig]);
    WriteHeader<TInstrumentParCalibrate>(formatted[prCalibrate]);
    WriteHeader<TInstrumentParStatistic>(formatted[prStatistic]);
    WriteHeader<TInstrumentParPrivate>(formatted[prPrivate]);
    formatted[prPrivate][8] = formatted[prPrivate][9] = 0;
    wire::put(formatted[prBootstat].data(), std::uint16_t(TInstrumentParBootstat::Size));
    for (std::size_t r = 0; r < ParamRecordCount; ++r) {
        CopyToCaller(formatted[r], Records[r]);
        full[r] = {formatted[r].data(), std::int32_t(formatted[r].size())};
    }
    return PutHeld(Memory, full, KSLNK_RECORD_ALL);
}

} // namespace pellion::kslnk
