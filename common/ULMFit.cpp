/*
 * Fits a model to data points by Levenberg–Marquardt least squares: each step solves damped normal
 * equations for the listed parameters, keeps the step only when chi-square falls, and finally
 * turns the undamped matrix into a covariance for all parameters. Execute picks the unweighted or
 * weighted builder, then ExecuteCore runs Prepare, an initialising MrqMin, Iterate and a closing
 * MrqMin with lambda zero. MrqMin carries its state between calls in FCurvature, FBeta, FAtry and
 * FChiSqr, so that sequence of calls has to be kept. The caller's arrays are held by pointer only
 * while Execute runs. TLMFit supplies model functions with their own gradients, or central
 * differences when a model has none.
 */
#include "common/ULMFit.h"

#include "common/LinearRegression.h"
#include "common/UCmnPolyFit.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

constexpr TGaussJordanRules GaussjRules{true, "Singular matrix in Gaussj", nullptr};

// Clears the references to the caller's arrays on every way out of Execute, so none dangles.
class TCallerArrays {
public:
    // Holds references to the object's pointer members themselves, so the destructor writes null
    // into those fields; ExecuteCore makes it before its try, so this happens on a normal return
    // and after a caught exception alike.
    explicit TCallerArrays(const TDoubleArray*& X, const TDoubleArray*& Y, const TDoubleArray*& Sigma,
                           TDoubleArray*& Params)
        : FX(X), FY(Y), FSigma(Sigma), FParams(Params) {}
    ~TCallerArrays() {
        FX = FY = FSigma = nullptr;
        FParams = nullptr;
    }
    TCallerArrays(const TCallerArrays&) = delete;
    TCallerArrays& operator=(const TCallerArrays&) = delete;

private:
    const TDoubleArray*& FX;
    const TDoubleArray*& FY;
    const TDoubleArray*& FSigma;
    TDoubleArray*& FParams;
};

// Delphi raised on every overflow and invalid operation; a non-finite sum here means the model
// or the data left the range, and the fit must fail rather than carry NaN on.
void CheckNormalEquations(const TDoubleMatrix& Alpha, const TDoubleArray& Beta, double ChiSqr, std::int32_t MFit) {
    // Chi-square is checked first; an exp that overflows in the model, for example, makes it
    // infinite and stops the fit here.
    if (!std::isfinite(ChiSqr))
        throw EInvalidOp();
    for (std::int32_t j = 0; j < MFit; ++j) {
        if (!std::isfinite(Beta[j]))
            throw EInvalidOp();
        // Only the lower triangle and the diagonal of the MFit x MFit block are checked.
        for (std::int32_t k = 0; k <= j; ++k)
            if (!std::isfinite(Alpha[j][k]))
                throw EInvalidOp();
    }
}

// A model reading p[4] with only four parameters throws here instead of reading past the array.
void CheckSizes(const TDoubleArray& Params, std::size_t N) {
    if (Params.size() < N)
        throw ERangeError();
}

void CheckSizes(const TDoubleArray& Params, const TDoubleArray& Gradients, std::size_t N) {
    if (Params.size() < N || Gradients.size() < N)
        throw ERangeError();
}

} // namespace

// ---- TCustomLMFit ----

TCustomLMFit::TCustomLMFit() = default;

// The same count returns at once and keeps the range and chi-square; a negative count throws
// before anything changes.
void TCustomLMFit::SetNumOfParams(std::int32_t Value) {
    if (Value == FNumOfParams)
        return;
    if (Value < 0)
        throw ERangeError();
    // -1 makes Prepare take the whole data again and marks chi-square as not yet computed.
    FStart = -1;
    FStop = -1;
    FChiSqr = -1.0;
    FNumOfParams = Value;
    const std::size_t n = std::size_t(Value);
    // Every work array is sized to the new count and zero-filled; the matrices are n x n.
    FFitParamsError.assign(n, 0.0);
    FCovar.assign(n, TDoubleArray(n, 0.0));
    FCurvature.assign(n, TDoubleArray(n, 0.0));
    FBeta.assign(n, 0.0);
    FOneDParams.assign(n, 0.0);
    FDParams.assign(n, 0.0);
    FAtry.assign(n, 0.0);
    FPivots.Resize(n);
    FGradients.assign(n, 0.0);
    FNumGradParams.assign(n, 0.0);
}

