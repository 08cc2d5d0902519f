/*
 * Writes a crash note from inside the handler of a fatal signal, then lets the signal end the
 * process, and lets the next run read and empty that note. Install opens the file, copies the
 * header into fixed storage, warms up the unwinder, gives the calling thread an alternate stack
 * and registers OnFatalSignal, which then only formats text and numbers into the file with write.
 * One static TNoteState is shared by install, uninstall and the handler; its Writing and Written
 * flags let the first faulting thread write while later ones wait.
 */
#include "platform/FatalSignalNote.h"

#include "platform/TermiosPort.h"  // TUniqueFd
#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int SignalCount = int(std::size(FatalSignals));
constexpr int MaxNoteFrames = 64;
constexpr std::size_t MaxHeader = 1024;
// backtrace and backtrace_symbols_fd need a few KiB; the default SIGSTKSZ is too tight for them.
constexpr std::size_t AltStackBytes = 64 * 1024;

// Everything the handler reads is made ready at install: no allocation, no lock in the handler.
struct TNoteState {
    std::atomic<int> Fd{-1};
    char Header[MaxHeader] = {};
    std::size_t HeaderLength = 0;
    struct sigaction Previous[SignalCount] = {};
    bool Installed = false;
    std::unique_ptr<char[]> AltStack;
    stack_t PreviousAltStack = {};
    // Set by the first thread to enter the handler; Written marks its note and flush as done.
    std::atomic<bool> Writing{false};
    std::atomic<bool> Written{false};
};

TNoteState& State() {
    static TNoteState state;
    return state;
}

std::atomic<TFatalSignalFlush> FlushAfterNote{nullptr};

void WriteAll(int Fd, const char* Bytes, std::size_t Count) {
    while (Count > 0) {
        const ssize_t n = ::write(Fd, Bytes, Count);
        if (n < 0 && errno == EINTR)
            continue;
        // Short writes continue from where they stopped; an error other than EINTR, or a write of
        // nothing, gives up, since the handler has nowhere to report it.
        if (n <= 0)
            return;
        Bytes += n;
        Count -= std::size_t(n);
    }
}

void WriteText(int Fd, const char* Text) { WriteAll(Fd, Text, std::strlen(Text)); }

void WriteNumber(int Fd, unsigned long Value, unsigned Base) {
    char digits[24];
    int i = int(sizeof digits);
    // Digits fill the buffer from its end backwards: 255 in base 16 leaves "ff" in the last two
    // places. Twenty-four places hold any 64-bit value in base 10.
    do {
        digits[--i] = "0123456789abcdef"[Value % Base];
        Value /= Base;
    } while (Value != 0 && i > 0);
    WriteAll(Fd, digits + i, sizeof digits - std::size_t(i));
}

