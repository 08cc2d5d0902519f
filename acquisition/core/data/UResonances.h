#pragma once
// One overtone of one sensor crystal: its measurement settings and latest fit
// (TResonanceSettings, also the result record a capture item fills), and the resonance itself
// (TResonance) with its F/D series, acquisition sections, stability state, colours and texts;
// the list of resonances; the stream block 2050 (data and backup record).
// Thread-safe as follows: the acquisition path runs under the container lock and the
// collection's thread lock (taken by the callers); the stability record and its texts are
// guarded by FStdLock; the series guards its own values.

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UInstrTypes.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "common/UCmnLocks.h"
#include "common/UCmnStabilityCheck.h"
#include "common/USettingsFiler.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

constexpr std::int16_t bidResonance = 2050;

// The number of parameters of a decay fit and of their errors.
constexpr std::size_t FitParamCount = 5;

// ---- What a resonance asks of its sensor and of the sensors' collection. The crystal classes
// implement these; both outlive their resonances.

class IResonanceXtals {
public:
    virtual ~IResonanceXtals() = default;
    // F slopes and stability limits are taken per overtone.
    virtual bool ScaleFWithOvertone() const = 0;
    // Per overtone index; copies, as the options window may change them meanwhile.
    virtual TPlotProperties PlotPropertiesF() const = 0;
    virtual TPlotProperties PlotPropertiesD() const = 0;
    virtual TCmnCriticalSection& ThreadLock() = 0;
};

class IResonanceXtal {
public:
    virtual ~IResonanceXtal() = default;
    virtual std::int32_t Index() const = 0;  // the sensor's index, 0-based
    virtual bool Include() const = 0;
    virtual IResonanceXtals* Xtals() const = 0;  // null for a sensor outside a collection
};

// ---- Settings and the latest fit of one resonance

class TResonanceSettings {
public:
    TResonanceSettings();
    virtual ~TResonanceSettings() = default;
    TResonanceSettings(const TResonanceSettings&) = delete;
    TResonanceSettings& operator=(const TResonanceSettings&) = delete;

    // Into ToRes (this when null) every field but the lock, the collected averages and the fit
    // errors; the inclusion flags only with CopyIncludes.
    void CopyAllAcqSettings(const TResonanceSettings& FromRes, TResonanceSettings* ToRes, bool CopyIncludes);
    void ResetFoundResonanceData(bool IncludeSearchedAndSweeped);
    void SetMeasurementSettings(const TDecayMeasSettings& MeasSettings);
    // Marks the search done, at the current instrument's acquisition-clock time.
    void SetSearched(bool QuickSearched);
    void SetSweepResult(const TDoubleArray& Freqs, const TDoubleArray& Amps);
    // An accepted fit: "Hey, fit params were not OK. That's not OK!" when FitResults says otherwise.
    void SetCheckedFitResult(const TResonanceSettings& FitResults, const TDecayMeasSettings& MeasSettings);

