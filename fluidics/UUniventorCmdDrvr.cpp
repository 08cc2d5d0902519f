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
bool univentorOutOfStep = false;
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

// The version answer is the one line that no other command's answer resembles.
constexpr std::string_view VersionMark = "RS232";
// A line that keeps sending without ever giving the version is no pump in step.
constexpr std::size_t ResyncByteLimit = 4096;

bool IsVersionLine(std::string_view Line) { return Line.find(VersionMark) != std::string_view::npos; }

// Reads until a whole line with the version came, up to the reply window after the last byte
// (or the byte limit). Lines before it go to Before, joined by CR LF (the echo of "VER" left
// out); true when the version came.
bool ReadUntilVersion(std::string& Before) {
    Clock& clock = CurrentClock();
    const std::int64_t windowMs = std::int64_t(UniventorReplyPolls) * UniventorPollMs;
    std::int64_t lastByteMs = clock.now();
    std::string raw;
    bool found = false;
    for (;;) {
        std::uint32_t waiting = 0;
        if (!QueueLength(waiting))
            break;
        if (waiting > 0) {
            if (!ReadQueued(waiting, raw))
                break;
            lastByteMs = clock.now();
            const std::size_t lineEnd = raw.find_last_of('\n');
            if (lineEnd != std::string::npos && IsVersionLine(raw.substr(0, lineEnd))) {
                found = true;
                break;
            }
            if (raw.size() >= ResyncByteLimit)
                break;
            continue;
        }
        if (clock.now() - lastByteMs >= windowMs)
            break;
        clock.sleepFor(UniventorPollMs);
    }
    Before.clear();
    for (const std::string& line : UnivLines(PumpBytesToStr(raw))) {
        if (line.empty() || line == "VER")
            continue;
        if (IsVersionLine(line))
            break;
        if (!Before.empty())
            Before += "\r\n";
        Before += line;
    }
    return found;
}

// Puts the line back in step after an unanswered command: a "VER" now is answered after
// whatever the pump still owes. With the port lock held. False when the pump did not answer
// it either (the line stays out of step).
bool ResyncUniventor(std::string& Late) {
    Late.clear();
    WaitSinceLastCommand(UniventorCmdSpacingMs);
    ReportEvent(ReportTrace, "Sending command \"VER\" to put the replies back in step");
    const std::string buffer = "VER\r";
    const bool written = D2xxWrite(univentorHandle, AsBytes(buffer)) == buffer.size();
    StampCommandEnd();
    const TCommandEndStamp stamp;
    univentorOutOfStep = !(written && ReadUntilVersion(Late));
    if (!Late.empty())
        ReportEvent(ReportCommandTraffic, "Univentor output that came late: \"" + ShowUnivLineEnds(Late) + "\"");
    if (univentorOutOfStep)
        ReportEvent(ReportFailure, "Univentor pump did not answer \"VER\": its replies may be out of step");
    return !univentorOutOfStep;
}

bool SendUniventorCmdEx(const std::string& Cmd, std::string& Response, bool PutInStep);

} // namespace

bool UniventorOutOfStep() {
    TCSGuard guard(*UniventorPortLockPtr());
    return univentorOutOfStep;
}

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

namespace {

// Non-empty lines joined by one LF: the answer never grows past the reply.
std::string JoinUnivLines(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines) {
        if (line.empty())
            continue;
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

} // namespace

TUnivEndOfStroke TakeUnivEndOfStroke(std::string& Response) {
    if (Response.find_first_of("\r\n") == std::string::npos)
        return TUnivEndOfStroke::ueNone;
    std::vector<std::string> lines = UnivLines(Response);
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    const auto lastEnd = std::find(lines.rbegin(), lines.rend(), UnivEndOfStroke);
    if (lastEnd == lines.rend())
        return TUnivEndOfStroke::ueNone;
    const bool onlyEnds = std::all_of(lines.begin(), lines.end(), [](const std::string& L) { return L == UnivEndOfStroke; });
    if (onlyEnds) {  // the last is the answer ("EP" to a stop), the others came before it
        Response = lines.size() > 1 ? std::string(UnivEndOfStroke) : std::string();
        return TUnivEndOfStroke::ueBeforeAnswer;
    }
    // After the answer when an answer line stands before the last end of stroke.
    const bool afterAnswer =
        std::any_of(lastEnd + 1, lines.rend(), [](const std::string& L) { return L != UnivEndOfStroke; });
    lines.erase(std::remove(lines.begin(), lines.end(), std::string(UnivEndOfStroke)), lines.end());
    Response = JoinUnivLines(lines);
    return afterAnswer ? TUnivEndOfStroke::ueAfterAnswer : TUnivEndOfStroke::ueBeforeAnswer;
}

bool KeepLastUnivAnswer(std::string& Response) {
    const std::vector<std::string> lines = UnivLines(Response);
    std::vector<std::string> answers;
    for (const std::string& line : lines)
        if (!line.empty())
            answers.push_back(line);
    if (answers.size() < 2)
        return false;
    Response = answers.back();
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

bool SendUniventorCmd(const std::string& Cmd, std::string& Response) { return SendUniventorCmdEx(Cmd, Response, true); }

namespace {

// PutInStep: a probe of an adapter that may hold no pump at all asks nothing more.
bool SendUniventorCmdEx(const std::string& Cmd, std::string& Response, bool PutInStep) {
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
        bool staleEndOfStroke = false;
        if (PutInStep && univentorOutOfStep) {
            // What an earlier command still owed comes before this "VER"'s answer: not ours.
            std::string stale;
            ResyncUniventor(stale);
            staleEndOfStroke = TakeUnivEndOfStroke(stale) != TUnivEndOfStroke::ueNone || stale == UnivEndOfStroke;
        }
        WaitSinceLastCommand(UniventorCmdSpacingMs);
        staleEndOfStroke = DrainStaleInput() || staleEndOfStroke;
        ReportEvent(ReportTrace, "Sending command \"" + Cmd + "\"");
        const std::uint32_t written = D2xxWrite(univentorHandle, AsBytes(buffer));
        StampCommandEnd();
        if (written != buffer.size()) {
            ReportEvent(ReportFailure, "Could not send Univentor command \"" + Cmd + "\"");
            return false;  // a pump that took part of a command must not get it twice
        }
        const bool answered = GetUnivOutputBuffer(Response, UniventorReplyPolls);
        ReportEvent(ReportTrace, "Response: " + Response);
        if (answered && Response.empty() && PutInStep && D2xxLoaded())
            ResyncUniventor(Response);  // the late answer, when the pump gave one
        if (staleEndOfStroke)  // handed on as if it had come within the reply
            Response = std::string(UnivEndOfStroke) + "\r\n" + Response;
        if (answered)
            return true;
    }
    return false;
}

} // namespace

bool ConnectUniventor() {
    TCSGuard guard(*UniventorPortLockPtr());
    const TQuietD2xx quiet;
    std::string answer;
    univentorOutOfStep = false;  // a new port owes nothing
    bool found = SendUniventorCmdEx("VER", answer, false) && Contains(answer, VersionMark);
    if (found && Contains(answer, "VER")) {
        // An echoing pump: "ECH" switches the echo off, which it confirms with "OK" after the echo.
        found = SendUniventorCmdEx("ECH", answer, false);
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
    univentorOutOfStep = false;
}

} // namespace pellion