const char* SignalName(int Signal) {
    switch (Signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void WriteNote(int Fd, int Signal, const siginfo_t* Info) {
    TNoteState& s = State();
    WriteAll(Fd, s.Header, s.HeaderLength);
    WriteText(Fd, "Fatal signal ");
    WriteNumber(Fd, unsigned(Signal), 10);
    WriteText(Fd, " (");
    WriteText(Fd, SignalName(Signal));
    WriteText(Fd, ") in thread ");
    WriteNumber(Fd, unsigned(::gettid()), 10);
    if (Info && Info->si_code > 0) {  // a fault of the kernel's: the address means something
        WriteText(Fd, " at address 0x");
        WriteNumber(Fd, reinterpret_cast<unsigned long>(Info->si_addr), 16);
    }
    WriteText(Fd, "\nStack:\n");
    void* frames[MaxNoteFrames];
    const int n = ::backtrace(frames, MaxNoteFrames);
    ::backtrace_symbols_fd(frames, n, Fd);
    WriteText(Fd, "\n");
    ::fsync(Fd);
}

// A second thread that faults while the first writes waits a little for the note to finish:
// its own default action would end the process in the middle of it.
void WaitForTheFirstNote() {
    const timespec slice{0, 10'000'000};
    // At most 200 slices of 10 ms, about two seconds; then the default action runs whether the
    // note is done or not.
    for (int i = 0; i < 200 && !State().Written.load(); ++i)
        ::nanosleep(&slice, nullptr);
}

void OnFatalSignal(int Signal, siginfo_t* Info, void*) {
    const int savedErrno = errno;
    TNoteState& s = State();
    // The exchange lets exactly one thread claim the note; any thread arriving later finds true
    // and waits instead.
    if (!s.Writing.exchange(true)) {
        if (const int fd = s.Fd.load(); fd >= 0)
            WriteNote(fd, Signal, Info);
        if (const TFatalSignalFlush flush = FlushAfterNote.load())
            flush();
        s.Written.store(true);
    } else {
        WaitForTheFirstNote();
    }
    // The default action: a fault re-executes and ends the process; a raised signal is pending
    // (blocked while this handler runs) and is delivered when it returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(Signal, &dfl, nullptr);
    ::raise(Signal);
    errno = savedErrno;
}

void InstallAltStack(TNoteState& s) {
    stack_t current{};
    // An alternate stack belongs to one thread, so this covers only the thread calling install;
    // SS_DISABLE in its current setting means it has none.
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;  // the thread has one already (a sanitizer's): the handler runs on it
    s.AltStack = std::make_unique<char[]>(AltStackBytes);
    stack_t mine{};
    mine.ss_sp = s.AltStack.get();
    mine.ss_size = AltStackBytes;
    // When the kernel refuses the stack, the buffer is freed and the handler runs on the ordinary
    // stack.
    if (::sigaltstack(&mine, &s.PreviousAltStack) != 0)
        s.AltStack.reset();
}

void RemoveAltStack(TNoteState& s) {
    if (!s.AltStack)
        return;
    stack_t off{};
    // Disabling restores the state found at install, since a stack was only set where the thread
    // had none.
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    s.AltStack.reset();
}

} // namespace

void InstallFatalSignalNote(const std::string& NoteFileName, const std::string& Header) {
    // The file is opened before the old install is undone, so a failed open raises and leaves the
    // previous handlers and file in place.
    const int fd = ::open(NoteFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        RaiseLastOSError("Could not open \"" + NoteFileName + "\"");
    UninstallFatalSignalNote();
    TNoteState& s = State();
    // The header is capped at MaxHeader - 1 to leave room for the newline added below: a 2000-byte
    // header keeps 1023 bytes plus "\n".
    s.HeaderLength = std::min(Header.size(), MaxHeader - 1);
    std::memcpy(s.Header, Header.data(), s.HeaderLength);
    if (s.HeaderLength > 0 && s.Header[s.HeaderLength - 1] != '\n')
        s.Header[s.HeaderLength++] = '\n';
    s.Writing.store(false);
    s.Written.store(false);
    s.Fd.store(fd);
    void* warmUp[2];
    ::backtrace(warmUp, 2);  // loads the unwinder now: the handler must not load a library
    InstallAltStack(s);
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    // SA_ONSTACK moves the handler onto the alternate stack where the thread has one; SA_SIGINFO
    // supplies the fault address.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < SignalCount; ++i)
        ::sigaction(FatalSignals[i], &sa, &s.Previous[i]);
    s.Installed = true;
}

void UninstallFatalSignalNote() {
    TNoteState& s = State();
    if (!s.Installed)
        return;
    // Handlers go back before the stack is removed and the file closed.
    for (int i = 0; i < SignalCount; ++i)
        ::sigaction(FatalSignals[i], &s.Previous[i], nullptr);
    RemoveAltStack(s);
    if (const int fd = s.Fd.exchange(-1); fd >= 0)
        ::close(fd);
    s.Installed = false;
}

bool FatalSignalNoteInstalled() { return State().Installed; }

void SetFatalSignalFlush(TFatalSignalFlush Flush) { FlushAfterNote.store(Flush); }

bool ReadFatalSignalNote(const std::string& NoteFileName, std::string& Note) {
    Note.clear();
    const int fd = ::open(NoteFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        RaiseLastOSError("Could not read \"" + NoteFileName + "\"");
    }
    // Closes the descriptor on every exit, including the raises below.
    const TUniqueFd closer(fd);
    char chunk[4096];
    while (Note.size() < MaxFatalSignalNoteBytes) {
        // Each read asks for no more than the room left, so the note stops at
        // MaxFatalSignalNoteBytes: with 100 bytes of room, at most 100 are read.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, MaxFatalSignalNoteBytes - Note.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Could not read \"" + NoteFileName + "\"");
        if (n == 0)
            break;
        Note.append(chunk, std::size_t(n));
    }
    return !Note.empty();
}

void ClearFatalSignalNote(const std::string& NoteFileName) {
    // Truncating empties the note and keeps the file with its mode.
    if (::truncate(NoteFileName.c_str(), 0) != 0 && errno != ENOENT)
        RaiseLastOSError("Could not empty \"" + NoteFileName + "\"");
}

} // namespace pellion
