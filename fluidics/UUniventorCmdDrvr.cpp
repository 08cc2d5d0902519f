#include "fluidics/UUniventorCmdDrvr.h"

#include "common/FReporter.h"
#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace pellion {

namespace {

constexpr std::int64_t NoCommandYet = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t PacingPollMs = 10;
constexpr std::int64_t SettleMs = 10;  // lets the rest of a reply arrive once its first byte is in

// Guarded by the port lock.
FT_HANDLE univentorHandle = 0;
// Read before the lock is taken (the read delay), so atomic.
std::atomic<std::int64_t> lastCommandEndMs{NoCommandYet};

const std::shared_ptr<TCmnCriticalSection>& UniventorPortLockPtr() {
    static const std::shared_ptr<TCmnCriticalSection> lock = std::make_shared<TCmnCriticalSection>();
    return lock;
}

void StampCommandEnd() { lastCommandEndMs = CurrentClock().now(); }

// A time before the last command can only come from a clock that was replaced (a monotonic
// clock never goes back): that command counts as long past.
void WaitSinceLastCommand(std::int64_t Ms) {
    Clock& clock = CurrentClock();
    for (;;) {
        const std::int64_t last = lastCommandEndMs;
        if (last == NoCommandYet)
            return;
        const std::int64_t since = clock.now() - last;
        if (since < 0 || since >= Ms)
            return;
        clock.sleepFor(PacingPollMs);
    }
}

// D2XX error boxes are off for the length of a probe: a silent adapter is no user error.
class TQuietD2xx {
public:
    TQuietD2xx() : FWas(D2xxErrorDialogs()) { SetD2xxErrorDialogs(false); }
    ~TQuietD2xx() { SetD2xxErrorDialogs(FWas); }
    TQuietD2xx(const TQuietD2xx&) = delete;
    TQuietD2xx& operator=(const TQuietD2xx&) = delete;

private:
    bool FWas;
};

// Stamps the end of the exchange however a read ends.
class TCommandEndStamp {
public:
    TCommandEndStamp() = default;
    ~TCommandEndStamp() { StampCommandEnd(); }
    TCommandEndStamp(const TCommandEndStamp&) = delete;
    TCommandEndStamp& operator=(const TCommandEndStamp&) = delete;
};

bool Contains(std::string_view Text, std::string_view Part) { return Text.find(Part) != std::string_view::npos; }

std::span<const std::uint8_t> AsBytes(const std::string& S) {
    return {reinterpret_cast<const std::uint8_t*>(S.data()), S.size()};
}

bool QueueLength(std::uint32_t& Waiting) {
    if (D2xxGetQueueStatus(univentorHandle, Waiting) == FT_OK)
        return true;
    ReportEvent(ReportFailure, "Could not read Rx queue status for Univentor pump");
    return false;
}

bool ReadQueued(std::uint32_t Count, std::string& Raw) {
    return ReadUnivBytes(
        Count, [](std::uint8_t& Byte) { return D2xxRead(univentorHandle, {&Byte, 1}) == 1; }, Raw);
}

// Every reply ends with a line end. One paced slower than the settle time is still coming:
// its rest is waited for, up to the port's read time-out after the last byte that came.
bool ReadRestOfReply(std::string& Raw) {
    Clock& clock = CurrentClock();
    std::int64_t lastByteMs = clock.now();
    while (!Raw.empty() && Raw.back() != '\n') {
        std::uint32_t waiting = 0;
        if (!QueueLength(waiting))
            return false;
        if (waiting > 0) {
            if (!ReadQueued(waiting, Raw))
                return false;
            lastByteMs = clock.now();
            continue;
        }
        if (clock.now() - lastByteMs >= std::int64_t(UniventorPortSettings().TimeOutRead))
            return true;  // the pump ended without a line end: what came is the reply
        clock.sleepFor(SettleMs);
    }
    return true;
}

bool IsLineEnd(char C) { return C == '\r' || C == '\n'; }

std::vector<std::string> UnivLines(std::string_view Text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= Text.size()) {
        std::size_t end = start;
        while (end < Text.size() && !IsLineEnd(Text[end]))
            ++end;
        lines.emplace_back(Trim(Text.substr(start, end - start)));
        if (end == Text.size())
            break;
        start = end + 1;
        if (Text[end] == '\r' && start < Text.size() && Text[start] == '\n')
            ++start;
    }
    return lines;
}

