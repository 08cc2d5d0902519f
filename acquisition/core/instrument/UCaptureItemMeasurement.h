#pragma once
// What the instrument reads from and writes into a capture item when it executes one: the
// command, its settings, the measured data, the result and the diagnostic trace of a failure.
// The capture item of the acquisition carries these fields. Not synchronised: one thread
// executes an item at a time.

#include "acquisition/core/UInstrTypes.h"

#include <cstdint>
#include <vector>

namespace pellion {

// The result an item carries while it has not been executed.
constexpr std::int32_t ItemNotExecuted = -52;

struct TCaptureItemMeasurement {
    TMeasurementCommand MeasCommand = TMeasurementCommand::mcNone;
    TDecayMeasSettings DecayMeasSettings;
    TKRSeriesMeasData MeasData;
    std::uint32_t TransactionNumber = 0;
    std::int32_t ErrorCode = ItemNotExecuted;
    std::int32_t ErrorDLLTracePosition = 0;
    std::int32_t ErrorDLLDecayPosition = 0;
    std::int32_t ErrorHwLibPosition = 0;
    TIntArray InstrPositions;
    std::vector<std::int64_t> InstrPosTickCounts;
};

} // namespace pellion
