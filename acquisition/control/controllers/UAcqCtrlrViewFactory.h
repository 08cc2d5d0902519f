#pragma once
// What the system manager needs of the windows to make an acquisition controller: the views the
// controller reaches its windows through, the main window's list of data windows, and the
// information dialog of connection warnings. The program installs the Qt one at start-up
// (acquisition/ui); tests install a recorder.
// GUI thread only.

#include "acquisition/control/controllers/UAcqCtrlrView.h"

#include <memory>

namespace pellion {

class TAcqCntnrForms;

class IAcqCtrlrViewFactory {
public:
    virtual ~IAcqCtrlrViewFactory() = default;

    // The views of a controller about to be made; they outlive it.
    virtual IAcqCtrlrView& AcqCtrlrView() = 0;
    // The main window's list of data windows; null in a program without data windows.
    virtual TAcqCntnrForms* AcqCntnrForms() = 0;
    // The connection-warning dialog (with its copy button, no close handler).
    virtual std::unique_ptr<IInfoDialogView> CreateConnectionInfoDialog() = 0;

protected:
    IAcqCtrlrViewFactory() = default;
    IAcqCtrlrViewFactory(const IAcqCtrlrViewFactory&) = default;
    IAcqCtrlrViewFactory& operator=(const IAcqCtrlrViewFactory&) = default;
};

} // namespace pellion
