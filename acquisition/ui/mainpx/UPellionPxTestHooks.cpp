#include "acquisition/ui/mainpx/UPellionPxTestHooks.h"

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"
#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/ui/mainpx/FMainPx.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "platform/AtomicFile.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QTextEdit>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace pellion {

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::optional<double> ParseTestClockRate(const char* Value) {
    if (Value == nullptr || *Value == '\0')
        return std::nullopt;
    char* end = nullptr;
    const double rate = std::strtod(Value, &end);
    if (*end != '\0' || !std::isfinite(rate) || rate <= 0)
        return std::nullopt;
    return rate;
}

std::int64_t ResidentMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::int64_t kib = 0;
            return status >> kib ? kib : 0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

std::string FormatHeartbeat(const std::vector<THeartbeatSecond>& Seconds) {
    std::string text = "# steady_ms longest_gap_ms rss_kib\n";
    for (const THeartbeatSecond& s : Seconds)
        text += std::to_string(s.EndMs) + ' ' + std::to_string(s.LongestGapMs) + ' ' + std::to_string(s.ResidentKiB) + '\n';
    return text;
}

// ---- TGuiHeartbeat

TGuiHeartbeat::TGuiHeartbeat(std::string FileName) : FFileName(std::move(FileName)) {
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(BeatMs);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Beat(); });
    FSinceLastBeat.start();
    FSinceSecondStart.start();
    FTimer.start();
}

TGuiHeartbeat::~TGuiHeartbeat() {
    try {
        CloseSecond();
    } catch (const std::exception& e) {
        GlobalLogger().Error(std::string("The heartbeat file: ") + e.what());
    }
}

std::int64_t TGuiHeartbeat::LongestGapMs() const {
    std::int64_t longest = FSecondGapMs;
    for (const THeartbeatSecond& s : FSeconds)
        longest = std::max(longest, s.LongestGapMs);
    return longest;
}

void TGuiHeartbeat::Beat() {
    FSecondGapMs = std::max<std::int64_t>(FSecondGapMs, FSinceLastBeat.restart());
    if (FSinceSecondStart.elapsed() >= SecondMs)
        CloseSecond();
}

void TGuiHeartbeat::CloseSecond() {
    FSeconds.push_back({SteadyMs(), std::max<std::int64_t>(FSecondGapMs, FSinceLastBeat.elapsed()), ResidentMemoryKiB()});
    FSecondGapMs = 0;
    FSinceSecondStart.restart();
    WriteFileAtomically(FFileName, FormatHeartbeat(FSeconds));
}

// ---- TPellionPxTestHooks

TPellionPxTestHooks::TPellionPxTestHooks() {
    if (const std::optional<double> rate = ParseTestClockRate(std::getenv("PELLION_TEST_CLOCK_RATE"))) {
        FClock = std::make_unique<ScaledClock>(*rate);
        FUseClock = std::make_unique<ScopedClock>(*FClock);
    }
    // From the first moment: a box of the start-up is a state too.
    if (const char* file = std::getenv("PELLION_TEST_STATE_FILE"); file && *file) {
        FStateFile = file;
        if (const char* action = std::getenv("PELLION_TEST_ACTION"))
            FAction = action;
        constexpr std::string_view afterStop = "stopped:";
        FAfterStop = FAction.starts_with(afterStop);
        if (FAfterStop)
            FAction.erase(0, afterStop.size());
        FStateWatch = std::make_unique<QTimer>();
        QObject::connect(FStateWatch.get(), &QTimer::timeout, [this] { WatchStates(); });
        FStateWatch->start(StateWatchMs);
    }
}

TPellionPxTestHooks::~TPellionPxTestHooks() {
    FStateWatch.reset();
    FFindResonances.reset();
    FHeartbeat.reset();
    FUseClock.reset();
}

void TPellionPxTestHooks::NoteState(const std::string& State) const {
    std::ofstream(FStateFile, std::ios::app) << State << std::endl;
}

void TPellionPxTestHooks::WatchStates() {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != FModalTold) {
        FModalTold = modal;
        NoteState("modal " + modal->windowTitle().toStdString());
    }
    WatchUpdateCheck();
    if ((FAction.empty() && !FAfterStop) || FActionDone || !CurrentAcqCtrlrReady() || !CurrentAcqCtrlr)
        return;
    if (FAfterStop) {
        const bool measuring = CurrentAcqCtrlr->AcquisitionRunning() || CurrentAcqCtrlr->MeasurementProcessRunning();
        // Once it holds a point: a measurement stopped before its first has nothing to keep
        // (a sanitized program can take longer for the first point than the test for its stop).
        if (!FSawMeasurement && CurrentAcqCtrlr->AcquisitionRunning() && MeasurementPoints(false) > 0) {
            FSawMeasurement = true;
            NoteState("measuring");
        }
        if (!FSawMeasurement || measuring)
            return;
        if (!FStopTold) {
            // The stop runs the loop while it waits for the queue: the measurement has stopped
            // once it waits in its window.
            const std::size_t points = MeasurementPoints(true);
            if (points == 0)
                return;
            FStopTold = true;
            NoteState("stopped " + std::to_string(points));
        }
    }
    const std::string name = FAction.substr(0, FAction.find('+'));
    if (name.empty()) {  // "stopped:" alone: the stopped measurement is the state
        FActionDone = true;
        return;
    }
    QAction* action = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<QMainWindow*>(top); window && !action)
            action = window->findChild<QAction*>(QString::fromStdString(name));
    if (!action || !action->isEnabled())
        return;  // as its keys would: nothing until the window enables it
    FActionDone = true;
    // Out of this tick: an action that opens a dialog runs its loop, and this watch goes on in it.
    QTimer::singleShot(0, qApp, [this, action = QPointer<QAction>(action)] {
        if (action)
            RunAction(*action);
    });
}

