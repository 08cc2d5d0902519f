#pragma once
// The message kernel on Qt's event loop: the GUI thread's EventLoop, whose queued work runs
// from Qt's own queue. The message targets of widgets are the platform's
// (platform/WidgetMessageTarget.h).
// Post, send and invoke from any thread; made, pumped and destroyed on the GUI thread, after
// the threads that post to it have ended (it is the program's main loop).

#include "platform/Messages.h"
#include "platform/WidgetMessageTarget.h"  // the widgets' targets, here for their users

#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>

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
    void customEvent(QEvent* Event) override;

private:
    void RunPending();

    // One queued run serves every wake that comes before it starts.
    std::atomic<bool> FScheduled{false};
};

} // namespace pellion
