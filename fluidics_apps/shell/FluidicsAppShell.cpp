#include "fluidics_apps/shell/FluidicsAppShell.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnThreads.h"
#include "common/UProgramCommandLine.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "common/ui/QtEventLoop.h"
#include "common/ui/UQtUserPrompts.h"
#include "fluidics/UAutoInstr.h"
#include "platform/SpecialFolders.h"

#include <QApplication>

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

TFluidicsAppShell::TFluidicsAppShell(std::string AppName, bool InstallWindowServices)
    : FAppName(std::move(AppName)), FLoop(std::make_unique<QtEventLoop>()) {
    // Before any pump exists: a Univentor pump takes its status tick from the main loop.
    SetMainEventLoop(FLoop.get());
    if (InstallWindowServices)
        FServices = std::make_unique<TWindowServices>();
}

TFluidicsAppShell::~TFluidicsAppShell() {
    Finish();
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
    if (!FWindow)
        return 1;
    FWindow->show();
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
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
                   const TFluidicsAppShell::TMakeWindow& MakeWindow) {
    const TProgramCommandLine program{AppName, Purpose, false};
    if (const std::optional<int> exitCode = AnswerCommandLine(
            program, ParseProgramCommandLine(program, ProgramArguments(argc, argv)), std::cout, std::cerr))
        return *exitCode;
    EnsureRuntimeFolderVariable();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(AppName));
    QApplication::setApplicationDisplayName(QString::fromStdString(AppName));
    TFluidicsAppShell shell(AppName, true);
    shell.Start(GetExePath(), MakeWindow);
    if (!shell.Started())
        return 1;
    return shell.Exec();
}

} // namespace pellion
