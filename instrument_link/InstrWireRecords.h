/*
 * Defines fixed-size byte images for the instrument's records and a compile-time codec that
 * converts between them and ordinary structs. Each record type exposes a Size constant and a
 * static fields template that hands a visitor every member together with its byte offset.
 * wire::put and wire::get recurse through that visitor, std::array elements and nested records,
 * down to integers, Booleans and singles. encodeRecord, decodeRecord and overlayRecordBytes wrap
 * that recursion for whole records, while the variant records keep their body as raw bytes and
 * decode one chosen layout on request. static_assert checks built on fieldsTile make every field
 * list contiguous over its declared span.
 */
#pragma once
// The packed records that travel between the program, the link library and the instrument:
// the measurement settings image, the status block and the five parameter records.
// Each record lists its fields once, at their byte offsets; encoding and decoding both walk
// that list, little-endian, so the layout never depends on how a compiler lays out a struct.
// The link library's wire format, kept dependency-free: the program's core includes it from here
// beside the public C header, and a C++ caller of the library needs nothing else.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace pellion {

// The float path copies the bit pattern through a 32-bit integer, so it only reproduces the exact
// bytes when a float is a 4-byte IEEE single; any other float makes the build fail here instead of
// producing wrong bytes.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "singles must be IEEE-754 binary32");

// ---------------------------------------------------------------------------------------------
// Field codec. A field is an integer, a Boolean, a single, a nested record (a type with `Size`
// and `fields`), or a std::array of those.

namespace wire {

// A type counts as a nested record just by having a static Size member; it must then also provide
// a static fields template, or put and get fail to compile for it. std::array has no Size member,
// so arrays take the generic branch instead.
template <class T>
concept NestedRecord = requires { T::Size; };

template <class T>
struct TWireSize {
    // For the fixed-width integers and char, sizeof equals the number of bytes put and get move;
    // for float the static_assert above pins it to 4.
    static constexpr std::size_t Value = sizeof(T);  // exact-width integers and IEEE singles
};
template <>
struct TWireSize<bool> {
    // bool needs its own entry because sizeof(bool) is implementation-defined, while put and get
    // always move exactly one byte for it.
    static constexpr std::size_t Value = 1;
};
template <NestedRecord T>
struct TWireSize<T> {
    // The constrained specialization makes a record's wire size its declared Size rather than its
    // in-memory sizeof, which can include padding.
    static constexpr std::size_t Value = T::Size;
};
template <class T, std::size_t N>
struct TWireSize<std::array<T, N>> {
    // Array elements are packed back to back with no padding; for example std::array<float, 5>
    // takes 20 bytes and TSpiBuffer takes 32.
    static constexpr std::size_t Value = N * TWireSize<T>::Value;
};

// Const and reference qualifiers are stripped so that decltype of a visitor parameter such as
// const auto& Field still finds the right specialization.
template <class T>
constexpr std::size_t wireSize = TWireSize<std::remove_cvref_t<T>>::Value;

template <class T>
constexpr void put(std::uint8_t* At, const T& Value);
template <class T>
constexpr void get(const std::uint8_t* At, T& Value);

template <class T>
constexpr void put(std::uint8_t* At, const T& Value) {
    // A Boolean is written as exactly 0 or 1, whatever its in-memory representation.
    if constexpr (std::is_same_v<T, bool>) {
        At[0] = Value ? 1 : 0;
    } else if constexpr (std::is_same_v<T, float>) {
        // A single travels as its bit pattern through the integer path; for example 1.0f has bits
        // 0x3F800000 and goes out as 00 00 80 3F.
        put(At, std::bit_cast<std::uint32_t>(Value));
    } else if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        // Converting to unsigned first keeps the right shifts well defined and carries the
        // two's-complement bits of a signed value; for example an int16_t of -2 becomes 0xFFFE and
        // is written as FE FF.
        const U u = static_cast<U>(Value);
        // Byte i holds the i-th least significant byte, so the result is little-endian on any
        // host; for example 0x12345678 is written as 78 56 34 12.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            At[i] = static_cast<std::uint8_t>(u >> (8 * i));
    } else if constexpr (NestedRecord<T>) {
        // Each field of the nested record is written at At plus that field's offset, so the
        // offsets in a nested record's list count from its own start.
        T::fields(Value, [At](std::size_t Offset, const auto& Field) { put(At + Offset, Field); });
    } else {
        // The remaining case is a std::array: element i goes to i times the element's wire size.
        for (std::size_t i = 0; i < Value.size(); ++i)
            put(At + i * wireSize<typename T::value_type>, Value[i]);
    }
}

