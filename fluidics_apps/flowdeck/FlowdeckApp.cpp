/*
 * Builds the Flowdeck program on the shared fluidics app shell, with the pump controller window as
 * its main window. The same window factory serves both the object-based start-up and RunFlowdeck's
 * whole-program run.
 */
#include "fluidics_apps/flowdeck/FlowdeckApp.h"

#include "fluidics/ui/FPumpCtrlr.h"

namespace pellion {

namespace {

std::unique_ptr<QWidget> MakePumpCtrl() {
    auto window = std::make_unique<TfrmPumpCtrl>();
    window->SetDefaultColorScheme(false);
    return window;
}

} // namespace

TFlowdeckApp::TFlowdeckApp(const std::string& ExePath, bool InstallWindowServices)
    : FShell("Flowdeck", InstallWindowServices) {
    FShell.Start(ExePath, &MakePumpCtrl);
}

TfrmPumpCtrl* TFlowdeckApp::MainWindow() const { return static_cast<TfrmPumpCtrl*>(FShell.Window()); }

int FlowdeckMain(int argc, char** argv) { return RunFlowdeck(argc, argv, {}); }

int RunFlowdeck(int argc, char** argv, const TFluidicsAppShell::TWindowShown& Shown) {
    return RunFluidicsApp(argc, argv, "Flowdeck", "The manual pump controller.", &MakePumpCtrl, Shown);
}

} // namespace pellion
