// Settings and fit of a resonance; the resonance's acquisition path, stability, slopes,
// colours and texts. The stream blocks and the lap bookkeeping are in UResonancesStreams.cpp.
#include "acquisition/core/data/UResonances.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnColorUtils.h"
#include "common/UCmnMath.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <cmath>

namespace pellion {

namespace {

// Each resonance's search centre is its overtone times this value, so index 1 (overtone 3) starts
// its search at 14,850,000 Hz.
constexpr double NominalFundamentalHz = 4950000.0;
constexpr double DefaultSearchFreqRangeHz = 200000.0;
// The stability check runs over two channels, frequency first and dissipation second, in the order
// UpdateStabilityInfo fills YValues and GetStabilityInfoStr reads Slopes.
constexpr std::int32_t StabilityChannels = 2;
constexpr std::int32_t StabilityValueCount = 20;
// FFitErrorCount is only set back to zero by an accepted fit, so errors 1 and 2 keep the found
// data and the third in a row drops it.
constexpr std::int32_t RejectionsBeforeLost = 2;
// How long the stability lock is waited for before the wait is reported.
constexpr std::uint32_t StdLockReportMs = 10000;

// The size must match exactly, so the setters that call this never let the fit arrays change
// length.
void CheckFitArray(const TDoubleArray& Value) {
    if (Value.size() != FitParamCount)
        throw ERangeError("A fit has " + std::to_string(FitParamCount) + " parameters, not " +
                          std::to_string(Value.size()));
}

// The overtones 3 to 13 are measured unless the user says otherwise.
bool IncludedByDefault(std::int32_t Overtone) { return Overtone >= 3 && Overtone <= 13; }

// Only values from psRectangle to psDonut, both included, are cast; anything else raises instead
// of producing an enum value outside that range.
TSeriesPointerStyle ToPointerStyle(std::int32_t Symbol) {
    if (Symbol < std::int32_t(TSeriesPointerStyle::psRectangle) || Symbol > std::int32_t(TSeriesPointerStyle::psDonut))
        throw ERangeError("Unknown point style " + std::to_string(Symbol));
    return TSeriesPointerStyle(Symbol);
}

} // namespace

// ---- TResonanceSettings

TResonanceSettings::TResonanceSettings() : FLastFitParams(FitParamCount, 0.0), FFitErrors(FitParamCount, 0.0) {}

// Writes whichever include flag is active (the auto program's while FUseAutoPgrmIncluded is set)
// and leaves the other as it was; any fit averages being gathered are dropped.
void TResonanceSettings::SetInclude(bool Value) {
    (FUseAutoPgrmIncluded ? FAutoPgrmIncluded : FInclude) = Value;
    ClearCollectedAverages();
}

// Zeroes the sums CommitCollectedFitResults divides by; with the count at zero a commit does
// nothing, so no division by zero happens.
void TResonanceSettings::ClearCollectedAverages() {
    FCurrentAverageCount = 0;
    FAverageAcqTimeSum = 0;
    FAverageFittedFreqSum = 0;
    FAverageFittedDecSum = 0;
}

void TResonanceSettings::SetLastUsedFitParams(const TDoubleArray& Value) {
    CheckFitArray(Value);
    FLastFitParams = Value;
}

void TResonanceSettings::SetFitErrors(const TDoubleArray& Value) {
    CheckFitArray(Value);
    FFitErrors = Value;
}

// Copies into ToRes, or into this object when ToRes is null; a copy onto itself returns at once.
// FFitErrors and the collected averages are not part of the copy, and the include flags go only
// when CopyIncludes is set.
void TResonanceSettings::CopyAllAcqSettings(const TResonanceSettings& FromRes, TResonanceSettings* ToRes,
                                            bool CopyIncludes) {
    TResonanceSettings& to = ToRes ? *ToRes : *this;
    if (&to == &FromRes)
        return;
    const TResonanceSettings& from = FromRes;
    // Checked before anything changes: the fit parameters go element by element.
    if (from.FLastFitParams.size() < FLastFitParams.size() || to.FLastFitParams.size() < FLastFitParams.size())
        throw ERangeError("Fit parameter arrays are too short to copy");
    to.FOvertone = from.FOvertone;
    to.FAutomaticOvertoneEstimation = from.FAutomaticOvertoneEstimation;
    if (CopyIncludes) {
        to.FInclude = from.FInclude;
        to.FAutoPgrmIncluded = from.FAutoPgrmIncluded;
        to.FUseAutoPgrmIncluded = from.FUseAutoPgrmIncluded;
    }
    to.FSearchCenterFreq = from.FSearchCenterFreq;
    to.FSearchFreqRange = from.FSearchFreqRange;
    to.FAutoSearchFreqRange = from.FAutoSearchFreqRange;
    to.FLastFullSearchTime = from.FLastFullSearchTime;
    to.FLastQuickSearchTime = from.FLastQuickSearchTime;
    to.FEstimateExists = from.FEstimateExists;
    to.FEstimatedFreq = from.FEstimatedFreq;
    to.FEstimatedAmp = from.FEstimatedAmp;
    to.FEstimatedDis = from.FEstimatedDis;
    to.FAcqTime = from.FAcqTime;
    to.FPeakPurity = from.FPeakPurity;
    to.FDecayAverage = from.FDecayAverage;
    to.FFittedDecayPoints = from.FFittedDecayPoints;
    to.FDecayType = from.FDecayType;
    to.FDecayLength = from.FDecayLength;
    to.FDecaySamplingFreq = from.FDecaySamplingFreq;
    to.FDecayGain = from.FDecayGain;
    to.FXtalDriveTime = from.FXtalDriveTime;
    to.FAfterDecayDelay = from.FAfterDecayDelay;
    to.FXtalDriveGain = from.FXtalDriveGain;
    to.FSweepFreqs = from.FSweepFreqs;
    to.FSweepAmps = from.FSweepAmps;
    to.FAutoDecayAverage = from.FAutoDecayAverage;
    to.FAutoDecayLength = from.FAutoDecayLength;
    to.FAutoDecaySamplingFreq = from.FAutoDecaySamplingFreq;
    to.FAutoXtalDriveTime = from.FAutoXtalDriveTime;
    to.FAutoDecayGain = from.FAutoDecayGain;
    to.FAutoXtalDriveGain = from.FAutoXtalDriveGain;
    to.FMixFreqOffset = from.FMixFreqOffset;
    to.FFitParamsOK = from.FFitParamsOK;
    to.FFitErrorCount = from.FFitErrorCount;
    to.FFittedFreq = from.FFittedFreq;
    for (std::size_t i = 0; i < FLastFitParams.size(); ++i)
        to.FLastFitParams[i] = from.FLastFitParams[i];
    to.FFittedAmp = from.FFittedAmp;
    to.FFittedD = from.FFittedD;
    to.FFittedDC = from.FFittedDC;
    to.FFittedPhi = from.FFittedPhi;
    to.FFittedChiSqr = from.FFittedChiSqr;
    to.FMaxFittedResidual = from.FMaxFittedResidual;
    to.FFittedResidualSum = from.FFittedResidualSum;
    to.FTotalSignalGain = from.FTotalSignalGain;
    to.FSweepExists = from.FSweepExists;
    to.FQuickSearched = from.FQuickSearched;
    to.FFullSearched = from.FFullSearched;
    // FStabilityInfoExists is atomic, so its value is read with load() and stored.
    to.FStabilityInfoExists = from.FStabilityInfoExists.load();
}

// With false the search and sweep flags stay, so a resonance lost after repeated fit errors still
// shows as searched but not found.
void TResonanceSettings::ResetFoundResonanceData(bool IncludeSearchedAndSweeped) {
    FFitParamsOK = false;
    FStabilityInfoExists = false;
    FPeakPurity = 0;
    if (IncludeSearchedAndSweeped) {
        FQuickSearched = false;
        FFullSearched = false;
        FSweepExists = false;
    }
}

// The mix offset is drive frequency minus mix frequency: a drive of 15,000,000 Hz and a mix of
// 14,990,000 Hz give 10,000. FDecayLength is taken from the Wavelength field.
void TResonanceSettings::SetMeasurementSettings(const TDecayMeasSettings& MeasSettings) {
    FDecayAverage = MeasSettings.DecayAverage;
    FDecayType = MeasSettings.DecayType;
    FDecayLength = MeasSettings.Wavelength;
    FDecaySamplingFreq = MeasSettings.DecaySamplingFreq;
    FDecayGain = MeasSettings.DecayGain;
    FXtalDriveGain = MeasSettings.XtalDriveGain;
    FXtalDriveTime = MeasSettings.XtalDriveTime;
    FAfterDecayDelay = MeasSettings.AfterDecayDelay;
    FMixFreqOffset = MeasSettings.XtalDriveFreq - MeasSettings.MixFreq;
}

// Without an instrument there is no acquisition clock: the search is marked, its time kept.
void TResonanceSettings::SetSearched(bool QuickSearched) {
    // Without a current instrument the flag is still set but the last search time keeps its old
    // value.
    TKCommonInstr* instrument = CurrentInstrument.load();
    if (QuickSearched) {
        FQuickSearched = true;
        if (instrument)
            FLastQuickSearchTime = instrument->AcqTimer().Now();
    } else {
        FFullSearched = true;
        if (instrument)
            FLastFullSearchTime = instrument->AcqTimer().Now();
    }
}

// Extra amplitudes are dropped: 100 frequencies with 120 amplitudes keep the first 100. Fewer
// amplitudes than frequencies raise before the sweep changes.
void TResonanceSettings::SetSweepResult(const TDoubleArray& Freqs, const TDoubleArray& Amps) {
    if (Amps.size() < Freqs.size())
        throw ERangeError("A sweep needs an amplitude for every frequency");
    FSweepExists = true;
    FSweepFreqs = Freqs;
    FSweepAmps.assign(Amps.begin(), Amps.begin() + std::ptrdiff_t(Freqs.size()));
}

// The copy leaves out the include flags, so the user's choice survives a fit; the measurement
// settings then overwrite the decay settings just copied, and the error run starts over.
void TResonanceSettings::SetCheckedFitResult(const TResonanceSettings& FitResults,
                                             const TDecayMeasSettings& MeasSettings) {
    Assert(FitResults.FitParamsOK(), "Hey, fit params were not OK. That's not OK!");
    CopyAllAcqSettings(FitResults, this, false);
    SetMeasurementSettings(MeasSettings);
    FFitErrorCount = 0;
}

// ---- TResonance: creation and settings

TResonance::TResonance(IResonanceXtal* Xtal, std::int32_t ResIndexInXtal)
    : FIndexInXtal(ResIndexInXtal), FXtal(Xtal), FXtals(Xtal ? Xtal->Xtals() : nullptr),
      FSeries(std::make_unique<TResSeries>(this)) {
    // The series handler captures this, so the series must not outlive the resonance; it is owned
    // through FSeries.
    FFitParamsOK = false;
    FEstimateExists = false;
    FSeries->SetOnGetCustomMarkerText([this](TLineSeries& Sender, std::int32_t ValueIndex, std::string& Text) {
        GetMarkerText(Sender, ValueIndex, Text);
    });
    FSeries->SetTag(ResIndexInXtal);
    // Only odd overtones: index 0 is overtone 1, index 1 overtone 3, index 6 overtone 13, so
    // indexes 1 to 6 are included by default.
    FOvertone = 2 * ResIndexInXtal + 1;
    FInclude = IncludedByDefault(FOvertone);
    FAutoPgrmIncluded = FInclude;
    FSearchCenterFreq = FOvertone * NominalFundamentalHz;
    FSearchFreqRange = DefaultSearchFreqRangeHz;
    FDecayAverage = 1;
    FDecayType = 2;
    FAutomaticOvertoneEstimation = true;
    FAutoSearchFreqRange = true;
    FAutoDecayAverage = FAutoDecayLength = FAutoDecaySamplingFreq = true;
    FAutoXtalDriveTime = FAutoDecayGain = FAutoXtalDriveGain = true;
    // The stability record is sized once here for two channels; UpdateStabilityInfo later only
    // replaces the value views inside it.
    InitStabilityCheck(FStabilityRecord, StabilityChannels, StabilityValueCount);
}

// The series' handler points back here; it goes with the series.
TResonance::~TResonance() = default;

// Each resonance gets its own list, e.g. Section + "\Resonance_2_Settings" for index 2. Some keys
// differ from the field names (FDecayGain is filed as "DecayAmp"), and the key strings are what
// the filer matches.
void TResonance::AddResonanceSettingsToFiler(TVariablesFiler& Filer, const std::string& Section) {
    TVariableList& list =
        Filer.GetVariableList(Section + "\\Resonance_" + std::to_string(FIndexInXtal) + "_Settings");
    list.AddVariable(FOvertone, "Overtone");
    list.AddVariable(FInclude, "Include");
    list.AddVariable(FAutoPgrmIncluded, "AutoPgrmIncluded");
    list.AddVariable(FUseAutoPgrmIncluded, "UseAutoPgrmIncluded");
    list.AddVariable(FSearchCenterFreq, "SearchCenterFreq");
    list.AddVariable(FSearchFreqRange, "SearchFreqRange");
    list.AddVariable(FAutoSearchFreqRange, "AutoSearchFreqRange");
    list.AddVariable(FAutomaticOvertoneEstimation, "AutomaticOvertoneEstimation");
    list.AddVariable(FDecayAverage, "DecayAverage");
    list.AddVariable(FDecayType, "DecayType");
    list.AddVariable(FDecayLength, "DecayLength");
    list.AddVariable(FDecaySamplingFreq, "DecaySamplingFreq");
    list.AddVariable(FDecayGain, "DecayAmp");
    list.AddVariable(FXtalDriveTime, "XtalDriveTimeFloat");
    list.AddVariable(FAfterDecayDelay, "AfterDecayDelayFloat");
    list.AddVariable(FXtalDriveGain, "XtalDriveAmp");
    list.AddVariable(FAutoDecayAverage, "AutoDecayAverage");
    list.AddVariable(FAutoDecayLength, "AutoDecayLength");
    list.AddVariable(FAutoDecaySamplingFreq, "AutoDecaySamplingFreq");
    list.AddVariable(FAutoDecayGain, "AutoDecayAmp");
    list.AddVariable(FAutoXtalDriveTime, "AutoXtalDriveTime");
    list.AddVariable(FAutoXtalDriveGain, "AutoXtalDriveAmp");
}

// ---- The acquisition path

void TResonance::AddCheckedFitResult(const TResonanceSettings& FitResults, const TDecayMeasSettings& MeasSettings) {
    // The sums use FitResults' acquisition time but this resonance's FFittedFreq and FFittedD,
    // which SetCheckedFitResult has just copied from FitResults.
    SetCheckedFitResult(FitResults, MeasSettings);
    FCurrentAverageCount += 1;
    FAverageAcqTimeSum += FitResults.AcqTime();
    FAverageFittedFreqSum += FFittedFreq;
    FAverageFittedDecSum += FFittedD;
}

void TResonance::IncrementFitErrorCount() {
    FFitErrorCount += 1;
    if (FFitErrorCount > RejectionsBeforeLost)
        ResetFoundResonanceData(false);
}

// One averaged point per call. After ClearAcqData the expected lap is -1, so lap 0 opens section
// {0,0}, gets length 1 and expects lap 1; lap 1 then extends it to length 2; lap 5 opens a new
// section; a lap at or below the expected one joins the current section.
void TResonance::CommitCollectedFitResults(std::int32_t AcqLap) {
    if (FCurrentAverageCount == 0)
        return;
    if (FNextExpectedAcqLap < AcqLap) {
        FAcqSections.push_back(TAcqSection{AcqLap, 0});
        FAcqSectionCount = std::int32_t(FAcqSections.size());
        FNextExpectedAcqLap = AcqLap;
    }
    // A lap at or below the expected one with no section yet has nowhere to go and raises here,
    // before the averages are used.
    if (FAcqSections.empty())
        throw ERangeError("No acquisition section to add a point to");
    FAcqSections.back().Length += 1;
    FNextExpectedAcqLap += 1;
    // Plain means of the gathered fits: three fits at frequencies 10, 11 and 12 give 11.
    const double t = FAverageAcqTimeSum / FCurrentAverageCount;
    const double f = FAverageFittedFreqSum / FCurrentAverageCount;
    const double d = FAverageFittedDecSum / FCurrentAverageCount;
    // The publish callback is optional and is read once; without a sensor the sensor index passed
    // is 0.
    if (TSetResonanceValuesProc publish = SetResonanceValues.load()) {
        const IResonanceXtal* xtal = Xtal();
        publish(xtal ? xtal->Index() : 0, FIndexInXtal, t, f, d);
    }
    FSeries->AddTimeFreqDis(t, f, d);
    FUnsavedAcqData = true;
    ClearCollectedAverages();
}

// FNextExpectedAcqLap goes back to -1 so the next committed lap always opens a fresh section.
void TResonance::ClearAcqData() {
    FAcqSections.clear();
    FAcqSectionCount = 0;
    FNextExpectedAcqLap = -1;
    FLastBackupSavedResIndex = -1;
    FLastBackupSavedSectionCount = 1;
    FSeries->ClearValues();
    ClearCollectedAverages();
    FUnsavedAcqData = false;
    FStabilityInfoExists = false;
}

// The series attributes are held while the X array is read; with no current index (negative) the
// time is 0.0.
TDateTime TResonance::LastAcqTime() const {
    TResSeries& series = *FSeries;
    series.AcquireAttributes();
    const std::int32_t index = series.Index();
    const TDateTime last = index >= 0 ? series.GetXValues()[std::size_t(index)] : 0.0;
    series.ReleaseAttributes();
    return last;
}

// ---- Stability

bool TResonance::UpdateStabilityInfo(double DurationInSeconds, double MaxFSlopeHzPerMin, double MaxFDeviation,
                                     double MaxDSlopeUPerMin, double MaxDDeviation, bool ScaleFByOvertone) {
    // FStdLock guards FStabilityRecord against IsStable and GetStabilityInfoStr; the guard reports
    // a wait longer than StdLockReportMs.
    TCSGuardEx guard(FStdLock, StdLockReportMs);
    TStabilityRecord& r = FStabilityRecord;
    // A new duration starts the window search again from the first point.
    if (DurationInSeconds != FLastStabilityDurationInSeconds) {
        r.LastStartIndex = 0;
        FLastStabilityDurationInSeconds = DurationInSeconds;
    }
    // Limits are given per fundamental: 1 Hz/min with FOvertone 5 becomes 5 Hz/min.
    if (ScaleFByOvertone) {
        MaxFSlopeHzPerMin *= FOvertone;
        MaxFDeviation *= FOvertone;
    }
    // The check reads the series' own arrays: no append may move them meanwhile.
    TResSeries& series = *FSeries;
    series.AcquireAttributes();
    bool stable = false;
    try {
        const std::int32_t count = series.Count();
        // These views point into the series' own arrays and are valid only while the attributes
        // are held, which is why both exits empty them before ReleaseAttributes.
        r.TimeValues = TStabilityValues(series.GetXValues().data(), std::size_t(count));
        r.YValues = {TStabilityValues(series.AcqFreqs().data(), std::size_t(count)),
                     TStabilityValues(series.AcqDis().data(), std::size_t(count))};
        r.StopIndex = count - 1;
        // A window start left from a longer series (cleared or read anew since) starts over.
        if (r.LastStartIndex > r.StopIndex)
            r.LastStartIndex = 0;
        r.DurationInSeconds = DurationInSeconds;
        // The limits arrive per minute and are divided by 60: 6 Hz/min becomes 0.1.
        r.MaxSlopes = {MaxFSlopeHzPerMin / 60.0, MaxDSlopeUPerMin / 60.0};
        r.MaxYDeviations = {MaxFDeviation, MaxDDeviation};
        // FStabilityInfoExists is set only after a check that did not raise; on a raise the
        // previous value stays.
        stable = UpdateStabilityCheck(r);
    } catch (...) {
        r.TimeValues = {};
        r.YValues.assign(std::size_t(StabilityChannels), TStabilityValues());
        series.ReleaseAttributes();
        throw;
    }
    r.TimeValues = {};
    r.YValues.assign(std::size_t(StabilityChannels), TStabilityValues());
    series.ReleaseAttributes();
    FStabilityInfoExists = stable;
    return stable;
}

// StabilityColor asks with factor 1 and then 2: green if the first passes, yellow if only the
// second does, otherwise red.
bool TResonance::IsStable(double StabilityFactor) const {
    TCSGuardEx guard(FStdLock, StdLockReportMs);
    return FStabilityInfoExists && StabilityWithinLimits(FStabilityRecord, StabilityFactor);
}

// ---- Slopes

void TResonance::GetScaledFnDSlopes(TResCalculation& ResSlope) {
    // Set before any early return, so a caller sees SlopeCalculated false whenever no line was
    // fitted.
    ResSlope.SlopeCalculated = false;
    ResSlope.Overtone = FOvertone;
    ResSlope.Visible = FSeries->FreqSeries()->Active();
    const TSeriesAttributes a = FSeries->Attributes();
    // Fewer than two points or an empty range return quietly; only a range reaching outside the
    // series raises.
    if (a.Count < 2 || ResSlope.StartIndex >= ResSlope.StopIndex)
        return;
    if (ResSlope.StartIndex < 0 || ResSlope.StopIndex >= a.Count)
        throw ERangeError("Slope range outside the series");
    // X becomes hours from the series X offset, e.g. 0.5 days is 12; Y values are scaled as
    // plotted, so the slopes are in plot units per hour.
    const double fOffset = FSeries->FOffset(), fScale = FSeries->FScale();
    // The range is inclusive: StartIndex 2 and StopIndex 5 give 4 points.
    const std::size_t n = std::size_t(ResSlope.StopIndex - ResSlope.StartIndex + 1);
    TDoubleArray x(n), yF(n), yD(n);
    FSeries->AcquireAttributes();
    const TDoubleArray& xs = FSeries->GetXValues();
    const TDoubleArray& fs = FSeries->AcqFreqs();
    const TDoubleArray& ds = FSeries->AcqDis();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = std::size_t(ResSlope.StartIndex) + k;
        x[k] = (xs[i] - a.XOffset) * 24.0;
        yF[k] = (fs[i] - fOffset) / fScale;
        yD[k] = (ds[i] - a.Y2Offset) / a.Y2Scale;
    }
    FSeries->ReleaseAttributes();
    LeastSquaresLine(x, yF, ResSlope.FreqSlope, ResSlope.FreqIntercept);
    LeastSquaresLine(x, yD, ResSlope.DSlope, ResSlope.DIntercept);
    ResSlope.SlopeCalculated = true;
}

