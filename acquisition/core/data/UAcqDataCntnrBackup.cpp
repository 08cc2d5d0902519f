// The file life of an acquisition: the periodic backup file and the decay files.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UVtTypes.h"

#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

constexpr std::uint16_t AcqBackupHeaderVersion = 1;

} // namespace

void TAcqDataContainer::InitiateAcquisition() {
    TDateTime now = 0;
    CurrentAcqClockNow(now);
    FTimeToSaveBackupData = now + FBackupSavePeriod;
    FBackupDataStream.reset();
    FBackupFileInitiated = false;
    FDecayBaseFileName.clear();
}

void TAcqDataContainer::SaveBackupDataIfTime() {
    TDateTime now = 0;
    if (!CurrentAcqClockNow(now) || now <= FTimeToSaveBackupData)
        return;
    SaveBackupData();
    CurrentAcqClockNow(now);
    FTimeToSaveBackupData = now + FBackupSavePeriod;
}

// A backup that cannot be written must never stop the acquisition: the error is logged and the
// next period starts a new file.
void TAcqDataContainer::SaveBackupData() {
    try {
        if (!FBackupFileInitiated)
            StartBackupFile();
        else if (!FBackupDataStream)  // closed when the acquisition ended; the file goes on
            FBackupDataStream = OpenFileForAppend(FBackupDataFile);
        TMemoryStream record;
        WriteBackupDataToStream(record);
        AppendBackupRecord(*FBackupDataStream, record);
        return;
    } catch (const std::exception& E) {
        AcqDataCntnrLog().Exception(E, "Could not save backup data to \"{}\"", FBackupDataFile);
    } catch (...) {
        AcqDataCntnrLog().Error("Could not save backup data to \"{}\"", FBackupDataFile);
    }
    FBackupDataStream.reset();  // a growing file keeps what reached it
    FBackupFileInitiated = false;
}

// Every file starts from nothing: its first record carries every point, so each backup file
// can be read back on its own.
void TAcqDataContainer::StartBackupFile() {
    FBackupDataStream.reset();
    FBackupDataFile = BackupDataFileName();
    ResetBackupBookkeeping();
    std::unique_ptr<TDataFileStream> file = CreateProgramFile(FBackupDataFile, TFileSaveMode::fsmGrowInPlace);
    try {
        TMemoryStream header;
        WriteBackupDataHeaderToStream(header);
        AppendBackupRecord(*file, header);
    } catch (...) {
        // A file without its backup header holds nothing; left behind, it would only be
        // reported as corrupt at the next start.
        file.reset();
        std::error_code ec;
        std::filesystem::remove(FBackupDataFile, ec);
        throw;
    }
    FBackupDataStream = std::move(file);
    FBackupFileInitiated = true;
}

void TAcqDataContainer::ResetBackupBookkeeping() {
    for (const auto& res : FXtals->Resonances())
        res->ResetBackupBookkeeping();
    FActTemperatureSeries->ResetCurrentBackupIndex();
    FActPressureSeries->ResetCurrentBackupIndex();
}

void TAcqDataContainer::AppendBackupRecord(TFileStream& File, const TMemoryStream& Record) {
    File.WriteBuffer(Record.Memory(), Record.Size());
    File.Sync();
}

void TAcqDataContainer::FinalizeAcquisition() {
    if (!FBackupDataStream)
        return;
    try {
        FBackupDataStream->Close();
    } catch (const std::exception& E) {
        AcqDataCntnrLog().Exception(E, "Could not close the backup file \"{}\"", FBackupDataFile);
    }
    FBackupDataStream.reset();
}

void TAcqDataContainer::SetAcqStopped() {
    FUnsaved = true;
    FAcqStopped = true;
    SetAcqRunning(false);
}

void TAcqDataContainer::DeleteBackupFileIfExists() {
    FBackupDataStream.reset();
    FBackupFileInitiated = false;
    if (FBackupDataFile.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(FBackupDataFile, ec);
    if (ec)
        AcqDataCntnrLog().Error("Could not delete the backup file \"{}\": {}", FBackupDataFile, ec.message());
    FBackupDataFile.clear();
}

// ---- The backup file's blocks

void TAcqDataContainer::WriteBackupDataHeaderToStream(TStream& Stream) {
    WriteBlockHeader(bidAcqData, AcqBackupHeaderVersion, Stream);
    WriteInt32(ChamberModel(), Stream);
    WriteDouble(AcqStartTime(), Stream);
    FFiler->WriteToStream(Stream);
    FXtals->WriteBackupDataHeaderToStream(Stream);
}

void TAcqDataContainer::WriteBackupDataToStream(TStream& Stream) {
    WriteBlockHeader(bidAcqBackupRecord, AcqBackupRecordVersion, Stream);
    FXtals->WriteBackupDataToStream(Stream);
    WriteTemperatureBackupToStream(Stream);
    FNotes->WriteBackupToStream(Stream);
}

// The set temperatures are few and may change behind the last record: they go whole.
void TAcqDataContainer::WriteTemperatureBackupToStream(TStream& Stream) {
    WriteBlockHeader(bidTemperatureData, TemperatureBlockVersion, Stream);
    FSetTemperatureSeries->SaveToStream(Stream);
    FActTemperatureSeries->AddBackupDataToStream(Stream);
    FActPressureSeries->AddBackupDataToStream(Stream);
}

// ---- Decay files

void TAcqDataContainer::SaveDecay(std::int32_t XtalIndex, std::int32_t Overtone,
                                  const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                                  double LastFitPar1, double LastFitPar0) {
    if (FDecayBaseFileName.empty())
        FDecayBaseFileName = NewDecayFolderBaseName();
    AppendDecayToFile(FDecayBaseFileName, XtalIndex, Overtone, Measurement, FitResults, LastFitPar1, LastFitPar0);
}

} // namespace pellion
