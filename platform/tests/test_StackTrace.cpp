#include "platform/StackTrace.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace pellion
