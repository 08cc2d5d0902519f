/*
 * Numerical routines over sampled curves given as X and Y arrays with inclusive index ranges: peak
 * search by sliding quadratic fits, three-point apex interpolation, straight lines, trapezoid
 * areas, centroids, window noise, Levenberg-Marquardt peak fits and the start of a signal.
 * TWindowPolynomial carries most of them. It copies one window with X shifted to a centre, fits it
 * through TPolyFit and answers values and residuals; one object is refitted window after window.
 * TLineSums gives the centred sums behind the line fits. Ranges are checked with CheckRange, which
 * throws ERangeError.
 */
#include "common/UCmnMath.h"

#include "common/LinearRegression.h"
#include "common/UCmnPolyFit.h"
#include "common/ULMFit.h"
#include "common/UPolynomialFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

// Needs 0 <= From <= To < size: with 10 values, To = 9 passes and To = 10 throws.
void CheckRange(const TDoubleArray& Values, std::int32_t From, std::int32_t To) {
    if (From < 0 || To < From || std::size_t(To) >= Values.size())
        throw ERangeError();
}

void CheckIndex(const TDoubleArray& Values, std::int32_t Index) {
    if (Index < 0 || std::size_t(Index) >= Values.size())
        throw ERangeError();
}

int Sign(double Value) { return Value > 0.0 ? 1 : (Value < 0.0 ? -1 : 0); }

// A least-squares polynomial over a window, fitted against X - Centre. Sweep frequencies lie near
// 5 MHz with steps of a few Hz: powers of raw X would lose every digit that matters, while the
// shift changes the fitted curve only by rounding.
class TWindowPolynomial {
public:
    // Replaces any earlier window. FX and FY receive the window's points less Centre and YShift,
    // and Terms coefficients are fitted (3 gives a quadratic). The correlation that TPolyFit also
    // answers is dropped.
    void Fit(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t From, std::int32_t To, std::int32_t Terms,
             double Centre, double YShift = 0.0) {
        CheckRange(X, From, To);
        CheckRange(Y, From, To);
        FCentre = Centre;
        FYShift = YShift;
        FX.resize(std::size_t(To - From + 1));
        FY.resize(FX.size());
        for (std::int32_t i = From; i <= To; ++i) {
            FX[i - From] = X[i] - Centre;
            FY[i - From] = Y[i] - YShift;
        }
        FCoeffs.assign(std::size_t(Terms), 0.0);
        double correlation = 0.0;
        FFit.Fit(FX, FY, FCoeffs, correlation);
    }
    // Coefficients in powers of X - Centre.
    const TDoubleArray& Coeffs() const { return FCoeffs; }
    // Undoes both shifts, so callers pass raw X and get raw Y.
    double Value(double X) const { return PolyValue(FCoeffs, X - FCentre) + FYShift; }
    // Residuals y - polynomial at the window's points, in window order.
    template <class Visit>
    void ForEachResidual(Visit&& V) const {
        // Both sides carry the same Y shift, so the residuals equal the unshifted ones.
        for (std::size_t i = 0; i < FX.size(); ++i)
            V(FY[i] - PolyValue(FCoeffs, FX[i]));
    }
    // Two passes, the mean first, dividing by the point count n rather than n - 1; Fit's range
    // check keeps n at one or more.
    double PopulationVarianceOfResiduals() const {
        double sum = 0.0, sumSqr = 0.0;
        ForEachResidual([&](double r) { sum += r; });
        const double mean = sum / double(FX.size());
        ForEachResidual([&](double r) { sumSqr += (r - mean) * (r - mean); });
        return sumSqr / double(FX.size());
    }
    double LargestAbsResidual() const {
        double largest = 0.0;
        ForEachResidual([&](double r) { largest = std::max(largest, std::fabs(r)); });
        return largest;
    }
    double SumOfSquaredResiduals() const {
        double sum = 0.0;
        ForEachResidual([&](double r) { sum += r * r; });
        return sum;
    }

private:
    TPolyFit FFit;
    TDoubleArray FX, FY, FCoeffs;
    double FCentre = 0.0;
    double FYShift = 0.0;
};

// The sums of a straight line over a range, about the means: equal to the raw sums' results but
// without their cancellation on large X.
struct TLineSums {
    double n = 0, sxx = 0, sxy = 0, syy = 0, meanX = 0, meanY = 0;

