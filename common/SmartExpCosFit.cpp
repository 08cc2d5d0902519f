#include "common/SmartExpCosFit.h"

#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace pellion {

namespace {

// Points per anchor of the stepped evaluation. Each point is its block's anchor (exact libm values
// at the anchor's X) times one table entry, so no rounding accumulates along the decay; a pass
// costs n / MaxBlock + log2(MaxBlock) libm calls instead of n.
constexpr std::int32_t MaxBlock = 64;

// exp(-k*h*rate) and the rotation by k*h*omega for k < Size. Only the powers of two come from
// libm; entry k is entry (k without its lowest bit) times the power of its lowest bit, at most
// five products deep, so every entry stays within a few ulps.
struct TStepTable {
    std::array<double, MaxBlock> E, C, S;

    void Fill(double H, double Rate, double Omega, std::int32_t Size) {
        E[0] = 1.0;
        C[0] = 1.0;
        S[0] = 0.0;
        for (std::int32_t p = 1; p < Size; p *= 2) {
            const double dt = p * H;
            E[p] = std::exp(-dt * Rate);
            C[p] = std::cos(dt * Omega);
            S[p] = std::sin(dt * Omega);
        }
        for (std::int32_t k = 3; k < Size; ++k) {
            const std::int32_t low = k & -k;
            if (low == k)
                continue;
            const std::int32_t rest = k - low;
            E[k] = E[rest] * E[low];
            C[k] = C[rest] * C[low] - S[rest] * S[low];
            S[k] = S[rest] * C[low] + C[rest] * S[low];
        }
    }
};

// Restores the two settings that EstimateParams changes, also when an exception passes.
class TEstimateStateGuard {
public:
    explicit TEstimateStateGuard(TSmartExpCosFit& Fit)
        : FFit(Fit), FUseLinReg(Fit.UseLinRegExpCos()), FStop(Fit.Stop()) {}
    ~TEstimateStateGuard() {
        FFit.SetUseLinRegExpCos(FUseLinReg);
        FFit.SetStop(FStop);
    }
    TEstimateStateGuard(const TEstimateStateGuard&) = delete;
    TEstimateStateGuard& operator=(const TEstimateStateGuard&) = delete;
    std::int32_t SavedStop() const { return FStop; }

private:
    TSmartExpCosFit& FFit;
    bool FUseLinReg;
    std::int32_t FStop;
};

void CheckFiveParams(const TDoubleArray& FitParams) {
    Assert(FitParams.size() == 5, "Length of FitParams must be 5");
}

// Sums of the normal equations of all five parameters, lower triangle; held in registers by the
// builder and spread over the fitted ones at the end.
struct TExpCosSums {
    double a00 = 0, a10 = 0, a11 = 0, a20 = 0, a21 = 0, a22 = 0, a30 = 0, a31 = 0, a32 = 0, a33 = 0;
    double a40 = 0, a41 = 0, a42 = 0, a43 = 0, a44 = 0;
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    double chi = 0;

    // One point: t its X, y its value, w its weight, e = exp(-t*rate), c and s the cosine and sine
    // of P1*t + P2. P3Rate2 is P3 * rate^2.
    template <bool Weighted>
    inline void Add(double t, double y, double w, double e, double c, double s, double P3, double P4,
                    double P3Rate2) {
        const double ec = e * c;
        const double es = e * s;
        const double g0 = P3Rate2 * t * ec;
        const double g2 = -P3 * es;
        const double g1 = t * g2;
        const double g3 = ec;
        const double dy = y - P3 * ec - P4;
        double w0 = g0, w1 = g1, w2 = g2, w3 = g3, w4 = 1.0;
        if constexpr (Weighted) {
            w0 *= w;
            w1 *= w;
            w2 *= w;
            w3 *= w;
            w4 = w;
        }
        a00 += w0 * g0;
        a10 += w1 * g0;
        a11 += w1 * g1;
        a20 += w2 * g0;
        a21 += w2 * g1;
        a22 += w2 * g2;
        a30 += w3 * g0;
        a31 += w3 * g1;
        a32 += w3 * g2;
        a33 += w3 * g3;
        a40 += w4 * g0;
        a41 += w4 * g1;
        a42 += w4 * g2;
        a43 += w4 * g3;
        a44 += w4;
        b0 += dy * w0;
        b1 += dy * w1;
        b2 += dy * w2;
        b3 += dy * w3;
        b4 += dy * w4;
        chi += dy * dy * w4;
    }

