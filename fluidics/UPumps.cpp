#include "fluidics/UPumps.h"

#include "common/FReporter.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UFluidicsLog.h"
#include "fluidics/UFluidicsSettingsFile.h"

namespace pellion {

// ---- TCustomPump

TCustomPump::TCustomPump() {
    FStopWatch.Reset();
}

std::int32_t TCustomPump::ErrorIndex() const {
    TCSGuard guard(FStateLock);
    return FErrorIndex;
}

std::string TCustomPump::ErrorStr() const {
    TCSGuard guard(FStateLock);
    if (FErrorIndex < 0 || std::size_t(FErrorIndex) >= FErrorStrs.size())
        return {};
    return FErrorStrs[std::size_t(FErrorIndex)];
}

std::int32_t TCustomPump::LastError() const {
    TCSGuard guard(FStateLock);
    return FLastError;
}

std::string TCustomPump::LastPumpErrorResponse() const {
    TCSGuard guard(FStateLock);
    return FLastPumpErrorResponse;
}

TPumpDirection TCustomPump::Direction() const {
    TCSGuard guard(FStateLock);
    return FDirection;
}

bool TCustomPump::ApparentEqualTruePumpDirection() const {
    TCSGuard guard(FStateLock);
    return FApparentEqualTruePumpDirection;
}

void TCustomPump::SetApparentEqualTruePumpDirection(bool Value) {
    {
        TCSGuard guard(FStateLock);
        FApparentEqualTruePumpDirection = Value;
    }
    if (Connected())
        SetDirection(Direction());
}

bool TCustomPump::GetOperational() {
    return Connected();
}

double TCustomPump::DispensedVolume() {
    TCSGuard guard(FStateLock);  // re-entrant: the model's state reads take it too
    const bool dispensing = IsDispensing();
    const double speed = dispensing ? GetSpeedMLPerMin() : 0;
    if (!dispensing)
        return FDispVolBeforeChange;
    const double pumped = speed * (FStopWatch.ElapsedSeconds() - FStartTime) / 60.0;
    return FDirection == pdWithdraw ? FDispVolBeforeChange + pumped : FDispVolBeforeChange - pumped;
}

void TCustomPump::BankVolume() {
    TCSGuard guard(FStateLock);
    FDispVolBeforeChange = DispensedVolume();
    FStartTime = FStopWatch.ElapsedSeconds();
}

void TCustomPump::SetSpeedMLPerMin(double) {
    BankVolume();
}

std::string TCustomPump::LostReason() const {
    TCSGuard guard(FStateLock);
    return FLostReason;
}

void TCustomPump::SetLost(const std::string& Reason) {
    {
        TCSGuard guard(FStateLock);
        FLostReason = Reason;
    }
    ReportEvent(ReportFailure, "Pump lost: " + Reason);
    FluidicsLog().Error("Pump lost: {}", Reason);
    SetConnected(false);
    BankVolume();
    StopWhenLost();
}

bool TCustomPump::WatchPort() {
    if (!Connected() || !PortGone())
        return false;
    SetLost(PortGoneReason);
    return true;
}

bool TCustomPump::StartNow() {
    BankVolume();
    // The pump draws from the moment it takes the start command, not from when its answer
    // has been read back: counted from the answer, every start would lose the exchange. A
    // pump that was drawing already has been counted all along.
    const bool drawing = IsDispensing();
    const double asked = FStopWatch.ElapsedSeconds();
    if (!DoStart())
        return false;
    if (!drawing) {
        TCSGuard guard(FStateLock);
        FStartTime = asked;
    }
    SetRunningState(true);
    return true;
}

bool TCustomPump::StopNow() {
    BankVolume();
    if (!DoStop())
        return false;
    SetRunningState(false);
    return true;
}

void TCustomPump::SetDirection(TPumpDirection Value) {
    BankVolume();
    const bool apparentIsTrue = ApparentEqualTruePumpDirection();
    const TPumpDirection sent = apparentIsTrue ? Value : (Value == pdWithdraw ? pdInfuse : pdWithdraw);
    if (!SetPumpDirection(sent))
        return;
    TCSGuard guard(FStateLock);
    FDirection = Value;
}

bool TCustomPump::SetError(std::int32_t Index, const std::string& Response) {
    std::string text;
    {
        TCSGuard guard(FStateLock);
        FErrorIndex = Index;
        if (Index == 0)
            return true;
        FLastError = Index;
        FLastPumpErrorResponse = Response;
        if (Index > 0 && std::size_t(Index) < FErrorStrs.size())
            text = FErrorStrs[std::size_t(Index)];
    }
    ReportEvent(0, text + " Pump response: " + Response);
    return false;
}

// ---- The settings file

void TCustomPump::SaveToFile(const std::string& FileName) {
    const std::string name = FileName.empty() ? FSettingsFileName : FileName;
    if (name.empty())
        throw Exception("Unvalid file name when saving pump settings");
    SaveHeaderedSettingsFile(name, PumpSettingsHeader, [this](TStream& Stream) { WriteToStream(Stream); });
}

void TCustomPump::LoadFromFile(const std::string& FileName) {
    ReadFromStream(*OpenHeaderedSettingsFile(FileName, PumpSettingsHeader));
}

} // namespace pellion
