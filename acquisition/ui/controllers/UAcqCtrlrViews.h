#pragma once
// The windows the program installs for the system manager: the controller's Qt windows, the
// main window's list of data windows, and the connection-warning dialog, which is kept for
// the next warning when the user closes it.
// GUI thread only.

#include "acquisition/control/controllers/UAcqCtrlrViewFactory.h"
#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"
#include "platform/Messages.h"

#include <memory>

class QWidget;

namespace pellion {

class IDataFormSystemParams;

class TAcqCtrlrViews : public IAcqCtrlrViewFactory {
public:
    // Loop carries the dialog's close notice; MainWindow parents the windows (may be null);
    // DataForms and Forms may be null.
    TAcqCtrlrViews(EventLoop& Loop, QWidget* MainWindow, IDataFormSystemParams* DataForms, TAcqCntnrForms* Forms);

    IAcqCtrlrView& AcqCtrlrView() override { return FWindows; }
    TAcqCtrlrWindows& Windows() { return FWindows; }
    TAcqCntnrForms* AcqCntnrForms() override { return FForms; }
    std::unique_ptr<IInfoDialogView> CreateConnectionInfoDialog() override;

private:
    TAcqCtrlrWindows FWindows;
    TAcqCntnrForms* FForms;
    // The connection dialog's close handler: told, the dialog only hides (a dialog without a
    // handler would free itself under its owner).
    std::shared_ptr<MessageTarget> FKeepOnClose;
};

} // namespace pellion
