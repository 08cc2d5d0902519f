#pragma once
// The modal choice of instrument kind and chamber model at start-up and from the main window's
// configuration command. With the instrument library loaded only the chamber is offered.
// Ends with OK (1) or Cancel (2). GUI thread only.

#include "acquisition/control/setup/UChooseInstrAndChmbrModel.h"
#include "common/ui/UOfficeHintPanel.h"

#include <QDialog>

class QPushButton;

namespace pellion {

class TfrmChooseInstrAndChmbr : public QDialog {
public:
    // From the current instrument.
    explicit TfrmChooseInstrAndChmbr(QWidget* Parent = nullptr);
    TfrmChooseInstrAndChmbr(TChooseInstrAndChmbrModel Model, QWidget* Parent);

    void GetInstrAndChamberType(std::int32_t& Instr, std::int32_t& Chamber, bool& UseDefaultInstrAndChamber);
    void SetInstrAndChamberType(std::int32_t Instr, std::int32_t Chamber, bool UseDefaultInstrAndChamber);

    TAdvOfficeRadioGroupEx* InstrGroup() const { return rgInstr; }
    TAdvOfficeRadioGroupEx* ChamberGroup() const { return rgChamber; }
    TAdvOfficeCheckBoxEx* UseAsDefaultBox() const { return chbUseAsDefault; }
    QPushButton* OkButton() const { return btnOk; }
    QPushButton* CancelButton() const { return btnCancel; }
    QPushButton* HelpButton() const { return btnHelp; }

    void reject() override;  // Escape: Cancel (2)

private:
    void ControlsToModel();
    void ModelToControls();
    void FocusOk();

    TChooseInstrAndChmbrModel FModel;
    TAdvOfficeRadioGroupEx* rgInstr;
    TAdvOfficeRadioGroupEx* rgChamber;
    TAdvOfficeCheckBoxEx* chbUseAsDefault;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
};

} // namespace pellion
