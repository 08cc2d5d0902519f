/*
 * Implements a non-modal dialog that shows a read-only message with Close and Copy buttons and can
 * close itself after a count-down. Caption, button text, copy visibility and the count-down live
 * in FModel. After each model change ModelToControls copies them onto the widgets. A one-second
 * tick drives the count-down. The Close button, Escape and an expired count-down all go through
 * close(), where closeEvent stops the tick and decides who deletes the dialog.
 */
#include "acquisition/ui/dialogs/FInfoDialog.h"

#include "common/UCmnUtilMessages.h"
#include "common/ui/UDialogPlacement.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pellion {

TfrmInfoDialog::TfrmInfoDialog(QWidget* Parent, EventLoop* Loop, Clock& TheClock)
    : QDialog(Parent),
      mmoInfoMessage(new QPlainTextEdit(this)),
      btnClose(new QPushButton(QStringLiteral("Close"), this)),
      btnCopyMessageToClipboard(new QPushButton(QStringLiteral("Copy"), this)),
      tmrAutoClose(std::make_unique<PeriodicTick>(LoopOrMainEventLoop(Loop, "TfrmInfoDialog"), 1000, [this] { RunGuarded([this] { OnTimer(); }); },
                                                  TheClock)) {
    setModal(false);
    mmoInfoMessage->setReadOnly(true);
    btnCopyMessageToClipboard->setToolTip(QStringLiteral("Copy message to Clipboard"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCopyMessageToClipboard);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mmoInfoMessage);
    layout->addLayout(buttons);
    resize(420, 240);
    connect(btnClose, &QPushButton::clicked, this, Guarded([this] { close(); }));
    connect(btnCopyMessageToClipboard, &QPushButton::clicked, this, Guarded([this] { CopyMessageToClipboard(); }));
    // The widgets start out showing the model's initial caption, button text and copy visibility.
    ModelToControls();
}

TfrmInfoDialog::~TfrmInfoDialog() = default;

void TfrmInfoDialog::Initialize(TargetRef CloseHandler, bool ShowCopyButton) {
    FModel.Initialize(std::move(CloseHandler), ShowCopyButton);
    ModelToControls();
}

void TfrmInfoDialog::SetInfoMessage(const std::string& MessageCaption, const std::string& InfoMessage,
                                    std::int32_t SecondsBeforeAutoClose) {
    FModel.SetInfoMessage(MessageCaption, InfoMessage, SecondsBeforeAutoClose);
    mmoInfoMessage->setPlainText(QStr(InfoMessage));
    ModelToControls();
    tmrAutoClose->setEnabled(false);  // a new count-down starts its seconds now
    // The tick runs only when the model's message asks for an auto-close.
    tmrAutoClose->setEnabled(FModel.TimerEnabled());
    CentreOnScreen(*this);
    show();
}

// QDialog::reject hides the dialog without a close event, so Escape is routed through close() and
// gets the same handling.
void TfrmInfoDialog::reject() { close(); }

void TfrmInfoDialog::closeEvent(QCloseEvent* Event) {
    // The tick is stopped first so that no count-down step reaches a closed dialog.
    tmrAutoClose->setEnabled(false);
    // Told, the owner releases the dialog; otherwise it goes with this close.
    setAttribute(Qt::WA_DeleteOnClose, !FModel.Close());
    Event->accept();
}

void TfrmInfoDialog::OnTimer() {
    // Tick reports when the count-down has run out. Until then the controls are refreshed from the
    // model.
    if (FModel.Tick())
        close();
    else
        ModelToControls();
}

void TfrmInfoDialog::CopyMessageToClipboard() {
    // Copying through a full selection puts the whole message on the clipboard. The selection is
    // cleared afterwards so the text is not left highlighted.
    mmoInfoMessage->selectAll();
    mmoInfoMessage->copy();
    QTextCursor cursor = mmoInfoMessage->textCursor();
    cursor.clearSelection();
    mmoInfoMessage->setTextCursor(cursor);
}

void TfrmInfoDialog::ModelToControls() {
    setWindowTitle(QStr(FModel.Caption()));
    btnClose->setText(QStr(FModel.CloseButtonCaption()));
    btnCopyMessageToClipboard->setVisible(FModel.ShowCopyButton());
}

} // namespace pellion
