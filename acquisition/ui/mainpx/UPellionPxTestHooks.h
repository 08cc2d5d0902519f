#pragma once
// What an end-to-end run asks of the program in a build with the tests (main() passes whether
// this build has them; a release build ignores the variables):
//   PELLION_TEST_CLOCK_RATE=50   CurrentClock() runs at 50 times real time for the program's
//                                life, so minutes of acquisition pass in seconds;
//   PELLION_TEST_HEARTBEAT_FILE  a 10 ms GUI heartbeat; once a second and at the end, this
//                                file gets one line per second of the run: the real time
//                                (steady clock, ms), the longest gap between two beats in that
//                                second (ms) and the resident memory (KiB);
//   PELLION_TEST_FIND_RESONANCES=1  once the controller is ready, the setup window is shown and
//                                its "Find all" clicked, as a person would;
//   PELLION_TEST_ACTION=[stopped:]acName[+notes|+escape]  once the controller is ready (with
//                                "stopped:", once a measurement has run and stopped; "stopped:"
//                                alone only waits for that), the main window's action of that
//                                name is triggered as its keys would; "+notes" then types a line
//                                into the notes editor shown, "+escape" leaves the dialog it
//                                opens with Escape;
//   PELLION_TEST_UPDATE_URL      the address of the update information (a test's own server);
//   PELLION_TEST_STATE_FILE      the states reached, a line each: "started", "action <name>"
//                                (the action has begun, inside its own dialog when it opened
//                                one), "modal <title>" (a modal window opened, at start-up too),
//                                "measuring" (a "stopped:" action saw the measurement run with
//                                a point at least),
//                                "stopped <points>" (then saw it stopped: the points of the
//                                stopped, unsaved measurements), "escaped <title>" (an
//                                "+escape" left the dialog of that title),
//                                "update check" (the start-up's update check has begun) and
//                                "update check over" (it ended before an end signal came).
// GUI thread only.

#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QAction;

namespace pellion {
struct TMainPxStart;
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

// A positive, finite number; nothing for anything else (unset, empty, garbled, 0 or less).
std::optional<double> ParseTestClockRate(const char* Value);
// The process's resident memory ("VmRSS" of /proc/self/status) in KiB; 0 when unreadable.
std::int64_t ResidentMemoryKiB();

// The heartbeat's record: one entry per second of real time.
struct THeartbeatSecond {
    std::int64_t EndMs = 0;        // steady clock, milliseconds
    std::int64_t LongestGapMs = 0;
    std::int64_t ResidentKiB = 0;
};
std::string FormatHeartbeat(const std::vector<THeartbeatSecond>& Seconds);

class TGuiHeartbeat : public QObject {
public:
    static constexpr int BeatMs = 10;
    static constexpr int SecondMs = 1000;

    explicit TGuiHeartbeat(std::string FileName);
    ~TGuiHeartbeat() override;  // closes the second that runs and writes the file

    std::int64_t LongestGapMs() const;  // over the whole run so far
    const std::vector<THeartbeatSecond>& Seconds() const { return FSeconds; }
    void CloseSecond();  // ends the current second now and writes the file

private:
    void Beat();

    std::string FFileName;
    QTimer FTimer;
    QElapsedTimer FSinceLastBeat;
    QElapsedTimer FSinceSecondStart;
    std::int64_t FSecondGapMs = 0;
    std::vector<THeartbeatSecond> FSeconds;
};

class TPellionPxTestHooks {
public:
    // Installs the scaled clock when asked: make it before any thread starts, and end it after
    // the last has ended.
    TPellionPxTestHooks();
    ~TPellionPxTestHooks();
    TPellionPxTestHooks(const TPellionPxTestHooks&) = delete;
    TPellionPxTestHooks& operator=(const TPellionPxTestHooks&) = delete;

    // What the test asks of the start (before the program is made).
    void Apply(TMainPxStart& Start) const;
    // Once the QApplication and the logging are up: logs the clock and starts the heartbeat.
    void Started();

private:
    void WatchStates();
    void WatchUpdateCheck();
    void NoteState(const std::string& State) const;
    void RunAction(QAction& Action);
    static std::size_t MeasurementPoints(bool StoppedOnly);

    std::unique_ptr<ScaledClock> FClock;
    std::unique_ptr<ScopedClock> FUseClock;
    std::unique_ptr<TGuiHeartbeat> FHeartbeat;
    std::unique_ptr<QTimer> FFindResonances;
    QElapsedTimer FLastFindClick;
    std::string FStateFile;
    std::string FAction;
    bool FAfterStop = false;      // the action waits for a measurement that ran and stopped
    bool FSawMeasurement = false;
    bool FStopTold = false;
    bool FActionDone = false;
    QObject* FModalTold = nullptr;  // compared only, never used
    bool FUpdateCheckTold = false;
    std::unique_ptr<QTimer> FStateWatch;
    static constexpr int FindResonancesPollMs = 200;
    static constexpr int StateWatchMs = 50;
    static constexpr int FindAgainMs = 5000;
};

} // namespace pellion
