#pragma once
// The temperature settings window ("Temperature control"): a set point with control on or off,
// or a program of temperature ramps with an optional loop, shown as a grid and a chart. A thin
// view over TTemperatureSettingsModel: it shows what the model filled when the model's update
// message arrives and hands every edit back. Embedded, without border, in the "Temperature"
// page of the measurement setup window, which asks SettingsChanging and SettingsChanged when
// the page is left.
// GUI thread only.

#include "acquisition/control/setup/UTemperatureSettingsModel.h"
#include "common/ui/UOfficeHintPanel.h"  // TRadioGroupBox

#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QCPItemLine;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace pellion {

class TVtChartWidget;

// The program grid; it tells whether one of its cells is being edited.
class TTempProgGridWidget : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

class TfrmTemperatureSettings : public QWidget, private ITemperatureSettingsView {
public:
    // Controller: the controller's temperature side, null before there is one. Loop: where the
    // model's messages run (the program's main loop when none is given).
    explicit TfrmTemperatureSettings(QWidget* Parent, IAcqCtrlrTemperature* Controller, EventLoop* Loop = nullptr);
    ~TfrmTemperatureSettings() override;

    void SetSettingsFromInstrument() { FModel.SetSettingsFromInstrument(); }
    bool ApplyUserSettings() { return FModel.ApplyUserSettings(); }
    void DoUpdate(std::int32_t SectionToUpdate) { FModel.DoUpdate(SectionToUpdate); }
    void SetNotModified() { FModel.SetNotModified(); }
    bool SettingsChanged() const { return FModel.SettingsChanged(); }
    // True while a grid cell or a one-cell field is being edited; the focus then moves to
    // "Type of control", which ends the edit.
    bool SettingsChanging();

    TTemperatureSettingsModel& Model() { return FModel; }
    const std::vector<QCPItemLine*>& ArrowItems() const { return FArrowItems; }

    static constexpr std::int32_t HelpContext = 1002;

    // ---- Controls
    TRadioGroupBox* rgTypeOfControl;
    QCheckBox* chbTempControlOn;
    QLineEdit* asgSetTemp;
    QPushButton* btnApply;
    QPushButton* btnHelp;
    QWidget* pnlTempProg;
    TTempProgGridWidget* asgTemp;
    QLineEdit* asgDefaultRampTime;
    QGroupBox* gbLoop;
    QAction* Action1;  // "Use loop"
    QCheckBox* chbUseLoop;
    QLineEdit* asgLoopStart;
    QPushButton* btnSave;
    QPushButton* btnOpen;
    QPushButton* btnClear;
    TVtChartWidget* crtTemp;
    QMenu* pmuTempItems;
    QAction* InsertRow1;
    QAction* DeleteRow1;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void TemperatureSettingsUpdated(std::int32_t Section) override;

    void BuildControls();
    QWidget* BuildManualPart();
    QWidget* BuildProgramPart();
    QWidget* BuildProgramButtons();
    void BuildChart();
    void ConnectControls();
    void ConnectGrid();
    // A one-cell field hands its text to Commit when its editing ends with a change.
    void ConnectField(QLineEdit& Field, const std::function<void(const std::string&)>& Commit);
    void StepCellClicked(int Row, int Column);
    void ShowManualPart();
    void ShowProgramPart();
    void ShowArrows();
    void FitChartRanges();

    TTemperatureSettingsModel FModel;
    std::vector<QCPItemLine*> FArrowItems;  // owned by the chart
};

} // namespace pellion
