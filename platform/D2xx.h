#pragma once
// What FTDI's D2XX library was to the programs: USB-serial adapters listed by serial number and
// description, opened by serial number, configured (baud rate, data characteristics, flow
// control, modem lines, time-outs), read, written, purged, and asked for their receive queue.
// Answers D2XX's status codes. Listing goes through a list source (libserialport by default:
// FTDI adapters only); opening and I/O through our own termios code, so a pseudo-terminal
// serves as an adapter in tests.
// Thread-safe. A handle is never re-used; a port whose adapter hung up answers FT_IO_ERROR to
// every later call and is no longer listed as open.

#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pellion {

using FT_HANDLE = std::uint32_t;  // 0: none
using FT_STATUS = std::uint32_t;

// Status codes, as D2XX numbers them.
constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;

constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000;
constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr std::uint32_t FT_FLAGS_OPENED = 1;

constexpr std::uint32_t FT_PURGE_RX = 1;
constexpr std::uint32_t FT_PURGE_TX = 2;

constexpr std::uint8_t FT_BITS_7 = 7;
constexpr std::uint8_t FT_BITS_8 = 8;
constexpr std::uint8_t FT_STOP_BITS_1 = 0;
constexpr std::uint8_t FT_STOP_BITS_2 = 2;
constexpr std::uint8_t FT_PARITY_NONE = 0;
constexpr std::uint8_t FT_PARITY_ODD = 1;
constexpr std::uint8_t FT_PARITY_EVEN = 2;
constexpr std::uint8_t FT_PARITY_MARK = 3;
constexpr std::uint8_t FT_PARITY_SPACE = 4;
constexpr std::uint16_t FT_FLOW_NONE = 0x0000;
constexpr std::uint16_t FT_FLOW_RTS_CTS = 0x0100;
constexpr std::uint16_t FT_FLOW_DTR_DSR = 0x0200;
constexpr std::uint16_t FT_FLOW_XON_XOFF = 0x0400;

constexpr std::uint32_t FT_DEVICE_UNKNOWN = 3;
constexpr std::uint32_t FT_DEVICE_232R = 5;
constexpr std::uint32_t FT_DEVICE_2232H = 6;
constexpr std::uint32_t FT_DEVICE_4232H = 7;
constexpr std::uint32_t FT_DEVICE_232H = 8;
constexpr std::uint32_t FT_DEVICE_X_SERIES = 9;

constexpr std::uint16_t FtdiVendorId = 0x0403;

// One adapter as a list source finds it.
struct TD2xxDeviceInfo {
    std::string SerialNumber;  // the USB serial number; the device path when it has none
    std::string Description;   // the USB product text
    std::uint32_t Type = FT_DEVICE_UNKNOWN;
    std::uint32_t ID = 0;      // vendor id << 16 | product id
    std::uint32_t LocId = 0;   // USB bus << 16 | device address
    std::string Path;          // the device node the port opens
};

// One open port: what the calls below do with a handle. Thread-safe: any thread may call any
// member; Close() wakes every waiting call. The layer's own ports are termios ports.
class ID2xxPort {
public:
    virtual ~ID2xxPort() = default;
    virtual const std::string& Path() const = 0;
    // The adapter hung up: every call answers FT_IO_ERROR from then on.
    virtual bool Dead() const = 0;
    virtual void Close() = 0;
    virtual FT_STATUS SetBaudRate(std::uint32_t BaudRate) = 0;
    virtual FT_STATUS SetDataCharacteristics(std::uint8_t WordLength, std::uint8_t StopBits, std::uint8_t Parity) = 0;
    virtual FT_STATUS SetFlowControl(std::uint16_t Flow, std::uint8_t XOn, std::uint8_t XOff) = 0;
    virtual FT_STATUS SetModemLine(int Line, bool Raise) = 0;  // Line: TIOCM_RTS or TIOCM_DTR
    virtual FT_STATUS SetTimeouts(std::uint32_t ReadMs, std::uint32_t WriteMs) = 0;
    virtual FT_STATUS Read(std::span<std::uint8_t> Buffer, std::uint32_t& BytesReturned) = 0;
    virtual FT_STATUS Write(std::span<const std::uint8_t> Buffer, std::uint32_t& BytesWritten) = 0;
    virtual FT_STATUS Purge(std::uint32_t Mask) = 0;
    virtual FT_STATUS QueueStatus(std::uint32_t& Bytes) = 0;
};

// Where the adapters come from. Called from any thread.
class ID2xxListSource {
public:
    virtual ~ID2xxListSource() = default;
    virtual std::vector<TD2xxDeviceInfo> ListDevices() = 0;
    // A test seam: a source may serve the port of a device it listed itself (an in-memory
    // device of a fuzz target). Null, the default: the layer opens Device.Path as a termios port.
    virtual std::unique_ptr<ID2xxPort> OpenPort(const TD2xxDeviceInfo& Device) {
        (void)Device;
        return nullptr;
    }
};

