// The arithmetic of the resonance searches: the geometry of the sweeps, the peak of a sweep,
// the merge of a fine sweep into the coarse one, and the search centre estimated from the
// overtones already found.

#include "acquisition/core/capture/UContineousCaptureThreads.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "common/ULMFit.h"
#include "common/UPolynomialFit.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace pellion {

namespace {

enum : std::int32_t { lpEstimateCenter = 1720 };

// A sweep of more points would take hours and is a setting gone wrong, not a search.
constexpr double MaxSweepPoints = 100000;
// Four points per noise window of a three-term polynomial.
constexpr std::size_t MinPeakAnalysisPoints = 16;
constexpr std::int32_t PeakWindowWidth = 7;
constexpr double PeakOverNoise = 20;
constexpr double MinRelativeSweepNoise = 1e-9;
constexpr std::size_t MaxCentreFitPoints = 50;
constexpr double MinCentreCorrelation = 0.97;
constexpr double CentreClamp = 0.05;
constexpr double OvertoneCentreFactor = 0.999;

bool AllFinite(const TDoubleArray& Values) {
    return std::all_of(Values.begin(), Values.end(), [](double v) { return std::isfinite(v); });
}

// A sampled resonance is wider than one sample: its flanks lift both neighbours of the peak
// sample above the sweep's level, the higher by at least a fifth of the peak's height (even
// where the resonance is narrower than a step), the lower by at least a twentieth. A lone spike
// leaves both on the level, and two far samples side by side leave one of them there.
constexpr double MinHigherNeighbourShare = 0.2;
constexpr double MinLowerNeighbourShare = 0.05;
// The peak must also stand this many times the scatter of the sweep outside it above the level:
// the quietest window may see no scatter at all (values quantised to a few levels), and a
// window of heavy-tailed noise may miss the far samples.
constexpr double PeakOverOutsideScatter = 10;
// The level under a resonance settles within a thousandth of its height in a few fits.
constexpr std::int32_t MaxLevelRounds = 10;
constexpr double LevelSettled = 1e-3;

// The sweep's level: its median, which neither the peak nor far samples move.
double SweepLevel(TDoubleArray Y) {
    const auto middle = Y.begin() + std::ptrdiff_t(Y.size() / 2);
    std::nth_element(Y.begin(), middle, Y.end());
    return *middle;
}

// The scatter of the sweep beyond the peak's half-height edges, from the steps between
// neighbouring samples: smooth flanks add little to it, noise all of itself.
double ScatterOutside(const TDoubleArray& Y, std::int32_t Left, std::int32_t Right) {
    double sum = 0;
    std::int32_t steps = 0;
    for (std::int32_t i = 0; i + 1 < std::int32_t(Y.size()); ++i)
        if (i + 1 < Left || i > Right) {
            const double step = Y[std::size_t(i) + 1] - Y[std::size_t(i)];
            sum += step * step;
            ++steps;
        }
    return steps > 0 ? std::sqrt(sum / steps / 2) : 0.0;
}

// A peak whose half-height edges lie inside the sweep is a resonance when it is wider than one
// sample and rises out of the sweep's noise outside it.
bool StandsOutAsAResonance(const TDoubleArray& Y, std::int32_t Peak, double Level, std::int32_t Left,
                           std::int32_t Right) {
    const double height = Y[std::size_t(Peak)] - Level;
    const auto [lower, higher] = std::minmax(Y[std::size_t(Peak) - 1], Y[std::size_t(Peak) + 1]);
    return higher - Level >= MinHigherNeighbourShare * height && lower - Level >= MinLowerNeighbourShare * height &&
           height > PeakOverOutsideScatter * ScatterOutside(Y, Left, Right);
}

// The first sample below HalfHeight on each side of the peak, beyond its neighbours; -1 for a
// side where the sweep ends first.
void HalfHeightEdges(const TDoubleArray& Y, std::int32_t Peak, double HalfHeight, std::int32_t& Left,
                     std::int32_t& Right) {
    Left = -1;
    for (std::int32_t i = Peak - 2; i >= 0 && Left < 0; --i)
        if (Y[std::size_t(i)] < HalfHeight)
            Left = i;
    Right = -1;
    for (std::int32_t j = Peak + 2; j < std::int32_t(Y.size()) && Right < 0; ++j)
        if (Y[std::size_t(j)] < HalfHeight)
            Right = j;
}

// A resonator's flanks fall off slowly (to a twentieth of its height only ten widths away), so
// the sweep's median lies on them and a fit above it comes out narrow. Each round fits the
// resonance above the level between the edges, and the level becomes the median of what the
// sweep holds besides that resonance, until the level settles. False when a fit fails or its
// centre leaves the edges.
bool FitAboveLevel(const TDoubleArray& X, const TDoubleArray& Y, std::int32_t Left, std::int32_t Right,
                   double& Level, double& F, double& D, double& Height) {
    TDoubleArray rest(Y.size());
    TDoubleArray params(3), gradients(3);
    for (std::int32_t round = 0; round < MaxLevelRounds; ++round) {
        for (std::size_t i = 0; i < Y.size(); ++i)
            rest[i] = Y[i] - Level;
        double chiSqr = 0;
        try {
            if (!FitHarmonicAmpPeak(X, rest, Left, Right, F, D, Height, chiSqr))
                return false;
        } catch (const std::exception&) {
            return false;
        }
        if (!std::isfinite(F) || !std::isfinite(D) || !std::isfinite(Height) || F < X[std::size_t(Left)] ||
            F > X[std::size_t(Right)])
            return false;
        params = {Height, F, D};
        for (std::size_t i = 0; i < Y.size(); ++i) {
            double resonance = 0;
            TLMFit::HarmonicAmpFunc(X[i], params, resonance, gradients);
            rest[i] = Y[i] - resonance;
        }
        const double previous = Level;
        Level = SweepLevel(rest);
        if (!std::isfinite(Level))
            return false;
        if (std::fabs(Level - previous) <= LevelSettled * std::fabs(Height))
            break;
    }
    return true;
}

} // namespace

