#pragma once
// The data window of one measurement, an MDI child of the main window: it tiles the views of
// its container (notes, temperature plot, one plot per sensor, table of absolute values) in a
// panel without a layout manager, lets the user show and hide them from a tool bar, shows the
// cursor position of the plot under the mouse, refreshes the views every 500 ms while data
// arrive, and saves or exports its container. The data-window list and the controllers reach
// it through IAcqDataCntnrWindow; the rules live in the toolkit-free models beside it.
// Life: made by CreateAcqDataCntnrForm as a shared object (the list and the container's weak
// reference), freed when the last reference goes; Release() ends its work before that.
// GUI thread only.

#include "acquisition/control/datawindow/UAcqDataCntnrCaption.h"
#include "acquisition/control/datawindow/UAcqDataCntnrSave.h"
#include "acquisition/control/datawindow/UAcqDataCntnrWindow.h"
#include "acquisition/ui/FPellionPxMDIChildTemplet.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMdiArea;
class QStatusBar;
class QToolBar;

namespace pellion {

class TfrmAcqAbsFnDs;
class TfrmAcqFormChild;
class TfrmAcqPlotChild;
class TfrmAcqPlotFnD;
class TfrmAcqPlotTemperatures;
class TfrmNotesEditor;

class TfrmAcqDataCntnr : public TfrmPellionPxMDIChildTemplet, public IAcqDataCntnrWindow {
public:
    // Loop carries the window's messages, its views' refreshes and the refresh tick (the
    // program's main loop when none is given); the tick counts on TheClock.
    explicit TfrmAcqDataCntnr(QWidget* Parent = nullptr, EventLoop* Loop = nullptr, Clock& TheClock = CurrentClock());
    ~TfrmAcqDataCntnr() override;  // as Release()

    static constexpr std::int64_t RefreshIntervalMs = 500;

    // ---- Properties
    std::shared_ptr<TAcqDataContainer> AcqDataCntnr() const override { return FAcqDataCntnr; }
    // EAssertionFailed "Cannot assign NIL to frmAcqDataCntnr"; the same container does nothing.
    void SetAcqDataCntnr(const std::shared_ptr<TAcqDataContainer>& Value);
    bool ShowTemperatureChart() const;
    void SetShowTemperatureChart(bool Value);
    // In creation order: notes, temperature, sensor plots, absolute values.
    std::vector<TfrmAcqFormChild*> AllCharts() const;
    const std::vector<TfrmAcqFormChild*>& VisibleCharts() const { return FVisibleCharts; }
    const std::vector<TfrmAcqPlotFnD*>& XtalCharts() const { return FXtalCharts; }
    TfrmNotesEditor* NotesForm() const { return FNotesForm; }
    TfrmAcqPlotTemperatures* TemperatureChart() const { return FTemperatureChart; }
    TfrmAcqAbsFnDs* AbsFDTable() const { return FAbsFDTable; }

    // ---- IAcqDataCntnrWindow
    std::string Caption() const override;
    void SetCaption(const std::string& Value) override;
    std::string FileName() const override;
    void SetFileName(const std::string& Value) override;
    bool UnsavedData() const override;
    bool UserModified() const override;
    TargetRef MessageTarget() const override;
    void BringToFront() override;
    bool AskToSave(bool SuggestBlankFileName) override;
    bool AskToExport(bool SuggestBlankFileName) override;
    void SetOnCloseRequest(std::function<void()> Handler) override { FOnCloseRequest = std::move(Handler); }
    void Release() override;
    // AnAcqTimer is the controller's and must live until AcquisitionStopped.
    void SetupFormForAcquisition(const std::string& AcquisitionCaption, const THighPerformanceStopWatch& AnAcqTimer) override;
    void AcquisitionStopped() override;
    bool ShowingPreAcquisition() const override;
    void SetShowingPreAcquisition(bool Value) override;
    bool XtalChartsVisible() const override { return FXtalChartsVisible; }
    void SetXtalChartsVisible(bool Value) override;
    void SetFindFandDStarting() override;
    void SetFindFandDStopping() override;
    void RefreshAllCharts(bool ForceRefresh) override;
    void ResetDataCharts() override;
    void ShowCompensatedFSwitch() override;
    void SetTemperatureSeries(const TAcqDataContainer& Container) override;
    void SetPressureSeries(const TAcqDataContainer& Container) override;
    void SetNotModifiedNotes() override;
    // Its tool and status bars, and the visible views in their rows, each view readable.
    QSize ReadableMinimumSize() const override;

