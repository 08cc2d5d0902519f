#include "fluidics/UGsiocCmnDrvr.h"

#include "common/FReporter.h"
#include "fluidics/UTurnQueue.h"
#include "platform/AnsiCodePage.h"
#include "rtl/UCmnTypes.h"

#include <fmt/format.h>

namespace pellion {

const FT_PortSettings GsiocPortSettings{
    .BaudRate = 19200,
    .DataBits = 8,
    .StopBits = 0,
    .Parity = 2,
    .Flow = 0,
    .XOn = 0,
    .XOff = 0,
    .TimeOutRead = 1000,
    .TimeOutWrite = 1000,
    .UseRTS = true,
    .UseDTR = true,
};

namespace {

constexpr int Attempts = 3;
constexpr std::int64_t RetryPauseMs = 30;
constexpr std::int64_t ImmediateAfterImmediateMs = 20;
constexpr std::int64_t ImmediateAfterBufferedMs = 100;
constexpr std::int64_t BufferedAfterAnyMs = 50;

struct TGsiocUnitState {
    FT_HANDLE Handle = 0;
    std::atomic<bool> PortOpen{false};
    std::atomic<std::int32_t> ProbeUnitId{0};
    std::shared_ptr<TCmnCriticalSection> PortLock = std::make_shared<TCmnCriticalSection>();
    TWaitClockDictionary IWaitClocks;
    TWaitClockDictionary BWaitClocks;
    TWaitLockDictionary UnitLocks;
    TKeyedDictionary<TTurnQueue> UnitTurns;  // the order in which callers take each unit lock
    std::uint8_t TxBuffer = 0;  // the byte level's buffers, guarded by PortLock
    std::uint8_t RxBuffer = 0;
};

std::unique_ptr<TGsiocUnitState>& StateSlot() {
    static std::unique_ptr<TGsiocUnitState> state = std::make_unique<TGsiocUnitState>();
    return state;
}

TGsiocUnitState& State() { return *StateSlot(); }

void CheckUnitId(std::int32_t UnitId) {
    if (UnitId < 0 || UnitId >= GsiocUnitIdCount)
        throw ERangeError();
}

// Leaves a lock entered through EnterCSLockEx.
class TLeaveOnExit {
public:
    explicit TLeaveOnExit(TCmnCriticalSection& Lock) : FLock(Lock) {}
    ~TLeaveOnExit() { FLock.Leave(); }
    TLeaveOnExit(const TLeaveOnExit&) = delete;
    TLeaveOnExit& operator=(const TLeaveOnExit&) = delete;

private:
    TCmnCriticalSection& FLock;
};

// The way out of a paced command, also on an exception: the port lock first, then the unit's
// clocks, then the unit lock, so that no command to the unit starts before its clocks moved.
class TPacedCommandExit {
public:
    TPacedCommandExit(std::int32_t UnitId, TCmnCriticalSection& UnitLock, std::int64_t ImmediatePauseMs)
        : FUnitId(UnitId), FUnitLock(UnitLock), FImmediatePauseMs(ImmediatePauseMs) {}
    ~TPacedCommandExit() {
        if (FPortLock)
            FPortLock->Leave();
        GsiocIWaitClocks().GetClock(std::uint32_t(FUnitId)).SetElapsedFromNow(FImmediatePauseMs);
        GsiocBWaitClocks().GetClock(std::uint32_t(FUnitId)).SetElapsedFromNow(BufferedAfterAnyMs);
        FUnitLock.Leave();
    }
    TPacedCommandExit(const TPacedCommandExit&) = delete;
    TPacedCommandExit& operator=(const TPacedCommandExit&) = delete;

