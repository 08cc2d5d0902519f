/*
 * Fits a polynomial of Coeffs.size() terms to a range of points by least squares, and also exposes
 * straight-line fits. Fit validates the term count, the point count and the range, then
 * BuildNormalEquations fills FXMatr, FWorkMatr and FAConstVctr, GaussJordan solves a copy of the
 * system, and Correlation scores the result. The member matrices are reused from call to call, so
 * a TPolyFit holds state between fits. The LinearRegression overloads only forward to
 * LinearRegressionOfRange.
 */
#include "common/UPolynomialFit.h"

#include "common/LinearRegression.h"
#include "common/UCmnPolyFit.h"

#include <cmath>

namespace pellion {

namespace {

// The solver's settings and its messages for a singular matrix when it is called from Fit.
constexpr TGaussJordanRules PolyFitRules{false, "Error in GaussJordan2: matrix is singular",
                                         "Error in GaussJordan: matrix is singular"};

// Raises ERangeError when the inclusive range From..To does not fit inside Size elements; To below
// From is left to the point count check in Fit.
void CheckFitRange(std::size_t Size, std::int32_t From, std::int32_t To) {
    if (From < 0 || std::size_t(To) >= Size)
        throw ERangeError();
}

} // namespace

void TPolyFit::Fit(const TDoubleArray& XValues, const TDoubleArray& YValues, TDoubleArray& Coeffs,
                   double& CorrelCoeff) {
    // An empty XValues gives StopIndex -1, so the point count check rejects it before any range
    // check.
    Fit(XValues, YValues, 0, std::int32_t(XValues.size()) - 1, Coeffs, CorrelCoeff);
}

void TPolyFit::Fit(const TDoubleArray& XValues, const TDoubleArray& YValues, std::int32_t StartIndex,
                   std::int32_t StopIndex, TDoubleArray& Coeffs, double& CorrelCoeff) {
    const std::int32_t terms = std::int32_t(Coeffs.size());
    if (terms < 1)
        throw EFittingError("PolyFit called with less than one term");
    // This runs before the range checks, so a reversed range such as 5..3 (-1 points) raises
    // EFittingError, not ERangeError.
    if (StopIndex - StartIndex + 1 < 2)
        throw EFittingError("PolyFit called with less than two points");
    CheckFitRange(XValues.size(), StartIndex, StopIndex);
    CheckFitRange(YValues.size(), StartIndex, StopIndex);
    FXMatr.resize(std::size_t(StopIndex - StartIndex + 1));
    BuildNormalEquations(XValues, YValues, StartIndex, terms);
    // The solver works on a copy, so FWorkMatr keeps the normal matrix intact.
    FGaussW = FWorkMatr;
    FGaussIndex.Resize(std::size_t(terms));
    GaussJordan(FGaussW, FAConstVctr, terms, FGaussIndex, PolyFitRules);
    // FAConstVctr now holds the solution, constant term first, because each design row starts with
    // 1.
    Coeffs.assign(FAConstVctr.begin(), FAConstVctr.begin() + terms);
    CorrelCoeff = Correlation(XValues, YValues, StartIndex, StopIndex, Coeffs);
}

void TPolyFit::BuildNormalEquations(const TDoubleArray& XValues, const TDoubleArray& YValues,
                                    std::int32_t StartIndex, std::int32_t Terms) {
    const std::size_t terms = std::size_t(Terms);
    // FXMatr was resized by Fit to the point count, so this equals StopIndex - StartIndex + 1.
    const std::size_t points = FXMatr.size();
    for (std::size_t p = 0; p < points; ++p) {
        TDoubleArray& row = FXMatr[p];
        row.resize(terms);
        row[0] = 1.0;
        // Each power comes from the previous one: x = 2 with 3 terms gives the row [1, 2, 4].
        for (std::size_t t = 1; t < terms; ++t)
            row[t] = row[t - 1] * XValues[StartIndex + std::int32_t(p)];
    }
    FWorkMatr.assign(terms, TDoubleArray(terms, 0.0));
    FAConstVctr.assign(terms, 0.0);
    for (std::size_t i = 0; i < terms; ++i) {
        // The normal matrix is symmetric, so only j <= i is summed and mirrored into both halves.
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::size_t p = 0; p < points; ++p)
                sum += FXMatr[p][i] * FXMatr[p][j];
            FWorkMatr[i][j] = sum;
            FWorkMatr[j][i] = sum;
        }
        double sum = 0.0;
        for (std::size_t p = 0; p < points; ++p)
            sum += FXMatr[p][i] * YValues[StartIndex + std::int32_t(p)];
        FAConstVctr[i] = sum;
    }
}

double TPolyFit::Correlation(const TDoubleArray& XValues, const TDoubleArray& YValues, std::int32_t StartIndex,
                             std::int32_t StopIndex, const TDoubleArray& Coeffs) {
    // Returns sqrt(1 - SSR/SST). An exact fit of y = 1, 2, 3 gives SSR 0 and SST 14 - 36/3 = 2,
    // hence 1.
    const double n = double(StopIndex - StartIndex + 1);
    double ssr = 0.0, sumY = 0.0, sumYSqr = 0.0;
    for (std::int32_t i = StartIndex; i <= StopIndex; ++i) {
        const double y = YValues[i];
        const double residual = CalcY(Coeffs, XValues[i]) - y;
        ssr += residual * residual;
        sumY += y;
        sumYSqr += y * y;
    }
    const double sst = sumYSqr - sumY * sumY / n;
    // All y values are equal here, so there is no spread to explain and the fit counts as perfect.
    if (sst == 0.0)
        return 1.0;
    const double r = ssr / sst;
    // A fit worse than the mean, where SSR >= SST, is clamped to 0 instead of taking the square
    // root of a negative number.
    return r >= 1.0 ? 0.0 : std::sqrt(1.0 - r);
}

double TPolyFit::CalcY(const TDoubleArray& Coeffs, double X) { return PolyValue(Coeffs, X); }

void TPolyFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, double& Slope, double& Offset) const {
    LinearRegression(X, Y, 0, std::int32_t(X.size()) - 1, Slope, Offset);
}

void TPolyFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, TDoubleArray& Coeffs) const {
    LinearRegression(X, Y, 0, std::int32_t(X.size()) - 1, Coeffs);
}

void TPolyFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                                std::int32_t StopIndex, TDoubleArray& Coeffs) const {
    if (Coeffs.size() < 2)
        return;
    double slope = 0.0, offset = 0.0;
    LinearRegression(X, Y, StartIndex, StopIndex, slope, offset);
    // Coeffs gets the constant first, the same order Fit uses, so the result can be passed to
    // CalcY.
    Coeffs[0] = offset;
    Coeffs[1] = slope;
}

void TPolyFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                                std::int32_t StopIndex, double& Slope, double& Offset) const {
    // Sums Y over the inclusive range first and passes it to the overload that takes SumY.
    LinearRegression(X, Y, StartIndex, StopIndex, SumOfRange(Y, StartIndex, StopIndex), Slope, Offset);
}

void TPolyFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                                std::int32_t StopIndex, double SumY, double& Slope, double& Offset) const {
    LinearRegressionOfRange(X, Y, StartIndex, StopIndex, SumY, Slope, Offset);
}

} // namespace pellion
