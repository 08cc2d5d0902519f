#include "common/ui/QtEventLoop.h"

#include "common/UCmnUtil.h"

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

// An exception must not cross Qt's event loop: it is logged, and the items behind the one that
// threw get a run of their own.
void QtEventLoop::RunPending() {
    FScheduled.store(false);  // before running: what the handlers queue schedules a new run
    try {
        processPending();
    } catch (const std::exception& e) {
        OutputDebugMsg(std::string("Unhandled exception in a message handler: ") + e.what(), false);
    } catch (...) {
        OutputDebugMsg("Unhandled exception in a message handler", false);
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
