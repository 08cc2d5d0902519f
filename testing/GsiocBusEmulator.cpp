/*
 * Emulates a GSIOC bus at the far end of a pseudo-terminal adapter. The adapter's thread hands
 * each host byte to Serve, which takes FLock, logs the byte and runs it through a state machine
 * (Handle, Select, StartImmediate, NextReplyByte). It then returns the reply with a due time on
 * the emulator's clock. Units sit in slots keyed by id, and the same slots hold each unit's fault
 * settings and byte delay. Settled uses per-plug counts of bytes taken and replies queued to tell
 * a fake-clock runner whether the adapter has caught up, and Plug resets them for each new
 * pseudo-terminal.
 */
#include "testing/GsiocBusEmulator.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace pellion::testing {

namespace {

// A select byte is SelectBase plus the unit id: 131 selects unit 3.
constexpr std::uint8_t SelectBase = 128;
// Checked before any state, so it also ends an open reply or a half-received buffered command.
constexpr std::uint8_t DeselectAll = 255;
constexpr std::uint8_t LF = 10;
constexpr std::uint8_t CR = 13;
constexpr std::uint8_t ACK = 6;

// Real time for log stamps only; it does not depend on FClock, which may be fake.
std::int64_t RealUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---- TScriptedGsiocUnit ----

TScriptedGsiocUnit::TScriptedGsiocUnit(int Id, std::map<char, std::string> Replies)
    : TGsiocUnit(Id), FReplies(std::move(Replies)) {}

void TScriptedGsiocUnit::SetReply(char Cmd, std::string Reply) {
    std::lock_guard<std::mutex> lock(FLock);
    FReplies[Cmd] = std::move(Reply);
}

std::vector<std::string> TScriptedGsiocUnit::BufferedCommands() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBuffered;
}

std::string TScriptedGsiocUnit::Immediate(char Cmd) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto reply = FReplies.find(Cmd);
    // A missing or empty entry answers "?", so NextReplyByte always has a byte to send.
    return reply == FReplies.end() || reply->second.empty() ? std::string("?") : reply->second;
}

void TScriptedGsiocUnit::Buffered(const std::string& Cmd) {
    std::lock_guard<std::mutex> lock(FLock);
    FBuffered.push_back(Cmd);
}

// ---- TGsiocBusEmulator ----

TGsiocBusEmulator::TGsiocBusEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, Clock& TheClock,
                                     std::string Description)
    : FAdapters(Adapters), FSerialNumber(std::move(SerialNumber)), FDescription(std::move(Description)),
      FClock(TheClock) {
    // The pseudo-terminal exists as soon as the object does, so Device() can be used right away.
    Plug();
}

// The adapter's thread calls into this object: it must end first.
TGsiocBusEmulator::~TGsiocBusEmulator() { Unplug(); }

TGsiocUnit& TGsiocBusEmulator::AddUnit(std::unique_ptr<TGsiocUnit> Unit) {
    std::lock_guard<std::mutex> lock(FLock);
    // operator[] makes the slot if SetFault or SetReplyByteDelay has not already done so. A unit
    // added again under the same id replaces the old one, and the slot keeps its fault settings.
    TUnitSlot& slot = FUnits[Unit->Id()];
    slot.Unit = std::move(Unit);
    return *slot.Unit;
}

TScriptedGsiocUnit& TGsiocBusEmulator::AddScriptedUnit(int Id, std::map<char, std::string> Replies) {
    auto unit = std::make_unique<TScriptedGsiocUnit>(Id, std::move(Replies));
    TScriptedGsiocUnit& ref = *unit;
    AddUnit(std::move(unit));
    return ref;
}

// Times counts selects. With 2, the next two selects get the fault and later ones get none. With
// -1 it never runs out, and 0 turns it off. A slot made here has no unit until AddUnit.
void TGsiocBusEmulator::SetFault(int UnitId, TGsiocFault Fault, int Times) {
    std::lock_guard<std::mutex> lock(FLock);
    TUnitSlot& slot = FUnits[UnitId];
    slot.Fault = Fault;
    slot.Times = Times;
}

void TGsiocBusEmulator::SetReplyByteDelay(int UnitId, std::int64_t Ms) {
    std::lock_guard<std::mutex> lock(FLock);
    FUnits[UnitId].ByteDelayMs = Ms;
}

