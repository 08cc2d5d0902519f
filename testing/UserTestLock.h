#pragma once
// A lock that this user's tests share across every process and build tree of the machine: a
// name in Linux's abstract socket namespace, bound while the lock is held. It leaves no file
// anywhere (each test has a temporary folder of its own, so a lock file would lock nothing),
// and it goes with its holder however the holder ends. For the tests that must not overlap in
// another process: those that start the real programs, and those that make the one debug
// section a user has. testing/hold_lock holds one for a shell script.
// Not thread-safe: one owner.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

namespace pellion::testing {

class TUserTestLock {
public:
    // Waits up to LimitMs of real time for the lock (the other holder's test takes what it takes).
    TUserTestLock(const std::string& Name, int LimitMs) {
        const std::string key = "pellion-test-lock/" + std::to_string(::getuid()) + "/" + Name;
        if (key.size() + 1 >= sizeof(sockaddr_un::sun_path))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
        while (!TryBind(key) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TUserTestLock() {
        if (FFd >= 0)
            ::close(FFd);  // the name is free again
    }
    TUserTestLock(const TUserTestLock&) = delete;
    TUserTestLock& operator=(const TUserTestLock&) = delete;

    bool Held() const { return FFd >= 0; }

private:
    bool TryBind(const std::string& Key) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, Key.data(), Key.size());  // sun_path[0] == 0: abstract
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + Key.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            return false;
        }
        FFd = fd;
        return true;
    }

    int FFd = -1;
};

// The section of debug information a running PellionPx makes is one per user (in /dev/shm),
// whatever the home: every test that makes it, itself or through a PellionPx it starts or runs
// in process, holds this lock, so that no such test finds another's section or loses its own.
class TDebugSectionTestLock : public TUserTestLock {
public:
    TDebugSectionTestLock() : TUserTestLock("debug-section", 20 * 60 * 1000) {}  // a whole real-program run
};

} // namespace pellion::testing
