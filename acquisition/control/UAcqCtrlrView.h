#pragma once
// The windows of an acquisition controller as the toolkit-free controller reaches them: the
// acquisition monitor, the information dialogs and the system parameters window. The window
// layer implements it (acquisition/ui); headless tests use a recorder (testing/).
// GUI thread only.

#include "acquisition/control/UHardwareParametersView.h"
#include "platform/Messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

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

protected:
    IAcqCtrlrView() = default;
    IAcqCtrlrView(const IAcqCtrlrView&) = default;
    IAcqCtrlrView& operator=(const IAcqCtrlrView&) = default;
};

} // namespace pellion
