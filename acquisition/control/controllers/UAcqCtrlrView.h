#pragma once
// The windows of an acquisition controller as the toolkit-free controller reaches them: the
// acquisition monitor, the information dialogs, the system parameters window, and the windows
// the chamber models own (measurement setup, service, the hidden auto-program window). The window
// layer implements it (acquisition/ui); headless tests use a recorder (testing/).
// GUI thread only.

#include "acquisition/control/service/UAdvKSeriesAnalysisView.h"
#include "acquisition/control/service/UHardwareParametersView.h"
#include "acquisition/control/setup/USetupMeasurementsForm.h"
#include "platform/Messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

class IAcqCtrlrServiceMeasure;
class IAcqCtrlrTemperature;
class IAutoCtrlWindow;
class IFindResonancesCtrlr;
class TAcqMonitorModel;

// The controller's one reusable information dialog: it posts WM_INFO_DIALOG_CLOSED to its
// close handler when it closes, and the controller then releases it.
class IInfoDialogView {
public:
    virtual ~IInfoDialogView() = default;
    // Shows the message; a positive count closes the dialog after that many seconds.
    virtual void SetInfoMessage(const std::string& Caption, const std::string& Text, std::int32_t Seconds) = 0;

protected:
    IInfoDialogView() = default;
    IInfoDialogView(const IInfoDialogView&) = default;
    IInfoDialogView& operator=(const IInfoDialogView&) = default;
};

// The temperature warning window: it posts WM_TEMPERATURE_EVENT with WParam 1 to its handler
// when the user acknowledges it; the controller then releases it.
class ITempControlTurnedOffView {
public:
    virtual ~ITempControlTurnedOffView() = default;
    virtual void SetMessage(const std::string& Message) = 0;
    virtual void BringToFront() = 0;

protected:
    ITempControlTurnedOffView() = default;
    ITempControlTurnedOffView(const ITempControlTurnedOffView&) = default;
    ITempControlTurnedOffView& operator=(const ITempControlTurnedOffView&) = default;
};

// The choice of the initial frequency on a sweep: shown stay-on-top and in front; its close
// hands the choice (or none) to the callback given at its making, once, and frees it.
class ISweepFreqUserSelectView {
public:
    virtual ~ISweepFreqUserSelectView() = default;
    virtual void DisplayFreq(double Freq) = 0;  // Hz

protected:
    ISweepFreqUserSelectView() = default;
    ISweepFreqUserSelectView(const ISweepFreqUserSelectView&) = default;
    ISweepFreqUserSelectView& operator=(const ISweepFreqUserSelectView&) = default;
};
using TSweepFreqChoiceCallback = std::function<void(bool FreqChosen, double Freq)>;

// What the modal set-temperature dialog is shown with and what it gives back.
struct TTempControlDialogData {
    bool TempControlOn = false;
    double MaxAllowedTemp = 0;
    double MinAllowedTemp = 0;
    double SetTemp = 0;
};

class IAcqCtrlrView {
public:
    virtual ~IAcqCtrlrView() = default;

    // Makes the monitor window over Model (hidden), once; it lives until ReleaseMonitor.
    virtual void CreateMonitor(TAcqMonitorModel& Model) = 0;
    virtual void ReleaseMonitor() = 0;
    virtual void ShowMonitor() = 0;
    virtual void HideMonitor() = 0;
    virtual bool MonitorVisible() const = 0;

    virtual std::unique_ptr<IInfoDialogView> CreateInfoDialog(TargetRef CloseHandler, bool ShowCopyButton) = 0;
    // A dialog of its own, without close handler or copy button, that frees itself.
    virtual void ShowTransientInfoDialog(const std::string& Caption, const std::string& Text,
                                         std::int32_t Seconds) = 0;

    virtual std::unique_ptr<IHardwareParametersView> CreateHardwareParamsForm() = 0;

    // The window frees itself when it closes: the pointer is for DisplayFreq until OnClose ran.
    virtual ISweepFreqUserSelectView* ShowSweepFreqUserSelect(TSweepFreqChoiceCallback OnClose) = 0;
    virtual std::unique_ptr<ITempControlTurnedOffView> CreateTempControlTurnedOff(TargetRef MessageHandler) = 0;
    // "Temperature control", modal: mrOk (Data holds the entries), mrCancel or mrAbort.
    virtual TModalResult ShowTempControlDialog(TTempControlDialogData& Data) = 0;

    // ---- the chamber models' windows
    // "Measurement setup", hidden until the controller initialises it; Ctrlr and TempCtrlr
    // outlive it.
    virtual std::unique_ptr<ISetupMeasurementsForm> CreateSetupMeasurementsForm(IFindResonancesCtrlr& Ctrlr,
                                                                                IAcqCtrlrTemperature* TempCtrlr) = 0;
    // "Advanced KSeries controls", shown; null when the instrument has no service side. The
    // pointer stays valid until the window's Release().
    virtual IAdvKSeriesAnalysisView* CreateAdvKSeriesAnalysis(IAcqCtrlrServiceMeasure& Measure,
                                                              IAcqCtrlrTemperature& Temperature) = 0;
    // The auto-program window ("Sampliq"), hidden; shown only inside its container window.
    virtual std::unique_ptr<IAutoCtrlWindow> CreateAutoCtrlWindow() = 0;
    // The container window of the auto-program window ("Sampliq  Liquid handling program and
    // instrument control"), an MDI child of the main window, made once: its close is refused and
    // reported to OnCloseQuery instead; the window is put inside it borderless (its controls
    // re-parented), filling a client area of the window's size at its making; then the container
    // is shown and brought to front.
    virtual void ShowLiqHndlrContainer(IAutoCtrlWindow& Window, std::function<void()> OnCloseQuery) = 0;
    // Takes the window back out of its container (hidden) and releases the container.
    virtual void ReleaseLiqHndlrContainer(IAutoCtrlWindow& Window) = 0;

protected:
    IAcqCtrlrView() = default;
    IAcqCtrlrView(const IAcqCtrlrView&) = default;
    IAcqCtrlrView& operator=(const IAcqCtrlrView&) = default;
};

} // namespace pellion