    // The full symmetric matrix and right-hand side, read once after the loop.
    void Spread(double (&A)[5][5], double (&B)[5]) const {
        const double lower[5][5] = {{a00, 0, 0, 0, 0},
                                    {a10, a11, 0, 0, 0},
                                    {a20, a21, a22, 0, 0},
                                    {a30, a31, a32, a33, 0},
                                    {a40, a41, a42, a43, a44}};
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c <= r; ++c)
                A[r][c] = A[c][r] = lower[r][c];
        B[0] = b0;
        B[1] = b1;
        B[2] = b2;
        B[3] = b3;
        B[4] = b4;
    }
};


} // namespace

TSmartExpCosFit::TSmartExpCosFit() {
    SetNumOfParams(5);
    FGradients[4] = 1.0;  // the offset's gradient; the builders never write it
    FTolerance = 1e-6;
}

// ---- Execute ----

bool TSmartExpCosFit::Execute(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess,
                              const TIntArray& ParamsToFit) {
    return ExecuteWith(XData, YData, nullptr, FitParamsGuess, ParamsToFit);
}

bool TSmartExpCosFit::Execute(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray& SigmaSqr,
                              TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit) {
    return ExecuteWith(XData, YData, &SigmaSqr, FitParamsGuess, ParamsToFit);
}

bool TSmartExpCosFit::Execute(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess,
                              const TIntArray& ParamsToFit, TDoubleArray& FittedValues, TDoubleArray& Residuals) {
    if (!Execute(XData, YData, FitParamsGuess, ParamsToFit))
        return false;
    if (FittedValues.size() < XData.size())
        FittedValues.resize(XData.size());
    if (Residuals.size() < XData.size())
        Residuals.resize(XData.size());
    CalculateFitValuesAndResiduals(FitParamsGuess, XData, YData, FittedValues, Residuals);
    return true;
}

bool TSmartExpCosFit::ExecuteWith(const TDoubleArray& XData, const TDoubleArray& YData,
                                  const TDoubleArray* SigmaSqr, TDoubleArray& FitParamsGuess,
                                  const TIntArray& ParamsToFit) {
    if (FStart < 0)
        FStart = 0;
    if (FStop < 0)
        FStop = std::int32_t(YData.size()) - 1;
    CheckFiveParams(FitParamsGuess);
    if (FUseLinRegExpCos) {
        try {
            SetAmplitudeAndOffsetByRegression(XData, YData, FitParamsGuess);
        } catch (...) {
            return false;
        }
    }
    if (ParamsToFit.empty())
        return true;
    FEvenX = IsEvenlySpaced(XData, FStepX);
    if (SigmaSqr)
        FMrqCofFunc = [this](TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                             double& ChiSqr) { MrqCofExpCos<true>(Alpha, FitParams, Beta, ChiSqr); };
    else
        FMrqCofFunc = [this](TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                             double& ChiSqr) { MrqCofExpCos<false>(Alpha, FitParams, Beta, ChiSqr); };
    return ExecuteCore(XData, YData, SigmaSqr, FitParamsGuess, ParamsToFit);
}

void TSmartExpCosFit::CheckRangeWithin(const TDoubleArray& Values) const {
    if (FStart < 0 || (FStop >= FStart && std::size_t(FStop) >= Values.size()))
        throw ERangeError();
}

// Amplitude and offset in closed form: y is a straight line in exp(-t/P0) * cos(P1*t + P2).
void TSmartExpCosFit::SetAmplitudeAndOffsetByRegression(const TDoubleArray& XData, const TDoubleArray& YData,
                                                        TDoubleArray& FitParams) {
    CheckRangeWithin(XData);
    FExpCosValues.resize(XData.size());
    const double* p = FitParams.data();
    for (std::int32_t i = FStart; i <= FStop; ++i)
        FExpCosValues[i] = std::exp(-XData[i] / p[0]) * std::cos(p[1] * XData[i] + p[2]);
    double slope = 0.0, offset = 0.0;
    LinearRegression(FExpCosValues, YData, slope, offset);
    FitParams[3] = slope;
    FitParams[4] = offset;
}

// A decay's time axis is evenly spaced; the builders then step exp and the rotation from
// anchors. The tolerance admits the rounding of X itself (i * dt or a running sum), nothing more,
// so the stepped values agree with per-point libm calls to a few ulps.
bool TSmartExpCosFit::IsEvenlySpaced(const TDoubleArray& XData, double& Step) const {
    const std::int32_t n = FStop - FStart;
    if (n < 1 || FStart < 0 || std::size_t(FStop) >= XData.size())
        return false;
    const double x0 = XData[FStart];
    const double h = (XData[FStop] - x0) / n;
    if (!(std::isfinite(h) && h != 0.0))
        return false;
    const double tolerance =
        64.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(x0), std::fabs(XData[FStop]));
    for (std::int32_t i = FStart + 1; i < FStop; ++i)
        if (!(std::fabs(XData[i] - (x0 + (i - FStart) * h)) <= tolerance))
            return false;
    Step = h;
    return true;
}

