#include "common/UCmnThreads.h"

#include "common/ULogFiler.h"
#include "platform/Messages.h"
#include "platform/StackTrace.h"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <new>
#include <utility>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace pellion {

namespace {

constexpr std::int64_t ControlledWaitSliceMs = 500;

std::atomic<std::int32_t> threadCounter{0};

struct TThreadRegistry {
    std::mutex Lock;
    std::map<std::uint32_t, std::string> Names;
};

TThreadRegistry& Registry() {
    static TThreadRegistry registry;
    return registry;
}

// The ids of this process's live threads, in the system's order.
std::vector<std::uint32_t> LiveThreadIds() {
    std::vector<std::uint32_t> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                ids.push_back(std::uint32_t(std::stoul(entry->d_name)));
        ::closedir(dir);
    }
    return ids;
}

std::string StackOf(std::uint32_t ThreadID) { return FormatStackTrace(CaptureThreadStackTrace(ThreadID)); }

void NotifyKeeper();

} // namespace

struct TNamedThread::TTerminateSlot {
    std::mutex Lock;
    std::function<void()> Handler;
    std::atomic<bool> Detached{false};
};

// ---- TNamedThread ----

TNamedThread::TNamedThread(std::string ThreadName)
    : FThreadName(std::move(ThreadName)), FCounter(++threadCounter), FTerminateSlot(std::make_shared<TTerminateSlot>()) {}

TNamedThread::TNamedThread(std::string ThreadName, std::function<void(TNamedThread&)> Body)
    : TNamedThread(std::move(ThreadName)) {
    FBody = std::move(Body);
}

TNamedThread::~TNamedThread() {
    // The last reference may be dropped by the thread itself, at the very end of its run
    // (its termination event held it): it cannot join itself, and touches nothing after.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();
        return;
    }
    Shutdown();
}

void TNamedThread::Start() {
    if (FThread.joinable() || FStartFailed)
        return;
    FThread = std::thread([this] { Run(FStop.get_token()); });
    // The thread tells its id and waits until it carries its name, so every report it can
    // appear in names it.
    try {
        while (FThreadID.load() == 0)
            std::this_thread::yield();
        RegisterThreadName(FThreadID.load(), GetThreadName());
        ::pthread_setname_np(FThread.native_handle(), GetThreadName().substr(0, 15).c_str());
    } catch (...) {
        // The new thread waits for its go signal: let it go without running Execute and join
        // it, or it would wait for ever and the destructor's join with it.
        FStartFailed = true;
        FRegistered.set();
        FThread.join();
        throw;
    }
    FRegistered.set();
}

namespace {
thread_local std::stop_token currentThreadStop;
} // namespace

std::stop_token CurrentThreadStopToken() { return currentThreadStop; }

void TNamedThread::Run(std::stop_token) {
    currentThreadStop = FStop.get_token();
    FThreadID.store(CurrentThreadId());
    FRegistered.wait(InfiniteWait);
    // The termination event may hold the last reference to this object: it is dropped only
    // after the last touch of a member.
    std::function<void()> event;
    if (FStartFailed) {  // written before the go signal, so the event orders it
        event = TakeTerminationEvent();  // never runs: nothing ran
        FFinished.set();
        NotifyKeeper();
        return;
    }
    try {
        Execute();
    } catch (const std::exception& e) {
        FFatalException = std::current_exception();
        GlobalLogger().Exception(e, "Thread " + GetThreadLabel(ThreadID()) + " ended by an exception");
    } catch (...) {
        FFatalException = std::current_exception();
        GlobalLogger().Exception("Thread " + GetThreadLabel(ThreadID()) + " ended by an unknown exception");
    }
    event = TakeTerminationEvent();
    if (event) {
        EventLoop* loop = MainEventLoop();
        if (!loop) {
            try {
                event();
            } catch (const std::exception& e) {
                GlobalLogger().Exception(e, "Termination event of thread " + GetThreadLabel(ThreadID()));
            }
        } else {
            loop->invoke([slot = FTerminateSlot, event] {
                if (!slot->Detached.load())
                    event();
            });  // refused when the loop is closed: the program is ending, the event is dropped
        }
    }
    FFinished.set();
    NotifyKeeper();
}

std::function<void()> TNamedThread::TakeTerminationEvent() {
    std::lock_guard<std::mutex> guard(FTerminateSlot->Lock);
    return std::exchange(FTerminateSlot->Handler, nullptr);
}

void TNamedThread::SetOnTerminate(std::function<void()> Handler) {
    std::lock_guard<std::mutex> guard(FTerminateSlot->Lock);
    FTerminateSlot->Handler = std::move(Handler);
    FTerminateSlot->Detached = false;
}