// ---- The calls ----

// FT_LIST_NUMBER_ONLY is the one listing asked of the layer; other flags answer FT_INVALID_PARAMETER.
FT_STATUS FT_ListDevices(std::uint32_t& NumDevs, std::uint32_t Flags);
// Opens the adapter whose serial number is exactly SerialNumber (FT_OPEN_BY_SERIAL_NUMBER).
// Exclusive: an adapter open here or in another process answers FT_DEVICE_NOT_OPENED. The port
// starts raw at 9600 baud, 8 data bits, 1 stop bit, no parity, no flow control, time-outs 0.
FT_STATUS FT_OpenEx(const std::string& SerialNumber, std::uint32_t Flags, FT_HANDLE& Handle);
// Releases the handle; a hung-up port is released too, answering FT_IO_ERROR.
FT_STATUS FT_Close(FT_HANDLE Handle);
// Waits up to the read time-out for Buffer.size() bytes and returns what came (FT_OK also when
// fewer came). A read time-out of 0 takes what is queued without waiting.
FT_STATUS FT_Read(FT_HANDLE Handle, std::span<std::uint8_t> Buffer, std::uint32_t& BytesReturned);
// Writes within the write time-out (0: what the system takes at once); FT_OK with fewer bytes
// written when the time-out passes first.
FT_STATUS FT_Write(FT_HANDLE Handle, std::span<const std::uint8_t> Buffer, std::uint32_t& BytesWritten);
FT_STATUS FT_SetBaudRate(FT_HANDLE Handle, std::uint32_t BaudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE Handle, std::uint8_t WordLength, std::uint8_t StopBits,
                                    std::uint8_t Parity);
FT_STATUS FT_SetFlowControl(FT_HANDLE Handle, std::uint16_t FlowControl, std::uint8_t XOn, std::uint8_t XOff);
// The modem lines. A port without them (a pseudo-terminal) takes the call as done.
FT_STATUS FT_SetRts(FT_HANDLE Handle);
FT_STATUS FT_ClrRts(FT_HANDLE Handle);
FT_STATUS FT_SetDtr(FT_HANDLE Handle);
FT_STATUS FT_ClrDtr(FT_HANDLE Handle);
FT_STATUS FT_SetTimeouts(FT_HANDLE Handle, std::uint32_t ReadTimeout, std::uint32_t WriteTimeout);
// Mask FT_PURGE_RX empties the receive queue and the system's input; FT_PURGE_TX the output.
FT_STATUS FT_Purge(FT_HANDLE Handle, std::uint32_t Mask);
// Purges both directions: there is no adapter to reset behind a tty.
FT_STATUS FT_ResetDevice(FT_HANDLE Handle);
// Bytes received and not yet read.
FT_STATUS FT_GetQueueStatus(FT_HANDLE Handle, std::uint32_t& AmountInRxQueue);
// Takes a fresh list of the adapters, which FT_GetDeviceInfoDetail then reads by index.
FT_STATUS FT_CreateDeviceInfoList(std::uint32_t& NumDevs);
// Handle is the one this process has the adapter open under (0 when none); Flags has
// FT_FLAGS_OPENED then. An index beyond the last list answers FT_DEVICE_NOT_FOUND.
FT_STATUS FT_GetDeviceInfoDetail(std::uint32_t Index, std::uint32_t& Flags, std::uint32_t& Type,
                                 std::uint32_t& ID, std::uint32_t& LocId, std::string& SerialNumber,
                                 std::string& Description, FT_HANDLE& Handle);

// ---- Test hooks ----

// The list source: null restores the libserialport one. Returns the one it replaces.
std::shared_ptr<ID2xxListSource> D2xxSetListSource(std::shared_ptr<ID2xxListSource> Source);
// The clock of the I/O time-outs, for ports opened from now on: a test's FakeClock moved for
// program time must not time out a live emulator. Close those ports before the clock goes.
void D2xxSetClock(Clock& TheClock);
Clock& D2xxClock();

// Installs a list source (and optionally a clock) for its lifetime.
class TScopedD2xxListSource {
public:
    explicit TScopedD2xxListSource(std::shared_ptr<ID2xxListSource> Source);
    TScopedD2xxListSource(std::shared_ptr<ID2xxListSource> Source, Clock& TheClock);
    ~TScopedD2xxListSource();
    TScopedD2xxListSource(const TScopedD2xxListSource&) = delete;
    TScopedD2xxListSource& operator=(const TScopedD2xxListSource&) = delete;

private:
    std::shared_ptr<ID2xxListSource> FPreviousSource;
    Clock* FPreviousClock;
};

} // namespace pellion
