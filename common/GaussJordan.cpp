/*
 * Inverts a square block and solves one right-hand side at once by Gauss-Jordan elimination with
 * full pivoting. Each pass chooses the largest remaining element, swaps its row onto the diagonal
 * and records both indices. It then eliminates that column from every other row while building the
 * inverse in the same storage. Ipiv counts how often each column was pivoted, and a count above 1
 * marks the matrix singular. After the last pass, the recorded swaps are undone on the columns in
 * reverse order.
 */
#include "common/GaussJordan.h"

#include <cmath>
#include <utility>

namespace pellion {

namespace {

void Singular(const char* Text) { throw EFittingError(Text); }

// Finds the largest element among rows and columns not yet pivoted. When none qualifies (every
// candidate zero under the strict rule, or NaN) the previous pass's choice stands, so its column
// is met a second time and the caller reports the matrix singular.
void ChoosePivot(const TDoubleMatrix& A, std::int32_t N, const TIntArray& Ipiv, const TGaussJordanRules& Rules,
                 std::int32_t& IRow, std::int32_t& ICol) {
    double big = 0.0;
    for (std::int32_t j = 0; j < N; ++j) {
        if (Ipiv[j] == 1)
            continue;
        for (std::int32_t k = 0; k < N; ++k) {
            if (Ipiv[k] == 0) {
                const double v = std::fabs(A[j][k]);
                // Example: given two equal candidates in one row, at columns 0 and 1, the strict
                // rule keeps column 0 and the other rule takes column 1. With >=, an all-zero
                // remainder still yields a choice, which the zero-pivot check in GaussJordan then
                // rejects.
                if (Rules.LaterEqualPivotWins ? v >= big : v > big) {
                    big = v;
                    IRow = j;
                    ICol = k;
                }
            } else if (Ipiv[k] > 1) {
                Singular(Rules.SingularText);
            }
        }
    }
}

void EliminateColumn(TDoubleMatrix& A, TDoubleArray& B, std::int32_t N, std::int32_t ICol) {
    TDoubleArray& pivotRow = A[ICol];
    const double pivot = pivotRow[ICol];
    // Setting the diagonal to 1 before the division leaves 1/pivot there, which is the inverse's
    // entry. Setting each other row's entry to 0 before the subtraction likewise leaves -dum/pivot
    // in it.
    pivotRow[ICol] = 1.0;
    for (std::int32_t l = 0; l < N; ++l)
        pivotRow[l] /= pivot;
    B[ICol] /= pivot;
    for (std::int32_t ll = 0; ll < N; ++ll) {
        if (ll == ICol)
            continue;
        TDoubleArray& row = A[ll];
        const double dum = row[ICol];
        row[ICol] = 0.0;
        for (std::int32_t l = 0; l < N; ++l)
            row[l] -= pivotRow[l] * dum;
        B[ll] -= B[ICol] * dum;
    }
}

void CheckFinite(const TDoubleMatrix& A, const TDoubleArray& B, std::int32_t N) {
    for (std::int32_t j = 0; j < N; ++j) {
        if (!std::isfinite(B[j]))
            throw EInvalidOp();
        for (std::int32_t k = 0; k < N; ++k)
            if (!std::isfinite(A[j][k]))
                throw EInvalidOp();
    }
}

} // namespace

void GaussJordan(TDoubleMatrix& A, TDoubleArray& B, std::int32_t N, TGaussJordanPivots& Pivots,
                 const TGaussJordanRules& Rules) {
    if (N < 0 || std::size_t(N) > A.size() || std::size_t(N) > B.size() || std::size_t(N) > Pivots.Ipiv.size())
        throw ERangeError();
    TIntArray& ipiv = Pivots.Ipiv;
    for (std::int32_t j = 0; j < N; ++j)
        ipiv[j] = 0;
    std::int32_t irow = 0, icol = 0;
    for (std::int32_t i = 0; i < N; ++i) {
        ChoosePivot(A, N, ipiv, Rules, irow, icol);
        if (++ipiv[icol] > 1)
            Singular(Rules.SingularText);
        if (irow != icol) {
            for (std::int32_t l = 0; l < N; ++l)
                std::swap(A[irow][l], A[icol][l]);
            std::swap(B[irow], B[icol]);
        }
        Pivots.IndexR[i] = irow;
        Pivots.IndexC[i] = icol;
        if (A[icol][icol] == 0.0)
            Singular(Rules.SingularText);
        EliminateColumn(A, B, N, icol);
    }
    if (Rules.FinalCheckText)
        for (std::int32_t k = 0; k < N; ++k)
            if (ipiv[k] != 1)
                Singular(Rules.FinalCheckText);
    // Row interchanges of A correspond to column interchanges of its inverse, so the columns are
    // swapped back starting from the last pass.
    for (std::int32_t l = N - 1; l >= 0; --l) {
        const std::int32_t r = Pivots.IndexR[l], c = Pivots.IndexC[l];
        if (r != c)
            for (std::int32_t k = 0; k < N; ++k)
                std::swap(A[k][r], A[k][c]);
    }
    CheckFinite(A, B, N);
}

} // namespace pellion
