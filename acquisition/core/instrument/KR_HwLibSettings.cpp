// Status blocks and their mirror of what the instrument runs with, the download of the
// settings groups that changed, and the crystal selection.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

namespace pellion {

namespace {

constexpr std::uint32_t SettingsLockReportMs = 10000;

// Only the low nibble of the answer counts. A single set bit 0..3 gives crystals 1..4, the nibble
// 12 stays 12, and any other nibble (0 or another mix of bits) gives 0. For example, 0x34 has low
// nibble 4 and gives crystal 3.
std::uint8_t CrystalOfChamberAnswer(std::uint8_t Answer) {
    switch (Answer & 0x0F) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 12: return 12;
    default: return 0;
    }
}

// Inverse of CrystalOfChamberAnswer: crystals 1..8 become one set bit, so 3 gives 1 << 2 = 4, and
// 12 passes as 12. Every other value gives 0. Bits for crystals 5..8 lie above the low nibble, so
// a status reports them back as crystal 0.
std::int32_t ChamberBits(std::int32_t Crystal) {
    if (Crystal >= 1 && Crystal <= 8)
        return 1 << (Crystal - 1);
    return Crystal == 12 ? 12 : 0;
}

// A group's result: 0 is the group's own failure code, a negative one the library's (a lost
// device must reach HandleLinkFailure), anything else success.
std::int32_t GroupResult(std::int32_t LinkResult, std::int32_t FailureCode) {
    if (LinkResult == 0)
        return FailureCode;
    // Any positive count is folded to 1, so callers only need to compare with 1.
    return LinkResult < 0 ? LinkResult : 1;
}

} // namespace

// Tries a non-blocking enter first, so the log line appears only under contention. The blocking
// wait then gets SettingsLockReportMs. The destructor always calls Leave, because the constructor
// returns only once the lock is held.
TLinkDeviceOps::TSettingsGuard::TSettingsGuard(TLinkDeviceOps& Ops) : FLock(Ops.FSettingsLock) {
    if (!FLock.TryEnter()) {
        HwLibLog().DbgMsg("Waiting for SettingsLock");
        EnterCSLockEx(&FLock, SettingsLockReportMs);
    }
}

TLinkDeviceOps::TSettingsGuard::~TSettingsGuard() { FLock.Leave(); }

// The caller's record is encoded first, so bytes the link does not fill keep the caller's values.
// Size is clamped to the record size. Status is decoded and mirrored only for a positive result;
// otherwise it stays as passed. The link's result is returned unchanged.
std::int32_t TLinkDeviceOps::RequestStatus(TInstrumentStatus& Status, std::int32_t Size) {
    std::array<std::uint8_t, TInstrumentStatus::Size> bytes = encodeRecord(Status);
    const std::int32_t result = Link().DeviceStatus(bytes.data(), std::min<std::int32_t>(Size, bytes.size()));
    if (result > 0) {
        Status = decodeRecord<TInstrumentStatus>(bytes);
        MirrorStatus(Status);
    }
    return result;
}

// Returns 0 when no link is bound, without touching Status. Unlike RequestStatus, only a read of
// exactly Size bytes is decoded and mirrored. A short read is logged, Status is left unchanged and
// the count is returned.
std::int32_t TLinkDeviceOps::ReadLastStatus(TInstrumentStatus& Status, std::int32_t Size) {
    if (!FLink.Bound())
        return 0;
    std::array<std::uint8_t, TInstrumentStatus::Size> bytes = encodeRecord(Status);
    Size = std::min<std::int32_t>(Size, bytes.size());
    const std::int32_t count = Link().DeviceReadStatus(bytes.data(), Size);
    if (count == Size) {
        Status = decodeRecord<TInstrumentStatus>(bytes);
        MirrorStatus(Status);
    } else {
        HwLibLog().DbgMsg("_DevRdStat failed. Expected {} bytes in read but got {}", Size, count);
    }
    return count;
}

// -4 while FDecayStatusValid is false, with Status left unchanged. Otherwise the kept decay status
// is copied under the settings lock.
std::int32_t TLinkDeviceOps::GetDecayStatus(TInstrumentStatus& Status) {
    TSettingsGuard guard(*this);
    if (!FDecayStatusValid)
        return -4;
    Status = FDecayStatus;
    return 1;
}

