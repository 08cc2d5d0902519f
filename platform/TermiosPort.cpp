/*
 * Opens a serial device node as a termios port and answers with D2xx status codes. Open makes the
 * descriptor non-blocking, exclusive and raw, and the constructor starts a reader thread that
 * polls the device and a wake eventfd, moving bytes into FQueue (bounded by ReceiveQueueCapacity)
 * under FQueueLock. Read takes bytes from that queue against a deadline on the injected Clock.
 * Write, line settings and modem lines go straight to the descriptor under FIoLock. A hang-up seen
 * on any path sets FDead, which wakes the reader and every waiter; afterwards calls answer
 * FT_IO_ERROR, or FT_INVALID_HANDLE once Close has run.
 */
#include "platform/TermiosPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace pellion {

namespace {

struct TBaudCode {
    std::uint32_t Rate;
    speed_t Code;
};

// Only these rates are accepted, by exact match: 14400 makes MakeD2xxTermios answer
// FT_INVALID_BAUD_RATE, and a speed code missing here makes TermiosBaudRate answer 0.
constexpr std::array<TBaudCode, 30> BaudCodes{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

// A poll slice while a write waits for room: the deadline is on the layer's clock, which a
// poll cannot wait on.
constexpr int WriteSliceMs = 10;
// The reader's poll ends at once on the wake descriptor; the limit only guards against a lost wake.
constexpr int ReaderSliceMs = 1000;

// Only these errors mark the port dead; any other failure is reported as FT_IO_ERROR and the port
// stays usable.
bool HungUp(int Error) { return Error == EIO || Error == ENXIO || Error == ENODEV || Error == EBADF; }

// glibc reads the line back after setting it and answers EINVAL when the parity did not stick.
// A pseudo-terminal never carries parity: there the rest of the line is set, and that is all.
bool PtyDroppedParityOnly(int Fd, const termios& Wanted) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < 136 || major(st.st_rdev) > 143)
        return false;  // not a Unix 98 pty slave
    termios now{};
    const tcflag_t parity = PARENB | PARODD | CMSPAR;
    // Control flags are compared with the parity bits masked out; any other difference means the
    // failure was real.
    return ::tcgetattr(Fd, &now) == 0 && (now.c_cflag & ~parity) == (Wanted.c_cflag & ~parity);
}

} // namespace

// Every field is checked before T is touched, and the result is built in a copy that is assigned
// only on success, so a rejected line leaves the caller's termios as it was. The line is made raw:
// no echo, no canonical input, no signals, no output processing and no CR/NL translation.
FT_STATUS MakeD2xxTermios(const TD2xxLine& Line, termios& T) {
    const auto baud = std::find_if(BaudCodes.begin(), BaudCodes.end(),
                                   [&](const TBaudCode& B) { return B.Rate == Line.BaudRate; });
    if (baud == BaudCodes.end())
        return FT_INVALID_BAUD_RATE;

    // Example: FT_BITS_8, FT_STOP_BITS_1 and FT_PARITY_EVEN give CS8 | PARENB in the control
    // flags.
    tcflag_t size = 0;
    switch (Line.WordLength) {
    case FT_BITS_7: size = CS7; break;
    case FT_BITS_8: size = CS8; break;
    default: return FT_INVALID_PARAMETER;
    }
    tcflag_t stop = 0;
    switch (Line.StopBits) {
    case FT_STOP_BITS_1: break;
    case FT_STOP_BITS_2: stop = CSTOPB; break;
    default: return FT_INVALID_PARAMETER;
    }
    tcflag_t parity = 0;
    switch (Line.Parity) {
    case FT_PARITY_NONE: break;
    case FT_PARITY_ODD: parity = PARENB | PARODD; break;
    case FT_PARITY_EVEN: parity = PARENB; break;
    // With CMSPAR, PARODD selects a parity bit that is always 1 (mark); leaving it clear gives 0
    // (space).
    case FT_PARITY_MARK: parity = PARENB | CMSPAR | PARODD; break;
    case FT_PARITY_SPACE: parity = PARENB | CMSPAR; break;
    default: return FT_INVALID_PARAMETER;
    }
    tcflag_t hardwareFlow = 0;
    tcflag_t softwareFlow = 0;
    switch (Line.Flow) {
    case FT_FLOW_NONE: break;
    case FT_FLOW_RTS_CTS: hardwareFlow = CRTSCTS; break;
    case FT_FLOW_XON_XOFF: softwareFlow = IXON | IXOFF; break;
    default: return FT_INVALID_PARAMETER;  // termios has no DTR/DSR flow control
    }

    termios t = T;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                           INPCK | IUCLC | IMAXBEL);
    t.c_iflag |= softwareFlow;
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // Every size, stop, parity and flow bit is cleared before the new ones are set, so switching
    // from odd to even parity drops PARODD.
    t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    // CREAD turns the receiver on; CLOCAL makes the port ignore the modem control lines, so reads
    // do not depend on carrier detect.
    t.c_cflag |= size | stop | parity | hardwareFlow | CREAD | CLOCAL;
    t.c_cc[VSTART] = Line.XOn;
    t.c_cc[VSTOP] = Line.XOff;
    // A non-blocking read then answers EAGAIN when nothing came and 0 only on hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The input and output speeds are always set to the same code.
    if (cfsetispeed(&t, baud->Code) != 0 || cfsetospeed(&t, baud->Code) != 0)
        return FT_INVALID_BAUD_RATE;
    T = t;
    return FT_OK;
}