    // ---- Operations of the window
    virtual void SetupForAcqDataCntnr(TAcqDataContainer& Container, bool Arrange);
    // Places the views that should show; Exception "Too many charts in plot container".
    void ArrangeCharts();
    void ShowOnlyForm(TfrmAcqFormChild& Sender);  // a view's double click
    void aShowHideFormExecute(std::int32_t ActionTag);
    void acShowTempPlotExecute() { SetShowTemperatureChart(!ShowTemperatureChart()); }
    void OnEndAcquistionEvent(WPARAM WParam, LPARAM LParam);
    void OnAlignCharts() { ArrangeCharts(); }

    // The dialog AskToExport shows; the export dialog unless replaced.
    void SetExportDialog(TExportDataDialog Dialog) { FExportDialog = std::move(Dialog); }

    // ---- Controls
    QToolBar& atbAcqData() const { return *FToolBar; }
    QAction* Action(const char* Name) const;  // by its name ("aShowX1"); null for none
    QWidget& pnlCharts() const { return *FpnlCharts; }
    QStatusBar& sbMouseChartPosition() const { return *FStatusBar; }
    QLabel& StatusPanel(int Index) const { return *FStatusPanels.at(std::size_t(Index)); }
    bool RefreshTimerEnabled() const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    class TTarget;
    friend std::shared_ptr<TfrmAcqDataCntnr> CreateAcqDataCntnrForm(const std::shared_ptr<TAcqDataContainer>&, QMdiArea*,
                                                                     EventLoop*, Clock&);

    void BuildToolBar();
    void BuildStatusBar();
    void PrepareView(TfrmAcqFormChild& View);
    void PreparePlot(TfrmAcqPlotChild& Plot);
    void CreateXtalCharts(TAcqDataContainer& Container);
    void SetupXtalCharts(TAcqDataContainer& Container);
    void ReleaseForms();
    void ReleaseWork();
    void UpdateActions(bool Visibility);
    void RefreshTimerTick();
    void ChartMouseMove(const std::string& XText, const std::string& ExtraText, const std::string& Y2Text,
                        const std::string& Y1Text);

    EventLoop& FLoop;
    TAcqDataCaptionTicker FTicker;
    std::shared_ptr<TAcqDataContainer> FAcqDataCntnr;
    std::weak_ptr<TfrmAcqDataCntnr> FSelf;  // what the container is told, once shared
    bool FInitialized = false;
    TfrmNotesEditor* FNotesForm = nullptr;                 // the views: children of pnlCharts
    TfrmAcqPlotTemperatures* FTemperatureChart = nullptr;
    TfrmAcqAbsFnDs* FAbsFDTable = nullptr;
    std::vector<TfrmAcqPlotFnD*> FXtalCharts;
    std::vector<TfrmAcqFormChild*> FVisibleCharts;
    bool FXtalChartsVisible = true;
    const THighPerformanceStopWatch* FAcqTimer = nullptr;  // the controller's, while it acquires
    TExportDataDialog FExportDialog;
    std::function<void()> FOnCloseRequest;

    QToolBar* FToolBar;
    QWidget* FpnlCharts;
    QStatusBar* FStatusBar;
    std::array<QLabel*, 4> FStatusPanels{};
    std::shared_ptr<TTarget> FTarget;
    std::unique_ptr<PeriodicTick> tmrRefresh;  // last: stops ticking before the rest goes
};

// A data window showing Container, which is told its window. With an Area the window goes into
// a sub-window of it (shown); the sub-window goes with the last reference.
std::shared_ptr<TfrmAcqDataCntnr> CreateAcqDataCntnrForm(const std::shared_ptr<TAcqDataContainer>& Container,
                                                         QMdiArea* Area = nullptr, EventLoop* Loop = nullptr,
                                                         Clock& TheClock = CurrentClock());

} // namespace pellion
