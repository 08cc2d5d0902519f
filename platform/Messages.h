#pragma once
// The message kernel: what window messages were between threads and windows.
//
// An EventLoop is the queue of one thread (the GUI thread in the programs; in tests a thread
// that calls processPending()). A MessageTarget (what a window handle was) belongs to one loop
// and is addressed through a TargetRef, a weak reference: a message to a target that is gone
// is dropped, as a post to a destroyed window fails. A payload that was a pointer in LParam
// travels as a shared_ptr, so nothing dangles while the message waits in the queue.
//
// Thread-safe: post, send, invoke and invokeAndWait from any thread; processPending and
// waitForWork only on the loop's thread. A toolkit adapter derives from EventLoop and overrides
// wake() to schedule processPending() on its own thread (QMetaObject::invokeMethod with a
// queued connection); send and invokeAndWait then behave as a blocking connection that gives
// up on stop or close.

#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <typeindex>

namespace pellion {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

class TMessage {
public:
    TMessage() = default;
    TMessage(std::uint32_t Msg, WPARAM WParam, LPARAM LParam) : Msg(Msg), WParam(WParam), LParam(LParam) {}
    template <typename T>
    TMessage(std::uint32_t Msg, WPARAM WParam, std::shared_ptr<T> Payload)
        : Msg(Msg), WParam(WParam), FPayload(std::move(Payload)), FPayloadType(typeid(T)) {}

    // The payload when it is a T; empty when there is none or it is of another type.
    template <typename T>
    std::shared_ptr<T> Payload() const {
        return FPayloadType == std::type_index(typeid(T)) ? std::static_pointer_cast<T>(FPayload) : nullptr;
    }
    bool HasPayload() const { return FPayload != nullptr; }

    std::uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;

private:
    std::shared_ptr<void> FPayload;
    std::type_index FPayloadType = typeid(void);
};

class EventLoop;

// What a window was: receives messages on its loop's thread. Owned by a shared_ptr; senders
// keep only TargetRefs.
class MessageTarget {
public:
    explicit MessageTarget(EventLoop& Loop) : FLoop(Loop) {}
    virtual ~MessageTarget() = default;
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    EventLoop& Loop() const { return FLoop; }  // the loop outlives its targets
    virtual LRESULT handleMessage(const TMessage& Message) = 0;

private:
    EventLoop& FLoop;
};

using TargetRef = std::weak_ptr<MessageTarget>;

class EventLoop {
public:
    // The creating thread is the loop's thread until bindToCurrentThread() moves it.
    explicit EventLoop(Clock& TheClock = CurrentClock());
    virtual ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues the message; false when the target is gone or the loop is closed. A target that
    // goes while the message waits loses it.
    bool post(const TargetRef& Target, TMessage Message);
    // Delivers on the loop's thread and waits for the result. Empty when the target is gone,
    // the loop closes, or Stop is requested first (the message is then withdrawn if it has not
    // started). Called on the loop's thread it runs at once. A handler's exception reaches the
    // sender.
    std::optional<LRESULT> send(const TargetRef& Target, TMessage Message, std::stop_token Stop);
    // Queues Fn for the loop's thread; false when the loop is closed.
    bool invoke(std::function<void()> Fn);
    // Runs Fn on the loop's thread and waits; false when it did not run (closed or stopped).
    bool invokeAndWait(std::function<void()> Fn, std::stop_token Stop);

    // Loop thread only: runs what is queued now (not what those items queue) and returns how
    // many ran. An exception of a posted handler leaves here; the items behind it stay queued.
    int processPending();
    // Loop thread only: waits until work is queued, the time-out passes, Stop, or close.
    bool waitForWork(std::int64_t TimeoutMs, std::stop_token Stop = {});

    // Refuses new work, drops what is queued and releases every waiting sender.
    void close();
    bool isClosed() const;

    bool isLoopThread() const;
    void bindToCurrentThread();
    std::size_t pendingCount() const;

    // Loop thread only: runs the toolkit's own queue (a Qt adapter runs Qt's events), so that
    // KeepResponsive and DelayMs keep the windows alive. Returns how long a wait may last
    // before this is called again; the plain loop has no toolkit and sets no bound.
    virtual std::int64_t processToolkitEvents() { return std::numeric_limits<std::int64_t>::max(); }

protected:
    // Called after work is queued, from the queuing thread, without the loop's lock.
    virtual void wake() {}

private:
    struct TSyncState;
    struct TItem {
        std::function<LRESULT()> Run;
        std::shared_ptr<TSyncState> Sync;  // set for send and invokeAndWait
    };

    bool enqueue(TItem Item);
    std::optional<LRESULT> runAndWait(std::function<LRESULT()> Run, std::stop_token Stop);
    static LRESULT Deliver(const TargetRef& Target, const TMessage& Message);
    static void RunItem(TItem& Item);

    Clock& FClock;
    mutable std::mutex FLock;
    std::condition_variable_any FWorkQueued;
    std::deque<TItem> FQueue;
    bool FClosed = false;
    std::thread::id FLoopThread;
};

// What a timer of a window or a pump was: while enabled, OnTick runs on the loop's thread
// every IntervalMs of the clock, counted from the enabling (an interval of 0 or less never
// ticks). A tick is queued only when the one before has run, so a slow loop holds at most one
// and gets no burst when it catches up: the periods it missed are dropped, and the next tick
// keeps the phase. A tick still queued when the timer is disabled, re-timed or destroyed does
// not run.
// Thread-safe control; OnTick runs on the loop's thread. Destroy it on the loop's thread (a
// timer belongs to a window or pump of that loop): a tick running elsewhere is not waited for.
class PeriodicTick {
public:
    PeriodicTick(EventLoop& Loop, std::int64_t IntervalMs, std::function<void()> OnTick,
                 Clock& TheClock = CurrentClock());  // starts disabled
    ~PeriodicTick();
    PeriodicTick(const PeriodicTick&) = delete;
    PeriodicTick& operator=(const PeriodicTick&) = delete;

    bool enabled() const;
    void setEnabled(bool Value);          // enabling an enabled timer changes nothing
    std::int64_t interval() const;
    void setInterval(std::int64_t Ms);    // a new value restarts the period

private:
    struct TState;
    void Run(std::stop_token Stop);
    void Post(std::uint64_t Generation);

    EventLoop& FLoop;
    Clock& FClock;
    std::shared_ptr<TState> FState;  // queued ticks hold it weakly
    std::jthread FTicker;            // last: starts after the rest exists, stops first
};

// The program's GUI loop ("the main thread" of DelayMs and KeepResponsive); none until set.
void SetMainEventLoop(EventLoop* Loop);
EventLoop* MainEventLoop();
bool InMainThread();  // true on the main loop's thread

} // namespace pellion