// The rate is read from the output speed only.
std::uint32_t TermiosBaudRate(const termios& T) {
    const speed_t code = cfgetospeed(&T);
    for (const TBaudCode& b : BaudCodes)
        if (b.Code == code)
            return b.Rate;
    return 0;
}

// ---- TUniqueFd ----

TUniqueFd& TUniqueFd::operator=(TUniqueFd&& Other) noexcept {
    if (this != &Other)
        reset(Other.release());
    return *this;
}

// Hands the descriptor over without closing it and leaves -1 behind.
int TUniqueFd::release() { return std::exchange(FFd, -1); }

// The old descriptor is closed only when it is valid (not negative).
void TUniqueFd::reset(int Fd) {
    if (FFd >= 0)
        ::close(FFd);
    FFd = Fd;
}

// ---- TTermiosPort ----

FT_STATUS TTermiosPort::Open(const std::string& Path, Clock& TheClock, std::unique_ptr<TTermiosPort>& Port) {
    // With O_NONBLOCK no read or write ever blocks; the reader waits in poll and Write polls in
    // slices. O_NOCTTY keeps the node from becoming the controlling terminal.
    TUniqueFd fd(::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // ENOENT, ENODEV and ENXIO mean there is no such device; any other failure, such as EACCES,
    // means the device is there but could not be opened.
    if (!fd.valid())
        return errno == ENOENT || errno == ENODEV || errno == ENXIO ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    // Two programs never share an adapter: TIOCEXCL keeps out other opens of the node (but
    // not root's), the lock keeps out every process that asks for it, root's included.
    if (!::isatty(fd.get()) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return FT_DEVICE_NOT_OPENED;
    ::ioctl(fd.get(), TIOCEXCL);

    termios t{};
    // The default line is applied at once, so the port starts raw with known settings; the flush
    // then discards bytes that came in before.
    if (::tcgetattr(fd.get(), &t) != 0 || MakeD2xxTermios(TD2xxLine{}, t) != FT_OK ||
        ::tcsetattr(fd.get(), TCSANOW, &t) != 0)
        return FT_DEVICE_NOT_OPENED;
    ::tcflush(fd.get(), TCIOFLUSH);

    // The reader's poll also watches this counter, so Close and MarkDead can end that poll at
    // once; being non-blocking, writing to it never stalls.
    TUniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return FT_INSUFFICIENT_RESOURCES;
    try {
        // Starting the reader thread throws std::system_error when no thread can be made.
        Port.reset(new TTermiosPort(Path, std::move(fd), std::move(wake), TheClock));
    } catch (const std::system_error&) {
        return FT_INSUFFICIENT_RESOURCES;  // no thread for the reader
    }
    return FT_OK;
}

// The reader thread starts inside this initialiser and uses FFd and FWakeFd at once, so both must
// be initialised before FReader.
TTermiosPort::TTermiosPort(std::string Path, TUniqueFd Fd, TUniqueFd WakeFd, Clock& TheClock)
    : FPath(std::move(Path)), FClock(TheClock), FFd(std::move(Fd)), FWakeFd(std::move(WakeFd)),
      FReader([this](std::stop_token Stop) { ReaderLoop(Stop); }) {}

TTermiosPort::~TTermiosPort() { Close(); }

// The exchange makes a second Close, including the destructor's, return at once. The order
// matters: stop the Read waits, stop the reader, break its poll, join it, and only then close the
// descriptor, so the reader never touches a closed one.
void TTermiosPort::Close() {
    if (FClosed.exchange(true))
        return;
    // Read passes this source's token to its wait, so any Read blocked in the wait returns now.
    FCloseSource.request_stop();
    FReader.request_stop();
    // The stop request wakes only the reader's condition-variable wait; without this the reader
    // could sit in poll for up to ReaderSliceMs.
    Wake();
    if (FReader.joinable())
        FReader.join();
    // Taking FIoLock waits for any Write, ApplyLine or Purge in progress to finish before the
    // descriptor is closed.
    std::scoped_lock locks(FIoLock, FQueueLock);
    FFd.reset();
    FQueue.clear();
}

FT_STATUS TTermiosPort::Gone() const { return FClosed ? FT_INVALID_HANDLE : FT_IO_ERROR; }

void TTermiosPort::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWakeFd.get(), &one, sizeof one);
}