bool TCustomLMFit::Execute(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess,
                           const TIntArray& ParamsToFit) {
    // The builder is chosen on every call, so a weighted fit and an unweighted one never share it.
    FMrqCofFunc = [this](TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                         double& ChiSqr) { MrqCof(Alpha, FitParams, Beta, ChiSqr); };
    return ExecuteCore(XData, YData, nullptr, FitParamsGuess, ParamsToFit);
}

bool TCustomLMFit::Execute(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray& SigmaSqr,
                           TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit) {
    FMrqCofFunc = [this](TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                         double& ChiSqr) { MrqCofWeighted(Alpha, FitParams, Beta, ChiSqr); };
    return ExecuteCore(XData, YData, &SigmaSqr, FitParamsGuess, ParamsToFit);
}

bool TCustomLMFit::ExecuteCore(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray* SigmaSqr,
                               TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit) {
    // A fit that fails in its preparation must not report the previous call's success.
    FExitCode = TLMExitCode::ecError;
    // Made before the try, so the pointers Prepare stores are cleared however this method leaves.
    TCallerArrays callerArrays(FXData, FYData, FSigmaSqr, FFitParams);
    try {
        Prepare(XData, YData, SigmaSqr, FitParamsGuess, ParamsToFit);
        double lambda = -1.0;
        FIterCount = 0;
        // MrqMin with a negative lambda sets lambda to 0.001, builds curvature, beta and
        // chi-square at the guess, and then tries a first step.
        FExitCode = TLMExitCode::ecError;
        MrqMin(lambda);
        Iterate(lambda);
        if (FExitCode == TLMExitCode::ecSuccess) {
            // Lambda zero solves the undamped equations and sorts the covariance without moving
            // the parameters.
            lambda = 0.0;
            MrqMin(lambda);
            for (std::int32_t i = 0; i < FNumOfParams; ++i)
                FFitParamsError[i] = std::sqrt(std::fabs(FCovar[i][i]));
        }
        return FExitCode == TLMExitCode::ecSuccess;
    } catch (...) {
        return false;
    }
}

// The range stays from an earlier call until Start/Stop are set again or the model changes.
void TCustomLMFit::Prepare(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray* SigmaSqr,
                           TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit) {
    FXData = &XData;
    FYData = &YData;
    FSigmaSqr = SigmaSqr;
    // A negative Start or Stop takes the whole data: Start 0, Stop the last index of YData.
    if (FStart < 0)
        FStart = 0;
    if (FStop < 0)
        FStop = std::int32_t(YData.size()) - 1;
    FFitParams = &FitParamsGuess;
    FFitParamsList = ParamsToFit;
    FNumOfParamsToFit = std::int32_t(ParamsToFit.size());
    // Between 1 and the model's parameter count, so a 5-parameter model with 6 listed indices is
    // refused.
    if (!(0 < FNumOfParamsToFit && FNumOfParamsToFit <= FNumOfParams))
        throw EFittingError("Invalid num. of params to fit");
    // Checked once here so the per-point loops index without checks.
    if (FStop >= FStart) {
        const std::size_t last = std::size_t(FStop);
        // Checking only the last index suffices because Start is at least 0 here and the loops run
        // from Start up to Stop.
        if (last >= XData.size() || last >= YData.size() || (SigmaSqr && last >= SigmaSqr->size()))
            throw ERangeError();
    }
    if (FitParamsGuess.size() < std::size_t(FNumOfParams))
        throw ERangeError();
}