void TGsiocBusEmulator::Plug() {
    // The old pseudo-terminal goes first, so its thread no longer feeds the counters reset below.
    Unplug();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FState = TState::stIdle;
        FSelected = nullptr;
        // Settled compares these with the counts of the device plugged next, so they start over
        // with each plug.
        FTakenThisPlug = 0;
        FOutgoingThisPlug.clear();
    }
    FDevice = &FAdapters.Plug(FSerialNumber, FDescription, [this](std::string& Input) { return Serve(Input); });
}

void TGsiocBusEmulator::Unplug() {
    // Not under FLock: the adapter's thread may be waiting for it while Unplug joins that thread.
    if (TPtySerialDevice* device = FDevice.load())
        device->Unplug();
}

TPtySerialDevice& TGsiocBusEmulator::Device() const { return *FDevice.load(); }

std::vector<TGsiocByte> TGsiocBusEmulator::Log() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLog;
}

// FLog gets host bytes and reply bytes as they are made, and SentCount grows as bytes go out, so
// any of the three moves the sum.
std::size_t TGsiocBusEmulator::Activity() const {
    TPtySerialDevice* device = FDevice.load();
    const std::size_t sent = device ? device->SentCount() : 0;
    std::lock_guard<std::mutex> lock(FLock);
    return FLog.size() + sent;
}

std::string TGsiocBusEmulator::HostBytes() const {
    std::string bytes;
    for (const TGsiocByte& b : Log())
        if (b.FromHost)
            bytes += char(b.Byte);
    return bytes;
}

std::vector<std::string> TGsiocBusEmulator::Refused() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRefused;
}

bool TGsiocBusEmulator::Settled() const {
    TPtySerialDevice* device = FDevice.load();
    // An unplugged bus counts as settled, so a runner does not wait on a dead port.
    if (!device || !device->Plugged())
        return true;
    if (device->HostBytesWaiting())
        return false;
    std::lock_guard<std::mutex> lock(FLock);
    // The adapter dates each reply as this object did (ReplyAt), so a reply is owed from then.
    const std::int64_t now = FClock.now();
    std::size_t due = 0;
    // Suppose a one-byte reply is due at 1005 and the clock reads 1000: due stays 0, and the bus
    // settles once the host's bytes are handled. From 1005 on, it also needs SentCount to reach 1.
    for (const TOutgoing& out : FOutgoingThisPlug)
        if (out.DueMs <= now)
            due += out.Count;
    return device->ReceivedCount() == FTakenThisPlug && device->SentCount() >= due;
}

std::string TGsiocBusEmulator::Serve(std::string& Input) {
    if (Input.empty())
        return {};
    // Only the first byte is taken; the rest stays in Input for the next call.
    const std::uint8_t b = std::uint8_t(Input.front());
    Input.erase(0, 1);
    std::int64_t delay = 0;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FTakenThisPlug;
        LogByte(true, b, FClock.now());
        reply = Handle(b, delay);
        // The adapter sends its replies in order: one queued behind a slow byte waits for it.
        std::int64_t due = FClock.now() + delay;
        // If a queued reply is due at 1050 and this one would be due at 1010, this one is dated
        // 1050, matching the adapter's order.
        if (!FOutgoingThisPlug.empty())
            due = std::max(due, FOutgoingThisPlug.back().DueMs);
        // Reply bytes are logged now, stamped with the time they are due rather than the time they
        // leave.
        for (const char c : reply)
            LogByte(false, std::uint8_t(c), due);
        if (!reply.empty())
            FOutgoingThisPlug.push_back({due, reply.size()});
        // The adapter sends the reply when it falls due here; only this thread dates it.
        if (TPtySerialDevice* device = FDevice.load(); device && !reply.empty())
            device->ReplyAt(due);
    }
    return reply;
}