// ---- Sweep geometry

std::int32_t TMeasureCapItemsFifoThread::FullSweepPointCount(double Range, double MaxStep, std::int32_t MinCount) {
    if (!(Range > 0) || !(MaxStep > 0) || !(Range / MaxStep <= MaxSweepPoints) || MinCount > MaxSweepPoints)
        return 0;
    const std::int32_t points = std::max(std::int32_t(Round(Range / MaxStep)), MinCount);
    return points >= 2 ? points : 0;
}

double TMeasureCapItemsFifoThread::MinimumPeakStep(std::int32_t Overtone) {
    return double(Round(std::sqrt(double(std::max(Overtone, 1))) * 50));
}

std::int32_t TMeasureCapItemsFifoThread::FineSweepPointCount(std::int32_t Overtone) {
    return std::int32_t(Round(std::sqrt(double(std::max(Overtone, 1))) * 40));
}

double TMeasureCapItemsFifoThread::QuickSweepStep(std::int32_t Overtone) {
    return std::sqrt(double(std::max(Overtone, 1))) * 2500;
}

// ---- The peak of a sweep

bool TMeasureCapItemsFifoThread::AnalysePeak(const TDoubleArray& X, const TDoubleArray& Y, double& F, double& D,
                                             double& Amplitude) {
    if (X.size() != Y.size() || X.size() < MinPeakAnalysisPoints || !AllFinite(X) || !AllFinite(Y))
        return false;
    double variance = 0;
    try {
        variance = FindQuietestWindow(X, Y, 3, std::int32_t(X.size() / 4));
    } catch (const std::exception&) {
        return false;  // no polynomial through the windows: these are no sweep frequencies
    }
    // The peak must rise above the sweep's lowest point by more than 20 times its noise, the
    // scatter (not its square) of the quietest window, and rise at all: a flat or merely noisy
    // sweep has no resonance in it. Below a billionth of its values a sweep measures nothing.
    const auto [lowest, highest] = std::minmax_element(Y.begin(), Y.end());
    const double minimum = *lowest;
    const double noise = std::max(std::sqrt(std::max(variance, 0.0)),
                                  MinRelativeSweepNoise * std::max(std::fabs(*lowest), std::fabs(*highest)));
    const std::int32_t p = MaxSumWindowPeakIndex(Y, PeakWindowWidth);
    const double peak = Y[std::size_t(p)];
    if (!(peak - minimum > PeakOverNoise * noise))
        return false;

    // A resonance falls below half its height on both sides inside the sweep: a peak cut by the
    // sweep's end (a ramp's highest point is one) is no resonance found, and its fit would run
    // off beyond the sweep. Height and edges are measured above the level the peak stands on:
    // half a peak's value lies below a level higher than the peak itself.
    const double level = SweepLevel(Y);
    std::int32_t left = -1, right = -1;
    HalfHeightEdges(Y, p, level + (peak - level) / 2, left, right);
    if (left < 0 || right < 0 || !StandsOutAsAResonance(Y, p, level, left, right))
        return false;
    const double midF = (X[std::size_t(left)] + X[std::size_t(right)]) / 2;
    const double midD = (X[std::size_t(right)] - X[std::size_t(left)]) / 2 / midF;
    if (!(midF > 0) || !std::isfinite(midF) || !std::isfinite(midD))
        return false;
    F = midF;
    D = midD;
    Amplitude = peak;

    // The fit stands only between the edges; the amplitude is the sweep's at the resonance.
    double fitLevel = level, fitF = F, fitD = D, fitHeight = peak - level;
    if (FitAboveLevel(X, Y, left, right, fitLevel, fitF, fitD, fitHeight)) {
        F = fitF;
        D = fitD;
        Amplitude = fitLevel + fitHeight;
    }
    return true;
}

