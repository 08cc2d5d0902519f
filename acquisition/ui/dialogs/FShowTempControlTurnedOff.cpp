/*
 * Shows the temperature-control-off warning and keeps it on screen: the OK button, Escape and
 * every close attempt go to the model's Acknowledge, and none of them hides the window. Whoever
 * receives the acknowledgement through the model's handler must release the dialog.
 */
#include "acquisition/ui/dialogs/FShowTempControlTurnedOff.h"

#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

TfrmShowTempControlTurnedOff::TfrmShowTempControlTurnedOff(QWidget* Parent)
    : QDialog(Parent), lblMessage(new QLabel(this)), btnOK(new QPushButton(QStringLiteral("OK"), this)) {
    setWindowTitle(QStringLiteral("Warning"));
    lblMessage->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblMessage);
    layout->addLayout(buttons);
    resize(360, 120);
    // OK only acknowledges and leaves the window visible, like the other two paths.
    connect(btnOK, &QPushButton::clicked, this, Guarded([this] { FModel.Acknowledge(); }));
}

void TfrmShowTempControlTurnedOff::SetMessage(const std::string& AMessage) {
    FModel.SetMessage(AMessage);
    lblMessage->setText(QStr(AMessage));
}

// The base reject is not called, so Escape cannot hide the dialog. Each press acknowledges once
// more; the test counts three messages for close, Escape and OK.
void TfrmShowTempControlTurnedOff::reject() { RunGuarded([this] { FModel.Acknowledge(); }); }

void TfrmShowTempControlTurnedOff::closeEvent(QCloseEvent* Event) {
    // Ignoring the event keeps the window open, so close() returns false.
    Event->ignore();
    RunGuarded([this] { FModel.Acknowledge(); });
}

} // namespace pellion
