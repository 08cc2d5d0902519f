#pragma once
// A helper program that a crash test starts and kills: it writes records and reports each one
// on the disk as a line on its stdout, which the test counts.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellion::testing {

class TKilledHelper {
public:
    TKilledHelper(const char* Program, const std::vector<std::string>& Args) {
        std::vector<char*> argv{const_cast<char*>(Program)};
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(Program, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        FOut = fds[0];
    }
    ~TKilledHelper() {
        Kill();
        ::close(FOut);
    }
    TKilledHelper(const TKilledHelper&) = delete;
    TKilledHelper& operator=(const TKilledHelper&) = delete;

    // The records reported until Count were, or a bounded wait ran out.
    std::int32_t WaitForRecords(std::int32_t Count) {
        while (FReported < Count) {
            pollfd p{FOut, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0 || !ReadReports())
                break;
        }
        return FReported;
    }
    void Kill() {
        if (FPid <= 0)
            return;
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        // Records reported before the kill may still be in the pipe.
        pollfd p{FOut, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && ReadReports()) {
        }
    }
    std::int32_t Reported() const { return FReported; }

private:
    bool ReadReports() {
        char buf[256];
        const ssize_t n = ::read(FOut, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            FReported += buf[i] == '\n' ? 1 : 0;
        return n > 0;
    }

    pid_t FPid = -1;
    int FOut = -1;
    std::int32_t FReported = 0;
};

} // namespace pellion::testing