void TCustomLMFit::Iterate(double& Lambda) {
    std::int32_t uphillCount = 0;
    for (;;) {
        const double oldLambda = Lambda;
        const double oldChiSqr = FChiSqr;
        ++FIterCount;
        MrqMin(Lambda);
        bool done = false;
        // MrqMin lowers lambda only when it accepted a step, so this branch means chi-square fell.
        if (Lambda <= oldLambda) {
            uphillCount = 0;
            // The relative change is tested: 100 falling to 99.99 gives 1e-4. Testing for zero
            // first avoids dividing by it.
            if (FChiSqr == 0.0 || std::fabs(oldChiSqr - FChiSqr) / FChiSqr < FTolerance) {
                FExitCode = TLMExitCode::ecSuccess;
                done = true;
            }
        } else if (++uphillCount > FMaxUphillCount) {
            FExitCode = TLMExitCode::ecMaxUphillCountExceeded;
            done = true;
        }
        // Last on purpose: a success in the iteration that passes the limit still counts as exceeded.
        if (FIterCount > FMaxIterCount) {
            FExitCode = TLMExitCode::ecMaxIterCountExceeded;
            done = true;
        }
        if (done)
            return;
    }
}

void TCustomLMFit::CheckFitParamsList() const {
    const std::int32_t mfit = FNumOfParamsToFit;
    for (std::int32_t j = 0; j < mfit; ++j)
        for (std::int32_t k = j + 1; k < mfit; ++k)
            if (FFitParamsList[j] == FFitParamsList[k])
                throw EFittingError("Improper permutation (1) in FFitParamsList");
    // After the duplicate check, listed + unlisted equals the parameter count only when every
    // listed index lies in 0..n-1; with n = 3 and the list {0, 5}, indices 1 and 2 are unlisted
    // and 2 + 2 = 4 gives the error.
    std::int32_t notListed = 0;
    for (std::int32_t i = 0; i < FNumOfParams; ++i) {
        bool listed = false;
        for (std::int32_t j = 0; j < mfit && !listed; ++j)
            listed = FFitParamsList[j] == i;
        if (!listed)
            ++notListed;
    }
    if (mfit + notListed != FNumOfParams)
        throw EFittingError("Improper permutation (2) in FFitParamsList");
}

void TCustomLMFit::CallBuilder(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                               double& ChiSqr) {
    // Every build, the initial one and each trial, passes through the finiteness check.
    FMrqCofFunc(Alpha, FitParams, Beta, ChiSqr);
    CheckNormalEquations(Alpha, Beta, ChiSqr, FNumOfParamsToFit);
}

void TCustomLMFit::MrqMin(double& Lambda) {
    const std::int32_t mfit = FNumOfParamsToFit;
    const std::int32_t n = FNumOfParams;
    TDoubleArray& params = *FFitParams;
    if (Lambda < 0.0) {
        CheckFitParamsList();
        Lambda = 0.001;
        double chiSqr = 0.0;
        CallBuilder(FCurvature, params, FBeta, chiSqr);
        FChiSqr = chiSqr;
        // All n values are copied, so held parameters keep their values in every trial.
        for (std::int32_t j = 0; j < n; ++j)
            FAtry[j] = params[j];
    }
    for (std::int32_t j = 0; j < mfit; ++j) {
        for (std::int32_t k = 0; k < mfit; ++k)
            FCovar[j][k] = FCurvature[j][k];
        // Damping: with lambda 0.001 a diagonal entry of 200 becomes 200.2; a large lambda gives
        // short, gradient-like steps.
        FCovar[j][j] = FCurvature[j][j] * (1.0 + Lambda);
        FOneDParams[j] = FBeta[j];
    }
    Gaussj();
    // After Gaussj the step is read from FOneDParams.
    for (std::int32_t j = 0; j < mfit; ++j)
        FDParams[j] = FOneDParams[j];
    if (Lambda == 0.0) {
        CovSrt();
        return;
    }
    for (std::int32_t j = 0; j < mfit; ++j)
        FAtry[FFitParamsList[j]] = params[FFitParamsList[j]] + FDParams[j];
    double chiSqr = 0.0;
    // FCovar and FDParams serve as scratch for the trial's matrix and vector: they are copied into
    // FCurvature and FBeta only on acceptance, and otherwise the next call rebuilds FCovar from
    // FCurvature.
    CallBuilder(FCovar, FAtry, FDParams, chiSqr);
    // Only a strictly lower chi-square is accepted; an equal one counts as uphill and raises
    // lambda tenfold.
    if (chiSqr < FChiSqr) {
        Lambda *= 0.1;
        FChiSqr = chiSqr;
        for (std::int32_t j = 0; j < mfit; ++j) {
            for (std::int32_t k = 0; k < mfit; ++k)
                FCurvature[j][k] = FCovar[j][k];
            FBeta[j] = FDParams[j];
        }
        // The caller's guess array is updated in place with each accepted step.
        for (std::int32_t j = 0; j < n; ++j)
            params[j] = FAtry[j];
    } else {
        Lambda *= 10.0;
    }
}

