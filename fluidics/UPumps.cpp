#include "fluidics/UPumps.h"

#include "common/FReporter.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UFluidicsLog.h"
#include "fluidics/UFluidicsSettingsFile.h"
#include "platform/Clock.h"

#include <algorithm>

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
    const double rate = CountRate();
    if (rate == 0)
        return FDispVolBeforeChange;
    // The start is a fine reading plus the send's delay in whole ms, so just after the send it
    // can lie a little after now: the volume stays at what it was rather than show -0.000.
    return FDispVolBeforeChange + rate * std::max(0.0, FStopWatch.ElapsedSeconds() - FStartTime);
}

// While the state is unknown the pump does what its last start or stop told it, as far as
// anybody can tell: it took the command, only its answer was lost.
bool TCustomPump::CountsVolume() {
    TCSGuard guard(FStateLock);
    if (FPresumedRun != prNone && StateUnknown())
        return FPresumedRun == prRunning;
    return IsDispensing();
}

double TCustomPump::CountRate() {
    TCSGuard guard(FStateLock);
    if (!CountsVolume())
        return 0;
    const double perSecond = GetSpeedMLPerMin() / 60.0;
    return FDirection == pdWithdraw ? perSecond : -perSecond;
}

bool TCustomPump::StateUnknown() {
    TCSGuard guard(FStateLock);
    return FStateUnknown && Connected();
}

void TCustomPump::SetStateUnknown(bool Value) {
    TCSGuard guard(FStateLock);
    FStateUnknown = Value;
    if (!Value)
        FPresumedRun = prNone;
}

void TCustomPump::MarkAnswerLost() {
    TCSGuard guard(FStateLock);
    FStateUnknown = true;
    ++FAnswersLost;
}

std::uint64_t TCustomPump::AnswersLost() const {
    TCSGuard guard(FStateLock);
    return FAnswersLost;
}

bool TCustomPump::LostSince(std::uint64_t LostBefore) { return AnswersLost() != LostBefore && StateUnknown(); }

TCustomPump::TMoment TCustomPump::Now() const { return {FStopWatch.ElapsedSeconds(), CurrentClock().now()}; }

double TCustomPump::SentSeconds(const TMoment& Asked) {
    const std::int64_t sent = LastCommandSentMs();
    if (sent < Asked.Ms)  // nothing was written for this command
        return Asked.Seconds;
    return Asked.Seconds + double(sent - Asked.Ms) / 1000.0;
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

bool TCustomPump::StartNow() { return SendRunState(true); }

bool TCustomPump::StopNow() { return SendRunState(false); }

// The pump draws from the moment it takes the start command, when it was written, not from
// when its answer has been read back, and stops when it takes the stop: counted from the answer,
// every start would lose the exchange, and one answered late or not at all the whole wait. A
// start or stop whose answer never came is taken to have been done while the state is unknown.
// A pump that was drawing already has been counted all along.
bool TCustomPump::SendRunState(bool Run) {
    BankVolume();
    const TMoment asked = Now();
    const double before = DispensedVolume();
    const double rate = CountRate();
    const std::uint64_t lostBefore = AnswersLost();
    const bool done = Run ? DoStart() : DoStop();
    const bool lost = !done && LostSince(lostBefore);
    if (done || lost) {
        TCSGuard guard(FStateLock);
        const double sent = SentSeconds(asked);
        FDispVolBeforeChange = before + rate * (sent - asked.Seconds);
        FStartTime = sent;
        FPresumedRun = !lost ? prNone : Run ? prRunning : prStopped;
    }
    if (!done)
        return false;
    SetRunningState(Run);
    SetStateUnknown(false);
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