// The plot attributes are recalculated over every point so the new correction shows at once.
void TResonance::PlotWithFreqSlopeCorrection(double FSlope) {
    FSeries->SetFSlope(FSlope);
    FSeries->RecalculateAttributes(FSeries->Count());
}

void TResonance::PlotWithDSlopeCorrection(double DSlope) {
    FSeries->SetDSlope(DSlope);
    FSeries->RecalculateAttributes(FSeries->Count());
}

// Once the correction is written into the data, the resonance counts as changed by the user.
void TResonance::CommitSlopeCorrectionToData() {
    FSeries->CommitSlopeCorrectionToData();
    FUserModified = true;
}

// ---- Looks

bool TResonance::IncludedWithXtal() const {
    // A resonance without a sensor goes by its own include flag alone.
    const IResonanceXtal* xtal = Xtal();
    return Include() && (!xtal || xtal->Include());
}

// After this Xtals() is null, so PlotPropertyOf raises and ResonancesThreadLock returns null.
void TResonance::DetachFromXtal() {
    FXtals = nullptr;
    FXtal = nullptr;
}

// The property is picked by FIndexInXtal from the F or D list of the sensor collection; an index
// past the list raises.
TPlotProperty TResonance::PlotPropertyOf(bool ForD) const {
    const IResonanceXtals* xtals = Xtals();
    if (!xtals)
        throw ERangeError("No plot properties without a sensor collection");
    const TPlotProperties properties = ForD ? xtals->PlotPropertiesD() : xtals->PlotPropertiesF();
    if (FIndexInXtal < 0 || std::size_t(FIndexInXtal) >= properties.size())
        throw ERangeError("No plot properties for overtone index " + std::to_string(FIndexInXtal));
    return properties[std::size_t(FIndexInXtal)];
}

