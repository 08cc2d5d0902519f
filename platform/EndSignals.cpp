/*
 * Turns the end signals into bytes on a non-blocking pipe: OnEndSignal writes the signal's number,
 * and the reader watches EndSignalsReadFd and calls TakeEndSignal for each byte. One
 * function-local static holds the state that the handler and the main thread share.
 */
#include "platform/EndSignals.h"

#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace pellion {

namespace {

constexpr int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int EndSignalCount = int(std::size(EndSignals));

struct TEndSignalState {
    std::atomic<int> WriteFd{-1};
    int ReadFd = -1;
    struct sigaction Previous[EndSignalCount] = {};
    bool Installed = false;
};

TEndSignalState& EndState() {
    static TEndSignalState state;
    return state;
}

// Only a write: a full pipe drops the byte, and the signal already waiting there does the job.
void OnEndSignal(int Signal) {
    // write may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    if (const int fd = EndState().WriteFd.load(); fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(Signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

void InstallEndSignals() {
    TEndSignalState& s = EndState();
    if (s.Installed)
        return;
    int fds[2];
    // Non-blocking so the handler never blocks on a full pipe and the reader gets EAGAIN when it
    // is empty; close-on-exec so child processes inherit neither end.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        RaiseLastOSError("Could not make the pipe of the end signals");
    s.ReadFd = fds[0];
    s.WriteFd.store(fds[1]);
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls the signal interrupts elsewhere resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < EndSignalCount; ++i)
        ::sigaction(EndSignals[i], &sa, &s.Previous[i]);
    s.Installed = true;
}

void UninstallEndSignals() {
    TEndSignalState& s = EndState();
    if (!s.Installed)
        return;
    // The old handlers go back first; the write end is then swapped to -1, which the handler
    // checks before it writes.
    for (int i = 0; i < EndSignalCount; ++i)
        ::sigaction(EndSignals[i], &s.Previous[i], nullptr);
    if (const int fd = s.WriteFd.exchange(-1); fd >= 0)
        ::close(fd);
    ::close(s.ReadFd);
    s.ReadFd = -1;
    s.Installed = false;
}

int EndSignalsReadFd() { return EndState().ReadFd; }

int TakeEndSignal() {
    const int fd = EndState().ReadFd;
    unsigned char byte = 0;
    if (fd < 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN from the empty pipe, end of file and any other error all answer 0, which no end
        // signal uses as its number.
        return 0;
    }
}

const char* EndSignalName(int Signal) {
    switch (Signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "signal";
    }
}

} // namespace pellion
