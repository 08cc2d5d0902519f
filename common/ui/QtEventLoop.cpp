#include "common/ui/QtEventLoop.h"

#include "common/ULogFiler.h"
#include "common/ui/UHandlerGuard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>

namespace pellion {

QtEventLoop::QtEventLoop(Clock& TheClock) : EventLoop(TheClock) {}

QtEventLoop::~QtEventLoop() {
    // Closed here, while this is still a QtEventLoop: a late post is refused instead of waking
    // an object half gone. A run still queued in Qt goes with this QObject.
    close();
}

void QtEventLoop::wake() {
    if (FScheduled.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { RunPending(); }, Qt::QueuedConnection);
}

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
