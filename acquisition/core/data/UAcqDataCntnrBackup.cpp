// The file life of an acquisition: the periodic backup file and the decay files.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UVtTypes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

constexpr std::uint16_t AcqBackupHeaderVersion = 1;

} // namespace

TAcqDataContainer::~TAcqDataContainer() = default;

// ---- A record gathered a piece at a time

// One backup record, as WriteBackupDataToStream writes it, gathered over several calls: the
// resonances' heads, the temperatures and the notes are taken at once, when the record is
// due, and the bookkeeping moves on then; the points, which only ever grow behind the
// recorded ends, are copied a piece at a time straight from the series.
class TAcqDataContainer::TBackupRecordJob {
public:
    explicit TBackupRecordJob(TAcqDataContainer& Container) {
        WriteBlockHeader(bidAcqBackupRecord, AcqBackupRecordVersion, FHead);
        for (std::int32_t x = 0; x < Container.FXtals->Count(); ++x)
            for (const auto& res : Container.FXtals->Items(x).Resonances()) {
                TPart part{res, {}, 0};
                part.Head = res->TakeBackupChunkHead(part.From);
                FParts.push_back(std::move(part));
            }
        Container.WriteTemperatureBackupToStream(FTail);
        Container.FNotes->WriteBackupToStream(FTail);
    }

    // Gathers into Out until it holds Limit bytes (all of the record when Limit < 0); true once
    // the record is whole. EAcqDataCntnrError when a series lost points the record still needs.
    bool Gather(std::int64_t Limit, TMemoryStream& Out) {
        FOut = &Out;
        if (FHead.Size() > 0) {
            FOut->WriteBuffer(FHead.Memory(), FHead.Size());
            FHead.Clear();
        }
        const std::int64_t Budget = Limit;
        const auto left = [&] { return Budget < 0 || FOut->Size() < Budget; };
        while (FPart < FParts.size() && left()) {
            const TPart& part = FParts[FPart];
            const std::int64_t count = part.Head.NewPointCount;
            if (FArray < 0) {
                WriteResBackupChunkHead(part.Head, *FOut);
                if (count <= 0) {
                    ++FPart;
                    continue;
                }
                FArray = 0;
                FDone = 0;
                WriteDoubleArrayHead(count, *FOut);
            }
            const std::int64_t room = Budget < 0 ? count : std::max<std::int64_t>(1, (Budget - FOut->Size()) / 8);
            const std::int64_t n = std::min(count - FDone, room);
            CopyPoints(part, n);
            FDone += n;
            if (FDone < count)
                continue;
            FDone = 0;
            if (++FArray < 3) {
                WriteDoubleArrayHead(count, *FOut);
            } else {
                FArray = -1;
                ++FPart;
            }
        }
        if (FPart < FParts.size())
            return false;
        FOut->WriteBuffer(FTail.Memory(), FTail.Size());
        FTail.Clear();
        return true;
    }

private:
    struct TPart {
        std::shared_ptr<TResonance> Res;
        TResBackupChunk Head;  // without its points
        std::int32_t From;     // the series index of its first point
    };

    void CopyPoints(const TPart& Part, std::int64_t Count) {
        TResSeries& series = Part.Res->Series();
        series.AcquireAttributes();
        try {
            const TDoubleArray& values =
                FArray == 0 ? series.GetXValues() : FArray == 1 ? series.AcqFreqs() : series.AcqDis();
            const std::int64_t from = std::int64_t(Part.From) + FDone;
            if (series.Count() < from + Count || std::int64_t(values.size()) < from + Count)
                throw EAcqDataCntnrError("The points of resonance " + std::to_string(Part.Head.Index) +
                                         " changed while their backup was written");
            WriteDoubleValues(values.data() + from, Count, *FOut);
        } catch (...) {
            series.ReleaseAttributes();
            throw;
        }
        series.ReleaseAttributes();
    }

