#pragma once
// How the exception report behaves, decided again before each report from the user options,
// a development debugger and whether the update server answered at start-up.
// There is no mail transport: nothing is ever sent by the program. "Automatic sending" only
// makes Send the dialog's default button; Send itself opens the user's mail program on a
// message that names the archive (BugReportMailTo).
// Pure functions; any thread.

#include <cstdint>

namespace pellion {

struct TBugReportSettingsInputs {
    bool DebuggerAttached = false;       // IsDebuggerAttached
    bool UpdateServerReachable = false;  // the start-up's update check got an answer
    bool AutomaticallyEmailBugReport = false;
    bool OkToIncludeScreenShotInBugReport = false;
};

struct TBugReportSettings {
    bool AutomaticSending = false;
    bool SendButtonVisible = true;      // a developer's report (nothing set yet) can be sent
    std::int32_t ScreenShotDepth = 0;   // 8 (bits, indexed colours) or 0: no screenshot
};

// The settings for the next report. Under a debugger only the automatic sending goes off and
// the rest of Current stays; otherwise automatic sending needs the server and the option, the
// send button shows when the server answered and sending is not automatic, and the screenshot
// is taken only when the user allowed it.
TBugReportSettings ApplyBugReportSettings(TBugReportSettings Current, const TBugReportSettingsInputs& Inputs);

// Whether the report dialog offers Send at all (as its default button when sending is automatic).
bool BugReportOffersSend(const TBugReportSettings& Settings);

} // namespace pellion
