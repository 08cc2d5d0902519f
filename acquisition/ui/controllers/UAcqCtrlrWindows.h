#pragma once
// The acquisition controller's windows in Qt: the monitor, the information dialogs, the
// system parameters window and the chamber models' windows (measurement setup, service, the
// auto-program window in its container), made for the toolkit-free controller through
// IAcqCtrlrView.
// GUI thread only.

#include "acquisition/control/controllers/UAcqCtrlrView.h"

#include <QPointer>

#include <memory>

class QWidget;

namespace pellion {

class TfrmLiqHndlrContainer;

class IDataFormSystemParams;
class TfrmAcqMonitor;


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

private:
    QWidget* FMainWindow;
    IDataFormSystemParams* FDataForms;
    TAcqMonitorModel* FMonitorModel = nullptr;
    std::unique_ptr<TfrmAcqMonitor> FMonitor;
    bool FMonitorPlaced = false;
    // Owned by the main window's workspace (or by itself without one); the auto-program window
    // inside stays the controller's and is taken out before the container goes.
    QPointer<TfrmLiqHndlrContainer> FLiqHndlrContainer;
};

} // namespace pellion