    std::vector<TPart> FParts;
    std::size_t FPart = 0;
    std::int32_t FArray = -1;  // -1 before the part's head, then times, frequencies, dissipations
    std::int64_t FDone = 0;    // values of the current array gathered
    TMemoryStream FHead;       // the record's block header, until the first gathering
    TMemoryStream FTail;       // the temperatures and notes, behind the resonances
    TMemoryStream* FOut = nullptr;  // where the current gathering goes
};

// ---- The acquisition's backup

void TAcqDataContainer::InitiateAcquisition() {
    FAcqInitiated = true;
    TDateTime now = 0;
    CurrentAcqClockNow(now);
    FTimeToSaveBackupData = now + FBackupSavePeriod;
    FBackupRecordJob.reset();
    FBackupPiece.reset();
    if (FBackupWriter)
        FBackupWriter->Close();
    FBackupFileOpen = false;
    FBackupFileInitiated = false;
    FBackupHealth = TBackupHealth();
    FBackupEvent = TBackupEvent::beNone;
    FDecayBaseFileName.clear();
    FDecayFiler.Clear();
}

void TAcqDataContainer::SetBackupAppender(std::shared_ptr<IBackupAppender> Appender) {
    Assert(FBackupWriter == nullptr, "The backup appender is set before the first backup");
    FBackupAppender = std::move(Appender);
}

TBackupWriter& TAcqDataContainer::Writer() {
    if (!FBackupWriter)
        FBackupWriter = std::make_unique<TBackupWriter>(FBackupAppender);
    return *FBackupWriter;
}

bool TAcqDataContainer::BackupRecordPending() const {
    return FBackupRecordJob || (FBackupWriter && FBackupWriter->State().PendingBytes > 0);
}

void TAcqDataContainer::SaveBackupDataIfTime() {
    PollBackupWriter();
    if (FBackupRecordJob) {
        GatherBackupRecord(FBackupPieceBytes);
        return;
    }
    TDateTime now = 0;
    if (!CurrentAcqClockNow(now) || now <= FTimeToSaveBackupData)
        return;
    StartBackupRecord();
    GatherBackupRecord(FBackupPieceBytes);
    CurrentAcqClockNow(now);
    FTimeToSaveBackupData = now + FBackupSavePeriod;
}

// A backup that cannot be written must never stop the acquisition: the failure is kept for the
// user and the next period starts a new file.
void TAcqDataContainer::SaveBackupData() {
    FlushBackup();
    StartBackupRecord();
    FlushBackup();
}

void TAcqDataContainer::StartBackupRecord() {
    try {
        if (!FBackupFileInitiated) {
            StartBackupFile();
        } else if (!FBackupFileOpen) {  // closed when the acquisition ended; the file goes on
            FBackupGeneration = Writer().Open(OpenFileForAppend(FBackupDataFile));
            FBackupFileOpen = true;
            FBackupRecordsAtOpen = FBackupRecordsSeen;
        }
        FBackupPieceCapacity = PieceCapacity();
        FBackupRecordJob = std::make_unique<TBackupRecordJob>(*this);
    } catch (const std::exception& E) {
        BackupFailed(E.what());
    }
}

// Pieces go to the writer as they fill, while it keeps up; the last with the record's end.
void TAcqDataContainer::GatherBackupRecord(std::int64_t Budget) {
    if (!FBackupRecordJob)
        return;
    try {
        if (Budget >= 0 && Writer().State().PendingBytes > std::max(BackupMaxPendingBytes, 8 * FBackupPieceBytes))
            return;
        if (!FBackupPiece) {
            FBackupPiece = Writer().TakeBuffer(FBackupPieceCapacity);
            if (!FBackupPiece && Budget >= 0)
                return;  // the writer makes one meanwhile
            if (!FBackupPiece)
                FBackupPiece = std::make_unique<TMemoryStream>();
        }
        const bool whole = FBackupRecordJob->Gather(Budget, *FBackupPiece);
        if (whole || FBackupPiece->Size() >= FBackupPieceBytes)
            Writer().Append(std::move(FBackupPiece), whole);
        if (whole)
            FBackupRecordJob.reset();
    FBackupPiece.reset();
    } catch (const std::exception& E) {
        BackupFailed(E.what());
    }
}

