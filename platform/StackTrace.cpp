#include "platform/StackTrace.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace pellion {

namespace {

constexpr int MaxFrames = 64;

// One request at a time: the signal handler of the thread asked writes into this slot, the
// asker reads it. A handler may run late, after its asker gave up and the next request began:
// the slot's state (the request's number times four plus its phase) lets exactly one of the
// handler and the asker have the request, and the handler answers only for the thread asked.
enum : std::uint64_t { Awaiting = 0, Writing = 1, Written = 2, Abandoned = 3 };

struct TTraceRequest {
    std::mutex Serialise;
    std::uint64_t Number = 0;  // under Serialise
    std::atomic<std::uint64_t> State{Abandoned};
    std::atomic<long> Thread{0};
    void* Frames[MaxFrames];
    std::atomic<int> Count{0};
};

TTraceRequest& Request() {
    static TTraceRequest request;
    return request;
}

void OnTraceSignal(int) {
    const int savedErrno = errno;  // the interrupted code may be about to read it
    TTraceRequest& r = Request();
    std::uint64_t state = r.State.load(std::memory_order_acquire);
    if (state % 4 == Awaiting && r.Thread.load(std::memory_order_relaxed) == ::syscall(SYS_gettid) &&
        r.State.compare_exchange_strong(state, state - Awaiting + Writing, std::memory_order_acq_rel)) {
        r.Count.store(::backtrace(r.Frames, MaxFrames), std::memory_order_relaxed);
        r.State.store(state - Awaiting + Written, std::memory_order_release);
    }
    errno = savedErrno;
}

int TraceSignal() { return SIGRTMIN + 3; }

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* warmUp[2];
        ::backtrace(warmUp, 2);  // loads the unwinder now, not inside the signal handler
        struct sigaction sa {};
        sa.sa_handler = OnTraceSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(TraceSignal(), &sa, nullptr);
    });
}

std::string Demangle(const std::string& Line) {
    // backtrace_symbols gives "file(mangled+0x1a) [0xaddr]"
    std::size_t open = Line.find('('), plus = Line.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return Line;
    std::string mangled = Line.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? Line.substr(0, open + 1) + name.get() + Line.substr(plus) : Line;
}

} // namespace

namespace {

// Asked on every lock entry: the system call is made once per thread. A forked child's only
// thread is the forking one under a new id, so the child forgets the copy it inherited.
thread_local std::uint32_t CachedThreadId = 0;

void ForgetThreadIdInChild() { CachedThreadId = 0; }

} // namespace

std::uint32_t CurrentThreadId() {
    if (CachedThreadId == 0) {
        [[maybe_unused]] static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
        CachedThreadId = std::uint32_t(::syscall(SYS_gettid));
    }
    return CachedThreadId;
}

std::uint32_t MainThreadId() { return std::uint32_t(::getpid()); }

TStackFrames CaptureStackTrace() {
    void* frames[MaxFrames];
    int n = ::backtrace(frames, MaxFrames);
    return TStackFrames(frames + 1, frames + n);  // leave out this function
}

TStackFrames CaptureThreadStackTrace(std::uint32_t ThreadId, int TimeoutMs) {
    if (ThreadId == CurrentThreadId())
        return CaptureStackTrace();
    InstallHandler();
    TTraceRequest& r = Request();
    std::lock_guard<std::mutex> guard(r.Serialise);
    const std::uint64_t awaiting = ++r.Number * 4 + Awaiting;
    r.Thread.store(long(ThreadId), std::memory_order_relaxed);
    r.State.store(awaiting, std::memory_order_release);
    std::uint64_t state = awaiting;
    if (::syscall(SYS_tgkill, ::getpid(), ThreadId, TraceSignal()) != 0) {
        r.State.compare_exchange_strong(state, awaiting - Awaiting + Abandoned);
        return {};
    }
    // The handler runs as soon as the kernel schedules the thread: poll briefly in real time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while ((state = r.State.load(std::memory_order_acquire)) != awaiting - Awaiting + Written) {
        // Give up only while the handler has not begun: once it writes, it is done in moments.
        if (state == awaiting && std::chrono::steady_clock::now() > limit &&
            r.State.compare_exchange_strong(state, awaiting - Awaiting + Abandoned))
            return {};
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const int n = r.Count.load(std::memory_order_relaxed);
    return TStackFrames(r.Frames, r.Frames + n);
}

std::string FormatStackTrace(const TStackFrames& Frames) {
    std::string text;
    if (Frames.empty())
        return text;
    std::unique_ptr<char*, void (*)(void*)> symbols(
        ::backtrace_symbols(const_cast<void* const*>(Frames.data()), int(Frames.size())), std::free);
    for (std::size_t i = 0; i < Frames.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += symbols ? Demangle(symbols.get()[i]) : std::string("?");
    }
    return text;
}

} // namespace pellion