    void PortEntered(std::shared_ptr<TCmnCriticalSection> PortLock) { FPortLock = std::move(PortLock); }

private:
    std::int32_t FUnitId;
    TCmnCriticalSection& FUnitLock;
    std::int64_t FImmediatePauseMs;
    std::shared_ptr<TCmnCriticalSection> FPortLock;
};

// One attempt; false when it may have been carried out although it failed, so that it must
// not be sent again.
bool AttemptI(std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    SendI_Cmd(UnitId, Cmd, Reply);
    return true;  // an immediate command moves nothing: asking again is harmless
}

bool AttemptB(std::int32_t UnitId, const std::string& Cmd, std::string& Reply);

struct TPacedKind {
    const char* Name;
    bool (*Attempt)(std::int32_t, const std::string&, std::string&);
    bool (*Succeeded)(const std::string&);
    TWaitClockDictionary& (*Clocks)();
    std::int64_t ImmediatePauseMs;  // what this command leaves an immediate one to wait
};

const TPacedKind ImmediateKind{
    "I_Cmd", AttemptI, [](const std::string& Reply) { return !Reply.starts_with('#'); }, GsiocIWaitClocks,
    ImmediateAfterImmediateMs};
const TPacedKind BufferedKind{
    "B_Cmd", AttemptB, [](const std::string& Reply) { return Reply == "."; }, GsiocBWaitClocks,
    ImmediateAfterBufferedMs};

void PacedCommand(const TPacedKind& Kind, std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    CheckUnitId(UnitId);
    GsiocCommandBytes(Cmd);  // a text that cannot be sent raises before any lock or byte
    TCmnCriticalSection& unitLock = GsiocUnitLocks().GetLock(std::uint32_t(UnitId));
    // A thread that polls the unit in a loop leaves it and asks again at once: callers take
    // turns, so that another thread's command comes next. The turn is given back after the
    // unit lock is left.
    const TTurnQueue::TTurn turn(State().UnitTurns.Get(std::uint32_t(UnitId)), GsiocLockMs);
    EnterCSLockEx(&unitLock, GsiocLockMs);
    TPacedCommandExit exit(UnitId, unitLock, Kind.ImmediatePauseMs);
    Kind.Clocks().GetClock(std::uint32_t(UnitId)).WaitUntilElapsed();
    std::shared_ptr<TCmnCriticalSection> portLock = GsiocPortLock();
    EnterCSLockEx(portLock.get(), GsiocLockMs);
    exit.PortEntered(std::move(portLock));

    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        const bool mayRepeat = Kind.Attempt(UnitId, Cmd, Reply);
        if (Kind.Succeeded(Reply))
            return;
        if (!mayRepeat) {
            ReportEventFmt(0, "{}({}) (Unit ID {}) not confirmed: not sent again. {}", Kind.Name, Cmd, UnitId, Reply);
            WriteOneByte(GsiocDeselectAll);
            return;
        }
        ReportEventFmt(4, "{}({}) failure (Unit ID {}). Disconnecting and re-trying.", Kind.Name, Cmd, UnitId);
        // Deselect everything and drop what a half-done exchange left on the line.
        WriteOneByte(GsiocDeselectAll);
        CurrentClock().sleepFor(RetryPauseMs);
        std::uint8_t drained = 0;
        ReadOneByte(drained);
    }
    ReportEventFmt(4, "{}({}) failure (Unit ID {}). FAILED 3 TIMES!", Kind.Name, Cmd, UnitId);
}

} // namespace

// ---- Unit globals ----

FT_HANDLE& GsiocHandle() { return State().Handle; }
std::atomic<bool>& GsiocPortOpen() { return State().PortOpen; }
std::atomic<std::int32_t>& GsiocProbeUnitId() { return State().ProbeUnitId; }
const std::shared_ptr<TCmnCriticalSection>& GsiocPortLock() { return State().PortLock; }
TWaitClockDictionary& GsiocIWaitClocks() { return State().IWaitClocks; }
TWaitClockDictionary& GsiocBWaitClocks() { return State().BWaitClocks; }
TWaitLockDictionary& GsiocUnitLocks() { return State().UnitLocks; }

