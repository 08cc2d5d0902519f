#pragma once
// The service window "Advanced KSeries controls": the measurement settings grid beside the fit
// results, the decay, spectrum and run charts, the control page (decays, runs, sweeps, quick
// find) and the decay analysis page. A thin view over TAdvKSeriesAnalysisModel: the widgets
// hand every click and edit to the model and show what it holds after each change. The
// controller reaches it through IAdvKSeriesAnalysisView.
// GUI thread only.

#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"
#include "acquisition/control/service/UAdvKSeriesAnalysisView.h"
#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QMdiArea;

namespace pellion {

class TVtChartWidget;
class TfrmAdvKSeriesParamsPanel;

class TfrmAdvKSeriesAnalysis : public TfrmPellionPxMDIChildTemplet, public IAdvKSeriesAnalysisView {
public:
    TfrmAdvKSeriesAnalysis(TKSeriesInstr& Instr, IAcqCtrlrServiceMeasure& Measure, IAcqCtrlrTemperature& Temperature,
                           QWidget* Parent = nullptr);
    ~TfrmAdvKSeriesAnalysis() override;

    // ---- IAdvKSeriesAnalysisView
    void SetManagerHandle(TargetRef Value) override { FModel->SetManagerHandle(std::move(Value)); }
    // Hides the settings panel, the spectrum chart and the parameter panel's manual controls, and
    // shows the parameter panel.
    void SetSetupForCalibration(bool Value) override;
    double CalibrationXtalFreq() const override { return FModel->CalibrationXtalFreq(); }
    std::int32_t Tag() const override { return FModel->Tag(); }
    void SetTag(std::int32_t Value) override { FModel->SetTag(Value); }
    void Show() override;
    void Release() override;

    TAdvKSeriesAnalysisModel& Model() { return *FModel; }
    QTableWidget* SettingsGrid() const { return asgSettings; }
    QTableWidget* FitParamsGrid() const { return asgFitParams; }
    TVtChartWidget* Chart(TAdvChart Which) const { return FCharts[std::size_t(Which)]; }
    QPushButton* Button(const QString& Caption) const;  // by its caption when the window was made
    QCheckBox* CheckBox(const QString& Caption) const;
    QStatusBar* MouseChartPosition() const { return sbMouseChartPosition; }
    QTabWidget* Pages() const { return pgcPages; }
    QWidget* SettingsPanel() const { return pnlSettings; }
    TfrmAdvKSeriesParamsPanel* ParamsPanel() const { return pnlHwParams; }
    // Rereads everything the model shows.
    void ModelToControls();

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    QWidget* MakeSettingsPanel();
    QWidget* MakeCharts();
    QWidget* MakeControlPage();
    QWidget* MakeDecayAnalysisPage();
    QPushButton* NewButton(const QString& Caption, std::function<void()> Action);
    QCheckBox* NewCheckBox(const QString& Caption, bool TAdvKSeriesControls::*Field,
                           std::function<void(bool)> Action = {});
    QLineEdit* NewEdit(std::string TAdvKSeriesControls::*Field);
    // Runs a click of the model; its exception becomes an error box, as a window's handler's does.
    void Run(const std::function<void()>& Action);
    void FillSettingsGrid();
    void FitLeftColumn();
    void FillFitParamsGrid();
    void FollowCharts();
    void FitAxesToLines(TAdvChart Which);
    void ShowMousePosition(TAdvChart Which, QMouseEvent* Event);
    void EditChartProperties(TAdvChart Which);

    std::unique_ptr<TAdvKSeriesAnalysisModel> FModel;
    QTabWidget* pgcPages = nullptr;
    QWidget* pnlSettings = nullptr;
    QScrollArea* scbLeft = nullptr;  // the controls, settings and parameter panel
    TfrmAdvKSeriesParamsPanel* pnlHwParams = nullptr;
    QTableWidget* asgSettings = nullptr;
    QTableWidget* asgFitParams = nullptr;
    std::array<TVtChartWidget*, AdvChartCount> FCharts{};
    QStatusBar* sbMouseChartPosition = nullptr;
    std::array<QLabel*, 3> FPositionPanels{};
    std::vector<QPushButton*> FButtons;
    std::vector<std::pair<QCheckBox*, bool TAdvKSeriesControls::*>> FCheckBoxes;
    std::vector<std::pair<QLineEdit*, std::string TAdvKSeriesControls::*>> FEdits;
    std::array<QRadioButton*, 3> FDecPhase{};
    QComboBox* cbSweepType = nullptr;
    QComboBox* cbSetFreq = nullptr;
    QComboBox* cbSetRes = nullptr;
    QPushButton* btnContDecay = nullptr;
    QPushButton* btnSweep = nullptr;
    QPushButton* btnQuickFind = nullptr;
    QLabel* lblDecaysLoaded = nullptr;
    QLabel* lblChiSqr = nullptr;
    QSpinBox* udDecayToShow = nullptr;
    bool FFilling = false;  // the grid is being refilled: its item changes are not the user's
    bool FRefreshQueued = false;
};

// Makes the window in Area (which owns it) and shows it: the factory the controller is given.
TAdvKSeriesAnalysisFactory AdvKSeriesAnalysisFactory(QMdiArea& Area, TKSeriesInstr& Instr);

} // namespace pellion
