#pragma once
// One measurement and everything that belongs to it: the sensors with their resonances and
// F/D series, the temperature and pressure series, the notes, the temperature program, the
// acquisition settings, the periodic backup file, the decay files, the background choice of
// the next resonance and, for the four-sensor chamber, the liquid-handler events and the
// automated-sample controller's stream. One subclass per chamber model.
// Life in two phases: MakeAcqDataCntnr<T>() constructs and then runs Initialize(), the steps
// that call the overridden operations.
// Not thread-safe: results, backups and decays are handled on the main thread under the
// global container lock and the sensors' ThreadLock, which the callers take.

#include "acquisition/core/instrument/UCaptureItemMeasurement.h"
#include "acquisition/core/series/UCustomLiqHndlrEventSeries.h"
#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "acquisition/core/data/UBackupWriter.h"
#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/data/UNotes.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/core/data/UResonances.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/core/data/UTemperatureProgram.h"
#include "common/UFileStreamParser.h"
#include "common/URecordWalk.h"
#include "common/ULogFiler.h"
#include "common/USettingsFiler.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellion {

constexpr std::int16_t bidAcqData = 2010;
constexpr std::int16_t bidAcqBackupRecord = 2011;
constexpr std::int16_t bidTemperatureData = 2012;
// The pressure part of a data block opens with its own header 2015, then the series' block.
constexpr std::int16_t bidPressureData = 2015;
constexpr std::int16_t bidPellionFileInfo = 2111;
constexpr std::int16_t bidSubclassRecord = 2324;
// The versions the backup file's records and temperature blocks are written with; a reader
// takes these or older.
constexpr std::uint16_t AcqBackupRecordVersion = 2;
constexpr std::uint16_t TemperatureBlockVersion = 0;

// The registry key under the current user that holds every container's settings.
inline constexpr const char* AcqDataCntnrRegPath = "\\Software\\Veltrix\\Pellion\\";
// 10 minutes between two backup records.
constexpr TDateTime DefaultBackupSavePeriod = 1.0 / 144.0;
// A found resonance is measured again in the background after this many seconds per
// included resonance.
constexpr double BackgroundRecheckSecondsPerRes = 5.0;

// The "AcqDataCntnr" log: backups written, failed and written again, and why.
const TCmnLogFiler& AcqDataCntnrLog();

// How the backup of a running acquisition fares, for the user's warning and status text.
struct TBackupHealth {
    bool Failing = false;         // the last backup could not be written; none since has been
    std::string Error;            // why the last one failed
    std::string FailedFile;       // the file it was written to
    std::int32_t FailedCount = 0; // backups failed in a row
    TDateTime LastWritten = 0;    // when a record last reached the disk (0: none yet)
    std::string LastWrittenFile;  // the file that holds the measurement up to then
};

// What reading a backup found behind its header, in positions of the file: the records it
// took and the stretches it skipped (each told in the log), which tile the rest of the file.
struct TBackupRecordsRead {
    std::int64_t RecordsStart = 0;  // where the records begin
    std::int64_t Records = 0;       // records taken
    TStreamDamages Damages;         // in file order
};

// A change of the backup's fortune, told once.
enum class TBackupEvent {
    beNone,
    beFailed,    // the first failure after backups that worked (or before any)
    beRestored,  // the first record on the disk after failures
};

// A record is gathered on the GUI thread this many bytes at a time, one piece per result, so
// that a record of days of points never stalls the window; the writer thread puts the pieces
// on the disk.
constexpr std::int64_t BackupPieceBytes = 2 * 1024 * 1024;
// Pieces handed over but not yet on the disk: beyond this the gathering waits for the writer.
constexpr std::int64_t BackupMaxPendingBytes = 16 * 1024 * 1024;

// The current instrument's acquisition-clock time; false, Now untouched, without an instrument
// (then there is no acquisition to time).
bool CurrentAcqClockNow(TDateTime& Now);