void TNamedThread::DetachOnTerminate() {
    std::function<void()> dropped;
    {
        std::lock_guard<std::mutex> guard(FTerminateSlot->Lock);
        FTerminateSlot->Detached = true;
        dropped = std::exchange(FTerminateSlot->Handler, nullptr);
    }
}

void TNamedThread::Execute() {
    if (FBody)
        FBody(*this);
}

void TNamedThread::Terminate() {
    FStop.request_stop();
    TerminatedSet();
}

void TNamedThread::WaitFor() {
    std::lock_guard<std::mutex> guard(FJoinLock);
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

bool TNamedThread::WaitFor(std::int64_t TimeoutMs) {
    {
        std::lock_guard<std::mutex> guard(FJoinLock);
        if (!FThread.joinable())
            return true;
    }
    if (!FFinished.wait(TimeoutMs))
        return false;
    WaitFor();
    return true;
}

void TNamedThread::Shutdown() {
    Terminate();
    WaitFor();
}

bool TNamedThread::ControlledWaitFor(Event& Handle) {
    FInControlledWait = true;
    bool signalled = false;
    while (!signalled && !Terminated())
        signalled = Handle.wait(ControlledWaitSliceMs, StopToken());
    FInControlledWait = false;
    return signalled;
}

std::string TNamedThread::GetThreadName() const {
    return FThreadName.empty() ? std::to_string(ThreadID()) : FThreadName;
}

std::exception_ptr TNamedThread::FatalException() const { return Finished() ? FFatalException : nullptr; }

void TerminateThreadAndNil(TNamedThread*& Thread) {
    if (!Thread)
        return;
    try {
        Thread->Terminate();
    } catch (...) {
    }
    Thread = nullptr;
}

// ---- Registry and stack-trace texts ----

void RegisterThreadName(std::uint32_t ThreadID, const std::string& Name) {
    TThreadRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    r.Names[ThreadID] = Name;
}

bool FindThreadName(std::uint32_t ThreadID, std::string& Name) {
    TThreadRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.Names.find(ThreadID);
    if (it == r.Names.end())
        return false;
    Name = it->second;
    return true;
}

std::string GetThreadLabel(std::uint32_t ThreadID) {
    const std::string id = "(" + std::to_string(ThreadID) + ")";
    if (ThreadID == MainThreadId())
        return "MainThread " + id;
    std::string name;
    return FindThreadName(ThreadID, name) ? name + " " + id : id;
}

std::string GetThreadStackTraceText(std::uint32_t ThreadID) {
    return "StackTrace for " + GetThreadLabel(ThreadID) + "\r\n" + StackOf(ThreadID);
}

std::string GetNamedThreadsStackTraces(bool IncludeMainThread, bool RegisteredOnly) {
    std::vector<std::pair<std::uint32_t, std::string>> threads;
    if (IncludeMainThread)
        threads.emplace_back(MainThreadId(), "Main thread");
    {
        TThreadRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.Lock);
        for (std::uint32_t id : LiveThreadIds()) {
            if (id == MainThreadId())
                continue;
            if (auto it = r.Names.find(id); it != r.Names.end())
                threads.emplace_back(id, it->second);
            else if (!RegisteredOnly)
                threads.emplace_back(id, "Thread " + std::to_string(id));
        }
    }
    // Traces are taken after the registry lock is released: a thread asked for its stack may
    // itself be registering.
    std::string text;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += "StackTrace for " + threads[i].second + "\r\n" + StackOf(threads[i].first);
    }
    return text;
}

// ---- The keeper of threads left behind ----

namespace {

class TThreadKeeper {
public:
    void Keep(std::shared_ptr<TNamedThread> Thread, const void* Inside) {
        std::lock_guard<std::mutex> guard(FLock);
        auto held = std::find_if(FThreads.begin(), FThreads.end(), [&](const TKept& k) { return k.Thread == Thread; });
        if (held == FThreads.end())
            FThreads.push_back({std::move(Thread), Inside});
        else if (!held->Inside)
            held->Inside = Inside;
        StartReaperLocked();
        FDirty = true;  // it may have ended before it came here
        FWork.notify_one();
    }

    void KeepAlive(const void* Inside, std::shared_ptr<void> Object) {
        std::lock_guard<std::mutex> guard(FLock);
        FHostages.push_back({Inside, std::move(Object)});
        StartReaperLocked();
        FDirty = true;
        FWork.notify_one();
    }

    void Notify() {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FReaperStarted)
            return;
        FDirty = true;
        FWork.notify_one();
    }

    std::size_t Count(const void* Inside) {
        std::lock_guard<std::mutex> guard(FLock);
        return CountLocked(Inside);
    }