TColor TResonance::FPlotColor() const { return PlotPropertyOf(false).Color; }
TColor TResonance::DPlotColor() const { return PlotPropertyOf(true).Color; }
TSeriesPointerStyle TResonance::FPlotSymbol() const { return ToPointerStyle(PlotPropertyOf(false).Symbol); }
TSeriesPointerStyle TResonance::DPlotSymbol() const { return ToPointerStyle(PlotPropertyOf(true).Symbol); }

// Null when the resonance has no sensor collection; callers must check before locking.
TCmnCriticalSection* TResonance::ResonancesThreadLock() {
    IResonanceXtals* xtals = Xtals();
    return xtals ? &xtals->ThreadLock() : nullptr;
}

// A good fit shows the purity colour, blended with white by 0.7 when excluded. Never searched
// gives silver, or white when excluded. Searched but not found is red after a full search, paler
// red after only a quick one, and those are blended with white by 0.5 when excluded.
TColor TResonance::PeakPurityColor() const {
    const bool included = IncludedWithXtal();
    if (FFitParamsOK) {
        const TColor purity = SpectralPurityColor(PeakPurityIndex());
        return included ? purity : BlendColorsInHsl(purity, clWhite, 0.7);
    }
    if (!FQuickSearched && !FFullSearched)
        return included ? clSilver : clWhite;
    const TColor notFound = FFullSearched ? clRed : BlendColorsInHsl(clRed, clWhite, 0.75);
    return included ? notFound : BlendColorsInHsl(notFound, clWhite, 0.5);
}

