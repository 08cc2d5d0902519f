// The Univentor syringe pump: commands, syringes, emptying and the status reads while running.

#include "fluidics/UPumps.h"

#include "common/FReporter.h"
#include "common/UCmnUtilMessages.h"
#include "common/UCmnD2XX.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UUniventorCmdDrvr.h"
#include "platform/Clock.h"

#include <cmath>
#include <filesystem>

namespace pellion {

namespace {

// The strokes and volumes the pump accepts; a reading outside is no syringe.
constexpr double MinStrokeLengthInMm = 40;
constexpr double MaxStrokeLengthInMm = 90;
constexpr std::int32_t MinStrokeVolumeInUl = 1000;
constexpr std::int32_t MaxStrokeVolumeInUl = 50000;
// Period of the timer that starts a status read while the pump runs.
constexpr std::int64_t StatusIntervalMs = 1000;
// How often EmptyAndWait checks whether the emptying has ended.
constexpr std::int64_t EmptyPollMs = 100;
// 1 ml/h is 1000 µl per 60 min, so 120 ml/h times this is 2000 µl/min.
constexpr double MlPerHourToUlPerMin = 16.666666666666668;

const char* const UniventorErrorTexts[] = {
    "No error",
    "Syringe parameters stored in pump do not match those stored on PC. Check that right syringes are installed.",
    "Could not get stored stroke length from pump",
    "Could not get stored stroke volume from pump",
    "Failed to start pump",
    "Failed to stop pump",
    "Failed to set pump stroke length",
    "Failed to set pump stroke volume",
    "Failed to get stroke volume or length from pump",
    "Failed to issue Empty command",
    "Failed to set speed",
    "Failed to read settings from file",
    "Unknown error when pump running",
    "Unknown error when pump is still",
    "Failed to clear preset volume accumulator",
    "Failed to clear volume accumulator",
};

// The pump's settings as a block holds them, read whole before anything changes.
struct TUniventorSettings {
    std::int32_t SpeedInUlPerMin = 0;
    double CustomStrokeLengthInMm = 0;
    std::int32_t CustomStrokeVolumeInUl = 0;
    std::int32_t SyringeIndex = 0;
    // Stays false for a version-0 block, so loading it leaves the current criterion alone.
    bool HasCriterion = false;
    std::int32_t Criterion = 0;
};

// Reads one settings block and checks each value before returning, so a bad file throws without
// changing the pump. A block of version 0 or 1 has one extra byte after the syringe index, which
// is skipped. Version 0 stops there with HasCriterion false. Later versions add the criterion,
// which must be 0 or 1.
TUniventorSettings ReadUniventorSettings(TStream& Stream, std::size_t ModelCount) {
    TUniventorSettings s;
    const std::uint16_t version = ReadBlockHeader(UniventorBlockID, UniventorBlockVersion, Stream);
    s.SpeedInUlPerMin = ReadInt32(Stream);
    if (s.SpeedInUlPerMin < 0)
        throw EFileParserException("Pump speed out of range");
    s.CustomStrokeLengthInMm = ReadDouble(Stream);
    s.CustomStrokeVolumeInUl = ReadInt32(Stream);
    // Only a stroke the pump itself could report is a syringe: anything else would be refused
    // when sent to the pump, after part of the file had been applied.
    if (!(s.CustomStrokeLengthInMm >= MinStrokeLengthInMm && s.CustomStrokeLengthInMm <= MaxStrokeLengthInMm) ||
        s.CustomStrokeVolumeInUl < MinStrokeVolumeInUl || s.CustomStrokeVolumeInUl > MaxStrokeVolumeInUl)
        throw EFileParserException("Syringe stroke out of range");
    s.SyringeIndex = ReadInt32(Stream);
    if (s.SyringeIndex < 0 || std::size_t(s.SyringeIndex) >= ModelCount)
        throw EFileParserException("Syringe model " + IntToStr(s.SyringeIndex) + " is not known");
    // The skipped byte exists only in blocks older than version 2.
    if (version < 2)
        ReadByte(Stream);
    if (version == 0)
        return s;
    s.HasCriterion = true;
    s.Criterion = ReadInt32(Stream);
    if (s.Criterion != 0 && s.Criterion != 1)
        throw Exception("Unknown Empty Syringe Criterion.");
    return s;
}

} // namespace

TUniventorPump::TUniventorPump(std::string PumpSettingsFileName) {
    FSettingsFileName = std::move(PumpSettingsFileName);
    FErrorStrs.assign(std::begin(UniventorErrorTexts), std::end(UniventorErrorTexts));
    // Slot 0, "Custom", is the one model whose stroke can change: the setters,
    // InitializePumpSettings and ReadFromStream write into it, and WriteToStream saves only this
    // slot's stroke.
    FSyringeModels = {{"Custom", 75.0, 40000},
                      {"Hamilton Gastight 1025 (25 ml)", 60.0, 25000},
                      {"Unolok 50 ml disposable", 75.0, 50000},
                      {"CODAN 50 ml disposable", 82.0, 50000}};
    FCurrentSyringeModel = FSyringeModels[0];
    // Without a main loop no timer is made, so running status is never polled and
    // StatusThreadEnded never runs.
    if (EventLoop* loop = MainEventLoop()) {
        FUniTimer = std::make_unique<PeriodicTick>(*loop, StatusIntervalMs, [this] { CheckWhileRunning(); });
        FUniTimer->setEnabled(true);
    }
}

TUniventorPump::~TUniventorPump() {
    BeforeShutdown();  // the thread and the timer go before the members they use
}

// The timer is reset first so that CheckWhileRunning cannot start a new thread while the current
// one is shut down. Its terminate handler is detached before Shutdown.
void TUniventorPump::BeforeShutdown() {
    FUniTimer.reset();
    if (FCheckRunningStatusThread) {
        FCheckRunningStatusThread->DetachOnTerminate();
        FCheckRunningStatusThread->Shutdown();
        FCheckRunningStatusThread.reset();
    }
}

// An existing file is loaded, and a read failure becomes an error instead of an exception. A
// missing file is created from the current values. A failing exists() counts as missing, so the
// file is then written.
void TUniventorPump::LoadSettingsAtCreation() {
    if (FSettingsFileName.empty())
        return;
    std::error_code error;
    if (std::filesystem::exists(FSettingsFileName, error)) {
        try {
            LoadFromFile(FSettingsFileName);
        } catch (const std::exception&) {
            SetError(11, "Could not read file: " + FSettingsFileName);
        }
        return;
    }
    try {
        SaveToFile(FSettingsFileName);
    } catch (const std::exception& e) {
        ReportEvent(0, std::string("Could not save pump settings: ") + e.what());
    }
}

// ---- Properties

std::int32_t TUniventorPump::SyringeIndex() const {
    TCSGuard guard(FStateLock);
    return FCurrentSyringeIndex;
}

double TUniventorPump::StrokeLengthInMm() const {
    TCSGuard guard(FStateLock);
    return FCurrentSyringeModel.StrokeLengthInMm;
}

std::int32_t TUniventorPump::StrokeVolumeInUl() const {
    TCSGuard guard(FStateLock);
    return FCurrentSyringeModel.StrokeVolumeInUl;
}

TUniventorPump::TEmptySyringesCriterion TUniventorPump::EmptySyringesCriterion() const {
    TCSGuard guard(FStateLock);
    return FEmptySyringesCriterion;
}

void TUniventorPump::SetEmptySyringesCriterion(TEmptySyringesCriterion Value) {
    TCSGuard guard(FStateLock);
    FEmptySyringesCriterion = Value;
}

std::string TUniventorPump::SyringeModelString(std::int32_t Index) const {
    if (Index < 0 || std::size_t(Index) >= FSyringeModels.size())
        throw ERangeError();
    return FSyringeModels[std::size_t(Index)].Name;
}

// Every state read or write takes FStateLock, because the status thread and the main thread both
// use the state.
TUniventorPump::TUniState TUniventorPump::UniState() const {
    TCSGuard guard(FStateLock);
    return FUniState;
}

// Every change of state can start or end the count: the volume so far is banked first, under
// the same lock, so that no reader sees the new state with the old start time.
void TUniventorPump::SetUniState(TUniState Value) {
    TCSGuard guard(FStateLock);
    // The volume must be banked before FUniState changes.
    BankVolume();
    // The start time is set only on entry to usEmptying, so setting usEmptying again does not
    // restart the timeout.
    if (Value == usEmptying && FUniState != usEmptying)
        FEmptyingSinceMs = CurrentClock().now();
    FUniState = Value;
}

TUniventorPump::TToDoIfReachedLimit TUniventorPump::ToDoIfReachedLimit() const {
    TCSGuard guard(FStateLock);
    return FToDoIfReachedLimit;
}

std::int32_t TUniventorPump::SpeedInUlPerMin() const {
    TCSGuard guard(FStateLock);
    return FSpeedInUlPerMin;
}

// Converts the stored µl/min to ml/min, so 2500 becomes 2.5.
double TUniventorPump::GetSpeedMLPerMin() {
    return SpeedInUlPerMin() / 1000.0;
}

// A stroke of 75 mm and 40000 µl gives 40000 * 6 / 75 / 1000 = 3.2 ml/min. A length of zero or NaN
// gives 0, which SetSpeedMLPerMin treats as "stop".
double TUniventorPump::GetMaxSpeedMLPerMin() {
    TCSGuard guard(FStateLock);
    const TSyringeModel& syringe = FCurrentSyringeModel;
    if (!(syringe.StrokeLengthInMm > 0))
        return 0;
    return double(syringe.StrokeVolumeInUl) * 6 / syringe.StrokeLengthInMm / 1000;
}

// Always one thousandth of the maximum: 0.0032 ml/min for the example above.
double TUniventorPump::GetMinSpeedMLPerMin() {
    return GetMaxSpeedMLPerMin() / 1000;
}

// Emptying counts as running, so status reads continue during it. IsDispensing counts only a
// forward run.
bool TUniventorPump::GetRunning() {
    const TUniState state = UniState();
    return state == usEmptying || state == usRunning;
}

bool TUniventorPump::IsDispensing() {
    return UniState() == usRunning;
}

void TUniventorPump::SetRunningState(bool Value) {
    SetUniState(Value ? usRunning : usIdle);
}

// ---- Connection

std::int32_t TUniventorPump::Connect() {
    SetStateUnknown(true);  // a new connection knows nothing of what the pump does: it is stopped
    // If no port is found and simulation is on, the pump still counts as connected and the
    // initialization result is ignored. Without a port or simulation, Connect returns 0.
    if (FindUniventorPort()) {
        {
            TCSGuard guard(FStateLock);
            // A fresh connection clears the reason recorded when the pump was last lost.
            FLostReason.clear();
        }
        SetConnected(true);
        SetSimulate(false);
        return InitializePumpSettings() ? 1 : -25;
    }
    if (!Simulate())
        return 0;
    SetConnected(true);
    InitializePumpSettings();
    return 1;
}

void TUniventorPump::Disconnect() {
    // The base disconnect runs before the port is closed. The state becomes usNotConnected only
    // afterwards.
    TCustomPump::Disconnect();
    DisconnectUniventorPort();
    SetConnected(false);
    SetUniState(usNotConnected);
    SetStateUnknown(true);  // what a pump does while nobody listens is not known
}

bool TUniventorPump::PortGone() { return UniventorPortGone(); }

void TUniventorPump::StopWhenLost() { SetUniState(usNotConnected); }

std::int64_t TUniventorPump::LastCommandSentMs() { return UniventorLastCmdSentMs(); }

bool TUniventorPump::Exchange(const std::string& Cmd, std::string& Response, bool* EndAfterAnswer) {
    const bool sent = SendUniventorCmd(Cmd, Response);
    // The end-of-stroke marker is taken out of the reply before the reply is checked, so callers
    // comparing with "OK" see the bare answer.
    const TUnivEndOfStroke end = TakeUnivEndOfStroke(Response);
    if (KeepLastUnivAnswer(Response))
        ReportEvent(ReportFailure, "Univentor answers of earlier commands came late; \"" + Cmd + "\" was answered \"" +
                                       Response + "\"");
    // Returns whether the command was written, not whether the reply was good. Callers check
    // Response themselves.
    if (!sent || Response.empty())
        MarkAnswerLost();
    // Not written, or its reply could not be read at all: the adapter is gone.
    if (!sent && D2xxLoaded() && Connected() && !Simulate())
        SetLost("its adapter no longer takes commands");
    else
        WatchPort();
    // An end that came with the answer is handed back only to a caller that asked for it.
    // Otherwise any end is handled here at once.
    if (end == TUnivEndOfStroke::ueAfterAnswer && EndAfterAnswer)
        *EndAfterAnswer = true;
    else if (end != TUnivEndOfStroke::ueNone)
        EndOfStroke();  // as if the status read had seen it
    return sent;
}

bool TUniventorPump::SendOK(const std::string& Cmd, std::string& Response) {
    return Exchange(Cmd, Response) && Response == "OK";
}

// Asks the pump with "SSS" and keeps the value only if it parses and lies within 40–90 mm. On
// failure the stored value is unchanged and Response keeps the raw reply for the error text.
bool TUniventorPump::ReadStoredStrokeLength(std::string& Response) {
    double length = 0;
    if (!Exchange("SSS", Response) || !TryStrToFloat(Response, length, FUnivFormatSettings) ||
        length < MinStrokeLengthInMm || length > MaxStrokeLengthInMm)
        return false;
    TCSGuard guard(FStateLock);
    FStoredStrokeLengthInMm = length;
    return true;
}

// Same as the length read, using "SSV" and the 1000–50000 µl range.
bool TUniventorPump::ReadStoredStrokeVolume(std::string& Response) {
    std::int32_t volume = 0;
    if (!Exchange("SSV", Response) || !TryStrToInt(Response, volume) || volume < MinStrokeVolumeInUl ||
        volume > MaxStrokeVolumeInUl)
        return false;
    TCSGuard guard(FStateLock);
    FStoredStrokeVolumeInUl = volume;
    return true;
}

// Brings pump and PC into step: stop, clear both accumulators, then read the stroke and speed. The
// first failing step sets its error and returns false.
bool TUniventorPump::InitializePumpSettings() {
    TEmptySyringesCriterion criterion;
    {
        TCSGuard guard(FStateLock);
        FErrorIndex = 0;
        criterion = FEmptySyringesCriterion;
        // With escEachStop, StopNow would call EmptyAndWait. The criterion is switched off for the
        // duration, and TRestore puts it back on every return path, exceptions included.
        FEmptySyringesCriterion = escWhenFull;  // no emptying on the stop below
    }
    struct TRestore {
        TUniventorPump& Pump;
        TEmptySyringesCriterion Criterion;
        ~TRestore() { Pump.SetEmptySyringesCriterion(Criterion); }
    } restore{*this, criterion};

    std::string response;
    if (!StopNow())
        return false;
    SetDirection(pdWithdraw);
    if (!Exchange("CLP", response))
        return SetError(14, response);
    if (!Exchange("CLV", response))
        return SetError(15, response);
    if (!ReadStoredStrokeLength(response))
        return SetError(2, response);
    if (!ReadStoredStrokeVolume(response))
        return SetError(3, response);
    {
        TCSGuard guard(FStateLock);
        // On a mismatch the pump's stroke wins: it goes into the Custom slot, and slot 0 becomes
        // the current syringe.
        if (FCurrentSyringeModel.StrokeLengthInMm != FStoredStrokeLengthInMm ||
            FCurrentSyringeModel.StrokeVolumeInUl != FStoredStrokeVolumeInUl) {
            FSyringeModels[0].StrokeLengthInMm = FStoredStrokeLengthInMm;
            FSyringeModels[0].StrokeVolumeInUl = FStoredStrokeVolumeInUl;
            FCurrentSyringeModel = FSyringeModels[0];
            FCurrentSyringeIndex = 0;
        }
    }
    std::string unit;
    Exchange("SFU", unit);
    double speed = 0;
    if (Exchange("SFR", response) && TryStrToFloat(response, speed, FUnivFormatSettings) && speed >= 0 &&
        speed <= 1e6) {
        // A unit reply other than "UL/M", including an empty one from a failed "SFU", is read as
        // ml/h.
        const double factor = UpperCase(unit) == "UL/M" ? 1.0 : MlPerHourToUlPerMin;  // ml/h otherwise
        TCSGuard guard(FStateLock);
        FSpeedInUlPerMin = Round32(speed * factor);
    } else {
        // An unreadable or out-of-range speed is not taken from the pump. Instead the PC's current
        // speed is sent to it.
        SetSpeedMLPerMin(SpeedMLPerMin());
    }
    return SetError(0);
}

// ---- Running

bool TUniventorPump::DoStart() {
    std::string response;
    bool endAfterAnswer = false;
    // "RUM" runs an infusion and "REW" a withdrawal. Only an exact "OK" counts as started.
    if (!Exchange(Direction() == pdInfuse ? "RUM" : "REW", response, &endAfterAnswer) || response != "OK")
        return SetError(4, response);
    {
        TCSGuard guard(FStateLock);
        SetUniState(usRunning);
        // While running, each end of stroke leads to emptying and then a restart (see
        // ReachedLimitAction).
        FToDoIfReachedLimit = tdlEmptyAndRestartRun;
        SetStateUnknown(false);
        FEndAfterStart = endAfterAnswer;  // applied once the start has set the running state
    }
    return SetError(0);
}

bool TUniventorPump::StartNow() {
    if (!TCustomPump::StartNow())
        return false;
    bool ended = false;
    {
        TCSGuard guard(FStateLock);
        // std::exchange reads the flag and clears it in one step under the lock, so an end is
        // applied at most once.
        ended = std::exchange(FEndAfterStart, false);
    }
    if (ended)  // the stroke ended as soon as it began
        EndOfStroke();
    return true;
}

bool TUniventorPump::DoStop() {
    // After an unanswered command the pump may run although the state says idle.
    if (UniState() == usIdle && !StateUnknown())
        return true;
    // usStopping stays set if the stop fails, and the error is returned.
    SetUniState(usStopping);
    std::string response;
    // "EP": the stroke ended as it was stopped.
    if (!Exchange("STP", response) || (response != "OK" && response != "EP"))
        return SetError(5, response);
    {
        TCSGuard guard(FStateLock);
        SetUniState(usIdle);
        // After a stop, a late end of stroke does not start emptying or a restart.
        FToDoIfReachedLimit = tdlNothing;
        SetStateUnknown(false);
    }
    return SetError(0);
}

bool TUniventorPump::StopNow() {
    if (!TCustomPump::StopNow())
        return false;
    // With escEachStop, every successful stop also empties the syringes and blocks until that ends
    // or fails.
    if (EmptySyringesCriterion() == escEachStop)
        EmptyAndWait();
    return true;
}

// Unlike DoStop, this sends "STP" whatever the state, accepts only "OK", and leaves
// FToDoIfReachedLimit as it was.
bool TUniventorPump::JustStop() {
    std::string response;
    if (!SendOK("STP", response))
        return SetError(5, response);
    SetUniState(usIdle);
    SetStateUnknown(false);
    return true;
}

bool TUniventorPump::SetPumpDirection(TPumpDirection) {
    // The direction goes with the start command.
    Assert(ApparentEqualTruePumpDirection(), "Univentor pump does not support FApparentEqualTruePumpDirection = False");
    return true;
}

void TUniventorPump::SetCalibratedMaxSpeed(double) {
    Assert(false, "Univentor pump does not support CalibratedMaxPumpSpeed");
}

void TUniventorPump::SetSpeedMLPerMin(double Value) {
    TCustomPump::SetSpeedMLPerMin(Value);
    Assert(Value >= 0, "Pump speed cannot be a negative value");
    const double maxSpeed = GetMaxSpeedMLPerMin();
    // A speed below the minimum, or a syringe with no usable maximum, stops the pump instead of
    // being sent.
    if (!(maxSpeed > 0) || Value < GetMinSpeedMLPerMin()) {
        StopNow();
        return;
    }
    // Speeds above the maximum are clamped: 5 ml/min with a 3.2 ml/min maximum sends "ULM 3200".
    const std::int32_t speed = Round32(std::min(Value, maxSpeed) * 1000);
    std::string response;
    if (!SendOK("ULM " + IntToStr(speed), response)) {
        SetError(10, response);
        return;
    }
    // FSpeedInUlPerMin changes only after the pump has answered "OK".
    TCSGuard guard(FStateLock);
    FSpeedInUlPerMin = speed;
}

double TUniventorPump::ReadMaxSpeedFromPump() {
    // In simulation the maximum comes from the current syringe without asking the pump.
    if (Simulate())
        return GetMaxSpeedMLPerMin();
    std::string response;
    if (!ReadStoredStrokeLength(response)) {
        SetError(8, response);
        return 0;
    }
    if (!ReadStoredStrokeVolume(response))
        return 0;
    double length = 0;
    std::int32_t volume = 0;
    {
        TCSGuard guard(FStateLock);
        length = FStoredStrokeLengthInMm;
        volume = FStoredStrokeVolumeInUl;
    }
    SetError(0);
    // Uses the same formula as GetMaxSpeedMLPerMin, with the pump's stored stroke.
    // ReadStoredStrokeLength has already kept length within 40–90, so the division is by a
    // positive number.
    return double(volume) * 6 / length / 1000;
}

// ---- Emptying

bool TUniventorPump::Empty() { return EmptyThen(tdlNothing); }

// An emptying that ends before its answer is read ("OK" then "EP" in one reply) ends once its
// state is set: the end is never lost, and what was to follow it follows.
bool TUniventorPump::EmptyThen(TToDoIfReachedLimit Next) {
    // Banks the volume so far before the run ends, since the reply can move the state.
    BankVolume();
    std::string response;
    bool endAfterAnswer = false;
    if (!Exchange("FRF", response, &endAfterAnswer))
        return SetError(9, response);
    if (response != "OK" && response != "EP") {  // "EP": already empty
        SetUniState(usError);
        return SetError(9, response);
    }
    {
        TCSGuard guard(FStateLock);
        // "OK" starts an emptying that carries Next as its follow-up. "EP" leaves the pump idle
        // with nothing to follow.
        SetUniState(response == "OK" ? usEmptying : usIdle);
        FToDoIfReachedLimit = response == "OK" ? Next : tdlNothing;
    }
    SetError(0);
    if (endAfterAnswer)
        EndOfStroke();
    else if (response == "EP" && Next == tdlRestartRun)
        Start();  // nothing to empty: the run goes on at once
    // Reads the error after EndOfStroke or Start, which may have failed and changed it.
    return ErrorIndex() == 0;
}

std::int64_t TUniventorPump::EmptyingLimitMs() {
    // A full stroke at the maximum speed takes StrokeVolume / MaxSpeed; twice that is surely over.
    const double maxUlPerMin = GetMaxSpeedMLPerMin() * 1000;
    // For 40000 µl at 3200 µl/min, one stroke takes 25 min, so the limit is ceil(2 * 40000 / 3200
    // * 60000) = 1500000 ms. A maximum of 0 gives a limit of 0.
    return maxUlPerMin > 0 ? std::int64_t(std::ceil(2.0 * StrokeVolumeInUl() / maxUlPerMin * 60000)) : 0;
}

// Returns -1 when the pump is not emptying, otherwise the remaining ms, never below 0.
std::int64_t TUniventorPump::EmptyingMsLeft() {
    std::int64_t since = 0;
    {
        TCSGuard guard(FStateLock);
        if (FUniState != usEmptying)
            return -1;
        since = FEmptyingSinceMs;
    }
    return std::max<std::int64_t>(0, EmptyingLimitMs() - (CurrentClock().now() - since));
}

bool TUniventorPump::EmptyingTimedOut() {
    // Only 0 means time is up; -1, when not emptying, never times out. With a limit of 0 the first
    // check already times out.
    if (EmptyingMsLeft() != 0)
        return false;
    // The state becomes an error so that the waiting loops and the status timer stop treating the
    // pump as emptying.
    SetUniState(usError);
    SetStateUnknown(true);  // the stop command goes out whatever the pump does
    SetError(9, "Timed out");
    return true;
}

bool TUniventorPump::EmptyAndWait(std::stop_token Stop) {
    // A default token cannot be stopped, so the calling thread's token is used instead.
    if (!Stop.stop_possible())
        Stop = CurrentThreadStopToken();  // a window that closes ends the wait of its command
    if (!Empty())
        return false;
    // The loop ends when the status read moves the state away from usEmptying, or when any error
    // is set.
    while (UniState() == usEmptying && ErrorIndex() == 0) {
        if (Stop.stop_requested())
            return false;
        if (EmptyingTimedOut())
            return false;
        DelayMs(EmptyPollMs, Stop);  // the main thread keeps running its messages, the status timer too
    }
    return ErrorIndex() == 0;
}

// ---- Syringes

void TUniventorPump::SetSyringeIndex(std::int32_t Index) {
    // An index outside the model list throws before anything changes.
    if (Index < 0 || std::size_t(Index) >= FSyringeModels.size())
        throw ERangeError();
    TSyringeModel model;
    {
        TCSGuard guard(FStateLock);
        FCurrentSyringeIndex = Index;
        model = FSyringeModels[std::size_t(Index)];
        // Only the name is copied here. Stroke and volume go through the setters, which also send
        // them to a connected pump.
        FCurrentSyringeModel.Name = model.Name;
    }
    SetStrokeLengthInMm(model.StrokeLengthInMm);
    SetStrokeVolumeInUl(model.StrokeVolumeInUl);
}

void TUniventorPump::SetStrokeLengthInMm(double Value) {
    {
        TCSGuard guard(FStateLock);
        FCurrentSyringeModel.StrokeLengthInMm = Value;
        // With Custom selected, the edit also goes into slot 0 so that it is saved.
        if (FCurrentSyringeIndex == 0)
            FSyringeModels[0].StrokeLengthInMm = Value;
    }
    if (Connected())
        StrokeLengthToPump(Value);
}

void TUniventorPump::SetStrokeVolumeInUl(std::int32_t Value) {
    {
        TCSGuard guard(FStateLock);
        FCurrentSyringeModel.StrokeVolumeInUl = Value;
        if (FCurrentSyringeIndex == 0)
            FSyringeModels[0].StrokeVolumeInUl = Value;
    }
    if (Connected())
        StrokeVolumeToPump(Value);
}

bool TUniventorPump::StrokeLengthToPump(double Value) {
    Assert(Value >= MinStrokeLengthInMm && Value <= MaxStrokeLengthInMm, "Syringe stroke length is out of range");
    // The value is written with one decimal, so 75 becomes "75.0". The pump's "SSS" reply must
    // match this text exactly.
    const std::string text = FloatToStrF(Value, 1, FUnivFormatSettings);
    std::string response;
    if (!SendOK("SSM " + text, response))
        return SetError(6, response);
    if (!Exchange("SSS", response) || response != text)
        return SetError(6, "When asked about stroke length reply was \"" + response + "\" but should be \"" + text +
                               "\"");
    // The current speed is sent again after the stroke change. The error is cleared only if the
    // pump answers "OK", but the method returns true either way.
    if (SendOK("ULM " + IntToStr(SpeedInUlPerMin()), response))
        SetError(0);
    return true;
}

bool TUniventorPump::StrokeVolumeToPump(std::int32_t Value) {
    Assert(Value >= MinStrokeVolumeInUl && Value <= MaxStrokeVolumeInUl, "Syringe stroke volume is out of range");
    const std::string text = IntToStr(Value);
    std::string response;
    if (!SendOK("SVU " + text, response))
        return SetError(7, response);
    if (!Exchange("SSV", response) || response != text)
        return SetError(3, "When asked about stroke volume reply was \"" + response + "\" but should be \"" + text +
                               "\"");
    // The speed is sent again here too, as after a length change.
    if (SendOK("ULM " + IntToStr(SpeedInUlPerMin()), response))
        SetError(0);
    return true;
}

// ---- Status reads while running

TUniOutputMessage TUniventorPump::CheckPumpOutput() {
    std::string output;
    // A failed read of the buffer is reported and signalled with a beep. It counts as an error.
    if (!GetUnivOutputBuffer(output, 1)) {
        ReportEvent(6, "Failed to GetUnivOutputBuffer in CheckPumpOutput");
        if (FOnBeep)
            FOnBeep(200, 200);
        return uomError;
    }
    if (output.empty())
        return uomNoMessage;
    // The markers are checked in this order, so a buffer holding both "EP" and "ES" reads as end
    // reached. Unrecognised text is an error.
    if (output.find("EP") != std::string::npos)
        return uomEndReached;
    if (output.find("ES") != std::string::npos)
        return uomSpinError;
    if (output.find("OR") != std::string::npos)
        return uomOutOfRange;
    return uomError;
}

void TUniventorPump::CheckWhileRunning() {
    // The result comes back through the main loop; without one nobody would apply it.
    if (FCheckRunningStatusThread || !MainEventLoop() || !Connected() || !Running())
        return;
    if (EmptyingTimedOut())  // its end was lost: waiting on would never end
        return;
    // The result slot is shared with the thread, so the thread still writes into a live object if
    // FPumpMessage is reset first.
    auto message = std::make_shared<TUniOutputMessage>(uomError);
    FPumpMessage = message;
    auto thread = std::make_unique<TNamedThread>(
        "Check Univ Status", [this, message](TNamedThread&) { *message = CheckPumpOutput(); });
    thread->SetOnTerminate([this] { StatusThreadEnded(); });
    FCheckRunningStatusThread = std::move(thread);
    FCheckRunningStatusThread->Start();
}

void TUniventorPump::StatusThreadEnded() {
    // The thread is moved out before anything else, so a second call finds nothing and returns.
    std::unique_ptr<TNamedThread> thread = std::move(FCheckRunningStatusThread);
    if (!thread)
        return;
    thread->WaitFor();  // it has ended its work: this only collects it
    // A missing result slot counts as an error.
    const TUniOutputMessage message = FPumpMessage ? *FPumpMessage : uomError;
    FPumpMessage.reset();
    thread.reset();
    StatusCheckDone(message);
}

// Results from the status thread are always applied as "later", that is, through FCommandRunner
// when one is set.
void TUniventorPump::StatusCheckDone(TUniOutputMessage Message) { ApplyStatus(Message, true); }

void TUniventorPump::ApplyStatus(TUniOutputMessage Message, bool Later) {
    // A read that failed on a port whose adapter is gone: the pump is lost, not in error.
    if (Message == uomError && WatchPort())
        return;
    // A result that arrives after a stop or disconnect is dropped.
    if (!Connected() || !Running() || Message == uomNoMessage)
        return;
    switch (Message) {
    case uomEndReached:
    case uomSpinError:
        SetUniState(usReachedLimit);
        // An immediate result, or one with no runner, acts at once. Otherwise the action is queued
        // only if something is pending. With tdlNothing the state stays usReachedLimit.
        if (!Later || !FCommandRunner) {
            ReachedLimitAction();
        } else if (ToDoIfReachedLimit() != tdlNothing) {
            // A stop or start sent meanwhile has overtaken this end: then nothing follows it.
            FCommandRunner([this] {
                if (UniState() == usReachedLimit)
                    ReachedLimitAction();
            });
        }
        break;
    case uomOutOfRange:
        SetError(13, "Out of range");
        SetUniState(usError);
        break;
    default:
        SetError(12, "Error");
        SetUniState(usError);
        break;
    }
}

// Drives the repeating cycle. A run end triggers EmptyThen(tdlRestartRun). The emptying's own end
// then reaches tdlRestartRun and starts the run again.
void TUniventorPump::ReachedLimitAction() {
    switch (ToDoIfReachedLimit()) {
    case tdlEmptyAndRestartRun:
        // The emptying carries tdlRestartRun, so its end restarts the run.
        EmptyThen(tdlRestartRun);
        break;
    case tdlRestartRun:
        Start();
        break;
    case tdlNothing:
        break;
    }
}

// ---- Settings

void TUniventorPump::WriteToStream(TStream& Stream) {
    // The whole block is written under the lock, so the speed, stroke and index come from one
    // moment.
    TCSGuard guard(FStateLock);
    WriteBlockHeader(UniventorBlockID, UniventorBlockVersion, Stream);
    WriteInt32(FSpeedInUlPerMin, Stream);
    WriteDouble(FSyringeModels[0].StrokeLengthInMm, Stream);
    WriteInt32(FSyringeModels[0].StrokeVolumeInUl, Stream);
    WriteInt32(FCurrentSyringeIndex, Stream);
    // escEachStop is written as 0 and any other criterion as 1, the same mapping ReadFromStream
    // reads back.
    WriteInt32(FEmptySyringesCriterion == escEachStop ? 0 : 1, Stream);
}

void TUniventorPump::ReadFromStream(TStream& Stream) {
    // The block is fully read and checked before any member changes, so a rejected file leaves the
    // pump as it was.
    const TUniventorSettings s = ReadUniventorSettings(Stream, FSyringeModels.size());
    {
        TCSGuard guard(FStateLock);
        FSpeedInUlPerMin = s.SpeedInUlPerMin;
        FSyringeModels[0].StrokeLengthInMm = s.CustomStrokeLengthInMm;
        FSyringeModels[0].StrokeVolumeInUl = s.CustomStrokeVolumeInUl;
    }
    // Selecting the index after the Custom slot is filled sends the loaded stroke to a connected
    // pump when slot 0 is chosen.
    SetSyringeIndex(s.SyringeIndex);
    if (s.HasCriterion)
        SetEmptySyringesCriterion(s.Criterion == 0 ? escEachStop : escWhenFull);
}

} // namespace pellion
