#pragma once
// Whole-file reads and crash-safe whole-file saves of the settings stores and copies.
// A save writes a temporary file beside the target, flushes it to disk and renames it over
// the target, so a crash at any moment leaves either the old content or the new, never a mix.
// Where the file system allows (O_TMPFILE) the temporary file has no name until it is put in
// place, so a killed save leaves nothing behind; elsewhere it is named after its process
// (".<name>.tmp-<pid>-<n>") and the next save in that folder removes those of processes that
// have ended. Thread-safe (no shared state but the report hook).

#include <functional>
#include <string>
#include <string_view>

namespace pellion {

// ---- Reports
// What the file layer must not drop silently but cannot raise (a save abandoned without a
// commit, a registry save that failed in a destructor) goes to a hook; the logging facade
// installs one that logs an error. Reports made while no hook is set are kept (the last 64)
// and handed to the next hook set. A hook must not throw; what it throws is dropped.
using TFileErrorReport = std::function<void(const std::string& Msg)>;
void SetFileErrorReport(TFileErrorReport Report);  // an empty function removes the hook
void ReportFileError(const std::string& Msg) noexcept;

// ---- Whole files

// False when the file does not exist; any other failure raises EOSError.
bool ReadWholeFile(const std::string& FileName, std::string& Content);
// Reads an open file to its end in chunks handed to Sink; a read error raises EOSError naming
// FileName.
void ReadChunks(int Fd, const std::string& FileName, const std::function<void(std::string_view)>& Sink);

// Replaces FileName by Content; an existing file keeps its permission bits, a new one gets
// NewFileMode (less the umask). Failures raise EOSError and leave the old file untouched.
void WriteFileAtomically(const std::string& FileName, std::string_view Content, unsigned NewFileMode = 0666);

// ---- A save in progress

enum class TTempPlacement {
    tpUnnamedWherePossible,  // O_TMPFILE, or a named file where the file system has none
    tpNamed,                 // always named: file systems without O_TMPFILE, and their tests
};

// The new content of Target, written through Handle() or Write(), reaches Target only by a
// commit. Destroyed without one, the save is dropped and Target keeps its content; a dropped
// save that holds data is reported (ReportFileError), except while an exception unwinds the
// stack, which tells the caller already. Failures raise EOSError and leave Target untouched.
// Not thread-safe: one owner.
class TAtomicFile {
public:
    explicit TAtomicFile(std::string Target, unsigned NewFileMode = 0666,
                         TTempPlacement Placement = TTempPlacement::tpUnnamedWherePossible);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    const std::string& Target() const { return FTarget; }
    int Handle() const { return FFd; }  // -1 once committed or dropped
    bool Named() const { return !FTempName.empty(); }
    bool Committed() const { return FCommitted; }

    void Write(std::string_view Bytes);
    // Flushes the content to disk and puts it in Target's place. With KeepTargetMode an
    // existing Target keeps its permission bits; without, the file keeps the ones it has.
    void Commit(bool KeepTargetMode = true);
    // The same, but only where no file named Target exists at that moment: false (and the
    // save dropped, unreported) when one does, even one that another writer made after
    // every earlier look.
    bool CommitIfAbsent();

private:
    std::string PlaceUnderTempName();
    void Drop() noexcept;

    std::string FTarget;
    std::string FTempName;  // empty while the file has no name
    int FFd = -1;
    bool FCommitted = false;
    int FUncaughtAtStart;
};

// ---- Pieces shared with the data files of the tagged stream

// A fresh temporary file in the target's folder, named after this process and opened
// read-write (-1 with errno set when it cannot be made). Removes the stale temporary files
// of that folder first (RemoveStaleTempFiles).
int CreateTempFileBeside(const std::string& Target, std::string& TempName, unsigned NewFileMode = 0666);
// Removes from Folder the temporary files of our saves (".<name>.tmp-<pid>-<n>") whose
// process no longer exists; nothing else is touched. Best effort: what cannot be removed stays.
void RemoveStaleTempFiles(const std::string& Folder) noexcept;
// After a rename: the folder entry flushed, so that the rename itself survives a crash.
void SyncFolderOf(const std::string& FileName);

} // namespace pellion
