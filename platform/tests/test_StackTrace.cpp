#include "platform/StackTrace.h"

#include <gtest/gtest.h>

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

// Two threads that hold the tracer's signal until told, each parked in a function of its own,
// so that a frame tells whose stack a trace is.
struct TParkedThread {
    std::atomic<std::uint32_t> Id{0};
    std::atomic<bool> Asked{false};      // the tracer's signal waits for this thread
    std::atomic<bool> Release{false};    // take the signal now
    std::atomic<bool> Answered{false};   // the handler has run
};

[[gnu::noinline]] void ParkedA(TParkedThread& T) {
    T.Id = CurrentThreadId();
    WaitFor(T.Release);
    SetTraceSignalBlocked(false);  // the pending signal's handler runs here
    T.Answered = true;
    asm volatile("" ::: "memory");
}

[[gnu::noinline]] void ParkedB(TParkedThread& T) {
    T.Id = CurrentThreadId();
    while (!TraceSignalPending())
        std::this_thread::yield();
    T.Asked = true;
    WaitFor(T.Release);
    SetTraceSignalBlocked(false);
    T.Answered = true;
    asm volatile("" ::: "memory");
}

// Which of the two functions a return address lies in: the nearest start below it.
char Owner(void* Frame) {
    const auto at = reinterpret_cast<std::uintptr_t>(Frame);
    const auto a = reinterpret_cast<std::uintptr_t>(&ParkedA), b = reinterpret_cast<std::uintptr_t>(&ParkedB);
    const std::uintptr_t start = at >= a && (at < b || b < a) ? a : at >= b ? b : 0;
    return start != 0 && at - start < 4096 ? (start == a ? 'A' : 'B') : '-';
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

    std::string owners;
    for (void* frame : frames)
        owners += Owner(frame);
    EXPECT_NE(owners.find('B'), std::string::npos) << owners;
    EXPECT_EQ(owners.find('A'), std::string::npos) << owners;
}

} // namespace
} // namespace pellion