// Without stability data the colour only shows whether the resonance is included: silver when
// included, white when not.
TColor TResonance::StabilityColor() const {
    if (!FStabilityInfoExists)
        return IncludedWithXtal() ? clSilver : clWhite;
    if (IsStable(1))
        return clGreen;
    if (IsStable(2))
        return clYellow;
    return clRed;
}

// ---- Texts

std::string TResonance::GetResonanceInfoStr() const {
    // For example a quick search with a good fit on an excluded resonance gives "Found by
    // QuickSearch (not included)"; a full search names FullSearch even when a quick one was also
    // done.
    const bool included = IncludedWithXtal();
    const bool searched = FQuickSearched || FFullSearched;
    if (!included && !searched)
        return "Not included, not searched yet";
    if (!searched)
        return "To be searched...";
    const std::string name = FFullSearched ? "FullSearch" : "QuickSearch";
    std::string text;
    if (FFitParamsOK) {
        text = "Found by " + name;
        if (ShowPeakPurityHint)
            text += " (" + FloatToStrF(FPeakPurity, 1) + "%)";
    } else {
        text = "Not found by " + name;
    }
    if (!included)
        text += " (not included)";
    return text;
}

std::string TResonance::GetStabilityInfoStr() const {
    TCSGuardEx guard(FStdLock, StdLockReportMs);
    if (!IncludedWithXtal())
        return "Not included";
    if (!FStabilityInfoExists)
        return "Collecting data...";
    // Slopes.at(0) is multiplied by 60 and, when the collection scales F with overtone, divided by
    // it: 15 at overtone 5 shows as 3. at() raises if the record holds fewer slopes.
    double fSlope = FStabilityRecord.Slopes.at(0) * 60.0;
    if (const IResonanceXtals* xtals = Xtals(); xtals && xtals->ScaleFWithOvertone())
        fSlope /= FOvertone;
    return "F_slope : " + FloatToStrF(fSlope, 2) + " Hz/min\r\nD_slope : " +
           FloatToStrF(FStabilityRecord.Slopes.at(1) * 60.0, 2) + "E-6/min";
}