void RestartGsiocUnit() {
    if (State().Handle != 0)
        FT_Close(State().Handle);
    StateSlot() = std::make_unique<TGsiocUnitState>();
}

// ---- Byte level ----

bool WriteOneByte(std::uint8_t B) {
    TGsiocUnitState& state = State();
    state.TxBuffer = B;
    if (!D2xxLoaded()) {
        ReportEventFmt(0, "FTD_DLL not loaded, could not WriteOneByte for LiqHndlr ({})", int(B));
        return false;
    }
    if (D2xxWrite(state.Handle, {&state.TxBuffer, 1}) != 1) {
        ReportEventFmt(0, "Could not WriteOneByte for LiqHndlr ({})", int(B));
        return false;
    }
    return true;
}

bool ReadOneByte(std::uint8_t& B) {
    TGsiocUnitState& state = State();
    if (!D2xxLoaded()) {
        ReportEventFmt(0, "FTD_DLL not loaded, could not ReadOneByte from Gilson device ({})", int(state.RxBuffer));
        return false;
    }
    const std::uint32_t read = D2xxRead(state.Handle, {&state.RxBuffer, 1});
    if (read != 1) {
        ReportEventFmt(0, "Could not ReadOneByte for LiqHndlr ({})", read);
        return false;
    }
    B = state.RxBuffer;
    return true;
}

bool WriteAndReadOneByte(std::uint8_t B, std::uint8_t& Answer) {
    if (!WriteOneByte(B)) {
        ReportEventFmt(3, "WriteOneByte failed! {}", int(B));
        return false;
    }
    if (!ReadOneByte(Answer)) {
        ReportEventFmt(3, "ReadOneByte failed! {}", int(B));
        return false;
    }
    return true;
}

bool SendByteWithEcho(std::uint8_t B) {
    std::uint8_t echo = 0;
    if (!WriteAndReadOneByte(B, echo))
        return false;
    if (echo != B) {
        ReportEventFmt(3, "SendByteWithEcho failed! Sent {} , received {}", int(B), int(echo));
        return false;
    }
    return true;
}

bool SelectGsiocUnit(std::int32_t UnitId) {
    CheckUnitId(UnitId);
    return SendByteWithEcho(std::uint8_t(UnitId + GsiocSelectBase));
}

std::vector<std::uint8_t> GsiocCommandBytes(const std::string& Cmd) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t c : Utf8ToUtf16(Cmd)) {
        if (c > 255)
            throw ERangeError();
        bytes.push_back(std::uint8_t(c));
    }
    return bytes;
}

TGsiocReplyCollector::TStep TGsiocReplyCollector::Take(std::uint8_t B) {
    if (B >= GsiocFinalBit) {
        FReply += char(B - GsiocFinalBit);
        return TStep::rsDone;
    }
    FReply += char(B);
    return FReply.size() >= GsiocMaxOpenReply ? TStep::rsTooLong : TStep::rsAck;
}

// ---- Commands ----

void SendI_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    CheckUnitId(UnitId);
    const std::vector<std::uint8_t> bytes = GsiocCommandBytes(Cmd);
    Reply = "#1";
    if (!GsiocPortOpen()) {
        Reply = "#1 Could not open port";
        return;
    }
    Assert(bytes.size() == 1, "Immediate commands must be one character long");
    if (!SelectGsiocUnit(UnitId)) {
        ReportEventFmt(0, "Send I_Cmd {} Result = COULD NOT SEND UNIT ID {}", Cmd, UnitId);
        Reply = "#1 Could not send unit ID";
        return;
    }
    if (!WriteOneByte(bytes[0])) {
        Reply = "#1 Could not WriteCmd";
        return;
    }
    TGsiocReplyCollector collector;
    for (;;) {
        std::uint8_t b = 0;
        if (!ReadOneByte(b)) {
            Reply = "#1 Could not ReadOneByte";
            return;
        }
        const TGsiocReplyCollector::TStep step = collector.Take(b);
        if (step == TGsiocReplyCollector::TStep::rsDone)
            break;
        if (step == TGsiocReplyCollector::TStep::rsTooLong) {
            Reply = "#1 Reply too long";
            return;
        }
        if (!WriteOneByte(GsiocACK)) {
            Reply = "#1 Could not write ACK";
            return;
        }
    }
    Reply = collector.Reply();
    ReportEventFmt(4, "Send I_Cmd {} to unit {}. Result = {}", Cmd, UnitId, Reply);
}

