#pragma once
// Test helper: runs a program to its end and gives its wait status, for the tests of what a
// crashed process leaves behind and for tools a fixture needs. The child writes no core file.
// A plain fork: ThreadSanitizer's runtime follows it, but not Qt's clone()-based process start.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace pellion::testing {

// The wait status of Program run with Args (waitpid's; -1 when it could not be started). A
// Program without "/" is looked for on PATH.
inline int RunChildProgram(const char* Program, const std::vector<std::string>& Args) {
    std::vector<char*> argv{const_cast<char*>(Program)};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execvp(Program, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

} // namespace pellion::testing
