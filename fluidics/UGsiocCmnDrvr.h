#pragma once
// The master side of GSIOC, the byte-level serial bus of the liquid handler's units (the arm,
// its syringe pump), over one USB-serial adapter: immediate and buffered commands, serialised
// by a port lock, paced per unit by wait clocks and retried; and the search for the adapter.
// Thread-safe: any thread may call I_Cmd, B_Cmd, PingGsiocUnit and FindAndConnectGsioc. The
// byte level and the single attempts take no lock: call them only with GsiocPortLock() held.

#include "common/UCmnD2XX.h"
#include "common/UCmnLocks.h"
#include "common/UWaitClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// Wire constants.
constexpr std::uint8_t GsiocSelectBase = 128;  // unit select byte: unit id + 128
constexpr std::uint8_t GsiocDeselectAll = 255;
constexpr std::uint8_t GsiocLF = 10;   // opens a buffered command
constexpr std::uint8_t GsiocCR = 13;   // closes it
constexpr std::uint8_t GsiocACK = 6;   // asks for the next byte of an immediate reply
constexpr std::uint8_t GsiocFinalBit = 128;

constexpr std::int32_t GsiocUnitIdCount = 128;
constexpr std::uint32_t GsiocLockMs = 10000;
// An immediate reply of this many bytes without its last byte is not an answer: a device
// that streams (a loopback, a wrong instrument) would otherwise be acknowledged forever.
constexpr std::size_t GsiocMaxOpenReply = 255;

extern const FT_PortSettings GsiocPortSettings;  // 19200 8E1, no flow, 1000 ms, RTS and DTR on

// ---- Unit globals ----

FT_HANDLE& GsiocHandle();                        // guarded by GsiocPortLock(); 0: none
std::atomic<bool>& GsiocPortOpen();
std::atomic<std::int32_t>& GsiocProbeUnitId();
const std::shared_ptr<TCmnCriticalSection>& GsiocPortLock();  // also the port's transaction lock
TWaitClockDictionary& GsiocIWaitClocks();
TWaitClockDictionary& GsiocBWaitClocks();
TWaitLockDictionary& GsiocUnitLocks();

// Test hook, with no command running: closes the claimed port and makes the globals afresh,
// their wait clocks on CurrentClock() (a clock keeps the Clock it was made on).
void RestartGsiocUnit();

// ---- Byte level ----

bool WriteOneByte(std::uint8_t B);
bool ReadOneByte(std::uint8_t& B);
bool WriteAndReadOneByte(std::uint8_t B, std::uint8_t& Answer);
bool SendByteWithEcho(std::uint8_t B);
bool SelectGsiocUnit(std::int32_t UnitId);  // ERangeError outside 0..127

// The bytes of a command text (UTF-8): one per character; ERangeError for a character above
// 255 or a text that is no UTF-8.
std::vector<std::uint8_t> GsiocCommandBytes(const std::string& Cmd);

// Collects an immediate reply byte by byte: a byte with bit 7 set is the last one.
class TGsiocReplyCollector {
public:
    enum class TStep { rsAck, rsDone, rsTooLong };

    // What to do after byte B: acknowledge it and read on, stop (reply complete), or give up.
    TStep Take(std::uint8_t B);
    const std::string& Reply() const { return FReply; }

private:
    std::string FReply;
};

// ---- Commands ----
// Results: "#1..." when the exchange failed, "." for a buffered command done, else the reply.
// A unit id outside 0..127 or a character above 255 raises ERangeError before any byte.

void SendI_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply);  // one attempt, no lock
void SendB_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply);  // one attempt, no lock
void I_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply);
void B_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply);

// ---- Connection ----

bool PingGsiocUnit(std::int32_t UnitId);
bool FindAndConnectGsioc(std::int32_t UnitId);

} // namespace pellion