template <class T>
constexpr void get(const std::uint8_t* At, T& Value) {
    if constexpr (std::is_same_v<T, bool>) {
        // Any nonzero byte reads as true, so decoding and then encoding again turns such a byte
        // into 1.
        Value = At[0] != 0;
    } else if constexpr (std::is_same_v<T, float>) {
        std::uint32_t bits = 0;
        get(At, bits);
        Value = std::bit_cast<float>(bits);
    } else if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        // The value is built up from zero by OR-ing each byte into its place. The cast back to U
        // is needed because shifting a promoted byte yields an int.
        U u = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            u = static_cast<U>(u | (static_cast<U>(At[i]) << (8 * i)));
        // Converting back to a signed type restores negative values, for example 0xFFFE becomes
        // -2.
        Value = static_cast<T>(u);
    } else if constexpr (NestedRecord<T>) {
        // This is the same field list as in put, but visited with a mutable reference, so fields
        // must also accept a non-const record.
        T::fields(Value, [At](std::size_t Offset, auto& Field) { get(At + Offset, Field); });
    } else {
        for (std::size_t i = 0; i < Value.size(); ++i)
            get(At + i * wireSize<typename T::value_type>, Value[i]);
    }
}

// True when the fields of T follow each other without gap or overlap from From to To.
// Checked at compile time for every record below, so a mistyped offset cannot build.
template <class T>
constexpr bool fieldsTile(std::size_t From, std::size_t To) {
    // The check needs T to be default-constructible and its fields template to be usable in
    // constant evaluation.
    T record{};
    std::size_t next = From;
    bool inOrder = true;
    // Fields are visited in the order their list names them, so that list must run in ascending
    // offset order or the check fails.
    T::fields(record, [&](std::size_t Offset, const auto& Field) {
        // Once a single offset misses the expected position, inOrder stays false for the rest of
        // the walk.
        inOrder = inOrder && Offset == next;
        // Each field predicts where the next one starts; for example DecayAverage at offset 3 with
        // 4 bytes predicts 7, which is where DecayType sits.
        next = Offset + wireSize<decltype(Field)>;
    });
    // The last field must also end exactly at To, so both a trailing gap and an overrun fail.
    return inOrder && next == To;
}

} // namespace wire

// A record's byte image, and the image turned back into the record.
template <class TRecord>
constexpr std::array<std::uint8_t, TRecord::Size> encodeRecord(const TRecord& Record) {
    // The buffer starts zeroed, and put then overwrites every byte that the record's fields cover.
    std::array<std::uint8_t, TRecord::Size> bytes{};
    wire::put(bytes.data(), Record);
    return bytes;
}

template <class TRecord>
constexpr TRecord decodeRecord(const std::array<std::uint8_t, TRecord::Size>& Bytes) {
    // The record starts from its member defaults, and get then overwrites every field in its list.
    TRecord record{};
    wire::get(Bytes.data(), record);
    return record;
}

// Lays Count bytes over the start of the record; what lies beyond keeps its value, as when a
// shorter stored record is read into a longer one. Bytes beyond the record's size are ignored.
template <class TRecord>
constexpr void overlayRecordBytes(TRecord& Record, const std::uint8_t* Data, std::size_t Count) {
    // The current values are encoded first so that the bytes past Count carry them through the
    // decode; for example, laying 8 bytes over a TInstrumentParConfig replaces only the header and
    // keeps the body.
    std::array<std::uint8_t, TRecord::Size> bytes = encodeRecord(Record);
    // Count is clipped to Size, and a Count of zero leaves the record as it was.
    for (std::size_t i = 0; i < Count && i < TRecord::Size; ++i)
        bytes[i] = Data[i];
    Record = decodeRecord<TRecord>(bytes);
}

// ---------------------------------------------------------------------------------------------
// Measurement settings as downloaded to the instrument.

using TSpiBuffer = std::array<std::uint8_t, 32>;

// Several fields sit at unaligned offsets, such as the int32_t DecayAverage at offset 3, which is
// why the layout is given as a field list rather than taken from the struct.
struct TBinaryMeasSettings {
    static constexpr std::size_t Size = 108;

    std::uint16_t SetTemperature = 0;
    bool TemperatureControlOn = false;
    std::int32_t DecayAverage = 0;
    std::int32_t DecayType = 0;
    std::uint16_t DecayLength = 0;
    std::uint16_t DecaySamplingRatio = 0;
    std::uint16_t DecayGain = 0;
    std::uint16_t XtalDriveGain = 0;
    std::uint32_t XtalDriveFreq = 0;
    std::uint8_t XtalDrivePhase = 0;
    std::uint16_t XtalDriveTime = 0;
    std::uint16_t AfterDecayDelay = 0;
    std::uint32_t MixFreq = 0;
    std::uint8_t MixPhase = 0;
    std::uint8_t HtcMaxCurrent = 0;
    std::uint8_t OverheatThreshold = 0;
    std::uint8_t XtalRlySettlingTime = 0;
    TSpiBuffer SpiCmdBuffer{};
    std::int32_t SpiCmdLength = 0;
    TSpiBuffer SpiAnswerBuffer{};
    std::int32_t SpiAnswerLength = 0;

