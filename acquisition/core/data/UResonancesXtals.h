#pragma once
// The sensor crystals of one measurement: a sensor (TXtal) with its resonances, and the set of
// all sensors (TXtals) with the shared acquisition lap counter, the acceptance test of every
// decay fit, the time averaging of results, the overtones' plot looks and the thread lock;
// the stream blocks 2020 (all sensors) and 2030 (one sensor).
// Thread-safe as follows: the acquisition path and the readers of settings run under the
// container lock and ThreadLock (taken by the callers, EnterCSLockEx with ThreadLockWaitMs);
// the plot properties have a lock of their own, as the options window may change them while
// a series reads them.

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UInstrTypes.h"
#include "acquisition/core/data/UResonances.h"
#include "acquisition/core/data/USaveGridData.h"
#include "common/UCmnLocks.h"
#include "common/USettingsFiler.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellion {

constexpr std::int16_t bidXtals = 2020;
constexpr std::int16_t bidXtal = 2030;

// How long ThreadLock is waited for before the wait is reported (and waited on).
constexpr std::uint32_t ThreadLockWaitMs = 10000;

class TXtals;

// ---- One sensor crystal

class TXtal : public IResonanceXtal {
public:
    // NumOfRes resonances with indices 0..NumOfRes-1. Xtals may be null (a sensor on its own).
    TXtal(TXtals* Xtals, std::int32_t Index, std::int32_t NumOfRes);
    // Its resonances stand alone from now on: a plot may still hold one.
    ~TXtal() override;
    TXtal(const TXtal&) = delete;
    TXtal& operator=(const TXtal&) = delete;

    void AddXtalSettingsToVariablesFiler(TVariablesFiler& Filer, const std::string& Section);
    // Stored here and in every resonance.
    void SetUseAutoPgrmIncluded(bool Value);

    // ---- Slopes
    void PlotWithFreqSlopeCorrection(double FSlope);
    void PlotWithDSlopeCorrection(double DSlope);
    // When a slope is set, every resonance commits its correction; both slopes become 0.
    void CommitSlopeCorrectionToData();

    // ---- Stability
    void UpdateSensorStabilityInfo(double DurationInSeconds, double MaxFSlopeHzPerMin, double MaxFDeviation,
                                   double MaxDSlopeUPerMin, double MaxDDeviation, bool ScaleFByOvertone);
    // 0 for an excluded sensor, else the included resonances stable at factor 1.
    std::int32_t StableResCount() const;

    // ---- Acquisition data
    void ClearAcqData();
    void ResetAllFoundResonanceData();
    std::int32_t ResonancesWithDataCount() const;
    // The three inclusion fields, then the resonances with their inclusion. ERangeError
    // (nothing copied) when FromXtal has fewer resonances.
    void CopyAllAcqSettings(const TXtal& FromXtal);
    // Resonance by resonance; the added laps are shifted by LapOffset (the lap end of this
    // sensor's whole collection), the times by TimeToAddToAddedData.
    void AppendAcqData(TXtal& AcqDataToAdd, double TimeToAddToAddedData, std::int32_t LapOffset);

    // ---- Block 2030
    void WriteAcqDataToStream(TStream& Stream);           // version 1, with the 2050 data blocks
    void ReadAcqDataFromStream(TStream& Stream);          // versions up to 2
    void WriteBackupDataHeaderToStream(TStream& Stream);  // version 0: the resonance count only
    // "Wrong number of resonances" when the count differs from this sensor's.
    void ReadBackupDataHeaderFromStream(TStream& Stream);
    // One backup record (2050 version 1) per resonance.
    void WriteBackupDataToStream(TStream& Stream);
    // Reads them; the sensor becomes included when a resonance is. A record that does not fit
    // raises before this sensor changes.
    void ReadBackupDataToStream(TStream& Stream);

    // ---- Read-only state
    bool UnsavedAcqData() const;
    bool UserModified() const;
    bool Found() const;                  // any resonance fit OK
    bool FundamentalFreqFound() const;   // resonance 0 fit OK
    bool QuickSearched() const;          // any resonance
    bool FullSearched() const;           // any resonance
    std::int32_t IncludedResCount() const;
    std::int32_t IncludedResFoundCount() const;
    // Every included resonance; true when none is included.
    bool AllIncludedResFound() const;
    bool AllIncludedResQuickSearched() const;
    bool AllIncludedResFullSearched() const;
    bool HasInclResNotQuickSearched() const;
    bool HasInclResNotFullSearched() const;
    TColor StatusColor() const;
    std::string StatusText() const;      // "To be defined"