    // Means first, then sums of products of deviations. Example: X = 1, 2, 3 and Y = 2, 4, 6 give
    // means 2 and 4, sxx = 2, sxy = 4 and syy = 8, so the slope is 2.
    TLineSums(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t From, std::int32_t To) {
        CheckRange(X, From, To);
        CheckRange(Y, From, To);
        n = double(To - From + 1);
        for (std::int32_t i = From; i <= To; ++i) {
            meanX += X[i];
            meanY += Y[i];
        }
        meanX /= n;
        meanY /= n;
        for (std::int32_t i = From; i <= To; ++i) {
            const double dx = X[i] - meanX, dy = Y[i] - meanY;
            sxx += dx * dx;
            sxy += dx * dy;
            syy += dy * dy;
        }
    }
    double Slope() const { return CheckedDivide(sxy, sxx); }
};

// The caller's Position, Width and Amp are the starting guesses, packed for the model as Amp,
// Position, Width. A failed fit leaves all four outputs as they were. The width's sign is dropped.
bool FitPeak(TLMFitFuncProc Model, const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex,
             std::int32_t ToIndex, double& Position, double& Width, double& Amp, double& ChiSqr) {
    TLMFit fit;
    fit.SetFitFunc(Model, 3);
    fit.SetStart(FromIndex);
    fit.SetStop(ToIndex);
    TDoubleArray p{Amp, Position, Width};
    if (!fit.Execute(X, Y, p, {0, 1, 2}))
        return false;
    Amp = p[0];
    Position = p[1];
    Width = std::fabs(p[2]);
    ChiSqr = fit.ChiSqr();
    return true;
}

} // namespace

// ---- Peak search ----

bool FindPeaks(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex, std::int32_t StopIndex,
               bool FindMax, std::int32_t PointCount, TDoubleArray& PeakX, TDoubleArray& PeakY, std::int32_t& Count,
               bool TrimArrays) {
    Assert(PointCount % 2 == 1, "PointCount has to be odd");
    Assert(StopIndex - StartIndex > PointCount,
           "Too few points to find peak. StopIndex - StartIndex must be larger than PointCount");
    CheckRange(X, StartIndex, StopIndex);
    CheckRange(Y, StartIndex, StopIndex);
    Count = 0;
    // Half of the first sample step. An apex counts only within this distance of its window's
    // candidate sample, and each sample is the candidate of exactly one window, so a sample gives
    // at most one peak.
    const double half = (X[1] - X[0]) / 2.0;
    // The capacity is the size PeakX comes in with; PeakY must be at least as long.
    const std::size_t capacity = PeakX.size();
    if (PeakY.size() < capacity)
        throw ERangeError();
    const std::int32_t middle = PointCount / 2;
    TWindowPolynomial quadratic;

    // False once the capacity is reached: the whole search stops there.
    auto tryWindow = [&](std::int32_t s, std::int32_t c) {
        if (std::size_t(Count) >= capacity)
            return false;
        const std::int32_t last = s + PointCount - 1;
        // The quadratic is centred on the window's middle sample, so its apex lies at centre - c1
        // / (2 c2).
        quadratic.Fit(X, Y, s, last, 3, X[s + middle]);
        const double c1 = quadratic.Coeffs()[1], c2 = quadratic.Coeffs()[2];
        // A maximum needs c2 < 0 and a minimum c2 > 0. A zero, NaN or wrongly signed curvature
        // gives no peak, but the search goes on.
        if (c2 == 0.0 || (FindMax ? !(c2 < 0.0) : !(c2 >= 0.0)))
            return true;
        const double apex = X[s + middle] - c1 / (2.0 * c2);
        const double candidate = X[s + c];
        if (candidate - half <= apex && apex <= candidate + half) {
            PeakX[Count] = apex;
            PeakY[Count] = quadratic.Value(apex);
            ++Count;
        }
        return true;
    };

    // The first window's centre belongs to the middle pass; trying it at the left edge as well
    // recorded the same apex twice.
    for (std::int32_t c = 1; c < middle; ++c)
        if (!tryWindow(StartIndex, c))
            return false;
    // Example: StartIndex 0, StopIndex 10, PointCount 5 (middle 2). The left pass tests X[1] in
    // window 0..4. This pass slides from window 0..4 to window 5..9 with candidates X[2] to X[7].
    // The right pass tests X[8] in window 5..9. X[0], X[9] and X[10] are never candidates.
    for (std::int32_t s = StartIndex; s <= StopIndex - PointCount; ++s)
        if (!tryWindow(s, middle))
            return false;
    for (std::int32_t c = middle + 1; c <= PointCount - 2; ++c)
        if (!tryWindow(StopIndex - PointCount, c))
            return false;
    // Without TrimArrays the arrays keep their length and only the first Count entries are set. A
    // full capacity returns false earlier, so it never reaches this trim.
    if (TrimArrays) {
        PeakX.resize(std::size_t(Count));
        PeakY.resize(std::size_t(Count));
    }
    return true;
}