void TCustomLMFit::Gaussj() { GaussJordan(FCovar, FOneDParams, FNumOfParamsToFit, FPivots, GaussjRules); }

// Spreads the mfit x mfit covariance over all parameters; held ones get zero rows and columns.
void TCustomLMFit::CovSrt() {
    const std::int32_t n = FNumOfParams;
    const std::int32_t mfit = FNumOfParamsToFit;
    const TIntArray& list = FFitParamsList;
    TDoubleMatrix& covar = FCovar;
    // The lower triangle of all n rows is cleared, so held parameters end with zero rows and
    // columns.
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < i; ++j)
            covar[i][j] = 0.0;
    for (std::int32_t i = 0; i < mfit - 1; ++i)
        for (std::int32_t j = i + 1; j < mfit; ++j) {
            // Off-diagonal entries of the compact upper triangle go to the lower triangle at their
            // parameter positions.
            if (list[j] > list[i])
                covar[list[j]][list[i]] = covar[i][j];
            else
                covar[list[i]][list[j]] = covar[i][j];
        }
    const double kept = covar[0][0];
    // Row 0 briefly holds the compact diagonal, so that the diagonal can be rewritten in parameter
    // order without losing values still to be read.
    for (std::int32_t j = 0; j < n; ++j) {
        covar[0][j] = covar[j][j];
        covar[j][j] = 0.0;
    }
    // With n = 3 and the list {2, 0}: compact [0][0] goes to [2][2], compact [1][1] to [0][0],
    // compact [0][1] to [2][0], and parameter 1 stays zero.
    covar[list[0]][list[0]] = kept;
    for (std::int32_t j = 1; j < mfit; ++j)
        covar[list[j]][list[j]] = covar[0][j];
    // Mirroring lower into upper also overwrites the temporary values left in row 0.
    for (std::int32_t j = 1; j < n; ++j)
        for (std::int32_t i = 0; i < j; ++i)
            covar[i][j] = covar[j][i];
}

void TCustomLMFit::NumericalGradients(double X, const TDoubleArray& Params, double& Y) {
    TDoubleArray& p = FNumGradParams;
    p.assign(Params.begin(), Params.end());  // capacity kept between points: no allocation
    for (std::int32_t i = 0; i < FNumOfParams; ++i) {
        const double saved = p[i];
        // Central difference with a relative step: p = 2 gives h = 1.212e-5; below 1e-200 a fixed
        // step is used, so h is never zero.
        const double h = std::fabs(saved) < 1e-200 ? 6.06e-6 : std::fabs(saved) * 6.06e-6;
        p[i] = saved + h;
        const double up = FFitFuncNoGrads(X, p);
        p[i] = saved - h;
        const double down = FFitFuncNoGrads(X, p);
        // Each parameter is restored before the next one is varied, so every derivative is taken
        // at the unmoved point; a point costs 2n + 1 model calls.
        p[i] = saved;
        FGradients[i] = (up - down) / 2.0 / h;
    }
    // Y is taken from the unvaried Params.
    Y = FFitFuncNoGrads(X, Params);
}

void TCustomLMFit::MrqCof(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta, double& ChiSqr) {
    // Either way the point callback leaves Y and the gradients in FGradients.
    if (FUseNumGradients)
        BuildNormalEquations<false>(Alpha, Beta, ChiSqr,
                                    [&](double X, double& Y) { NumericalGradients(X, FitParams, Y); });
    else
        BuildNormalEquations<false>(Alpha, Beta, ChiSqr,
                                    [&](double X, double& Y) { FFitFunc(X, FitParams, Y, FGradients); });
}

