#pragma once
// The acquisition controller's windows in Qt: the monitor, the information dialogs, the
// system parameters window and the chamber models' windows (measurement setup, service, the
// auto-program window in its container), made for the toolkit-free controller through
// IAcqCtrlrView.
// GUI thread only.

#include "acquisition/control/controllers/UAcqCtrlrView.h"

#include <QList>
#include <QPoint>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QWidget;

namespace pellion {

class TfrmLiqHndlrContainer;

class IDataFormSystemParams;
class TfrmAcqMonitor;

// A window of its own over MainWindow (the setup window, the acquisition settings, the monitor)
// goes over the data windows' area, at its top right, no larger than the area, so that it
// covers neither the main window's title nor its menu bar; false when there is no shown area
// to go by.
bool PlaceOverWorkspace(QWidget& Window, QWidget* MainWindow);

// A window the main window owns (the setup window, the acquisition settings): a window manager
// keeps it above the main window, with its title, close box and minimize and maximize boxes.
inline constexpr Qt::WindowFlags OwnedWindowFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

class TAcqCtrlrWindows : public IAcqCtrlrView {
public:
    // MainWindow parents the dialogs (may be null); DataForms answers the system parameters
    // window for the active data file (may be null).
    explicit TAcqCtrlrWindows(QWidget* MainWindow = nullptr, IDataFormSystemParams* DataForms = nullptr);
    ~TAcqCtrlrWindows() override;

    void CreateMonitor(TAcqMonitorModel& Model) override;
    void ReleaseMonitor() override;
    void ShowMonitor() override;
    void HideMonitor() override;
    bool MonitorVisible() const override;
    std::unique_ptr<IInfoDialogView> CreateInfoDialog(TargetRef CloseHandler, bool ShowCopyButton) override;
    void ShowTransientInfoDialog(const std::string& Caption, const std::string& Text, std::int32_t Seconds) override;
    std::unique_ptr<IHardwareParametersView> CreateHardwareParamsForm() override;
    ISweepFreqUserSelectView* ShowSweepFreqUserSelect(TSweepFreqChoiceCallback OnClose) override;
    std::unique_ptr<ITempControlTurnedOffView> CreateTempControlTurnedOff(TargetRef MessageHandler) override;
    TModalResult ShowTempControlDialog(TTempControlDialogData& Data) override;
    std::unique_ptr<ISetupMeasurementsForm> CreateSetupMeasurementsForm(IFindResonancesCtrlr& Ctrlr,
                                                                        IAcqCtrlrTemperature* TempCtrlr) override;
    IAdvKSeriesAnalysisView* CreateAdvKSeriesAnalysis(IAcqCtrlrServiceMeasure& Measure,
                                                      IAcqCtrlrTemperature& Temperature) override;
    std::unique_ptr<IAutoCtrlWindow> CreateAutoCtrlWindow() override;
    void ShowLiqHndlrContainer(IAutoCtrlWindow& Window, std::function<void()> OnCloseQuery) override;
    void ReleaseLiqHndlrContainer(IAutoCtrlWindow& Window) override;

    TfrmAcqMonitor* Monitor() const { return FMonitor.get(); }
    QWidget* SetupWindow() const { return FSetupWindow.data(); }

    // The main window's commands that make sense from the controller's own windows (start,
    // stop, setup, monitor): their keys work there too.
    void SetSharedActions(const QList<QAction*>& Actions);
    // A shown setup window comes forward and takes the keyboard; false when none shows.
    bool BringSetupWindowForward();

private:
    QWidget* FMainWindow;
    IDataFormSystemParams* FDataForms;
    TAcqMonitorModel* FMonitorModel = nullptr;
    std::unique_ptr<TfrmAcqMonitor> FMonitor;
    // Where the monitor was put, frame corner; it is put there again at each show, by the main
    // window's area as it is then, until the user moves it elsewhere.
    std::optional<QPoint> FMonitorPlacedAt;
    bool FMonitorMovedByUser = false;
    QPointer<QWidget> FSetupWindow;
    QList<QAction*> FSharedActions;
    // Owned by the main window's workspace (or by itself without one); the auto-program window
    // inside stays the controller's and is taken out before the container goes.
    QPointer<TfrmLiqHndlrContainer> FLiqHndlrContainer;
};

} // namespace pellion