    // The defaulted equality compares members, not wire images.
    bool operator==(const TBinaryMeasSettings&) const = default;

    // Self is deduced as either a const or a mutable record, so the one list serves both encoding
    // and decoding.
    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(0, S.SetTemperature);
        V(2, S.TemperatureControlOn);
        V(3, S.DecayAverage);
        V(7, S.DecayType);
        V(11, S.DecayLength);
        V(13, S.DecaySamplingRatio);
        V(15, S.DecayGain);
        V(17, S.XtalDriveGain);
        V(19, S.XtalDriveFreq);
        V(23, S.XtalDrivePhase);
        V(24, S.XtalDriveTime);
        V(26, S.AfterDecayDelay);
        V(28, S.MixFreq);
        V(32, S.MixPhase);
        V(33, S.HtcMaxCurrent);
        V(34, S.OverheatThreshold);
        V(35, S.XtalRlySettlingTime);
        V(36, S.SpiCmdBuffer);
        V(68, S.SpiCmdLength);
        V(72, S.SpiAnswerBuffer);
        V(104, S.SpiAnswerLength);
    }
};
// Proves that the 21 fields run from offset 0 to offset 108 without a gap or an overlap.
static_assert(wire::fieldsTile<TBinaryMeasSettings>(0, 108));

// ---------------------------------------------------------------------------------------------
// The status block, little-endian throughout once the link library has swapped its words.

using TDdsRec = std::array<std::uint8_t, 5>;

struct TInstrumentStatus {
    static constexpr std::size_t Size = 64;

    // This length byte is decoded like any other byte, and nothing in this header checks it
    // against Size.
    std::uint8_t RecordLength = 0;
    std::uint8_t SoftwVerMajor = 0;
    std::uint8_t SoftwVerMinor = 0;
    std::uint8_t CpuVer = 0;
    std::uint8_t UsbProtocolVer = 0;
    std::uint8_t AfterDecayDelay = 0;
    std::uint8_t ChamberType = 0;
    std::uint8_t XTalMode = 0;
    std::uint8_t SetRelayState = 0;
    std::uint8_t SoftwareType = 0;
    // The two DDS records are kept as 5 raw bytes each; ddsTuningWord and ddsPhase interpret them.
    TDdsRec DDS_ExciteRec{};
    TDdsRec DDS_MeasureRec{};
    std::uint8_t EndPointOverflow = 0;
    std::uint8_t NoBulkReadActive = 0;
    std::uint8_t WaveformDone = 0;
    std::uint8_t ReadRequestActive = 0;
    std::uint8_t SpiComBits = 0;
    std::uint8_t ChamberAnswer = 0;
    std::uint16_t SamplingRatio = 0;
    std::uint16_t DAC_SetTempCtrl = 0;
    std::uint16_t DAC_SetDDS_Ctrl = 0;
    std::uint16_t DAC_SetMix_Ctrl = 0;
    std::uint16_t AD_ReadSetTemp = 0;
    std::uint16_t AD_ReadActTemp = 0;
    // The high and low bytes are separate fields rather than one 16-bit value, so combining them
    // is left to the caller.
    std::uint8_t DataSizeHigh = 0;
    std::uint8_t DataSizeLow = 0;
    std::uint8_t EpSzAutoInHigh = 0;
    std::uint8_t EpSzAutoInLow = 0;
    std::uint8_t ExciteTime = 0;
    std::uint8_t AverageNumber = 0;  // 0 means 256
    std::uint8_t AverageRemain = 0;
    std::uint8_t SettlingTime = 0;
    std::uint16_t AD_HtcPcbTemp = 0;
    std::uint16_t AD_HtcBlockTemp = 0;
    std::uint8_t Overheated = 0;
    std::uint8_t HtcMaxCurrent = 0;
    std::uint8_t OverheatThreshold = 0;
    std::uint8_t HardwareVersion = 0;
    std::uint16_t AD_MainboardTemp = 0;
    std::uint16_t AD_HeaterTemp = 0;
    std::uint16_t AD_SampleTrayTemp = 0;
    std::uint16_t AD_MainAmbTemp = 0;
    std::uint8_t GeneralStatus = 0;
    std::uint8_t FillerByte = 0;

