#pragma once
// The measurement setup window ("Measurement setup"), an MDI child made and released by the
// acquisition controller: the results grid of the included resonances, the buttons that find
// all or one of them, the live sweep and decay charts with the cursor read-out, and the
// embedded crystal and temperature settings on their pages. A thin view over
// TSetupMeasurementsModel; the controller drives it through ISetupMeasurementsForm.
// GUI thread only.

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/control/setup/USetupMeasurementsModel.h"
#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTabWidget;
class QTableWidget;

namespace pellion {

class TfrmTemperatureSettings;
class TfrmXtalSettings;
class TVtChartWidget;

class TfrmSetupMeasurements : public TfrmPellionPxMDIChildTemplet,
                              public ISetupMeasurementsForm,
                              private ISetupMeasurementsView,
                              private ISetupTempSettingsPage {
public:
    // TempCtrlr: the controller's temperature side for the embedded temperature settings (may
    // be null). Loop carries the window's messages (the program's main loop when none is given).
    TfrmSetupMeasurements(IFindResonancesCtrlr& Ctrlr, IAcqCtrlrTemperature* TempCtrlr, QWidget* Parent = nullptr,
                          EventLoop* Loop = nullptr);
    // Writes the current container's settings to the registry.
    ~TfrmSetupMeasurements() override;

    // ---- ISetupMeasurementsForm
    TSetupMeasChoices Choices() const override { return FModel.Choices(); }
    void SetChoices(const TSetupMeasChoices& Value) override { FModel.SetChoices(Value); }
    void InitializeForm(TargetRef AcqCtrlrHandle, TSetupMeasPage ActivePage) override;
    void ShowXtalTab() override;
    void ShowTempTab() override;
    void SetOnClickedSweepChart(TOnClickedSweepChart Handler) override;
    bool Showing() const override { return isVisible(); }
    bool Busy() const override { return FModel.Busy(); }
    void FindAllClick() override { FModel.FindAllClick(); }
    void FinishPendingEdits() override;
    void InitiateFormForNewSearch(std::int32_t ResToFind) override { FModel.InitiateFormForNewSearch(ResToFind); }
    void SetBusy(bool Value) override { FModel.SetBusy(Value); }
    void AddNewSweepValue(const TCaptureItem& CapItem) override { FModel.AddNewSweepValue(CapItem); }
    void AddSweepPeakValue(double PeakFreq, double PeakAmp) override { FModel.AddSweepPeakValue(PeakFreq, PeakAmp); }
    void PlotDecayFit(const TCaptureItem& CapItem) override { FModel.PlotDecayFit(CapItem); }
    void DisplayResToBeFound(std::int32_t ResToFind) override { FModel.DisplayResToBeFound(ResToFind); }
    void ClearSweepChart() override { FModel.ClearSweepChart(); }
    void ClearDecayChart() override { FModel.ClearDecayChart(); }
    void SetSweepChartMinMax(double MinXValue, double MaxXValue) override {
        FModel.SetSweepChartMinMax(MinXValue, MaxXValue);
    }

    TSetupMeasurementsModel& Model() { return FModel; }
    TfrmXtalSettings* XtalSettingsForm() const { return FfrmXtalSettings; }
    TfrmTemperatureSettings* TemperatureSettingsForm() const { return FfrmTemperatureSettings; }
    // The page the user asks for: refused while busy and when the temperature page may not be
    // left; true when the page shows.
    bool RequestPage(TSetupMeasPage Page);
    TSetupMeasPage ActivePage() const;
    // The sweep chart above, the decay chart below, in equal heights over the status bar.
    void LayoutCharts();
    // The dialog "Save..." shows; the export dialog with the analysis-program format unless
    // replaced.
    void SetExportDialog(TExportDataDialog Dialog) { FExportDialog = std::move(Dialog); }
    QLabel& StatusPanel(int Index) const { return *FStatusPanels.at(std::size_t(Index)); }

    static constexpr int LeftColumnWidth = 300;

    // ---- Controls
    QTabWidget* pcSettings;
    QWidget* tsCrystals;
    QWidget* tsTemperature;
    QGroupBox* gbFindAll;
    QPushButton* btnFindAll;
    QCheckBox* chbAutostartMeasurement;
    QCheckBox* chbOnlySweepUnfound;
    QCheckBox* chbAutostartPriming;
    QGroupBox* gbFindSpecific;
    QComboBox* cbXtalToFind;
    QComboBox* cbResToFind;
    QPushButton* btnFindSpecific;
    QTableWidget* asgResonances;
    QPushButton* btnHelp;
    QPushButton* btnAdvancedOptions;
    QPushButton* btnSaveSweep;
    QScrollArea* pnlXtalSettings;
    QWidget* pnlCharts;
    TVtChartWidget* crtFreqSweep;
    TVtChartWidget* crtDecay;
    QStatusBar* sbMouseChartPosition;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    // ---- ISetupMeasurementsView
    void ControlsChanged() override;
    void ResultGridChanged(bool ScrollToActive) override;
    void SetSweepAxisRange(double MinXValue, double MaxXValue) override;
    void ChartBackgroundTextChanged() override;
    // ---- ISetupTempSettingsPage
    bool SettingsChanging() override;
    bool SettingsChanged() const override;
    bool ApplyUserSettings() override;
    void ReloadSettingsFromInstrument() override;

    void BuildControls();
    QWidget* BuildLeftColumn();
    QWidget* BuildFindGroups(QWidget* Parent);
    QWidget* BuildButtons(QWidget* Parent);
    void BuildPages();
    void BuildCharts();
    TVtChartWidget* BuildChart(const char* Title, const char* XLabel, const char* YLabel);
    void ConnectControls();
    void ShowPageContents();
    void FitGridHeight();
    void ScrollToActiveRow();
    void ChartMouseMove(TVtChartWidget& Chart, QPoint At);
    void SweepChartPressed(QPoint At);
    bool FilterTabEvent(QEvent* Event);
    void btnAdvancedOptionsClick();

    EventLoop& FLoop;
    IAcqCtrlrTemperature* FTempCtrlr;
    TSetupMeasurementsModel FModel;
    TExportDataDialog FExportDialog;
    TfrmXtalSettings* FfrmXtalSettings = nullptr;              // embedded, owned by pnlXtalSettings
    TfrmTemperatureSettings* FfrmTemperatureSettings = nullptr;  // embedded, owned by tsTemperature
    QWidget* FLeftColumn = nullptr;
    QWidget* FFindPart = nullptr;  // the find groups and buttons below the grid
    std::array<QLabel*, 3> FStatusPanels{};
};

} // namespace pellion
