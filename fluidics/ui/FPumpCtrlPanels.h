#pragma once
// The pump control panels of the "Run" page: speed, Start and Stop for every pump, the
// direction for the Ismatec pump and Empty for the Univentor pump. Each keeps the current pump
// as its model-typed pump; the enabled states follow the pump on every update. Every command
// goes to the pump through the window's model, off the GUI thread.
// GUI thread only.

#include "fluidics/UPumpCtrlrModel.h"
#include "fluidics/UPumps.h"

#include <QWidget>

#include <memory>

class QGroupBox;
class QLabel;
class QTimer;

namespace pellion {

class TColorButton;
class TCheckedValueGrid;

class TfrmCustomPumpCtrlPnl : public QWidget {
public:
    // Enabled states and texts after the pump changed (a timer calls it too).
    virtual void UpdateControls();

    QGroupBox* grpManual = nullptr;
    TColorButton* btnStart = nullptr;
    TColorButton* btnStop = nullptr;
    TCheckedValueGrid* asgSpeed = nullptr;

protected:
    TfrmCustomPumpCtrlPnl(std::shared_ptr<TCustomPump> Pump, TPumpCtrlrModel& Model, QWidget* Parent);
    TColorButton* AddButton(const char* Caption);
    // Command on the pump's thread; the controls follow once it is over.
    void Send(std::function<bool(TCustomPump&)> Command);

    std::shared_ptr<TCustomPump> FPump;
    TPumpCtrlrModel& FModel;

private:
    void StartClicked();
    void StopClicked();

    QTimer* FUpdateTimer = nullptr;
};

class TfrmIsmatecPumpCtrlPnl : public TfrmCustomPumpCtrlPnl {
public:
    TfrmIsmatecPumpCtrlPnl(std::shared_ptr<TIsmatecIPC_N> Pump, TPumpCtrlrModel& Model, QWidget* Parent = nullptr);
    void UpdateControls() override;

    TColorButton* btnChangeDirection = nullptr;
    QLabel* lblDirection = nullptr;
};

class TfrmUniventorPumpCtrlPnl : public TfrmCustomPumpCtrlPnl {
public:
    TfrmUniventorPumpCtrlPnl(std::shared_ptr<TUniventorPump> Pump, TPumpCtrlrModel& Model, QWidget* Parent = nullptr);
    void UpdateControls() override;

    TColorButton* btnEmpty = nullptr;

private:
    std::shared_ptr<TUniventorPump> FUniventor;
};

} // namespace pellion
