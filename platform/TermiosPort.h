#pragma once
// One open serial port of the D2XX layer over POSIX termios: raw, exclusive, with a named
// reader thread that fills a bounded receive queue as D2XX's driver does, so reads wait on the
// queue with their time-out on the layer's clock, and the queue size is always known.
// Thread-safe: any thread may call any member; Close() wakes every waiting call.

#include "platform/Clock.h"
#include "platform/D2xx.h"

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

namespace pellion {

// The line as D2XX sets it, in D2XX's codes.
struct TD2xxLine {
    std::uint32_t BaudRate = 9600;
    std::uint8_t WordLength = FT_BITS_8;
    std::uint8_t StopBits = FT_STOP_BITS_1;
    std::uint8_t Parity = FT_PARITY_NONE;
    std::uint16_t Flow = FT_FLOW_NONE;
    std::uint8_t XOn = 0x11;
    std::uint8_t XOff = 0x13;
};

// Line into T: raw (no echo, no CR/LF translation, no signals), receiver on, modem status
// ignored, reads that wait for a byte. FT_INVALID_BAUD_RATE for a rate the system has no
// code for, FT_INVALID_PARAMETER for a code D2XX does not have or termios cannot do (DTR/DSR
// flow control); T is left alone then.
FT_STATUS MakeD2xxTermios(const TD2xxLine& Line, termios& T);
// The output baud rate of T in bits per second; 0 for a code it does not know.
std::uint32_t TermiosBaudRate(const termios& T);

// A file descriptor with one owner.
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int Fd) : FFd(Fd) {}
    ~TUniqueFd() { reset(); }
    TUniqueFd(TUniqueFd&& Other) noexcept : FFd(Other.release()) {}
    TUniqueFd& operator=(TUniqueFd&& Other) noexcept;
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int get() const { return FFd; }
    bool valid() const { return FFd >= 0; }
    int release();
    void reset(int Fd = -1);

private:
    int FFd = -1;
};

class TTermiosPort : public ID2xxPort {
public:
    // Bytes held for the reader before the port stops taking more from the system.
    static constexpr std::size_t ReceiveQueueCapacity = 64 * 1024;

    // Opens Path exclusively and raw at the default line. FT_DEVICE_NOT_FOUND when there is no
    // such node, FT_DEVICE_NOT_OPENED when it is busy, refused or no tty, FT_INSUFFICIENT_RESOURCES
    // when the reader cannot start.
    static FT_STATUS Open(const std::string& Path, Clock& TheClock, std::unique_ptr<TTermiosPort>& Port);
    ~TTermiosPort() override;
    TTermiosPort(const TTermiosPort&) = delete;
    TTermiosPort& operator=(const TTermiosPort&) = delete;

    const std::string& Path() const override { return FPath; }
    // The adapter hung up (unplugged): every call answers FT_IO_ERROR from then on.
    bool Dead() const override { return FDead.load(); }
    // Wakes every waiting call and releases the device; later calls answer FT_INVALID_HANDLE.
    void Close() override;

    FT_STATUS SetBaudRate(std::uint32_t BaudRate) override;
    FT_STATUS SetDataCharacteristics(std::uint8_t WordLength, std::uint8_t StopBits, std::uint8_t Parity) override;
    FT_STATUS SetFlowControl(std::uint16_t Flow, std::uint8_t XOn, std::uint8_t XOff) override;
    FT_STATUS SetModemLine(int Line, bool Raise) override;
    FT_STATUS SetTimeouts(std::uint32_t ReadMs, std::uint32_t WriteMs) override;
    FT_STATUS Read(std::span<std::uint8_t> Buffer, std::uint32_t& BytesReturned) override;
    FT_STATUS Write(std::span<const std::uint8_t> Buffer, std::uint32_t& BytesWritten) override;
    FT_STATUS Purge(std::uint32_t Mask) override;
    FT_STATUS QueueStatus(std::uint32_t& Bytes) override;

private:
    TTermiosPort(std::string Path, TUniqueFd Fd, TUniqueFd WakeFd, Clock& TheClock);

    FT_STATUS ApplyLine(const TD2xxLine& Line);
    FT_STATUS ChangeLine(const std::function<void(TD2xxLine&)>& Change);
    FT_STATUS Gone() const;  // the answer of a port that can no longer talk
    void ReaderLoop(std::stop_token Stop);
    // With FQueueLock held: moves what the system has into the queue; false on hang-up.
    bool DrainLocked();
    void MarkDead();        // without FQueueLock
    void MarkDeadLocked();  // with FQueueLock held
    void Wake();

    const std::string FPath;
    Clock& FClock;
    std::atomic<bool> FDead{false};
    std::atomic<bool> FClosed{false};

    // FIoLock guards the descriptor's configuration, writes and its closing.
    std::mutex FIoLock;
    TUniqueFd FFd;
    TUniqueFd FWakeFd;  // an eventfd that breaks the reader's poll
    TD2xxLine FLine;

    // FQueueLock guards the receive queue. Lock order: FIoLock before FQueueLock.
    std::mutex FQueueLock;
    std::condition_variable_any FQueueChanged;
    std::deque<std::uint8_t> FQueue;
    std::atomic<std::uint32_t> FReadTimeoutMs{0};
    std::atomic<std::uint32_t> FWriteTimeoutMs{0};

    std::stop_source FCloseSource;  // Close() requests it: every wait ends
    std::jthread FReader;           // last: starts when the rest exists
};

} // namespace pellion