    // ---- Properties
    std::int32_t Index() const override { return FIndex; }
    TResonances& Resonances() { return FResonances; }
    const TResonances& Resonances() const { return FResonances; }
    IResonanceXtals* Xtals() const override;
    TXtals* Collection() const { return FXtals; }
    bool Include() const override { return FUseAutoPgrmIncluded ? FAutoPgrmIncluded : FInclude; }
    void SetInclude(bool Value) { (FUseAutoPgrmIncluded ? FAutoPgrmIncluded : FInclude) = Value; }
    double FreqSlope() const { return FFreqSlope; }
    double DSlope() const { return FDSlope; }
    bool FnDSlopeAdjusted() const { return FFnDSlopeAdjusted; }
    void SetFnDSlopeAdjusted(bool Value) { FFnDSlopeAdjusted = Value; }
    bool AllowSlopeAdjust() const { return FAllowSlopeAdjust; }
    void SetAllowSlopeAdjust(bool Value) { FAllowSlopeAdjust = Value; }
    bool AutoPgrmIncluded() const { return FAutoPgrmIncluded; }
    void SetAutoPgrmIncluded(bool Value) { FAutoPgrmIncluded = Value; }
    bool UseAutoPgrmIncluded() const { return FUseAutoPgrmIncluded; }

private:
    friend class TXtals;
    // Parsed backup records of this sensor, one per resonance, checked against them.
    std::vector<TResBackupChunk> ParseBackupData(TStream& Stream) const;
    void ApplyBackupData(const std::vector<TResBackupChunk>& Chunks);

    std::int32_t FIndex;
    TResonances FResonances;  // owned: entry i has overtone 2i + 1
    TXtals* FXtals;           // not owned
    bool FInclude = false;
    double FFreqSlope = 0;
    double FDSlope = 0;
    bool FFnDSlopeAdjusted = false;
    bool FAllowSlopeAdjust = false;
    bool FAutoPgrmIncluded = false;
    bool FUseAutoPgrmIncluded = false;
};

// ---- All sensors of one measurement

class TXtals : public IResonanceXtals {
public:
    // Defaults, the sensors, then the flat resonance list sensor by sensor with ResIndex
    // 0, 1, 2, ... in that order. ERangeError for a negative count.
    TXtals(std::int32_t NumOfXtals, std::int32_t NumOfResPerXtal);
    // The sensors and resonances go before the locks they use.
    ~TXtals() override;
    TXtals(const TXtals&) = delete;
    TXtals& operator=(const TXtals&) = delete;

    // ---- Fits
    // The acceptance test; FitParamsOK of FitResults tells the result as well.
    bool CheckFitResult(TResonanceSettings& FitResults, const TKRSeriesMeasData& MeasData,
                        const TDecayMeasSettings& MeasSettings) const;
    // Search path: an accepted fit becomes the resonance's, a rejected one counts as an error.
    void SetAcqFitResultIfOK(TResonance& Res, TResonanceSettings& FitResults, const TKRSeriesMeasData& MeasData,
                             const TDecayMeasSettings& MeasSettings);
    // Acquisition path: collects the fit and commits points per lap or per averaging span.
    void AddAcqFitResult(TResonance& Res, TResonanceSettings& FitResults, const TKRSeriesMeasData& MeasData,
                         bool AcqLapped, const TDecayMeasSettings& MeasSettings);

    void UpdateSensorStabilityInfo(double DurationInSeconds, double MaxFSlopeHzPerMin, double MaxFDeviation,
                                   double MaxDSlopeUPerMin, double MaxDDeviation);

    // ---- Acquisition data
    // AcqResLaps += the other's; sensor by sensor, behind this collection's lap end.
    // ERangeError (nothing appended) when the shapes differ or the laps would overflow.
    void AppendAcqData(TXtals& AcqDataToAdd, double TimeToAddToAddedData);
    // EAssertionFailed "Can only copy from Xtals with the same number of resonances." or
    // "... of xtals." when the shapes differ.
    void CopyAllAcqSettings(const TXtals& FromXtals);
    void ClearAcqData();
    void ResetAllFoundResonanceData();
    // Start + Length of the last section, the largest over all resonances; 0 without sections.
    std::int32_t AcqLapEnd() const;