void TTermiosPort::MarkDead() {
    {
        std::lock_guard<std::mutex> lock(FQueueLock);  // no waiter between its check and its sleep
        FDead = true;
    }
    // The wake and the notify come after the lock is released.
    Wake();
    FQueueChanged.notify_all();
}

// Used by callers that already hold FQueueLock (Purge); MarkDead would lock it a second time.
void TTermiosPort::MarkDeadLocked() {
    FDead = true;
    Wake();
    FQueueChanged.notify_all();
}

void TTermiosPort::ReaderLoop(std::stop_token Stop) {
    ::pthread_setname_np(::pthread_self(), "D2xxReader");
    while (!Stop.stop_requested() && !FDead) {
        {
            std::unique_lock<std::mutex> lock(FQueueLock);
            // A full queue waits for a read or a purge: the system's buffer then holds the rest.
            FQueueChanged.wait(lock, Stop, [&] { return FQueue.size() < ReceiveQueueCapacity || FDead; });
            if (Stop.stop_requested() || FDead)
                break;
        }
        std::array<pollfd, 2> fds{{{FFd.get(), POLLIN, 0}, {FWakeFd.get(), POLLIN, 0}}};
        // A timeout returns 0 and goes round the loop to check stop and FDead again; any failure
        // other than EINTR ends the reader.
        if (::poll(fds.data(), fds.size(), ReaderSliceMs) < 0) {
            if (errno == EINTR)
                continue;
            MarkDead();
            break;
        }
        // The eventfd counter is read to empty, or the next poll would return at once again.
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(FWakeFd.get(), &count, sizeof count);
        }
        // POLLHUP and POLLERR also land here; the read then fails or returns 0, and DrainLocked
        // answers false.
        if (fds[0].revents != 0) {
            std::unique_lock<std::mutex> lock(FQueueLock);
            if (!DrainLocked())
                FDead = true;  // under the lock: no reader misses it
            lock.unlock();
            // The notify comes after the unlock and wakes Read waiters, now that new bytes are
            // queued.
            FQueueChanged.notify_all();
        }
    }
    // After a Close, Close itself releases the descriptor; this branch covers the port dying on
    // its own.
    if (FDead) {
        // Let the adapter go now: a re-plugged one must open afresh, even under the same node.
        std::scoped_lock locks(FIoLock, FQueueLock);
        FFd.reset();
        FQueue.clear();
    }
    // Wakes any Read still waiting, so it sees FDead or FClosed and returns.
    FQueueChanged.notify_all();
}

