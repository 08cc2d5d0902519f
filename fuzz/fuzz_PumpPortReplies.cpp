// What the pumps and the GSIOC bus send back, through the whole driver and the real D2XX
// calls, with an in-memory adapter in place of a pseudo-terminal. The input is:
//   a driver byte: 0 the Univentor syringe pump, 1 the Ismatec pump, 2 a GSIOC unit;
//   a command byte (which command of the driver's table; for GSIOC bit 0 a buffered command);
//   then replies, each a length byte and its bytes: the first is what already waits in the
//   receive queue when the command starts, each next one answers the next write.
// The drivers connect through their own probe (answered as a pump answers it) first. Whatever
// comes, every command ends (the leap clock runs each time-out out at once) with an answer
// that, once an end of stroke is taken out, has no blank or control character at either end
// (Univentor), no CR or LF (Ismatec) or only bytes below 128 (GSIOC), and the Univentor and
// Ismatec drivers write nothing but their commands and the query ("VER", "#") that puts a late
// answer back in step.

#include "fuzz/FuzzSerialDevice.h"
#include "fuzz/FuzzSupport.h"

#include "common/UCmnD2XX.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "fluidics/UIpcCmdDrvr.h"
#include "fluidics/UUniventorCmdDrvr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

using namespace pellion;
using pellion::fuzz::Fail;
using pellion::fuzz::TScriptedSerialSource;

namespace {

const char* const PortFuzzUnivCommands[] = {"VER", "STA", "RUN", "STP", "REW", "DIA"};
const char* const PortFuzzIpcCommands[] = {"#", "E", "!", "("};

TScriptedSerialSource& PortFuzzSource() {
    static const std::shared_ptr<TScriptedSerialSource> source = [] {
        fuzz::FuzzHome();
        fuzz::UseLeapClock();
        auto s = std::make_shared<TScriptedSerialSource>("PUMPFZ01");
        D2xxSetListSource(s);
        D2xxSetClock(fuzz::UseLeapClock());
        LoadD2xxLibrary();
        return s;
    }();
    return *source;
}

// The replies of the input after the two leading bytes.
std::deque<std::string> PortFuzzReplies(std::string_view Input) {
    std::deque<std::string> replies;
    while (!Input.empty()) {
        const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(Input[0]), Input.size() - 1);
        replies.emplace_back(Input.substr(1, n));
        Input.remove_prefix(1 + n);
    }
    return replies;
}

// Written is made only of the command and the query that puts a late answer back in step.
bool OnlyWritten(std::string_view Written, const std::string& Command, const std::string& Check) {
    while (!Written.empty()) {
        if (Written.starts_with(Command))
            Written.remove_prefix(Command.size());
        else if (Written.starts_with(Check))
            Written.remove_prefix(Check.size());
        else
            return false;
    }
    return true;
}

void Univentor(std::uint8_t Cmd, std::deque<std::string> Replies) {
    TScriptedSerialSource& source = PortFuzzSource();
    source.SetScript({"RS232 V2.0\r\n"});
    if (!FindUniventorPort())
        Fail("the Univentor probe was answered and still failed");
    std::string waiting;
    if (!Replies.empty()) {
        waiting = std::move(Replies.front());
        Replies.pop_front();
    }
    source.SetScript(std::move(Replies), std::move(waiting));
    const std::string cmd = PortFuzzUnivCommands[Cmd % std::size(PortFuzzUnivCommands)];
    std::string response;
    if (Cmd & 0x80) {
        GetUnivOutputBuffer(response, 3);
    } else {
        SendUniventorCmd(cmd, response);
        if (!OnlyWritten(source.Written(), cmd + "\r", "VER\r"))
            Fail("the Univentor driver wrote something other than its command and its check");
    }
    // An end of stroke that waited before the command comes as a line of its own ahead of the
    // answer; the pump takes it out, and keeps the last answer, before it judges the answer.
    TakeUnivEndOfStroke(response);
    KeepLastUnivAnswer(response);
    if (response.find_first_of("\r\n") != std::string::npos)
        Fail("a Univentor answer keeps a line end");
    if (!response.empty() && (static_cast<unsigned char>(response.front()) <= ' ' ||
                              static_cast<unsigned char>(response.back()) <= ' '))
        Fail("a Univentor answer keeps a blank or control character at an end");
    DisconnectUniventorPort();
}

void Ismatec(std::uint8_t Cmd, std::deque<std::string> Replies) {
    TScriptedSerialSource& source = PortFuzzSource();
    source.SetScript({"*", "IPC 1.0\r\n"});
    if (!ConnectIpcPort(1, false))
        Fail("the Ismatec probe was answered and still failed");
    std::string waiting;  // a purge before each command drops it
    if (!Replies.empty()) {
        waiting = std::move(Replies.front());
        Replies.pop_front();
    }
    source.SetScript(std::move(Replies), std::move(waiting));
    const std::string cmd = PortFuzzIpcCommands[Cmd % std::size(PortFuzzIpcCommands)];
    std::string reply;
    if (Cmd & 0x80) {
        IPC_Input(cmd);
    } else if (IPC_Inquire(cmd, reply) && reply.find_first_of("\r\n") != std::string::npos) {
        Fail("an Ismatec reply keeps a line end");
    }
    if (!OnlyWritten(source.Written(), "1" + cmd + "\r", "1#\r"))
        Fail("the Ismatec driver wrote something other than its command and its check");
    DisconnectIpcPort();
}

void Gsioc(std::uint8_t Cmd, std::deque<std::string> Replies) {
    TScriptedSerialSource& source = PortFuzzSource();
    std::string waiting;  // the port's settings purge it when the bus is opened
    if (!Replies.empty()) {
        waiting = std::move(Replies.front());
        Replies.pop_front();
    }
    source.SetScript(std::move(Replies), std::move(waiting));
    RestartGsiocUnit();
    FT_HANDLE handle = 0;
    if (FT_OpenEx("PUMPFZ01", FT_OPEN_BY_SERIAL_NUMBER, handle) != FT_OK || !ApplyPortSettings(handle, GsiocPortSettings))
        Fail("the in-memory adapter does not open as the bus");
    GsiocHandle() = handle;
    GsiocPortOpen() = true;
    std::string reply;
    if (Cmd & 1) {
        B_Cmd(20, "X100/50", reply);
        if (reply != "." && !reply.starts_with('#'))
            Fail("a buffered command answered neither done nor a failure");
    } else {
        I_Cmd(20, "M", reply);
        if (!reply.starts_with('#') &&
            std::any_of(reply.begin(), reply.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }))
            Fail("an immediate reply holds a byte with bit 7");
    }
    RestartGsiocUnit();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(Data) + 2, Size - 2);
    switch (Data[0] % 3) {
    case 0: Univentor(Data[1], PortFuzzReplies(input)); break;
    case 1: Ismatec(Data[1], PortFuzzReplies(input)); break;
    default: Gsioc(Data[1], PortFuzzReplies(input)); break;
    }
    return 0;
}
