#pragma once
// A reusable least-squares polynomial fit by the normal equations, with the correlation
// coefficient of the fit, and the straight-line fits of the same module.
// Not thread-safe: one TPolyFit belongs to one thread at a time.

#include "common/GaussJordan.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

class TPolyFit {
public:
    // The number of terms is the length of Coeffs on entry (3 for a quadratic). Raises
    // EFittingError for no terms, fewer than two points or a singular system; ERangeError for a
    // range outside the arrays.
    void Fit(const TDoubleArray& XValues, const TDoubleArray& YValues, TDoubleArray& Coeffs, double& CorrelCoeff);
    void Fit(const TDoubleArray& XValues, const TDoubleArray& YValues, std::int32_t StartIndex,
             std::int32_t StopIndex, TDoubleArray& Coeffs, double& CorrelCoeff);

    static double CalcY(const TDoubleArray& Coeffs, double X);

    // Least-squares lines Y = Offset + Slope * X; Coeffs gets Offset, Slope (nothing happens when
    // it has fewer than two elements).
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, double& Slope, double& Offset) const;
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, TDoubleArray& Coeffs) const;
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                          std::int32_t StopIndex, TDoubleArray& Coeffs) const;
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                          std::int32_t StopIndex, double& Slope, double& Offset) const;
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                          std::int32_t StopIndex, double SumY, double& Slope, double& Offset) const;

private:
    void BuildNormalEquations(const TDoubleArray& XValues, const TDoubleArray& YValues, std::int32_t StartIndex,
                              std::int32_t Terms);
    static double Correlation(const TDoubleArray& XValues, const TDoubleArray& YValues, std::int32_t StartIndex,
                              std::int32_t StopIndex, const TDoubleArray& Coeffs);

    TDoubleMatrix FXMatr;         // design matrix, one row [1, x, x^2, ...] per point
    TDoubleMatrix FWorkMatr;      // normal matrix
    TDoubleArray FAConstVctr;     // right-hand side, then the solution
    TGaussJordanPivots FGaussIndex;
    TDoubleMatrix FGaussW;        // the solver's copy of the normal matrix
};

} // namespace pellion