// The data window that shows a container, as the container knows it: only whether there is
// one. The window list owns the window; the container holds it weakly.
class IAcqDataCntnrForm {
public:
    virtual ~IAcqDataCntnrForm() = default;

protected:
    IAcqDataCntnrForm() = default;
    IAcqDataCntnrForm(const IAcqDataCntnrForm&) = default;
    IAcqDataCntnrForm& operator=(const IAcqDataCntnrForm&) = default;
};

// Sensor i's inclusion, false for the sensors a chamber does not have.
using TInclSensors = std::array<bool, 8>;

class TAcqDataContainer;
template <typename T>
std::unique_ptr<T> MakeAcqDataCntnr(std::int32_t AnInstrumentVersion);

class TAcqDataContainer {
public:
    // Only MakeAcqDataCntnr makes one, so no container exists half-created.
    class TCreateKey {
        TCreateKey() = default;
        template <typename T>
        friend std::unique_ptr<T> MakeAcqDataCntnr(std::int32_t AnInstrumentVersion);
    };

    TAcqDataContainer(std::int32_t AnInstrumentVersion, TCreateKey Key);
    virtual ~TAcqDataContainer();
    TAcqDataContainer(const TAcqDataContainer&) = delete;
    TAcqDataContainer& operator=(const TAcqDataContainer&) = delete;

    // The class name, as data files store it and stitching compares it.
    virtual std::string ChamberId() const = 0;

    // ---- Virtual operations
    virtual std::int32_t MaxXtalCount() const = 0;
    virtual bool UnsavedAcqData() const;
    virtual std::int32_t ChamberModel() const = 0;
    virtual void SetAcqStartTime(TDateTime Value);
    virtual bool UserModified() const;
    virtual bool UseTemperatureProgram() const;
    virtual void SetUseTemperatureProgram(bool Value);
    virtual std::int32_t DefaultResCountPerXtal() const = 0;
    virtual void CopyAllAcqSettings(const TAcqDataContainer& FromAcqDataCntnr);
    // Stitching: AcqDataToAdd's data behind this container's, its times shifted.
    virtual void AppendAcqData(TAcqDataContainer& AcqDataToAdd, double UsedTimeDifference);
    virtual void WriteBackupDataToStream(TStream& Stream);
    virtual void WriteTemperatureBackupToStream(TStream& Stream);
    // One record now, on the disk when this returns (with any record still being gathered
    // before it). A failure is swallowed as SaveBackupDataIfTime's.
    virtual void SaveBackupData();
    // After each result: a record when the period has passed, gathered a piece at a time over
    // the following results and written by the writer thread. Errors never stop the
    // acquisition: they show in BackupHealth() and the next period starts a new file, which
    // replaces the earlier files of the measurement once its first record is on the disk.
    virtual void SaveBackupDataIfTime();
    virtual void ReadSettingsFromRegistry();
    virtual std::int64_t GetFileSize() const;
    virtual void ClearTemperatureSeries();