// Differs from MrqCof only in the template argument, the weighted form used when Execute received
// SigmaSqr.
void TCustomLMFit::MrqCofWeighted(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta,
                                  double& ChiSqr) {
    if (FUseNumGradients)
        BuildNormalEquations<true>(Alpha, Beta, ChiSqr,
                                   [&](double X, double& Y) { NumericalGradients(X, FitParams, Y); });
    else
        BuildNormalEquations<true>(Alpha, Beta, ChiSqr,
                                   [&](double X, double& Y) { FFitFunc(X, FitParams, Y, FGradients); });
}

void TCustomLMFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, double& Slope,
                                    double& Offset) const {
    // The Y sum and the regression both run over FStart..FStop only.
    LinearRegression(X, Y, SumOfRange(Y, FStart, FStop), Slope, Offset);
}

void TCustomLMFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, double SumY, double& Slope,
                                    double& Offset) const {
    LinearRegressionOfRange(X, Y, FStart, FStop, SumY, Slope, Offset);
}

void TCustomLMFit::LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, const TDoubleArray& SigmaSqr,
                                    double& Slope, double& Offset) const {
    WeightedLinearRegressionOfRange(X, Y, SigmaSqr, FStart, FStop, Slope, Offset);
}

// ---- TLMFit ----

TLMFit::TLMFit() { SetFitFunc(TLMFitFuncProc(ExpCosFunc), 5); }

// Resets the range and chi-square itself, since SetNumOfParams skips the reset when the count does
// not change.
void TLMFit::SetFitFunc(TLMFitFunc FitFunc, std::int32_t NumOfParams) {
    FStart = -1;
    FStop = -1;
    FChiSqr = -1.0;
    SetNumOfParams(NumOfParams);
    FFitFunc = std::move(FitFunc);
    FUseNumGradients = false;
}

void TLMFit::SetFitFunc(TLMFitFuncNoGrads FitFunc, std::int32_t NumOfParams) {
    FStart = -1;
    FStop = -1;
    FChiSqr = -1.0;
    SetNumOfParams(NumOfParams);
    FFitFuncNoGrads = std::move(FitFunc);
    FUseNumGradients = true;
}

// Y = p3 * exp(-X/p0) * cos(p1*X + p2) + p4, with gradients as its partial derivatives; at X = 0
// it gives p3*cos(p2) + p4.
void TLMFit::ExpCosFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 5);
    const double* p = Params.data();
    const double e = std::exp(-X / p[0]);
    const double arg = p[1] * X + p[2];
    const double c = std::cos(arg);
    const double s = std::sin(arg);
    Y = p[3] * e * c + p[4];
    // The derivative of exp(-X/p0) with respect to p0 is exp(-X/p0) * X/p0^2.
    Gradients[0] = e * c * (X * p[3] / (p[0] * p[0]));
    Gradients[1] = -X * p[3] * e * s;
    Gradients[2] = -p[3] * e * s;
    Gradients[3] = e * c;
    Gradients[4] = 1.0;
}

double TLMFit::ExpCosFunc(double X, const TDoubleArray& Params) {
    CheckSizes(Params, 5);
    const double* p = Params.data();
    return p[3] * std::exp(-X / p[0]) * std::cos(p[1] * X + p[2]) + p[4];
}

void TLMFit::DoubleExpCosFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 8);
    const double* p = Params.data();
    const double e = std::exp(-X / p[0]);
    const double arg1 = p[1] * X + p[2];
    const double arg2 = p[5] * X + p[6];
    const double c1 = std::cos(arg1), s1 = std::sin(arg1);
    const double c2 = std::cos(arg2), s2 = std::sin(arg2);
    Y = p[3] * e * c1 + p[7] * e * c2 + p[4];
    // Both cosine terms share the decay p0, so its derivative sums the two.
    Gradients[0] = (p[3] * c1 + p[7] * c2) * e * X / (p[0] * p[0]);
    Gradients[1] = -X * p[3] * e * s1;
    Gradients[2] = -p[3] * e * s1;
    Gradients[3] = e * c1;
    Gradients[4] = 1.0;
    Gradients[5] = -X * p[7] * e * s2;
    Gradients[6] = -p[7] * e * s2;
    Gradients[7] = e * c2;
}

