#pragma once
// Gauss-Jordan elimination with full pivoting, shared by the Levenberg-Marquardt fitter and the
// polynomial fit. The two callers differ only in how ties between equal pivots are broken and in
// the texts they raise, so both keep their stored results and messages from one routine.

#include "rtl/UCmnTypes.h"

namespace pellion {

struct TGaussJordanRules {
    bool LaterEqualPivotWins;      // false: only a strictly larger element replaces the choice
    const char* SingularText;      // a pivot column met twice, or a pivot of exactly 0
    const char* FinalCheckText;    // a column not pivoted exactly once; nullptr skips the check
};

// Pivot bookkeeping, kept by the caller so repeated solves allocate nothing.
struct TGaussJordanPivots {
    TIntArray IndexR;
    TIntArray IndexC;
    TIntArray Ipiv;
    void Resize(std::size_t N) {
        IndexR.assign(N, 0);
        IndexC.assign(N, 0);
        Ipiv.assign(N, 0);
    }
};

// Solves the leading N x N block of A against the first N elements of B in place: A becomes its
// inverse, B the solution. Raises EFittingError with the rules' texts when A is singular, and
// EInvalidOp when the elimination leaves the finite range (Delphi raised on the overflow).
void GaussJordan(TDoubleMatrix& A, TDoubleArray& B, std::int32_t N, TGaussJordanPivots& Pivots,
                 const TGaussJordanRules& Rules);

} // namespace pellion
