#pragma once
// PellionPx's exception report: installed as the handler guard's handler for escaped
// exceptions, it gathers the facts of the moment, applies the settings rule, grabs the
// program's windows when allowed, writes the report and its archive, and asks the user in the
// report dialog whether to go on or to close the program.
// GUI thread only.

#include "acquisition/control/reports/UBugReportDialogModel.h"

#include <functional>
#include <string>

namespace pellion {

class TPellionPxBugReport {
public:
    // The dialog's answer (the modal dialog in the program; tests answer themselves).
    using TAsk = std::function<TBugReportChoice(const TBugReportDialogModel&)>;

    // ReportFileName: the run's report file (BugReportFileName, fixed at start). ServerReachable:
    // whether the update server answered at start-up. CloseProgram closes the main window its
    // normal way; it runs after the report, from the event loop.
    TPellionPxBugReport(std::string ReportFileName, std::function<bool()> ServerReachable,
                        std::function<void()> CloseProgram);
    ~TPellionPxBugReport();  // puts the error box back
    TPellionPxBugReport(const TPellionPxBugReport&) = delete;
    TPellionPxBugReport& operator=(const TPellionPxBugReport&) = delete;

    void SetAsk(TAsk Ask) { FAsk = std::move(Ask); }
    const TBugReportSettings& Settings() const { return FSettings; }

    // The handler: one report of the exception in flight.
    void Report(const std::string& Message, const std::string& ExceptionClass);

private:
    std::string FReportFileName;
    std::function<bool()> FServerReachable;
    std::function<void()> FCloseProgram;
    TAsk FAsk;
    TBugReportSettings FSettings;  // kept between reports: a debugger changes only part of it
};

} // namespace pellion