    void AddXtalsSettingsToFiler(TVariablesFiler& Filer, const std::string& RegSection);

    // ---- Analysis-program export (UResonancesXtalsSorvex.cpp); the caller holds the container
    // lock. The sweeps as two columns per resonance with a summary of the fits; nothing is
    // written when no resonance holds a sweep. A failed save leaves the old file whole.
    void SaveSweepsToSorvexFile(const std::string& FileName);

    // ---- Block 2020
    void WriteAcqDataToStream(TStream& Stream);            // version 1
    // Versions up to 1; "Wrong number of xtals" when the stored count differs from Count.
    void ReadAcqDataFromStream(TStream& Stream);
    void WriteBackupDataHeaderToStream(TStream& Stream);   // version 0
    // Version 0 only; "Wrong number of xtals", "Wrong number of resonances".
    void ReadBackupDataHeaderFromStream(TStream& Stream);
    void WriteBackupDataToStream(TStream& Stream);
    // Every sensor's records; a record that does not fit raises before anything changes.
    void ReadBackupDataFromStream(TStream& Stream);
    // AcqResLaps := the largest lap end over the resonances that have sections.
    void EstimateAcqResLapsForBackupData();

    // ---- Grid export (UResonancesXtalsExport.cpp); the caller holds the container lock
    // The time series: per sensor with data its time column, then F and D of each of its
    // resonances with data; one row per lap, NaN where a lap has no point.
    void WriteFnDDataToMatrix(TDoubleMatrix& AMatrix, TExportColInfoArray& ColInfos);
    // The sweeps (frequency and amplitude columns, zeros below a shorter sweep) and one row of
    // fitted F, D and amplitude per included resonance of an included sensor (-1 when not found).
    void WriteFoundFnDDataToMatrix(TDoubleMatrix& Sweeps, TDoubleMatrix& FnDs, TStringArray& SweepHeaders,
                                   TStringArray& FnDHeaders);
    // Two columns per resonance holding a sweep, rows as the longest; false when none holds one.
    bool GetSweepColAndRowCount(std::int32_t& ColCount, std::int32_t& RowCount) const;

    // ---- Predicates over the sensors
    bool AtLeastOneResFound() const;
    bool AllXtalsFound() const;
    bool AllXtalsQuickSearched() const;
    bool AllXtalsFullSearched() const;
    bool AllUnfoundXtalsFullSearched() const;
    bool AllIncludedXtalsWithResFound() const;
    bool AllIncludedXtalsWithResQuickSearched() const;
    bool AllIncludedXtalsWithResFullSearched() const;
    std::int32_t IncludedResCount() const;       // included resonances of included sensors
    std::int32_t IncludedResFoundCount() const;  // summed over the included sensors
    std::int32_t IncludedXtalCount() const;
    // Every included sensor's included resonances; true when none.
    bool AllIncludedResFound() const;
    bool AllIncludedResQuickSearched() const;
    bool AllIncludedResFullSearched() const;

