#pragma once
// The Univentor syringe pump's command set over a claimed USB-serial adapter: text commands
// ended by CR, text replies read from the receive queue, every exchange paced 200 ms after
// the previous one ended. Failures are reported through the event report and answered false.
// Thread-safe: UniventorPortLock serialises every command and read (re-entrant, so a read
// inside a command takes it again).

#include "common/UCmnD2XX.h"
#include "common/UCmnLocks.h"
#include "platform/D2xx.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellion {

// The transmit buffer: a command and its CR longer than this are refused, never cut.
constexpr std::size_t UniventorTxBufferSize = 32768;
constexpr std::int32_t UniventorAttempts = 3;
constexpr std::int64_t UniventorCmdSpacingMs = 200;   // from the end of one command to the next
constexpr std::int64_t UniventorReadDelayMs = 50;     // from the end of a command to its read
constexpr std::int64_t UniventorPollMs = 50;
constexpr std::int32_t UniventorReplyPolls = 50;
// The latest a pump answers: an answer owed for longer has been dropped and is no longer waited for.
constexpr std::int64_t UniventorLongestLateReplyMs = 10000;

// ---- Unit state ----

FT_HANDLE UniventorHandle();  // 0: no port
TCmnCriticalSection& UniventorPortLock();
const FT_PortSettings& UniventorPortSettings();

// ---- Commands ----

// Sends Cmd + CR and reads the reply into Response, up to three attempts when reading fails.
// "Error" in Response and false when the command could not be written. A command unanswered
// within the read window is followed by a "VER": the pump answers in order, one answer a
// command, so what comes between the versions owed before and this one's is the command's
// late answer (Response). Until every "VER" sent has had its version line the line is out of
// step: what comes before the last owed version answers earlier commands and is never taken
// for a later command's answer (nor for a status message); a version owed for longer than
// UniventorLongestLateReplyMs counts as lost. A command whose answer cannot be told has an
// empty Response (the caller judges it). ERangeError for a character of Cmd above 255.
bool SendUniventorCmd(const std::string& Cmd, std::string& Response);
// Whether a "VER" is still owed: the answers of earlier commands may still come.
bool UniventorOutOfStep();
// When the last command was written (ms on CurrentClock()): the pump takes it then, however
// late its answer comes. A "VER" that puts the replies back in step is no command of a caller.
std::int64_t UniventorLastCmdSentMs();
// Whatever the pump has sent, trimmed; waits up to Polls x 50 ms for a first byte. True with an
// empty Response when nothing came. While out of step only what follows the last owed version
// is returned (an end of stroke among the rest comes first, as "EP" and CR LF).
bool GetUnivOutputBuffer(std::string& Response, std::int32_t Polls);
// The probe: "VER" must be answered with "RS232"; an echoing pump is then told "ECH".
bool ConnectUniventor();
// Finds, opens and configures the adapter on which ConnectUniventor succeeds.
bool FindUniventorPort();
void DisconnectUniventorPort();
// Whether the open port reports its adapter gone; never waits for a command on the line.
bool UniventorPortGone();

// ---- The bytes on the line (also for the Ismatec driver) ----

// One byte per character of the UTF-8 text: its code point. ERangeError above 255.
std::string CmdToPumpBytes(std::string_view Cmd);
// Each byte as the character of that code point, as UTF-8.
std::string PumpBytesToStr(std::string_view Bytes);

// ---- Reading a reply (the steps after the receive queue was counted) ----

// Reads Count bytes one at a time through ReadByte (false: none came), appending them to Raw.
// False, with the level-0 report of how many came, when one does not come.
bool ReadUnivBytes(std::uint32_t Count, const std::function<bool(std::uint8_t&)>& ReadByte, std::string& Raw);
// The reply as the callers compare it: blanks and control characters gone from both ends.
std::string UnivResponseText(std::string_view Raw);
// The reply as the trace shows it: LF as "{" and CR as "}".
std::string ShowUnivLineEnds(std::string_view Text);

// ---- Messages the pump sends on its own ----

// The end of a stroke, sent whenever it happens, so also in the middle of another exchange.
inline constexpr std::string_view UnivEndOfStroke = "EP";
// Where an end of stroke came in a reply of several lines: none, before the answer (it belongs
// to what the pump did before the command) or after it (the command's own doing ended).
enum class TUnivEndOfStroke { ueNone, ueBeforeAnswer, ueAfterAnswer };
// A reply of more than one line with end-of-stroke lines beside the answer ("EP\r\nOK",
// "OK\r\nEP"): those lines are taken out and where the last one stood answered; Response
// keeps the other lines, trimmed, without empty ones, joined by LF. A reply that is only "EP"
// is an answer (a stop at the end of a stroke) and stays; of several "EP" lines alone the last
// is the answer and the others came before it.
TUnivEndOfStroke TakeUnivEndOfStroke(std::string& Response);
// Of a reply of several answer lines the last is the command's: the pump answers in order, so
// the others answered earlier commands late. True when lines were dropped.
bool KeepLastUnivAnswer(std::string& Response);

} // namespace pellion
