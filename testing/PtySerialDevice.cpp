/*
 * Runs a fake serial device on a pseudo-terminal whose slave end the host opens as an adapter. A
 * background thread polls the master and a wake eventfd, reads host bytes into a buffer, runs the
 * protocol over them and queues any reply with a due time. Replies are written once the device's
 * clock reaches that time, and every byte either way is logged under one mutex. Unplug stops and
 * joins the thread before closing the descriptors, and the adapter list shows only devices still
 * plugged.
 */
#include "testing/PtySerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace pellion::testing {

namespace {

// The thread's poll ends at once on the wake descriptor; with replies waiting for their time
// it looks at the clock this often (a fake clock cannot wake a poll).
constexpr int IdleSliceMs = 200;
constexpr int PendingSliceMs = 2;
// A host that never reads must not hang the device: a reply that does not fit by then is dropped.
constexpr int WriteLimitMs = 2000;

// Keeps the reply's length but overwrites each byte with a value that depends only on its
// position, so the output ignores what the reply said.
std::string Garbled(std::string Reply) {
    for (std::size_t i = 0; i < Reply.size(); ++i)
        Reply[i] = char(0xA5 ^ (i * 0x3B));
    return Reply;
}

} // namespace

TPtySerialDevice::TPtySerialDevice(std::string SerialNumber, std::string Description, TProtocol Protocol,
                                   Clock& TheClock)
    : FSerialNumber(std::move(SerialNumber)), FDescription(std::move(Description)), FProtocol(std::move(Protocol)),
      FClock(TheClock) {
    // A raw line means no echo or line editing, so the bytes the protocol sees are exactly the
    // ones the host wrote.
    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // The descriptors are owned before any later throw, so a failed constructor still closes them.
    FMaster.reset(master);
    FSlave.reset(slave);
    std::array<char, 128> name{};
    if (::ttyname_r(slave, name.data(), name.size()) != 0)
        throw std::runtime_error("no name for the pty");
    FSlavePath = name.data();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    FWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FWake.valid())
        throw std::runtime_error("eventfd failed");
    // The thread starts last, once every member it touches exists.
    FThread = std::jthread([this](std::stop_token Stop) { Serve(Stop); });
}

TPtySerialDevice::~TPtySerialDevice() { Unplug(); }

TD2xxDeviceInfo TPtySerialDevice::Info() const {
    TD2xxDeviceInfo info;
    info.SerialNumber = FSerialNumber;
    info.Description = FDescription;
    info.Type = FT_DEVICE_232R;
    // The vendor id goes in the upper 16 bits and a fixed product number in the lower 16.
    info.ID = std::uint32_t(FtdiVendorId) << 16 | 0x6001;
    info.Path = FSlavePath;
    return info;
}

void TPtySerialDevice::SetFault(TPtyFault Fault) {
    std::lock_guard<std::mutex> lock(FLock);
    FFault = Fault;
}

void TPtySerialDevice::SetReplyDelay(std::int64_t Ms) {
    std::lock_guard<std::mutex> lock(FLock);
    FReplyDelayMs = Ms;
}

void TPtySerialDevice::Send(std::string_view Bytes) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FMaster.valid())
        WriteToHost(std::string(Bytes));
}

void TPtySerialDevice::Unplug() {
    // The exchange makes only the first call do the work, so the destructor after an explicit
    // Unplug does nothing.
    if (!FPlugged.exchange(false))
        return;
    FThread.request_stop();
    // The wake ends the thread's poll at once instead of after up to IdleSliceMs.
    Wake();
    if (FThread.joinable())
        FThread.join();
    // The thread is joined before the descriptors close, so it never polls or reads a closed
    // descriptor.
    std::lock_guard<std::mutex> lock(FLock);
    FMaster.reset();
    FSlave.reset();
}

std::uint32_t TPtySerialDevice::BaudRate() const {
    const termios t = Termios();
    // After the unplug Termios returns a zeroed struct, and this returns 0 in that case.
    return FPlugged ? TermiosBaudRate(t) : 0;
}

