/*
 * Derives the send and screenshot behaviour from the inputs, and whether Send shows at all.
 */
#include "acquisition/control/reports/UBugReportSettings.h"

namespace pellion {

TBugReportSettings ApplyBugReportSettings(TBugReportSettings Current, const TBugReportSettingsInputs& Inputs) {
    if (Inputs.DebuggerAttached) {
        Current.AutomaticSending = false;
        // Under a debugger, SendButtonVisible and ScreenShotDepth keep the values Current already
        // had.
        return Current;
    }
    Current.AutomaticSending = Inputs.UpdateServerReachable && Inputs.AutomaticallyEmailBugReport;
    Current.SendButtonVisible = Inputs.UpdateServerReachable && !Current.AutomaticSending;
    Current.ScreenShotDepth = Inputs.OkToIncludeScreenShotInBugReport ? 8 : 0;
    return Current;
}

bool BugReportOffersSend(const TBugReportSettings& Settings) {
    return Settings.AutomaticSending || Settings.SendButtonVisible;
}

} // namespace pellion