    bool operator==(const TInstrumentStatus&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(0, S.RecordLength);
        V(1, S.SoftwVerMajor);
        V(2, S.SoftwVerMinor);
        V(3, S.CpuVer);
        V(4, S.UsbProtocolVer);
        V(5, S.AfterDecayDelay);
        V(6, S.ChamberType);
        V(7, S.XTalMode);
        V(8, S.SetRelayState);
        V(9, S.SoftwareType);
        V(10, S.DDS_ExciteRec);
        V(15, S.DDS_MeasureRec);
        V(20, S.EndPointOverflow);
        V(21, S.NoBulkReadActive);
        V(22, S.WaveformDone);
        V(23, S.ReadRequestActive);
        V(24, S.SpiComBits);
        V(25, S.ChamberAnswer);
        V(26, S.SamplingRatio);
        V(28, S.DAC_SetTempCtrl);
        V(30, S.DAC_SetDDS_Ctrl);
        V(32, S.DAC_SetMix_Ctrl);
        V(34, S.AD_ReadSetTemp);
        V(36, S.AD_ReadActTemp);
        V(38, S.DataSizeHigh);
        V(39, S.DataSizeLow);
        V(40, S.EpSzAutoInHigh);
        V(41, S.EpSzAutoInLow);
        V(42, S.ExciteTime);
        V(43, S.AverageNumber);
        V(44, S.AverageRemain);
        V(45, S.SettlingTime);
        V(46, S.AD_HtcPcbTemp);
        V(48, S.AD_HtcBlockTemp);
        V(50, S.Overheated);
        V(51, S.HtcMaxCurrent);
        V(52, S.OverheatThreshold);
        V(53, S.HardwareVersion);
        V(54, S.AD_MainboardTemp);
        V(56, S.AD_HeaterTemp);
        V(58, S.AD_SampleTrayTemp);
        V(60, S.AD_MainAmbTemp);
        V(62, S.GeneralStatus);
        V(63, S.FillerByte);
    }
};
// Proves the status block's fields cover exactly its 64 bytes.
static_assert(wire::fieldsTile<TInstrumentStatus>(0, 64));

// A DDS record: the frequency tuning word in its first four bytes, the phase in the upper
// five bits of the fifth.
constexpr std::uint32_t ddsTuningWord(const TDdsRec& Rec) {
    // Bytes 0 to 3 are read little-endian, so for example 00 00 00 40 gives 0x40000000.
    std::uint32_t word = 0;
    wire::get(Rec.data(), word);
    return word;
}
// Shifting right by 3 keeps the upper five bits, so the result lies in 0 to 31; for example 0xF8
// gives 31.
constexpr std::uint8_t ddsPhase(const TDdsRec& Rec) { return static_cast<std::uint8_t>(Rec[4] >> 3); }

// ---------------------------------------------------------------------------------------------
// Parameter records of the instrument's I2C memories. All but the boot statistics open with
// the same 8-byte header; the configuration and calibration records are variant records whose
// body is read through the variant that their version selects.

struct TInstrumentParHeader {
    std::uint16_t usLength = 0;         // equals the record size when valid
    std::uint16_t usAllocatedSize = 0;  // bytes reserved in the memory
    std::uint16_t usMajor = 0;          // selects the variant
    std::uint16_t usMinor = 0;

    bool operator==(const TInstrumentParHeader&) const = default;

    // Header offsets count from the start of the enclosing record, which is also where the header
    // sits.
    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(0, S.usLength);
        V(2, S.usAllocatedSize);
        V(4, S.usMajor);
        V(6, S.usMinor);
    }
};

using TSerialNumberChars = std::array<char, 16>;

namespace wire {

// A variant body kept as bytes, viewed through one variant's field list (absolute offsets).
template <class TVariant, std::size_t N>
constexpr TVariant decodeVariant(const std::array<std::uint8_t, N>& Body, std::size_t BodyOffset) {
    // Variant offsets are absolute record offsets, so BodyOffset is subtracted to index into the
    // body; for example usPeltCurrent at offset 48 reads Body[40] and Body[41].
    TVariant variant{};
    // Only the bytes named by the variant's fields are read; the other body bytes are ignored.
    TVariant::fields(variant,
                     [&](std::size_t Offset, auto& Field) { get(Body.data() + Offset - BodyOffset, Field); });
    return variant;
}

template <class TVariant, std::size_t N>
constexpr void encodeVariant(std::array<std::uint8_t, N>& Body, std::size_t BodyOffset, const TVariant& Variant) {
    // Only the variant's own fields are written; for example, storing a TParConfigCnfgR2 leaves
    // record bytes 60 and 61 (Body[52] and Body[53]) untouched.
    TVariant::fields(Variant,
                     [&](std::size_t Offset, const auto& Field) { put(Body.data() + Offset - BodyOffset, Field); });
}

} // namespace wire

// Identity fields at 8..47, shared by the first-series variants and the second-series one.
struct TParConfigUnitIds {
    TSerialNumberChars ucSNO_unit{};  // instrument serial
    std::uint16_t usUnitMajor = 0;
    std::uint16_t usUnitMinor = 0;
    TSerialNumberChars ucSNO_Mbrd{};  // main-board serial
    std::uint16_t usMbrdMajor = 0;
    std::uint16_t usMbrdMinor = 0;

