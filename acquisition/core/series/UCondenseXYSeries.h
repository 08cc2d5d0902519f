#pragma once
// Resampling of an X/Y series onto a new grid of X values by local least-squares fits: each new
// point takes the line (or, for wide windows, the parabola) fitted to the old points between its
// neighbours on the new grid, and a window widens until it holds at least three old points.
// Not thread-safe: one object belongs to one thread at a time.

#include "common/UPolynomialFit.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

class TCondenseXYSeries {
public:
    TCondenseXYSeries() = default;
    virtual ~TCondenseXYSeries() = default;
    TCondenseXYSeries(const TCondenseXYSeries&) = delete;
    TCondenseXYSeries& operator=(const TCondenseXYSeries&) = delete;

    // The whole of each array. NewYs must already have the length of NewXs.
    void Condense(const TDoubleArray& OldXs, const TDoubleArray& OldYs, const TDoubleArray& NewXs,
                  TDoubleArray& NewYs);
    // Old X values ascending. Raises EAssertionFailed when OldYs is shorter than OldXs or fewer
    // than four new points are given, ERangeError for a range outside the arrays, and the fit's
    // errors for a window it cannot fit (all X equal); NewYs may then be partly written.
    void Condense(const TDoubleArray& OldXs, const TDoubleArray& OldYs, const TDoubleArray& NewXs,
                  TDoubleArray& NewYs, std::int32_t OldXStart, std::int32_t OldXStop, std::int32_t NewXStart,
                  std::int32_t NewXStop);

    bool UseSecondDegreeFit() const { return FUseSecondDegreeFit; }
    void SetUseSecondDegreeFit(bool Value) { FUseSecondDegreeFit = Value; }
    // A window of more old points than this gets a parabola when UseSecondDegreeFit is set.
    std::int32_t SecondDegreeFitCutOff() const { return FSecondDegreeFitCutOff; }
    void SetSecondDegreeFitCutOff(std::int32_t Value) { FSecondDegreeFitCutOff = Value; }

private:
    std::int32_t CountWindow(const TDoubleArray& OldXs, const TDoubleArray& NewXs, std::int32_t WindowStart,
                             std::int32_t OldXStop, std::int32_t& Boundary, std::int32_t NewXStop) const;
    void FitWindow(const TDoubleArray& OldXs, const TDoubleArray& OldYs, std::int32_t WindowStart,
                   std::int32_t WindowEnd);
    void EvaluateFit(const TDoubleArray& NewXs, TDoubleArray& NewYs, std::int32_t From, std::int32_t To) const;

    TPolyFit FPolyFit;
    std::int32_t FSecondDegreeFitCutOff = 20;
    bool FUseSecondDegreeFit = false;
    TDoubleArray FCoeffs;  // the last fit: offset, slope[, curvature]
};

} // namespace pellion
