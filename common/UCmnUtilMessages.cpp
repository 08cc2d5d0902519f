/*
 * Posts messages to a window's event loop, and pumps or waits on the main loop. Both
 * SafePostMessage overloads go through PostToTargetLoop, which resolves the weak target, takes its
 * loop and releases the strong reference before posting. KeepResponsive and DelayMs branch on
 * InMainThread: on the main thread they run toolkit events and pending messages of MainEventLoop;
 * elsewhere they yield, return or sleep on CurrentClock.
 */
#include "common/UCmnUtilMessages.h"

#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

namespace pellion {

bool PostToTargetLoop(const TargetRef& Handle, TMessage Message) {
    auto target = Handle.lock();
    if (!target)
        return false;
    EventLoop& loop = target->Loop();
    target.reset();  // the queue holds the weak reference only
    if (!loop.post(Handle, std::move(Message))) {
        // An expired handle after a refused post means the window went away meanwhile, which is
        // reported as false. A live target whose loop refuses raises.
        if (Handle.expired())
            return false;
        throw EOSError("PostMessage failed: the message queue of the window is closed", ESHUTDOWN);
    }
    return true;
}

bool SafePostMessage(const TargetRef& Handle, std::uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    Assert(LParam >= 0, "SafePostMessage: LParam must not be negative");
    return PostToTargetLoop(Handle, TMessage(Msg, WParam, LParam));
}

EventLoop& LoopOrMainEventLoop(EventLoop* Loop, const char* Who) {
    if (Loop)
        return *Loop;
    EventLoop* main = MainEventLoop();
    Assert(main != nullptr, std::string(Who) + ": no main event loop to run on");
    return *main;
}

void KeepResponsive(int WhatToDoIfNotInMainThread) {
    if (InMainThread()) {
        EventLoop& loop = *MainEventLoop();
        loop.processToolkitEvents();
        loop.processPending();
        return;
    }
    switch (WhatToDoIfNotInMainThread) {
    case 0: std::this_thread::yield(); return;
    case 1:
    case 2: return;
    default: throw Exception("Unknown WhatToDoIfNotInMainThread parameter.");
    }
}

std::int64_t DelayMs(std::int64_t Milliseconds, std::stop_token Stop) {
    Clock& clock = CurrentClock();
    if (!InMainThread()) {
        // Only 0 to 4294967295 ms is accepted off the main thread.
        if (Milliseconds < 0 || Milliseconds > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
            throw ERangeError();
        const std::int64_t start = clock.now();
        clock.sleepFor(Milliseconds, Stop);
        return clock.now() - start;
    }
    // Waits for work instead of spinning: the effect is the same, the CPU stays idle.
    EventLoop& loop = *MainEventLoop();
    const std::int64_t start = clock.now();
    // The loop body runs at least once, so a Milliseconds of 0 still pumps once. Each pass
    // recomputes what is left from the clock and waits no longer than that or the bound
    // processToolkitEvents returned.
    do {
        const std::int64_t toolkitBound = loop.processToolkitEvents();
        loop.processPending();
        const std::int64_t left = Milliseconds - (clock.now() - start);
        if (left <= 0 || Stop.stop_requested() || loop.isClosed())
            break;
        loop.waitForWork(std::min(left, toolkitBound), Stop);
    } while (true);
    return clock.now() - start;
}

} // namespace pellion
