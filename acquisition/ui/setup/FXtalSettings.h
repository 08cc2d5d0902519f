#pragma once
// The crystal settings window ("Acquisition settings"): which sensors and overtones are measured
// and how. A thin view over TXtalSettingsModel: it shows the model's cells and boxes and hands
// every click and edit back to it. On its own (the main window's) it has "OK", "Cancel" and
// "Apply"; embedded in the measurement setup window it is borderless, without buttons, and
// every change is applied at once.
// GUI thread only.

#include "acquisition/control/setup/UXtalSettingsModel.h"
#include "common/ui/UOfficeHintPanel.h"

#include <QWidget>

class QLabel;
class QSlider;
class QTableWidget;

namespace pellion {

class TfrmXtalSettings : public QWidget, private IXtalSettingsView {
public:
    // Loop: where the window's refresh messages run (the program's main loop when none is given).
    explicit TfrmXtalSettings(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);
    ~TfrmXtalSettings() override;

    // Loads the current container's settings (and shows the simulation panel for the
    // simulated instruments).
    void SetXtalSettingsToForm();
    // Inside Parent (the setup window), without border and buttons; every change is applied
    // at once and Owner gets WM_XTAL_SETTINGS_CHANGED after each update.
    void Embed(QWidget* Parent, TargetRef Owner);

    TXtalSettingsModel& Model() { return FModel; }

    static constexpr int FormWidth = 287;
    static constexpr int GroupWidth = 266;
    static constexpr int XtalsGridWidth = 216;
    static constexpr int InclResGridWidth = 232;
    static constexpr int GridRowHeight = 18;

    // ---- Controls
    QLabel* lblNoContainer;
    QGroupBox* gbXtals;
    QTableWidget* asgXtals;
    TAdvOfficeCheckBoxEx* cbAllXtalsSameFundamental;
    QGroupBox* gbInclRes;
    QTableWidget* asgInclRes;
    TAdvOfficeCheckBoxEx* cbAllXtalsSameInclRes;
    QGroupBox* gbOptimization;
    QSlider* tbNoisePriority;
    TAdvOfficeCheckBoxEx* cbAutoOptimizeAllRes;
    QGroupBox* gbTimeAvg;
    TAdvEditEx* edtTimeAvg;
    TAdvOfficeCheckBoxEx* chbUseTimeAvg;
    QGroupBox* pnlResSettings;
    QComboBox* cbCurrentXtal;
    QComboBox* cbCurrentRes;
    QTableWidget* asgResSettings;
    QWidget* pnlVtKtSoft;
    QLineEdit* ledtFundFreq;
    QLineEdit* ledtLiqDens;
    QLineEdit* ledtLiqVisc;
    QLineEdit* ledtSawtooth;
    QWidget* pnlButtons;
    QPushButton* btnUpdate;
    QPushButton* btnCancel;
    QPushButton* btnApply;

private:
    void XtalSettingsUpdated() override;

    void BuildControls();
    QWidget* BuildSensorGroups();
    QWidget* BuildOptionGroups();
    QWidget* BuildResSettingsPanel();
    QWidget* BuildSimulationPanel();
    QWidget* BuildButtons();
    void ConnectGrids();
    void ConnectBoxes();
    void ModelToControls();
    // Runs an edit of the model in the handler guard, then shows the model again.
    void Edit(const std::function<void()>& Change);
    void CommitDetail(int Row, const std::string& Text, int ChoiceIndex);
    void OkClicked();
    void ShowTimeAvgValid(bool Valid);

    TXtalSettingsModel FModel;
};

} // namespace pellion
