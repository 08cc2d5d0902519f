#pragma once
// Peaks and small fits on X/Y arrays of equal length (index from 0): peak search by sliding
// quadratics, apex interpolation, Lorentzian and resonator-amplitude peak fits, straight lines,
// areas, centroids and window noise. Indices outside the arrays raise ERangeError; bad arguments
// raise EAssertionFailed with the texts below.
// Thread-safe: no state.

#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

// Apexes of local maxima (FindMax) or minima by quadratics over PointCount points (odd). At most
// length(PeakX) apexes on entry; false when that capacity was reached (arrays left at capacity).
// TrimArrays cuts both arrays to Count after a complete search.
bool FindPeaks(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex, std::int32_t StopIndex,
               bool FindMax, std::int32_t PointCount, TDoubleArray& PeakX, TDoubleArray& PeakY, std::int32_t& Count,
               bool TrimArrays);

// Apex of the symmetric triangle through the points Index, Index+1, Index+2; needs
// Y[Index] < Y[Index+1] > Y[Index+2].
void ThreePointApexInterpolation(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Index, double& ApexX,
                                 double& ApexY);

// The highest interpolated strict local maximum in StartIndex..EndIndex with its falling flanks;
// the number of maxima (0: apex is the first point, flanks 0).
std::int32_t FindPeaksByApexInterpolation(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                                          std::int32_t EndIndex, double& ApexX, double& ApexY,
                                          std::int32_t& FlankStart, std::int32_t& FlankStop);

void LinearFitWithR2(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                     double& Slope, double& Intercept, double& R2);
// The line alone; a constant Y gives slope 0 rather than the 0/0 of R2.
void LinearFitOfRange(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                      double& Slope, double& Intercept);
void LeastSquaresLine(const TDoubleArray& X, const TDoubleArray& Y, double& Slope, double& Intercept);
double TrapezoidArea(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex);
void PeakCentroid(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                  double& Centroid, double& Height);

// Population variance of the residuals around a polynomial of Terms terms; -1 when Terms >= points.
double WindowResidualVariance(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Terms,
                              std::int32_t FromIndex, std::int32_t ToIndex);
// The smallest such variance over all windows of WindowLength points; -1 when there is none.
double FindQuietestWindow(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Terms,
                          std::int32_t WindowLength);
double FindQuietestWindow(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Terms,
                          std::int32_t WindowLength, std::int32_t& StartIndex);

// Peak fits over FromIndex..ToIndex; the var arguments are the start values and, on success, the
// result (widths as absolute values). On failure they keep their start values.
bool FitLorenzianSqrtPeak(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                          double& Center, double& Width, double& Amp, double& ChiSqr);
bool FitHarmonicAmpPeak(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                        double& F, double& D, double& Amp, double& ChiSqr);
// The first 5-point window of a sweep that holds an extremum and fits a resonator peak above MinAmp.
bool FitPeakWithHarmonicAmp(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex,
                            std::int32_t ToIndex, double MinAmp, double& F, double& D, double& Amp);

// Where a signal rises out of the noise, its first peak and the end of its descent.
bool FindSignalStart(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                     std::int32_t& SignalStart, std::int32_t& PeakIndex, std::int32_t& PeakEnd);

} // namespace pellion