    // ---- Properties
    std::int32_t Overtone() const { return FOvertone; }
    void SetOvertone(std::int32_t Value) { FOvertone = Value; }
    bool AutomaticOvertoneEstimation() const { return FAutomaticOvertoneEstimation; }
    void SetAutomaticOvertoneEstimation(bool Value) { FAutomaticOvertoneEstimation = Value; }
    // The inclusion flag in force; writing clears the collected averages.
    bool Include() const { return FUseAutoPgrmIncluded ? FAutoPgrmIncluded : FInclude; }
    void SetInclude(bool Value);
    bool AutoPgrmIncluded() const { return FAutoPgrmIncluded; }
    void SetAutoPgrmIncluded(bool Value) { FAutoPgrmIncluded = Value; }
    bool UseAutoPgrmIncluded() const { return FUseAutoPgrmIncluded; }
    void SetUseAutoPgrmIncluded(bool Value) { FUseAutoPgrmIncluded = Value; }
    double SearchCenterFreq() const { return FSearchCenterFreq; }
    void SetSearchCenterFreq(double Value) { FSearchCenterFreq = Value; }
    double SearchFreqRange() const { return FSearchFreqRange; }
    void SetSearchFreqRange(double Value) { FSearchFreqRange = Value; }
    bool AutoSearchFreqRange() const { return FAutoSearchFreqRange; }
    void SetAutoSearchFreqRange(bool Value) { FAutoSearchFreqRange = Value; }
    TDateTime LastFullSearchTime() const { return FLastFullSearchTime; }
    TDateTime LastQuickSearchTime() const { return FLastQuickSearchTime; }
    bool EstimateExists() const { return FEstimateExists; }
    void SetEstimateExists(bool Value) { FEstimateExists = Value; }
    double EstimatedFreq() const { return FEstimatedFreq; }
    void SetEstimatedFreq(double Value) { FEstimatedFreq = Value; }
    double EstimatedAmp() const { return FEstimatedAmp; }
    void SetEstimatedAmp(double Value) { FEstimatedAmp = Value; }
    double EstimatedDis() const { return FEstimatedDis; }
    void SetEstimatedDis(double Value) { FEstimatedDis = Value; }
    TDateTime AcqTime() const { return FAcqTime; }
    void SetAcqTime(TDateTime Value) { FAcqTime = Value; }
    double PeakPurity() const { return FPeakPurity; }
    void SetPeakPurity(double Value) { FPeakPurity = Value; }
    std::int32_t DecayAverage() const { return FDecayAverage; }
    void SetDecayAverage(std::int32_t Value) { FDecayAverage = Value; }
    std::int32_t CurrentAverageCount() const { return FCurrentAverageCount; }
    double AverageAcqTimeSum() const { return FAverageAcqTimeSum; }
    double AverageFittedFreqSum() const { return FAverageFittedFreqSum; }
    double AverageFitteDecSum() const { return FAverageFittedDecSum; }
    std::int32_t FittedDecayPoints() const { return FFittedDecayPoints; }
    void SetFittedDecayPoints(std::int32_t Value) { FFittedDecayPoints = Value; }
    std::int32_t DecayType() const { return FDecayType; }
    void SetDecayType(std::int32_t Value) { FDecayType = Value; }
    std::int32_t DecayLength() const { return FDecayLength; }
    void SetDecayLength(std::int32_t Value) { FDecayLength = Value; }
    double DecaySamplingFreq() const { return FDecaySamplingFreq; }
    void SetDecaySamplingFreq(double Value) { FDecaySamplingFreq = Value; }
    double DecayGain() const { return FDecayGain; }
    void SetDecayGain(double Value) { FDecayGain = Value; }
    double XtalDriveTime() const { return FXtalDriveTime; }
    void SetXtalDriveTime(double Value) { FXtalDriveTime = Value; }
    double AfterDecayDelay() const { return FAfterDecayDelay; }
    void SetAfterDecayDelay(double Value) { FAfterDecayDelay = Value; }
    double XtalDriveGain() const { return FXtalDriveGain; }
    void SetXtalDriveGain(double Value) { FXtalDriveGain = Value; }
    const TDoubleArray& SweepFreqs() const { return FSweepFreqs; }
    const TDoubleArray& SweepAmps() const { return FSweepAmps; }
    bool AutoDecayAverage() const { return FAutoDecayAverage; }
    void SetAutoDecayAverage(bool Value) { FAutoDecayAverage = Value; }
    bool AutoDecayLength() const { return FAutoDecayLength; }
    void SetAutoDecayLength(bool Value) { FAutoDecayLength = Value; }
    bool AutoDecaySamplingFreq() const { return FAutoDecaySamplingFreq; }
    void SetAutoDecaySamplingFreq(bool Value) { FAutoDecaySamplingFreq = Value; }
    bool AutoXtalDriveTime() const { return FAutoXtalDriveTime; }
    void SetAutoXtalDriveTime(bool Value) { FAutoXtalDriveTime = Value; }
    bool AutoDecayGain() const { return FAutoDecayGain; }
    void SetAutoDecayGain(bool Value) { FAutoDecayGain = Value; }
    bool AutoXtalDriveGain() const { return FAutoXtalDriveGain; }
    void SetAutoXtalDriveGain(bool Value) { FAutoXtalDriveGain = Value; }
    double MixFreqOffset() const { return FMixFreqOffset; }
    void SetMixFreqOffset(double Value) { FMixFreqOffset = Value; }
    bool FitParamsOK() const { return FFitParamsOK; }
    void SetFitParamsOK(bool Value) { FFitParamsOK = Value; }
    std::int32_t FitErrorCount() const { return FFitErrorCount; }
    void SetFitErrorCount(std::int32_t Value) { FFitErrorCount = Value; }
    double FittedFreq() const { return FFittedFreq; }
    void SetFittedFreq(double Value) { FFittedFreq = Value; }
    const TDoubleArray& LastUsedFitParams() const { return FLastFitParams; }
    void SetLastUsedFitParams(const TDoubleArray& Value);  // ERangeError unless 5 values
    double FittedAmp() const { return FFittedAmp; }
    void SetFittedAmp(double Value) { FFittedAmp = Value; }
    double FittedD() const { return FFittedD; }
    void SetFittedD(double Value) { FFittedD = Value; }
    double FittedDC() const { return FFittedDC; }
    void SetFittedDC(double Value) { FFittedDC = Value; }
    double FittedPhi() const { return FFittedPhi; }
    void SetFittedPhi(double Value) { FFittedPhi = Value; }
    double FittedChiSqr() const { return FFittedChiSqr; }
    void SetFittedChiSqr(double Value) { FFittedChiSqr = Value; }
    double MaxFittedResidual() const { return FMaxFittedResidual; }
    void SetMaxFittedResidual(double Value) { FMaxFittedResidual = Value; }
    double FittedResidualSum() const { return FFittedResidualSum; }
    void SetFittedResidualSum(double Value) { FFittedResidualSum = Value; }
    double TotalSignalGain() const { return FTotalSignalGain; }
    void SetTotalSignalGain(double Value) { FTotalSignalGain = Value; }
    bool SweepExists() const { return FSweepExists; }
    bool QuickSearched() const { return FQuickSearched; }
    void SetQuickSearched(bool Value) { FQuickSearched = Value; }
    bool FullSearched() const { return FFullSearched; }
    void SetFullSearched(bool Value) { FFullSearched = Value; }
    bool StabilityInfoExists() const { return FStabilityInfoExists.load(); }
    const TDoubleArray& FitErrors() const { return FFitErrors; }
    void SetFitErrors(const TDoubleArray& Value);  // ERangeError unless 5 values

protected:
    mutable TCmnCriticalSection FStdLock;
    std::int32_t FOvertone = 0;
    bool FAutomaticOvertoneEstimation = false;
    bool FInclude = false;
    bool FAutoPgrmIncluded = false;
    bool FUseAutoPgrmIncluded = false;
    double FSearchCenterFreq = 0;
    double FSearchFreqRange = 0;
    bool FAutoSearchFreqRange = false;
    TDateTime FLastFullSearchTime = 0;
    TDateTime FLastQuickSearchTime = 0;
    bool FEstimateExists = false;
    double FEstimatedFreq = 0;
    double FEstimatedAmp = 0;
    double FEstimatedDis = 0;
    TDateTime FAcqTime = 0;
    double FPeakPurity = 0;
    std::int32_t FDecayAverage = 0;
    std::int32_t FCurrentAverageCount = 0;
    double FAverageAcqTimeSum = 0;
    double FAverageFittedFreqSum = 0;
    double FAverageFittedDecSum = 0;
    std::int32_t FFittedDecayPoints = 0;
    std::int32_t FDecayType = 0;
    std::int32_t FDecayLength = 0;
    double FDecaySamplingFreq = 0;
    double FDecayGain = 0;
    double FXtalDriveTime = 0;
    double FAfterDecayDelay = 0;
    double FXtalDriveGain = 0;
    TDoubleArray FSweepFreqs;
    TDoubleArray FSweepAmps;
    bool FAutoDecayAverage = false;
    bool FAutoDecayLength = false;
    bool FAutoDecaySamplingFreq = false;
    bool FAutoXtalDriveTime = false;
    bool FAutoDecayGain = false;
    bool FAutoXtalDriveGain = false;
    double FMixFreqOffset = 0;
    bool FFitParamsOK = false;
    std::int32_t FFitErrorCount = 0;
    double FFittedFreq = 0;
    TDoubleArray FLastFitParams;
    double FFittedAmp = 0;
    double FFittedD = 0;
    double FFittedDC = 0;
    double FFittedPhi = 0;
    double FFittedChiSqr = 0;
    double FMaxFittedResidual = 0;
    double FFittedResidualSum = 0;
    double FTotalSignalGain = 0;
    bool FSweepExists = false;
    bool FQuickSearched = false;
    bool FFullSearched = false;
    std::atomic<bool> FStabilityInfoExists{false};  // written under FStdLock, read by the texts
    TDoubleArray FFitErrors;

