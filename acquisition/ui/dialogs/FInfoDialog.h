#pragma once
// The information dialog of the controllers: a message that can be copied, and a count-down
// that closes the dialog by itself. Not modal. With a close handler it posts
// WM_INFO_DIALOG_CLOSED there and the owner releases it; without one it frees itself on close
// (make it with new then).
// GUI thread only.

#include "acquisition/control/dialogs/UInfoDialogModel.h"

#include <QDialog>

#include <memory>

class QPlainTextEdit;
class QPushButton;

namespace pellion {

class TfrmInfoDialog : public QDialog {
public:
    // Loop runs the count-down's timer (the program's main loop when none is given).
    explicit TfrmInfoDialog(QWidget* Parent = nullptr, EventLoop* Loop = nullptr, Clock& TheClock = CurrentClock());
    ~TfrmInfoDialog() override;

    void Initialize(TargetRef CloseHandler, bool ShowCopyButton);
    // Shows the dialog (not modal); a positive count closes it after that many seconds.
    void SetInfoMessage(const std::string& MessageCaption, const std::string& InfoMessage,
                        std::int32_t SecondsBeforeAutoClose);

    const TInfoDialogModel& Model() const { return FModel; }
    QPushButton* CloseButton() const { return btnClose; }
    QPushButton* CopyButton() const { return btnCopyMessageToClipboard; }

    void reject() override;  // Escape closes the way the button does

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void OnTimer();
    void CopyMessageToClipboard();
    void ModelToControls();

    TInfoDialogModel FModel;
    QPlainTextEdit* mmoInfoMessage;
    QPushButton* btnClose;
    QPushButton* btnCopyMessageToClipboard;
    std::unique_ptr<PeriodicTick> tmrAutoClose;
};

} // namespace pellion