    bool operator==(const TParConfigUnitIds&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        // These offsets start right after the 8-byte header because the unit IDs are used only
        // inside variant bodies.
        V(8, S.ucSNO_unit);
        V(24, S.usUnitMajor);
        V(26, S.usUnitMinor);
        V(28, S.ucSNO_Mbrd);
        V(44, S.usMbrdMajor);
        V(46, S.usMbrdMinor);
    }
};

// Major 0, minor 1.
struct TParConfigCnfg1 : TParConfigUnitIds {
    std::uint16_t usPeltCurrent = 0;  // Peltier current limit, mA
    std::uint16_t usPeltSwitch = 0;   // 8 DIP switches
    std::uint16_t usPeltTrimmer = 0;
    float ucOCX_FrequencyOffset = 0;  // Hz, measured minus nominal
    std::uint16_t usDuplicated = 0;
    std::uint16_t usOCX_StartTime = 0;  // s

    bool operator==(const TParConfigCnfg1&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        // The base fields come first because they lie at lower offsets, which keeps the list in
        // the ascending order that fieldsTile requires.
        TParConfigUnitIds::fields(S, V);
        V(48, S.usPeltCurrent);
        V(50, S.usPeltSwitch);
        V(52, S.usPeltTrimmer);
        V(54, S.ucOCX_FrequencyOffset);
        V(58, S.usDuplicated);
        V(60, S.usOCX_StartTime);
    }
};

// Major 0, minor 2 and 3. The last word is the oscillator start time at minor 2 and the
// instrument family (0 unknown, 1 Kz, 2 Km, 3 Kt, 4 Km or Kt) at minor 3.
struct TParConfigCnfg2 : TParConfigUnitIds {
    std::uint16_t usPeltCurrent = 0;
    std::uint16_t usPeltSwitch = 0;
    std::uint16_t usPeltTrimmer = 0;
    float ucHTC_Voltage = 0;  // V
    std::uint16_t usDuplicated = 0;
    std::uint16_t usOCX_StartTime = 0;

    // These accessors read and write the same stored word as usOCX_StartTime; they only name it by
    // its minor 3 meaning.
    std::uint16_t usIntrumentFamily() const { return usOCX_StartTime; }
    void SetusIntrumentFamily(std::uint16_t Value) { usOCX_StartTime = Value; }

    bool operator==(const TParConfigCnfg2&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        TParConfigUnitIds::fields(S, V);
        V(48, S.usPeltCurrent);
        V(50, S.usPeltSwitch);
        V(52, S.usPeltTrimmer);
        // This occupies the same bytes, 54 to 57, as ucOCX_FrequencyOffset in TParConfigCnfg1; the
        // minor version decides which reading applies.
        V(54, S.ucHTC_Voltage);
        V(58, S.usDuplicated);
        V(60, S.usOCX_StartTime);
    }
};

// Second series.
struct TParConfigCnfgR : TParConfigUnitIds {
    std::uint16_t usPeltSwitch = 0;
    std::uint8_t usLiqHndlr = 0;
    std::uint8_t usProbePump = 0;
    std::uint8_t usSamplePumpCount = 0;
    std::uint8_t ucSamplePumpType = 0;
    std::uint16_t usDuplicated = 0;
    std::uint16_t usLiqCooler = 0;
    std::uint16_t usTempCntrlr = 0;
    std::uint16_t ucFreeToUse = 0;

    bool operator==(const TParConfigCnfgR&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        TParConfigUnitIds::fields(S, V);
        // Here usPeltSwitch sits at offset 48, where the first-series variants hold usPeltCurrent,
        // so reading a body through the wrong variant yields different values.
        V(48, S.usPeltSwitch);
        V(50, S.usLiqHndlr);
        V(51, S.usProbePump);
        V(52, S.usSamplePumpCount);
        V(53, S.ucSamplePumpType);
        V(54, S.usDuplicated);
        V(56, S.usLiqCooler);
        V(58, S.usTempCntrlr);
        V(60, S.ucFreeToUse);
    }
};

// Major 1; bytes 60..61 belong to no field.
struct TParConfigCnfgR2 {
    // This variant repeats the serial at offset 8 without the shared base, and usRecordVersion
    // takes offset 24, where the first series keeps usUnitMajor.
    TSerialNumberChars ucSNO_unit{};
    std::uint16_t usRecordVersion = 0;
    std::uint16_t usHardwareRevMajor = 0;
    std::uint16_t usHardwareRevMinor = 0;
    TSerialNumberChars ucSNO_Mbrd{};
    std::uint16_t usMbrdMajor = 0;
    std::uint16_t usMbrdMinor = 0;
    std::uint16_t usDuplicated = 0;
    // These 8 bytes cover offsets 52 to 59, so the field list ends at 60 and is checked to 60
    // rather than 62.
    std::array<std::uint8_t, 8> usFreeToUse{};