void ThreePointApexInterpolation(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Index, double& ApexX,
                                 double& ApexY) {
    CheckRange(X, Index, Index + 2);
    CheckRange(Y, Index, Index + 2);
    const double x1 = X[Index], x2 = X[Index + 1], x3 = X[Index + 2];
    const double y1 = Y[Index], y2 = Y[Index + 1], y3 = Y[Index + 2];
    Assert(y1 < y2 && y2 > y3, "Not a valid peak in ThreePointApexInterpolation");
    // Crosses two lines of opposite slope: the flank from the lower outer point through the middle
    // point, mirrored through the other outer point. Example: x = 0, 1, 2 and y = 0, 2, 1 give s =
    // 2 and m = 1.25, so the apex is (1.25, 2.5).
    if (y3 > y1) {
        const double s = (y2 - y1) / (x2 - x1);
        const double m = ((y3 - y1) * (x2 - x1) / (y2 - y1) + x3 - x1) / 2.0;
        ApexX = x1 + m;
        ApexY = y1 + s * m;
    } else {
        const double s = (y2 - y3) / (x3 - x2);
        const double m = ((y1 - y3) * (x3 - x2) / (y2 - y3) + x3 - x1) / 2.0;
        ApexX = x3 - m;
        ApexY = y3 + s * m;
    }
}

std::int32_t FindPeaksByApexInterpolation(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t StartIndex,
                                          std::int32_t EndIndex, double& ApexX, double& ApexY,
                                          std::int32_t& FlankStart, std::int32_t& FlankStop) {
    CheckIndex(X, StartIndex);
    CheckIndex(Y, StartIndex);
    if (EndIndex > StartIndex) {
        CheckRange(X, StartIndex, EndIndex);
        CheckRange(Y, StartIndex, EndIndex);
    }
    // The start sample is the level to beat: a local maximum whose interpolated top is not above
    // it is counted in the answer but not chosen.
    ApexX = X[StartIndex];
    ApexY = Y[StartIndex];
    FlankStart = 0;
    FlankStop = 0;
    std::int32_t best = StartIndex;
    std::int32_t n = 0;
    // Tests the middles StartIndex + 2 to EndIndex - 1, each of which must be strictly above both
    // neighbours. When EndIndex <= StartIndex + 2, nothing is tested.
    for (std::int32_t i = StartIndex + 1; i <= EndIndex - 2; ++i) {
        if (!(Y[i] < Y[i + 1] && Y[i + 1] > Y[i + 2]))
            continue;
        ++n;
        double x = 0.0, y = 0.0;
        ThreePointApexInterpolation(X, Y, i, x, y);
        if (y > ApexY) {
            ApexX = x;
            ApexY = y;
            best = i + 1;
        }
    }
    if (n == 0)
        return 0;
    // The flanks walk outward from the chosen middle while the samples keep falling, stopping at
    // StartIndex and EndIndex.
    FlankStart = best - 1;
    while (FlankStart > StartIndex && Y[FlankStart - 1] < Y[FlankStart])
        --FlankStart;
    FlankStop = best + 1;
    while (FlankStop < EndIndex && Y[FlankStop + 1] < Y[FlankStop])
        ++FlankStop;
    return n;
}

// ---- Lines, areas, centroids ----

void LinearFitWithR2(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                     double& Slope, double& Intercept, double& R2) {
    const TLineSums sums(X, Y, FromIndex, ToIndex);
    Slope = sums.Slope();
    Intercept = sums.meanY - Slope * sums.meanX;
    // R2 is the squared correlation; for the TLineSums example it is 16 / (2 x 8) = 1.
    R2 = CheckedDivide(sums.sxy * sums.sxy, sums.sxx * sums.syy);
}

void LinearFitOfRange(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                      double& Slope, double& Intercept) {
    const TLineSums sums(X, Y, FromIndex, ToIndex);
    Slope = sums.Slope();
    Intercept = sums.meanY - Slope * sums.meanX;
}

void LeastSquaresLine(const TDoubleArray& X, const TDoubleArray& Y, double& Slope, double& Intercept) {
    // Uses the whole of X, so Y must be at least as long; an empty X throws through CheckRange.
    LinearFitOfRange(X, Y, 0, std::int32_t(X.size()) - 1, Slope, Intercept);
}

