/*
 * Builds the text of an exception report, appends it to the report file in a single write, and
 * packs that file into a zip archive beside it together with the controller's error log, a
 * screenshot and a fatal-signal note. ChooseBugArchive first picks the archive to extend or start.
 * WriteBugReport then appends the text, reads the whole report file back as a growing entry, and
 * saves the archive atomically, narrowing both files to the owner's read and write.
 * ReportPreviousFatalSignal takes the same path for a note left by a crashed run. It picks the
 * archive before building the message, so the message can name the entry the note will get, and it
 * clears the note only after the write succeeded.
 */
#include "acquisition/control/reports/UBugReport.h"

#include "acquisition/control/reports/UBugReportArchive.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "common/UCmnFileUtils.h"
#include "platform/AtomicFile.h"
#include "platform/FatalSignalNote.h"
#include "platform/TermiosPort.h"  // TUniqueFd
#include "rtl/DelphiRtl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pellion {

namespace {

// Ends every line of BugReportText, including the blank lines around the stacks.
constexpr const char* ReportEol = "\r\n";

// Entries carry no folder, so only the last path component is kept: "/logs/run.txt" gives
// "run.txt".
std::string EntryNameOf(const std::string& FileName) {
    return std::filesystem::path(FileName).filename().string();
}

// The reports hold stacks, paths and the instrument's serial: for the user alone, as the archive.
constexpr mode_t ReportFileMode = S_IRUSR | S_IWUSR;

// errno is read before the message is built, because building it can change errno; the code also
// travels with the EOSError.
[[noreturn]] void RaiseReportError(const std::string& FileName) {
    const int code = errno;
    throw EOSError("Cannot write the bug report \"" + FileName + "\": " + std::strerror(code), code);
}

// One report in one write: a crash while writing leaves the earlier reports whole. A report file
// of an earlier version, made readable by all, is narrowed on the way.
void AppendReportText(const std::string& ReportFileName, const std::string& Text) {
    // O_NOFOLLOW makes open fail on a symbolic link instead of writing through it, and O_APPEND
    // places each write at the current end. The mode applies only when the file is created, hence
    // the fchmod.
    TUniqueFd fd(::open(ReportFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, ReportFileMode));
    if (!fd.valid() || ::fchmod(fd.get(), ReportFileMode) != 0)
        RaiseReportError(ReportFileName);
    // write may take fewer bytes than asked. The loop resumes at the offset, retries after a
    // signal interruption, and raises on an error or a zero return, which would otherwise loop
    // forever.
    std::size_t written = 0;
    while (written < Text.size()) {
        const ssize_t n = ::write(fd.get(), Text.data() + written, Text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            RaiseReportError(ReportFileName);
        written += std::size_t(n);
    }
    // The appended text reaches the disk before the archive that copies it is replaced.
    if (::fsync(fd.get()) != 0)
        RaiseReportError(ReportFileName);
}

// The report file, holding every report appended so far, and the error log are marked Grows, so
// each replaces its own earlier entry. The screenshot and the note do not grow, so a name already
// taken gives "name (2).ext". The log is attached only for a ready controller whose file could be
// read.
std::vector<TArchiveEntry> ArchiveEntries(const std::string& ReportFileName, const TBugReport& Report) {
    std::vector<TArchiveEntry> entries;
    std::string reportFile;
    ReadWholeFile(ReportFileName, reportFile);
    entries.push_back({EntryNameOf(ReportFileName), std::move(reportFile), true});
    const std::string& errorLog = Report.Controller.ErrorLogFileName;
    std::string errorLogContent;
    if (Report.Controller.Ready && !errorLog.empty() && ReadWholeFile(errorLog, errorLogContent))
        entries.push_back({EntryNameOf(errorLog), std::move(errorLogContent), true});
    if (!Report.ScreenShotPng.empty())
        entries.push_back({BugReportScreenShotEntry, Report.ScreenShotPng});
    if (!Report.FatalSignalNote.empty())
        entries.push_back({Report.FatalSignalNoteEntryName, Report.FatalSignalNote});
    return entries;
}

// RFC 3986: everything but the unreserved characters is escaped.
std::string PercentEncoded(const std::string& Text) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High nibble first, then low: '@' is 0x40, so c >> 4 = 4 and c & 15 = 0, giving
            // "%40".
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string BugReportInstrumentLine(const TBugReportController& Controller) {
    // Trimming first means a serial of only spaces counts as none, as does a ready controller
    // without a serial.
    const std::string serial = Trim(Controller.InstrumentSerialNumber);
    if (Controller.Ready && !serial.empty())
        return "Instrument serial:" + serial;
    return "Instrument not initialized";
}

// Fixed field order with aligned colons; a 60-dash line closes each report so that appended
// reports stay apart in the file.
std::string BugReportText(const TBugReport& Report) {
    std::string text;
    text += "Date/time         : " + FormatDateTime("yyyy-mm-dd hh:nn:ss", Report.Time) + ReportEol;
    text += "Program version   : " + Report.ProgramVersion + ReportEol;
    text += "Exception class   : " + Report.ExceptionClass + ReportEol;
    text += "Exception message : " + Report.Message + ReportEol;
    text += BugReportInstrumentLine(Report.Controller) + ReportEol;
    text += std::string("Additional info not available") + ReportEol;
    if (!Report.ThreadStacks.empty())
        text += ReportEol + Report.ThreadStacks + ReportEol;
    text += std::string(60, '-') + ReportEol;
    return text;
}

// The archive keeps every earlier report: this one is added to it.
TBugArchiveTarget ChooseBugArchive(const std::string& ReportFileName) {
    // replace_filename keeps the report file's folder and swaps only the name.
    const std::filesystem::path archive = std::filesystem::path(ReportFileName).replace_filename(BugArchiveFileName);
    std::error_code ec;
    // A missing archive with no error from the check means a new one with empty Earlier. An error
    // in the check falls through to the read, which then fails into a numbered name.
    if (!std::filesystem::exists(archive, ec) && !ec)
        return {archive.string(), {}};
    TBugArchiveTarget target{archive.string(), {}};
    try {
        // An empty file counts as unreadable, because an empty Earlier would mean a new archive
        // written over it.
        if (!ReadWholeFile(target.FileName, target.Earlier) || target.Earlier.empty())
            throw EZipArchiveError("Could not read the earlier archive");
        (void)FreeEntryName(target.Earlier, FatalSignalNoteEntry);  // raises when it is no archive
        return target;
    } catch (const std::exception&) {  // unreadable (EOSError) or no archive (EZipArchiveError)
        // The first test is the archive's own name, which exists, so counting starts at " (2)". If
        // that is taken too, " (3)" follows. The unreadable file is never overwritten.
        for (int n = 2; std::filesystem::exists(target.FileName, ec); ++n)
            target.FileName = (archive.parent_path() /
                               (archive.stem().string() + " (" + std::to_string(n) + ")" + archive.extension().string()))
                                  .string();
        return {target.FileName, {}};
    }
}

TBugReportFiles WriteBugReport(const std::string& ReportFileName, const TBugReport& Report,
                               const TBugArchiveTarget& Target) {
    // Appending first makes the report file read back by ArchiveEntries include this report.
    AppendReportText(ReportFileName, BugReportText(Report));
    const TBugReportFiles files{ReportFileName, Target.FileName};
    const std::vector<TArchiveEntry> entries = ArchiveEntries(ReportFileName, Report);
    // An empty Earlier starts a new archive; otherwise the earlier entries are kept and these are
    // added.
    const std::string bytes = Target.Earlier.empty() ? MakeZipArchive(entries) : AddToZipArchive(Target.Earlier, entries);
    WriteFileAtomically(files.ArchiveFileName, bytes, ReportFileMode);
    // A save keeps the mode of the file it replaces; an archive of an earlier version may be wider.
    if (::chmod(files.ArchiveFileName.c_str(), ReportFileMode) != 0)
        RaiseReportError(files.ArchiveFileName);
    return files;
}

// Picks the target itself. ReportPreviousFatalSignal uses the three-argument form because it needs
// the target before writing.
TBugReportFiles WriteBugReport(const std::string& ReportFileName, const TBugReport& Report) {
    return WriteBugReport(ReportFileName, Report, ChooseBugArchive(ReportFileName));
}

std::string BugReportMailTo(const std::string& ArchiveFileName) {
    // Subject and body are percent-encoded as query values, so the body's CR LF become "%0D%0A".
    return std::string("mailto:") + SupportEmailAddress + "?subject=" + PercentEncoded("PellionPx bug report") +
           "&body=" +
           PercentEncoded("Please attach the bug report archive\r\n" + ArchiveFileName +
                          "\r\nand tell us what you were doing when the error occurred.\r\n");
}

bool ReportPreviousFatalSignal(const std::string& NoteFileName, const std::string& ReportFileName,
                               const std::string& ProgramVersion, TDateTime Time, TBugReportFiles& Files) {
    TBugReport report;
    // With no note read, nothing is written and Files is left as it was.
    if (!ReadFatalSignalNote(NoteFileName, report.FatalSignalNote))
        return false;
    // The message names the entry this note gets: an archive of earlier crashes holds the name.
    const TBugArchiveTarget target = ChooseBugArchive(ReportFileName);
    // Only an existing archive can already hold the note's name; a new archive keeps the default
    // entry name.
    if (!target.Earlier.empty())
        report.FatalSignalNoteEntryName = FreeEntryName(target.Earlier, FatalSignalNoteEntry);
    report.Message = std::string("The previous run ended on a fatal signal. The note it left is in the archive as \"") +
                     report.FatalSignalNoteEntryName + "\".";
    report.ExceptionClass = "Fatal signal";
    report.ProgramVersion = ProgramVersion;
    report.Time = Time;
    Files = WriteBugReport(ReportFileName, report, target);
    // Reached only when WriteBugReport returned. A throw skips this line and leaves the note for
    // the next start.
    ClearFatalSignalNote(NoteFileName);
    return true;
}

} // namespace pellion
