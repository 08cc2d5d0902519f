#pragma once
// Non-linear least squares by Levenberg-Marquardt in the classic normal-equations form:
// curvature matrix and right-hand side built per iteration, Gauss-Jordan solve with full
// pivoting, covariance spread back over the fitted parameters. TCustomLMFit is the machine,
// TLMFit adds the ready model functions. Subclasses may bind their own normal-equation builders
// (BuildNormalEquations inlines a model into the shared accumulation).
// Not thread-safe: one fitter belongs to one thread at a time.

#include "common/GaussJordan.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>

namespace pellion {

enum class TLMExitCode { ecSuccess, ecError, ecMaxIterCountExceeded, ecMaxUphillCountExceeded };

// Model value at X and the partial derivatives with respect to every parameter.
using TLMFitFunc = std::function<void(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients)>;
// Model value only; the fitter forms the derivatives numerically.
using TLMFitFuncNoGrads = std::function<double(double X, const TDoubleArray& Params)>;
// Normal-equation builder: Alpha (lower triangle mirrored), Beta and chi-square at FitParams.
using TMrqCofFunc =
    std::function<void(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta, double& ChiSqr)>;

// Plain function types of the ready models, to pick one of two same-named twins:
// SetFitFunc(TLMFitFuncNoGradsProc(TLMFit::ExpCosFunc), 5).
using TLMFitFuncProc = void (*)(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
using TLMFitFuncNoGradsProc = double (*)(double X, const TDoubleArray& Params);

class TCustomLMFit {
public:
    TCustomLMFit();
    virtual ~TCustomLMFit() = default;
    TCustomLMFit(const TCustomLMFit&) = delete;
    TCustomLMFit& operator=(const TCustomLMFit&) = delete;

    // Unweighted fit. FitParamsGuess holds the start values of all parameters and receives the
    // fitted ones; ParamsToFit lists the indices to fit, each once. Never raises: any fault gives
    // false. True only for ecSuccess.
    bool Execute(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess,
                 const TIntArray& ParamsToFit);
    // Point i weighted by 1 / SigmaSqr[i].
    bool Execute(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray& SigmaSqr,
                 TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit);

    void GetFitErrors(TDoubleArray& FitErrors) const { FitErrors = FFitParamsError; }

    // Straight lines Y = Offset + Slope * X over Start..Stop as they stand; these raise.
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, double& Slope, double& Offset) const;
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, double SumY, double& Slope,
                          double& Offset) const;
    void LinearRegression(const TDoubleArray& X, const TDoubleArray& Y, const TDoubleArray& SigmaSqr, double& Slope,
                          double& Offset) const;

    std::int32_t Start() const { return FStart; }
    void SetStart(std::int32_t Value) { FStart = Value; }
    std::int32_t Stop() const { return FStop; }
    void SetStop(std::int32_t Value) { FStop = Value; }
    double ChiSqr() const { return FChiSqr; }
    const TDoubleMatrix& Covar() const { return FCovar; }
    const TDoubleMatrix& Curvature() const { return FCurvature; }
    const TLMFitFunc& FitFunc() const { return FFitFunc; }
    const TLMFitFuncNoGrads& FitFuncNoGrads() const { return FFitFuncNoGrads; }
    std::int32_t ParamCount() const { return FNumOfParams; }
    double Tolerance() const { return FTolerance; }
    void SetTolerance(double Value) { FTolerance = Value; }
    std::int32_t MaxIterCount() const { return FMaxIterCount; }
    void SetMaxIterCount(std::int32_t Value) { FMaxIterCount = Value; }
    std::int32_t MaxUphillCount() const { return FMaxUphillCount; }
    void SetMaxUphillCount(std::int32_t Value) { FMaxUphillCount = Value; }
    std::int32_t IterCount() const { return FIterCount; }
    const TDoubleArray& FitParamsError() const { return FFitParamsError; }
    TLMExitCode ExitCode() const { return FExitCode; }

protected:
    // A new count resets the range and chi-square and re-sizes every per-parameter array; the
    // same count keeps everything.
    void SetNumOfParams(std::int32_t Value);

    // The iteration of both Execute overloads with FMrqCofFunc already bound. SigmaSqr may be null.
    bool ExecuteCore(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray* SigmaSqr,
                     TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit);
    void MrqMin(double& Lambda);
    void Gaussj();
    void CovSrt();

    // The generic builders over FFitFunc or FFitFuncNoGrads.
    void MrqCof(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta, double& ChiSqr);
    void MrqCofWeighted(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta, double& ChiSqr);

    // The accumulation shared by every builder. Model(X, Y) sets the model value Y at X and the
    // gradient vector FGradients; it is inlined, so a builder costs one model evaluation per point.
    template <bool Weighted, class PointModel>
    void BuildNormalEquations(TDoubleMatrix& Alpha, TDoubleArray& Beta, double& ChiSqr, PointModel&& Model);

    // Model value of FFitFuncNoGrads and central-difference gradients into FGradients.
    void NumericalGradients(double X, const TDoubleArray& Params, double& Y);