termios TPtySerialDevice::Termios() const {
    termios t{};
    std::lock_guard<std::mutex> lock(FLock);
    if (FMaster.valid())
        ::tcgetattr(FMaster.get(), &t);  // a master reads the line of its slave
    return t;
}

std::vector<TPtyTraffic> TPtySerialDevice::Traffic() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTraffic;
}

std::string TPtySerialDevice::Received() const {
    std::string bytes;
    // Works on a copy taken under the lock, so the concatenation runs without holding it.
    for (const TPtyTraffic& t : Traffic())
        if (t.FromHost)
            bytes += t.Bytes;
    return bytes;
}

std::string TPtySerialDevice::Sent() const {
    std::string bytes;
    for (const TPtyTraffic& t : Traffic())
        if (!t.FromHost)
            bytes += t.Bytes;
    return bytes;
}

std::size_t TPtySerialDevice::ReceivedCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReceivedCount;
}

std::size_t TPtySerialDevice::SentCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSentCount;
}

bool TPtySerialDevice::HostBytesWaiting() const {
    std::lock_guard<std::mutex> lock(FLock);
    return HostBytesWaitingLocked();
}

bool TPtySerialDevice::HostBytesWaitingLocked() const {
    if (!FMaster.valid())
        return false;
    // A poll of the master first pushes what the host wrote through the pty's own buffers.
    pollfd in{FMaster.get(), POLLIN, 0};
    return ::poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0;
}

bool TPtySerialDevice::CaughtUp() const {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FMaster.valid())
        return true;  // unplugged: nothing more comes
    // Replies go out in order, as SendDue sends them: one due behind one that is not waits.
    const bool replyDue = !FPending.empty() && FPending.front().DueMs <= FClock.now();
    // FTaking covers bytes already read whose protocol run is not over, which the poll below can
    // no longer see.
    return !FTaking && !replyDue && !HostBytesWaitingLocked();
}

bool TPtySerialDevice::WaitForReceived(std::size_t Count, std::int64_t RealLimitMs) const {
    std::unique_lock<std::mutex> lock(FLock);
    // The wait ends early when TakeInput or WriteToHost notifies FChanged and the count is
    // reached. It returns false if RealLimitMs of real time pass first.
    return FChanged.wait_for(lock, std::chrono::milliseconds(RealLimitMs), [&] { return FReceivedCount >= Count; });
}

bool TPtySerialDevice::WaitForSent(std::size_t Count, std::int64_t RealLimitMs) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(RealLimitMs), [&] { return FSentCount >= Count; });
}

void TPtySerialDevice::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake.get(), &one, sizeof one);
}

void TPtySerialDevice::Serve(std::stop_token Stop) {
    ::pthread_setname_np(::pthread_self(), "PtySerialDev");
    while (!Stop.stop_requested()) {
        // The short slice applies while replies wait for a fake clock, which cannot wake the poll
        // itself.
        int slice = IdleSliceMs;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FPending.empty())
                slice = PendingSliceMs;
        }
        std::array<pollfd, 2> fds{{{FMaster.get(), POLLIN, 0}, {FWake.get(), POLLIN, 0}}};
        // Only an error other than EINTR ends the thread.
        if (::poll(fds.data(), fds.size(), slice) < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0) {
            // Draining the eventfd lets the next poll block again.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(FWake.get(), &count, sizeof count);
        }
        if (fds[0].revents & POLLIN)
            TakeInput();
        SendDue();
    }
}