void TMeasureCapItemsFifoThread::MergeSweeps(const TDoubleArray& CoarseFreqs, const TDoubleArray& CoarseAmps,
                                             const TDoubleArray& FineFreqs, const TDoubleArray& FineAmps,
                                             TDoubleArray& Freqs, TDoubleArray& Amps) {
    Assert(CoarseFreqs.size() == CoarseAmps.size() && FineFreqs.size() == FineAmps.size(),
           "A sweep needs as many amplitudes as frequencies");
    Freqs.clear();
    Amps.clear();
    Freqs.reserve(CoarseFreqs.size() + FineFreqs.size());
    Amps.reserve(Freqs.capacity());
    std::size_t i = 0, j = 0;
    while (i < CoarseFreqs.size() || j < FineFreqs.size()) {
        if (j < FineFreqs.size() && (i == CoarseFreqs.size() || FineFreqs[j] <= CoarseFreqs[i])) {
            Freqs.push_back(FineFreqs[j]);
            Amps.push_back(FineAmps[j++]);
        } else {
            Freqs.push_back(CoarseFreqs[i]);
            Amps.push_back(CoarseAmps[i++]);
        }
    }
}

// ---- The search centre

double TMeasureCapItemsFifoThread::EstimateCenterFromFits(std::int32_t Overtone, double Default,
                                                          const TDoubleArray& Overtones, const TDoubleArray& Freqs) {
    Assert(Overtones.size() == Freqs.size() && !Overtones.empty(), "The centre needs the origin among its points");
    const std::size_t count = Overtones.size();
    double estimate = Default;
    if (count == 2) {
        estimate = Overtone / Overtones[1] * Freqs[1] * OvertoneCentreFactor;
    } else if (count >= 3) {
        TPolyFit fit;
        TDoubleArray coeffs(count == 3 ? 2 : 3, 0.0);
        double r = 0;
        fit.Fit(Overtones, Freqs, coeffs, r);
        // A curve that follows the points poorly says less than a straight line through them.
        if (!(std::abs(r) > MinCentreCorrelation)) {
            coeffs.assign(2, 0.0);
            fit.LinearRegression(Overtones, Freqs, coeffs);
        }
        estimate = TPolyFit::CalcY(coeffs, Overtone);
    }
    if (!std::isfinite(estimate) || (1 - CentreClamp) * estimate > Default || (1 + CentreClamp) * estimate < Default)
        return Default;
    return estimate;
}

double TMeasureCapItemsFifoThread::EstimateSearchCenterFreq() {
    double fallback = 0;
    try {
        const TCaptureItem& item = *FCurrentCapItem;
        TCurrentAcqDataCntnrGuard guard(lpEstimateCenter, true, StopToken());
        if (!guard.Entered() || !guard.Container())
            throw Exception("No current data container to estimate from");
        const TXtal& xtal = guard.Container()->Xtals().Items(item.XtalIndex());
        const std::int32_t n = item.ResWC().Overtone();
        const double fb = xtal.Resonances().Items(0).SearchCenterFreq();
        fallback = n < 2 ? fb : n * fb * OvertoneCentreFactor;
        TDoubleArray overtones{0.0}, freqs{0.0};
        for (const std::shared_ptr<TResonance>& res : xtal.Resonances()) {
            if (overtones.size() == MaxCentreFitPoints)
                break;
            if (res->Overtone() != n && res->FitParamsOK()) {
                overtones.push_back(res->Overtone());
                freqs.push_back(res->FittedFreq());
            }
        }
        return EstimateCenterFromFits(n, fallback, overtones, freqs);
    } catch (const std::exception& E) {
        ContCapThreadsLog().Error(std::string("Handled exception in EstimateSearchCenterFreq : ") + E.what());
        return fallback;
    }
}

} // namespace pellion
