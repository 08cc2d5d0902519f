#pragma once
// The manual move window: to a rack and row on "Sample", to a typed point or by nudges on
// "XYZ". A thin view over TLiqHndlrGotoModel; while a move runs, the nudges, the close button
// and the pages are disabled and the window paints.
// GUI thread only.

#include "fluidics/ULiqHndlrGotoModel.h"
#include "fluidics/ULiqHndlrMover.h"

#include <QDialog>

#include <map>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QVBoxLayout;

namespace pellion {

class TColorButton;

class TfrmLiqHnldrGoto : public QDialog {
public:
    explicit TfrmLiqHnldrGoto(QWidget* Parent = nullptr);
    ~TfrmLiqHnldrGoto() override;

    void SetLiquidHandler(TGX274LiqHndlr* LiqHndlr);
    TLiqHndlrGotoModel& Model() { return FModel; }
    TLiqHndlrMover& Mover() { return FMover; }
    void UpdateControls();
    void done(int Result) override;  // waits for a running move first

    QTabWidget* pcGoto = nullptr;
    QGroupBox* rgRack = nullptr;
    QButtonGroup* FRackButtons = nullptr;
    QComboBox* cbRows = nullptr;
    QCheckBox* chbKeepProbesUp = nullptr;
    QLineEdit *edtX = nullptr, *edtY = nullptr, *edtZ = nullptr, *edtNudge = nullptr;
    QLabel *lblCx = nullptr, *lblCy = nullptr, *lblCz = nullptr;
    std::map<TNudge, TColorButton*> NudgeButtons;
    TColorButton* btnMove = nullptr;
    TColorButton* btnClose = nullptr;
    TColorButton* btnHelp = nullptr;

private:
    QWidget* MakeSamplePage();
    QWidget* MakeXyzPage();
    void FillRows();
    void ShowPosition();
    void MoveClicked();

    TLiqHndlrMover FMover;
    TLiqHndlrGotoModel FModel{FMover};
    QVBoxLayout* FRackLayout = nullptr;
};

} // namespace pellion
