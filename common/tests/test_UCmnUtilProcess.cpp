#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellion;

namespace {

// A child process that waits to be ended; reaped (and killed if still there) on destruction.
class TChild {
public:
    explicit TChild(bool ExecSleep) {
        FPid = ::fork();
        if (FPid < 0)
            throw std::runtime_error("fork failed");
        if (FPid == 0) {
            if (ExecSleep)
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            for (;;)
                ::pause();
        }
        ::usleep(100000);  // let exec replace the image before /proc is read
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
