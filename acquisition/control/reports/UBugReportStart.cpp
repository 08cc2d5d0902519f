/*
 * Runs the start-up order: the previous run's note is reported before this run's note is installed
 * under the same file name.
 */
#include "acquisition/control/reports/UBugReportStart.h"

#include "acquisition/control/reports/UBugReportDialogModel.h"
#include "acquisition/control/reports/UBugReportFacts.h"
#include "common/ULogFiler.h"
#include "platform/FatalSignalNote.h"
#include "platform/SpecialFolders.h"

namespace pellion {

std::string FatalSignalNoteFileName() { return GetUserLogFolder(true) + "fatal signal note.txt"; }

std::string StartFatalSignalNote(const std::string& NoteFileName, const std::string& ReportFileName) {
    const std::string version = BugReportProgramVersion();
    std::string tell;
    try {
        TBugReportFiles files;
        // Any exception from the report is logged and leaves tell empty; the note then stays for
        // the next start.
        if (ReportPreviousFatalSignal(NoteFileName, ReportFileName, version, Now(), files))
            tell = PreviousFatalSignalText(files);
    } catch (const std::exception& e) {
        GlobalLogger().Error(std::string("The previous run's fatal-signal note could not be reported: ") + e.what());
    }
    try {
        // Runs even after a failed report, so this run still gets its handlers. The note's text is
        // the version and the start time.
        InstallFatalSignalNote(NoteFileName, version + " started " + FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()));
    } catch (const std::exception& e) {
        GlobalLogger().Error(std::string("No fatal-signal note in this run: ") + e.what());
    }
    return tell;
}

} // namespace pellion
