#include "fluidics/UIpcCmdDrvr.h"

#include "common/FReporter.h"
#include "fluidics/UUniventorCmdDrvr.h"  // CmdToPumpBytes, PumpBytesToStr
#include "fluidics/UVolumeStrUtils.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <atomic>
#include <memory>

namespace pellion {

namespace {

constexpr std::int32_t ReportIpcTraffic = 5;

// The handle is guarded by the port lock; address and simulation are read without it.
FT_HANDLE ipcHandle = 0;
bool ipcProbing = false;
std::atomic<bool> ipcPortLost{false};  // a probe asks an adapter that may hold no pump nothing more
std::atomic<std::int32_t> pumpAddress{0};
std::atomic<bool> simulate{false};
std::atomic<std::int64_t> lastCmdSentMs{0};

const std::shared_ptr<TCmnCriticalSection>& IpcPortLockPtr() {
    static const std::shared_ptr<TCmnCriticalSection> lock = std::make_shared<TCmnCriticalSection>();
    return lock;
}

bool FirstCharIn(std::string_view Cmd, std::string_view Set) {
    return !Cmd.empty() && Set.find(Cmd.front()) != std::string_view::npos;
}

// One byte within the read time-out; the layer answers a time-out with no byte at all.
bool ReadByte(std::uint8_t& Byte) { return D2xxRead(ipcHandle, {&Byte, 1}) == 1; }

std::string RefusalOf(std::uint8_t Byte) {
    if (Byte == '*')
        return {};
    if (Byte == 0)
        return "Null character in return buffer";
    return PumpBytesToStr(std::string(1, char(Byte)));
}

std::string InputRefusal(bool& Unanswered);

// The identification's answer begins so; no other answer does.
constexpr std::string_view IdentificationMark = "IPC";

bool WriteIpcText(const std::string& Text) {
    const std::string bytes = CmdToPumpBytes(Text);
    const std::span<const std::uint8_t> buffer(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return D2xxWrite(ipcHandle, buffer) == bytes.size();
}

// After a command went unanswered within the read time-out its answer may still come and would
// answer the next command. The pump answers in order: an identification asked now is answered
// after whatever it still owes, so what comes before "IPC" is the late answer, and the line is
// in step again once it came. With the port lock held. Late: the acknowledgement byte that came
// ("*" accepted, any other refused), 0 when none. False when the identification did not come.
bool ResyncIpc(std::uint8_t& Late) {
    Late = 0;
    ReportEvent(ReportIpcTraffic, "IPC_Inquire # to put the replies back in step");
    if (!WriteIpcText(IntToStr(pumpAddress) + "#\r"))  // no purge: the late answer may be waiting
        return false;
    std::string line;
    for (std::size_t count = 0; count < 4 * IpcInquiryReplyMax; ++count) {
        std::uint8_t byte = 0;
        if (!ReadByte(byte))
            return false;
        if (byte == '\n') {
            if (line.starts_with(IdentificationMark))
                return true;
            line.clear();  // a late inquiry answer
        } else if (byte != '\r') {
            if (line.empty() && byte == '*')
                Late = byte;  // an acknowledgement stands alone
            else if (line.empty() && byte == '#' && Late == 0)
                Late = byte;
            else
                line += char(byte);
        }
    }
    return false;
}

bool SimulatedInquiry(const std::string& Cmd, std::string& Reply) {
    if (Cmd == "+")
        Reply = "640";
    else if (Cmd == "!")
        Reply = VolumeToStr(true, 0.579);
    else if (Cmd == "[")
        Reply = "4";
    return IpcSimulatedInquiry(Cmd);
}

} // namespace

FT_HANDLE IpcHandle() {
    TCSGuard guard(*IpcPortLockPtr());
    return ipcHandle;
}

TCmnCriticalSection& IpcPortLock() { return *IpcPortLockPtr(); }

const FT_PortSettings& IpcPortSettings() {
    // 9600 baud, 8 data bits, 1 stop bit, no parity, no flow control, RTS and DTR low.
    static const FT_PortSettings settings{.BaudRate = 9600, .DataBits = FT_BITS_8, .StopBits = FT_STOP_BITS_1,
                                          .Parity = FT_PARITY_NONE, .Flow = FT_FLOW_NONE,
                                          .TimeOutRead = 500, .TimeOutWrite = 500};
    return settings;
}

std::int32_t IpcPumpAddress() { return pumpAddress; }

bool IpcSimulate() { return simulate; }

bool IpcPortLost() { return ipcPortLost; }

bool IpcPortGone() { return !simulate && D2xxPortGone(ipcHandle, *IpcPortLockPtr()); }

bool IpcSimulatedInput(std::string_view Cmd) { return FirstCharIn(Cmd, "!#(+-?@ABEHIJKLS"); }

bool IpcSimulatedInquiry(std::string_view Cmd) { return FirstCharIn(Cmd, "!#(+-?@ABEHIJKLS["); }

TIpcInquiryReply::TState TIpcInquiryReply::Add(std::uint8_t Byte) {
    ++FCount;
    if (Byte == '\n')
        return irComplete;
    if (Byte == '*' && FRaw.empty())  // an input's acknowledgement that came late: no answer begins so
        return FCount >= IpcInquiryReplyMax ? irTooLong : irMore;
    if (Byte != '\r')
        FRaw += char(Byte);
    if (FRaw == "+" || (FCmd == "E" && FRaw == "-"))
        return irComplete;
    return FCount >= IpcInquiryReplyMax ? irTooLong : irMore;
}

std::string TIpcInquiryReply::Text() const { return PumpBytesToStr(FRaw); }

namespace {

// The acknowledgement of an input command: empty when it is "*", else why not. One that does
// not come in time is asked after (ResyncIpc): a late "*" still accepts the command; when none
// came at all, Unanswered.
std::string InputRefusal(bool& Unanswered) {
    std::uint8_t byte = 0;
    if (ReadByte(byte))
        return RefusalOf(byte);
    std::uint8_t late = 0;
    if (!ipcProbing)
        ResyncIpc(late);
    if (late == 0) {
        Unanswered = true;
        return "Read_USB_Device_Buffer failed";
    }
    ReportEvent(ReportIpcTraffic, "IPC_Input acknowledgement came late");
    return RefusalOf(late);
}

} // namespace

bool SendCmdToIPC(const std::string& Cmd) {
    if (!D2xxLoaded()) {
        ReportEvent(ReportFailure, "Could not do SendCmdToIPC since FTD_DLL not loaded");
        return false;
    }
    const std::string text = IntToStr(pumpAddress) + Cmd + '\r';
    const std::string bytes = CmdToPumpBytes(text);
    TCSGuard guard(*IpcPortLockPtr());
    // Bytes already waiting answer no command of ours yet: a reply that came after its
    // command gave up must not be taken for this one's.
    D2xxPurgeRx(ipcHandle);
    const std::span<const std::uint8_t> buffer(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (D2xxWrite(ipcHandle, buffer) != bytes.size()) {
        ReportEvent(ReportFailure, "Could not do SendCmdToIPC (Cmd = " + text + ") since Write_USB_Device_Buffer failed");
        ipcPortLost = !ipcProbing;
        return false;
    }
    lastCmdSentMs = CurrentClock().now();
    return true;
}

std::int64_t IpcLastCmdSentMs() { return lastCmdSentMs; }

bool IPC_Input(const std::string& Cmd) {
    bool unanswered = false;
    return IPC_Input(Cmd, unanswered);
}

bool IPC_Input(const std::string& Cmd, bool& Unanswered) {
    Unanswered = false;
    std::string refusal;
    if (!D2xxLoaded()) {
        refusal = "FTD DLL not loaded";
    } else if (simulate) {
        if (!IpcSimulatedInput(Cmd))
            refusal = "not accepted by the simulation";
    } else {
        TCSGuard guard(*IpcPortLockPtr());  // the acknowledgement belongs to this command
        refusal = SendCmdToIPC(Cmd) ? InputRefusal(Unanswered) : "SendCmdToIPC failed";
    }
    if (refusal.empty())
        ReportEvent(ReportIpcTraffic, "IPC_Input " + Cmd + " (OK)");
    else
        ReportEvent(ReportIpcTraffic, "IPC_Input " + Cmd + " Command failed (" + refusal + ")");
    return refusal.empty();
}

bool IPC_Inquire(const std::string& Cmd, std::string& Reply) {
    if (simulate)
        return SimulatedInquiry(Cmd, Reply);
    TCSGuard guard(*IpcPortLockPtr());  // the reply belongs to this inquiry
    if (!SendCmdToIPC(Cmd))
        return false;
    TIpcInquiryReply reply(Cmd);
    Reply.clear();
    for (;;) {
        std::uint8_t byte = 0;
        const TIpcInquiryReply::TState state = ReadByte(byte) ? reply.Add(byte) : TIpcInquiryReply::irTooLong;
        Reply = reply.Text();
        if (state == TIpcInquiryReply::irComplete)
            break;
        if (state == TIpcInquiryReply::irTooLong) {
            ReportEvent(ReportFailure, "Could not do IPC_Inquire (Cmd = " + Cmd + ") since Read_USB_Device_Buffer failed");
            if (!ipcProbing) {
                std::uint8_t late = 0;
                ResyncIpc(late);
            }
            return false;
        }
    }
    ReportEvent(ReportIpcTraffic, "IPC_Inquire " + Cmd + " Resp = " + Reply);
    return true;
}

bool ProbeIpcPump() {
    std::string answer;
    return IPC_Input("-") && IPC_Inquire("#", answer) && answer.starts_with("IPC");
}

bool ConnectIpcPort(std::int32_t Address, bool Simulate) {
    TCSGuard guard(*IpcPortLockPtr());
    pumpAddress = Address;
    simulate = Simulate;
    struct TProbing {
        TProbing() { ipcProbing = true; }
        ~TProbing() { ipcProbing = false; }
    } const probing;
    const bool found = FindAndClaimFTDevice(ipcHandle, IpcPortSettings(), IpcPortLockPtr(), [] { return ProbeIpcPump(); });
    if (found)
        ipcPortLost = false;
    return found;
}

void DisconnectIpcPort() {
    if (simulate)
        return;
    TCSGuard guard(*IpcPortLockPtr());
    if (ipcHandle != 0)
        D2xxClose(ipcHandle);
    ipcHandle = 0;
}

} // namespace pellion
