#pragma once
// The probe-to-sensor volume window: the probe, module and tube of the fluid path, and the
// volume calculated from them or typed. OK stores them in the liquid handler.
// GUI thread only.

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/ULiqHndlrVolModel.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace pellion {

class TColorButton;

class TfrmEditLiqHndlrVol : public QDialog {
public:
    explicit TfrmEditLiqHndlrVol(TGX274LiqHndlr& LiqHndlr, QWidget* Parent = nullptr);

    TLiqHndlrVolForm Form() const;
    void CalculateClicked();
    void OkClicked();

    QComboBox* cbProbe = nullptr;
    QComboBox* cbModule = nullptr;
    QComboBox* cbTubeID = nullptr;
    QComboBox* cbTubeLength = nullptr;
    QLineEdit* edtTotalVol = nullptr;
    TColorButton* btnCalculate = nullptr;
    TColorButton* btnOK = nullptr;
    TColorButton* btnCancel = nullptr;
    TColorButton* btnHelp = nullptr;

private:
    TGX274LiqHndlr& FLiqHndlr;
};

// The rinse position choice: the racks installed and their rows. OK and Cancel close with the
// chosen rack and row (-1 when none); the auto-program window applies them.
class TfrmSetRinsePos : public QDialog {
public:
    explicit TfrmSetRinsePos(const TGX274LiqHndlr& LiqHndlr, QWidget* Parent = nullptr);

    std::int32_t Rack() const { return FModel.ResultRack(); }
    std::int32_t Row() const { return FModel.ResultRow(); }
    TSetRinsePosModel& Model() { return FModel; }

    QComboBox* cbRack = nullptr;
    QComboBox* cbRow = nullptr;
    TColorButton* btnOK = nullptr;
    TColorButton* btnCancel = nullptr;

private:
    void FillRows();

    TSetRinsePosModel FModel;
};

} // namespace pellion
