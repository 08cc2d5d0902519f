#include "platform/Messages.h"

#include "platform/Sync.h"

#include <atomic>
#include <limits>
#include <pthread.h>

namespace pellion {

namespace {
std::atomic<EventLoop*> mainLoop{nullptr};
}

// The meeting point of a sender and the loop: the sender may give up (stop), the loop may
// close; whichever comes first decides, and the state lives until both have let go.
struct EventLoop::TSyncState {
    std::mutex Lock;
    std::condition_variable_any Finished;
    bool Started = false;
    bool Done = false;
    bool Withdrawn = false;
    std::optional<LRESULT> Result;
    std::exception_ptr Error;
};

EventLoop::EventLoop(Clock& TheClock) : FClock(TheClock), FLoopThread(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
    close();
    EventLoop* self = this;
    mainLoop.compare_exchange_strong(self, nullptr);
}

LRESULT EventLoop::Deliver(const TargetRef& Target, const TMessage& Message) {
    if (auto target = Target.lock())
        return target->handleMessage(Message);
    return 0;
}

bool EventLoop::post(const TargetRef& Target, TMessage Message) {
    if (Target.expired())
        return false;
    return enqueue(TItem{[Target, Message = std::move(Message)] { return Deliver(Target, Message); }, nullptr});
}

std::optional<LRESULT> EventLoop::send(const TargetRef& Target, TMessage Message, std::stop_token Stop) {
    auto target = Target.lock();
    if (!target)
        return std::nullopt;
    if (isLoopThread())
        return target->handleMessage(Message);
    target.reset();  // the sender must not keep the window alive while it waits
    return runAndWait(
        [Target, Message = std::move(Message)]() -> LRESULT {
            auto t = Target.lock();
            if (!t)
                throw std::bad_weak_ptr();
            return t->handleMessage(Message);
        },
        std::move(Stop));
}

bool EventLoop::invoke(std::function<void()> Fn) {
    return enqueue(TItem{[Fn = std::move(Fn)] {
                             Fn();
                             return LRESULT(0);
                         },
                         nullptr});
}

bool EventLoop::invokeAndWait(std::function<void()> Fn, std::stop_token Stop) {
    if (isLoopThread()) {
        Fn();
        return true;
    }
    return runAndWait(
               [Fn = std::move(Fn)] {
                   Fn();
                   return LRESULT(0);
               },
               std::move(Stop))
        .has_value();
}

std::optional<LRESULT> EventLoop::runAndWait(std::function<LRESULT()> Run, std::stop_token Stop) {
    auto sync = std::make_shared<TSyncState>();
    if (!enqueue(TItem{std::move(Run), sync}))
        return std::nullopt;
    std::unique_lock<std::mutex> lock(sync->Lock);
    WaitOnClock(FClock, lock, sync->Finished, InfiniteWait, Stop, [&] { return sync->Done; });
    if (!sync->Done) {
        // Stopped first: withdraw the item if the loop has not begun it; a running handler
        // finishes on its own and its result is dropped.
        sync->Withdrawn = true;
        return std::nullopt;
    }
    if (sync->Error) {
        try {
            std::rethrow_exception(sync->Error);
        } catch (const std::bad_weak_ptr&) {
            return std::nullopt;  // the target went while the message waited
        }
    }
    return sync->Result;
}

bool EventLoop::enqueue(TItem Item) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed)
            return false;
        FQueue.push_back(std::move(Item));
    }
    FWorkQueued.notify_all();
    wake();
    return true;
}

void EventLoop::RunItem(TItem& Item) {
    if (!Item.Sync) {
        Item.Run();
        return;
    }
    TSyncState& sync = *Item.Sync;
    {
        std::lock_guard<std::mutex> guard(sync.Lock);
        if (sync.Withdrawn)
            return;
        sync.Started = true;
    }
    std::optional<LRESULT> result;
    std::exception_ptr error;
    try {
        result = Item.Run();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> guard(sync.Lock);
        sync.Result = result;
        sync.Error = error;
        sync.Done = true;
    }
    sync.Finished.notify_all();
}

int EventLoop::processPending() {
    std::size_t todo;
    {
        std::lock_guard<std::mutex> guard(FLock);
        todo = FQueue.size();
    }
    int ran = 0;
    for (; todo > 0; --todo) {
        TItem item;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FQueue.empty())
                break;
            item = std::move(FQueue.front());
            FQueue.pop_front();
        }
        ++ran;
        RunItem(item);
    }
    return ran;
}

bool EventLoop::waitForWork(std::int64_t TimeoutMs, std::stop_token Stop) {
    std::unique_lock<std::mutex> lock(FLock);
    return WaitOnClock(FClock, lock, FWorkQueued, TimeoutMs, std::move(Stop),
                       [this] { return !FQueue.empty() || FClosed; }) &&
           !FQueue.empty();
}