    void ClearCollectedAverages();
};

// Slopes of one overtone over an index range, for the slope tools.
struct TResCalculation {
    std::int32_t Overtone = 0;
    bool Visible = false;
    std::int32_t StartIndex = 0;
    std::int32_t StopIndex = 0;
    bool SlopeCalculated = false;
    double FreqIntercept = 0;
    double DIntercept = 0;
    double FreqSlope = 0;
    double DSlope = 0;
    double Fsd = 0;
    double Dsd = 0;
    bool StdDevCalculated = false;
};

// One backup record of block 2050 as read, before a resonance takes it: nothing changes until
// a record was read whole.
struct TResBackupChunk {
    std::uint16_t Version = 1;
    std::int32_t Index = 0;          // flat index (version 1) or index in the sensor (version 0)
    std::int32_t NewPointCount = 0;  // nothing below is present when it is not above 0
    TAcqSection LastSection;         // the last section already saved, at its current length
    TAcqSections NewSections;
    TDoubleArray Times;  // date-times
    TDoubleArray Freqs;  // Hz
    TDoubleArray Dis;    // units of 1e-6, as stored
};

// Reads a backup record of block 2050 (version 0 or 1). Every count is checked against the
// bytes left before anything is sized: a damaged record raises EFileParserException, a cut
// one EReadError.
TResBackupChunk ParseResBackupChunk(TStream& Stream);
// What a backup chunk writes before its three arrays of points: block header, index, count
// and sections. With the arrays written behind it, these are the bytes of the whole chunk.
void WriteResBackupChunkHead(const TResBackupChunk& Chunk, TStream& Stream);