    bool WaitFor(std::int64_t TimeoutMs, const void* Inside) {
        std::unique_lock<std::mutex> lock(FLock);
        if (CountLocked(Inside) == 0 && !ReleasingLocked(Inside))
            return true;
        GlobalLogger().InfoMsg("Waiting for threads left behind: " + NamesLocked(Inside));
        if (WaitOnClock(CurrentClock(), lock, FChanged, TimeoutMs, {},
                        [&] { return CountLocked(Inside) == 0 && !ReleasingLocked(Inside); }))
            return true;
        GlobalLogger().Error("Threads still running after " + std::to_string(TimeoutMs) +
                             " ms, left to the end of the process: " + NamesLocked(Inside));
        return false;
    }

private:
    struct TKept {
        std::shared_ptr<TNamedThread> Thread;
        const void* Inside;
    };
    struct THostage {
        const void* Inside;
        std::shared_ptr<void> Object;
    };

    std::size_t CountLocked(const void* Inside) const {
        return std::size_t(std::count_if(FThreads.begin(), FThreads.end(),
                                         [&](const TKept& k) { return !Inside || k.Inside == Inside; }));
    }

    // Whether what is let go of in Inside (anything, for null) is still being destroyed.
    bool ReleasingLocked(const void* Inside) const {
        return Inside ? std::find(FReleasing.begin(), FReleasing.end(), Inside) != FReleasing.end()
                      : !FReleasing.empty();
    }

    std::string NamesLocked(const void* Inside) const {
        std::string names;
        for (const TKept& k : FThreads)
            if (!Inside || k.Inside == Inside)
                names += (names.empty() ? "\"" : ", \"") + k.Thread->GetThreadName() + "\"";
        return names;
    }

    void StartReaperLocked() {
        if (FReaperStarted)
            return;
        std::thread reaper([this] { Reap(); });
        reaper.detach();  // the keeper is never destroyed, nor is its thread ever done
        FReaperStarted = true;
    }

    // Joins what has ended, outside the lock (a join waits for the end of the thread's run),
    // then lets go of it and of the objects no kept thread is inside any more.
    void Reap() {
        RegisterThreadName(CurrentThreadId(), "ThreadKeeper");
        for (;;) {
            std::vector<std::shared_ptr<TNamedThread>> ended;
            std::vector<std::shared_ptr<void>> freed;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FWork.wait(lock, [&] { return FDirty; });
                FDirty = false;
                for (const TKept& k : FThreads)
                    if (k.Thread->Finished())
                        ended.push_back(k.Thread);
            }
            for (const auto& t : ended)
                t->WaitFor();
            {
                std::lock_guard<std::mutex> guard(FLock);
                std::erase_if(FThreads, [&](const TKept& k) {
                    const bool done = std::find(ended.begin(), ended.end(), k.Thread) != ended.end();
                    if (done)
                        FReleasing.push_back(k.Inside);
                    return done;
                });
                for (THostage& h : FHostages)
                    if (CountLocked(h.Inside) == 0) {
                        FReleasing.push_back(h.Inside);
                        freed.push_back(std::move(h.Object));
                    }
                std::erase_if(FHostages, [](const THostage& h) { return !h.Object; });
            }
            // Released here, outside the lock (a destructor may take a while), before a waiter
            // learns that they are gone.
            ended.clear();
            freed.clear();
            std::lock_guard<std::mutex> guard(FLock);
            FReleasing.clear();
            FChanged.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWork;
    std::condition_variable_any FChanged;
    std::vector<TKept> FThreads;
    std::vector<THostage> FHostages;
    bool FDirty = false;
    bool FReaperStarted = false;
    // The objects whose threads or hostages were let go and are still being destroyed: a wait
    // for another object's threads does not wait for them.
    std::vector<const void*> FReleasing;
};

// Never destroyed: a thread still hung at exit must not see its keeper freed under it.
TThreadKeeper& Keeper() {
    alignas(TThreadKeeper) static unsigned char storage[sizeof(TThreadKeeper)];
    static TThreadKeeper& keeper = *::new (storage) TThreadKeeper();
    return keeper;
}

void NotifyKeeper() { Keeper().Notify(); }

} // namespace

void KeepThread(std::shared_ptr<TNamedThread> Thread, const void* Inside) {
    if (Thread)
        Keeper().Keep(std::move(Thread), Inside);
}

bool WaitForKeptThreads(std::int64_t TimeoutMs, const void* Inside) { return Keeper().WaitFor(TimeoutMs, Inside); }

std::size_t KeptThreadCount(const void* Inside) { return Keeper().Count(Inside); }

void KeepAliveWhileThreadsInside(const void* Inside, std::shared_ptr<void> Object) {
    if (Object)
        Keeper().KeepAlive(Inside, std::move(Object));
}

void ReportAbandonedThread(const TNamedThread& Thread) {
    GlobalLogger().Error("Thread \"" + Thread.GetThreadName() +
                         "\" did not end when asked to; it is left to the keeper, which joins it when it ends");
}

} // namespace pellion
