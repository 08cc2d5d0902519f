/*
 * Turns the saved files, or the save error, into the dialog's sentences. A save error replaces
 * both paths, the send-failure text points the user to the archive and the support address, and
 * the start-up text names only the archive.
 */
#include "acquisition/control/reports/UBugReportDialogModel.h"

#include "acquisition/core/data/UBackupRecovery.h"

namespace pellion {

std::string TBugReportDialogModel::SavedInText() const {
    if (!SaveError.empty())
        return "The bug report could not be saved: " + SaveError;
    return "A bug report was saved in " + Files.ReportFileName + "\nThe files to send to Veltrix are in " +
           Files.ArchiveFileName;
}

std::string TBugReportDialogModel::SendFailedText() const {
    return std::string("No mail program could be opened. Please send the file ") + Files.ArchiveFileName + " to " +
           SupportEmailAddress + ".";
}

std::string PreviousFatalSignalText(const TBugReportFiles& Files) {
    return "PellionPx ended on a fatal error the last time it ran. A bug report about it was saved in " +
           Files.ArchiveFileName;
}

} // namespace pellion