// Serves both the frequency and the dissipation series of this resonance; any other sender gets
// "Unknown series", and an index outside the sender raises.
void TResonance::GetMarkerText(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkerText) {
    const bool isF = &Sender == FSeries->FreqSeries();
    const bool isD = &Sender == FSeries->DisSeries();
    if (!isF && !isD) {
        MarkerText = "Unknown series";
        return;
    }
    if (ValueIndex < 0 || ValueIndex >= Sender.Count())
        throw ERangeError();
    const std::size_t i = std::size_t(ValueIndex);
    // The shown X is (X - XOffset) / XScale; its span from the start in days is shown X x XScale.
    const double days = Sender.XValues()[i] * FSeries->XScale();
    // Up to 60 s shows as "N s"; from 61 s to 3600 s as m:s with the seconds in brackets; from
    // 3601 s as h:m:s with the seconds too. So 60 gives "60 s", 61 gives m:s followed by "(61 s)".
    const std::int64_t s = DaysToSeconds(days);
    std::string text = "T: ";
    if (s >= 3601)
        text += DaysToHMSStr(days) + " h:m:s";
    else if (s < 61)
        text += std::to_string(s) + " s";
    else
        text += DaysToHMSStr(days) + " m:s";
    if (s > 60)
        text += " (" + std::to_string(s) + " s)";
    // The plotted value is shown along with the value undone from its scale and offset: plotted ×
    // scale + offset.
    const double plotted = Sender.YValues()[i];
    if (isF)
        text += "\r\nF" + std::to_string(FOvertone) + ": " + FloatToStrF(plotted, 2) + " (" +
                FloatToStrF(plotted * FSeries->FScale() + FSeries->FOffset(), 0) + ") Hz";
    else
        text += "\r\nD" + std::to_string(FOvertone) + ": " + FloatToStrF(plotted, 2) + " (" +
                FloatToStrF(plotted * FSeries->DScale() + FSeries->DOffset(), 1) + ")";
    MarkerText = text;
}

