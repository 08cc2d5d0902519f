#pragma once
// What the user is told about the backup of a running measurement: the warning at its first
// failure (what is at risk and what to do), the status-bar text while backups fail, and the
// note when one is written again. Toolkit-free.

#include "acquisition/core/data/UAcqDataCntnr.h"

#include <string>

namespace pellion {

inline constexpr const char* BackupWarningCaption = "Backup failed";
inline constexpr const char* BackupRestoredCaption = "Backup written again";

// PeriodMinutes: how often a new attempt comes.
std::string BackupFailedWarningText(const TBackupHealth& Health, double PeriodMinutes);
// The status panel's hint while backups fail.
std::string BackupFailingHint(const TBackupHealth& Health);
std::string BackupRestoredText(const TBackupHealth& Health);

} // namespace pellion