// The normal equations of the damped cosine. The unweighted builder decays with |1/P0|, the
// weighted one with 1/P0, as the fitter always did.
template <bool Weighted>
void TSmartExpCosFit::MrqCofExpCos(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                                   double& ChiSqr) {
    const double* p = FitParams.data();
    const double rate = Weighted ? 1.0 / p[0] : std::fabs(1.0 / p[0]);
    const double omega = p[1], phase = p[2], p3 = p[3], p4 = p[4];
    const double p3Rate2 = p3 * rate * rate;
    const double* x = FXData->data();
    const double* y = FYData->data();
    const double* sigmaSqr = Weighted ? FSigmaSqr->data() : nullptr;
    TExpCosSums sums;
    auto weight = [sigmaSqr](std::int32_t i) { return Weighted ? 1.0 / sigmaSqr[i] : 1.0; };
    if (FEvenX) {
        const std::int32_t count = FStop - FStart + 1;
        const std::int32_t block = std::min(MaxBlock, count);
        TStepTable steps;
        steps.Fill(FStepX, rate, omega, block);
        const double* eStep = steps.E.data();
        const double* cStep = steps.C.data();
        const double* sStep = steps.S.data();
        for (std::int32_t anchor = FStart; anchor <= FStop; anchor += block) {
            const double ta = x[anchor];
            const double ea = std::exp(-ta * rate);
            const double arg = omega * ta + phase;
            const double ca = std::cos(arg), sa = std::sin(arg);
            const std::int32_t n = std::min(block, FStop - anchor + 1);
            const double* xa = x + anchor;
            const double* ya = y + anchor;
            for (std::int32_t k = 0; k < n; ++k) {
                const double e = ea * eStep[k];
                const double c = ca * cStep[k] - sa * sStep[k];
                const double s = sa * cStep[k] + ca * sStep[k];
                sums.Add<Weighted>(xa[k], ya[k], weight(anchor + k), e, c, s, p3, p4, p3Rate2);
            }
        }
    } else {
        for (std::int32_t i = FStart; i <= FStop; ++i) {
            const double t = x[i];
            const double arg = t * omega + phase;
            sums.Add<Weighted>(t, y[i], weight(i), std::exp(-t * rate), std::cos(arg), std::sin(arg), p3, p4,
                               p3Rate2);
        }
    }
    double a[5][5], b[5];
    sums.Spread(a, b);
    const std::int32_t mfit = FNumOfParamsToFit;
    const std::int32_t* list = FFitParamsList.data();
    for (std::int32_t j = 0; j < mfit; ++j) {
        for (std::int32_t k = 0; k <= j; ++k)
            Alpha[j][k] = Alpha[k][j] = a[list[j]][list[k]];
        Beta[j] = b[list[j]];
    }
    ChiSqr = sums.chi;
}

// ---- Model values ----

void TSmartExpCosFit::CalculateFittedValues(const TDoubleArray& FitParams, const TDoubleArray& XValues,
                                            TDoubleArray& YValues) const {
    CheckFiveParams(FitParams);
    CheckRangeWithin(XValues);
    CheckRangeWithin(YValues);
    const double* p = FitParams.data();
    for (std::int32_t i = FStart; i <= FStop; ++i)
        YValues[i] = p[3] * std::exp(-XValues[i] / p[0]) * std::cos(XValues[i] * p[1] + p[2]) + p[4];
}

void TSmartExpCosFit::CalculateFitResidues(const TDoubleArray& FitParams, const TDoubleArray& XValues,
                                           const TDoubleArray& YValues, TDoubleArray& Residues) const {
    CheckFiveParams(FitParams);
    CheckRangeWithin(XValues);
    CheckRangeWithin(YValues);
    CheckRangeWithin(Residues);
    const double* p = FitParams.data();
    for (std::int32_t i = FStart; i <= FStop; ++i)
        Residues[i] =
            YValues[i] - (p[3] * std::exp(-XValues[i] / p[0]) * std::cos(XValues[i] * p[1] + p[2]) + p[4]);
}

