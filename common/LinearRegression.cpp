/*
 * Least-squares straight-line fits over an index range of arrays, plain and weighted. Their
 * divisions raise on a zero denominator instead of yielding infinities or NaN.
 */
#include "common/LinearRegression.h"

#include <cmath>

namespace pellion {

namespace {

void CheckRegressionRange(std::size_t Size, std::int32_t From, std::int32_t To) {
    // A range with To below From passes without a size check, and the fit then divides by a count
    // of 0 or less. With To = From - 1, the mean is 0/0 and raises EInvalidOp.
    if (From < 0 || (To >= From && std::size_t(To) >= Size))
        throw ERangeError();
}

} // namespace

double CheckedDivide(double Numerator, double Denominator) {
    if (Denominator == 0.0) {
        // 0/0 and NaN/0 raise EInvalidOp; any other division by zero raises EZeroDivide.
        if (Numerator == 0.0 || std::isnan(Numerator))
            throw EInvalidOp();
        throw EZeroDivide();
    }
    return Numerator / Denominator;
}

double SumOfRange(const TDoubleArray& Values, std::int32_t From, std::int32_t To) {
    CheckRegressionRange(Values.size(), From, To);
    double sum = 0.0;
    for (std::int32_t i = From; i <= To; ++i)
        sum += Values[i];
    return sum;
}

void LinearRegressionOfRange(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t From, std::int32_t To,
                             double SumY, double& Slope, double& Offset) {
    CheckRegressionRange(X.size(), From, To);
    CheckRegressionRange(Y.size(), From, To);
    const double n = double(To - From + 1);
    const double sx = SumOfRange(X, From, To);
    // X is centred on its mean before the sums. Example: X 0,1,2 and Y 1,3,5 with SumY 9 give mean
    // 1, stt 2, sty 4, Slope 2 and Offset (9 - 3*2)/3 = 1. If all X values are equal, stt and sty
    // are both 0 and the fit raises EInvalidOp.
    const double mean = CheckedDivide(sx, n);
    double stt = 0.0, sty = 0.0;
    for (std::int32_t i = From; i <= To; ++i) {
        const double t = X[i] - mean;
        stt += t * t;
        sty += t * Y[i];
    }
    Slope = CheckedDivide(sty, stt);
    Offset = (SumY - sx * Slope) / n;
}

void WeightedLinearRegressionOfRange(const TDoubleArray& X, const TDoubleArray& Y, const TDoubleArray& SigmaSqr,
                                     std::int32_t From, std::int32_t To, double& Slope, double& Offset) {
    CheckRegressionRange(X.size(), From, To);
    CheckRegressionRange(Y.size(), From, To);
    CheckRegressionRange(SigmaSqr.size(), From, To);
    double s = 0.0, sx = 0.0, sy = 0.0;
    for (std::int32_t i = From; i <= To; ++i) {
        // A zero variance raises here through CheckedDivide. A negative one passes this loop and
        // raises only in the next.
        s += CheckedDivide(1.0, SigmaSqr[i]);
        sx += X[i] / SigmaSqr[i];
        sy += Y[i] / SigmaSqr[i];
    }
    const double meanX = CheckedDivide(sx, s);
    double stt = 0.0, sty = 0.0;
    for (std::int32_t i = From; i <= To; ++i) {
        if (SigmaSqr[i] < 0.0)
            throw EInvalidOp();  // the square root of a negative variance
        const double sigma = std::sqrt(SigmaSqr[i]);
        const double t = (X[i] - meanX) / sigma;
        stt += t * t;
        sty += t * Y[i] / sigma;
    }
    Slope = CheckedDivide(sty, stt);
    Offset = (sy - sx * Slope) / s;
}

} // namespace pellion
