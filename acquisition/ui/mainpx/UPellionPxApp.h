#pragma once
// The PellionPx program: the single-instance guard, the unit start-ups in order (globals, the
// serial layer, the fluidics, the user options, the window services), the main window, and the
// ends in reverse with the GUI loop last, once the threads that post to it have ended.
// GUI thread only; needs the QApplication.

#include "acquisition/ui/mainpx/FMainPx.h"

#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace pellion {

class QtEventLoop;
class TEndSignalHandling;
class TLogindPower;
class TPellionPxBugReport;
class TPellionPxServices;
class TInstanceMark;
class TTellTail;

struct TProgramCommandLine;
const TProgramCommandLine& PellionPxCommandLine();

// The program's arguments once --help, --version and unknown options were answered:
// "--simulate" and the files to open.
TMainPxStart ParseMainPxArguments(const std::vector<std::string>& Args);

// What a later start hands to the first instance: its files, each from WorkingDir (the first
// instance runs in another folder), never an option.
std::vector<std::string> HandOverArguments(const std::vector<std::string>& Files, const std::string& WorkingDir);

class TPellionPxApp {
public:
    // EndOtherInstances: the start-up ends the user's left-over processes of this executable
    // (the program does; tests inside a test program must not).
    TPellionPxApp(const std::string& ExePath, TMainPxStart Start, bool InstallServices, bool EndOtherInstances);
    ~TPellionPxApp();
    TPellionPxApp(const TPellionPxApp&) = delete;
    TPellionPxApp& operator=(const TPellionPxApp&) = delete;

    bool Started() const { return FWindow != nullptr; }
    // A later start that handed its command line to the first instance.
    bool HandedOver() const { return FHandedOver; }
    TfrmMain* Window() const { return FWindow.get(); }
    int Exec();
    void Finish();

private:
    void InstallBugReport();
    void InstallEndSignalHandling();
    int EndBySignal();
    void PollHandOver();

    std::unique_ptr<QtEventLoop> FLoop;  // first made, last gone
    std::unique_ptr<TEndSignalHandling> FEndSignals;  // from the first step of the start to the last of the end
    std::unique_ptr<TPellionPxServices> FServices;
    std::unique_ptr<TTellTail> FTellTail;
    std::unique_ptr<TInstanceMark> FInstanceMark;  // a run without the guard
    bool FHandedOver = false;
    bool FFailedHandOver = false;  // a first instance runs but did not answer: this start ends
    bool FGlobalsUp = false;
    bool FFluidicsUp = false;
    bool FOptionsUp = false;
    std::unique_ptr<TLogindPower> FPower;
    std::unique_ptr<TfrmMain> FWindow;
    std::unique_ptr<TPellionPxBugReport> FBugReport;  // the program's only: tests keep the error box
    std::unique_ptr<QTimer> FHandOverTimer;
    std::unique_ptr<QTimer> FNotifierTimer;
};

// main(): the help, the version line or the refusal of an unknown option when the command
// line asks for one, else the whole program; its exit code. TestHooks: a
// build with the tests, which honours the end-to-end run's variables (UPellionPxTestHooks.h).
int PellionPxMain(int argc, char** argv, bool TestHooks = false);

} // namespace pellion
