#pragma once
// Test helper: runs a program to its end and gives its wait status, for the tests of what a
// crashed process leaves behind and for tools a fixture needs. The child writes no core file.
// A plain fork: ThreadSanitizer's runtime follows it, but not Qt's clone()-based process start.
// The program and each argument reach the child whole, never through a shell: a path with
// spaces, quotes or parentheses (a clone in "My Projects (x)") is one argument like any other.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace pellion::testing {

namespace detail {

// Starts Program with Args, its standard output on OutputFd when that is not -1, and gives
// the child's id (-1 when fork failed).
inline pid_t StartChildProgram(const char* Program, const std::vector<std::string>& Args, int OutputFd) {
    std::vector<char*> argv{const_cast<char*>(Program)};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (OutputFd != -1 && ::dup2(OutputFd, STDOUT_FILENO) < 0)
            ::_exit(127);
        ::execvp(Program, argv.data());
        ::_exit(127);
    }
    return pid;
}

inline int WaitChildProgram(pid_t Pid) {
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

} // namespace detail

// The wait status of Program run with Args (waitpid's; -1 when it could not be started). A
// Program without "/" is looked for on PATH.
inline int RunChildProgram(const char* Program, const std::vector<std::string>& Args) {
    const pid_t pid = detail::StartChildProgram(Program, Args, -1);
    return pid < 0 ? -1 : detail::WaitChildProgram(pid);
}

// As RunChildProgram, with what the program wrote to its standard output in Output.
inline int RunChildProgram(const char* Program, const std::vector<std::string>& Args, std::string& Output) {
    Output.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = detail::StartChildProgram(Program, Args, pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0)
            Output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    return detail::WaitChildProgram(pid);
}

} // namespace pellion::testing
