// Backup reading and the recovery of backup files at start-up.
#include "acquisition/core/data/UBackupRecovery.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UVtTypes.h"
#include "common/UCmnFileUtils.h"
#include "common/UUserPrompts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace pellion {

namespace {

constexpr std::uint16_t BackupHeaderMaxVersion = 2;
constexpr const char* BackupExtension = ".~pd";
// Enough names for every corrupt file a lab could collect; beyond, the file stays as it is.
constexpr int MaxCorruptNameTries = 1000;

// "<name>.~crpt", else "<name> (2).~crpt", " (3)" and on: a corrupt file kept from an earlier
// start is never replaced. The hard link fails on an existing name where rename would not.
bool RenameToCorrupt(const fs::path& File, fs::path& NewName) {
    const fs::path stem = File.parent_path() / File.stem();
    for (int n = 1; n <= MaxCorruptNameTries; ++n) {
        const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
        fs::path candidate = stem;
        candidate += suffix + CorruptBackupExtension;
        if (::link(File.c_str(), candidate.c_str()) == 0) {
            ::unlink(File.c_str());
            NewName = candidate;
            return true;
        }
        if (errno == EEXIST)
            continue;
        // A file system without hard links: take the free name by checking first.
        std::error_code ec;
        if (fs::exists(candidate, ec) || ec)
            continue;
        fs::rename(File, candidate, ec);
        if (ec)
            return false;
        NewName = candidate;
        return true;
    }
    return false;
}

std::string CorruptBackupText(const std::string& FileName) {
    return std::string("The backup file") + "\r\n\r\n" + "\"" + FileName + "\"" + "\r\n\r\n" + "seems to be " +
           "corrupt. Its extension has been renamed to " + "\"" + CorruptBackupExtension + "\"" + ". If you " +
           "think that it might contain valuable information, please send it to " + SupportEmailAddress +
           " to see if " + "it can be salvaged.";
}

std::vector<fs::path> FindBackupFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(UserDataFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == BackupExtension && it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

void DeleteBackup(const fs::path& File) {
    std::error_code ec;
    fs::remove(File, ec);
    if (ec)
        AcqDataCntnrLog().Error("Could not delete the backup file \"{}\": {}", File.string(), ec.message());
}

bool SameFile(const fs::path& A, const fs::path& B) {
    std::error_code ec;
    return fs::weakly_canonical(A, ec) == fs::weakly_canonical(B, ec);
}

// The backup goes only when its measurement is safe in another file: a save over the backup's
// own name would have replaced it, and deleting it then would lose everything.
void DeleteBackupAfterSave(const fs::path& File, const TAcqDataContainer& Container) {
    std::error_code ec;
    if (Container.FileName().empty() || SameFile(File, Container.FileName()) || !fs::exists(Container.FileName(), ec)) {
        AcqDataCntnrLog().Error("The backup file \"{}\" is kept: the recovered data were not saved to another file",
                                File.string());
        return;
    }
    DeleteBackup(File);
}

// A kill between creating a backup and writing its head leaves an empty file: nothing was
// measured into it, so it is not corrupt data to send anyone.
bool RemoveIfEmpty(const fs::path& File) {
    std::error_code ec;
    if (fs::file_size(File, ec) != 0 || ec)
        return false;
    fs::remove(File, ec);
    if (ec)
        AcqDataCntnrLog().Error("Could not remove the empty backup file \"{}\": {}", File.string(), ec.message());
    else
        AcqDataCntnrLog().InfoMsg("Removed the empty backup file \"{}\"", File.string());
    return !ec;
}

void OfferRecoveredContainer(const fs::path& File, TAcqDataContainer& Container, IBackupRecoveryDialogs& Dialogs) {
    Dialogs.ShowRecoveredContainer(Container);
    try {
        if (Dialogs.AskYesNo("This backup data file was found. Do you want to save it now?")) {
            if (Dialogs.SaveRecoveredContainer(Container)) {
                AcqDataCntnrLog().InfoMsg("Recovered the backup \"{}\" into \"{}\"", File.string(), Container.FileName());
                DeleteBackupAfterSave(File, Container);
            } else {
                AcqDataCntnrLog().InfoMsg("The recovered backup \"{}\" was not saved; it is kept", File.string());
            }
        } else if (Dialogs.AskYesNo("Do you want to delete the backup file?")) {
            AcqDataCntnrLog().InfoMsg("The user deleted the backup \"{}\" without saving it", File.string());
            DeleteBackup(File);
        } else if (EndWithoutQuestionsBegun()) {  // the questions were answered by the end, not by a person
            AcqDataCntnrLog().InfoMsg("The program is ending: the backup \"{}\" is kept unsaved for the next start",
                                      File.string());
        } else {
            AcqDataCntnrLog().InfoMsg("The user kept the backup \"{}\" without saving it", File.string());
        }
    } catch (...) {
        Dialogs.ReleaseRecoveredContainer(Container);
        throw;
    }
    Dialogs.ReleaseRecoveredContainer(Container);
}

// What tells whether one backup holds another: the measurement (chamber and start) and the
// points of each resonance. A measurement's later file starts from all its points.
struct TBackupSummary {
    fs::path File;
    std::int32_t ChamberModel = 0;
    TDateTime Start = 0;
    std::vector<std::int32_t> Points;  // per resonance
};

TBackupSummary Summarize(const fs::path& File, TAcqDataContainer& Container) {
    TBackupSummary summary{File, Container.ChamberModel(), Container.AcqStartTime(), {}};
    for (const auto& res : Container.Xtals().Resonances())
        summary.Points.push_back(res->Series().Count());
    return summary;
}

bool Holds(const TBackupSummary& A, const TBackupSummary& B) {
    if (A.ChamberModel != B.ChamberModel || A.Start != B.Start || A.Points.size() != B.Points.size())
        return false;
    for (std::size_t i = 0; i < A.Points.size(); ++i)
        if (A.Points[i] < B.Points[i])
            return false;
    return true;
}

// The file another backup of the same measurement holds whole (of two equal ones, the first
// by name), or none.
const TBackupSummary* HeldBy(const TBackupSummary& Backup, const std::vector<TBackupSummary>& All) {
    for (const TBackupSummary& other : All)
        if (&other != &Backup && Holds(other, Backup) && (!Holds(Backup, other) || Backup.File < other.File))
            return &other;
    return nullptr;
}

// Reads each backup; one that cannot be read is renamed and told about. The answer summarizes
// the readable ones.
std::vector<TBackupSummary> ReadableBackups(IBackupRecoveryDialogs& Dialogs) {
    std::vector<TBackupSummary> readable;
    for (const fs::path& file : FindBackupFiles()) {
        if (RemoveIfEmpty(file))
            continue;
        std::unique_ptr<TAcqDataContainer> container;
        if (ReadBackupFile(file.string(), container)) {
            readable.push_back(Summarize(file, *container));
            continue;
        }
        container.reset();
        fs::path newName;
        if (RenameToCorrupt(file, newName))
            AcqDataCntnrLog().InfoMsg("The backup \"{}\" cannot be read: renamed to \"{}\"", file.string(),
                                      newName.string());
        else
            AcqDataCntnrLog().Error("Could not rename the corrupt backup file \"{}\"", file.string());
        Dialogs.ShowInformation(CorruptBackupText(file.string()));
    }
    return readable;
}

} // namespace

void CreateAcqDataCntnrFromStream(TStream& Stream, std::unique_ptr<TAcqDataContainer>& Container,
                                  const std::string& FileName) {
    const std::uint16_t version = ReadBlockHeader(bidAcqData, BackupHeaderMaxVersion, Stream);
    if (version == 0) {
        // The first backups were of the four-sensor chamber only, and named it.
        Container = MakeAcqDataCntnr<TAcqDataContainerKt>(0);
        ReadAnsiStr(Stream);
        return;
    }
    switch (ReadInt32(Stream)) {
    case 0:
    case 11: Container = MakeAcqDataCntnr<TAcqDataContainerKm>(0); break;
    case 3: Container = MakeAcqDataCntnr<TAcqDataContainerKt>(0); break;
    case 5: Container = MakeAcqDataCntnr<TAcqDataContainerKtDebug>(0); break;
    case 6: Container = MakeAcqDataCntnr<TAcqDataContainerXTR>(0); break;
    case 100: Container = MakeAcqDataCntnr<TAcqDataContainerKz>(0); break;
    default:
        throw EAcqDataCntnrError(
            "Unimplemented Controler version in stream. This version of Pellion cannot read the file " + FileName);
    }
}

bool ReadBackupFile(const std::string& FileName, std::unique_ptr<TAcqDataContainer>& Container) {
    std::error_code ec;
    Assert(fs::exists(FileName, ec), "No temporary data file found. Please check that the file " + FileName +
                                         " exists and is not corrupted.");
    try {
        std::unique_ptr<TFileStream> file = OpenProgramFile(FileName);
        CreateAcqDataCntnrFromStream(*file, Container, FileName);
        Container->ReadBackupDataFromStream(*file);
        Container->SetFileName(RecoveredDataFileName(FileName));
        return true;
    } catch (const std::exception& E) {
        AcqDataCntnrLog().Exception(E, "Could not read the backup file \"{}\"", FileName);
        return false;
    }
}

std::string RecoveredDataFileName(const std::string& BackupFileName) {
    return GetUniqueFileName(RemoveFileExt(BackupFileName), DataFileExtension);
}

// A backup that a later one of the same measurement holds whole is a piece of it (a file that
// a failure left behind): it goes without a question, and only the whole one is offered.
void RecoverBackupFiles(IBackupRecoveryDialogs& Dialogs) {
    const std::vector<TBackupSummary> backups = ReadableBackups(Dialogs);
    for (const TBackupSummary& backup : backups) {
        if (const TBackupSummary* holder = HeldBy(backup, backups)) {
            AcqDataCntnrLog().InfoMsg("Deleted the backup \"{}\": \"{}\" holds all of its measurement",
                                      backup.File.string(), holder->File.string());
            DeleteBackup(backup.File);
            continue;
        }
        std::unique_ptr<TAcqDataContainer> container;
        if (!ReadBackupFile(backup.File.string(), container))
            continue;  // read a moment ago; it stays for the next start
        AcqDataCntnrLog().InfoMsg("Offering the backup \"{}\" for saving", backup.File.string());
        OfferRecoveredContainer(backup.File, *container, Dialogs);
    }
}

} // namespace pellion
