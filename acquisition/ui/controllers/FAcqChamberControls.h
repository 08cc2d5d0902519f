#pragma once
// The chamber model's own controls on the acquisition monitor: the "TimeStmp" switch, the
// "RS232 over USB trigger" group, the simulated instrument's halt and "Run", and the pressure
// read-out with its differential. It draws the controller's TAcqChamberControls and hands the
// clicks to its callbacks.
// GUI thread only.

#include "acquisition/control/controllers/UAcqChamberControls.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace pellion {

class TfrmAcqChamberControls : public QWidget {
public:
    explicit TfrmAcqChamberControls(TAcqChamberControls& Model, QWidget* Parent = nullptr);
    ~TfrmAcqChamberControls() override;

    void ModelToControls();

    QCheckBox* chbTimeStamps;
    QGroupBox* gbRS232Trigger;
    QCheckBox* chbTrigOnClear;
    QPushButton *btnSendRS232Char, *btnOpenPort;
    QCheckBox* chbDebugHaltUSBCommunication;
    QPushButton* btnRunUSB;
    QLineEdit *edPressureData, *edDiff;
    QCheckBox* cbAbsolute;
    QPushButton* btApplyDiff;

private:
    void CreateControls();
    void ConnectControls();

    TAcqChamberControls& FModel;
    bool FUpdating = false;
};

} // namespace pellion
