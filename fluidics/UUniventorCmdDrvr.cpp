#include "fluidics/UUniventorCmdDrvr.h"

#include "common/FReporter.h"
#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <atomic>
#include <deque>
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
// When each "VER" whose version line has not come yet was written, oldest first. The pump
// answers in order, one answer a command, so the n-th version line to come is the n-th owed
// one, and what comes before the last owed one answered earlier commands late.
std::deque<std::int64_t> owedVersions;
// Read before the lock is taken (the read delay), so atomic.
std::atomic<std::int64_t> lastCommandEndMs{NoCommandYet};
std::atomic<std::int64_t> lastCommandSentMs{NoCommandYet};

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

// The version answer is the one line that no other command's answer resembles.
constexpr std::string_view VersionMark = "RS232";
// A line that keeps sending without ever giving the version is no pump in step.
constexpr std::size_t ResyncByteLimit = 4096;

bool IsVersionLine(std::string_view Line) { return Line.find(VersionMark) != std::string_view::npos; }

// An owed version that has not come within the pump's longest late reply never will: the pump
// dropped it (and whatever it owed before it). Forgetting it keeps a pump that lost an answer
// from counting as out of step for good.
void ForgetLostVersions() {
    const std::int64_t now = CurrentClock().now();
    while (!owedVersions.empty() && now - owedVersions.front() > UniventorLongestLateReplyMs) {
        ReportEvent(ReportFailure, "A Univentor \"VER\" went unanswered for good: its answer is no longer waited for");
        owedVersions.pop_front();
    }
}

// Lines the pump sent, sorted by whose they are. Every line goes through Take in the order it came.
class TOwedLines {
public:
    // Lines that come while exactly OwnerOwed versions are owed are the answer (Answer); with
    // more owed they answered earlier commands, with none they came unasked: both are late.
    explicit TOwedLines(std::size_t OwnerOwed) : FOwnerOwed(OwnerOwed) {}

    void Take(const std::string& Line) {
        if (Line.empty())
            return;
        if (!owedVersions.empty() && IsVersionLine(Line)) {
            owedVersions.pop_front();
            return;
        }
        if (Line == "VER")  // the echo of a pump that echoes
            return;
        if (owedVersions.size() == FOwnerOwed && FOwnerOwed != NoOwner) {
            Append(FAnswer, Line);
            return;
        }
        if (Line == UnivEndOfStroke)
            FLateEnd = true;  // an end of stroke is news whoever it came after
        Append(FLate, Line);
    }
    // Whole lines of Raw (what is left of the last incomplete one stays in Raw).
    void TakeLines(std::string& Raw, bool Whole) {
        const std::size_t end = Whole ? Raw.size() : Raw.find_last_of('\n');
        if (end == std::string::npos)
            return;
        for (const std::string& line : UnivLines(PumpBytesToStr(std::string_view(Raw).substr(0, end))))
            Take(line);
        Raw.erase(0, end == Raw.size() ? end : end + 1);
    }
    // The answer lines joined by CR LF.
    const std::string& Answer() const { return FAnswer; }
    bool AnswerCame() const { return !FAnswer.empty(); }
    // An end of stroke came among the late lines.
    bool LateEnd() const { return FLateEnd; }
    void ReportLate(std::string_view What = "Univentor output that came late") const {
        if (!FLate.empty())
            ReportEvent(ReportCommandTraffic, std::string(What) + ": \"" + ShowUnivLineEnds(FLate) + "\"");
    }

    static constexpr std::size_t NoOwner = std::size_t(-1);

private:
    static void Append(std::string& Text, const std::string& Line) {
        if (!Text.empty())
            Text += "\r\n";
        Text += Line;
    }

    std::size_t FOwnerOwed;
    std::string FAnswer;
    std::string FLate;
    bool FLateEnd = false;
};

