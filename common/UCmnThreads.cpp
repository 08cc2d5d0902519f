#include "common/UCmnThreads.h"

#include "common/ULogFiler.h"
#include "platform/StackTrace.h"

#include <dirent.h>
#include <map>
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

} // namespace

// ---- TNamedThread ----

TNamedThread::TNamedThread(std::string ThreadName) : FThreadName(std::move(ThreadName)), FCounter(++threadCounter) {}

TNamedThread::TNamedThread(std::string ThreadName, std::function<void(TNamedThread&)> Body)
    : TNamedThread(std::move(ThreadName)) {
    FBody = std::move(Body);
}

TNamedThread::~TNamedThread() { Shutdown(); }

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

void TNamedThread::Run(std::stop_token) {
    FThreadID.store(CurrentThreadId());
    FRegistered.wait(InfiniteWait);
    if (FStartFailed) {  // written before the go signal, so the event orders it
        FFinished.set();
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
    FFinished.set();
}

void TNamedThread::Execute() {
    if (FBody)
        FBody(*this);
}

void TNamedThread::Terminate() { FStop.request_stop(); }

void TNamedThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

bool TNamedThread::WaitFor(std::int64_t TimeoutMs) {
    if (!FThread.joinable())
        return true;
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

} // namespace pellion