double TrapezoidArea(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex) {
    // Fewer than two points give zero before any range check. Example: X = 0, 1, 2 and Y = 0, 2, 2
    // give 1 + 2 = 3.
    if (ToIndex - 1 < FromIndex)
        return 0.0;
    CheckRange(X, FromIndex, ToIndex);
    CheckRange(Y, FromIndex, ToIndex);
    double area = 0.0;
    for (std::int32_t i = FromIndex; i < ToIndex; ++i)
        area += (X[i + 1] - X[i]) * (Y[i + 1] + Y[i]) / 2.0;
    return area;
}

void PeakCentroid(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                  double& Centroid, double& Height) {
    CheckRange(X, FromIndex, ToIndex);
    CheckRange(Y, FromIndex, ToIndex);
    double sumY = 0.0, sumXY = 0.0, sumYSqr = 0.0;
    for (std::int32_t i = FromIndex; i <= ToIndex; ++i) {
        sumY += Y[i];
        sumXY += X[i] * Y[i];
        sumYSqr += Y[i] * Y[i];
    }
    // The Y-weighted mean of X, and sum(y^2) / (2 sum(y)): X = 1, 2, 3 and Y = 1, 2, 1 give 8 / 4
    // = 2 and 6 / 8 = 0.75.
    Centroid = CheckedDivide(sumXY, sumY);
    Height = CheckedDivide(sumYSqr, 2.0 * sumY);
}

// ---- Window noise ----

double WindowResidualVariance(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Terms,
                              std::int32_t FromIndex, std::int32_t ToIndex) {
    // At least Terms + 1 points are needed; fewer answer -1 before the range check.
    if (Terms >= ToIndex - FromIndex + 1)
        return -1.0;
    CheckRange(X, FromIndex, ToIndex);
    CheckRange(Y, FromIndex, ToIndex);
    TWindowPolynomial poly;
    // Shifting by the first point leaves the residuals, and so the variance, unchanged.
    poly.Fit(X, Y, FromIndex, ToIndex, Terms, X[FromIndex], Y[FromIndex]);
    return poly.PopulationVarianceOfResiduals();
}

double FindQuietestWindow(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Terms,
                          std::int32_t WindowLength) {
    std::int32_t start = 0;
    return FindQuietestWindow(X, Y, Terms, WindowLength, start);
}

double FindQuietestWindow(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Terms,
                          std::int32_t WindowLength, std::int32_t& StartIndex) {
    double smallest = -1.0;
    TWindowPolynomial poly;
    // Window starts run from 0 to size - WindowLength - 1. When no window fits, the answer is -1
    // and StartIndex keeps its value.
    const std::int32_t lastStart = std::int32_t(X.size()) - WindowLength - 1;
    for (std::int32_t s = 0; s <= lastStart; ++s) {
        const std::int32_t last = s + WindowLength - 1;
        // The centre is the window's middle sample, at offset (WindowLength - 1) / 2: 2 for 5
        // points, 1 for 4.
        poly.Fit(X, Y, s, last, Terms, X[s + (WindowLength - 1) / 2]);
        const double variance = poly.PopulationVarianceOfResiduals();
        // A tie keeps the earlier window.
        if (smallest < 0.0 || variance < smallest) {
            smallest = variance;
            StartIndex = s;
        }
    }
    return smallest;
}

// ---- Peak fits ----

bool FitLorenzianSqrtPeak(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                          double& Center, double& Width, double& Amp, double& ChiSqr) {
    return FitPeak(TLMFitFuncProc(TLMFit::LorenzianSqrtFunc), X, Y, FromIndex, ToIndex, Center, Width, Amp, ChiSqr);
}

bool FitHarmonicAmpPeak(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                        double& F, double& D, double& Amp, double& ChiSqr) {
    return FitPeak(TLMFitFuncProc(TLMFit::HarmonicAmpFunc), X, Y, FromIndex, ToIndex, F, D, Amp, ChiSqr);
}

