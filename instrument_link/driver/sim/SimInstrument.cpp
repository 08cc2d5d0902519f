// The simulated instrument's vendor requests: every request is logged as it arrived, the
// settings it carries are kept, and the status block echoes them (16-bit fields big-endian,
// as the instrument sends them).

#include "instrument_link/VendorRequests.h"
#include "instrument_link/driver/sim/SimulatedEzUsb.h"

#include <algorithm>

namespace pellion::kslnk {

namespace {

// Reads a word low byte first, or 0 when the pair runs past the end; e.g. {0x2C, 0x01} at 0 gives
// 300.
std::uint16_t Le16(const std::vector<std::uint8_t>& Bytes, std::size_t At) {
    return At + 1 < Bytes.size() ? std::uint16_t(Bytes[At] | (Bytes[At + 1] << 8)) : 0;
}

// The reply cut to the host's Length, with Moved the count kept; a shorter reply goes short and is
// never padded.
TSimAnswer In(std::vector<std::uint8_t> Bytes, std::size_t Length) {
    Bytes.resize(std::min(Bytes.size(), Length));
    const std::size_t moved = Bytes.size();
    return {TTransferStatus::tsCompleted, std::move(Bytes), moved};
}

// No IN data, and Moved is the size of the sent payload, so all of it counts as taken.
TSimAnswer Taken(const std::vector<std::uint8_t>& Out) {
    return {TTransferStatus::tsCompleted, {}, Out.size()};
}

} // namespace

std::vector<TSimRequest> TSimulatedEzUsbDevice::Requests() const {
    std::lock_guard guard(FLock);
    return FRequests;
}

TInstrumentStatus TSimulatedEzUsbDevice::Status() const {
    std::lock_guard guard(FLock);
    return FStatus;
}

void TSimulatedEzUsbDevice::SetStatusReply(std::vector<std::uint8_t> Bytes) {
    std::lock_guard guard(FLock);
    FStatusReply = std::move(Bytes);
}

void TSimulatedEzUsbDevice::SetTemperatureReply(std::vector<std::uint8_t> Bytes) {
    std::lock_guard guard(FLock);
    FTemperatureReply = std::move(Bytes);
}

// Stored in FStatus, so the words show in the echoed block unless a raw reply from SetStatusReply
// hides them.
void TSimulatedEzUsbDevice::SetTemperatureWords(std::uint16_t SetWord, std::uint16_t ActWord) {
    std::lock_guard guard(FLock);
    FStatus.AD_ReadSetTemp = SetWord;
    FStatus.AD_ReadActTemp = ActWord;
}

void TSimulatedEzUsbDevice::SetChamberAnswer(std::vector<std::uint8_t> Bytes) {
    std::lock_guard guard(FLock);
    FChamberAnswer = std::move(Bytes);
}

void TSimulatedEzUsbDevice::SetChamberWord(std::vector<std::uint8_t> Bytes) {
    std::lock_guard guard(FLock);
    FChamberWord = std::move(Bytes);
}

// Under FLock.
std::vector<std::uint8_t> TSimulatedEzUsbDevice::StatusBytes() const {
    // Setting an empty raw reply brings back the echo of FStatus.
    if (!FStatusReply.empty())
        return FStatusReply;
    std::array<std::uint8_t, TInstrumentStatus::Size> bytes = encodeRecord(FStatus);
    SwapStatusFields(bytes.data(), bytes.size());
    return {bytes.begin(), bytes.end()};
}

TSimAnswer TSimulatedEzUsbDevice::VendorOrClass(const TVendorOrClassRequest& Setup,
                                                const std::vector<std::uint8_t>& Out, std::size_t Length) {
    // Logged before dispatch, so stalled and unknown requests still show in Requests(). The lock
    // is released before InstrumentRequest, which takes the same non-recursive mutex.
    bool firmware = false;
    {
        std::lock_guard guard(FLock);
        FRequests.push_back({Setup, Out, Length});
        firmware = FFirmware;
    }
    return firmware ? InstrumentRequest(Setup, Out, Length) : OtherVendorOrClass(Setup, Out, Length);
}

TSimAnswer TSimulatedEzUsbDevice::InstrumentRequest(const TVendorOrClassRequest& Setup,
                                                    const std::vector<std::uint8_t>& Out, std::size_t Length) {
    std::unique_lock guard(FLock);
    TInstrumentStatus& st = FStatus;
    switch (Setup.Request) {
    case rqStatus: return In(StatusBytes(), Length);
    case rqSetMode: return Taken(Out);
    case rqXtalMode1:
    case rqXtalMode1 + 1:
    case rqXtalMode1 + 2:
        // Three consecutive codes select modes 1 to 3, and Value carries the data size high byte
        // first; e.g. rqXtalMode1 + 2 with Value 0x0400 gives mode 3, high 4, low 0.
        st.XTalMode = std::uint8_t(Setup.Request - rqXtalMode1 + 1);
        st.DataSizeHigh = std::uint8_t(Setup.Value >> 8);
        st.DataSizeLow = std::uint8_t(Setup.Value);
        return Taken(Out);
    case rqSetChamber:
        st.SettlingTime = std::uint8_t(Setup.Value);
        if (!Out.empty())
            st.ChamberAnswer = Out.front();
        return Taken(Out);
    case rqGetTemps: return In(FTemperatureReply, Length);
    case rqCheckChamber:
    case rqProbeChamber: return In(FChamberWord, Length);
    case rqSetSmplRatio:
        st.SamplingRatio = Setup.Value;
        return Taken(Out);
    case rqSetFrequencys:
        // Exactly 14 bytes: five excite, five measure, then two little-endian words. Any other
        // length stalls and changes nothing.
        if (Out.size() != 14)
            return {};
        std::copy_n(Out.begin(), 5, st.DDS_ExciteRec.begin());
        std::copy_n(Out.begin() + 5, 5, st.DDS_MeasureRec.begin());
        FDriveTime = Le16(Out, 10);
        FAfterDecayDelay = Le16(Out, 12);
        // Only the low byte is echoed, so a drive time of 300 (0x012C) shows as 44.
        st.ExciteTime = std::uint8_t(FDriveTime);
        st.AfterDecayDelay = std::uint8_t(FAfterDecayDelay);
        return Taken(Out);
    case rqSetDACsoPRly:
        // Exactly 8 bytes, or a stall. The fourth word keeps only its low byte as the relay state.
        if (Out.size() != 8)
            return {};
        st.DAC_SetMix_Ctrl = Le16(Out, 0);
        st.DAC_SetDDS_Ctrl = Le16(Out, 2);
        st.DAC_SetTempCtrl = Le16(Out, 4);
        st.SetRelayState = std::uint8_t(Le16(Out, 6));
        return Taken(Out);
    case rqStartDecayNoStatus:
    case rqStartDecay: {
        TSimAnswer answer = StartDecays(Setup);
        // Only the IN data is cut; Status, Moved, ReadyAt and Held pass on, so a paced answer
        // stays paced.
        answer.Data.resize(std::min(answer.Data.size(), Length));
        return answer;
    }
    case rqAbortDecay:
    case rqFifoReset:
        // FLock is held here, as HoldPacedAnswers needs. Decay reads not yet due lose their
        // outcome and end only on cancel, abort or reset.
        HoldPacedAnswers();
        FStream.Running = false;
        return Taken(Out);
    case rqSpiOverride:
    case rqTstMeasLgk:
    case rqTstFstMs: return Taken(Out);
    case rqGetPots: return In({st.HtcMaxCurrent, st.OverheatThreshold}, Length);
    case rqSetPots:
        if (Out.size() != 2)
            return {};
        st.HtcMaxCurrent = Out[0];
        st.OverheatThreshold = Out[1];
        return Taken(Out);
    case rqGetMemProbe: return In(std::vector<std::uint8_t>(Length, 0x5A), Length);
    case rqGetPcbVersion: return In({FPcbVersion}, Length);
    case rqChamberAnswer: return In(FChamberAnswer, Length);
    default:
        // Released first so an override that takes FLock does not deadlock.
        guard.unlock();
        return OtherVendorOrClass(Setup, Out, Length);
    }
}

} // namespace pellion::kslnk