std::string TGsiocBusEmulator::Handle(std::uint8_t B, std::int64_t& DelayMs) {
    if (B == DeselectAll) {
        FState = TState::stIdle;
        FSelected = nullptr;
        return {};
    }
    switch (FState) {
    case TState::stBuffered:
        // The unit gets the text without its LF and CR. The CR is echoed unless gfLostFinalEcho
        // drops it.
        if (B == CR) {
            FState = TState::stSelected;
            FSelected->Unit->Buffered(FBuffer);
            if (FActiveFault == TGsiocFault::gfLostFinalEcho)
                return {};
        } else {
            // Any byte but CR and 255 is text here, even one of 128 or more.
            FBuffer += char(B);
        }
        return Echo(B);
    case TState::stAwaitAck:
        if (B == ACK)
            return NextReplyByte(DelayMs);
        if (B >= SelectBase) {
            // Logged as refused but still served, so the open reply is dropped and the new unit
            // selected.
            Refuse(B, "a select while a reply is open");
            return Select(B);
        }
        return Refuse(B, "a byte other than ACK while a reply is open");
    case TState::stIdle:
    case TState::stSelected:
    case TState::stMute:
        break;
    }
    if (B >= SelectBase)
        return Select(B);
    if (FState == TState::stIdle)
        return Refuse(B, "a byte with no unit selected");
    // A muted unit takes bytes silently, without refusing them; a select still reaches Select
    // above.
    if (FState == TState::stMute)
        return {};
    if (B == LF) {
        FState = TState::stBuffered;
        FBuffer.clear();
        return Echo(B);
    }
    if (B == ACK)
        return Refuse(B, "an ACK with no reply open");
    return StartImmediate(char(B), DelayMs);
}

std::string TGsiocBusEmulator::Select(std::uint8_t B) {
    FState = TState::stIdle;
    FSelected = nullptr;
    const auto slot = FUnits.find(B - SelectBase);
    // An id with no unit answers nothing, like an absent one, and leaves the bus idle.
    if (slot == FUnits.end() || !slot->second.Unit)
        return {};
    TUnitSlot& unit = slot->second;
    // The fault is fixed at select time for the whole exchange. Once Times reaches 0, later
    // selects get gfNone.
    FActiveFault = unit.Times != 0 ? unit.Fault : TGsiocFault::gfNone;
    if (unit.Times > 0)
        --unit.Times;
    if (FActiveFault == TGsiocFault::gfAbsent)
        return {};
    FSelected = &unit;
    FState = FActiveFault == TGsiocFault::gfSilentAfterSelect ? TState::stMute : TState::stSelected;
    return std::string(1, char(B));
}

std::string TGsiocBusEmulator::StartImmediate(char Cmd, std::int64_t& DelayMs) {
    if (FActiveFault == TGsiocFault::gfGarbage) {
        FReply.clear();  // made up byte by byte, without end
    } else {
        FReply = FSelected->Unit->Immediate(Cmd);
        if (FActiveFault == TGsiocFault::gfHashReply)
            FReply = "#" + FReply;
    }
    // The first reply byte goes out now, without an ACK; each later one waits for an ACK.
    FReplyPos = 0;
    FState = TState::stAwaitAck;
    return NextReplyByte(DelayMs);
}

std::string TGsiocBusEmulator::NextReplyByte(std::int64_t& DelayMs) {
    // The delay covers every reply byte, the first included, and Serve counts it from the byte
    // that asked.
    DelayMs = FSelected->ByteDelayMs;
    if (FActiveFault == TGsiocFault::gfGarbage)
        return std::string(1, char(0x20 + (FReplyPos++ * 37) % 0x5F));
    // The final byte carries the high bit and closes the exchange: "OK" goes out as 'O', then 'K'
    // | 0x80.
    const bool last = FReplyPos + 1 >= FReply.size();
    std::uint8_t b = std::uint8_t(FReply[FReplyPos++]) & 0x7F;
    if (last) {
        b |= 0x80;
        FState = TState::stSelected;
    }
    return std::string(1, char(b));
}

std::string TGsiocBusEmulator::Echo(std::uint8_t B) const {
    // Under gfWrongEcho each echo is one higher, so an LF comes back as 11.
    return std::string(1, char(FActiveFault == TGsiocFault::gfWrongEcho ? B + 1 : B));
}

std::string TGsiocBusEmulator::Refuse(std::uint8_t B, const char* Why) {
    // An entry reads, for example, "a byte with no unit selected (65)". The empty return sends
    // nothing for the byte.
    FRefused.push_back(std::string(Why) + " (" + std::to_string(B) + ")");
    return {};
}

void TGsiocBusEmulator::LogByte(bool FromHost, std::uint8_t B, std::int64_t ClockMs) {
    FLog.push_back({RealUs(), ClockMs, FromHost, B});
}

} // namespace pellion::testing
