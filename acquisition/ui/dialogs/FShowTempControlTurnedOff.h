#pragma once
// The warning that temperature control had to be switched off. It refuses to close: "OK" and
// every attempt to close tell the controller (WM_TEMPERATURE_EVENT, WParam 1), which releases it.
// GUI thread only.

#include "acquisition/control/dialogs/UTempControlTurnedOffModel.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace pellion {

class TfrmShowTempControlTurnedOff : public QDialog {
public:
    explicit TfrmShowTempControlTurnedOff(QWidget* Parent = nullptr);

    void SetMessage(const std::string& AMessage);
    void SetMessageHandler(TargetRef Handler) { FModel.MessageHandler = std::move(Handler); }

    QPushButton* OkButton() const { return btnOK; }
    QLabel* MessageLabel() const { return lblMessage; }

    void reject() override;  // Escape: as a close

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    TTempControlTurnedOffModel FModel;
    QLabel* lblMessage;
    QPushButton* btnOK;
};

} // namespace pellion