    // ---- Data file and backup file (UAcqDataCntnrFile.cpp, UAcqDataCntnrBackupRead.cpp)
    // The previous file stays whole until the new one is: a failed save raises and changes
    // neither the file, the container nor the backup.
    void SaveToFile(const std::string& AFileName);
    virtual void SetToSaved();
    // Block 2010, version 5 with the pressure exactly when ShowPressure, else version 4.
    virtual void WriteAcqDataToStream(TStream& Stream);
    // Versions 0 to 5, into a container just made for the file.
    virtual void ReadAcqDataFromStream(TStream& Stream);
    // The compensated F of every resonance from its F and the pressure series, as a version-5
    // block is read: each point takes the pressure at or after its time.
    void CompensateFreqsForPressure();
    // Source's data into Destination, as a save and an open would carry them.
    static void CopyAcqData(TAcqDataContainer& Source, TAcqDataContainer& Destination);
    // After the backup's 2010 header and chamber model: its start time, settings, sensor
    // headers and every whole record: one that reads and has no whole record beginning inside
    // it, so that a damaged count never makes a record take the bytes of the next. A damaged
    // stretch is dropped and reading goes on at the next whole record, whose points start new
    // sections; pressure values brought back turn on ShowPressure, so that a save keeps them,
    // and give the compensated F as a data file would.
    virtual void ReadBackupDataFromStream(TStream& Stream);
    const TBackupRecordsRead& BackupRecordsRead() const { return FBackupRecordsRead; }
    virtual void ReadTemperatureBackupFromStream(TStream& Stream);
    virtual void WriteTemperatureDataToStream(TStream& Stream);
    virtual void ReadTemperatureDataFromStream(TStream& Stream);
    void WritePressureDataToStream(TStream& Stream);
    virtual void ReadPressureDataFromStream(TStream& Stream);
    void WritePellionFileInfoToStream(TStream& Stream);
    void ReadPellionFileInfoFromStream(TStream& Stream);
    virtual void WriteSubclassRecord(TStream& Stream);
    // "Assertion failure" for a controller stream in a class that has none.
    virtual void ReadSubclassRecord(TStream& Stream);
    void SetOpenedFileVersionString(const std::string& FileVersionStr) { FOpenedFileVersionString = FileVersionStr; }
    // A failed move is told through ProgramMessageNotifier(); the save stands.
    void MoveDecayDirectoryWithNewSave(const std::string& NewSaveFileName, const std::string& DecayBaseFileName);

    // ---- Settings
    void WriteSettingsToRegistry();
    void ReadSettingsFromFile(const std::string& FileName);
    void WriteSettingsToFile(const std::string& FileName);

    // ---- Acquisition life
    void ClearAcqData();
    void InitiateAcquisition();
    void FinalizeAcquisition();
    void SetAcqStopped();
    // A measurement this program ran, stopped and not saved since: its backup is all there will
    // be of it once the program ends.
    bool StoppedAcqUnsaved() const { return FAcqInitiated && FAcqStopped && UnsavedAcqData(); }
    // For an end without questions: a stopped, unsaved measurement puts every point into its
    // backup (the first one when none was written yet), on the disk when this returns, so that
    // the next start offers it whole. Anything else is left as it is. A failure is swallowed as
    // SaveBackupData's.
    void BackUpIfStoppedUnsaved();
    // Deletes every backup file of the measurement (the current one and any earlier one a
    // newer replaced) and forgets them.
    void DeleteBackupFileIfExists();
    const TBackupHealth& BackupHealth() const { return FBackupHealth; }
    // The change since the last call, once.
    TBackupEvent TakeBackupEvent() { return std::exchange(FBackupEvent, TBackupEvent::beNone); }
    // A record is being gathered or written.
    bool BackupRecordPending() const;
    // The record being gathered, gathered whole; returns once everything handed to the writer
    // is on the disk or has failed, and BackupHealth() tells which.
    void FlushBackup();
    // The size of the pieces a record is gathered in (tests make it small).
    void SetBackupPieceBytes(std::int64_t Value) { FBackupPieceBytes = std::max<std::int64_t>(1, Value); }
    // The lowest boundary of the backup (tests put a failing disk here). Any thread may call the
    // appender; it is kept alive by the writer.
    void SetBackupAppender(std::shared_ptr<IBackupAppender> Appender);
    void WriteBackupDataHeaderToStream(TStream& Stream);
    // Appends the measurement's decay to the decay file of its crystal and overtone, in a new
    // decay folder for the first decay of an acquisition.
    void SaveDecay(std::int32_t XtalIndex, std::int32_t Overtone, const TCaptureItemMeasurement& Measurement,
                   const TDoubleArray& FitResults, double LastFitPar1, double LastFitPar0);
    // The same for a processed capture item (defined with the item, UCaptureItem.cpp).
    void SaveDecay(const class TCaptureItem& CapItem);

