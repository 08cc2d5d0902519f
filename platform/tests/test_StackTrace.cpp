#include "platform/StackTrace.h"
#include "testing/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <future>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pellion {
namespace {

std::uint32_t SystemThreadId() { return std::uint32_t(::syscall(SYS_gettid)); }

TEST(StackTrace, TheThreadIdIsEachThreadsOwnAndStaysRightAfterAFork) {
    const std::uint32_t mine = CurrentThreadId();
    EXPECT_EQ(mine, SystemThreadId());
    EXPECT_EQ(CurrentThreadId(), mine);

    std::uint32_t other = 0, otherSystem = 1;
    std::thread([&] {
        other = CurrentThreadId();
        otherSystem = SystemThreadId();
    }).join();
    EXPECT_EQ(other, otherSystem);
    EXPECT_NE(other, mine);

    // The child's only thread has a new id: the copy the child inherited must not answer.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(CurrentThreadId() == SystemThreadId() && CurrentThreadId() != mine ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(CurrentThreadId(), mine);
}

// The signal the tracer sends: the first real-time signal it leaves to nobody else.
int TraceSignal() { return SIGRTMIN + 3; }

void SetTraceSignalBlocked(bool Blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, TraceSignal());
    pthread_sigmask(Blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool TraceSignalPending() {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, TraceSignal()) == 1;
}

void WaitFor(const std::atomic<bool>& Flag) {
    while (!Flag.load())
        std::this_thread::yield();
}

// Two threads that hold the tracer's signal until told, each parked in a function of its own.
// Caller is where that function returns to in the thread's own code: a trace holds it only when
// it is that thread's stack.
struct TParkedThread {
    std::atomic<void*> Caller{nullptr};
    std::atomic<std::uint32_t> Id{0};
    std::atomic<bool> Asked{false};      // the tracer's signal waits for this thread
    std::atomic<bool> Release{false};    // take the signal now
    std::atomic<bool> Answered{false};   // the handler has run
};

[[gnu::noinline]] void Started(TParkedThread& T) {
    const TStackFrames mine = CaptureStackTrace();  // [0] in the parked function, [1] its caller
    T.Caller = mine.size() > 2 ? mine[2] : nullptr;
    T.Id = CurrentThreadId();
}

[[gnu::noinline]] void ParkedA(TParkedThread& T) {
    Started(T);
    WaitFor(T.Release);
    SetTraceSignalBlocked(false);  // the pending signal's handler runs here
    T.Answered = true;
    asm volatile("" ::: "memory");
}

[[gnu::noinline]] void ParkedB(TParkedThread& T) {
    Started(T);
    while (!TraceSignalPending())
        std::this_thread::yield();
    T.Asked = true;
    WaitFor(T.Release);
    SetTraceSignalBlocked(false);
    T.Answered = true;
    asm volatile("" ::: "memory");
}

// A thread that answers too late, while the tracer waits for another thread, must not be taken
// for that thread: its stack would be reported as the other's.
TEST(StackTrace, ALateAnswerIsNotTakenForTheThreadAskedNext) {
    SetTraceSignalBlocked(true);  // the threads start with it blocked
    TParkedThread a, b;
    std::thread threadA([&] { ParkedA(a); });
    std::thread threadB([&] { ParkedB(b); });
    SetTraceSignalBlocked(false);
    while (a.Id == 0 || b.Id == 0)
        std::this_thread::yield();

    EXPECT_TRUE(CaptureThreadStackTrace(a.Id, 50).empty()) << "thread A holds the signal";
    auto traceOfB = std::async(std::launch::async, [&] { return CaptureThreadStackTrace(b.Id, 600000); });
    WaitFor(b.Asked);
    a.Release = true;  // A's handler runs now, late, while B is asked
    WaitFor(a.Answered);
    // A tracer that took A's answer returns now; one that waits for B cannot return before B
    // answers, however long this lets it try.
    traceOfB.wait_for(std::chrono::milliseconds(300));
    b.Release = true;
    const TStackFrames frames = traceOfB.get();
    threadA.join();
    threadB.join();

    ASSERT_TRUE(a.Caller.load() && b.Caller.load() && a.Caller.load() != b.Caller.load());
    const auto holds = [&](void* Frame) { return std::find(frames.begin(), frames.end(), Frame) != frames.end(); };
    EXPECT_FALSE(frames.empty()) << "thread B answered";
#if !PELLION_UNDER_SANITIZER
    // Under the sanitizers the unwinder does not reach from the handler back into the thread's
    // code (ThreadSanitizer runs a handler later, from its runtime; AddressSanitizer's
    // interceptor of the signal mask stands between): the plain tree checks whose stack it is.
    EXPECT_TRUE(holds(b.Caller)) << "the trace is thread B's";
#endif
    EXPECT_FALSE(holds(a.Caller)) << "thread A's late answer was taken";
}

} // namespace
} // namespace pellion