void SendB_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    AttemptB(UnitId, Cmd, Reply);
}

namespace {

// The unit carries a buffered command out when its CR comes: once the CR went, a failed
// exchange may still have moved the arm or the liquid, and the command is not sent again.
bool AttemptB(std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    CheckUnitId(UnitId);
    const std::vector<std::uint8_t> bytes = GsiocCommandBytes(Cmd);
    Reply = "#1";
    if (!GsiocPortOpen()) {
        ReportEventFmt(0, "Could not do B_Cmd since port not opened Command = {}", Cmd);
        return true;
    }
    if (!SelectGsiocUnit(UnitId) || !SendByteWithEcho(GsiocLF))
        return true;
    for (const std::uint8_t b : bytes)
        if (!SendByteWithEcho(b))
            return true;
    if (!WriteOneByte(GsiocCR))
        return true;  // a CR that did not go out was not carried out
    std::uint8_t echo = 0;
    if (!ReadOneByte(echo) || echo != GsiocCR) {
        Reply = "#1 Could not confirm the end of the command";
        return false;
    }
    Reply = ".";
    ReportEventFmt(4, "Send B_Cmd {} to unit {}. Result = .", Cmd, UnitId);
    return true;
}

} // namespace

void I_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    PacedCommand(ImmediateKind, UnitId, Cmd, Reply);
}

void B_Cmd(std::int32_t UnitId, const std::string& Cmd, std::string& Reply) {
    PacedCommand(BufferedKind, UnitId, Cmd, Reply);
}

// ---- Connection ----

bool PingGsiocUnit(std::int32_t UnitId) {
    CheckUnitId(UnitId);
    const std::shared_ptr<TCmnCriticalSection> portLock = GsiocPortLock();
    EnterCSLockEx(portLock.get(), GsiocLockMs);
    const TLeaveOnExit leave(*portLock);
    SetD2xxErrorDialogs(false);
    // Open for the exchange only; given back before the lock goes, also on an exception.
    struct TRestore {
        bool WasOpen;
        ~TRestore() { GsiocPortOpen() = WasOpen; }
    } const restore{GsiocPortOpen().exchange(true)};

    D2xxPurgeTx(GsiocHandle());
    D2xxPurgeRx(GsiocHandle());
    if (!WriteOneByte(GsiocDeselectAll))
        return false;
    CurrentClock().sleepFor(RetryPauseMs);
    std::string reply;
    SendI_Cmd(UnitId, "%", reply);
    const bool gilson = reply.starts_with("GX") || reply.starts_with("VERITY");
    if (gilson)
        ReportEventFmt(3, "Positive Gilson response from UnitID {}", UnitId);
    else
        ReportEventFmt(3, "No Gilson response when pinging UnitID {}", UnitId);
    return gilson;
}

bool FindAndConnectGsioc(std::int32_t UnitId) {
    // The probe selects the unit: an id the bus cannot carry is refused before any port opens.
    CheckUnitId(UnitId);
    const std::shared_ptr<TCmnCriticalSection> portLock = GsiocPortLock();
    EnterCSLockEx(portLock.get(), GsiocLockMs);
    const TLeaveOnExit leave(*portLock);
    GsiocProbeUnitId() = UnitId;
    const bool found = FindAndClaimFTDevice(GsiocHandle(), GsiocPortSettings, portLock,
                                            [] { return PingGsiocUnit(GsiocProbeUnitId()); });
    GsiocPortOpen() = found;
    return found;
}

} // namespace pellion
