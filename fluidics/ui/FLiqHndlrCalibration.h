#pragma once
// The arm calibration window: the clamp height and offset tool on "Setup", then the nudges
// and offsets of the X-Y and Z calibration. A thin view over TLiqHndlrCalibModel; while a
// move runs, every control that moves, saves or closes is disabled and the window paints.
// GUI thread only.

#include "fluidics/ULiqHndlrCalibModel.h"
#include "fluidics/ULiqHndlrMover.h"

#include <QDialog>

#include <map>

class QComboBox;
class QGroupBox;
class QLabel;
class QTabBar;
class QTabWidget;

namespace pellion {

class TColorButton;

class TfrmLiqHnldrCalib : public QDialog {
public:
    explicit TfrmLiqHnldrCalib(TGX274LiqHndlr& LiqHndlr, QWidget* Parent = nullptr);
    ~TfrmLiqHnldrCalib() override;

    TLiqHndlrCalibModel& Model() { return FModel; }
    TLiqHndlrMover& Mover() { return FMover; }
    void UpdateControls();
    void done(int Result) override;  // waits for a running move first

    QTabWidget* pcCalib = nullptr;
    QComboBox* cbClampHeight = nullptr;
    QComboBox* cbOffsetTool = nullptr;
    TColorButton* btnSetAndStart = nullptr;
    QTabBar* tcOffsetType = nullptr;
    QLabel *lblNx = nullptr, *lblNy = nullptr, *lblNz = nullptr;
    QLabel *lblCx = nullptr, *lblCy = nullptr, *lblCz = nullptr;
    std::map<TNudge, TColorButton*> NudgeButtons;
    TColorButton* btnSave = nullptr;
    TColorButton* btnMoveToCalibSite = nullptr;
    TColorButton* btnClose = nullptr;
    TColorButton* btnHelp = nullptr;

private:
    QWidget* MakeSetupPage();
    QWidget* MakeCalibrationPage();
    void ShowCalibrationPage(bool Show);
    void ShowOffsets();

    TLiqHndlrMover FMover;
    TLiqHndlrCalibModel FModel;
};

} // namespace pellion
