#pragma once
// The modal set-temperature dialog: ends with OK (1), Cancel (2) or Abort (3, an empty range
// with control on); the caller then reads the new set point and the control box.
// GUI thread only.

#include "acquisition/control/dialogs/UTempControlModel.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pellion {

class TfrmTempControl : public QDialog {
public:
    explicit TfrmTempControl(QWidget* Parent = nullptr);

    void SetTemperatures(double MaxAllowedTemp, double MinAllowedTemp, double SetTemp);
    double GetNewSetTemp() const;
    bool TempControlOn() const;
    void SetTempControlOn(bool Value);

    QLineEdit* SetTempEdit() const { return ledtSetTemp; }
    QCheckBox* TempControlBox() const { return chbTempControlOn; }
    QPushButton* OkButton() const { return btnOk; }
    QPushButton* CancelButton() const { return btnCancel; }

    void reject() override;  // Escape and the title bar: Cancel (2)

private:
    void OkClicked();

    TTempControlModel FModel;
    QLineEdit* ledtSetTemp;
    QCheckBox* chbTempControlOn;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

} // namespace pellion