// Overwrites the mirror of downloaded settings with what the instrument reports. The next
// SendChangedGroups then compares against the instrument's state, and a value reported differently
// from the one sent makes its group be sent again. The whole update runs under the lock, so
// readers never see half a status. DecayLength joins two bytes: DataSizeHigh 2 and DataSizeLow
// 0x10 give 2 * 256 + 16 = 528.
void TLinkDeviceOps::MirrorStatus(const TInstrumentStatus& Status) {
    TSettingsGuard guard(*this);
    TBinaryMeasSettings& m = FLastDownloaded;
    m.SetTemperature = Status.DAC_SetTempCtrl;
    m.TemperatureControlOn = Status.SetRelayState == 1;
    // The selected crystal and settling time come only from statuses. SelectCrystal compares
    // against them and does not set them itself.
    FSelectedCrystal = CrystalOfChamberAnswer(Status.ChamberAnswer);
    FSelectedSettlingTime = Status.SettlingTime;
    // DecayType and DecayAverage stay as downloaded: the decays of one measurement are requested
    // one at a time, so the status's average counts only the last request (1), not ours.
    m.DecayLength = std::uint16_t(Status.DataSizeHigh * 256 + Status.DataSizeLow);
    // A ratio of 0 has no sampling frequency: a garbled status keeps the ratio we sent.
    if (Status.SamplingRatio != 0)
        m.DecaySamplingRatio = Status.SamplingRatio;
    else
        HwLibLog().Error("The instrument's status gave a sampling ratio of 0; the downloaded ratio {} stays",
                         m.DecaySamplingRatio);
    m.DecayGain = Status.DAC_SetMix_Ctrl;
    m.XtalDriveGain = Status.DAC_SetDDS_Ctrl;
    // Frequency word and phase are both unpacked from the same DDS record. The measure record
    // feeds MixFreq and MixPhase below in the same way.
    m.XtalDriveFreq = ddsTuningWord(Status.DDS_ExciteRec);
    m.XtalDrivePhase = ddsPhase(Status.DDS_ExciteRec);
    m.XtalDriveTime = Status.ExciteTime;
    m.AfterDecayDelay = Status.AfterDecayDelay;
    m.MixFreq = ddsTuningWord(Status.DDS_MeasureRec);
    m.MixPhase = ddsPhase(Status.DDS_MeasureRec);
    m.HtcMaxCurrent = Status.HtcMaxCurrent;
    m.OverheatThreshold = Status.OverheatThreshold;
    // CurrentStatus returns this copy, and ProbeAndReadStatus uses it as the starting record of
    // the next request.
    FCurrentStatus = Status;
    // Only a status with SoftwareType 0 replaces the copy returned by BootStatus; other statuses
    // leave it as it was.
    if (Status.SoftwareType == 0)
        FBootStatus = Status;
}

void TLinkDeviceOps::GetLastDownloadedSettings(TBinaryMeasSettings& Settings) {
    TSettingsGuard guard(*this);
    Settings = FLastDownloaded;
}

// Sends the groups in a fixed order: DACs and relay, sampling ratio, frequencies, then temperature
// limits. A group is sent only when Force is set or one of its fields differs from Last. Returns 1
// when every sent group succeeded or none was needed. The lock is not taken; only the passed
// copies are compared.
std::int32_t TLinkDeviceOps::SendChangedGroups(const TBinaryMeasSettings& S, const TBinaryMeasSettings& Last,
                                                bool Force) {
    std::int32_t result = 1;
    auto send = [&result](bool Needed, auto&& Call, std::int32_t FailureCode) {
        if (!Needed)
            return;
        const std::int32_t group = GroupResult(Call(), FailureCode);
        if (group != 1)
            result = group;  // a failed group does not stop the later ones; the last failure counts
    };
    send(Force || S.DecayGain != Last.DecayGain || S.XtalDriveGain != Last.XtalDriveGain ||
             S.SetTemperature != Last.SetTemperature || S.TemperatureControlOn != Last.TemperatureControlOn,
         [&] {
             return Link().DeviceSetDACsoPRly(S.DecayGain, S.XtalDriveGain, S.SetTemperature,
                                              S.TemperatureControlOn ? 1 : 0);
         },
         hwDacsNotSet);
    send(Force || S.DecaySamplingRatio != Last.DecaySamplingRatio,
         [&] { return Link().DeviceSetSmplRatio(S.DecaySamplingRatio); }, hwSampleRatioNotSet);
    send(Force || S.XtalDriveFreq != Last.XtalDriveFreq || S.XtalDrivePhase != Last.XtalDrivePhase ||
             S.MixFreq != Last.MixFreq || S.MixPhase != Last.MixPhase || S.XtalDriveTime != Last.XtalDriveTime ||
             S.AfterDecayDelay != Last.AfterDecayDelay,
         [&] {
             return Link().DeviceSetFrequencys(S.XtalDriveFreq, S.XtalDrivePhase, S.MixFreq, S.MixPhase,
                                               S.XtalDriveTime, S.AfterDecayDelay);
         },
         hwFrequenciesNotSet);
    // Boards that do not tell their version have no limits to set; the group is never forced.
    send(FPcbVersion != 0 &&
             (S.HtcMaxCurrent != Last.HtcMaxCurrent || S.OverheatThreshold != Last.OverheatThreshold),
         [&] { return Link().DeviceSetPots(S.HtcMaxCurrent, S.OverheatThreshold); }, hwTempLimitsNotSet);
    return result;
}

