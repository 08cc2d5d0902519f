#pragma once
// Files of this process may grow to a limit only while one of these lives: a write past it
// fails (EFBIG), as on a full disk, instead of raising SIGXFSZ.

#include <sys/resource.h>

#include <csignal>

namespace pellion::testing {

class TScopedFileSizeLimit {
public:
    explicit TScopedFileSizeLimit(rlim_t Limit) {
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        rlimit limit = FSaved;
        limit.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TScopedFileSizeLimit(const TScopedFileSizeLimit&) = delete;
    TScopedFileSizeLimit& operator=(const TScopedFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FOldHandler)(int) = nullptr;
};

} // namespace pellion::testing