// Reads until Enough() or the line has been quiet for the reply window after the last byte,
// passing every line to Lines. False when the port failed.
bool ReadOwedLines(TOwedLines& Lines, const std::function<bool()>& Enough) {
    Clock& clock = CurrentClock();
    const std::int64_t windowMs = std::int64_t(UniventorReplyPolls) * UniventorPollMs;
    std::int64_t lastByteMs = clock.now();
    std::string raw;
    std::size_t bytes = 0;
    while (!Enough()) {
        std::uint32_t waiting = 0;
        if (!QueueLength(waiting))
            return false;
        if (waiting > 0) {
            if (!ReadQueued(waiting, raw))
                return false;
            bytes += waiting;
            lastByteMs = clock.now();
            Lines.TakeLines(raw, false);
            if (bytes >= ResyncByteLimit)
                break;
            continue;
        }
        if (clock.now() - lastByteMs >= windowMs)
            break;
        clock.sleepFor(UniventorPollMs);
    }
    Lines.TakeLines(raw, true);
    return true;
}

// What waits before a command is written is no answer to it: late answers, versions still
// owed, or a message of the pump's own. Versions still owed are waited for (up to the reply
// window); the rest is read and dropped, except that an end of stroke among it is kept for the
// pump (true). With the port lock held.
bool TakeStaleInput() {
    ForgetLostVersions();
    TOwedLines lines(TOwedLines::NoOwner);
    ReadOwedLines(lines, [] {
        std::uint32_t waiting = 0;
        return owedVersions.empty() && (D2xxGetQueueStatus(univentorHandle, waiting) != FT_OK || waiting == 0);
    });
    if (!owedVersions.empty())
        ReportEvent(ReportFailure, "Univentor pump still owes the answer to \"VER\": its replies are out of step");
    lines.ReportLate("Discarding Univentor output that came before the command");
    return lines.LateEnd();
}

// After a command went unanswered: a "VER" now is answered after whatever the pump still owes,
// so what comes between the versions owed before the command and this one's is the command's
// late answer (Late, lines joined by CR LF); LateEnd when an end of stroke came among what was
// not. With the port lock held. False when this "VER" was not answered in the window either
// (the line stays out of step until it is).
bool ResyncUniventor(std::string& Late, bool& LateEnd) {
    Late.clear();
    WaitSinceLastCommand(UniventorCmdSpacingMs);
    ReportEvent(ReportTrace, "Sending command \"VER\" to put the replies back in step");
    const std::string buffer = "VER\r";
    const bool written = D2xxWrite(univentorHandle, AsBytes(buffer)) == buffer.size();
    StampCommandEnd();
    const TCommandEndStamp stamp;
    if (!written)
        return false;
    // The versions owed when the command went out come before its answer, this one after it.
    owedVersions.push_back(CurrentClock().now());
    TOwedLines lines(1);
    if (!ReadOwedLines(lines, [] { return owedVersions.empty(); }))
        return false;
    Late = lines.Answer();
    LateEnd = LateEnd || lines.LateEnd();
    lines.ReportLate();
    if (lines.AnswerCame())
        ReportEvent(ReportCommandTraffic, "Univentor output that came late: \"" + ShowUnivLineEnds(Late) + "\"");
    if (!owedVersions.empty())
        ReportEvent(ReportFailure, "Univentor pump did not answer \"VER\": its replies may be out of step");
    return owedVersions.empty();
}

bool SendUniventorCmdEx(const std::string& Cmd, std::string& Response, bool PutInStep);

} // namespace

std::int64_t UniventorLastCmdSentMs() { return lastCommandSentMs; }

