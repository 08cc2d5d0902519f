#pragma once
// Flowdeck, the manual pump controller: the fluidics programs' start-up and end around the pump
// controller window as main window.
// GUI thread only; needs the QApplication.

#include "fluidics_apps/shell/FluidicsAppShell.h"

#include <string>

namespace pellion {

class TfrmPumpCtrl;

class TFlowdeckApp {
public:
    // The whole start-up; an error that ends it is shown in a box and Started() is false.
    // Installs the Qt window services unless the caller installed others (a test's).
    explicit TFlowdeckApp(const std::string& ExePath, bool InstallWindowServices = true);

    bool Started() const { return FShell.Started(); }
    TfrmPumpCtrl* MainWindow() const;
    // Shows the main window and runs the message loop until it closes; the exit code.
    int Exec() { return FShell.Exec(); }
    // The end: saves through the window's destruction, then frees the fluidics and globals.
    void Finish() { FShell.Finish(); }

private:
    TFluidicsAppShell FShell;
};

// The program: QApplication, title "Flowdeck", the shell with the pump controller window; 1
// when the start-up failed, 128 + the signal when an end signal ended it.
int FlowdeckMain(int argc, char** argv);
// The same with a call once the window is shown (see RunFluidicsApp).
int RunFlowdeck(int argc, char** argv, const TFluidicsAppShell::TWindowShown& Shown);

} // namespace pellion