    double FChiSqr = -1.0;
    std::int32_t FNumOfParamsToFit = 0;
    std::int32_t FNumOfParams = 0;
    std::int32_t FStart = -1;
    std::int32_t FStop = -1;
    TDoubleArray FFitParamsError;
    TDoubleMatrix FCovar;
    TDoubleMatrix FCurvature;
    TDoubleArray* FFitParams = nullptr;  // the caller's array during Execute: results land there
    TIntArray FFitParamsList;
    TLMFitFunc FFitFunc;
    TLMFitFuncNoGrads FFitFuncNoGrads;
    TDoubleArray FBeta;
    TDoubleArray FOneDParams;  // right-hand side column handed to the solver
    TDoubleArray FDParams;
    TDoubleArray FAtry;
    TGaussJordanPivots FPivots;  // FIndexC, FIndexR, FIpiv
    TDoubleArray FGradients;
    const TDoubleArray* FYData = nullptr;  // the caller's data during Execute only
    const TDoubleArray* FXData = nullptr;
    const TDoubleArray* FSigmaSqr = nullptr;
    TMrqCofFunc FMrqCofFunc;
    TLMExitCode FExitCode = TLMExitCode::ecError;
    std::int32_t FMaxUphillCount = 30;
    std::int32_t FMaxIterCount = 1000;
    std::int32_t FIterCount = 0;
    double FTolerance = 0.001;
    bool FUseNumGradients = false;

private:
    void Prepare(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray* SigmaSqr,
                 TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit);
    void Iterate(double& Lambda);
    void CheckFitParamsList() const;
    void CallBuilder(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta, double& ChiSqr);

    TDoubleArray FNumGradParams;  // the perturbed copy of the numerical gradients
};

class TLMFit : public TCustomLMFit {
public:
    TLMFit();  // ExpCosFunc with 5 parameters

    void SetFitFunc(TLMFitFunc FitFunc, std::int32_t NumOfParams);
    void SetFitFunc(TLMFitFuncNoGrads FitFunc, std::int32_t NumOfParams);

    // The ready models; parameters P0, P1, ... as named in each line. A Params or Gradients array
    // shorter than the model needs raises ERangeError.
    // P3 * exp(-x/P0) * cos(P1*x + P2) + P4
    static void ExpCosFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    static double ExpCosFunc(double X, const TDoubleArray& Params);
    // Two cosines under one decay time P0: P3*e*cos(P1x+P2) + P7*e*cos(P5x+P6) + P4
    static void DoubleExpCosFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    static double DoubleExpCosFunc(double X, const TDoubleArray& Params);
    // P0 * exp(-((P1 - x)/P2)^2)
    static void GaussFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    // Amplitude response of a resonator at frequency P1 with relative width P2: P0*P1*P2 / r
    static void HarmonicAmpFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    // P0 / (1 + b^2), b = (x - P1)/P2
    static void LorenzianFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    // P0 / sqrt(1 + b^2), b = (x - P1)/P2
    static void LorenzianSqrtFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    // P0 * x*P1/(P1*x + 1)
    static void LangmuirIsothermFunc(double X, const TDoubleArray& Params, double& Y, TDoubleArray& Gradients);
    // Sum of Coefficients[i] * x^i, rising order
    static void PolynomialFunc(double X, const TDoubleArray& Coefficients, double& Y, TDoubleArray& Gradients);
    static double PolynomialFunc(double X, const TDoubleArray& Coefficients);
};

// ---- template definition ----

template <bool Weighted, class PointModel>
void TCustomLMFit::BuildNormalEquations(TDoubleMatrix& Alpha, TDoubleArray& Beta, double& ChiSqr,
                                        PointModel&& Model) {
    const std::int32_t mfit = FNumOfParamsToFit;
    const std::int32_t* list = FFitParamsList.data();
    for (std::int32_t j = 0; j < mfit; ++j) {
        for (std::int32_t k = 0; k <= j; ++k)
            Alpha[j][k] = 0.0;
        Beta[j] = 0.0;
    }
    ChiSqr = 0.0;
    const double* x = FXData->data();
    const double* y = FYData->data();
    const double* sigmaSqr = Weighted ? FSigmaSqr->data() : nullptr;
    const double* g = FGradients.data();
    double* beta = Beta.data();
    for (std::int32_t i = FStart; i <= FStop; ++i) {
        double ymod = 0.0;
        Model(x[i], ymod);
        const double dy = y[i] - ymod;
        double w = 1.0;
        if constexpr (Weighted)
            w = 1.0 / sigmaSqr[i];
        for (std::int32_t j = 0; j < mfit; ++j) {
            double wt = g[list[j]];
            if constexpr (Weighted)
                wt *= w;
            double* alphaRow = Alpha[j].data();
            for (std::int32_t k = 0; k <= j; ++k)
                alphaRow[k] += wt * g[list[k]];
            beta[j] += dy * wt;
        }
        if constexpr (Weighted)
            ChiSqr += dy * dy * w;
        else
            ChiSqr += dy * dy;
    }
    for (std::int32_t j = 1; j < mfit; ++j)
        for (std::int32_t k = 0; k < j; ++k)
            Alpha[k][j] = Alpha[j][k];
}

} // namespace pellion
