#pragma once
// The program's facts for an exception report, gathered at the moment of the report: the
// current controller (when ready), the user options and a debugger, the named threads' stacks,
// the version and the time. The writer and the settings rule take them as plain values.
// GUI thread only (the controller and the options are the GUI thread's).

#include "acquisition/control/reports/UBugReport.h"
#include "acquisition/control/reports/UBugReportSettings.h"

#include <string>

namespace pellion {

// The ready current controller's serial number and error log; not ready when there is none,
// or when it cannot answer.
TBugReportController CurrentBugReportController();
// The debugger, the options (off before the options exist) and the given server answer.
TBugReportSettingsInputs CurrentBugReportSettingsInputs(bool UpdateServerReachable);
// Message and class of the exception with everything else of the moment.
TBugReport CollectBugReport(const std::string& Message, const std::string& ExceptionClass);
// "PellionPx " + the full program version.
std::string BugReportProgramVersion();

} // namespace pellion
