#pragma once
// The Ismatec IPC-N peristaltic pump's command set over a claimed USB-serial adapter: commands
// are the pump's bus address, the command and CR; an input command is acknowledged with "*",
// an inquiry answered with a text ended by CR LF. With IpcSimulate the answers come from a
// simulation instead. Failures are reported through the event report and answered false.
// Thread-safe: each exchange (the write and its reply) holds IpcPortLock, so the pump window
// and the program runner never read each other's replies.

#include "common/UCmnD2XX.h"
#include "common/UCmnLocks.h"
#include "platform/D2xx.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

// An inquiry reply this long without its LF is no reply: a device streaming noise must not
// hold the caller.
constexpr std::size_t IpcInquiryReplyMax = 256;

// ---- Unit state ----

FT_HANDLE IpcHandle();  // 0: no port
TCmnCriticalSection& IpcPortLock();
const FT_PortSettings& IpcPortSettings();
std::int32_t IpcPumpAddress();
bool IpcSimulate();
// The adapter refused a write since it was claimed: unplugged, the pump is gone.
bool IpcPortLost();
// Whether the open port reports its adapter gone; never waits for a command on the line.
bool IpcPortGone();

// ---- Commands ----

// Writes the address, Cmd and CR. ERangeError for a character of Cmd above 255.
bool SendCmdToIPC(const std::string& Cmd);
// An input command; true when the pump acknowledged it with "*". Unanswered: it was written
// and no answer came, not even late: the pump may have taken it.
bool IPC_Input(const std::string& Cmd);
bool IPC_Input(const std::string& Cmd, bool& Unanswered);
// When the last command was written (ms on CurrentClock()): the pump takes it then, however
// late its answer comes.
std::int64_t IpcLastCmdSentMs();
// An inquiry; Reply is the answer without CR and LF.
bool IPC_Inquire(const std::string& Cmd, std::string& Reply);
// Stores Address and Simulate, then finds the adapter on which ProbeIpcPump succeeds.
bool ConnectIpcPort(std::int32_t Address, bool Simulate);
// "-", then "#" must be answered with a text beginning "IPC".
bool ProbeIpcPump();
void DisconnectIpcPort();

// The first characters the simulation accepts.
bool IpcSimulatedInput(std::string_view Cmd);
bool IpcSimulatedInquiry(std::string_view Cmd);

// Gathers an inquiry's reply from the bytes read one at a time.
class TIpcInquiryReply {
public:
    enum TState { irMore, irComplete, irTooLong };

    explicit TIpcInquiryReply(std::string Cmd) : FCmd(std::move(Cmd)) {}

    // Takes the next byte: complete on LF, on a reply of exactly "+", or on "-" to "E".
    TState Add(std::uint8_t Byte);
    // The reply so far, CR and LF left out, as text.
    std::string Text() const;

private:
    std::string FCmd;
    std::string FRaw;
    std::size_t FCount = 0;
};

} // namespace pellion
