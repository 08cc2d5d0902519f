// pellion_hold_test_lock <name> <seconds>: takes this user's test lock <name>
// (testing/UserTestLock.h) within <seconds>, writes "held" on standard output and keeps the lock
// until its standard input ends, which is when the shell script that started it closes the
// pipe, ends it, or ends itself. Exit 1, with a word on standard error, when the lock was not
// to be had in time; 2 on wrong arguments.

#include "testing/UserTestLock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <name> <seconds>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long seconds = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || seconds < 0 || seconds > 24 * 3600) {
        std::fprintf(stderr, "%s: '%s' is no number of seconds\n", argv[0], argv[2]);
        return 2;
    }
    const pellion::testing::TUserTestLock lock(argv[1], int(seconds * 1000));
    if (!lock.Held()) {
        std::fprintf(stderr, "%s: another process held the lock '%s' for %ld s\n", argv[0], argv[1], seconds);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            return 0;
    }
}
