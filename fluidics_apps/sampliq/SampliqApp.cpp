/*
 * Ties Sampliq's main window to the shared fluidics shell. MainWindowOf captures the program path
 * and returns a factory that makes a new main window each time it is called; both the app object's
 * start and RunSampliq use it.
 */
#include "fluidics_apps/sampliq/SampliqApp.h"

#include "fluidics_apps/sampliq/FMainSetupAuto.h"
#include "platform/SpecialFolders.h"

namespace pellion {

namespace {

TFluidicsAppShell::TMakeWindow MainWindowOf(const std::string& ExePath) {
    return [ExePath] { return std::make_unique<sampliq::TfrmMain>(ExePath); };
}

} // namespace

TSampliqApp::TSampliqApp(const std::string& ExePath, bool InstallWindowServices)
    : FShell("Sampliq", InstallWindowServices) {
    FShell.Start(ExePath, MainWindowOf(ExePath));
}

// The static_cast relies on the shell having been started with MainWindowOf's factory, as the
// constructor does.
sampliq::TfrmMain* TSampliqApp::MainWindow() const { return static_cast<sampliq::TfrmMain*>(FShell.Window()); }

int SampliqMain(int argc, char** argv) { return RunSampliq(argc, argv, {}); }

int RunSampliq(int argc, char** argv, const TFluidicsAppShell::TWindowShown& Shown) {
    return RunFluidicsApp(argc, argv, "Sampliq", "Automated liquid-handling programs without the acquisition program.",
                          MainWindowOf(GetExePath()), Shown);
}

} // namespace pellion