// What waits before a command was sent is no answer to it: a reply that came too late for the
// command before, or a message of the pump's own. It is read and dropped, except that an end of
// stroke among it is kept for the pump (true).
bool DrainStaleInput() {
    std::uint32_t waiting = 0;
    if (D2xxGetQueueStatus(univentorHandle, waiting) != FT_OK || waiting == 0)
        return false;
    std::string raw;
    ReadQueued(waiting, raw);
    const std::string text = PumpBytesToStr(raw);
    ReportEvent(ReportCommandTraffic, "Discarding Univentor output that came before the command: \"" + ShowUnivLineEnds(text) + "\"");
    for (const std::string& line : UnivLines(text))
        if (line == UnivEndOfStroke)
            return true;
    return false;
}

} // namespace

FT_HANDLE UniventorHandle() {
    TCSGuard guard(*UniventorPortLockPtr());
    return univentorHandle;
}

TCmnCriticalSection& UniventorPortLock() { return *UniventorPortLockPtr(); }

const FT_PortSettings& UniventorPortSettings() {
    // 9600 baud, 8 data bits, 1 stop bit, no parity, no flow control, RTS and DTR low.
    static const FT_PortSettings settings{.BaudRate = 9600, .DataBits = FT_BITS_8, .StopBits = FT_STOP_BITS_1,
                                          .Parity = FT_PARITY_NONE, .Flow = FT_FLOW_NONE,
                                          .TimeOutRead = 500, .TimeOutWrite = 100};
    return settings;
}

std::string CmdToPumpBytes(std::string_view Cmd) {
    std::string bytes;
    for (const char16_t c : Utf8ToUtf16(Cmd)) {  // text that is no UTF-8 arrives as U+FFFD
        if (c > 255)
            throw ERangeError();
        bytes += char(c);
    }
    return bytes;
}

std::string PumpBytesToStr(std::string_view Bytes) {
    std::u16string chars;
    for (const char b : Bytes)
        chars += char16_t(static_cast<unsigned char>(b));
    return Utf16ToUtf8(chars);
}

bool ReadUnivBytes(std::uint32_t Count, const std::function<bool(std::uint8_t&)>& ReadByte, std::string& Raw) {
    for (std::uint32_t n = 0; n < Count; ++n) {
        std::uint8_t byte = 0;
        if (!ReadByte(byte)) {
            ReportEvent(ReportFailure, "Could not read full output buffer for Univentor pump. Read " + IntToStr(n) +
                                           " out of " + IntToStr(Count) + " bytes");
            return false;
        }
        Raw += char(byte);
    }
    return true;
}

std::string UnivResponseText(std::string_view Raw) { return PumpBytesToStr(Trim(Raw)); }

bool TakeUnivEndOfStroke(std::string& Response) {
    if (Response.find_first_of("\r\n") == std::string::npos)
        return false;
    std::vector<std::string> lines = UnivLines(Response);
    const auto end = std::find(lines.begin(), lines.end(), UnivEndOfStroke);
    if (end == lines.end())
        return false;
    lines.erase(end);
    std::string rest;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        if (!rest.empty())
            rest += '\n';  // one byte: the answer never grows past the reply
        rest += line;
    }
    Response = rest;
    return true;
}

std::string ShowUnivLineEnds(std::string_view Text) {
    std::string shown(Text);
    for (char& c : shown)
        if (c == '\n')
            c = '{';
        else if (c == '\r')
            c = '}';
    return shown;
}

