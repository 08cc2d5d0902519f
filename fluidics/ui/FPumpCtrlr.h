#pragma once
// The pump controller window: the pump model, its control panel on "Run" and its settings panel
// on "Settings", and a status bar. The main window of Flowdeck; the auto-program window embeds
// it without border. A thin view over TPumpCtrlrModel, which sends the panels' commands off
// the GUI thread.
// GUI thread only.

#include "fluidics/UPumpCtrlrModel.h"
#include "rtl/UCmnTypes.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QTabWidget;
class QTimer;

namespace pellion {

class TfrmCustomPumpCtrlPnl;
class TfrmCustomPumpSettingsPnl;
class TfrmReporter;
class TStatusPanel;

// The window's own colours (BGR, as the Parts give them).
constexpr TColor PumpCtrlWindowColor = 15790320;  // 0xF0F0F0
constexpr TColor PumpCtrlTabColor = 14737632;     // 0xE0E0E0

class TfrmPumpCtrl : public QWidget {
public:
    // Reads the controller settings, makes the pump of the last model and starts connecting
    // it; makes the event-log window when none exists.
    explicit TfrmPumpCtrl(QWidget* Parent = nullptr);
    // Saves the controller settings and the pump's.
    ~TfrmPumpCtrl() override;

    // True (embedded in the auto-program window): the acquisition program's colours for the
    // window, its pages and tabs. Either way the panels take the window's colour.
    void SetDefaultColorScheme(bool PellionPxColorScheme);

    TPumpCtrlrModel& Model() { return FModel; }
    TfrmCustomPumpCtrlPnl* PumpCtrlForm() const { return FPumpCtrlForm; }
    TfrmCustomPumpSettingsPnl* PumpSettingsForm() const { return FPumpSettingsForm; }
    // The status bar's update (a timer runs it; public for the tests).
    void UpdateStatus();

    QTabWidget* apcFlowdeck = nullptr;
    QWidget* tsRun = nullptr;
    QWidget* tsSettings = nullptr;
    QComboBox* cbPumpModel = nullptr;
    QWidget* pnlSettingsBottom = nullptr;
    TStatusPanel* StatusBar1 = nullptr;

private:
    void ShowPumpPanels(TPumpModel Model);
    // The panels and the model choice are disabled while a command waits for the pump.
    void ShowWaiting();
    void ColorPanels();

    TPumpCtrlrModel FModel;
    TfrmCustomPumpCtrlPnl* FPumpCtrlForm = nullptr;          // owned by tsRun
    TfrmCustomPumpSettingsPnl* FPumpSettingsForm = nullptr;  // owned by pnlSettingsBottom
    std::unique_ptr<TfrmReporter> FReporter;                 // only when this window made it
    QTimer* FStatusTimer = nullptr;
};

} // namespace pellion