double TLMFit::DoubleExpCosFunc(double X, const TDoubleArray& Params) {
    CheckSizes(Params, 8);
    const double* p = Params.data();
    const double e = std::exp(-X / p[0]);
    return p[3] * e * std::cos(p[1] * X + p[2]) + p[7] * e * std::cos(p[5] * X + p[6]) + p[4];
}

void TLMFit::GaussFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 3);
    const double* p = Params.data();
    // Y = p0 * exp(-((p1 - X)/p2)^2): height p0 at X = p1, width set by p2.
    const double u = (p[1] - X) / p[2];
    const double e = std::exp(-(u * u));
    Y = p[0] * e;
    Gradients[0] = e;
    Gradients[1] = -2.0 * Y * (p[1] - X) / (p[2] * p[2]);
    Gradients[2] = 2.0 * Y * (u * u) / p[2];
}

void TLMFit::HarmonicAmpFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 3);
    const double* p = Params.data();
    const double d = p[1] - X;
    const double width = p[1] * p[2];
    const double r = std::sqrt(4.0 * (d * d) + width * width);
    // At X = p1 the root is p1*p2, so for positive p1*p2 the value is p0.
    Y = p[0] * p[1] * p[2] / r;
    Gradients[0] = p[1] * p[2] / r;
    Gradients[1] = (p[2] * p[0] * r - (4.0 * d + p[1] * (p[2] * p[2])) * p[1] * p[2] * p[0] / r) / (r * r);
    Gradients[2] = (r * p[1] * p[0] - p[1] * p[0] * (width * width) / r) / (r * r);
}

void TLMFit::LorenzianFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 3);
    const double* p = Params.data();
    const double b = (X - p[1]) / p[2];
    const double q = 1.0 + b * b;
    // Y = p0 / (1 + b^2), which is p0 at X = p1 and half of it at X = p1 ± p2.
    Y = p[0] / q;
    Gradients[0] = 1.0 / q;
    Gradients[1] = (2.0 * Y * b / q) / p[2];
    // b depends on p2 through the factor 1/p2, so its derivative is b times the p1 derivative.
    Gradients[2] = b * Gradients[1];
}

void TLMFit::LorenzianSqrtFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 3);
    const double* p = Params.data();
    const double b = (X - p[1]) / p[2];
    const double q = 1.0 + b * b;
    // The square root of the same Lorentzian: at X = p1 ± p2 it gives p0/sqrt(2).
    Y = p[0] / std::sqrt(q);
    Gradients[0] = Y / p[0];
    Gradients[1] = Y / q / p[2] * b;
    Gradients[2] = b * Gradients[1];
}

void TLMFit::LangmuirIsothermFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients) {
    CheckSizes(Params, Gradients, 2);
    const double* p = Params.data();
    const double q = p[1] * X + 1.0;
    // Y = p0*p1*X / (1 + p1*X), which tends to p0 as X grows.
    Y = p[0] * X * p[1] / q;
    Gradients[0] = X * p[1] / q;
    Gradients[1] = X * p[0] / (q * q);
}

void TLMFit::PolynomialFunc(double X, const TDoubleArray& Coefficients, double& Y, TDoubleArray& Gradients) {
    Y = PolynomialFunc(X, Coefficients);
    // Gradient i is X to the power i, filled for as many entries as both arrays have, with no
    // fixed count, so any degree is accepted.
    const std::size_t n = std::min(Coefficients.size(), Gradients.size());
    double power = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        Gradients[i] = power;
        power *= X;
    }
}

double TLMFit::PolynomialFunc(double X, const TDoubleArray& Coefficients) { return PolyValue(Coefficients, X); }

} // namespace pellion