// ---- One overtone of one sensor

class TResonance : public TResonanceSettings, public IResSeriesResonance {
public:
    // Xtal may be null (a resonance on its own: included sensor, sensor index 0).
    TResonance(IResonanceXtal* Xtal, std::int32_t ResIndexInXtal);
    ~TResonance() override;

    void AddResonanceSettingsToFiler(TVariablesFiler& Filer, const std::string& Section);

    // ---- The acquisition path
    void AddCheckedFitResult(const TResonanceSettings& FitResults, const TDecayMeasSettings& MeasSettings);
    // The averages collected since the last commit become one point at AcqLap.
    void CommitCollectedFitResults(std::int32_t AcqLap);
    // The third rejection in a row returns the resonance to the not-found state.
    void IncrementFitErrorCount();
    void ClearAcqData();

    // ---- Block 2050
    void WriteAcqDataToStream(TStream& Stream);   // version 0
    void ReadAcqDataFromStream(TStream& Stream);
    // Version 1: the points and sections added since the previous record.
    void WriteBackupDataToStream(TStream& Stream);
    // The same chunk without its points (the arrays left empty), and the series index of its
    // first point: the writer copies points From .. From + NewPointCount - 1 itself, a piece
    // at a time. The bookkeeping moves on as WriteBackupDataToStream's does.
    TResBackupChunk TakeBackupChunkHead(std::int32_t& From);
    void ReadBackupDataFromStream(TStream& Stream);
    // Raises (changing nothing) when the record does not fit this resonance: " Wrong resonance
    // index", or sections that would not count the points held afterwards.
    void CheckBackupData(const TResBackupChunk& Chunk) const;
    // Only the first: whether the record belongs to this resonance, whatever it holds already.
    void CheckBackupIndex(const TResBackupChunk& Chunk) const;
    void ApplyBackupData(const TResBackupChunk& Chunk);

