// Decodes the input as each of the records that travel between the program, the link library
// and the instrument. Every record must encode back to the bytes it came from (a Boolean byte
// comes back as 0 or 1); a shorter image laid over a record must change exactly the bytes it
// covers; and a variant body read and written back through any of its variants must keep
// every byte, those outside the variant's fields included.

#include "fuzz/FuzzSupport.h"

#include "instrument_link/InstrWireRecords.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

class TInput {
public:
    TInput(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

    // The next N bytes, zeros past the end.
    template <std::size_t N>
    std::array<std::uint8_t, N> Take() {
        // One copy of the bytes that are there: g++ 12 at -O3 unrolls a byte loop and then
        // warns about a store past the array that no path makes.
        std::array<std::uint8_t, N> bytes{};
        const std::size_t count = std::min(N, FSize - FAt);
        std::copy_n(FData + FAt, count, bytes.begin());
        FAt += count;
        return bytes;
    }
    std::uint8_t Byte() { return Take<1>()[0]; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

// The image as encoding gives it back: Boolean bytes as 0 or 1.
template <class TRecord>
std::array<std::uint8_t, TRecord::Size> Canonical(std::array<std::uint8_t, TRecord::Size> Bytes) {
    if constexpr (std::is_same_v<TRecord, TBinaryMeasSettings>)
        Bytes[2] = Bytes[2] != 0;
    return Bytes;
}

template <class TRecord>
TRecord CheckRecord(TInput& In, const char* Name) {
    const auto bytes = In.Take<TRecord::Size>();
    const TRecord record = decodeRecord<TRecord>(bytes);
    if (encodeRecord(record) != Canonical<TRecord>(bytes))
        Fail(std::string(Name) + " does not encode back to its bytes");

    const auto over = In.Take<TRecord::Size>();
    const std::size_t count = In.Byte() % (TRecord::Size + 8);
    TRecord laid = record;
    overlayRecordBytes(laid, over.data(), count);
    const auto image = encodeRecord(laid);
    const auto before = encodeRecord(record);
    for (std::size_t i = 0; i < TRecord::Size; ++i) {
        const std::uint8_t expected = i < count ? Canonical<TRecord>(over)[i] : before[i];
        if (image[i] != expected)
            Fail(std::string(Name) + ": an overlay of " + std::to_string(count) + " bytes is wrong at " +
                 std::to_string(i));
    }
    return record;
}

template <class TVariant, class TRecord>
void CheckVariant(const TRecord& Record, const char* Name) {
    TRecord copy = Record;
    copy.setVariant(copy.template variant<TVariant>());
    if (encodeRecord(copy) != encodeRecord(Record))
        Fail(std::string(Name) + " changes the body when written back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TInput in(Data, Size);
    CheckRecord<TBinaryMeasSettings>(in, "TBinaryMeasSettings");
    const auto status = CheckRecord<TInstrumentStatus>(in, "TInstrumentStatus");
    if (ddsPhase(status.DDS_ExciteRec) > 31)
        Fail("a DDS phase beyond its five bits");
    const auto config = CheckRecord<TInstrumentParConfig>(in, "TInstrumentParConfig");
    CheckVariant<TParConfigCnfg1>(config, "Cnfg1");
    CheckVariant<TParConfigCnfg2>(config, "Cnfg2");
    CheckVariant<TParConfigCnfgR>(config, "CnfgR");
    CheckVariant<TParConfigCnfgR2>(config, "CnfgR2");
    const auto calib = CheckRecord<TInstrumentParCalibrate>(in, "TInstrumentParCalibrate");
    CheckVariant<TParCalibrateCnfg1>(calib, "Calibrate Cnfg1");
    CheckVariant<TParCalibrateCnfg2>(calib, "Calibrate Cnfg2");
    CheckVariant<TParCalibrateCalibR>(calib, "CalibR");
    CheckRecord<TInstrumentChanCounterRec>(in, "TInstrumentChanCounterRec");
    CheckRecord<TInstrumentParStatistic>(in, "TInstrumentParStatistic");
    CheckRecord<TInstrumentParBootstat>(in, "TInstrumentParBootstat");
    CheckRecord<TInstrumentParPrivate>(in, "TInstrumentParPrivate");
    return 0;
}
