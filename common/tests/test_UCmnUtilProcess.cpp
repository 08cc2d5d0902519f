#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellion;

namespace {

// A child process that waits to be ended; reaped (and killed if still there) on destruction.
class TChild {
public:
    // Returns once the child runs what it is to run: the write end of a close-on-exec pipe
    // closes when exec has replaced the image (or the child is gone), before /proc is read.
    explicit TChild(bool ExecSleep) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        if (FPid < 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            throw std::runtime_error("fork failed");
        }
        if (FPid == 0) {
            ::close(ready[0]);
            if (ExecSleep) {
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(ready[1]);  // already the image it runs
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~TChild() {
        if (FPid <= 0)
            return;  // never kill(-1): that would signal every process we may signal
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    pid_t Pid() const { return FPid; }
    bool EndedBySigterm() {
        int status = 0;
        if (::waitpid(FPid, &status, 0) != FPid)
            return false;
        FPid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }

private:
    pid_t FPid;
};

} // namespace

TEST(CmnUtilProcess, CountsOwnProcessesOfTheSameProgram) {
    std::string self = ExtractFileBaseName(GetExePath());
    EXPECT_GE(CountProcessInstances(self), 1);
    EXPECT_EQ(CountProcessInstances("no-such-program-name"), 0);
}

TEST(CmnUtilProcess, TerminatesOnlyProcessesRunningTheSameExecutable) {
    TChild other(true);
    EXPECT_FALSE(TerminateProcessById(other.Pid()));
    EXPECT_EQ(::kill(other.Pid(), 0), 0);  // still alive

    TChild twin(false);
    EXPECT_TRUE(TerminateProcessById(twin.Pid()));
    EXPECT_TRUE(twin.EndedBySigterm());

    EXPECT_FALSE(TerminateProcessById(1));  // never another user's process
    EXPECT_FALSE(TerminateProcessById(-5));
}