void TPtySerialDevice::TakeInput() {
    std::array<char, 4096> chunk{};
    // A reply falls due its delay after the command came in, by the time stamp its traffic
    // shows: the clock may move on while the protocol works out the reply, and a test may set
    // another delay for the commands that come later.
    std::int64_t receivedAt = FClock.now();
    std::int64_t delayMs = 0;
    for (;;) {
        // Read and counted under the lock: HostBytesWaiting never sees a byte in neither place.
        std::lock_guard<std::mutex> lock(FLock);
        const ssize_t got = ::read(FMaster.get(), chunk.data(), chunk.size());
        // The master is non-blocking, so once the host's bytes run out the read fails and the loop
        // ends instead of hanging.
        if (got <= 0)
            break;
        const std::string bytes(chunk.data(), std::size_t(got));
        FInput += bytes;
        FTaking = true;
        receivedAt = FClock.now();
        // The time stamp and delay come from the last chunk read, so a delay set later affects
        // only later commands.
        delayMs = FReplyDelayMs;
        FTraffic.push_back({receivedAt, true, bytes});
        FReceivedCount += bytes.size();
        FChanged.notify_all();
    }
    // The protocol runs without the lock: it may call Send().
    while (!FInput.empty()) {
        const std::size_t before = FInput.size();
        // Cleared before each run, so a due time set through ReplyAt by an earlier command cannot
        // carry over to this reply.
        FReplyDueMs.reset();
        std::string reply = FProtocol(FInput);
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FFault == TPtyFault::Silent)
                reply.clear();
            else if (FFault == TPtyFault::Garbage)
                reply = Garbled(std::move(reply));
            else if (FFault == TPtyFault::WrongEcho && !reply.empty())
                reply[0] = char(reply[0] + 1);
            // With no ReplyAt from the protocol, the reply falls due at receipt plus delay. For
            // example, received at 1000 with a 50 ms delay, it goes out at 1050.
            if (!reply.empty())
                FPending.push_back({FReplyDueMs.value_or(receivedAt + delayMs), std::move(reply)});
        }
        // A protocol that consumes nothing ends the loop, which also keeps a protocol that never
        // consumes from spinning.
        if (FInput.size() >= before)
            break;  // the rest is not a whole command yet
    }
    std::lock_guard<std::mutex> lock(FLock);
    FTaking = false;
    FChanged.notify_all();
}

void TPtySerialDevice::SendDue() {
    std::lock_guard<std::mutex> lock(FLock);
    // Replies leave strictly in queue order, so one with a later due time at the front holds back
    // the rest.
    while (!FPending.empty() && FPending.front().DueMs <= FClock.now()) {
        WriteToHost(FPending.front().Bytes);
        FPending.pop_front();
    }
}

void TPtySerialDevice::WriteToHost(const std::string& Bytes) {
    std::size_t done = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteLimitMs);
    // A host that stops reading fills the pty. The loop then waits for room in 10 ms polls until
    // WriteLimitMs has passed.
    while (done < Bytes.size() && std::chrono::steady_clock::now() < limit) {
        const ssize_t put = ::write(FMaster.get(), Bytes.data() + done, Bytes.size() - done);
        if (put > 0) {
            done += std::size_t(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{FMaster.get(), POLLOUT, 0};
            ::poll(&out, 1, 10);
        } else {
            break;
        }
    }
    // Only the bytes actually written are logged and counted, so a reply cut off at the limit
    // shows up truncated.
    FTraffic.push_back({FClock.now(), false, Bytes.substr(0, done)});
    FSentCount += done;
    FChanged.notify_all();
}

TPtySerialDevice& TPtyAdapterList::Plug(std::string SerialNumber, std::string Description,
                                        TPtySerialDevice::TProtocol Protocol) {
    auto device = std::make_unique<TPtySerialDevice>(std::move(SerialNumber), std::move(Description),
                                                     std::move(Protocol), FClock);
    std::lock_guard<std::mutex> lock(FLock);
    // The unique_ptr keeps the device at a fixed address, so the returned reference stays valid as
    // more devices are plugged.
    FDevices.push_back(std::move(device));
    return *FDevices.back();
}

std::vector<TD2xxDeviceInfo> TPtyAdapterList::ListDevices() {
    // Counted whether or not any device is plugged.
    ++FListCount;
    std::vector<TD2xxDeviceInfo> list;
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& device : FDevices)
        if (device->Plugged())
            list.push_back(device->Info());
    return list;
}

bool TPtyAdapterList::CaughtUp() const {
    std::lock_guard<std::mutex> lock(FLock);
    return std::all_of(FDevices.begin(), FDevices.end(), [](const auto& Device) { return Device->CaughtUp(); });
}

// Takes all of the input and leaves it empty, so TakeInput's loop runs once per read.
std::string EchoProtocol(std::string& Input) { return std::exchange(Input, std::string()); }

} // namespace pellion::testing
