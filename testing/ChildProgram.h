#pragma once
// Test helper: runs a helper program of the build to its end and gives its wait status, for
// the tests of what a crashed process leaves behind. The child writes no core file.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace pellion::testing {

// The wait status of Program run with Args (waitpid's; -1 when it could not be started).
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
        ::execv(Program, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

} // namespace pellion::testing
