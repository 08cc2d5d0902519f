#pragma once
// Free polynomial helpers: roots of a quadratic, a least-squares polynomial by Gaussian
// elimination, and Horner evaluation. Coefficients rise: c[0] + c[1]*x + c[2]*x^2 + ...
// Thread-safe: no state.

#include "rtl/UCmnTypes.h"

namespace pellion {

// The two solutions of c0 + c1*x + c2*x^2 = Y, Root1 with the positive square root.
// Raises EAssertionFailed for a length other than 3, c2 = 0 or only imaginary solutions.
void SolveQuadratic(const TDoubleArray& Coeffs, double& Root1, double& Root2, double Y);

// Root1 when it lies in MinX..MaxX, otherwise Root2 whether or not that one does.
double SolveQuadraticInRange(double c0, double c1, double c2, double Y, double MinX, double MaxX);

// Least-squares coefficients; the number of terms is the length of Coeffs on entry.
// A singular system raises Exception "Gaussian fitting in Polyfitting = 0".
void PolyFitCoefficients(const TDoubleArray& X, const TDoubleArray& Y, TDoubleArray& Coeffs);

// Horner's rule from the highest coefficient; no coefficients give 0.
double PolyValue(const TDoubleArray& Coeffs, double X);

} // namespace pellion