// Whatever is being gathered, gathered whole and on the disk.
void TAcqDataContainer::FlushBackup() {
    GatherBackupRecord(-1);
    if (FBackupWriter)
        FBackupWriter->WaitUntilIdle();
    PollBackupWriter();
}

// Every file starts from nothing: its first record carries every point, so each backup file
// can be read back on its own. The file before it stays until this one holds a record.
void TAcqDataContainer::StartBackupFile() {
    std::error_code ec;
    if (!FBackupDataFile.empty() && std::filesystem::exists(FBackupDataFile, ec))
        FEarlierBackupFiles.push_back(FBackupDataFile);
    FBackupDataFile = BackupDataFileName();
    ResetBackupBookkeeping();
    auto header = std::make_unique<TMemoryStream>();
    WriteBackupDataHeaderToStream(*header);
    std::unique_ptr<TFileStream> file = CreateProgramFile(FBackupDataFile, TFileSaveMode::fsmGrowInPlace);
    FBackupGeneration = Writer().Open(std::move(file));
    FBackupFileOpen = true;
    FBackupRecordsSeen = 0;
    FBackupRecordsAtOpen = 0;
    FBackupFileInitiated = true;
    Writer().Append(std::move(header), false);
}

void TAcqDataContainer::ResetBackupBookkeeping() {
    for (const auto& res : FXtals->Resonances())
        res->ResetBackupBookkeeping();
    FActTemperatureSeries->ResetCurrentBackupIndex();
    FActPressureSeries->ResetCurrentBackupIndex();
}

// What the writer did with the current file since the last look.
void TAcqDataContainer::PollBackupWriter() {
    if (!FBackupWriter || !FBackupFileInitiated)
        return;
    const TBackupWriterState state = FBackupWriter->State();
    if (state.FileGeneration != FBackupGeneration)
        return;  // the writer has not taken the file yet
    if (FBackupRecordsAtOpen + state.RecordsWritten > FBackupRecordsSeen) {
        FBackupRecordsSeen = FBackupRecordsAtOpen + state.RecordsWritten;
        BackupWritten();
    }
    if (state.Failed)
        BackupFailed(state.Error);
}

// A piece of the next record (the record when it is smaller), and what a budget may overrun it
// by: the heads between the arrays.
std::int64_t TAcqDataContainer::PieceCapacity() const {
    std::int64_t points = 0;
    for (const auto& res : FXtals->Resonances())
        points += std::max<std::int64_t>(0, std::int64_t(res->Series().Count()) - res->LastBackupSavedResIndex() - 1);
    return std::min(FBackupPieceBytes, points * 3 * 8) + 64 * 1024;
}

void TAcqDataContainer::BackupWritten() {
    if (FBackupHealth.Failing) {
        AcqDataCntnrLog().InfoMsg("Backups are written again, to \"{}\", after {} that failed", FBackupDataFile,
                                  FBackupHealth.FailedCount);
        FBackupEvent = TBackupEvent::beRestored;
    }
    if (FBackupRecordsSeen == 1)
        AcqDataCntnrLog().InfoMsg("The backup of the measurement is in \"{}\"", FBackupDataFile);
    FBackupHealth.Failing = false;
    FBackupHealth.FailedCount = 0;
    FBackupHealth.Error.clear();
    FBackupHealth.FailedFile.clear();
    FBackupHealth.LastWritten = Now();
    FBackupHealth.LastWrittenFile = FBackupDataFile;
    RemoveEarlierBackupFiles();
    if (!FBackupRecordJob)
        FBackupWriter->ReleaseBuffers();  // the long record is done: its memory goes
}

