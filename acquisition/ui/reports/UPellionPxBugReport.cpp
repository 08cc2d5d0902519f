/*
 * Installs itself as the escaped-exception handler for its lifetime and clears that handler on
 * destruction. Each Report refreshes the settings, collects the report, adds a screenshot when the
 * settings allow one, writes the files and asks the user. A write failure does not stop the
 * dialog: its message goes into the model in place of the file list. Closing is posted to the
 * event loop instead of running inside the handler that failed.
 */
#include "acquisition/ui/reports/UPellionPxBugReport.h"

#include "acquisition/control/reports/UBugReportFacts.h"
#include "acquisition/ui/reports/FBugReport.h"
#include "acquisition/ui/reports/UWindowGrab.h"
#include "common/ULogFiler.h"
#include "common/ui/UHandlerGuard.h"

#include <QApplication>
#include <QTimer>

namespace pellion {

namespace {

// The dialog is parented on whichever window is active, which may be none.
TBugReportChoice AskWithDialog(const TBugReportDialogModel& Model) {
    QWidget* parent = QApplication::activeWindow();
    TfrmBugReport dialog(Model, parent);
    return dialog.Ask();
}

} // namespace

TPellionPxBugReport::TPellionPxBugReport(std::string ReportFileName, std::function<bool()> ServerReachable,
                                         std::function<void()> CloseProgram)
    : FReportFileName(std::move(ReportFileName)),
      FServerReachable(std::move(ServerReachable)),
      FCloseProgram(std::move(CloseProgram)),
      FAsk(&AskWithDialog) {
    SetEscapedExceptionHandler(
        [this](const std::string& Message, const std::string& ExceptionClass) { Report(Message, ExceptionClass); });
}

TPellionPxBugReport::~TPellionPxBugReport() { SetEscapedExceptionHandler(nullptr); }

void TPellionPxBugReport::Report(const std::string& Message, const std::string& ExceptionClass) {
    // The previous settings are the base for the new ones, so only what the current inputs change
    // is replaced.
    FSettings = ApplyBugReportSettings(FSettings, CurrentBugReportSettingsInputs(FServerReachable()));
    TBugReport report = CollectBugReport(Message, ExceptionClass);
    // A depth of zero or less means no screenshot is taken.
    if (FSettings.ScreenShotDepth > 0) {
        const QByteArray png = ScreenShotPng(GrabProgramWindows(), FSettings.ScreenShotDepth);
        report.ScreenShotPng.assign(png.constData(), std::size_t(png.size()));
    }
    TBugReportDialogModel model{Message, {}, {}, FSettings};
    try {
        model.Files = WriteBugReport(FReportFileName, report);
    } catch (const std::exception& e) {
        model.SaveError = e.what();
    }
    GlobalLogger().Error("Exception report (" + ExceptionClass + "): " + Message);
    if (FAsk(model) == TBugReportChoice::brcClose)
        QTimer::singleShot(0, QApplication::instance(), FCloseProgram);  // out of the handler that failed
}

} // namespace pellion
