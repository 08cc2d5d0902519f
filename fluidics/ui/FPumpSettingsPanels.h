#pragma once
// The pump settings panels of the "Settings" page: the hidden simulate and connect controls of
// every pump, the Ismatec pump's tubing, calibrated maximum and direction sense, and the
// Univentor pump's emptying criterion and syringe. Every command goes to the pump through the
// window's model, off the GUI thread.
// GUI thread only.

#include "fluidics/UPumpCtrlrModel.h"
#include "fluidics/UPumps.h"

#include <QWidget>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QVBoxLayout;

namespace pellion {

class TColorButton;
class TCheckedValueGrid;

class TfrmCustomPumpSettingsPnl : public QWidget {
public:
    QWidget* pnlConnect = nullptr;
    QCheckBox* chbSimulate = nullptr;
    TColorButton* btnConnect = nullptr;

    virtual void UpdateControls();

protected:
    TfrmCustomPumpSettingsPnl(std::shared_ptr<TCustomPump> Pump, TPumpCtrlrModel& Model, QWidget* Parent);
    QVBoxLayout* Body() const { return FBody; }
    // Command on the pump's thread; After (and the controls) once it is over.
    void Send(std::function<bool(TCustomPump&)> Command, std::function<void()> After = {});

    std::shared_ptr<TCustomPump> FPump;
    TPumpCtrlrModel& FModel;

private:
    void ConnectClicked();

    QVBoxLayout* FBody = nullptr;
};

class TfrmIsmatecPumpSettingsPnl : public TfrmCustomPumpSettingsPnl {
public:
    TfrmIsmatecPumpSettingsPnl(std::shared_ptr<TIsmatecIPC_N> Pump, TPumpCtrlrModel& Model, QWidget* Parent = nullptr);

    QComboBox* cbTubing = nullptr;
    TCheckedValueGrid* asgCalibMaxSpeed = nullptr;
    QCheckBox* chbTrueWithdraw = nullptr;

private:
    std::shared_ptr<TIsmatecIPC_N> FIsmatec;
};

class TfrmUniventorPumpSettingsPnl : public TfrmCustomPumpSettingsPnl {
public:
    TfrmUniventorPumpSettingsPnl(std::shared_ptr<TUniventorPump> Pump, TPumpCtrlrModel& Model,
                                 QWidget* Parent = nullptr);
    void UpdateControls() override;

    QGroupBox* rgEmptySyringesCriterion = nullptr;
    QButtonGroup* FCriterionButtons = nullptr;
    QComboBox* cbSyringeModel = nullptr;
    TCheckedValueGrid* asgStrokeLength = nullptr;
    TCheckedValueGrid* asgStrokeVol = nullptr;
    TColorButton* btnEmpty = nullptr;

private:
    void ShowSyringe();

    std::shared_ptr<TUniventorPump> FUniventor;
};

} // namespace pellion