bool GetUnivOutputBuffer(std::string& Response, std::int32_t Polls) {
    WaitSinceLastCommand(UniventorReadDelayMs);
    TCSGuard guard(*UniventorPortLockPtr());
    const TCommandEndStamp stamp;
    Response.clear();
    ReportEvent(ReportTrace, "Reading Univentor output buffer");
    if (!D2xxLoaded()) {
        ReportEvent(ReportFailure, "FTD_DLL not loaded, could not get Univentor buffer");
        return false;
    }
    std::uint32_t waiting = 0;
    for (std::int32_t poll = 0; poll < Polls; ++poll) {
        if (!QueueLength(waiting))
            return false;
        if (waiting > 0)
            break;
        CurrentClock().sleepFor(UniventorPollMs);
    }
    if (waiting == 0)
        return true;  // the pump said nothing: for the caller to judge
    CurrentClock().sleepFor(SettleMs);
    if (!QueueLength(waiting))
        return false;
    if (waiting == 0) {
        ReportEvent(ReportFailure, "Bytes went missing when reading Univentor response");
        return false;
    }
    std::string raw;
    const bool complete = ReadQueued(waiting, raw) && ReadRestOfReply(raw);
    if (!complete) {
        Response = PumpBytesToStr(raw);
        return false;
    }
    Response = UnivResponseText(raw);
    ReportEvent(ReportTrace, "Full response: \"" + ShowUnivLineEnds(Response) + "\"");
    return true;
}

bool SendUniventorCmd(const std::string& Cmd, std::string& Response) {
    TCSGuard guard(*UniventorPortLockPtr());
    std::string buffer;
    for (std::int32_t attempt = 0; attempt < UniventorAttempts; ++attempt) {
        Response = "Error";
        if (!D2xxLoaded()) {
            ReportEvent(ReportFailure, "FTD_DLL not loaded, could not send Univentor command \"" + Cmd + "\"");
            return false;
        }
        if (buffer.empty())
            buffer = CmdToPumpBytes(Cmd) + '\r';
        if (buffer.size() > UniventorTxBufferSize) {
            ReportEvent(ReportFailure, "Could not send Univentor command \"" + Cmd + "\"");
            return false;
        }
        WaitSinceLastCommand(UniventorCmdSpacingMs);
        const bool staleEndOfStroke = DrainStaleInput();
        ReportEvent(ReportTrace, "Sending command \"" + Cmd + "\"");
        const std::uint32_t written = D2xxWrite(univentorHandle, AsBytes(buffer));
        StampCommandEnd();
        if (written != buffer.size()) {
            ReportEvent(ReportFailure, "Could not send Univentor command \"" + Cmd + "\"");
            return false;  // a pump that took part of a command must not get it twice
        }
        const bool answered = GetUnivOutputBuffer(Response, UniventorReplyPolls);
        ReportEvent(ReportTrace, "Response: " + Response);
        if (staleEndOfStroke)  // handed on as if it had come within the reply
            Response = std::string(UnivEndOfStroke) + "\r\n" + Response;
        if (answered)
            return true;
    }
    return false;
}

bool ConnectUniventor() {
    TCSGuard guard(*UniventorPortLockPtr());
    const TQuietD2xx quiet;
    std::string answer;
    bool found = SendUniventorCmd("VER", answer) && Contains(answer, "RS232");
    if (found && Contains(answer, "VER")) {
        // An echoing pump: "ECH" switches the echo off, which it confirms with "OK" after the echo.
        found = SendUniventorCmd("ECH", answer);
        if (found && answer == "ECH") {
            std::string confirmation;
            found = GetUnivOutputBuffer(confirmation, UniventorReplyPolls) && confirmation == "OK";
        }
    }
    ReportEvent(ReportTrace, found ? "ConnectUniventor Success" : "ConnectUniventor Failure");
    return found;
}

bool FindUniventorPort() {
    // The handle changes under the lock: the status thread may be reading through it.
    TCSGuard guard(*UniventorPortLockPtr());
    return FindAndClaimFTDevice(univentorHandle, UniventorPortSettings(), UniventorPortLockPtr(), [] { return ConnectUniventor(); });
}

void DisconnectUniventorPort() {
    TCSGuard guard(*UniventorPortLockPtr());
    if (univentorHandle != 0)
        D2xxClose(univentorHandle);
    univentorHandle = 0;
}

} // namespace pellion
