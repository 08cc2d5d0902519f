/*
 * Solves quadratics for a given Y, fits least-squares polynomials and evaluates them by Horner's
 * rule. PolyFitCoefficients adds up the normal equations from the powers of each X and passes them
 * to the Gaussian elimination helper, which writes the solution into Coeffs. The length of Coeffs
 * on entry therefore sets the degree of the fit.
 */
#include "common/UCmnPolyFit.h"

#include <cmath>
#include <utility>

namespace pellion {

void SolveQuadratic(const TDoubleArray& Coeffs, double& Root1, double& Root2, double Y) {
    Assert(Coeffs.size() == 3, "Wrong number of coefficents");
    const double c0 = Coeffs[0], c1 = Coeffs[1], c2 = Coeffs[2];
    Assert(c2 != 0.0, "This is not a second degree equation");
    // Dividing through by c2 leaves x^2 + 2h*x + (c0-Y)/c2 = 0, so the roots are -h ± sqrt(h^2 -
    // (c0-Y)/c2); for c0=-4, c1=0, c2=1, Y=0 this gives h=0, disc=4 and roots 2 and -2.
    const double h = c1 / c2 / 2.0;
    const double disc = h * h - (c0 - Y) / c2;
    Assert(disc >= 0.0, "Only imaginary solutions to equation");
    Root1 = -h + std::sqrt(disc);
    Root2 = -h - std::sqrt(disc);
}

double SolveQuadraticInRange(double c0, double c1, double c2, double Y, double MinX, double MaxX) {
    double root1 = 0.0, root2 = 0.0;
    SolveQuadratic(TDoubleArray{c0, c1, c2}, root1, root2, Y);
    if (MinX <= root1 && root1 <= MaxX)
        return root1;
    return root2;
}

namespace {

// Forward elimination with partial pivoting, then back substitution; A and B are consumed.
void SolveByGaussianElimination(TDoubleMatrix& A, TDoubleArray& B, TDoubleArray& Solution) {
    const std::size_t n = B.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivotRow = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(A[r][col]) > std::fabs(A[pivotRow][col]))
                pivotRow = r;
        // NaN fails the comparison and so counts as singular too.
        if (!(std::fabs(A[pivotRow][col]) >= 1e-15))
            throw Exception("Gaussian fitting in Polyfitting = 0");
        // Moving the largest entry onto the diagonal keeps every elimination factor at magnitude 1
        // or less.
        std::swap(A[pivotRow], A[col]);
        std::swap(B[pivotRow], B[col]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = A[r][col] / A[col][col];
            for (std::size_t c = col; c < n; ++c)
                A[r][c] -= factor * A[col][c];
            B[r] -= factor * B[col];
        }
    }
    Solution.assign(n, 0.0);
    // The decrement sits in the condition so the unsigned index stops after row 0 instead of
    // wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double sum = B[i];
        for (std::size_t c = i + 1; c < n; ++c)
            sum -= A[i][c] * Solution[c];
        Solution[i] = sum / A[i][i];
    }
}

} // namespace

void PolyFitCoefficients(const TDoubleArray& X, const TDoubleArray& Y, TDoubleArray& Coeffs) {
    const std::size_t terms = Coeffs.size();
    // Only X.size() points are fitted; extra Y values are ignored.
    if (Y.size() < X.size())
        throw ERangeError();
    TDoubleMatrix normal(terms, TDoubleArray(terms, 0.0));
    TDoubleArray rhs(terms, 0.0);
    TDoubleArray powers(terms, 0.0);
    // Each point adds x^(r+c) to the normal matrix and x^r*y to the right side; points (0,1) and
    // (1,3) with two terms give [[2,1],[1,1]] and [4,3], solved as 1 + 2x.
    for (std::size_t i = 0; i < X.size(); ++i) {
        double power = 1.0;
        for (std::size_t t = 0; t < terms; ++t) {
            powers[t] = power;
            power *= X[i];
        }
        for (std::size_t r = 0; r < terms; ++r) {
            for (std::size_t c = 0; c < terms; ++c)
                normal[r][c] += powers[r] * powers[c];
            rhs[r] += powers[r] * Y[i];
        }
    }
    // With zero terms the system is empty and Coeffs stays empty.
    SolveByGaussianElimination(normal, rhs, Coeffs);
}

double PolyValue(const TDoubleArray& Coeffs, double X) {
    double y = 0.0;
    // For {1,2,3} at X=2: 3, then 3*2+2=8, then 8*2+1=17.
    for (std::size_t i = Coeffs.size(); i-- > 0;)
        y = y * X + Coeffs[i];
    return y;
}

} // namespace pellion