    // Appends another resonance's points behind this one's, its laps shifted by LapOffset (the
    // lap end of this resonance's whole collection) and its times by TimeToAddToAddedData.
    void AppendAcqData(TResonance& ResToAdd, double TimeToAddToAddedData, std::int32_t LapOffset);
    // Start + Length of the last section; 0 without sections.
    std::int32_t AcqLapEnd() const;
    // Lap-indexed export: Ts[lap] (seconds from AcqStartTime, set by the first resonance that
    // reaches the lap; NaN marks a lap not reached yet), Fs[lap] and Ds[lap].
    void CopyValuesToArrays(TDoubleArray& Ts, TDoubleArray& Fs, TDoubleArray& Ds);

    // ---- Stability
    bool UpdateStabilityInfo(double DurationInSeconds, double MaxFSlopeHzPerMin, double MaxFDeviation,
                             double MaxDSlopeUPerMin, double MaxDDeviation, bool ScaleFByOvertone);
    bool IsStable(double StabilityFactor) const;

    // ---- Slopes
    void GetScaledFnDSlopes(TResCalculation& ResSlope);
    void PlotWithFreqSlopeCorrection(double FSlope);
    void PlotWithDSlopeCorrection(double DSlope);
    void CommitSlopeCorrectionToData();

    // ---- Texts
    std::string GetResonanceInfoStr() const;
    std::string GetStabilityInfoStr() const;

    // ---- Analysis-program export (UResonancesSorvex.cpp)
    // The sweep's frequency and amplitude columns; nothing without a sweep.
    void WriteResSweepToSorvexStream(TStream& Stream) const;

