#include "acquisition/control/reports/UBugReport.h"

#include "acquisition/control/reports/UBugReportArchive.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "common/UCmnFileUtils.h"
#include "common/UFileStreamParser.h"
#include "platform/AtomicFile.h"
#include "platform/FatalSignalNote.h"
#include "rtl/DelphiRtl.h"

#include <filesystem>
#include <vector>

namespace pellion {

namespace {

constexpr const char* ReportEol = "\r\n";

std::string EntryNameOf(const std::string& FileName) {
    return std::filesystem::path(FileName).filename().string();
}

// One report in one write: a crash while writing leaves the earlier reports whole.
void AppendReportText(const std::string& ReportFileName, const std::string& Text) {
    if (!FileExists(ReportFileName)) {
        auto file = CreateDataFile(ReportFileName, TFileSaveMode::fsmGrowInPlace);
        file->WriteBuffer(Text.data(), std::int64_t(Text.size()));
        file->Commit();
        return;
    }
    auto file = OpenFileForAppend(ReportFileName);
    file->WriteBuffer(Text.data(), std::int64_t(Text.size()));
    file->Sync();
}

std::vector<TArchiveEntry> ArchiveEntries(const std::string& ReportFileName, const TBugReport& Report) {
    std::vector<TArchiveEntry> entries;
    std::string reportFile;
    ReadWholeFile(ReportFileName, reportFile);
    entries.push_back({EntryNameOf(ReportFileName), std::move(reportFile)});
    const std::string& errorLog = Report.Controller.ErrorLogFileName;
    std::string errorLogContent;
    if (Report.Controller.Ready && !errorLog.empty() && ReadWholeFile(errorLog, errorLogContent))
        entries.push_back({EntryNameOf(errorLog), std::move(errorLogContent)});
    if (!Report.ScreenShotPng.empty())
        entries.push_back({BugReportScreenShotEntry, Report.ScreenShotPng});
    if (!Report.FatalSignalNote.empty())
        entries.push_back({FatalSignalNoteEntry, Report.FatalSignalNote});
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
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string BugReportInstrumentLine(const TBugReportController& Controller) {
    const std::string serial = Trim(Controller.InstrumentSerialNumber);
    if (Controller.Ready && !serial.empty())
        return "Instrument serial:" + serial;
    return "Instrument not initialized";
}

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

TBugReportFiles WriteBugReport(const std::string& ReportFileName, const TBugReport& Report) {
    AppendReportText(ReportFileName, BugReportText(Report));
    TBugReportFiles files{ReportFileName,
                          std::filesystem::path(ReportFileName).replace_filename(BugArchiveFileName).string()};
    WriteFileAtomically(files.ArchiveFileName, MakeZipArchive(ArchiveEntries(ReportFileName, Report)), 0600);
    return files;
}

std::string BugReportMailTo(const std::string& ArchiveFileName) {
    return std::string("mailto:") + SupportEmailAddress + "?subject=" + PercentEncoded("PellionPx bug report") +
           "&body=" +
           PercentEncoded("Please attach the bug report archive\r\n" + ArchiveFileName +
                          "\r\nand tell us what you were doing when the error occurred.\r\n");
}

bool ReportPreviousFatalSignal(const std::string& NoteFileName, const std::string& ReportFileName,
                               const std::string& ProgramVersion, TDateTime Time, TBugReportFiles& Files) {
    TBugReport report;
    if (!ReadFatalSignalNote(NoteFileName, report.FatalSignalNote))
        return false;
    report.Message = std::string("The previous run ended on a fatal signal. The note it left is in the archive as \"") +
                     FatalSignalNoteEntry + "\".";
    report.ExceptionClass = "Fatal signal";
    report.ProgramVersion = ProgramVersion;
    report.Time = Time;
    Files = WriteBugReport(ReportFileName, report);
    ClearFatalSignalNote(NoteFileName);
    return true;
}

} // namespace pellion
