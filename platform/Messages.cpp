#include "platform/Messages.h"

#include "platform/Sync.h"

#include <atomic>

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

void SetMainEventLoop(EventLoop* Loop) { mainLoop.store(Loop); }

EventLoop* MainEventLoop() { return mainLoop.load(); }

bool InMainThread() {
    EventLoop* loop = MainEventLoop();
    return loop && loop->isLoopThread();
}

} // namespace pellion