void TSmartExpCosFit::CalculateFitValuesAndResiduals(const TDoubleArray& FitParams, const TDoubleArray& XValues,
                                                     const TDoubleArray& YValues, TDoubleArray& FittedValues,
                                                     TDoubleArray& Residues) const {
    CalculateFittedValues(FitParams, XValues, FittedValues);
    CheckRangeWithin(YValues);
    CheckRangeWithin(Residues);
    for (std::int32_t i = FStart; i <= FStop; ++i)
        Residues[i] = YValues[i] - FittedValues[i];
}

void TSmartExpCosFit::ShowFit(const TDoubleArray&, const TDoubleArray&, const TDoubleArray&, const std::string&,
                              bool, bool, std::int32_t, std::int32_t) const {}

// ---- EstimateParams ----

bool TSmartExpCosFit::EstimateParams(const TDoubleArray& XData, const TDoubleArray& YData,
                                     TDoubleArray& FitParamsGuess) {
    CheckFiveParams(FitParamsGuess);
    if (FStart < 0)
        FStart = 0;
    if (FStop < 0)
        FStop = std::int32_t(YData.size()) - 1;
    if (XData.size() < 2)
        throw ERangeError();
    const double fs = 1.0 / (XData[1] - XData[0]);
    EstimateFrequencyAndPhase(XData, YData, fs, FitParamsGuess);
    TDoubleArray& p = FitParamsGuess;

    TEstimateStateGuard guard(*this);
    FUseLinRegExpCos = true;
    // Two beat periods, but never fewer than 150 points beyond Start.
    const std::int64_t k = Round(4.0 * std::numbers::pi * fs / p[1]);
    const std::int64_t shortStop = std::min<std::int64_t>(std::max<std::int64_t>(FStart + k, FStart + 150),
                                                          guard.SavedStop());
    FStop = std::int32_t(shortStop);
    p[0] = 100.0;
    if (p[3] == 0.0)
        p[3] = 500.0;
    return RunStages(XData, YData, p, guard.SavedStop());
}

void TSmartExpCosFit::EstimateFrequencyAndPhase(const TDoubleArray& XData, const TDoubleArray& YData,
                                                double SamplingFrequency, TDoubleArray& FitParams) {
    const std::int32_t count = FStop - FStart + 1;
    if (count < 2 || std::size_t(FStop) >= YData.size() || std::size_t(FStop) >= XData.size())
        throw ERangeError();
    std::int32_t size = 1;
    while (size <= count / 2)
        size *= 2;
    FFourier.SetNumSamples(size);
    FFourier.SetSamplingFrequency(SamplingFrequency);
    std::copy_n(YData.begin() + FStart, size, FFourier.RealIn.begin());
    std::fill(FFourier.ImagIn.begin(), FFourier.ImagIn.end(), 0.0);
    FFourier.CalcFFT(true, false);

    double peakMagnitude = 0.0;
    const std::int32_t peak = MaxIndexOfRange(FFourier.Magnitude, 1, size / 2 - 1, peakMagnitude);
    double f = FFourier.Frequency[peak];
    if (peak >= 2 && peak < size / 2) {
        double apexY = 0.0;
        ThreePointApexInterpolation(FFourier.Frequency, FFourier.Magnitude, peak - 1, f, apexY);
    }
    const double re = FFourier.RealOut[peak];
    FitParams[2] = re != 0.0 ? std::atan(FFourier.ImagOut[peak] / re) + std::numbers::pi : 0.0;
    FitParams[1] = 2.0 * std::numbers::pi * f;
}

// Each stage fits a few parameters from the previous stage's values; phase and frequency first on
// the short window with amplitude and offset in closed form, then decay and amplitude, then all.
bool TSmartExpCosFit::RunStages(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParams,
                                std::int32_t SavedStop) {
    auto stage = [&](const char* Label, const TIntArray& ParamsToFit) {
        const bool ok = Execute(XData, YData, FitParams, ParamsToFit);
        ShowFit(XData, YData, FitParams, Label, false, ok, 0, 0);
        return ok;
    };
    if (!stage("First fit after Phi", {2}) || !stage("After Freq", {1}))
        return false;
    if (std::size_t(FStop / 3) >= XData.size())
        throw ERangeError();
    FitParams[0] = XData[FStop / 3];
    if (!stage("After Freq and Phi", {1, 2}))
        return false;
    FUseLinRegExpCos = false;
    if (!stage("After Dec and Amp", {0, 3}))
        return false;
    FStop = SavedStop;
    return stage("After Phi and Freq", {2, 1}) && stage("After dec", {0}) && stage("Phi and Freq", {2, 1}) &&
           stage("Final fit", {0, 1, 2, 3, 4});
}

} // namespace pellion