    // ---- Background scheduling
    // The next resonance to search or measure while no acquisition runs; EAcqDataCntnrError
    // "Could not find a valid resonance to measure." when no search centre is reachable.
    std::shared_ptr<TResonance> GetNextBackgroundResonance();
    void SetNextBackgroundXtalAndResIndex();
    void ResetBackgroundXtalAndResIndex();

    // ---- Checks
    bool AllIncludedResWithinFreqLimits() const;
    void GetInclSensorsFromXtals(TInclSensors& InclSensors) const;

    // ---- Analysis-program export (UAcqDataCntnrSorvex.cpp): the sensors' sweeps.
    void SaveSweepsToSorvexFile(const std::string& FileName);

    // ---- Grid export (UAcqDataCntnrExport.cpp)
    // Each answers false with the reason in ErrorStr; a failed save leaves the old file whole.
    // The F and D time series, with headers when Options.InclHeaders.
    bool ExportToFile(const std::string& AFileName, const TExportOptions& Options, std::string& ErrorStr);
    // The sweeps, the found resonances or both: then into AFileName with " (Sweep)" and, once
    // that is saved, " (F and D)" before its extension.
    bool ExportFoundFnDsToFile(const std::string& AFileName, const TExportOptions& Options,
                               TFoundFnDDataType WhatToExport, std::string& ErrorStr);
    bool HasSweepsToSave() const;
    bool HasFoundResonance() const;

    // ---- Read-only properties
    TXtals& Xtals() const { return *FXtals; }
    TVariablesFiler& Filer() const { return *FFiler; }
    TActTemperatureSeries& ActTemperatureSeries() const { return *FActTemperatureSeries; }
    TSetTemperatureSeries& SetTemperatureSeries() const { return *FSetTemperatureSeries; }
    TActPressureSeries& ActPressureSeries() const { return *FActPressureSeries; }
    TCustomLiqHndlrEventSeries* LiqHndlrEventSeries() const { return FLiqHndlrEventSeries.get(); }
    std::int32_t IncludedResCount() const { return FXtals->IncludedResCount(); }
    std::int32_t IncludedResFoundCount() const { return FXtals->IncludedResFoundCount(); }
    bool AllIncludedResAreFound() const { return FXtals->AllIncludedResFound(); }
    // EAssertionFailed before the acquisition has stopped.
    TDateTime AcqStopTime() const;
    const std::string& OpenedFileVersionString() const { return FOpenedFileVersionString; }
    const TFileVersion& OpenedFileGetEepromBootVersion() const { return FOpenedFileGetEepromBootVersion; }
    const TFileVersion& OpenedFileGetBootFileVersion() const { return FOpenedFileGetBootFileVersion; }
    const TInstrumentParConfig& OpenedFileConfigEEPROM() const { return FOpenedFileConfigEEPROM; }
    const TInstrumentParCalibrate& OpenedFileCalibrateEEPROM() const { return FOpenedFileCalibrateEEPROM; }
    const TInstrumentParStatistic& OpenedFileStatisticsEEPROM() const { return FOpenedFileStatisticsEEPROM; }
    const TInstrumentParBootstat& OpenedFileBootstatEEPROM() const { return FOpenedFileBootstatEEPROM; }
    bool HasAutoCtrlrInfo() const { return FHasAutoCtrlStream; }
    std::int32_t CurrentBackgroundXtalIndex() const { return FCurrentBackgroundXtalIndex; }
    std::int32_t CurrentBackgroundResIndex() const { return FCurrentBackgroundResIndex; }
    std::int32_t DIZUInstrumentVersion() const { return FInstrumentVersion; }
    bool AcqStopped() const { return FAcqStopped; }
    bool BackupFileInitiated() const { return FBackupFileInitiated; }
    const std::string& DecayBaseFileName() const { return FDecayBaseFileName; }
    const std::string& RegSection() const { return FRegSection; }
    const std::string& RegPath() const { return FRegPath; }