void EventLoop::close() {
    std::deque<TItem> dropped;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FClosed = true;
        dropped.swap(FQueue);
    }
    FWorkQueued.notify_all();
    for (TItem& item : dropped) {
        if (!item.Sync)
            continue;
        {
            std::lock_guard<std::mutex> guard(item.Sync->Lock);
            item.Sync->Done = true;  // no result: the sender sees an empty answer
        }
        item.Sync->Finished.notify_all();
    }
}

bool EventLoop::isClosed() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FClosed;
}

bool EventLoop::isLoopThread() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLoopThread == std::this_thread::get_id();
}

void EventLoop::bindToCurrentThread() {
    std::lock_guard<std::mutex> guard(FLock);
    FLoopThread = std::this_thread::get_id();
}

std::size_t EventLoop::pendingCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.size();
}

// ---- PeriodicTick ----

// Generation counts the changes of Enabled and Interval (and the destruction): a queued tick of
// an older generation is inert, and the ticker plans again after each change.
struct PeriodicTick::TState {
    std::mutex Lock;
    std::condition_variable_any Changed;
    const std::function<void()> OnTick;
    bool Enabled = false;
    std::int64_t IntervalMs;
    std::int64_t NextDue = 0;
    std::uint64_t Generation = 0;
    bool Pending = false;  // a tick of this generation waits in the queue

    TState(std::function<void()> Fn, std::int64_t Interval) : OnTick(std::move(Fn)), IntervalMs(Interval) {}
};

PeriodicTick::PeriodicTick(EventLoop& Loop, std::int64_t IntervalMs, std::function<void()> OnTick, Clock& TheClock)
    : FLoop(Loop), FClock(TheClock), FState(std::make_shared<TState>(std::move(OnTick), IntervalMs)),
      FTicker([this](std::stop_token Stop) { Run(std::move(Stop)); }) {}

PeriodicTick::~PeriodicTick() {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Enabled = false;
        ++FState->Generation;
    }
    FTicker.request_stop();  // the ticker's wait ends on stop
    FTicker.join();
}

bool PeriodicTick::enabled() const {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Enabled;
}

std::int64_t PeriodicTick::interval() const {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->IntervalMs;
}

void PeriodicTick::setEnabled(bool Value) {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        if (FState->Enabled == Value)
            return;
        FState->Enabled = Value;
        FState->NextDue = FClock.now() + FState->IntervalMs;
        FState->Pending = false;
        ++FState->Generation;
    }
    FState->Changed.notify_all();
}

void PeriodicTick::setInterval(std::int64_t Ms) {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        if (FState->IntervalMs == Ms)
            return;
        FState->IntervalMs = Ms;
        FState->NextDue = FClock.now() + Ms;
        FState->Pending = false;
        ++FState->Generation;
    }
    FState->Changed.notify_all();
}

// Sleeps on the clock until the next tick is due or the plan changes; a due tick is queued
// unless one still waits, and the next is due at the first period boundary after now.
void PeriodicTick::Run(std::stop_token Stop) {
    ::pthread_setname_np(::pthread_self(), "PeriodicTick");
    TState& st = *FState;
    std::unique_lock<std::mutex> lock(st.Lock);
    while (!Stop.stop_requested()) {
        const std::uint64_t generation = st.Generation;
        const bool armed = st.Enabled && st.IntervalMs > 0;
        const std::int64_t deadline = armed ? st.NextDue : std::numeric_limits<std::int64_t>::max();
        if (FClock.waitUntil(lock, st.Changed, deadline, Stop, [&] { return st.Generation != generation; }) ||
            !armed || Stop.stop_requested())
            continue;
        const std::int64_t now = FClock.now();
        if (now < st.NextDue)
            continue;
        st.NextDue += st.IntervalMs * ((now - st.NextDue) / st.IntervalMs + 1);
        if (st.Pending)
            continue;
        st.Pending = true;
        lock.unlock();  // the loop's own lock is never taken under ours
        Post(generation);
        lock.lock();
    }
}

void PeriodicTick::Post(std::uint64_t Generation) {
    std::weak_ptr<TState> weak = FState;
    const bool queued = FLoop.invoke([weak, Generation] {
        auto st = weak.lock();
        if (!st)
            return;
        {
            std::lock_guard<std::mutex> guard(st->Lock);
            if (st->Generation != Generation)
                return;  // disabled, re-timed or destroyed while it waited
            st->Pending = false;
        }
        st->OnTick();
    });
    if (!queued) {  // the loop is closed: nothing will run it
        std::lock_guard<std::mutex> guard(FState->Lock);
        if (FState->Generation == Generation)
            FState->Pending = false;
    }
}

void SetMainEventLoop(EventLoop* Loop) { mainLoop.store(Loop); }

EventLoop* MainEventLoop() { return mainLoop.load(); }

bool InMainThread() {
    EventLoop* loop = MainEventLoop();
    return loop && loop->isLoopThread();
}

} // namespace pellion
