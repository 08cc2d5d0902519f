#pragma once
// The calibrations of the service window's parameter panel, as named steps on the window's
// measuring paths: the amplifier DAC gains, the band-pass filter after the mixer, the
// set-temperature DAC against its measured value, the actual-temperature ADC against the
// reference resistors of a dummy chamber, the decay discard time and the relay pattern. Each
// runs by hand (the engineer tries and accepts the fit) or, when the window is set up for
// calibration, accepts within fixed limits. Accepted results go into the panel's calibration
// record. Every run gives back the DAC maximum, the set temperature and the control state it
// borrowed, however it ends.
// GUI thread only; the loops pump the GUI's messages between steps.

#include "acquisition/core/UInstrTypes.h"
#include "rtl/UCmnTypes.h"  // TDoubleArray

#include <cstdint>
#include <string>

namespace pellion {

class TAdvKSeriesAnalysisModel;
class TAdvKSeriesParamsModel;
struct TBinaryMeasSettings;

// The edits and boxes of the calibration pages, as texts where the engineer types them.
struct TAdvCalibControls {
    TAmplificationDAC DacToCalibrate = TAmplificationDAC::adDrive;
    std::string MaxDacInFit = "650";
    std::string AmpFactor;
    std::string LowerCutOff, UpperCutOff, PeakFreq;
    std::string MinSetDac = "60", MaxSetDac = "3950";
    std::string SetDacOffset, SetDacSlope, SetDacCurvature;
    std::int32_t Dummy = -1;  // "Dummy #": -1 none chosen, else 0..2
    std::string TempDacOffset, TempDacSlope, TempDacCurvature;
    std::string SpiCaption = "Run";
    std::int32_t SpiTag = 0;  // 1 while the relay pattern runs
};

// What a filter run found (Hz).
struct TFilterResponse {
    double Peak = 0;
    double Lower = 0;
    double Upper = 0;
};

class TAdvKSeriesCalibrations {
public:
    // Both models outlive this one.
    TAdvKSeriesCalibrations(TAdvKSeriesAnalysisModel& Analysis, TAdvKSeriesParamsModel& Params);

    TAdvCalibControls& Controls() { return FControls; }
    const TAdvCalibControls& Controls() const { return FControls; }

    // ---- "DAC Amp Calib" ----
    void DacAmpRunClick();
    // False when no good starting frequency was found (told) or the run was stopped.
    bool RunGainDacCalibration(TAmplificationDAC Amplifier);
    bool FindCalibrationStartFrequency();
    void SweepAmplifierDac(TAmplificationDAC Amplifier);
    void TryFitClick();
    void AcceptFitClick();

    // ---- "Filter" ----
    void RunFilterClick();
    // Lowers the decay gain of Image while the decay clips, and raises it back part of the way;
    // Repeat is set when the gain changed.
    void AdjustDecayGainForFilterRun(TBinaryMeasSettings& Image, bool& Repeat);
    // From the "MaxMin" response; the edits show it in whole hertz.
    TFilterResponse EvaluateFilter();
    static bool FilterAcceptable(const TFilterResponse& Response);
    // The automatic limits of the two temperature fits (offset, slope, curvature).
    static bool SetVsSetAcceptable(const TDoubleArray& Coeffs);
    static bool DacFitAcceptable(const TDoubleArray& Coeffs);
    void AcceptFilterClick();

    // ---- "SetTemp vs MeasSetTemp" ----
    void RunSetTempClick();
    void FitSetVsSetClick();
    void AcceptValuesClick();

    // ---- "ActTempADC vs resistance" ----
    void RunDacVsRClick();
    void AcceptDacFitClick();

    // ---- the rest ----
    void DecayDiscardRunClick();
    void CheckSpiRunClick();
    // Raises EAssertionFailed "Not implemented" and changes nothing.
    void OffsetMeasSetDacClick();

private:
    bool Automatic() const;
    void AcceptedIntoRecord();
    double Peak() const;

    TAdvKSeriesAnalysisModel& FAnalysis;
    TAdvKSeriesParamsModel& FParams;
    TAdvCalibControls FControls;
};

} // namespace pellion