    // ---- Read-write properties
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    // Null when no window is attached or the window is gone.
    std::shared_ptr<IAcqDataCntnrForm> Form() const;
    // A window attaches it, null detaches.
    void SetForm(const std::shared_ptr<IAcqDataCntnrForm>& Value);
    bool HasForm() const { return Form() != nullptr; }
    void SetHasNoForm();
    bool AcqRunning() const { return FAcqRunning; }
    void SetAcqRunning(bool Value);
    bool PreAcqRunning() const { return FPreAcqRunning; }
    void SetPreAcqRunning(bool Value);
    TDateTime AcqStartTime() const { return FXtals->AcqStartTime(); }
    bool ScaleFWithOvertone() const { return FXtals->ScaleFWithOvertone(); }
    void SetScaleFWithOvertone(bool Value) { FXtals->SetScaleFWithOvertone(Value); }
    bool UseAcqAveragingTime() const { return FXtals->UseAcqAveragingTime(); }
    void SetUseAcqAveragingTime(bool Value) { FXtals->SetUseAcqAveragingTime(Value); }
    TDateTime AcqAveragingTime() const { return FXtals->AcqAveragingTime(); }
    void SetAcqAveragingTime(TDateTime Value) { FXtals->SetAcqAveragingTime(Value); }
    std::int32_t NoisePriority() const { return FNoisePriority; }
    void SetNoisePriority(std::int32_t Value) { FNoisePriority = Value; }
    bool AutostartPrimingDefault() const { return FAutostartPrimingDefault; }
    void SetAutostartPrimingDefault(bool Value) { FAutostartPrimingDefault = Value; }
    std::int32_t SweepDecayAverage() const { return FSweepDecayAverage; }
    void SetSweepDecayAverage(std::int32_t Value) { FSweepDecayAverage = Value; }
    double DefaultSweepFreqRange() const { return FDefaultSweepFreqRange; }
    void SetDefaultSweepFreqRange(double Value) { FDefaultSweepFreqRange = Value; }
    double MaxSweepFreqStep() const { return FMaxSweepFreqStep; }
    void SetMaxSweepFreqStep(double Value) { FMaxSweepFreqStep = Value; }
    std::int32_t SweepFreqToUse() const { return FSweepFreqToUse; }
    void SetSweepFreqToUse(std::int32_t Value) { FSweepFreqToUse = Value; }
    std::int32_t SearchFreqStepCount() const { return FSearchFreqStepCount; }
    void SetSearchFreqStepCount(std::int32_t Value) { FSearchFreqStepCount = Value; }
    TDateTime BackupDataSavePeriod() const { return FBackupSavePeriod; }
    void SetBackupDataSavePeriod(TDateTime Value) { FBackupSavePeriod = Value; }
    TDateTime TimeToSaveBackupData() const { return FTimeToSaveBackupData; }
    void SetTimeToSaveBackupData(TDateTime Value) { FTimeToSaveBackupData = Value; }
    const std::string& BackupDataFile() const { return FBackupDataFile; }
    void SetBackupDataFile(const std::string& Value) { FBackupDataFile = Value; }
    TTemperatureProgram& TemperatureProgram() const { return *FTemperatureProgram; }
    TNotes& Notes() const { return *FNotes; }
    bool AcqWithAutoLiqHndlr() const { return FAcqWithAutoLiqHndlr; }
    void SetAcqWithAutoLiqHndlr(bool Value) { FAcqWithAutoLiqHndlr = Value; }
    bool ShowPressure() const { return FShowPressure; }
    void SetShowPressure(bool Value) { FShowPressure = Value; }

protected:
    template <typename T>
    friend std::unique_ptr<T> MakeAcqDataCntnr(std::int32_t AnInstrumentVersion);

    // Second phase of creation: the contents, then the settings.
    void Initialize();

    virtual void AddSettingsToFiler();
    virtual void CreateTemperatureSeries();
    virtual void CreatePressureSeries();
    virtual void CreateContents();
    virtual void SetRegistryPath() = 0;