    // ---- Properties
    std::int32_t Count() const { return FCount; }
    std::int32_t NumOfResPerXtal() const { return FNumOfResPerXtal; }
    TXtal& Items(std::int32_t Index) const;  // ERangeError outside
    const TResonances& Resonances() const { return FResonances; }
    bool ScaleFWithOvertone() const override { return FScaleFWithOvertone; }
    void SetScaleFWithOvertone(bool Value) { FScaleFWithOvertone = Value; }
    bool SameInclResForAllXtals() const { return FSameInclResForAllXtals; }
    void SetSameInclResForAllXtals(bool Value) { FSameInclResForAllXtals = Value; }
    bool AllXtalsSameFundamental() const { return FAllXtalsSameFundamental; }
    void SetAllXtalsSameFundamental(bool Value) { FAllXtalsSameFundamental = Value; }
    bool OptimizeAllResonances() const { return FOptimizeAllResonances; }
    void SetOptimizeAllResonances(bool Value) { FOptimizeAllResonances = Value; }
    TPlotProperties PlotPropertiesF() const override;
    TPlotProperties PlotPropertiesD() const override;
    // Entry by entry (the settings filer holds their addresses): ERangeError unless the value
    // has NumOfResPerXtal entries.
    void SetPlotPropertiesF(const TPlotProperties& Value);
    void SetPlotPropertiesD(const TPlotProperties& Value);
    double AllowedFitFreqError() const { return FAllowedFitFreqError; }
    void SetAllowedFitFreqError(double Value) { FAllowedFitFreqError = Value; }
    double AllowedFitDecError() const { return FAllowedFitDecError; }
    void SetAllowedFitDecError(double Value) { FAllowedFitDecError = Value; }
    double MinAllowedFitAmp() const { return FMinAllowedFitAmp; }
    std::int32_t AcqResLaps() const { return FAcqResLaps; }
    void SetAcqResLaps(std::int32_t Value) { FAcqResLaps = Value; }
    bool UseAcqAveragingTime() const { return FUseAcqAveragingTime; }
    void SetUseAcqAveragingTime(bool Value);    // resets NextAcqTimeForAverage
    TDateTime AcqAveragingTime() const { return FAcqAveragingTime; }
    void SetAcqAveragingTime(TDateTime Value);  // resets NextAcqTimeForAverage
    TDateTime NextAcqTimeForAverage() const { return FNextAcqTimeForAverage; }
    void SetNextAcqTimeForAverage(TDateTime Value) { FNextAcqTimeForAverage = Value; }
    double MaxDecayResidualDeviation() const { return FMaxDecayResidualDeviation; }
    void SetMaxDecayResidualDeviation(double Value) { FMaxDecayResidualDeviation = Value; }
    TCmnCriticalSection& ThreadLock() override { return FThreadLock; }
    // ThreadLock entered as the acquisition path enters it, held until the guard goes.
    [[nodiscard]] TCSGuardEx LockThread() { return TCSGuardEx(FThreadLock, ThreadLockWaitMs); }
    bool AllowSlopeAdjust() const { return FAllowSlopeAdjust; }
    void SetAllowSlopeAdjust(bool Value);       // propagated to every sensor
    bool UseAutoPgrmIncluded() const { return FUseAutoPgrmIncluded; }
    void SetUseAutoPgrmIncluded(bool Value);    // propagated to every sensor and resonance
    // The first resonance's; 0 without resonances.
    TDateTime AcqStartTime() const;
    // Every resonance's; also handed to the live-data library when it is bound.
    void SetAcqStartTime(TDateTime Value);
    // The largest of all resonances; 0 when none has points.
    TDateTime LastAcqTime() const;
    bool UnsavedAcqData() const;
    bool UserModified() const;

private:
    TPlotProperties& PlotPropertiesOf(bool ForD) { return ForD ? FPlotPropertiesD : FPlotPropertiesF; }
    void SetPlotProperties(TPlotProperties& Target, const TPlotProperties& Value);
    void MakeDefaultPlotProperties();
    void CheckSameShape(const TXtals& Other) const;

    bool FScaleFWithOvertone = true;
    std::int32_t FAcqResLaps = 0;
    std::vector<std::unique_ptr<TXtal>> FXtals;
    std::int32_t FNumOfResPerXtal = 0;
    TResonances FResonances;  // the sensors' resonances, flat, sensor 0's first
    double FAllowedFitFreqError = 10.0;
    double FMinAllowedFitAmp = 10.0;
    double FAllowedFitDecError = 0.01;
    std::int32_t FCount = 0;
    bool FSameInclResForAllXtals = true;
    bool FAllXtalsSameFundamental = true;
    bool FOptimizeAllResonances = true;
    TPlotProperties FPlotPropertiesF;  // NumOfResPerXtal entries, guarded by FPlotLock
    TPlotProperties FPlotPropertiesD;
    double FMaxDecayResidualDeviation = 1.0;
    bool FUseAcqAveragingTime = false;
    TDateTime FAcqAveragingTime = 0;
    TDateTime FNextAcqTimeForAverage = 0;
    bool FUseAutoPgrmIncluded = false;
    TCmnCriticalSection FThreadLock;
    bool FAllowSlopeAdjust = false;
    mutable std::mutex FPlotLock;
};

} // namespace pellion
