/*
 * Runs the drift test: UpdateStabilityCheck selects a window ending at the owner's StopIndex,
 * copies its points or averages them into MaxValueCount time bins, and fits one line per channel.
 * StabilityWithinLimits then compares the stored slopes and deviations with the limits.
 * InitStabilityCheck must run first to size the per-channel arrays. LastStartIndex carries over
 * between calls, so each window search resumes after the previous start, which relies on StopIndex
 * only moving forward.
 */
#include "common/UCmnStabilityCheck.h"

#include "common/UCmnMath.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

// TimeValues are in days; this converts them to seconds.
constexpr double SecondsPerDay = 86400.0;

void CheckSizes(const TStabilityRecord& R) {
    const std::size_t stop = std::size_t(R.StopIndex);
    const std::size_t channels = std::size_t(R.YSeriesCount);
    // A negative MaxValueCount is clamped to 0 before the cast, so it cannot wrap to a huge size.
    if (R.StopIndex < 0 || stop >= R.TimeValues.size() || R.YValues.size() < channels ||
        R.MaxSlopes.size() < channels || R.MaxYDeviations.size() < channels || R.Slopes.size() < channels ||
        R.YDeviations.size() < channels || R.AveYValues.size() < channels ||
        R.AveTimes.size() < std::size_t(std::max(R.MaxValueCount, 0)))
        throw ERangeError();
    for (std::size_t c = 0; c < channels; ++c)
        if (stop >= R.YValues[c].size() || R.AveYValues[c].size() < R.AveTimes.size())
            throw ERangeError();
}

// The window: from the last point at or before StopIndex's time minus the duration.
bool SelectWindow(TStabilityRecord& R) {
    // Fewer than four points of history are rejected before any size check.
    if (R.StopIndex <= 2)
        return false;
    CheckSizes(R);
    const double startTime = R.TimeValues[R.StopIndex] - R.DurationInSeconds / SecondsPerDay;
    if (startTime < 0.0 || startTime < R.TimeValues[0])
        return false;
    R.StartIndex = R.StopIndex;
    // The scan starts at 1 or later because it stores i-1. For example, with times of 0, 1, 2, 3,
    // 4 days, StopIndex 4 and a two-day duration, startTime is 2, the first later time is at 3,
    // and the window is 2..4.
    for (std::int32_t i = std::max(R.LastStartIndex + 1, 1); i <= R.StopIndex; ++i)
        if (R.TimeValues[i] > startTime) {
            R.StartIndex = i - 1;
            break;
        }
    R.LastStartIndex = R.StartIndex;
    R.IncludedValueCount = R.StopIndex - R.StartIndex + 1;
    // A window needs at least three points.
    return R.StopIndex - R.StartIndex >= 2;
}

void TakeEveryPoint(TStabilityRecord& R, double T0) {
    for (std::int32_t j = 0; j < R.IncludedValueCount; ++j) {
        const std::int32_t i = R.StartIndex + j;
        // Each window starts at (0, 0): times in seconds from T0, values minus the first point's.
        R.AveTimes[j] = (R.TimeValues[i] - T0) * SecondsPerDay;
        for (std::int32_t c = 0; c < R.YSeriesCount; ++c)
            R.AveYValues[c][j] = R.YValues[c][i] - R.YValues[c][R.StartIndex];
    }
}

// MaxValueCount bins of equal time; an empty bin repeats the previous one a bin later.
void AverageIntoBins(TStabilityRecord& R, double T0) {
    const std::int32_t bins = R.MaxValueCount;
    R.IncludedValueCount = bins;
    // dt is in days. With 3 bins over 0..2 days, dt=1 and the bins are [0,1), [1,2) and the rest.
    // Bin 0 always holds the StartIndex point, so k-1 below is never -1.
    const double dt = (R.TimeValues[R.StopIndex] - T0) / (bins - 1);
    std::int32_t i = R.StartIndex;
    for (std::int32_t k = 0; k < bins; ++k) {
        double sumT = 0.0;
        std::int32_t n = 0;
        for (std::int32_t c = 0; c < R.YSeriesCount; ++c)
            R.AveYValues[c][k] = 0.0;
        // The last bin takes whatever rounding left behind it.
        while (i <= R.StopIndex && (k == bins - 1 || R.TimeValues[i] < T0 + (k + 1) * dt)) {
            sumT += (R.TimeValues[i] - T0) * SecondsPerDay;
            for (std::int32_t c = 0; c < R.YSeriesCount; ++c)
                R.AveYValues[c][k] += R.YValues[c][i] - R.YValues[c][R.StartIndex];
            ++n;
            ++i;
        }
        if (n > 0) {
            R.AveTimes[k] = sumT / n;
            for (std::int32_t c = 0; c < R.YSeriesCount; ++c)
                R.AveYValues[c][k] /= n;
        } else {
            R.AveTimes[k] = R.AveTimes[k - 1] + dt * SecondsPerDay;
            for (std::int32_t c = 0; c < R.YSeriesCount; ++c)
                R.AveYValues[c][k] = R.AveYValues[c][k - 1];
        }
    }
}

} // namespace

void InitStabilityCheck(TStabilityRecord& R, std::int32_t SeriesCount, std::int32_t MaxValueCount) {
    R.YSeriesCount = SeriesCount;
    R.MaxValueCount = MaxValueCount;
    // YValues become empty views and TimeValues is untouched; the owner must set both.
    R.IncludedValueCount = 0;
    const std::size_t channels = std::size_t(SeriesCount), points = std::size_t(MaxValueCount);
    R.YValues.assign(channels, TStabilityValues());
    R.MaxSlopes.assign(channels, 0.0);
    R.MaxYDeviations.assign(channels, 0.0);
    R.Slopes.assign(channels, 0.0);
    R.YDeviations.assign(channels, 0.0);
    R.AveTimes.assign(points, 0.0);
    R.AveYValues.assign(channels, TDoubleArray(points, 0.0));
    R.LastStartIndex = 0;
    R.StopIndex = 0;
}

bool UpdateStabilityCheck(TStabilityRecord& R) {
    if (!SelectWindow(R))
        return false;
    const double t0 = R.TimeValues[R.StartIndex];
    // Binning sets IncludedValueCount to MaxValueCount.
    if (R.MaxValueCount >= R.IncludedValueCount)
        TakeEveryPoint(R, t0);
    else
        AverageIntoBins(R, t0);
    const std::int32_t last = R.IncludedValueCount - 1;
    for (std::int32_t c = 0; c < R.YSeriesCount; ++c) {
        // The line alone: a perfectly flat channel is stable, not a 0/0 of the correlation.
        double slope = 0.0, intercept = 0.0;
        LinearFitOfRange(R.AveTimes, R.AveYValues[c], 0, last, slope, intercept);
        R.Slopes[c] = slope;
        double largest = 0.0;
        for (std::int32_t j = 0; j <= last; ++j)
            largest = std::max(largest, std::fabs(R.AveYValues[c][j] - (R.AveTimes[j] * slope + intercept)));
        // The deviation is the largest absolute residual from the fitted line, in channel units.
        R.YDeviations[c] = largest;
    }
    return true;
}

bool StabilityWithinLimits(const TStabilityRecord& R, double Factor) {
    for (std::int32_t c = 0; c < R.YSeriesCount; ++c)
        if (!(std::fabs(R.Slopes[c]) <= Factor * R.MaxSlopes[c] && R.YDeviations[c] <= R.MaxYDeviations[c]))
            return false;
    return true;
}

} // namespace pellion
