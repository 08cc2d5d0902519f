#pragma once
// Drift test of a resonance: over the last stretch of time a straight line is fitted to each
// channel (frequency and dissipation), and its slope and the scatter around it are compared
// with limits. Not thread-safe: the owner guards its record.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <span>

namespace pellion {

// The time and channel values are views of the owner's arrays (a series is never copied for
// the check); they must stay valid and unchanged while UpdateStabilityCheck runs.
using TStabilityValues = std::span<const double>;

struct TStabilityRecord {
    TStabilityValues TimeValues;             // date-times (days), set by the owner
    std::vector<TStabilityValues> YValues;  // one view per channel, set by the owner
    std::int32_t YSeriesCount = 0;
    double DurationInSeconds = 0.0;
    TDoubleArray MaxSlopes;       // allowed |slope| per channel, per second
    TDoubleArray MaxYDeviations;  // allowed largest deviation from the line per channel
    std::int32_t IncludedValueCount = 0;
    std::int32_t MaxValueCount = 0;
    TDoubleArray Slopes;          // per second
    TDoubleArray YDeviations;
    TDoubleArray AveTimes;        // seconds from the window start
    TDoubleMatrix AveYValues;     // relative to the window's first point
    std::int32_t StartIndex = 0;
    std::int32_t LastStartIndex = 0;
    std::int32_t StopIndex = 0;   // set by the owner
};

void InitStabilityCheck(TStabilityRecord& R, std::int32_t SeriesCount, std::int32_t MaxValueCount);
// Selects the window ending at StopIndex, averages it down to MaxValueCount points and fits the
// lines; false when there is not enough history or too few points.
bool UpdateStabilityCheck(TStabilityRecord& R);
// Factor widens the slope limits only.
bool StabilityWithinLimits(const TStabilityRecord& R, double Factor);

} // namespace pellion
