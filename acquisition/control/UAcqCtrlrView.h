#pragma once
// The windows of an acquisition controller as the toolkit-free controller reaches them: the
// acquisition monitor, the information dialogs and the system parameters window. The window
// layer implements it (acquisition/ui); headless tests use a recorder (testing/).
// GUI thread only.

#include "acquisition/control/UHardwareParametersView.h"
#include "platform/Messages.h"

#include <cstdint>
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

protected:
    IAcqCtrlrView() = default;
    IAcqCtrlrView(const IAcqCtrlrView&) = default;
    IAcqCtrlrView& operator=(const IAcqCtrlrView&) = default;
};

} // namespace pellion
