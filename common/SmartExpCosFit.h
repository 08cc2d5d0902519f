#pragma once
// The fitter of a sensor crystal's ring-down, y = P3 * exp(-t/P0) * cos(P1*t + P2) + P4: the
// Levenberg-Marquardt machine of ULMFit with normal-equation builders written out for this one
// model, an optional closed-form step for amplitude and offset, fitted values and residuals,
// and a staged estimator of all five start values from the raw decay.
// Not thread-safe: each capture item owns one fitter.

#include "common/UFFT.h"
#include "common/ULMFit.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>

namespace pellion {

class TSmartExpCosFit : public TCustomLMFit {
public:
    TSmartExpCosFit();  // 5 parameters, tolerance 1e-6

    // Unweighted fit. FitParamsGuess must hold exactly five values (EAssertionFailed "Length of
    // FitParams must be 5" otherwise, nothing fitted); an empty ParamsToFit only runs the
    // amplitude/offset step of UseLinRegExpCos. Every numerical failure gives false.
    bool Execute(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess,
                 const TIntArray& ParamsToFit);
    // Point i weighted by 1 / SigmaSqr[i].
    bool Execute(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray& SigmaSqr,
                 TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit);
    // The unweighted fit; on success FittedValues and Residuals are lengthened to length(XData)
    // when shorter and filled over Start..Stop. On failure both are untouched.
    bool Execute(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess,
                 const TIntArray& ParamsToFit, TDoubleArray& FittedValues, TDoubleArray& Residuals);

    // Start values of all five parameters from the decay in Start..Stop (both must be set).
    // Stop and UseLinRegExpCos are restored on every way out, an exception included.
    bool EstimateParams(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParamsGuess);

    // Model values, residuals, or both, over Start..Stop; the output arrays must be long enough.
    void CalculateFittedValues(const TDoubleArray& FitParams, const TDoubleArray& XValues,
                               TDoubleArray& YValues) const;
    void CalculateFitResidues(const TDoubleArray& FitParams, const TDoubleArray& XValues,
                              const TDoubleArray& YValues, TDoubleArray& Residues) const;
    void CalculateFitValuesAndResiduals(const TDoubleArray& FitParams, const TDoubleArray& XValues,
                                        const TDoubleArray& YValues, TDoubleArray& FittedValues,
                                        TDoubleArray& Residues) const;

    // Diagnostic hook of the estimator's stages; this system shows nothing.
    void ShowFit(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray& FitParams,
                 const std::string& TextOut, bool BeforeFit, bool FitOk, std::int32_t Xtal,
                 std::int32_t Harmonic) const;

    bool UseLinRegExpCos() const { return FUseLinRegExpCos; }
    void SetUseLinRegExpCos(bool Value) { FUseLinRegExpCos = Value; }

private:
    bool ExecuteWith(const TDoubleArray& XData, const TDoubleArray& YData, const TDoubleArray* SigmaSqr,
                     TDoubleArray& FitParamsGuess, const TIntArray& ParamsToFit);
    void SetAmplitudeAndOffsetByRegression(const TDoubleArray& XData, const TDoubleArray& YData,
                                           TDoubleArray& FitParams);
    void CheckRangeWithin(const TDoubleArray& Values) const;
    bool IsEvenlySpaced(const TDoubleArray& XData, double& Step) const;

    template <bool Weighted>
    void MrqCofExpCos(TDoubleMatrix& Alpha, const TDoubleArray& FitParams, TDoubleArray& Beta, double& ChiSqr);

    // Start values of frequency and phase from the spectrum of the decay.
    void EstimateFrequencyAndPhase(const TDoubleArray& XData, const TDoubleArray& YData, double SamplingFrequency,
                                   TDoubleArray& FitParams);
    bool RunStages(const TDoubleArray& XData, const TDoubleArray& YData, TDoubleArray& FitParams,
                   std::int32_t SavedStop);

    bool FUseLinRegExpCos = false;
    TDoubleArray FExpCosValues;
    bool FEvenX = false;     // X of the current Execute is evenly spaced over Start..Stop
    double FStepX = 0.0;     // its spacing
    TFourier FFourier;       // reused by every estimate
};

} // namespace pellion