    // ---- Fields in the order of the data model
    std::unique_ptr<TMemoryStream> FAutoCtrlStream;
    std::unique_ptr<TCustomLiqHndlrEventSeries> FLiqHndlrEventSeries;
    bool FAcqStopped = false;
    bool FAcqInitiated = false;  // its acquisition ran in this program
    bool FAcqRunning = false;
    bool FPreAcqRunning = false;
    std::weak_ptr<IAcqDataCntnrForm> FForm;
    std::string FFileName;
    std::string FDecayBaseFileName;
    TDecayFiler FDecayFiler;  // knows where the decay files of the running acquisition end
    std::unique_ptr<TXtals> FXtals;
    std::unique_ptr<TActTemperatureSeries> FActTemperatureSeries;
    std::unique_ptr<TSetTemperatureSeries> FSetTemperatureSeries;
    std::unique_ptr<TActPressureSeries> FActPressureSeries;
    std::string FBackupDataFile;
    std::unique_ptr<TBackupWriter> FBackupWriter;  // holds the open backup file; made on first use
    TDateTime FTimeToSaveBackupData = 0;
    TDateTime FBackupSavePeriod = DefaultBackupSavePeriod;
    bool FBackupFileInitiated = false;
    std::string FRegSection;
    std::string FRegPath;
    std::unique_ptr<TVariablesFiler> FFiler;
    std::unique_ptr<TNotes> FNotes;
    std::int32_t FSearchFreqStepCount = 201;
    bool FUnsaved = false;
    std::int32_t FNoisePriority = 3;
    bool FAutostartPrimingDefault = false;
    double FDefaultSweepFreqRange = 500000;
    double FMaxSweepFreqStep = 2500;
    std::int32_t FSweepFreqToUse = 1;
    std::int32_t FSweepDecayAverage = 1;
    bool FUseTemperatureProgram = false;
    std::unique_ptr<TTemperatureProgram> FTemperatureProgram;
    std::int32_t FInstrumentVersion;
    bool FHasForm = false;
    std::int32_t FCurrentBackgroundXtalIndex = 0;
    std::int32_t FCurrentBackgroundResIndex = -1;
    std::string FOpenedFileVersionString;
    TFileVersion FOpenedFileGetEepromBootVersion;
    TFileVersion FOpenedFileGetBootFileVersion;
    TInstrumentParConfig FOpenedFileConfigEEPROM{};
    TInstrumentParCalibrate FOpenedFileCalibrateEEPROM{};
    TInstrumentParStatistic FOpenedFileStatisticsEEPROM{};
    TInstrumentParBootstat FOpenedFileBootstatEEPROM{};
    bool FHasAutoCtrlStream = false;
    bool FAcqWithAutoLiqHndlr = false;
    bool FShowPressure = false;
    TBackupRecordsRead FBackupRecordsRead;  // of the last ReadBackupDataFromStream

private:
    class TBackgroundScheduler;
    class TBackupRecordJob;

    TBackupWriter& Writer();
    void StartBackupFile();
    void ResetBackupBookkeeping();
    void StartBackupRecord();
    void GatherBackupRecord(std::int64_t Budget);
    void PollBackupWriter();
    void BackupFailed(const std::string& Error);
    void BackupWritten();
    void RemoveEarlierBackupFiles();
    std::int64_t PieceCapacity() const;

    std::shared_ptr<IBackupAppender> FBackupAppender = std::make_shared<TBackupAppender>();
    std::int64_t FBackupPieceBytes = BackupPieceBytes;
    std::int64_t FBackupGeneration = 0;      // the writer's name of the current file
    bool FBackupFileOpen = false;            // the writer holds the current file open
    std::int32_t FBackupRecordsSeen = 0;     // records of the current file known on the disk
    std::int32_t FBackupRecordsAtOpen = 0;   // of those, the ones before the writer last opened it
    std::unique_ptr<TBackupRecordJob> FBackupRecordJob;
    std::unique_ptr<TMemoryStream> FBackupPiece;  // being gathered, not yet handed to the writer
    std::int64_t FBackupPieceCapacity = 0;        // of the pieces of the record being gathered
    std::vector<std::string> FEarlierBackupFiles;  // of this measurement, replaced by the current
    TBackupHealth FBackupHealth;
    TBackupEvent FBackupEvent = TBackupEvent::beNone;
};

