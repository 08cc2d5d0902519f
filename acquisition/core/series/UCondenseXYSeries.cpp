#include "acquisition/core/series/UCondenseXYSeries.h"

#include <algorithm>
#include <string>

namespace pellion {

namespace {

void CheckRange(const char* What, std::size_t Size, std::int32_t Start, std::int32_t Stop) {
    // An empty range (Stop = Start - 1) is allowed; anything else must lie inside the array.
    if (Start < 0 || Stop < Start - 1 || (Stop >= Start && std::size_t(Stop) >= Size))
        throw ERangeError(std::string(What) + " range " + std::to_string(Start) + ".." + std::to_string(Stop) +
                          " outside " + std::to_string(Size) + " values");
}

} // namespace

void TCondenseXYSeries::Condense(const TDoubleArray& OldXs, const TDoubleArray& OldYs, const TDoubleArray& NewXs,
                                 TDoubleArray& NewYs) {
    Condense(OldXs, OldYs, NewXs, NewYs, 0, std::int32_t(OldXs.size()) - 1, 0, std::int32_t(NewXs.size()) - 1);
}

void TCondenseXYSeries::Condense(const TDoubleArray& OldXs, const TDoubleArray& OldYs, const TDoubleArray& NewXs,
                                 TDoubleArray& NewYs, std::int32_t OldXStart, std::int32_t OldXStop,
                                 std::int32_t NewXStart, std::int32_t NewXStop) {
    Assert(OldYs.size() >= OldXs.size(), "The number of old Y values must at least equal the number of old X values");
    Assert(NewXStop - NewXStart >= 3, "At least three points needed to make a condensation");
    CheckRange("Old X", OldXs.size(), OldXStart, OldXStop);
    CheckRange("New X", std::min(NewXs.size(), NewYs.size()), NewXStart, NewXStop);

    // Before any window is fitted the fit is the first old value (a single point condenses to
    // itself), or zero without old points.
    FCoeffs.assign(2, 0.0);
    if (OldXStop >= OldXStart)
        FCoeffs[0] = OldYs[std::size_t(OldXStart)];

    std::int32_t boundary = NewXStart + 2;  // the new X that closes the current window
    std::int32_t firstUnfilled = NewXStart;
    std::int32_t lastFilled = NewXStart;
    std::int32_t windowStart = OldXStart;
    std::int32_t windowEnd = OldXStart;
    while (boundary <= NewXStop && windowEnd < OldXStop) {
        const std::int32_t count = CountWindow(OldXs, NewXs, windowStart, OldXStop, boundary, NewXStop);
        // Fewer than two points: the grid ended before the old data, or only the last old point
        // is left. Nothing more to fit either way.
        if (count < 2)
            break;
        windowEnd = windowStart + count - 1;
        FitWindow(OldXs, OldYs, windowStart, windowEnd);
        EvaluateFit(NewXs, NewYs, firstUnfilled, boundary - 1);
        lastFilled = boundary - 1;
        firstUnfilled = boundary;
        ++boundary;
        while (NewXs[std::size_t(lastFilled)] > OldXs[std::size_t(windowStart)] && windowStart < OldXStop)
            ++windowStart;
    }
    // The last filled point again, and beyond the last window the last fit extrapolated.
    EvaluateFit(NewXs, NewYs, lastFilled, NewXStop);
}

// Counts the old points from WindowStart up to NewXs[Boundary], moving the boundary on while the
// window holds fewer than three. The boundary never passes NewXStop.
std::int32_t TCondenseXYSeries::CountWindow(const TDoubleArray& OldXs, const TDoubleArray& NewXs,
                                            std::int32_t WindowStart, std::int32_t OldXStop, std::int32_t& Boundary,
                                            std::int32_t NewXStop) const {
    std::int32_t count = 0;
    for (std::int32_t j = WindowStart; j <= OldXStop; ++j) {
        const double oldX = OldXs[std::size_t(j)];
        while (count < 3 && NewXs[std::size_t(Boundary)] < oldX) {
            if (Boundary == NewXStop)
                return count;
            ++Boundary;
        }
        if (oldX <= NewXs[std::size_t(Boundary)])
            ++count;
        else if (count >= 3)
            break;
    }
    return count;
}

void TCondenseXYSeries::FitWindow(const TDoubleArray& OldXs, const TDoubleArray& OldYs, std::int32_t WindowStart,
                                  std::int32_t WindowEnd) {
    const std::int32_t count = WindowEnd - WindowStart + 1;
    // A parabola needs three points whatever the cut-off is set to.
    if (FUseSecondDegreeFit && count > std::max(FSecondDegreeFitCutOff, 2)) {
        FCoeffs.assign(3, 0.0);
        double correlation = 0.0;
        FPolyFit.Fit(OldXs, OldYs, WindowStart, WindowEnd, FCoeffs, correlation);
    } else {
        FCoeffs.assign(2, 0.0);
        FPolyFit.LinearRegression(OldXs, OldYs, WindowStart, WindowEnd, FCoeffs);
    }
}

void TCondenseXYSeries::EvaluateFit(const TDoubleArray& NewXs, TDoubleArray& NewYs, std::int32_t From,
                                    std::int32_t To) const {
    for (std::int32_t k = From; k <= To; ++k)
        NewYs[std::size_t(k)] = TPolyFit::CalcY(FCoeffs, NewXs[std::size_t(k)]);
}

} // namespace pellion
