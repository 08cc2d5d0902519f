#pragma once
// Named threads, the process-wide registry of their names, stack-trace texts for reports, the
// thread error log, and the shared-memory service that lets an outside tool ask for the stack
// traces of all threads. Thread-safe.
//
// A TNamedThread lives in two phases: construct, then Start(). It is asked to stop
// (Terminate) and joined (WaitFor), never killed; the destructor does both. A subclass whose
// Execute uses its own members calls Shutdown() in its own destructor, before they go.
// A thread no one joins any more (a hung one that was given up) goes to the keeper, which
// joins and releases it once it ends.

#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace pellion {

struct TNamedThreadInfo {
    std::uint32_t ID = 0;
    std::string Name;
};

class TNamedThread {
public:
    explicit TNamedThread(std::string ThreadName);
    // A thread whose Execute runs Body.
    TNamedThread(std::string ThreadName, std::function<void(TNamedThread&)> Body);
    virtual ~TNamedThread();
    TNamedThread(const TNamedThread&) = delete;
    TNamedThread& operator=(const TNamedThread&) = delete;

    // Starts the thread once; its name is registered and given to the system (cut to the 15
    // bytes Linux keeps) before Execute runs. When that fails the exception leaves here, the
    // new thread has ended without running Execute, and the object does not start again.
    void Start();
    void Terminate();                                   // asks to stop, then TerminatedSet()
    bool Terminated() const { return FStop.stop_requested(); }
    std::stop_token StopToken() const { return FStop.get_token(); }
    void WaitFor();                                     // joins (asks nothing)
    bool WaitFor(std::int64_t TimeoutMs);               // false when still running after the time-out
    void Shutdown();                                    // Terminate and WaitFor
    bool Finished() const { return FFinished.isSet(); }

    // Waits for Handle in slices of 500 ms until it is set or the thread is asked to stop.
    bool ControlledWaitFor(Event& Handle);
    bool InControlledWait() const { return FInControlledWait.load(); }

    virtual std::string GetThreadName() const;          // the name, or the id in decimal
    std::uint32_t ThreadID() const { return FThreadID.load(); }
    std::int32_t Counter() const { return FCounter; }
    // What ended Execute with an exception (also logged), else empty.
    std::exception_ptr FatalException() const;

    // The termination event: queued on the main EventLoop once Execute has ended and run there
    // once (on the ending thread itself when the program has no main loop; dropped when that
    // loop is closed). Set it before Start. Once detached it never runs, even when queued.
    void SetOnTerminate(std::function<void()> Handler);
    void DetachOnTerminate();

protected:
    virtual void Execute();
    // Runs on the thread that calls Terminate, after the stop is requested (every call).
    virtual void TerminatedSet() {}

private:
    struct TTerminateSlot;
    void Run(std::stop_token Started);
    std::function<void()> TakeTerminationEvent();

    std::string FThreadName;
    std::int32_t FCounter;
    std::atomic<bool> FInControlledWait{false};
    std::function<void(TNamedThread&)> FBody;
    std::stop_source FStop;
    std::atomic<std::uint32_t> FThreadID{0};
    bool FStartFailed = false;  // set by Start before the go signal
    Event FRegistered{true, false, SystemClock()};
    Event FFinished{true, false, SystemClock()};
    std::exception_ptr FFatalException;
    std::shared_ptr<TTerminateSlot> FTerminateSlot;
    std::mutex FJoinLock;  // the keeper and an owner may both join
    std::thread FThread;
};

// The stop token of the TNamedThread that runs the caller (an empty one elsewhere): a wait deep
// inside a device's operation ends when its thread is asked to stop, without the token being
// handed down through every call.
std::stop_token CurrentThreadStopToken();

// ---- The keeper of threads left behind ----
// Process-wide and never destroyed: it holds threads that no one joins any more, joins each
// on a thread of its own once it has ended and then releases it. Inside names the object a
// kept thread works in (a device), so that its owner can wait before freeing it.

void KeepThread(std::shared_ptr<TNamedThread> Thread, const void* Inside = nullptr);
// Logs the names of the threads still held (inside Inside; all when null) and waits for them
// up to TimeoutMs on the clock; true when none is left.
bool WaitForKeptThreads(std::int64_t TimeoutMs, const void* Inside = nullptr);
std::size_t KeptThreadCount(const void* Inside = nullptr);
// Holds Object until no kept thread is inside Inside any more, then releases it on the
// keeper's thread; a thread that never ends keeps it alive until the process ends.
void KeepAliveWhileThreadsInside(const void* Inside, std::shared_ptr<void> Object);
// Logs, by name, a kept thread that is given up while still running.
void ReportAbandonedThread(const TNamedThread& Thread);

// The registry: the latest name registered for a thread id (ids are re-used by the system).
void RegisterThreadName(std::uint32_t ThreadID, const std::string& Name);
bool FindThreadName(std::uint32_t ThreadID, std::string& Name);

// "MainThread (id)", "<name> (id)" or "(id)".
std::string GetThreadLabel(std::uint32_t ThreadID);
// "StackTrace for " + label + CR LF + the thread's stack.
std::string GetThreadStackTraceText(std::uint32_t ThreadID);
// Every live thread of the process, main thread first when asked, registered ones by name,
// others as "Thread <id>" unless RegisteredOnly.
std::string GetNamedThreadsStackTraces(bool IncludeMainThread, bool RegisteredOnly);

// ---- Thread error log ----

// The file's full name; empty (the start) skips the file.
void SetThreadErrorLogFileName(const std::string& FileName);
std::string ThreadErrorLogFileName();
// Writes Text's lines, each ended by CR LF, in the ANSI code page; the first write of the run
// replaces an older file of the same name, later writes append.
void AppendToThreadErrorLog(const std::string& Text);

// ---- Remote debug information ----

constexpr const char* RemoteDebugInfoName = "MyDebugInfo";
constexpr int RemoteDebugInfoWords = 20001;  // word 0 is the command, 1..20000 the answer

// The shared-memory object's name: private to the user ("/MyDebugInfo-<uid>", mode 0600).
std::string RemoteDebugInfoSharedName();
// Creates the section (Exception "Could not create shared mem" on failure) and, when
// StartWriter, the "DebugInfoWriter" thread that answers requests once a second.
void StartRemoteDebugInfo(bool StartWriter);
void StopRemoteDebugInfo();

// Asks the thread to stop (ignoring errors) and forgets it; the owner still joins it.
void TerminateThreadAndNil(TNamedThread*& Thread);

} // namespace pellion