template <typename T>
std::unique_ptr<T> MakeAcqDataCntnr(std::int32_t AnInstrumentVersion) {
    std::unique_ptr<T> container(new T(AnInstrumentVersion, TAcqDataContainer::TCreateKey()));
    container->Initialize();
    return container;
}

// ---- One chamber model each

// The one-sensor chamber.
class TAcqDataContainerKm : public TAcqDataContainer {
public:
    using TAcqDataContainer::TAcqDataContainer;
    std::string ChamberId() const override { return "TAcqDataContainerKm"; }
    std::int32_t MaxXtalCount() const override { return 1; }
    std::int32_t ChamberModel() const override { return 0; }
    std::int32_t DefaultResCountPerXtal() const override { return 9; }

protected:
    void SetRegistryPath() override;
};

// The entry model: one sensor with two resonances, always measured.
class TAcqDataContainerKz : public TAcqDataContainerKm {
public:
    using TAcqDataContainerKm::TAcqDataContainerKm;
    std::string ChamberId() const override { return "TAcqDataContainerKz"; }
    std::int32_t ChamberModel() const override { return 100; }
    std::int32_t DefaultResCountPerXtal() const override { return 2; }
    void ReadSettingsFromRegistry() override;

protected:
    void SetRegistryPath() override;
};

// The extreme-temperature chamber: the one-sensor chamber's settings.
class TAcqDataContainerXTR : public TAcqDataContainerKm {
public:
    using TAcqDataContainerKm::TAcqDataContainerKm;
    std::string ChamberId() const override { return "TAcqDataContainerXTR"; }
    std::int32_t ChamberModel() const override { return 6; }
};

// The four-sensor chamber, with the liquid-handler events and the controller's stream.
class TAcqDataContainerKt : public TAcqDataContainerKm {
public:
    TAcqDataContainerKt(std::int32_t AnInstrumentVersion, TCreateKey Key);
    std::string ChamberId() const override { return "TAcqDataContainerKt"; }
    std::int32_t MaxXtalCount() const override { return 4; }
    std::int32_t ChamberModel() const override { return 3; }

    // The series keeps the event; a pump event is also stamped into the notes.
    void AddLiqHndlrEvent(const TLiqPgrmEventPtr& AnEvent);
    // The whole of AutoInfo, from its start, whatever its position.
    void SetAutoInfo(TStream& AutoInfo);
    const TMemoryStream& AutoCtrlStream() const { return *FAutoCtrlStream; }
    void WriteSubclassRecord(TStream& Stream) override;
    void ReadSubclassRecord(TStream& Stream) override;

protected:
    void CreateContents() override;
    void SetRegistryPath() override;
};

// The four-sensor chamber in service mode: the temperature plot also shows the controller
// block ("HTC") and the board ("PCB").
class TAcqDataContainerKtDebug : public TAcqDataContainerKt {
public:
    using TAcqDataContainerKt::TAcqDataContainerKt;
    std::string ChamberId() const override { return "TAcqDataContainerKtDebug"; }
    std::int32_t ChamberModel() const override { return 5; }

protected:
    void CreateTemperatureSeries() override;
};

class EAcqDataCntnrError : public Exception {
public:
    using Exception::Exception;
};

// The reading step of opening a data file: the container the file holds, its FileName set.
// A four-sensor measurement stored under the one-sensor model (instrument version 4 or 5) is
// read again as one. Raises on any fault; nothing is left half-made.
std::unique_ptr<TAcqDataContainer> OpenAcqDataFile(const std::string& FileName);

} // namespace pellion
