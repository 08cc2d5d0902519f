// The Ismatec IPC-N peristaltic pump and the peristaltic base.

#include "fluidics/UPumps.h"

#include "common/FReporter.h"
#include "common/UCmnD2XX.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UIpcCmdDrvr.h"
#include "fluidics/UVolumeStrUtils.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

namespace pellion {

// ---- TCustomPeristalticPump

std::int32_t TCustomPeristalticPump::DiameterSpeedIndex() const {
    TCSGuard guard(FStateLock);
    return FDiameterSpeedIndex;
}

bool TCustomPeristalticPump::GetRunning() {
    TCSGuard guard(FStateLock);
    return FRunning;
}

void TCustomPeristalticPump::SetRunningState(bool Value) {
    TCSGuard guard(FStateLock);
    FRunning = Value;
}

// Stops the pump first; if that stop fails, nothing else is sent. After that it pushes the
// settings held in memory to the pump in a fixed order: tubing, calibrated maximum, speed,
// direction. The order matters because sending the tubing can replace the calibrated maximum with
// the table's value. The next line reads that maximum only after that has happened. The speed is
// then re-sent as a per mille of that maximum.
bool TCustomPeristalticPump::InitializePumpSettings() {
    if (!StopNow())
        return false;
    SetDiameterSpeedIndex(DiameterSpeedIndex());
    SetCalibratedMaxSpeed(CalibratedMaxSpeed());
    SetSpeedMLPerMin(SpeedMLPerMin());
    // The direction goes through SetDirection, so it is flipped when the apparent direction is not
    // the true one.
    SetDirection(pdWithdraw);
    return true;
}

// ---- TIsmatecIPC_N

namespace {

// The tubing the pump takes: inner diameter in mm and the maximum flow in ml/min.
constexpr double IsmatecTubing[][2] = {
    {0.13, 0.0387}, {0.19, 0.0655}, {0.25, 0.102}, {0.38, 0.216}, {0.44, 0.284}, {0.51, 0.376}, {0.57, 0.464},
    {0.64, 0.579},  {0.76, 0.8105}, {0.89, 1.09},  {0.95, 1.23},  {1.02, 1.41},  {1.09, 1.6},   {1.14, 1.74},
    {1.22, 1.98},   {1.3, 2.23},    {1.42, 2.63},  {1.52, 2.98},  {1.65, 3.47},  {1.75, 3.86},  {1.85, 4.27},
    {2.06, 5.17},   {2.29, 6.24},   {2.54, 7.48},  {2.8, 8.8},    {3.17, 10.9}};

// For example, Value 501 with Digits 5 gives "00501", and 64 with Digits 4 gives "0064".
std::string ZeroPadded(std::int64_t Value, int Digits) {
    return fmt::format("{:0{}d}", Value, Digits);
}

// The pump's settings as a block holds them, read whole before anything changes.
struct TIsmatecSettings {
    std::int32_t PumpID = 1;
    std::int32_t DiameterSpeedIndex = 0;
    double CalibratedMaxSpeed = 0;
    std::int32_t PerMillSpeed = 0;
    bool ApparentEqualTruePumpDirection = true;
    // True only for version 4 blocks, which are the only ones that store the simulate flag.
    bool HasSimulate = false;
    bool Simulate = false;
};

// Reads and checks the whole block before any member of the pump changes, so a bad file throws and
// leaves the pump as it was. By version: versions 1 and 2 carry a byte that is skipped, versions 2
// and up carry the direction flag, and version 4 adds the simulate flag. Version 3 has no skipped
// byte.
TIsmatecSettings ReadIsmatecSettings(TStream& Stream, std::size_t TubingCount) {
    TIsmatecSettings s;
    const std::uint16_t version = ReadBlockHeader(IsmatecBlockID, IsmatecBlockVersion, Stream);
    s.PumpID = ReadInt32(Stream);
    s.DiameterSpeedIndex = ReadInt32(Stream);
    if (s.DiameterSpeedIndex < 0 || std::size_t(s.DiameterSpeedIndex) >= TubingCount)
        throw EFileParserException("Tubing index " + IntToStr(s.DiameterSpeedIndex) + " is not in the tubing table");
    s.CalibratedMaxSpeed = ReadDouble(Stream);
    // Zero is kept (the pump then only stops); what no pump can have is refused.
    if (!std::isfinite(s.CalibratedMaxSpeed) || s.CalibratedMaxSpeed < 0 || s.CalibratedMaxSpeed > 1000)
        throw EFileParserException("Calibrated pump speed out of range");
    s.PerMillSpeed = ReadInt32(Stream);
    // Zero means stopped. Any other value must be 10..1000, the range SetSpeedMLPerMin sends.
    if (s.PerMillSpeed != 0 && (s.PerMillSpeed < 10 || s.PerMillSpeed > 1000))
        throw EFileParserException("Pump speed out of range");
    if (version == 1 || version == 2)
        ReadByte(Stream);
    if (version >= 2)
        s.ApparentEqualTruePumpDirection = ReadBool(Stream);
    if (version >= 4) {
        s.HasSimulate = true;
        s.Simulate = ReadBool(Stream);
    }
    return s;
}

} // namespace

// Only fills the tubing table; the settings file is read later, by LoadSettingsAtCreation.
TIsmatecIPC_N::TIsmatecIPC_N(std::string PumpSettingsFileName) {
    FSettingsFileName = std::move(PumpSettingsFileName);
    FillTubingTable();
}

void TIsmatecIPC_N::LoadSettingsAtCreation() {
    std::error_code error;
    // The error_code overload keeps exists() from throwing. With no name or no file, the defaults
    // stay without a report.
    if (FSettingsFileName.empty() || !std::filesystem::exists(FSettingsFileName, error))
        return;
    try {
        LoadFromFile(FSettingsFileName);
    } catch (const std::exception& e) {
        ReportEvent(0, std::string("Could not read pump settings: ") + e.what());  // the defaults stay
    }
}

void TIsmatecIPC_N::FillTubingTable() {
    FDiameterSpeedInfos.clear();
    // The minimum is a hundredth of the maximum, the speed at 10 per mille. For the 0.64 mm row
    // that is 0.00579 ml/min against 0.579.
    for (const auto& row : IsmatecTubing)
        FDiameterSpeedInfos.push_back({row[0], row[1] / 100, row[1]});
}

// Returns 0 when the D2XX library is not loaded, or when no port opens and the pump is not
// simulating. Only a real port clears the simulate flag and the lost reason. The result of
// InitializePumpSettings does not change the 1 returned.
std::int32_t TIsmatecIPC_N::Connect() {
    FStoredPumpID = 1;
    SetConnected(false);
    if (!D2xxLoaded())
        return 0;
    const bool simulate = Simulate();
    if (ConnectIpcPort(1, simulate)) {
        SetConnected(true);
        SetSimulate(false);
        TCSGuard guard(FStateLock);
        FLostReason.clear();
    } else if (simulate) {
        SetConnected(true);  // the driver simulates the answers
    } else {
        return 0;
    }
    InitializePumpSettings();
    return 1;
}

void TIsmatecIPC_N::Disconnect() {
    TCustomPeristalticPump::Disconnect();
    DisconnectIpcPort();
    SetConnected(false);
}

// A command the adapter would not even take, or a port that reports its adapter gone: the
// pump is gone (unplugged), not just unwilling.
bool TIsmatecIPC_N::Input(const std::string& Cmd) {
    // Set by the driver when the command was written but no answer came back.
    bool unanswered = false;
    if (IPC_Input(Cmd, unanswered))
        return true;
    if (unanswered)  // written, and no word came back: the pump may well have taken it
        MarkAnswerLost();
    // A simulated or already disconnected pump is never marked lost here. Otherwise WatchPort
    // still asks whether the port reports its adapter gone.
    if (IpcPortLost() && Connected() && !Simulate())
        SetLost("its adapter no longer takes commands");
    else
        WatchPort();
    return false;
}

bool TIsmatecIPC_N::PortGone() { return IpcPortGone(); }

std::int64_t TIsmatecIPC_N::LastCommandSentMs() { return IpcLastCmdSentMs(); }

bool TIsmatecIPC_N::DoStart() {
    if (!Input("H"))
        return false;
    // The running flag changes only when the pump acknowledged the command; SendRunState does the
    // volume accounting around it.
    SetRunningState(true);
    return true;
}

bool TIsmatecIPC_N::DoStop() {
    if (!Input("I"))
        return false;
    SetRunningState(false);
    return true;
}

bool TIsmatecIPC_N::SetPumpDirection(TPumpDirection Direction) {
    // Direction is already the one to send: SetDirection has applied the apparent-equals-true
    // flag.
    return Input(Direction == pdInfuse ? "J" : "K");
}

void TIsmatecIPC_N::SetPumpPanelEnabled(bool Value) {
    Input(Value ? "A" : "B");
}

std::int32_t TIsmatecIPC_N::PerMillSpeed() const {
    TCSGuard guard(FStateLock);
    return FPerMillSpeed;
}

std::int32_t TIsmatecIPC_N::SignificantSpeedDigits() const {
    TCSGuard guard(FStateLock);
    return FSignificantSpeedDigits;
}

void TIsmatecIPC_N::SetSpeedMLPerMin(double Value) {
    // The base banks the volume first, so everything pumped at the old speed is counted at the old
    // rate.
    TCustomPeristalticPump::SetSpeedMLPerMin(Value);
    Assert(Value >= 0, "Pump speed cannot be a negative value");
    const double maxSpeed = GetMaxSpeedMLPerMin();
    // A zero maximum (a damaged file) can only mean stopped; a ratio far above 1 is clamped
    // before rounding so that no speed overflows.
    const double ratio = maxSpeed > 0 ? std::min(Value / maxSpeed, 2.0) : 0.0;
    // Example: with a maximum of 0.579, a Value of 0.29 gives a ratio of 0.50086 and a per mille
    // of 501, sent as "S00501". A Value of 0.004 gives 7, which stops the pump. A Value of 2.0 is
    // clamped to a ratio of 2, giving 2000, which is clamped to 1000.
    std::int64_t perMill = Round(ratio * 1000);
    if (perMill <= 9) {
        StopNow();
        return;
    }
    perMill = std::clamp<std::int64_t>(perMill, 10, 1000);
    if (!Input("S" + ZeroPadded(perMill, 5)))
        return;
    // Stored only when the pump took the command; a failed send keeps the previous per mille.
    TCSGuard guard(FStateLock);
    FPerMillSpeed = std::int32_t(perMill);
}

double TIsmatecIPC_N::GetSpeedMLPerMin() {
    TCSGuard guard(FStateLock);
    // Example: 0.579 × 501 / 1000 = 0.290079 ml/min.
    return FCalibratedMaxSpeed * FPerMillSpeed / 1000;
}

double TIsmatecIPC_N::GetCalibratedMaxSpeed() {
    TCSGuard guard(FStateLock);
    return FCalibratedMaxSpeed;
}

double TIsmatecIPC_N::GetCalibratedMinSpeed() {
    return GetCalibratedMaxSpeed() / 100;
}

void TIsmatecIPC_N::SetDiameterSpeedIndex(std::int32_t Index) {
    // Throws before any state changes.
    if (Index < 0 || std::size_t(Index) >= FDiameterSpeedInfos.size())
        throw ERangeError();
    {
        TCSGuard guard(FStateLock);
        // Only a change of tubing brings the table's maximum; the tubing is sent regardless.
        if (Index != FDiameterSpeedIndex)
            FCalibratedMaxSpeed = FDiameterSpeedInfos[std::size_t(Index)].MaxSpeed;
        // Set whether or not the index changed. Setting the same index again keeps a calibrated
        // maximum the user may have changed.
        FDiameterSpeedIndex = Index;
    }
    if (Connected())
        SendTubingToPump(Index);
}

bool TIsmatecIPC_N::SendTubingToPump(std::int32_t Index) {
    if (Index < 0 || std::size_t(Index) >= FDiameterSpeedInfos.size())
        throw ERangeError();
    const TDiameterSpeedInfo& info = FDiameterSpeedInfos[std::size_t(Index)];
    // Rounded: 0.57 x 100 is 56.999... in binary.
    const std::int64_t target = Round(info.ID * 100);
    std::string reply;
    if (!IPC_Inquire("+", reply))
        return false;
    double current = 0;
    try {
        current = StrToVolume(reply) * 100;  // thousandths of a mm: "640" is 64
    } catch (const Exception&) {
        return false;
    }
    // A pump already within 1 of the target is left alone and keeps its calibrated maximum.
    if (std::fabs(double(target) - current) > 1) {
        if (!Input("+" + ZeroPadded(target, 4)))
            return false;
        TCSGuard guard(FStateLock);
        FCalibratedMaxSpeed = info.MaxSpeed;
    }
    std::int32_t digits = 0;
    // Failing here returns false even when the tubing was already changed above.
    if (!IPC_Inquire("[", reply) || !TryStrToInt(reply, digits) || digits < 0 || digits > 9)
        return false;
    TCSGuard guard(FStateLock);
    FSignificantSpeedDigits = digits;
    return true;
}

void TIsmatecIPC_N::SetCalibratedMaxSpeed(double Value) {
    const bool connected = Connected();
    if (connected) {
        // The digits first: rounded to digits not yet known, 0.579 would become 1.0.
        std::string reply;
        std::int32_t digits = 0;
        if (IPC_Inquire("[", reply) && TryStrToInt(reply, digits) && digits >= 0 && digits <= 9) {
            TCSGuard guard(FStateLock);
            FSignificantSpeedDigits = digits;
        }
    }
    // This is -1 when the pump never reported its digits, including while it is not connected.
    const std::int32_t digits = SignificantSpeedDigits();
    std::int64_t n = 0;
    {
        TCSGuard guard(FStateLock);
        // With unknown digits, or a value Round cannot take, the value is stored unrounded and n
        // stays 0. The 1e6 bound keeps Value × scale within range.
        if (digits < 0 || !std::isfinite(Value) || std::fabs(Value) > 1e6) {
            FCalibratedMaxSpeed = Value;
        } else {
            const double scale = std::pow(10.0, digits);
            // Example: 0.5794 with 3 digits gives n = 579, stored as 0.579 and sent as "!0579".
            n = Round(Value * scale);
            FCalibratedMaxSpeed = double(n) / scale;
        }
    }
    if (!connected)
        return;
    if (digits < 0) {
        ReportEvent(0, "Could not set calibrated max pump speed: the pump did not tell its speed digits");
        return;
    }
    Input("!" + ZeroPadded(n, 4));
    const double read = ReadMaxSpeedFromPump();
    const double set = GetCalibratedMaxSpeed();
    // Only a pump that holds more than the value set is reported. An unreadable answer reads as 0,
    // so it never triggers a report.
    if (set < read - 0.0001)
        ReportEvent(0, fmt::format("Could not set calibrated max pump speed. Set value = {}, Pump' response = {}",
                                   FloatToStrG(set, 6), FloatToStrG(read, 6)));
}

double TIsmatecIPC_N::ReadMaxSpeedFromPump() {
    std::string reply;
    // Returns 0 when the pump does not answer, or when its answer is not a number.
    if (!IPC_Inquire("!", reply))
        return 0;
    try {
        return StrToVolume(reply);
    } catch (const Exception&) {
        return 0;
    }
}

bool TIsmatecIPC_N::InitializePumpSettings() {
    if (!TCustomPeristalticPump::InitializePumpSettings())
        return false;
    // Sent only after the base initialisation succeeded, and its result is the result of the whole
    // call.
    return Input("L");
}

std::string TIsmatecIPC_N::GetDiameterSpeedString(std::int32_t Index) {
    // Uses the same range check as SetDiameterSpeedIndex.
    if (Index < 0 || std::size_t(Index) >= FDiameterSpeedInfos.size())
        throw ERangeError();
    const TDiameterSpeedInfo& info = FDiameterSpeedInfos[std::size_t(Index)];
    return "ID = " + FloatToStr(info.ID) + " mm (" + VolumeToStr(true, info.MaxSpeed) + ")";
}

void TIsmatecIPC_N::WriteToStream(TStream& Stream) {
    // The lock is held for the whole write, so the block is one consistent snapshot. It always
    // writes the version 4 layout: no skipped byte, the direction flag, then the simulate flag. It
    // stores the driver's pump address, not FStoredPumpID.
    TCSGuard guard(FStateLock);
    WriteBlockHeader(IsmatecBlockID, IsmatecBlockVersion, Stream);
    WriteInt32(IpcPumpAddress(), Stream);
    WriteInt32(FDiameterSpeedIndex, Stream);
    WriteDouble(FCalibratedMaxSpeed, Stream);
    WriteInt32(FPerMillSpeed, Stream);
    WriteBool(FApparentEqualTruePumpDirection, Stream);
    WriteBool(Simulate(), Stream);
}

void TIsmatecIPC_N::ReadFromStream(TStream& Stream) {
    const TIsmatecSettings s = ReadIsmatecSettings(Stream, FDiameterSpeedInfos.size());
    {
        TCSGuard guard(FStateLock);
        FStoredPumpID = s.PumpID;
        // With -1, the next call always sees a change of tubing. It then takes the table's maximum
        // and, when connected, sends the tubing. The file's own maximum replaces that table value
        // just below.
        FDiameterSpeedIndex = -1;
    }
    SetDiameterSpeedIndex(s.DiameterSpeedIndex);
    {
        TCSGuard guard(FStateLock);
        FCalibratedMaxSpeed = s.CalibratedMaxSpeed;
        // Held in memory only. A connected pump gets this speed at its next
        // InitializePumpSettings.
        FPerMillSpeed = s.PerMillSpeed;
        FApparentEqualTruePumpDirection = s.ApparentEqualTruePumpDirection;
    }
    // Older blocks leave the current simulate flag as it is.
    if (s.HasSimulate)
        SetSimulate(s.Simulate);
}

} // namespace pellion
