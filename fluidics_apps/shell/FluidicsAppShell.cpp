#include "fluidics_apps/shell/FluidicsAppShell.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnThreads.h"
#include "common/UProgramCommandLine.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "common/ui/QtEventLoop.h"
#include "common/ui/UEndSignalHandling.h"
#include "common/ui/UQtUserPrompts.h"
#include "fluidics/UAutoInstr.h"
#include "platform/SpecialFolders.h"

#include <QApplication>
#include <QTimer>

#include <exception>
#include <iostream>

namespace pellion {

namespace {

// How long the end waits for threads still posting to the GUI loop (connections left behind).
constexpr std::int64_t EndWaitMs = 10000;

// The serial layer's error box, from whatever thread failed: shown on the GUI thread.
void D2xxErrorBox(const std::string& Text) {
    if (EventLoop* loop = MainEventLoop())
        loop->invoke([Text] { ShowError(Text); });
}

} // namespace

TFluidicsAppShell::TFluidicsAppShell(std::string AppName, bool InstallWindowServices, bool HandleEndSignals)
    : FAppName(std::move(AppName)), FLoop(std::make_unique<QtEventLoop>()) {
    if (HandleEndSignals)  // first: a signal at any moment of the start ends it in order
        FEndSignals = std::make_unique<TEndSignalHandling>(FAppName);
    // Before any pump exists: a Univentor pump takes its status tick from the main loop.
    SetMainEventLoop(FLoop.get());
    if (InstallWindowServices)
        FServices = std::make_unique<TWindowServices>();
}

TFluidicsAppShell::~TFluidicsAppShell() {
    Finish();
    FEndSignals.reset();  // after the end in order: a signal during it does not cut it short
    SetD2xxErrorBox(nullptr);
    FServices.reset();
    if (!WaitForKeptThreads(EndWaitMs)) {
        // A thread still running may post to the loop: it stays until the process ends.
        GlobalLogger().Error(FAppName + " ends with threads still running; the GUI loop is left to the process's end");
        (void)FLoop.release();
        return;
    }
    SetMainEventLoop(nullptr);
    FLoop.reset();
}

void TFluidicsAppShell::Start(const std::string& ExePath, const TMakeWindow& MakeWindow) {
    try {
        FGlobalsUp = true;  // a start that fails half-way is ended all the same
        InitializeGlobalsFor(ExePath, std::string(), TFolderFallback::ffNone);
        SetD2xxErrorBox(&D2xxErrorBox);
        LoadD2xxLibrary();
        InitializeFluidics();
        FFluidicsUp = true;
        GlobalLogger().InfoMsg(FAppName + " started");
        if (const std::string error = FluidicsStartError(); !error.empty())
            ShowError(error);
        FWindow = MakeWindow();
    } catch (const std::exception& e) {
        ShowError(e.what());
        Finish();
    }
}

int TFluidicsAppShell::Exec() {
    // Asked to end during the start: while its box was open, or before any loop ran.
    if (FEndSignals && FEndSignals->Poll())
        return EndBySignal();
    if (!FWindow)
        return 1;
    FWindow->show();
    QApplication::setQuitOnLastWindowClosed(true);
    const int code = QApplication::exec();
    return FEndSignals && FEndSignals->Signal() != 0 ? EndBySignal() : code;
}

// Every loop has been left: the end saves what the close saves (the window's destruction), and
// an error met then goes to the log, as nobody is there to see a box.
int TFluidicsAppShell::EndBySignal() {
    return FEndSignals->End([this] { Finish(); });
}

void TFluidicsAppShell::Finish() {
    FWindow.reset();
    if (FFluidicsUp)
        FinalizeFluidics();
    FFluidicsUp = false;
    if (FGlobalsUp)
        FinalizeGlobals();
    FGlobalsUp = false;
}

int RunFluidicsApp(int argc, char** argv, const std::string& AppName, const std::string& Purpose,
                   const TFluidicsAppShell::TMakeWindow& MakeWindow,
                   const TFluidicsAppShell::TWindowShown& Shown) {
    const TProgramCommandLine program{AppName, Purpose, false};
    if (const std::optional<int> exitCode = AnswerCommandLine(
            program, ParseProgramCommandLine(program, ProgramArguments(argc, argv)), std::cout, std::cerr))
        return *exitCode;
    CatchEndSignalsEarly();
    EnsureRuntimeFolderVariable();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(AppName));
    QApplication::setApplicationDisplayName(QString::fromStdString(AppName));
    TFluidicsAppShell shell(AppName, true, true);
    shell.Start(GetExePath(), MakeWindow);
    if (QWidget* window = shell.Window(); window && Shown)
        QTimer::singleShot(0, window, [window, &Shown] { Shown(*window); });
    return shell.Exec();  // 1 when the start failed, unless a signal ended it
}

} // namespace pellion
