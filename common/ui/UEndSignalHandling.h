#pragma once
// The Qt half of the end signals (platform/EndSignals.h) that every program shares: from its
// construction on, SIGTERM, SIGHUP and SIGINT begin the end without questions and leave every
// event loop, nested ones too (an open dialog, box or question returns as with Escape; one that
// opens later returns at once). The program ends its orderly way once its outermost loop has
// returned, and then tells the log how it ended.
// GUI thread only; needs the QCoreApplication.

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace pellion {

// The handlers before the QCoreApplication exists (a program's first step once its command line
// is answered): a signal waits in the pipe until a TEndSignalHandling serves it. A failure is
// left to that one to log.
void CatchEndSignalsEarly();

class TEndSignalHandling {
public:
    // Installs the handlers (a second install keeps the pipe of the first); when the pipe cannot
    // be made the signals keep their default action, and the log says so.
    explicit TEndSignalHandling(std::string ProgramName);
    // Puts the default actions back.
    ~TEndSignalHandling();
    TEndSignalHandling(const TEndSignalHandling&) = delete;
    TEndSignalHandling& operator=(const TEndSignalHandling&) = delete;

    // Runs once, when the end begins, before the loops are left (the program stops its timers).
    std::function<void()> OnEndBegun;

    // The signal that asked the program to end, 0 while none did.
    int Signal() const { return FSignal; }
    // Takes a signal that waits unserved (no loop ran since it came); true when one asked to end.
    bool Poll();
    // The end after EndWithoutQuestions (what the program's close does, without questions):
    // "<program> ended by SIG…" in the log, written out; the exit code 128 + the signal.
    int End(const std::function<void()>& EndWithoutQuestions);

private:
    void OnReadable();

    std::string FProgramName;
    std::unique_ptr<QSocketNotifier> FNotifier;
    int FSignal = 0;
};

} // namespace pellion