bool UniventorOutOfStep() {
    TCSGuard guard(*UniventorPortLockPtr());
    return !owedVersions.empty();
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

namespace {

// An end of stroke that came outside the answer is handed on before it, as if it had come
// within the reply.
std::string WithEndBefore(bool End, const std::string& Answer) {
    return End ? std::string(UnivEndOfStroke) + "\r\n" + Answer : Answer;
}

// GetUnivOutputBuffer, with an end of stroke that came among late lines apart (LateEnd).
bool ReadUnivReply(std::string& Response, std::int32_t Polls, bool& LateEnd) {
    WaitSinceLastCommand(UniventorReadDelayMs);
    TCSGuard guard(*UniventorPortLockPtr());
    const TCommandEndStamp stamp;
    Response.clear();
    ReportEvent(ReportTrace, "Reading Univentor output buffer");
    if (!D2xxLoaded()) {
        ReportEvent(ReportFailure, "FTD_DLL not loaded, could not get Univentor buffer");
        return false;
    }
    // While versions are owed, what comes first answered earlier commands: only what comes
    // after the last owed version is the reply, and it is waited for within the polls.
    const bool owing = !owedVersions.empty();
    TOwedLines lines(0);
    std::size_t bytes = 0;
    std::int32_t poll = 0;
    for (;;) {
        std::uint32_t waiting = 0;
        for (; poll < Polls; ++poll) {
            if (!QueueLength(waiting))
                return false;
            if (waiting > 0)
                break;
            CurrentClock().sleepFor(UniventorPollMs);
        }
        if (waiting == 0) {  // the pump said nothing (more): for the caller to judge
            Response = lines.Answer();
            LateEnd = LateEnd || lines.LateEnd();
            lines.ReportLate();
            return true;
        }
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
        if (!owing) {
            Response = UnivResponseText(raw);
            ReportEvent(ReportTrace, "Full response: \"" + ShowUnivLineEnds(Response) + "\"");
            return true;
        }
        bytes += raw.size();
        lines.TakeLines(raw, true);
        if (lines.AnswerCame() || bytes >= ResyncByteLimit) {
            Response = lines.Answer();
            LateEnd = LateEnd || lines.LateEnd();
            lines.ReportLate();
            ReportEvent(ReportTrace, "Full response: \"" + ShowUnivLineEnds(Response) + "\"");
            return true;
        }
    }
}

} // namespace

bool GetUnivOutputBuffer(std::string& Response, std::int32_t Polls) {
    bool lateEnd = false;
    const bool read = ReadUnivReply(Response, Polls, lateEnd);
    if (read)
        Response = WithEndBefore(lateEnd, Response);
    return read;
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
        bool endBefore = TakeStaleInput();
        WaitSinceLastCommand(UniventorCmdSpacingMs);
        ReportEvent(ReportTrace, "Sending command \"" + Cmd + "\"");
        const std::uint32_t written = D2xxWrite(univentorHandle, AsBytes(buffer));
        StampCommandEnd();
        if (attempt == 0)  // a repeat is the same command, taken at the first
            lastCommandSentMs = lastCommandEndMs.load();
        if (written != buffer.size()) {
            ReportEvent(ReportFailure, "Could not send Univentor command \"" + Cmd + "\"");
            return false;  // a pump that took part of a command must not get it twice
        }
        const bool answered = ReadUnivReply(Response, UniventorReplyPolls, endBefore);
        ReportEvent(ReportTrace, "Response: " + Response);
        if (answered && Response.empty() && PutInStep && D2xxLoaded())
            ResyncUniventor(Response, endBefore);  // the late answer, when the pump gave one
        if (answered) {
            Response = WithEndBefore(endBefore, Response);
            return true;
        }
    }
    return false;
}

} // namespace

bool ConnectUniventor() {
    TCSGuard guard(*UniventorPortLockPtr());
    const TQuietD2xx quiet;
    std::string answer;
    owedVersions.clear();  // a new port owes nothing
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

bool UniventorPortGone() { return D2xxPortGone(univentorHandle, *UniventorPortLockPtr()); }

void DisconnectUniventorPort() {
    TCSGuard guard(*UniventorPortLockPtr());
    if (univentorHandle != 0)
        D2xxClose(univentorHandle);
    univentorHandle = 0;
    owedVersions.clear();
}

} // namespace pellion
