// The exports of the parameter records: memory 3 under the plain names, memory 2 under the
// ...Data names.

#include "instrument_link/ExportGuard.h"
#include "instrument_link/ParamRecords.h"

using namespace pellion::kslnk;

// Five pointer/size pairs in the order configuration, calibration, statistics, private and boot.
#define RECORD_PARAMS                                                                                     \
    void *Config, std::int32_t ConfigSize, void *Calib, std::int32_t CalibSize, void *Stat,                \
        std::int32_t StatSize, void *Priv, std::int32_t PrivSize, void *Boot, std::int32_t BootSize
// Bundles the pairs into TRecordArgs in that same order, so each export passes its arguments on
// unchanged.
#define RECORD_ARGS                                                                                       \
    TRecordArgs {                                                                                         \
        {{Config, ConfigSize}, {Calib, CalibSize}, {Stat, StatSize}, {Priv, PrivSize}, {Boot, BootSize}} \
    }

extern "C" {

std::int32_t DeviceGetParameters(RECORD_PARAMS) {
    return WhenOpen([&] { return GetParameterRecords(KSLNK_MEMORY_PARAMETER, RECORD_ARGS); });
}

std::int32_t DeviceGetParametersFromData(RECORD_PARAMS) {
    return WhenOpen([&] { return GetParameterRecords(KSLNK_MEMORY_DATA, RECORD_ARGS); });
}

// Mask is passed through to PutParameterRecords unchanged.
std::int32_t DevicePutParameters(RECORD_PARAMS, std::uint32_t Mask) {
    return WhenOpen([&] { return PutParameterRecords(KSLNK_MEMORY_PARAMETER, RECORD_ARGS, Mask); });
}

std::int32_t DevicePutParametersIntoData(RECORD_PARAMS, std::uint32_t Mask) {
    return WhenOpen([&] { return PutParameterRecords(KSLNK_MEMORY_DATA, RECORD_ARGS, Mask); });
}

// Format and erase share FormatParameterRecords; the last argument is false for a format and true
// for an erase.
std::int32_t DeviceFormatParameterRecords(RECORD_PARAMS) {
    return WhenOpen([&] { return FormatParameterRecords(KSLNK_MEMORY_PARAMETER, RECORD_ARGS, false); });
}

std::int32_t DeviceFormatParameterRecordsInData(RECORD_PARAMS) {
    return WhenOpen([&] { return FormatParameterRecords(KSLNK_MEMORY_DATA, RECORD_ARGS, false); });
}

std::int32_t DeviceEraseParameterRecords(RECORD_PARAMS) {
    return WhenOpen([&] { return FormatParameterRecords(KSLNK_MEMORY_PARAMETER, RECORD_ARGS, true); });
}

std::int32_t DeviceEraseParameterRecordsInData(RECORD_PARAMS) {
    return WhenOpen([&] { return FormatParameterRecords(KSLNK_MEMORY_DATA, RECORD_ARGS, true); });
}

} // extern "C"

#undef RECORD_ARGS
#undef RECORD_PARAMS
