#pragma once
// The liquid-handler control panel: the installed racks and their vial elevations, the
// probe-to-sensor volume, and the arm's buttons (home, calibrate, goto). Embedded without
// border in the auto-program window. A thin view over the panel rules; the arm's moves run on
// the mover's thread while the buttons are disabled.
// GUI thread only.

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/ULiqHndlrMover.h"

#include <QWidget>

#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace pellion {

class TColorButton;
class TStatusPanel;

class TfrmLiqHnldrCtrlPnl : public QWidget {
public:
    explicit TfrmLiqHnldrCtrlPnl(QWidget* Parent = nullptr);
    ~TfrmLiqHnldrCtrlPnl() override;

    // What the racks grid's editors do when they close (public for the tests).
    void ChooseRackType(std::int32_t Position, std::int32_t TypeIndex);
    bool EnterElevation(std::int32_t Position, const std::string& Text);
    void ShowRacks();
    // Enabled states, the volume and the status bar (a timer runs it).
    void UpdateControls();
    TLiqHndlrMover& Mover() { return FMover; }

    QTableWidget* asgRacks = nullptr;
    QLineEdit* edtProbeToSensorVol = nullptr;
    TColorButton* btnChangeVol = nullptr;
    QGroupBox* grpArm = nullptr;
    TColorButton* btnHome = nullptr;
    TColorButton* btnCalibrate = nullptr;
    TColorButton* btnGoto = nullptr;
    TColorButton* btnConnect = nullptr;
    TColorButton* btnLowLevel = nullptr;
    QCheckBox* chbSimulate = nullptr;
    TStatusPanel* StatusBar1 = nullptr;

private:
    void ChangeVolClicked();
    void HomeClicked();
    void CalibrateClicked();
    void GotoClicked();
    void ConnectClicked();

    TLiqHndlrMover FMover;
    QTimer* FUpdateTimer = nullptr;
};

} // namespace pellion
