/*
 * Builds the three messages about the backup of a running measurement from a TBackupHealth. AtRisk
 * supplies the part common to the warning and the hint: nothing recoverable when no backup was
 * ever written, otherwise the time and file of the last one.
 */
#include "acquisition/control/controllers/UBackupAlarm.h"

#include "rtl/DelphiDateTime.h"

#include <cmath>
#include <filesystem>

namespace pellion {

namespace {

// A bare file name has no parent path and gives an empty folder.
std::string Folder(const std::string& File) { return std::filesystem::path(File).parent_path().string(); }

std::string AtRisk(const TBackupHealth& Health) {
    // A LastWritten of zero or less counts as no backup yet.
    if (Health.LastWritten <= 0)
        return "nothing of it can be recovered: no backup of it has been written yet.";
    return "only what was measured until " + FormatDateTime("yyyy-mm-dd hh:nn:ss", Health.LastWritten) +
           " can be recovered, from \"" + Health.LastWrittenFile + "\".";
}

} // namespace

std::string BackupFailedWarningText(const TBackupHealth& Health, double PeriodMinutes) {
    return "The backup of the running measurement could not be written to\r\n\"" + Health.FailedFile + "\"\r\n(" +
           Health.Error + ").\r\n\r\nThe measurement goes on and nothing measured is lost while PellionPx runs. But "
           "if PellionPx or the computer stops before the measurement is saved, " +
           AtRisk(Health) + "\r\n\r\nMake room on the disk of \"" + Folder(Health.FailedFile) +
           "\" (or mend what the message above names). PellionPx tries again every " +
           std::to_string(std::lround(PeriodMinutes)) +
           " minutes and tells you when a backup is written again. To be safe now, stop the measurement and save "
           "it on another disk.";
}

std::string BackupFailingHint(const TBackupHealth& Health) {
    return "The backup of the measurement cannot be written (" + Health.Error + "); " + AtRisk(Health) +
           " Make room on the disk of \"" + Folder(Health.FailedFile) + "\".";
}

std::string BackupRestoredText(const TBackupHealth& Health) {
    return "The backup of the running measurement is written again: \"" + Health.LastWrittenFile +
           "\" holds all of it.";
}

} // namespace pellion