    bool operator==(const TParConfigCnfgR2&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(8, S.ucSNO_unit);
        V(24, S.usRecordVersion);
        V(26, S.usHardwareRevMajor);
        V(28, S.usHardwareRevMinor);
        V(30, S.ucSNO_Mbrd);
        V(46, S.usMbrdMajor);
        V(48, S.usMbrdMinor);
        V(50, S.usDuplicated);
        V(52, S.usFreeToUse);
    }
};

// A parameter record with a header and a variant body of BodySize bytes from offset 8.
template <std::size_t BodySize>
struct TInstrumentParVariantRecord : TInstrumentParHeader {
    static constexpr std::size_t BodyOffset = 8;
    // For example, a body of 54 bytes gives a record of 62 bytes, and a body of 116 bytes gives
    // 124.
    static constexpr std::size_t Size = BodyOffset + BodySize;

    // The body stays as raw bytes, so copying, encoding or decoding the record never picks a
    // variant, and bytes of an unknown layout survive a round trip.
    std::array<std::uint8_t, BodySize> Body{};

    template <class TVariant>
    constexpr TVariant variant() const {
        // Each call decodes afresh; changes to the returned value reach Body only through
        // setVariant.
        return wire::decodeVariant<TVariant>(Body, BodyOffset);
    }
    // Writes the variant's fields only; body bytes outside them keep their value.
    template <class TVariant>
    constexpr void setVariant(const TVariant& Value) {
        wire::encodeVariant(Body, BodyOffset, Value);
    }

    bool operator==(const TInstrumentParVariantRecord&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        TInstrumentParHeader::fields(S, V);
        // The whole body is visited as one byte array, so the record's own encoding never depends
        // on its variant.
        V(BodyOffset, S.Body);
    }
};

struct TInstrumentParConfig : TInstrumentParVariantRecord<54> {
    // With their allocated sizes, the memory areas follow each other: Config covers 0 to 99,
    // Calibrate 100 to 249, Statistic 250 to 399, and Private begins at 400.
    static constexpr std::uint16_t Address = 0;
    static constexpr std::uint16_t AllocatedSize = 100;
    // Nothing in this header compares these constants with usMajor or usMinor.
    static constexpr std::uint16_t FormatMajor = 0, FormatMinor = 2;

    bool operator==(const TInstrumentParConfig&) const = default;

    // No accessor checks usMajor or usMinor before decoding, so the caller must pick the variant
    // that the header selects.
    TParConfigCnfg1 Cnfg1() const { return variant<TParConfigCnfg1>(); }
    void SetCnfg1(const TParConfigCnfg1& Value) { setVariant(Value); }
    TParConfigCnfg2 Cnfg2() const { return variant<TParConfigCnfg2>(); }
    void SetCnfg2(const TParConfigCnfg2& Value) { setVariant(Value); }
    TParConfigCnfgR CnfgR() const { return variant<TParConfigCnfgR>(); }
    void SetCnfgR(const TParConfigCnfgR& Value) { setVariant(Value); }
    TParConfigCnfgR2 CnfgR2() const { return variant<TParConfigCnfgR2>(); }
    void SetCnfgR2(const TParConfigCnfgR2& Value) { setVariant(Value); }
};
static_assert(TInstrumentParConfig::Size == 62);
static_assert(wire::fieldsTile<TInstrumentParConfig>(0, 62));
static_assert(wire::fieldsTile<TParConfigCnfg1>(8, 62));
static_assert(wire::fieldsTile<TParConfigCnfg2>(8, 62));
static_assert(wire::fieldsTile<TParConfigCnfgR>(8, 62));
// TParConfigCnfgR2 stops at 60, so it leaves the last two body bytes alone.
static_assert(wire::fieldsTile<TParConfigCnfgR2>(8, 60));

// Tables at 24..123, shared by the calibration variants of minor 1 and 2.
struct TParCalibrateTables {
    // The tables begin at 24 because each calibration variant places four singles at 8 to 23 ahead
    // of them.
    std::array<float, 2> DacTempMath{};
    std::uint16_t DacDdsGain = 0;
    std::uint16_t DacDdsMax = 0;
    std::array<float, 5> DacDdsMath{};
    std::uint16_t DacMixGain = 0;
    std::uint16_t DacMixMax = 0;
    std::array<float, 5> DacMixMath{};
    std::uint16_t NotUsed1 = 0;
    std::uint16_t NotUsed2 = 0;
    std::uint16_t AdcSetGain = 0;
    std::uint16_t AdcSetMax = 0;
    std::array<float, 3> AdcSetMath{};
    std::uint16_t AdcActGain = 0;
    std::uint16_t AdcActMax = 0;
    std::array<float, 3> AdcActMath{};
    std::uint16_t OfflineTime = 0;
    std::uint16_t OfflineMax = 0;
    std::uint16_t OfflineMin = 0;
    std::uint16_t DecayDiscardTime = 0;