// The start-up's check runs in an updater window that is never shown: the check lasts as long
// as that window. An end signal during the check leaves its loop, and the window goes after the
// end has begun; "over" is only the check that ended on its own.
void TPellionPxTestHooks::WatchUpdateCheck() {
    if (FUpdateCheckTold)
        return;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("frmWebUpdate")) {
            FUpdateCheckTold = true;
            NoteState("update check");
            QObject::connect(top, &QObject::destroyed, [this] {
                if (!EndWithoutQuestionsBegun())
                    NoteState("update check over");
            });
            return;
        }
}

// The points of the measurements in the data windows; StoppedOnly: of those that stopped and
// wait unsaved in their windows.
std::size_t TPellionPxTestHooks::MeasurementPoints(bool StoppedOnly) {
    std::size_t points = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* main = dynamic_cast<TfrmMain*>(top)) {
            std::vector<TAcqDataCntnrEntry> open;
            main->AcqCntnrForms().AddAcqDataCntnrsToStrings(open);
            for (const TAcqDataCntnrEntry& entry : open)
                if (entry.Container && (!StoppedOnly || entry.Container->StoppedAcqUnsaved()))
                    for (const auto& resonance : entry.Container->Xtals().Resonances())
                        points += std::size_t(resonance->Series().Count());
        }
    return points;
}

void TPellionPxTestHooks::RunAction(QAction& Action) {
    QAction* action = &Action;
    const std::string suffix = FAction.find('+') == std::string::npos ? "" : FAction.substr(FAction.find('+') + 1);
    if (suffix.empty()) {
        QTimer::singleShot(0, qApp, [this] { NoteState("action " + FAction); });
        action->trigger();
        return;
    }
    if (suffix == "escape") {  // the dialog the action opens is left with Escape
        auto* escaping = new QTimer(qApp);
        QObject::connect(escaping, &QTimer::timeout, [this, escaping] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                const std::string title = dialog->windowTitle().toStdString();
                dialog->reject();  // what its Escape key does
                escaping->deleteLater();
                NoteState("escaped " + title);
            }
        });
        escaping->start(StateWatchMs);
        action->trigger();
        return;
    }
    action->trigger();
    // The window's notes come a turn or two later.
    auto* typing = new QTimer(qApp);
    QObject::connect(typing, &QTimer::timeout, [this, typing] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* editor = qobject_cast<QTextEdit*>(widget);
                editor && editor->objectName() == QLatin1String("Editor") && editor->isVisible()) {
                editor->insertPlainText(QStringLiteral("A note typed before the end.\n"));
                typing->deleteLater();
                NoteState("action " + FAction);
                return;
            }
    });
    typing->start(StateWatchMs);
}

void TPellionPxTestHooks::Apply(TMainPxStart& Start) const {
    if (const char* url = std::getenv("PELLION_TEST_UPDATE_URL"); url && *url)
        Start.UpdateInfoURL = url;
}

void TPellionPxTestHooks::Started() {
    if (!FStateFile.empty())
        NoteState("started");
    if (FClock)
        GlobalLogger().InfoMsg("CurrentClock() at {} × real time", FClock->rate());
    else if (const char* rate = std::getenv("PELLION_TEST_CLOCK_RATE"); rate && *rate)
        GlobalLogger().Error("PELLION_TEST_CLOCK_RATE=\"{}\" is not a positive number; the clock runs at real time", rate);
    if (const char* file = std::getenv("PELLION_TEST_HEARTBEAT_FILE"); file && *file && !FHeartbeat)
        FHeartbeat = std::make_unique<TGuiHeartbeat>(file);
    if (const char* find = std::getenv("PELLION_TEST_FIND_RESONANCES"); find && *find && !FFindResonances) {
        // What a person does once the instrument is connected: Ctrl+F, then "Find all".
        FFindResonances = std::make_unique<QTimer>();
        // Clicked again while nothing is found and no search runs (the window may come a turn
        // late, a search may fail on a loaded machine), not more often than a person would.
        QObject::connect(FFindResonances.get(), &QTimer::timeout, [this] {
            if (!CurrentAcqCtrlrReady() || !CurrentAcqCtrlr)
                return;
            TfrmCustomAcqCtrlr& c = *CurrentAcqCtrlr;
            if (c.IncludedResCount() > 0 && c.FoundInclResCount() == c.IncludedResCount()) {
                FFindResonances->stop();
                return;
            }
            if (c.MeasurementProcessRunning() || (FLastFindClick.isValid() && FLastFindClick.elapsed() < FindAgainMs))
                return;
            FLastFindClick.start();
            c.ShowSetupMeasurementForm();
            c.DoFindAllResOnSetupMeasurementsForm();
        });
        FFindResonances->start(FindResonancesPollMs);
    }
}

} // namespace pellion
