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

// ---- WidgetMessageTarget ----

// Detached by its owner on the GUI thread, where messages are delivered too: a sender that
// still holds the target for a moment keeps an object that answers nothing.
class WidgetMessageTarget::TTarget : public MessageTarget {
public:
    TTarget(EventLoop& Loop, TMessageHandler Handler) : MessageTarget(Loop), FHandler(std::move(Handler)) {}

    LRESULT handleMessage(const TMessage& Message) override { return FHandler ? FHandler(Message) : 0; }
    void Detach() { FHandler = nullptr; }

private:
    TMessageHandler FHandler;
};

WidgetMessageTarget::WidgetMessageTarget(EventLoop& Loop, TMessageHandler Handler)
    : FTarget(std::make_shared<TTarget>(Loop, std::move(Handler))) {}

WidgetMessageTarget::~WidgetMessageTarget() { FTarget->Detach(); }

TargetRef WidgetMessageTarget::Ref() const { return std::static_pointer_cast<MessageTarget>(FTarget); }

} // namespace pellion
