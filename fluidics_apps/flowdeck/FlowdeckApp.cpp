#include "fluidics_apps/flowdeck/FlowdeckApp.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "common/ui/QtEventLoop.h"
#include "common/ui/UQtUserPrompts.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "platform/SpecialFolders.h"

#include <QApplication>
#include <QCloseEvent>

#include <exception>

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

TFlowdeckApp::TFlowdeckApp(const std::string& ExePath, bool InstallWindowServices)
    : FLoop(std::make_unique<QtEventLoop>()) {
    // Before any pump exists: a Univentor pump takes its status tick from the main loop.
    SetMainEventLoop(FLoop.get());
    if (InstallWindowServices)
        FServices = std::make_unique<TWindowServices>();
    try {
        StartUp(ExePath);
    } catch (const std::exception& e) {
        ShowError(e.what());
        Finish();
    }
}

TFlowdeckApp::~TFlowdeckApp() {
    Finish();
    SetD2xxErrorBox(nullptr);
    FServices.reset();
    if (!WaitForKeptThreads(EndWaitMs)) {
        // A thread still running may post to the loop: it stays until the process ends.
        GlobalLogger().Error("Flowdeck ends with threads still running; the GUI loop is left to the process's end");
        (void)FLoop.release();
        return;
    }
    SetMainEventLoop(nullptr);
    FLoop.reset();
}

void TFlowdeckApp::StartUp(const std::string& ExePath) {
    FGlobalsUp = true;  // a start that fails half-way is ended all the same
    InitializeGlobalsFor(ExePath, std::string(), TFolderFallback::ffNone);
    SetD2xxErrorBox(&D2xxErrorBox);
    LoadD2xxLibrary();
    InitializeFluidics();
    FFluidicsUp = true;
    GlobalLogger().InfoMsg("Flowdeck started");
    if (const std::string error = FluidicsStartError(); !error.empty())
        ShowError(error);
    FWindow = std::make_unique<TfrmPumpCtrl>();
    FWindow->SetDefaultColorScheme(false);
}

int TFlowdeckApp::Exec() {
    if (!FWindow)
        return 1;
    FWindow->show();
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}

void TFlowdeckApp::Finish() {
    FWindow.reset();
    if (FFluidicsUp)
        FinalizeFluidics();
    FFluidicsUp = false;
    if (FGlobalsUp)
        FinalizeGlobals();
    FGlobalsUp = false;
}

int FlowdeckMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Flowdeck"));
    QApplication::setApplicationDisplayName(QStringLiteral("Flowdeck"));
    TFlowdeckApp flowdeck(GetExePath());
    if (!flowdeck.Started())
        return 1;
    return flowdeck.Exec();
}

} // namespace pellion
