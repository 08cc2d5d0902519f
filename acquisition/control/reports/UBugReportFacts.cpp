/*
 * Reads the current controller, the user options and the debugger state into the plain values the
 * report writer and the settings rule take, and gathers a whole TBugReport at the moment of an
 * exception.
 */
#include "acquisition/control/reports/UBugReportFacts.h"

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"
#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtil.h"

namespace pellion {

TBugReportController CurrentBugReportController() {
    TBugReportController c;
    // An unready controller gives the defaults: Ready false, with an empty serial and log name.
    if (!CurrentAcqCtrlrReady())
        return c;
    try {
        c.InstrumentSerialNumber = CurrentAcqCtrlr->InstrumentSerialNumber();
        c.ErrorLogFileName = CurrentAcqCtrlr->ErrorLogFileName();
        // Ready is set last, after both calls answered. A throw from either resets every field, so
        // a half-filled controller never reaches the report.
        c.Ready = true;
    } catch (...) {
        // The controller is what failed, perhaps: the report goes on without its facts.
        c = TBugReportController();
    }
    return c;
}

TBugReportSettingsInputs CurrentBugReportSettingsInputs(bool UpdateServerReachable) {
    TBugReportSettingsInputs inputs;
    inputs.DebuggerAttached = IsDebuggerAttached();
    inputs.UpdateServerReachable = UpdateServerReachable;
    // Before the options exist, both option inputs stay false, so there is no automatic sending
    // and no screenshot.
    if (UserOptions) {
        inputs.AutomaticallyEmailBugReport = UserOptions->AutomaticallyEmailBugReport;
        inputs.OkToIncludeScreenShotInBugReport = UserOptions->OkToIncludeScreenShotInBugReport;
    }
    return inputs;
}

std::string BugReportProgramVersion() { return "PellionPx " + GetAppVersionStrFull(); }

TBugReport CollectBugReport(const std::string& Message, const std::string& ExceptionClass) {
    TBugReport r;
    r.Message = Message;
    r.ExceptionClass = ExceptionClass;
    r.ThreadStacks = GetNamedThreadsStackTraces(true, true);
    r.ProgramVersion = BugReportProgramVersion();
    r.Time = Now();
    r.Controller = CurrentBugReportController();
    return r;
}

} // namespace pellion
