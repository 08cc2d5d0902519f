#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellion;

namespace {

// A child process that waits to be ended; reaped (and killed if still there) on destruction.
class TChild {
public:
    // Returns once the child runs what it is to run: the write end of a close-on-exec pipe
    // closes when exec has replaced the image (or the child is gone), before /proc is read.
    explicit TChild(bool ExecSleep, const std::function<void()>& Before = {}) {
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
            if (Before)
                Before();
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

namespace {

// A listening socket with an abstract name, as a running instance's guard.
void ListenAbstract(const std::string& Name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, Name.data(), Name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + 1 + Name.size())) != 0 ||
        ::listen(fd, 1) != 0)
        ::_exit(4);
}

// A listening socket at a path, as a running instance's guard in its private folder.
void ListenAt(const std::string& Path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, Path.data(), std::min(Path.size(), sizeof address.sun_path - 1));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
        ::_exit(4);
}

std::uint64_t StartTicks(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return std::stoull(field);
    return 0;
}

} // namespace

// Only a process of this executable that is older than the start and holds no guard is left
// over; an instance holding its guard (whatever its name below the prefix), a later start and
// another program never are.
TEST(CmnUtilProcess, OnlyAnOlderTwinWithoutAGuardIsALeftOver) {
    const std::string prefix = "veltrix-guard-test/" + std::to_string(::getpid()) + "/";
    TChild leftOver(false);
    TChild running(false, [&] { ListenAbstract(prefix + "another home/{guard}.sock"); });
    TChild otherProgram(true);
    TChild reference(false);
    std::unique_ptr<TChild> later;
    for (int i = 0; i < 1000 && (!later || StartTicks(later->Pid()) <= StartTicks(reference.Pid())); ++i)
        later = std::make_unique<TChild>(false);  // until it starts a clock tick after the reference
    ASSERT_GT(StartTicks(later->Pid()), StartTicks(reference.Pid()));

    EXPECT_TRUE(IsLeftOverInstance(leftOver.Pid(), prefix, reference.Pid()));
    EXPECT_FALSE(IsLeftOverInstance(running.Pid(), prefix, reference.Pid()));
    EXPECT_FALSE(IsLeftOverInstance(later->Pid(), prefix, reference.Pid()));
    EXPECT_FALSE(IsLeftOverInstance(otherProgram.Pid(), prefix, reference.Pid()));
    EXPECT_FALSE(IsLeftOverInstance(reference.Pid(), prefix, reference.Pid()));
    EXPECT_FALSE(IsLeftOverInstance(1, prefix, reference.Pid()));  // another user's
    // Under another prefix the running one's socket is no guard.
    EXPECT_TRUE(IsLeftOverInstance(running.Pid(), prefix + "x/", reference.Pid()));
}

// A guard socket in a folder (one whose name has blanks, as a home may): the file's name begins
// with the prefix. Its holder is no left-over, and neither is another holder's socket taken
// for it.
TEST(CmnUtilProcess, AnInstanceHoldingAGuardFileIsNoLeftOver) {
    std::string folder = std::filesystem::temp_directory_path().string() + "/guard folder XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string prefix = "veltrix-guard-test-" + std::to_string(::getpid()) + "-";
    const std::string path = folder + "/" + prefix + "home key.sock";
    TChild running(false, [&] { ListenAt(path); });
    TChild leftOver(false);
    TChild reference(false);
    EXPECT_FALSE(IsLeftOverInstance(running.Pid(), prefix, reference.Pid()));
    EXPECT_TRUE(IsLeftOverInstance(leftOver.Pid(), prefix, reference.Pid()));
    EXPECT_TRUE(IsLeftOverInstance(running.Pid(), prefix + "x", reference.Pid()));
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}
