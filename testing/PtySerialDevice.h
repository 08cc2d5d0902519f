#pragma once
// A serial device behind a pseudo-terminal: the slave end is the "adapter" the D2XX layer
// opens for real, the master end is served by a named thread that answers through a scripted
// protocol, logs every byte with a time stamp, and plays the faults of real devices: silence,
// garbage, a wrong echo, slow answers, and the unplug (master closed, adapter gone from the list).
// TPtyAdapterList is the list source that shows the plugged devices to the layer.
// Thread-safe.

#include "platform/Clock.h"
#include "platform/D2xx.h"
#include "platform/TermiosPort.h"  // TUniqueFd

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellion::testing {

struct TPtyTraffic {
    std::int64_t TimeMs = 0;  // on the device's clock
    bool FromHost = false;
    std::string Bytes;
};

enum class TPtyFault {
    None,
    Silent,     // takes every command, answers nothing
    Garbage,    // answers bytes of the reply's length that mean nothing
    WrongEcho,  // the reply's first byte is off by one
};

class TPtySerialDevice {
public:
    // Called on the device's thread with the bytes from the host not consumed yet: removes what
    // it understands from the front of Input and returns the reply (empty: none).
    using TProtocol = std::function<std::string(std::string& Input)>;

    TPtySerialDevice(std::string SerialNumber, std::string Description, TProtocol Protocol,
                     Clock& TheClock = SystemClock());
    ~TPtySerialDevice();
    TPtySerialDevice(const TPtySerialDevice&) = delete;
    TPtySerialDevice& operator=(const TPtySerialDevice&) = delete;

    TD2xxDeviceInfo Info() const;
    const std::string& SlavePath() const { return FSlavePath; }

    void SetFault(TPtyFault Fault);
    // Replies go out this long after the command came, on the device's clock.
    void SetReplyDelay(std::int64_t Ms);
    // Called by the protocol, on the device's thread, to date the reply it is about to return
    // itself: an emulator that promises bytes by a time read from its own clock reading must not
    // see the device read the clock again a step later.
    void ReplyAt(std::int64_t DueMs) { FReplyDueMs = DueMs; }
    // Bytes the device sends on its own.
    void Send(std::string_view Bytes);
    // Closes the master: the host's port hangs up and the device leaves the list.
    void Unplug();
    bool Plugged() const { return FPlugged.load(); }

    // The line the host set, read from the master's side (a pty keeps the baud rate and the
    // stop bits, but forces 8 data bits without parity). 0 / empty after the unplug.
    std::uint32_t BaudRate() const;
    termios Termios() const;

    std::vector<TPtyTraffic> Traffic() const;
    std::string Received() const;  // every byte from the host, in order
    std::string Sent() const;      // every byte to the host, in order
    // Received().size() and Sent().size() without copying the traffic: a fake-clock driver asks
    // after every step, and copying a long test's whole traffic each time made it quadratic.
    std::size_t ReceivedCount() const;
    std::size_t SentCount() const;
    // Bytes the host wrote that the device has not taken yet: none once it has taken all.
    bool HostBytesWaiting() const;
    // The device has caught up with the host: it has taken every byte the host wrote, its
    // protocol has run over them, and every reply due by now has gone out. A test on a fake
    // clock waits for this before the clock moves, however slowly a loaded machine runs the
    // device's thread.
    bool CaughtUp() const;
    // Wait in real time (bounded) until the host sent / the device sent at least Count bytes.
    bool WaitForReceived(std::size_t Count, std::int64_t RealLimitMs = 5000) const;
    bool WaitForSent(std::size_t Count, std::int64_t RealLimitMs = 5000) const;

private:
    struct TPending {
        std::int64_t DueMs;
        std::string Bytes;
    };

    void Serve(std::stop_token Stop);
    void TakeInput();
    void SendDue();
    void WriteToHost(const std::string& Bytes);  // with FLock held
    bool HostBytesWaitingLocked() const;
    void Wake();

    const std::string FSerialNumber;
    const std::string FDescription;
    const TProtocol FProtocol;
    Clock& FClock;
    std::string FSlavePath;
    TUniqueFd FMaster;
    TUniqueFd FSlave;  // kept open so the master never sees a hang-up of its own
    TUniqueFd FWake;   // an eventfd that breaks the thread's poll
    std::atomic<bool> FPlugged{true};

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    TPtyFault FFault = TPtyFault::None;
    std::int64_t FReplyDelayMs = 0;
    std::string FInput;
    bool FTaking = false;  // bytes read whose protocol run is not over yet
    std::deque<TPending> FPending;
    std::vector<TPtyTraffic> FTraffic;
    std::size_t FReceivedCount = 0;
    std::size_t FSentCount = 0;
    std::optional<std::int64_t> FReplyDueMs;  // touched only on the device's thread

    std::jthread FThread;  // last: starts when the rest exists
};

// The adapters plugged in, as the D2XX layer lists them. Counts the listings.
class TPtyAdapterList : public ID2xxListSource {
public:
    explicit TPtyAdapterList(Clock& TheClock = SystemClock()) : FClock(TheClock) {}

    TPtySerialDevice& Plug(std::string SerialNumber, std::string Description, TPtySerialDevice::TProtocol Protocol);
    // The clock the plugged devices date their traffic and replies by.
    Clock& DeviceClock() const { return FClock; }
    std::vector<TD2xxDeviceInfo> ListDevices() override;
    int ListCount() const { return FListCount.load(); }
    // Every device plugged in so far has caught up with the host (TPtySerialDevice::CaughtUp).
    bool CaughtUp() const;

private:
    Clock& FClock;
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TPtySerialDevice>> FDevices;
    std::atomic<int> FListCount{0};
};

// A protocol that echoes every byte back.
std::string EchoProtocol(std::string& Input);

} // namespace pellion::testing
