#pragma once
// Least-squares straight lines Y = Offset + Slope * X over an index range, shared by the
// Levenberg-Marquardt fitter and the polynomial fit. Delphi raised on the divisions by zero of a
// degenerate range (all X equal, no points, a zero variance); these raise the same way instead of
// handing NaN or infinity to the caller, and an index outside the arrays raises ERangeError.

#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

double SumOfRange(const TDoubleArray& Values, std::int32_t From, std::int32_t To);

// SumY is the sum of Y over From..To, given by the caller.
void LinearRegressionOfRange(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t From, std::int32_t To,
                             double SumY, double& Slope, double& Offset);

// Point i weighted by 1 / SigmaSqr[i].
void WeightedLinearRegressionOfRange(const TDoubleArray& X, const TDoubleArray& Y, const TDoubleArray& SigmaSqr,
                                     std::int32_t From, std::int32_t To, double& Slope, double& Offset);

// Numerator / Denominator, raising where Delphi's floating-point unit did.
double CheckedDivide(double Numerator, double Denominator);

} // namespace pellion