// A newer file holds every point of the earlier ones: they would only be offered again, as a
// piece of this measurement, after a crash.
void TAcqDataContainer::RemoveEarlierBackupFiles() {
    std::vector<std::string> kept;
    for (const std::string& file : FEarlierBackupFiles) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (ec) {
            AcqDataCntnrLog().Error("Could not delete the replaced backup file \"{}\": {}", file, ec.message());
            kept.push_back(file);
        } else {
            AcqDataCntnrLog().InfoMsg("Deleted the backup file \"{}\": \"{}\" holds all of it", file, FBackupDataFile);
        }
    }
    FEarlierBackupFiles = std::move(kept);
}

// The file is given up; one without a whole record holds nothing an earlier file does not, so
// it goes, and the earlier one is again the measurement's backup.
void TAcqDataContainer::BackupFailed(const std::string& Error) {
    FBackupRecordJob.reset();
    FBackupPiece.reset();
    const bool wasFailing = FBackupHealth.Failing;
    FBackupHealth.Failing = true;
    ++FBackupHealth.FailedCount;
    FBackupHealth.Error = Error;
    FBackupHealth.FailedFile = FBackupDataFile;
    if (!wasFailing) {
        FBackupEvent = TBackupEvent::beFailed;
        AcqDataCntnrLog().Error("Could not save backup data to \"{}\": {}. The measurement goes on; a new backup "
                                "file is tried every period",
                                FBackupDataFile, Error);
    } else {
        AcqDataCntnrLog().Error("Backup still failing ({} in a row), \"{}\": {}", FBackupHealth.FailedCount,
                                FBackupDataFile, Error);
    }
    if (FBackupWriter) {
        FBackupWriter->Drop();
        FBackupWriter->WaitUntilIdle();
    }
    FBackupFileOpen = false;
    if (FBackupFileInitiated && FBackupRecordsSeen == 0 && !FBackupDataFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(FBackupDataFile, ec);
        FBackupDataFile = FEarlierBackupFiles.empty() ? std::string() : FEarlierBackupFiles.back();
        if (!FEarlierBackupFiles.empty())
            FEarlierBackupFiles.pop_back();
    }
    FBackupFileInitiated = false;
}

void TAcqDataContainer::FinalizeAcquisition() {
    FlushBackup();
    if (FBackupWriter) {
        FBackupWriter->Close();
        FBackupWriter->WaitUntilIdle();
    }
    FBackupFileOpen = false;
}

// The stop only closed the backup: the points since its last record are in no file yet.
void TAcqDataContainer::BackUpIfStoppedUnsaved() {
    if (!StoppedAcqUnsaved())
        return;
    SaveBackupData();
    FinalizeAcquisition();
}

void TAcqDataContainer::SetAcqStopped() {
    FUnsaved = true;
    FAcqStopped = true;
    SetAcqRunning(false);
}

void TAcqDataContainer::DeleteBackupFileIfExists() {
    FBackupRecordJob.reset();
    FBackupPiece.reset();
    if (FBackupWriter) {
        FBackupWriter->Drop();
        FBackupWriter->WaitUntilIdle();
    }
    FBackupFileOpen = false;
    FBackupFileInitiated = false;
    std::vector<std::string> files = std::move(FEarlierBackupFiles);
    FEarlierBackupFiles.clear();
    if (!FBackupDataFile.empty())
        files.push_back(FBackupDataFile);
    FBackupDataFile.clear();
    for (const std::string& file : files) {
        std::error_code ec;
        if (!std::filesystem::remove(file, ec) && !ec)
            continue;  // there was none
        if (ec)
            AcqDataCntnrLog().Error("Could not delete the backup file \"{}\": {}", file, ec.message());
        else
            AcqDataCntnrLog().InfoMsg("Deleted the backup file \"{}\"", file);
    }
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
    FDecayFiler.AppendDecayToFile(FDecayBaseFileName, XtalIndex, Overtone, Measurement, FitResults, LastFitPar1,
                                  LastFitPar0);
}

} // namespace pellion
