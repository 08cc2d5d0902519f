#pragma once
// The message kernel on Qt's event loop: the GUI thread's EventLoop, whose queued work runs
// from Qt's own queue, and the message targets of widgets.
// QtEventLoop: post, send and invoke from any thread; made, pumped and destroyed on the GUI
// thread, after the threads that post to it have ended (it is the program's main loop).
// WidgetMessageTarget: made, used and destroyed on the GUI thread; its TargetRef goes anywhere.

#include "platform/Messages.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace pellion {

class QtEventLoop : public QObject, public EventLoop {
    Q_OBJECT
public:
    // On the GUI thread, with the QApplication made. The programs then SetMainEventLoop(&it).
    explicit QtEventLoop(Clock& TheClock = CurrentClock());
    ~QtEventLoop() override;

    // Qt's pending events, not waiting for new ones; a caller that waits comes back within
    // ToolkitSliceMs so that windows keep painting.
    std::int64_t processToolkitEvents() override;

    static constexpr std::int64_t ToolkitSliceMs = 10;

protected:
    void wake() override;

private:
    void RunPending();

    // One queued run serves every wake that comes before it starts.
    std::atomic<bool> FScheduled{false};
};

using TMessageHandler = std::function<LRESULT(const TMessage&)>;

// The target of a widget, held by the widget as a member (declared last, so it goes first):
// it goes with the widget. From its destruction on, queued messages are dropped and nothing reaches Handler, even while a
// sender briefly holds the target.
class WidgetMessageTarget {
public:
    WidgetMessageTarget(EventLoop& Loop, TMessageHandler Handler);
    ~WidgetMessageTarget();
    WidgetMessageTarget(const WidgetMessageTarget&) = delete;
    WidgetMessageTarget& operator=(const WidgetMessageTarget&) = delete;

    TargetRef Ref() const;

private:
    class TTarget;
    std::shared_ptr<TTarget> FTarget;
};

} // namespace pellion
