#pragma once
// The instrument's five parameter records in I2C memory: get, put, format and erase, on the
// parameter memory (3) or on the data memory (2) with its duplicate. Each memory has a busy
// flag; a second record operation on a busy memory is refused with -34, not queued.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pellion::kslnk {

enum TParamRecord { prConfig, prCalibrate, prStatistic, prPrivate, prBootstat, ParamRecordCount };

struct TRecordSlot {
    std::uint16_t Address;
    std::size_t Size;
    std::uint32_t Selector;   // its bit or guard pattern in the record mask
};
extern const std::array<TRecordSlot, ParamRecordCount> RecordTable;

// One caller buffer and the size the caller gave for it.
struct TRecordArg {
    void* Buffer = nullptr;
    std::int32_t Size = 0;
};
using TRecordArgs = std::array<TRecordArg, ParamRecordCount>;

// Memory is KSLNK_MEMORY_PARAMETER or KSLNK_MEMORY_DATA; the callers test DeviceOpen.
std::int32_t GetParameterRecords(std::uint8_t Memory, const TRecordArgs& Records);
std::int32_t PutParameterRecords(std::uint8_t Memory, const TRecordArgs& Records, std::uint32_t Mask);
// Format keeps the caller's record contents under new headers; erase writes zeroed records.
std::int32_t FormatParameterRecords(std::uint8_t Memory, const TRecordArgs& Records, bool Erase);

} // namespace pellion::kslnk