bool FitPeakWithHarmonicAmp(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex,
                            std::int32_t ToIndex, double MinAmp, double& F, double& D, double& Amp) {
    Assert(ToIndex - FromIndex + 1 >= 5, "Not enough points to fit peak");
    CheckRange(X, FromIndex, ToIndex);
    CheckRange(Y, FromIndex, ToIndex);
    // Each five-sample window of Y is fitted against the positions 0 to 4, not against X, so the
    // quadratic's slope is c1 at the first sample and c1 + 8 c2 at the last.
    const TDoubleArray abscissae{0.0, 1.0, 2.0, 3.0, 4.0};
    TDoubleArray window(5);
    TWindowPolynomial quadratic;
    for (std::int32_t i = FromIndex; i <= ToIndex - 4; ++i) {
        std::copy_n(Y.begin() + i, 5, window.begin());
        quadratic.Fit(abscissae, window, 0, 4, 3, 0.0);
        const double c1 = quadratic.Coeffs()[1], c2 = quadratic.Coeffs()[2];
        // Equal signs at both ends mean the slope never turns inside the window, so there is no
        // peak to fit; a zero slope at one end counts as a turn.
        if (Sign(c1) == Sign(c1 + 8.0 * c2))
            continue;
        // The starting guesses are the centre sample's X, half the first X step relative to F, and
        // twice the centre's Y. They are written before the fit, so a false answer leaves values
        // from the last tried window in F, D and Amp.
        F = X[i + 2];
        D = (X[1] - X[0]) / 2.0 / F;
        Amp = 2.0 * Y[i + 2];
        double chiSqr = 0.0;
        // Accepted when the fit succeeds, F stays within the window's X, Amp exceeds MinAmp and
        // the chi-square is below twice the quadratic's sum of squared residuals; the first such
        // window wins.
        if (FitHarmonicAmpPeak(X, Y, i, i + 4, F, D, Amp, chiSqr) && X[i] <= F && F <= X[i + 4] && Amp > MinAmp &&
            2.0 * quadratic.SumOfSquaredResiduals() > chiSqr)
            return true;
    }
    return false;
}

// ---- Signal start ----

bool FindSignalStart(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t FromIndex, std::int32_t ToIndex,
                     std::int32_t& SignalStart, std::int32_t& PeakIndex, std::int32_t& PeakEnd) {
    CheckRange(X, FromIndex, ToIndex);
    CheckRange(Y, FromIndex, ToIndex);
    // The noise window is a tenth of the range, at most 20 samples. A full 20 is fitted with a
    // cubic (4 terms), shorter windows with a quadratic.
    const std::int32_t w = std::min((ToIndex - FromIndex + 1) / 10, 20);
    const std::int32_t terms = w == 20 ? 4 : 3;
    double noise = -1.0;  // no window: no noise measured
    TWindowPolynomial poly;
    // Windows start at index 0, not at FromIndex, and the last ends at ToIndex - 1. The noise is
    // the smallest of the windows' largest absolute residuals.
    for (std::int32_t s = 0; s <= ToIndex - w; ++s) {
        poly.Fit(X, Y, s, s + w - 1, terms, X[s + (w - 1) / 2]);
        const double largest = poly.LargestAbsResidual();
        if (noise < 0.0 || largest < noise)
            noise = largest;
    }
    // Turns the -1 of "no window measured" into zero noise.
    noise = std::max(noise, 0.0);

    // The minimum is taken over all of Y, not only the range. Example: noise 0.2 and minimum 0.1
    // give a threshold of 1.5.
    const double threshold = 5.0 * (noise + *std::min_element(Y.begin(), Y.end()));
    SignalStart = -1;
    for (std::int32_t i = FromIndex; i <= ToIndex && SignalStart < 0; ++i)
        if (Y[i] > threshold)
            SignalStart = i;
    if (SignalStart < 0)
        return false;

    // Climbs to the highest sample, stopping at the first one more than step below the running
    // maximum. With step 1.0, the values 2, 3, 5, 4.5, 3.9 take PeakIndex to the 5 and stop at
    // 3.9.
    const double step = 5.0 * noise;
    PeakIndex = SignalStart;
    double runningMax = Y[SignalStart];
    for (std::int32_t i = SignalStart + 1; i <= ToIndex && !(Y[i] < runningMax - step); ++i)
        if (Y[i] > runningMax) {
            runningMax = Y[i];
            PeakIndex = i;
        }

    PeakEnd = PeakIndex;
    double v = Y[PeakIndex];
    // Walks down the far side. Every fall updates v, but only falls of more than step move
    // PeakEnd. Rises of up to step are passed over without changing v, and a larger rise ends the
    // walk. With step 1 after a peak of 10: 8 sets PeakEnd, 7.5 lowers v, 7.8 is passed over and 9
    // ends the walk.
    for (std::int32_t i = PeakIndex + 1; i <= ToIndex; ++i) {
        if (Y[i] >= v) {
            if (Y[i] > v + step)
                break;
            continue;
        }
        if (Y[i] < v - step)
            PeakEnd = i;
        v = Y[i];
    }
    // True only when PeakEnd lies two or more samples past SignalStart.
    return SignalStart + 1 < PeakEnd;
}

} // namespace pellion