    bool operator==(const TParCalibrateTables&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        // For example, DacDdsMath holds 5 singles at 36 to 55, which is why DacMixGain follows at
        // 56.
        V(24, S.DacTempMath);
        V(32, S.DacDdsGain);
        V(34, S.DacDdsMax);
        V(36, S.DacDdsMath);
        V(56, S.DacMixGain);
        V(58, S.DacMixMax);
        V(60, S.DacMixMath);
        V(80, S.NotUsed1);
        V(82, S.NotUsed2);
        V(84, S.AdcSetGain);
        V(86, S.AdcSetMax);
        V(88, S.AdcSetMath);
        V(100, S.AdcActGain);
        V(102, S.AdcActMax);
        V(104, S.AdcActMath);
        V(116, S.OfflineTime);
        V(118, S.OfflineMax);
        V(120, S.OfflineMin);
        V(122, S.DecayDiscardTime);
    }
};

// Minor 1.
struct TParCalibrateCnfg1 : TParCalibrateTables {
    float TempMins = 0;
    float TempMaxs = 0;
    float TempHeatingMaxs = 0;
    float TempCoolingMaxs = 0;

    bool operator==(const TParCalibrateCnfg1&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        // The variant's own fields are listed before the base tables because they lie at lower
        // offsets.
        V(8, S.TempMins);
        V(12, S.TempMaxs);
        V(16, S.TempHeatingMaxs);
        V(20, S.TempCoolingMaxs);
        TParCalibrateTables::fields(S, V);
    }
};

// Minor 2.
struct TParCalibrateCnfg2 : TParCalibrateTables {
    float MeasSetDacOffset = 0;
    float FreeToUse1 = 0;
    float FreeToUse2 = 0;
    float FreeToUse3 = 0;

    bool operator==(const TParCalibrateCnfg2&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(8, S.MeasSetDacOffset);
        V(12, S.FreeToUse1);
        V(16, S.FreeToUse2);
        V(20, S.FreeToUse3);
        TParCalibrateTables::fields(S, V);
    }
};

// Major 1. Base positions are X, Y, Z in liquid-handler space, 0.1 mm.
struct TParCalibrateCalibR {
    std::uint16_t DacDdsGain = 0;  // maximum drive gain times 10
    std::uint16_t DacDdsMax = 0;   // drive DAC value at that gain
    std::uint16_t DacMixGain = 0;  // maximum decay gain times 10
    std::uint16_t DacMixMax = 0;   // decay DAC value at that gain
    float MixFreqOffsetMin = 0;    // band-pass cut-offs after the mixer, Hz
    float MixFreqOffsetMax = 0;
    float MaxAmpFreqOffset = 0;    // relative amplitude that defines the cut-offs
    std::uint16_t NotUsed1 = 0;
    std::uint16_t NotUsed2 = 0;
    std::array<float, 3> TsetToMonitorTsetCoeffs{};
    std::array<float, 2> MonitorTsetToMonitorTactCoeffs{};
    std::array<float, 3> RToMonitorTactCoeffs{};
    std::uint16_t DecayDiscardTime = 0;  // µs
    // Each position holds three int16_t values, 6 bytes; ModuleBasePos covers 66 to 71.
    std::array<std::int16_t, 3> ModuleBasePos{};
    std::array<std::int16_t, 3> TrayBasePos{};
    std::array<std::int16_t, 3> RinseBasePos{};
    std::array<std::uint8_t, 16> Version1p1TempCoeffs{};
    // These 21 bytes cover 100 to 120, so this variant ends at 121 and body bytes 113 to 115
    // belong to none of its fields.
    std::array<std::uint8_t, 21> NotUsed{};

    bool operator==(const TParCalibrateCalibR&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(8, S.DacDdsGain);
        V(10, S.DacDdsMax);
        V(12, S.DacMixGain);
        V(14, S.DacMixMax);
        V(16, S.MixFreqOffsetMin);
        V(20, S.MixFreqOffsetMax);
        V(24, S.MaxAmpFreqOffset);
        V(28, S.NotUsed1);
        V(30, S.NotUsed2);
        V(32, S.TsetToMonitorTsetCoeffs);
        V(44, S.MonitorTsetToMonitorTactCoeffs);
        V(52, S.RToMonitorTactCoeffs);
        V(64, S.DecayDiscardTime);
        V(66, S.ModuleBasePos);
        V(72, S.TrayBasePos);
        V(78, S.RinseBasePos);
        V(84, S.Version1p1TempCoeffs);
        V(100, S.NotUsed);
    }
};

