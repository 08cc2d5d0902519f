#pragma once
// The exception report's dialog: the message, where the report was saved, and the buttons
// "Send bug report" (as the settings rule says; it opens the user's mail program on a message
// to support that names the archive), "Continue application" and "Close application".
// Escape or the window's close button continue. GUI thread only.

#include "acquisition/control/reports/UBugReportDialogModel.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace pellion {

// Opens an address with the desktop (a mailto: one here); false when nothing takes it.
using TUrlOpener = std::function<bool(const std::string& Url)>;
bool OpenUrlWithDesktop(const std::string& Url);

class TfrmBugReport : public QDialog {
public:
    explicit TfrmBugReport(TBugReportDialogModel Model, QWidget* Parent = nullptr,
                           TUrlOpener OpenUrl = &OpenUrlWithDesktop);

    // Shows the dialog modally; what the user chose.
    TBugReportChoice Ask();
    TBugReportChoice Choice() const { return FChoice; }

    QLabel* lblMessage;
    QLabel* lblSavedIn;
    QPushButton* btnSend;
    QPushButton* btnContinue;
    QPushButton* btnClose;

private:
    void Send();

    TBugReportDialogModel FModel;
    TUrlOpener FOpenUrl;
    TBugReportChoice FChoice = TBugReportChoice::brcContinue;
};

} // namespace pellion
