// Linked into every test program: a test that runs far longer than any test of the suite does
// (5 minutes, or PELLION_TEST_WATCHDOG_SECONDS) is named on standard error and the program
// aborts. A hung test would otherwise end in CTest's time-out of the whole shard, which
// --gtest_brief leaves without a word about the test that hung.
// Real time on purpose: this measures the machine, not the program's clock.
// When gdb is on the machine, every thread's stack goes to standard error first: a hang seen
// only on a loaded CI machine is otherwise not to be found.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// gdb in batch mode attached to this program; the watchdog thread waits for it, the other
// threads stay where they hung. Without gdb (or allowed to attach) only the name is given.
void PrintAllStacks() {
    const std::string pid = std::to_string(getpid());
    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, STDIN_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "set print thread-events off",
               "-ex", "thread apply all bt 40", static_cast<char*>(nullptr));
        _exit(127);
    }
    prctl(PR_SET_PTRACER, child, 0, 0, 0);  // Yama's scope 1 lets only ancestors attach otherwise
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

std::chrono::seconds WatchdogLimit() {
    const char* text = std::getenv("PELLION_TEST_WATCHDOG_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

class TTestWatchdog : public ::testing::EmptyTestEventListener {
public:
    TTestWatchdog() : FLimit(WatchdogLimit()), FThread([this] { Watch(); }) {}
    ~TTestWatchdog() override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FEnded = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    void OnTestStart(const ::testing::TestInfo& Info) override {
        std::lock_guard<std::mutex> guard(FLock);
        FRunning = std::string(Info.test_suite_name()) + "." + Info.name();
        FStarted = std::chrono::steady_clock::now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> guard(FLock);
        FRunning.clear();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> guard(FLock);
        while (!FChanged.wait_for(guard, std::chrono::seconds(1), [this] { return FEnded; })) {
            if (FRunning.empty() || std::chrono::steady_clock::now() - FStarted < FLimit)
                continue;
            std::fprintf(stderr, "\n%s has run for more than %lld s: it is taken as hung and the program aborts\n",
                         FRunning.c_str(), static_cast<long long>(FLimit.count()));
            std::fflush(stderr);
            PrintAllStacks();
            std::abort();
        }
    }

    const std::chrono::seconds FLimit;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FEnded = false;
    std::string FRunning;
    std::chrono::steady_clock::time_point FStarted;
    std::thread FThread;
};

// GoogleTest owns the listeners it is given and deletes them when the program ends.
[[maybe_unused]] const bool Registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TTestWatchdog);
    return true;
}();

} // namespace