// The caller holds FQueueLock. It reads until the queue is full or the device has nothing left. It
// answers true when the device is merely empty or the queue full, and false when there is no
// descriptor, on hang-up (a read of 0) or on any other error.
bool TTermiosPort::DrainLocked() {
    if (!FFd.valid())
        return false;
    std::array<std::uint8_t, 4096> chunk{};
    while (FQueue.size() < ReceiveQueueCapacity) {
        // If the queue lacks only 100 bytes of its capacity, at most 100 are read; a single read
        // never asks for more than 4096.
        const std::size_t room = std::min(chunk.size(), ReceiveQueueCapacity - FQueue.size());
        const ssize_t got = ::read(FFd.get(), chunk.data(), room);
        if (got > 0) {
            FQueue.insert(FQueue.end(), chunk.begin(), chunk.begin() + got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // 0: hung up (reads wait for a byte)
    }
    return true;
}

// The current termios is read back and rebuilt, so flags this code does not manage keep their
// values. FLine changes only after a successful set, so it holds the last line applied.
FT_STATUS TTermiosPort::ApplyLine(const TD2xxLine& Line) {
    std::lock_guard<std::mutex> lock(FIoLock);
    if (FClosed || FDead || !FFd.valid())
        return Gone();
    termios t{};
    if (::tcgetattr(FFd.get(), &t) != 0) {
        if (HungUp(errno))
            MarkDead();
        return FT_IO_ERROR;
    }
    const FT_STATUS status = MakeD2xxTermios(Line, t);
    // An invalid line is refused before the device is touched.
    if (status != FT_OK)
        return status;
    if (::tcsetattr(FFd.get(), TCSANOW, &t) != 0) {
        // errno is saved because PtyDroppedParityOnly makes calls that may overwrite it.
        const int error = errno;
        // EINVAL on a pseudo-terminal where only parity failed counts as success.
        if (error != EINVAL || !PtyDroppedParityOnly(FFd.get(), t)) {
            if (HungUp(error))
                MarkDead();
            return FT_IO_ERROR;
        }
    }
    FLine = Line;
    return FT_OK;
}

// The line as it stands, changed by Change and applied whole: a refused change leaves it so.
FT_STATUS TTermiosPort::ChangeLine(const std::function<void(TD2xxLine&)>& Change) {
    // FLine is copied under FIoLock, changed outside it, and ApplyLine takes the lock again to
    // apply the whole line.
    TD2xxLine line;
    {
        std::lock_guard<std::mutex> lock(FIoLock);
        line = FLine;
    }
    Change(line);
    return ApplyLine(line);
}

FT_STATUS TTermiosPort::SetBaudRate(std::uint32_t BaudRate) {
    return ChangeLine([&](TD2xxLine& Line) { Line.BaudRate = BaudRate; });
}

FT_STATUS TTermiosPort::SetDataCharacteristics(std::uint8_t WordLength, std::uint8_t StopBits, std::uint8_t Parity) {
    return ChangeLine([&](TD2xxLine& Line) {
        Line.WordLength = WordLength;
        Line.StopBits = StopBits;
        Line.Parity = Parity;
    });
}

FT_STATUS TTermiosPort::SetFlowControl(std::uint16_t Flow, std::uint8_t XOn, std::uint8_t XOff) {
    return ChangeLine([&](TD2xxLine& Line) {
        Line.Flow = Flow;
        Line.XOn = XOn;
        Line.XOff = XOff;
    });
}

// Line is a mask of TIOCM bits such as TIOCM_DTR or TIOCM_RTS; TIOCMBIS raises them and TIOCMBIC
// lowers them.
FT_STATUS TTermiosPort::SetModemLine(int Line, bool Raise) {
    std::lock_guard<std::mutex> lock(FIoLock);
    if (FClosed || FDead || !FFd.valid())
        return Gone();
    int bits = Line;
    if (::ioctl(FFd.get(), Raise ? TIOCMBIS : TIOCMBIC, &bits) == 0)
        return FT_OK;
    if (errno == ENOTTY || errno == EINVAL)
        return FT_OK;  // a port without modem lines (a pseudo-terminal)
    if (HungUp(errno))
        MarkDead();
    return FT_IO_ERROR;
}

// Both values are read once at the start of each Read or Write, so a change affects the next call,
// not one already running.
FT_STATUS TTermiosPort::SetTimeouts(std::uint32_t ReadMs, std::uint32_t WriteMs) {
    if (FClosed || FDead)
        return Gone();
    FReadTimeoutMs = ReadMs;
    FWriteTimeoutMs = WriteMs;
    return FT_OK;
}

// Waits until the buffer is full or the deadline passes; on timeout it answers FT_OK with the
// bytes it got. A zero read timeout returns at once with whatever is queued, and an empty buffer
// returns FT_OK straight away.
FT_STATUS TTermiosPort::Read(std::span<std::uint8_t> Buffer, std::uint32_t& BytesReturned) {
    BytesReturned = 0;
    if (FClosed || FDead)
        return Gone();
    const std::int64_t deadline = FClock.now() + FReadTimeoutMs.load();
    const std::stop_token closing = FCloseSource.get_token();
    std::unique_lock<std::mutex> lock(FQueueLock);
    std::size_t done = 0;
    for (;;) {
        // Example: 10 bytes queued, a 4-byte buffer and nothing taken yet give take = 4.
        const std::size_t take = std::min(FQueue.size(), Buffer.size() - done);
        if (take > 0) {
            std::copy_n(FQueue.begin(), take, Buffer.begin() + std::ptrdiff_t(done));
            FQueue.erase(FQueue.begin(), FQueue.begin() + std::ptrdiff_t(take));
            done += take;
            // Wakes the reader if it was waiting for room in a full queue.
            FQueueChanged.notify_all();  // room for the reader
        }
        BytesReturned = std::uint32_t(done);
        // Checked after the copy, so bytes already taken are reported in BytesReturned even when
        // the port is gone.
        if (FClosed || FDead)
            return Gone();
        if (done == Buffer.size() || FClock.now() >= deadline)
            return FT_OK;
        // The lock is released during the wait so the reader can queue bytes. The wait ends on
        // data, death, close, a stop from Close, or the deadline, and the loop re-checks each.
        FClock.waitUntil(lock, FQueueChanged, deadline, closing,
                         [&] { return !FQueue.empty() || FDead.load() || FClosed.load(); });
    }
}

// FIoLock is held throughout, so writes never interleave. Partial writes are resumed, and when the
// system buffer is full it polls in WriteSliceMs slices until the deadline on FClock. A timeout
// answers FT_OK with BytesWritten below the buffer size.
FT_STATUS TTermiosPort::Write(std::span<const std::uint8_t> Buffer, std::uint32_t& BytesWritten) {
    BytesWritten = 0;
    std::lock_guard<std::mutex> lock(FIoLock);
    if (FClosed || FDead || !FFd.valid())
        return Gone();
    const std::int64_t deadline = FClock.now() + FWriteTimeoutMs.load();
    std::size_t done = 0;
    while (done < Buffer.size()) {
        const ssize_t put = ::write(FFd.get(), Buffer.data() + done, Buffer.size() - done);
        if (put > 0) {
            done += std::size_t(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Close sets FClosed before it waits for FIoLock, so a write blocked on a full buffer
            // stops here and answers FT_INVALID_HANDLE with the partial count.
            if (FClosed)
                break;
            if (FDead) {
                BytesWritten = std::uint32_t(done);
                return FT_IO_ERROR;
            }
            if (FClock.now() >= deadline)
                break;
            pollfd out{FFd.get(), POLLOUT, 0};
            ::poll(&out, 1, WriteSliceMs);
            continue;
        }
        // A write that returns 0, or fails with any other error, marks the port dead.
        BytesWritten = std::uint32_t(done);
        MarkDead();
        return FT_IO_ERROR;
    }
    BytesWritten = std::uint32_t(done);
    return FClosed ? FT_INVALID_HANDLE : FT_OK;
}

FT_STATUS TTermiosPort::Purge(std::uint32_t Mask) {
    // scoped_lock takes both locks without risk of deadlock whatever order other paths use.
    std::scoped_lock locks(FIoLock, FQueueLock);
    if (FClosed || FDead || !FFd.valid())
        return Gone();
    if (Mask & FT_PURGE_RX) {
        // The queued bytes are dropped before the system's input buffer, so nothing read earlier
        // survives a receive purge.
        FQueue.clear();
        if (::tcflush(FFd.get(), TCIFLUSH) != 0) {
            MarkDeadLocked();
            return FT_IO_ERROR;
        }
    }
    if (Mask & FT_PURGE_TX) {
        if (::tcflush(FFd.get(), TCOFLUSH) != 0) {
            MarkDeadLocked();
            return FT_IO_ERROR;
        }
    }
    // Wakes the reader if it was waiting on a full queue.
    FQueueChanged.notify_all();
    return FT_OK;
}

// Drains the device first, so the count includes bytes the reader has not picked up yet; it never
// exceeds ReceiveQueueCapacity.
FT_STATUS TTermiosPort::QueueStatus(std::uint32_t& Bytes) {
    Bytes = 0;
    if (FClosed || FDead)
        return Gone();
    std::unique_lock<std::mutex> lock(FQueueLock);
    if (!DrainLocked()) {
        // The lock is released first because MarkDead takes FQueueLock itself.
        lock.unlock();
        MarkDead();
        return Gone();
    }
    Bytes = std::uint32_t(FQueue.size());
    return FT_OK;
}

} // namespace pellion