// ---- TResonances

TResonance& TResonances::Items(std::int32_t Index) const { return *Item(Index); }

// Bounds are checked here, so Items throws ERangeError before dereferencing; the stored pointer
// itself may still be null.
const std::shared_ptr<TResonance>& TResonances::Item(std::int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw ERangeError("Resonance index " + std::to_string(Index) + " out of range");
    return FItems[std::size_t(Index)];
}

void TResonances::SetItems(std::int32_t Index, std::shared_ptr<TResonance> Value) {
    if (Index < 0 || Index >= Count())
        throw ERangeError("Resonance index " + std::to_string(Index) + " out of range");
    FItems[std::size_t(Index)] = std::move(Value);
}

// The new item's index is the count after the push minus one.
std::int32_t TResonances::Add(std::shared_ptr<TResonance> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
}

// Copies by index with the include flags; FromResonances may hold more resonances than this list,
// and the extra ones are ignored.
void TResonances::CopyAllAcqSettings(const TResonances& FromResonances) {
    if (FromResonances.Count() < Count())
        throw ERangeError("Can only copy from as many resonances");
    for (std::int32_t i = 0; i < Count(); ++i)
        Items(i).CopyAllAcqSettings(FromResonances.Items(i), &Items(i), true);
}

} // namespace pellion
