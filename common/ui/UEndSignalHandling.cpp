#include "common/ui/UEndSignalHandling.h"

#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"
#include "platform/EndSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <exception>

namespace pellion {

void CatchEndSignalsEarly() {
    try {
        InstallEndSignals();
    } catch (const std::exception&) {
        // Tried again, and logged, once the log and the application are up.
    }
}

TEndSignalHandling::TEndSignalHandling(std::string ProgramName) : FProgramName(std::move(ProgramName)) {
    try {
        InstallEndSignals();
    } catch (const std::exception& e) {
        GlobalLogger().Error(std::string("The end signals keep their default action: ") + e.what());
        return;
    }
    FNotifier = std::make_unique<QSocketNotifier>(EndSignalsReadFd(), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
}

TEndSignalHandling::~TEndSignalHandling() {
    FNotifier.reset();
    UninstallEndSignals();
}

bool TEndSignalHandling::Poll() {
    OnReadable();
    return FSignal != 0;
}

// The end begins at once: from now on nothing asks or shows anything, and every event loop is
// left. A second signal changes nothing. Outside any loop, exit() only marks the loops to come
// as left; the program looks at Signal() before it runs its own.
void TEndSignalHandling::OnReadable() {
    const int signal = TakeEndSignal();
    if (signal == 0 || FSignal != 0)
        return;
    FSignal = signal;
    BeginEndWithoutQuestions();
    GlobalLogger().InfoMsg("Asked to end by {}: the program ends without questions", EndSignalName(signal));
    if (OnEndBegun)
        OnEndBegun();
    QCoreApplication::exit(128 + signal);
}

int TEndSignalHandling::End(const std::function<void()>& EndWithoutQuestions) {
    try {
        if (EndWithoutQuestions)
            EndWithoutQuestions();
    } catch (const std::exception& e) {  // nobody is there to be shown it
        GlobalLogger().Exception(e, "Ending by " + std::string(EndSignalName(FSignal)));
    }
    GlobalLogger().InfoMsg("{} ended by {}", FProgramName, EndSignalName(FSignal));
    FlushLog();
    return 128 + FSignal;
}

} // namespace pellion