struct TInstrumentParCalibrate : TInstrumentParVariantRecord<116> {
    static constexpr std::uint16_t Address = 100;
    static constexpr std::uint16_t AllocatedSize = 150;
    static constexpr std::uint16_t FormatMajor = 0, FormatMinor = 1;

    bool operator==(const TInstrumentParCalibrate&) const = default;

    TParCalibrateCnfg1 Cnfg1() const { return variant<TParCalibrateCnfg1>(); }
    void SetCnfg1(const TParCalibrateCnfg1& Value) { setVariant(Value); }
    TParCalibrateCnfg2 Cnfg2() const { return variant<TParCalibrateCnfg2>(); }
    void SetCnfg2(const TParCalibrateCnfg2& Value) { setVariant(Value); }
    TParCalibrateCalibR CalibR() const { return variant<TParCalibrateCalibR>(); }
    void SetCalibR(const TParCalibrateCalibR& Value) { setVariant(Value); }
};
static_assert(TInstrumentParCalibrate::Size == 124);
static_assert(wire::fieldsTile<TInstrumentParCalibrate>(0, 124));
static_assert(wire::fieldsTile<TParCalibrateCnfg1>(8, 124));
static_assert(wire::fieldsTile<TParCalibrateCnfg2>(8, 124));
// TParCalibrateCalibR is checked to 121 rather than 124 because its last three body bytes are not
// part of it.
static_assert(wire::fieldsTile<TParCalibrateCalibR>(8, 8 + 113));

// This pair of 32-bit counters is nested eight times inside TInstrumentParStatistic, with its
// offsets counted from each element's start.
struct TInstrumentChanCounterRec {
    static constexpr std::size_t Size = 8;

    std::uint32_t DecayCnt = 0;
    std::uint32_t RelayCnt = 0;

    bool operator==(const TInstrumentChanCounterRec&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(0, S.DecayCnt);
        V(4, S.RelayCnt);
    }
};
static_assert(wire::fieldsTile<TInstrumentChanCounterRec>(0, 8));

struct TInstrumentParStatistic : TInstrumentParHeader {
    static constexpr std::size_t Size = 92;
    static constexpr std::uint16_t Address = 250;
    static constexpr std::uint16_t AllocatedSize = 150;
    static constexpr std::uint16_t FormatMajor = 0, FormatMinor = 1;

    // The 8 counters of 8 bytes each fill 64 bytes, offsets 8 to 71.
    std::array<TInstrumentChanCounterRec, 8> cnt{};
    std::uint32_t RunTime = 0;  // s
    // These char arrays are copied byte for byte; the codec neither adds nor expects a terminating
    // zero.
    std::array<char, 8> service_date{};
    std::array<char, 8> service_sign{};

    bool operator==(const TInstrumentParStatistic&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        TInstrumentParHeader::fields(S, V);
        V(8, S.cnt);
        V(72, S.RunTime);
        V(76, S.service_date);
        V(84, S.service_sign);
    }
};
static_assert(wire::fieldsTile<TInstrumentParStatistic>(0, 92));

struct TInstrumentParPrivate : TInstrumentParHeader {
    // The record is the 8-byte header plus the 2048-byte buffer, and it fills its allocation
    // exactly.
    static constexpr std::size_t Size = 2056;
    static constexpr std::uint16_t Address = 400;
    static constexpr std::uint16_t AllocatedSize = 2056;
    static constexpr std::uint16_t FormatMajor = 0, FormatMinor = 1;

    std::array<std::uint8_t, 2048> ucBuf{};

    bool operator==(const TInstrumentParPrivate&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        TInstrumentParHeader::fields(S, V);
        V(8, S.ucBuf);
    }
};
static_assert(wire::fieldsTile<TInstrumentParPrivate>(0, 2056));

// Unlike the other parameter records, this one has no 8-byte header; it begins with a single
// length word.
struct TInstrumentParBootstat {
    static constexpr std::size_t Size = 14;
    static constexpr std::uint16_t Address = 8178;

    std::uint16_t usLength = 0;
    std::uint32_t ulPowerCycles1 = 0;
    std::uint32_t ulPowerCycles2 = 0;
    std::uint32_t ulPowerCycles3 = 0;

    bool operator==(const TInstrumentParBootstat&) const = default;

    template <class Self, class Visit>
    static constexpr void fields(Self& S, Visit&& V) {
        V(0, S.usLength);
        V(2, S.ulPowerCycles1);
        V(6, S.ulPowerCycles2);
        V(10, S.ulPowerCycles3);
    }
};
static_assert(wire::fieldsTile<TInstrumentParBootstat>(0, 14));

} // namespace pellion
