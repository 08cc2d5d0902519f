#include "common/ui/QtEventLoop.h"

#include "common/ULogFiler.h"
#include "common/ui/UHandlerGuard.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>

namespace pellion {

QtEventLoop::QtEventLoop(Clock& TheClock) : EventLoop(TheClock) {}

QtEventLoop::~QtEventLoop() {
    // Closed here, while this is still a QtEventLoop: a late post is refused instead of waking
    // an object half gone. A run still queued in Qt goes with this QObject.
    close();
}

namespace {

// The run's event: a bare type, so that nothing a posting thread wrote is read by ours. A queued
// functor would be, and ThreadSanitizer cannot see the ordering Qt's own queue gives it.
const QEvent::Type RunPendingEvent = QEvent::Type(QEvent::registerEventType());

} // namespace

void QtEventLoop::wake() {
    if (FScheduled.exchange(true))
        return;
    QCoreApplication::postEvent(this, new QEvent(RunPendingEvent));
}

// Every custom event this object gets is the run's: it is the only kind posted to it.
void QtEventLoop::customEvent(QEvent*) { RunPending(); }

// An exception must not cross Qt's event loop. A posted message or a thread's end is handled
// here, out of any window's handler, so what escapes it takes the way of a window handler's
// exception (the program's report, or the error box) and is logged: a measuring thread that
// died must not leave the status saying "Acquiring" with nobody told. The items behind the one
// that threw get a run of their own.
void QtEventLoop::RunPending() {
    FScheduled.store(false);  // before running: what the handlers queue schedules a new run
    try {
        processPending();
    } catch (...) {
        try {
            GlobalLogger().Error("Unhandled exception in a message handler (" + CurrentExceptionClassName() +
                                 "): " + CurrentExceptionMessage());
        } catch (...) {
            // Nothing to log with: the report below still tells the user.
        }
        // The items behind it run first, so a modal report does not hold them up.
        if (pendingCount() > 0)
            wake();
        ReportCurrentException();
        return;
    }
    if (pendingCount() > 0)
        wake();
}

std::int64_t QtEventLoop::processToolkitEvents() {
    if (QCoreApplication::instance() && isLoopThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return ToolkitSliceMs;
}

} // namespace pellion
