#pragma once
// Sampliq, the stand-alone auto-program runner: the fluidics programs' start-up and end around
// its main window, which holds the auto-program window. No host events: every action acts at
// once.
// GUI thread only; needs the QApplication.

#include "fluidics_apps/shell/FluidicsAppShell.h"

#include <string>

namespace pellion {

namespace sampliq {
class TfrmMain;
}

class TSampliqApp {
public:
    // The whole start-up; an error that ends it is shown in a box and Started() is false.
    explicit TSampliqApp(const std::string& ExePath, bool InstallWindowServices = true);

    bool Started() const { return FShell.Started(); }
    sampliq::TfrmMain* MainWindow() const;
    int Exec() { return FShell.Exec(); }
    // The end: the auto-program window saves the liquid handler, the pump and the program.
    void Finish() { FShell.Finish(); }

private:
    TFluidicsAppShell FShell;
};

// The program: QApplication, title "Sampliq", the shell with its main window; 1 when the
// start-up failed, 128 + the signal when an end signal ended it.
int SampliqMain(int argc, char** argv);
// The same with a call once the window is shown (see RunFluidicsApp).
int RunSampliq(int argc, char** argv, const TFluidicsAppShell::TWindowShown& Shown);

} // namespace pellion
