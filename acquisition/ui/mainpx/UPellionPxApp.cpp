#include "acquisition/ui/mainpx/UPellionPxApp.h"

#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/control/reports/UBugReportStart.h"
#include "acquisition/control/reports/UWebUpdateManifest.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/UMessageNotifier.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/ui/mainpx/ULogindPower.h"
#include "acquisition/ui/mainpx/UPellionPxServices.h"
#include "acquisition/ui/mainpx/UPellionPxTestHooks.h"
#include "acquisition/ui/reports/UPellionPxBugReport.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtil.h"
#include "common/ULogFiler.h"
#include "common/UProgramCommandLine.h"
#include "common/USystemRequired.h"
#include "common/UUserPrompts.h"
#include "common/ui/QtEventLoop.h"
#include "common/ui/TellTail.h"
#include "common/ui/UEndSignalHandling.h"
#include "fluidics/UAutoInstr.h"
#include "platform/SpecialFolders.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <filesystem>
#include <iostream>
#include <optional>

namespace pellion {

namespace {

constexpr std::int64_t EndWaitMs = 10000;
constexpr int HandOverPollMs = 250;
constexpr int NotifierPollMs = 250;
constexpr int LeftOverWaitMs = 500;
constexpr const char* MapFileName = "{761B040A-FCAE-4B51-A0CD-52813DAD2730}";
constexpr const char* MutexName = "{167E141B-66FF-4815-BEEA-6DDFBF9CA6CF}";

void D2xxErrorBox(const std::string& Text) {
    if (EventLoop* loop = MainEventLoop())
        loop->invoke([Text] { ShowError(Text); });
}

// Serves the guard's socket (a start handing its command line over) for up to Ms, or until
// Done holds.
void ServeEventsFor(int Ms, const std::function<bool()>& Done) {
    const QDeadlineTimer deadline(Ms);
    while (!Done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
}

// Left-over processes of this executable that could not be ended stop the start. Only a start
// that holds the guard may judge: every running instance holds its own, so what holds none is
// left over. A start at the same moment as this one is served its hand-over first.
bool EndLeftOverInstances() {
    const std::string guards = TTellTail::GuardNamePrefix();
    if (LeftOverInstances(guards).empty())
        return true;
    ServeEventsFor(LeftOverWaitMs, [&] { return LeftOverInstances(guards).empty(); });
    if (const std::int32_t asked = KillOtherInstances(guards); asked > 0)
        GlobalLogger().InfoMsg("Asked {} left-over process(es) of PellionPx to end", asked);
    ServeEventsFor(LeftOverWaitMs, [&] { return CountLeftOverInstances(guards) == 0; });
    if (CountLeftOverInstances(guards) == 0)
        return true;
    ShowError("There are processes of Pellion already running. (Probably left over from an erroneous Pellion "
              "termination.) Please end these processes (for example in the system monitor) and then restart Pellion.");
    return false;
}

} // namespace

const TProgramCommandLine& PellionPxCommandLine() {
    static const TProgramCommandLine line{"PellionPx", "The QCM-D acquisition program: measures with the instrument "
                                                       "(or the simulated one) and opens data files.", true};
    return line;
}

TMainPxStart ParseMainPxArguments(const std::vector<std::string>& Args) {
    const TParsedCommandLine line = ParseProgramCommandLine(PellionPxCommandLine(), Args);
    TMainPxStart start;
    start.UpdateInfoURL = std::string(WebUpdateBaseAddress) + WebUpdateInfoFileName;
    start.Simulate = line.Simulate;
    start.Files = line.Files;
    return start;
}

std::vector<std::string> HandOverArguments(const std::vector<std::string>& Files, const std::string& WorkingDir) {
    std::vector<std::string> args;
    for (const std::string& f : Files)
        args.push_back(f.empty() ? f : (std::filesystem::path(WorkingDir) / f).lexically_normal().string());
    return args;
}

TPellionPxApp::TPellionPxApp(const std::string& ExePath, TMainPxStart Start, bool InstallServices, bool EndOtherInstances)
    : FLoop(std::make_unique<QtEventLoop>()) {
    SetMainEventLoop(FLoop.get());
    // Before any step that can take time: a signal at any moment of the start ends it in order.
    if (InstallServices)
        InstallEndSignalHandling();
    FixApplicationName(ChooseApplicationName(ExePath));  // a line logged before the globals goes to the run's log
    // The guard first: a later start only hands its command line to the first and ends.
    FTellTail = std::make_unique<TTellTail>(MapFileName, MutexName);
    FTellTail->OnTerminate = [] {};
    // Only the files: the first instance opens what it is handed, options included.
    FTellTail->SetArguments(HandOverArguments(Start.Files, std::filesystem::current_path().string()));
    if (!FTellTail->Execute()) {
        const std::int32_t guardError = FTellTail->GetErrorCode();
        FHandedOver = guardError == 0;
        const bool firstRuns = FTellTail->FoundMainInstance();
        FTellTail.reset();
        if (FHandedOver)
            return;
        if (firstRuns) {  // a running first instance that did not take the command line in time
            GlobalLogger().Error("PellionPx runs already and did not take this start's command line; this start ends");
            ShowError("PellionPx is already running, but it did not answer. This start ends; the running PellionPx "
                      "is left as it is.");
            FFailedHandOver = true;
            return;
        }
        // Marked as running all the same: a later start that holds the guard must not take it
        // for a left-over process.
        FInstanceMark = std::make_unique<TInstanceMark>();
        GlobalLogger().Error("The single-instance guard failed (error {}); this start goes on without it and ends no "
                             "other process",
                             guardError);
    } else {
        FTellTail->SetMutexTimeOut(0);
    }
    try {
        FGlobalsUp = true;  // a start that fails half-way is ended all the same
        InitializeGlobalsFor(ExePath, std::string());
        SetD2xxErrorBox(&D2xxErrorBox);
        LoadD2xxLibrary();
        InitializeFluidics();
        FFluidicsUp = true;
        std::vector<std::string> startupBoxes;  // shown once signals and remote control are served
        if (std::string error = FluidicsStartError(); !error.empty())
            startupBoxes.push_back(std::move(error));
        CreateUserOptions();
        FOptionsUp = true;
        if (InstallServices) {
            FServices = std::make_unique<TPellionPxServices>();
            if (std::string told = StartFatalSignalNote(FatalSignalNoteFileName(), BugReportFileName()); !told.empty())
                startupBoxes.push_back(std::move(told));
        }
        StartRemoteDebugInfo(true);
        if (EndOtherInstances && FTellTail && !EndLeftOverInstances()) {
            Finish();
            return;
        }
        Start.AskInstrument = IsCtrlDown();
        FWindow = std::make_unique<TfrmMain>(*FLoop, std::move(Start));
        if (InstallServices)
            InstallBugReport();
        if (FTellTail) {
            FTellTail->SetMainWindow(FWindow.get());
            FTellTail->OnMessage = [window = FWindow.get()](std::uint16_t Kind, const QByteArray& Payload,
                                                            QPointer<QLocalSocket> Sender) {
                window->RemoteControlFrame(Kind, Payload, Sender);
            };
            FTellTail->ServeWaitingFrames();  // a remote program that came before the window
        }
        FPower = std::make_unique<TLogindPower>();
        FPower->OnPrepareForSleep = [window = FWindow.get()](bool Start) { window->PrepareForSleep(Start); };
        SetSystemRequiredProvider(FPower.get());
        FNotifierTimer = std::make_unique<QTimer>();
        QObject::connect(FNotifierTimer.get(), &QTimer::timeout, [] {
            for (const TNotifiedMessage& m : ProgramMessageNotifier().TakePending())
                ShowError(m.Text);
        });
        FNotifierTimer->start(NotifierPollMs);
        GlobalLogger().InfoMsg("PellionPx started");
        // Their nested loops serve the remote program and the end signals.
        for (const std::string& text : startupBoxes)
            if (!EndWithoutQuestionsBegun())
                ShowInformation(text);
    } catch (const std::exception& e) {
        ShowError(e.what());
        Finish();
    }
}

TPellionPxApp::~TPellionPxApp() {
    Finish();
    SetD2xxErrorBox(nullptr);
    if (!WaitForKeptThreads(EndWaitMs)) {
        GlobalLogger().Error("PellionPx ends with threads still running; the GUI loop is left to the process's end");
        (void)FLoop.release();
        return;
    }
    SetMainEventLoop(nullptr);
    FLoop.reset();
}

// The exception report of this run's windows.
void TPellionPxApp::InstallBugReport() {
    QPointer<TfrmMain> window(FWindow.get());
    FBugReport = std::make_unique<TPellionPxBugReport>(
        BugReportFileName(), [window] { return window && window->UpdateServerReachable(); },
        [window] {
            if (window)
                window->close();
        });
}

// From now on SIGTERM, SIGHUP and SIGINT end the program its orderly way.
void TPellionPxApp::InstallEndSignalHandling() {
    FEndSignals = std::make_unique<TEndSignalHandling>("PellionPx");
    FEndSignals->OnEndBegun = [this] {
        FNotifierTimer.reset();
        FHandOverTimer.reset();
    };
}

// The end that a signal asked for, once every loop has been left.
int TPellionPxApp::EndBySignal() {
    return FEndSignals->End([this] {
        if (FWindow)
            FWindow->EndWithoutQuestions();
    });
}

void TPellionPxApp::PollHandOver() {
    if (!FTellTail || !FWindow || !FTellTail->CopyData())
        return;
    if (FTellTail->ArgumentsHandedOver()) {
        const std::vector<std::string> files = FTellTail->GetArguments();
        std::string named;
        for (const std::string& f : files)
            named += (named.empty() ? "\"" : ", \"") + f + "\"";
        GlobalLogger().InfoMsg("A later start handed over {} file(s): {}", files.size(), named);
        // Opened from the event loop, not inside this poll: a box that names a file keeps the
        // poll's timer from firing until it closes, and the next starts' files would wait.
        QMetaObject::invokeMethod(
            FWindow.get(), [window = FWindow.get(), files] { window->OpenFiles(files); }, Qt::QueuedConnection);
    } else
        FWindow->HandOver(FTellTail->GetCommandTail());
}

int TPellionPxApp::Exec() {
    // Asked to end during the start: while a start-up box was open, or before any loop ran.
    if (FEndSignals && FEndSignals->Poll())
        return EndBySignal();
    if (!FWindow)
        return FHandedOver && !FFailedHandOver ? 0 : 1;
    FHandOverTimer = std::make_unique<QTimer>();
    QObject::connect(FHandOverTimer.get(), &QTimer::timeout, [this] { PollHandOver(); });
    FHandOverTimer->start(HandOverPollMs);
    FWindow->show();
    QApplication::setQuitOnLastWindowClosed(true);
    const int code = QApplication::exec();
    return FEndSignals && FEndSignals->Signal() != 0 ? EndBySignal() : code;
}

void TPellionPxApp::Finish() {
    FHandOverTimer.reset();
    FNotifierTimer.reset();
    if (FWindow && !FWindow->Closing())
        ShutdownSystem();  // an end without the window's close (a failed start, a test)
    FBugReport.reset();
    FWindow.reset();
    if (FPower) {
        SetSystemRequiredProvider(nullptr);
        FPower.reset();
    }
    FTellTail.reset();
    FInstanceMark.reset();
    if (FGlobalsUp)
        StopRemoteDebugInfo();
    FServices.reset();
    if (FOptionsUp) {
        try {
            FreeUserOptions();
        } catch (const std::exception& e) {
            GlobalLogger().Error(std::string("Saving the options: ") + e.what());
        }
    }
    FOptionsUp = false;
    if (FFluidicsUp)
        FinalizeFluidics();
    FFluidicsUp = false;
    if (FGlobalsUp)
        FinalizeGlobals();
    FGlobalsUp = false;
    // Last: a signal during the end above does not cut it short.
    FEndSignals.reset();
    FlushLog();
}

int PellionPxMain(int argc, char** argv, bool TestHooks) {
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    const TParsedCommandLine line = ParseProgramCommandLine(PellionPxCommandLine(), args);
    if (const std::optional<int> exitCode = AnswerCommandLine(PellionPxCommandLine(), line, std::cout, std::cerr))
        return *exitCode;
    CatchEndSignalsEarly();
    EnsureRuntimeFolderVariable();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PellionPx"));
    QApplication::setApplicationDisplayName(QStringLiteral("PellionPx"));
    std::optional<TPellionPxTestHooks> hooks;  // before the program's threads, gone after them
    if (TestHooks)
        hooks.emplace();
    TMainPxStart start = ParseMainPxArguments(args);
    if (hooks)
        hooks->Apply(start);
    TPellionPxApp program(GetExePath(), std::move(start), true, true);
    if (hooks)
        hooks->Started();
    return program.Exec();
}

} // namespace pellion
