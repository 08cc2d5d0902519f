#pragma once
// A GSIOC bus behind a USB-serial adapter on a pseudo-terminal: the units on it answer the
// master byte by byte as the real slaves do (select echo, immediate replies paced by ACKs,
// buffered commands echoed from LF to CR), and each unit can play the faults of a real one.
// A unit is an object with a command handler; a test adds the units its bus needs. Every byte
// is logged with a real time stamp; a byte that no exchange expects is refused and counted.
// Thread-safe: the units' handlers run on the adapter's thread, under the emulator's lock.

#include "platform/Clock.h"
#include "testing/PtySerialDevice.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellion::testing {

// One slave unit. Handlers run on the bus's thread.
class TGsiocUnit {
public:
    explicit TGsiocUnit(int Id) : FId(Id) {}
    virtual ~TGsiocUnit() = default;
    TGsiocUnit(const TGsiocUnit&) = delete;
    TGsiocUnit& operator=(const TGsiocUnit&) = delete;

    int Id() const { return FId; }
    // The reply to immediate command Cmd: at least one character, each below 128.
    virtual std::string Immediate(char Cmd) = 0;
    // A buffered command, the text between LF and CR, once its CR came.
    virtual void Buffered(const std::string& Cmd) = 0;

private:
    const int FId;
};

// A unit that answers immediate commands from a table ("?" for one it does not know) and
// keeps the buffered commands it got.
class TScriptedGsiocUnit : public TGsiocUnit {
public:
    TScriptedGsiocUnit(int Id, std::map<char, std::string> Replies);
    void SetReply(char Cmd, std::string Reply);
    std::vector<std::string> BufferedCommands() const;

    std::string Immediate(char Cmd) override;
    void Buffered(const std::string& Cmd) override;

private:
    mutable std::mutex FLock;
    std::map<char, std::string> FReplies;
    std::vector<std::string> FBuffered;
};

enum class TGsiocFault {
    gfNone,
    gfAbsent,             // does not echo its select: not on the bus
    gfWrongEcho,          // echoes the bytes of a buffered command off by one, the LF first
    gfSilentAfterSelect,  // echoes its select, then says nothing
    gfHashReply,          // immediate replies begin with "#"
    gfGarbage,            // immediate replies never end: every ACK brings another plain byte
    gfLostFinalEcho,      // carries out a buffered command, but the echo of its CR is lost
};

struct TGsiocByte {
    std::int64_t RealUs = 0;   // steady clock, when the emulator took or made the byte
    std::int64_t ClockMs = 0;  // the emulator's clock: when it came, or when it is due to go out
    bool FromHost = false;
    std::uint8_t Byte = 0;
};

class TGsiocBusEmulator {
public:
    // TheClock must be the clock of Adapters: replies are delayed on it.
    TGsiocBusEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, Clock& TheClock = SystemClock(),
                      std::string Description = "FT232R USB UART");
    ~TGsiocBusEmulator();
    TGsiocBusEmulator(const TGsiocBusEmulator&) = delete;
    TGsiocBusEmulator& operator=(const TGsiocBusEmulator&) = delete;

    TGsiocUnit& AddUnit(std::unique_ptr<TGsiocUnit> Unit);
    TScriptedGsiocUnit& AddScriptedUnit(int Id, std::map<char, std::string> Replies);

    // The fault acts on the unit's next Times selects (-1: until changed).
    void SetFault(int UnitId, TGsiocFault Fault, int Times = -1);
    // Each byte of the unit's immediate replies goes out this long after the byte that asked.
    void SetReplyByteDelay(int UnitId, std::int64_t Ms);

    // The adapter comes (again): a new pseudo-terminal under the same serial number.
    void Plug();
    // The adapter goes: the host's port hangs up.
    void Unplug();
    TPtySerialDevice& Device() const;

    std::vector<TGsiocByte> Log() const;
    // Grows with every byte the bus takes, makes or sends out.
    std::size_t Activity() const;
    std::string HostBytes() const;  // every byte from the host, in order
    std::vector<std::string> Refused() const;  // what each refused byte was, in order
    // Every byte the host wrote is taken and handled and every reply due by now has gone out:
    // a fake clock may move on without outrunning the bus.
    bool Settled() const;

private:
    struct TUnitSlot {
        std::unique_ptr<TGsiocUnit> Unit;
        TGsiocFault Fault = TGsiocFault::gfNone;
        int Times = -1;
        std::int64_t ByteDelayMs = 0;
    };
    enum class TState { stIdle, stSelected, stMute, stAwaitAck, stBuffered };
    struct TOutgoing {
        std::int64_t DueMs;
        std::size_t Count;
    };

    std::string Serve(std::string& Input);  // the adapter's protocol: one byte at a time
    // With FLock held: the reply to one byte and its delay.
    std::string Handle(std::uint8_t B, std::int64_t& DelayMs);
    std::string Select(std::uint8_t B);
    std::string StartImmediate(char Cmd, std::int64_t& DelayMs);
    std::string NextReplyByte(std::int64_t& DelayMs);
    std::string Echo(std::uint8_t B) const;
    std::string Refuse(std::uint8_t B, const char* Why);
    void LogByte(bool FromHost, std::uint8_t B, std::int64_t ClockMs);

    TPtyAdapterList& FAdapters;
    const std::string FSerialNumber;
    const std::string FDescription;
    Clock& FClock;
    std::atomic<TPtySerialDevice*> FDevice{nullptr};

    mutable std::mutex FLock;
    std::map<int, TUnitSlot> FUnits;
    TState FState = TState::stIdle;
    TUnitSlot* FSelected = nullptr;
    TGsiocFault FActiveFault = TGsiocFault::gfNone;  // the selected unit's fault for this exchange
    std::string FReply;        // the immediate reply being sent
    std::size_t FReplyPos = 0;
    std::string FBuffer;       // the buffered command being received
    std::vector<TGsiocByte> FLog;
    std::vector<std::string> FRefused;
    std::size_t FTakenThisPlug = 0;
    std::vector<TOutgoing> FOutgoingThisPlug;
};

} // namespace pellion::testing