// The mirror is copied under the lock, but the groups are sent without it held. Only a fully
// successful download replaces the mirror. After any failure the old mirror stays, so every
// changed group, including those that did succeed, is sent again next time.
std::int32_t TLinkDeviceOps::DownloadChangedSettings(const TBinaryMeasSettings& Settings) {
    // This position is what GetTraceValues reports if the download fails.
    FProgramTrace = 14;
    TBinaryMeasSettings last;
    GetLastDownloadedSettings(last);
    const std::int32_t result = SendChangedGroups(Settings, last, FForceSettingsDownload);
    if (result == 1) {
        {
            TSettingsGuard guard(*this);
            FLastDownloaded = Settings;
        }
        // Cleared only after full success, so a forced download is repeated after a failure.
        FForceSettingsDownload = false;
    }
    return result;
}

// The probe word goes in and out through FChamberProbe and is stored back whatever the result. A
// probe result of 0 or less returns at once, before any status is read. Settings is filled from
// the mirror that RequestStatus has just refreshed, and only when bytes came back. Returns 1 only
// for a status of exactly FStatusSize bytes, otherwise the raw count.
std::int32_t TLinkDeviceOps::ProbeAndReadStatus(bool ProbeChamber, TBinaryMeasSettings& Settings) {
    if (ProbeChamber) {
        std::uint16_t probe = FChamberProbe;
        const std::int32_t probed = Link().DeviceProbeChamber(&probe);
        FChamberProbe = probe;
        if (probed <= 0)
            return probed;
    }
    TInstrumentStatus status = CurrentStatus();
    const std::int32_t count = RequestStatus(status, FStatusSize);
    if (count > 0)
        GetLastDownloadedSettings(Settings);
    return count == FStatusSize ? 1 : count;
}

// Settings is both input and output: it is downloaded, then overwritten with the mirror of the
// status read afterwards. The status step runs only after a positive download result. Whichever
// result ends the sequence goes to HandleLinkFailure.
std::int32_t TLinkDeviceOps::DownloadSettingsAndReadStatus(bool ProbeChamber, TBinaryMeasSettings& Settings) {
    FProgramTrace = 19;
    std::int32_t result = DownloadChangedSettings(Settings);
    if (result > 0)
        result = ProbeAndReadStatus(ProbeChamber, Settings);
    HandleLinkFailure(result);
    return result;
}

// Disconnects only for 0 and for the lost-device code. Every other value, including other negative
// codes, only passes through.
void TLinkDeviceOps::HandleLinkFailure(std::int32_t Result) {
    if (Result == 0) {
        Disconnect();
        HwLibLog().DbgMsg("ERROR: DLL_IO - Function Denied");
    } else if (Result == KSLNK_ERR_LOST_DEVICE) {
        Disconnect();
        HwLibLog().DbgMsg("ERROR: DLL_IO - Device Lost, Please disconnect and try again");
    }
}

// Nothing is sent when both values match the last mirrored status and no forced download is
// pending. That check runs under the lock; the link call runs outside it.
std::int32_t TLinkDeviceOps::SelectCrystal(std::int32_t Crystal, std::int32_t SettlingTime) {
    {
        TSettingsGuard guard(*this);
        if (Crystal == FSelectedCrystal && SettlingTime == FSelectedSettlingTime && !FForceSettingsDownload)
            return 1;
    }
    // A crystal outside 1..8 and 12 is sent as chamber bits 0. A link result of 0 becomes
    // hwCrystalNotSelected, a negative one passes through unchanged.
    const std::int32_t result = GroupResult(Link().DeviceSetChmbrByte(ChamberBits(Crystal), SettlingTime),
                                            hwCrystalNotSelected);
    if (result == 1)
        HwLibLog().DbgMsg("  Chamber selected");
    else
        HwLibLog().DbgMsg("ERROR: Failed to select crystal in chamber.");
    return result;
}

// Each accessor here returns a copy taken under the settings lock, so the value comes from one
// whole MirrorStatus.
std::uint8_t TLinkDeviceOps::SelectedCrystal() {
    TSettingsGuard guard(*this);
    return FSelectedCrystal;
}

std::uint8_t TLinkDeviceOps::SelectedSettlingTime() {
    TSettingsGuard guard(*this);
    return FSelectedSettlingTime;
}

TInstrumentStatus TLinkDeviceOps::CurrentStatus() {
    TSettingsGuard guard(*this);
    return FCurrentStatus;
}

TInstrumentStatus TLinkDeviceOps::BootStatus() {
    TSettingsGuard guard(*this);
    return FBootStatus;
}

} // namespace pellion