    // ---- Properties
    bool Include() const override { return TResonanceSettings::Include(); }
    std::int32_t Overtone() const override { return TResonanceSettings::Overtone(); }
    // Null once the sensor is gone: a plot may keep a resonance longer than its container.
    IResonanceXtal* Xtal() const { return FXtal.load(); }
    IResonanceXtals* Xtals() const { return FXtals.load(); }
    // Called by the sensor as it goes; the resonance then stands alone.
    void DetachFromXtal();
    TResSeries& Series() { return *FSeries; }
    const TResSeries& Series() const { return *FSeries; }
    std::int32_t IndexInXtal() const { return FIndexInXtal; }
    std::int32_t ResIndex() const { return FResIndex; }
    void SetResIndex(std::int32_t Value) { FResIndex = Value; }  // numbered by the collection
    bool UnsavedAcqData() const { return FUnsavedAcqData; }
    // The last data block read had sections that did not count its points; they were mended.
    bool SectionsMended() const { return FSectionsMended; }
    bool UserModified() const { return FUserModified; }
    std::int32_t AcqSectionCount() const { return FAcqSectionCount; }
    const TAcqSections& AcqSections() const { return FAcqSections; }
    TAcqSection AcqSection(std::int32_t Index) const;  // ERangeError outside
    std::int32_t NextExpectedAcqLap() const { return FNextExpectedAcqLap; }
    std::int32_t LastBackupSavedSectionCount() const { return FLastBackupSavedSectionCount; }
    std::int32_t LastBackupSavedResIndex() const { return FLastBackupSavedResIndex; }
    // A new backup file begins: its first record carries every point again.
    void ResetBackupBookkeeping() { FLastBackupSavedResIndex = -1; FLastBackupSavedSectionCount = 1; }
    TDateTime AcqStartTime() const { return FSeries->XOffset(); }
    void SetAcqStartTime(TDateTime Value) { FSeries->SetXOffset(Value); }
    TDateTime LastAcqTime() const;
    std::int32_t PeakPurityIndex() const { return SpectralPurityClass(FPeakPurity); }
    TColor PeakPurityColor() const;
    TColor StabilityColor() const;
    TColor FPlotColor() const override;
    TColor DPlotColor() const override;
    TSeriesPointerStyle FPlotSymbol() const override;
    TSeriesPointerStyle DPlotSymbol() const override;
    TCmnCriticalSection* ResonancesThreadLock() override;
    bool FindingFandDInProgress() const { return FFindingFandDInProgress.load(); }
    void SetFindingFandDInProgress(bool Value) { FFindingFandDInProgress = Value; }
    // The resonance and its sensor are included.
    bool IncludedWithXtal() const;

private:
    TPlotProperty PlotPropertyOf(bool ForD) const;
    void GetMarkerText(TLineSeries& Sender, std::int32_t ValueIndex, std::string& MarkerText);
    TResBackupChunk MakeBackupChunk() const;
    TResBackupChunk BackupChunkHead(std::int32_t& From) const;  // under the series' attributes
    void BackupChunkTaken(const TResBackupChunk& Chunk);
    void AppendReadPoints(const TDoubleArray& Times, const TDoubleArray& Freqs, const TDoubleArray& Dis);
    void ClearSeriesKeepingStart();

    std::atomic<bool> FFindingFandDInProgress{false};
    TStabilityRecord FStabilityRecord;  // guarded by FStdLock
    std::int32_t FIndexInXtal = 0;
    std::int32_t FResIndex = 0;
    bool FUnsavedAcqData = false;
    bool FSectionsMended = false;
    std::int32_t FAcqSectionCount = 0;
    std::int32_t FNextExpectedAcqLap = -1;
    std::atomic<IResonanceXtal*> FXtal;    // not owned; cleared by the sensor's end
    std::atomic<IResonanceXtals*> FXtals;  // not owned; cleared by the sensor's end
    std::unique_ptr<TResSeries> FSeries;
    std::int32_t FLastBackupSavedSectionCount = 1;
    std::int32_t FLastBackupSavedResIndex = -1;
    bool FUserModified = false;
    double FLastStabilityDurationInSeconds = 0;  // seconds, guarded by FStdLock
    TAcqSections FAcqSections;  // FAcqSectionCount entries
};

// Resonances shared between the sensor's list (which owns them) and the collection's flat
// list; a capture item may hold one by std::weak_ptr.
class TResonances {
public:
    std::int32_t Count() const { return std::int32_t(FItems.size()); }
    TResonance& Items(std::int32_t Index) const;  // ERangeError outside
    const std::shared_ptr<TResonance>& Item(std::int32_t Index) const;
    void SetItems(std::int32_t Index, std::shared_ptr<TResonance> Value);
    std::int32_t Add(std::shared_ptr<TResonance> Item);
    void Clear() { FItems.clear(); }
    // Item by item with inclusion; ERangeError (nothing copied) when FromResonances is shorter.
    void CopyAllAcqSettings(const TResonances& FromResonances);

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::shared_ptr<TResonance>> FItems;
};

} // namespace pellion
