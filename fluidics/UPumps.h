#pragma once
// The sample pump as a connectable device: a base that keeps speed, direction and the volume
// pumped so far, the Ismatec IPC-N peristaltic pump (speed in per mille of a calibrated maximum
// that depends on the tubing) and the Univentor syringe pump (speed in ul/min, syringes that
// fill and are emptied, end-of-stroke messages read by a status thread).
// Life in two phases: MakePump constructs (MakeDevice) and then loads the settings file.
// Thread-safe where it must be: the state other threads read (speed, running, volume bank,
// direction, the syringe pump's state) is guarded by a small lock, never held across a serial
// exchange. Sequences of commands from the window and the program runner may interleave.

#include "acquisition/core/instrument/UCustomInstr.h"
#include "common/UCmnLocks.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtil.h"
#include "common/UStreams.h"
#include "platform/Messages.h"
#include "rtl/DelphiRtl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace pellion {

enum TPumpModel { pmNotAssigned, pmIsmatecIPC_N, pmUniventor846 };
enum TPumpDirection { pdWithdraw, pdInfuse };
enum TUniOutputMessage { uomNoMessage, uomEndReached, uomSpinError, uomOutOfRange, uomError };

struct TDiameterSpeedInfo {
    double ID = 0;        // tubing inner diameter, mm
    double MinSpeed = 0;  // ml/min
    double MaxSpeed = 0;  // ml/min
};
using TDiameterSpeedInfos = std::vector<TDiameterSpeedInfo>;

// Why a pump whose port reports its adapter gone is lost.
inline constexpr const char* PortGoneReason = "its adapter is gone";
// What the status bar and a run that ends on it say of a pump whose state is unknown.
inline constexpr const char* PumpStateUnknownText = "Pump did not answer: its state is unknown";

// The first line of every pump settings file.
inline constexpr const char* PumpSettingsHeader = "Pellion pump settings\r\n";
constexpr std::int16_t IsmatecBlockID = 4232;
constexpr std::uint16_t IsmatecBlockVersion = 4;
constexpr std::int16_t UniventorBlockID = 4234;
constexpr std::uint16_t UniventorBlockVersion = 2;

class TCustomPump : public TCustomInstrument {
public:
    ~TCustomPump() override = default;

    // Properties.
    std::int32_t ErrorIndex() const;
    std::string ErrorStr() const;  // empty where the model has no text for the index
    std::int32_t LastError() const;
    std::string LastPumpErrorResponse() const;
    const std::string& SettingsFileName() const { return FSettingsFileName; }
    TPumpDirection Direction() const;
    void SetDirection(TPumpDirection Value);
    bool ApparentEqualTruePumpDirection() const;
    void SetApparentEqualTruePumpDirection(bool Value);  // re-sends the direction when connected
    TPumpModel Model() { return GetModel(); }
    double SpeedMLPerMin() { return GetSpeedMLPerMin(); }
    double MaxSpeedMLPerMin() { return GetMaxSpeedMLPerMin(); }
    double MinSpeedMLPerMin() { return GetMinSpeedMLPerMin(); }
    // ml: grows while withdrawing, shrinks while infusing; counts only while the pump
    // dispenses (IsDispensing), and keeps its total across stops and strokes.
    double DispensedVolume();
    bool Running() { return GetRunning(); }
    double CalibratedMinSpeed() { return GetCalibratedMinSpeed(); }
    double CalibratedMaxSpeed() { return GetCalibratedMaxSpeed(); }

    bool GetOperational() override;  // the connected flag

    // Added operations, in their slot order.
    virtual void SetSpeedMLPerMin(double Value);  // the base banks the volume
    virtual double GetSpeedMLPerMin() = 0;
    virtual TPumpModel GetModel() = 0;
    virtual bool SetPumpDirection(TPumpDirection Direction) = 0;
    virtual bool DoStart() = 0;
    virtual bool DoStop() = 0;
    virtual bool InitializePumpSettings() { return true; }
    virtual void SetCalibratedMaxSpeed(double Value) = 0;
    virtual double GetCalibratedMinSpeed() = 0;
    virtual double GetCalibratedMaxSpeed() = 0;
    virtual double ReadMaxSpeedFromPump() = 0;
    virtual double GetMaxSpeedMLPerMin() = 0;
    virtual double GetMinSpeedMLPerMin() = 0;
    virtual bool StartNow();
    virtual bool StopNow();
    virtual bool GetRunning() = 0;
    virtual void SetRunningState(bool Value) = 0;
    // An empty name means the pump's own settings file. The previous file stays until the new
    // one is complete.
    virtual void SaveToFile(const std::string& FileName);
    // Raises the format message for a file of another kind; a file that fails to read changes
    // nothing.
    virtual void LoadFromFile(const std::string& FileName);
    virtual void WriteToStream(TStream& Stream) = 0;
    virtual void ReadFromStream(TStream& Stream) = 0;
    virtual void SetPumpPanelEnabled(bool Value) = 0;
    // Whether liquid moves through the sample line now; a pump that only empties itself does
    // not count. The base: running.
    virtual bool IsDispensing() { return GetRunning(); }
    // After a command that went unanswered the pump may run or stand: Stop then always sends
    // its stop command, and the window offers Stop, until an answered start or stop makes the
    // state known again. Never while the pump is not connected.
    bool StateUnknown();

    // Why the pump was given up as lost (its port gone, a run ended on it); empty while it is
    // not. Lost, it counts as not connected and stopped (the volume count stands) until a
    // Connect finds it again; the loss is reported and logged.
    std::string LostReason() const;
    void SetLost(const std::string& Reason);
    // Whether the pump's port reports its adapter gone; never waits for a command on the line.
    // The base: never.
    virtual bool PortGone() { return false; }
    // A connected pump whose port reports its adapter gone is lost ("its adapter is gone"):
    // asked by the windows' status timers, so a pump unplugged while nobody sends it a command
    // is noticed too. True when it was lost now.
    bool WatchPort();

    bool Start() { return StartNow(); }
    bool Stop() { return StopNow(); }
    // Index 0 clears the error; any other records it and reports it with the pump's answer.
    // True for index 0.
    bool SetError(std::int32_t Index, const std::string& Response = {});

protected:
    TCustomPump();
    // Folds the volume pumped since the last change into the bank and restarts the count from
    // now; before every change of speed, direction or run state.
    void BankVolume();
    void SetStateUnknown(bool Value);
    // A command was written and its answer never came: the pump may have taken it.
    void MarkAnswerLost();
    // When the model's driver last wrote a command, ms on CurrentClock(); the base: never.
    virtual std::int64_t LastCommandSentMs() { return -1; }
    // Loads the settings file given at creation (the second phase of life).
    virtual void LoadSettingsAtCreation() {}
    // A lost pump runs no more, as far as anybody can tell: the base stops the running state.
    virtual void StopWhenLost() { SetRunningState(false); }

    std::int32_t FErrorIndex = 0;
    std::int32_t FLastError = 0;
    std::string FLastPumpErrorResponse;
    TStringArray FErrorStrs;
    THighPerformanceStopWatch FStopWatch;  // on CurrentClock(): tests count on a FakeClock
    std::string FSettingsFileName;
    double FStartTime = 0;            // s on FStopWatch
    double FDispVolBeforeChange = 0;  // ml
    TPumpDirection FDirection = pdWithdraw;
    bool FApparentEqualTruePumpDirection = true;
    std::string FLostReason;
    bool FStateUnknown = true;  // until a stop or start was answered
    // Guards the state above and the models' state that other threads read.
    mutable TCmnCriticalSection FStateLock;

    template <typename T, typename... Args>
    friend TDevicePtr<T> MakePump(Args&&... Arguments);

private:
    // What the count takes the pump to do while its state is unknown: what its last start or
    // stop, written but unanswered, told it.
    enum TPresumedRun { prNone, prRunning, prStopped };
    struct TMoment {
        double Seconds;  // on FStopWatch
        std::int64_t Ms;  // on CurrentClock()
    };

    // StartNow (Run) or StopNow.
    bool SendRunState(bool Run);
    TMoment Now() const;
    // When the command just sent was written: the pump moves from then on (or stops then).
    double SentSeconds(const TMoment& Asked);
    // Whether the count runs now, and at what rate (ml/s, negative while infusing).
    bool CountsVolume();
    double CountRate();
    // After a start or stop: Lost when it went unanswered since LostBefore (the pump may have
    // taken it).
    bool LostSince(std::uint64_t LostBefore);
    std::uint64_t AnswersLost() const;

    std::uint64_t FAnswersLost = 0;
    TPresumedRun FPresumedRun = prNone;
};

// Constructs a pump, then loads its settings file (the overridden readers run only now).
template <typename T, typename... Args>
TDevicePtr<T> MakePump(Args&&... Arguments) {
    TDevicePtr<T> pump = MakeDevice<T>(std::forward<Args>(Arguments)...);
    static_cast<TCustomPump&>(*pump).LoadSettingsAtCreation();
    return pump;
}

class TCustomPeristalticPump : public TCustomPump {
public:
    const TDiameterSpeedInfos& DiameterSpeedInfos() const { return FDiameterSpeedInfos; }
    std::int32_t DiameterSpeedIndex() const;

    bool GetRunning() override;
    void SetRunningState(bool Value) override;
    bool InitializePumpSettings() override;

    virtual void FillTubingTable() = 0;
    virtual void SetDiameterSpeedIndex(std::int32_t Index) = 0;
    virtual std::string GetDiameterSpeedString(std::int32_t Index) = 0;

protected:
    TCustomPeristalticPump() = default;

    bool FRunning = false;
    TDiameterSpeedInfos FDiameterSpeedInfos;
    std::int32_t FDiameterSpeedIndex = 7;  // 0.64 mm, the tubing the pump is shipped with
};

class TIsmatecIPC_N final : public TCustomPeristalticPump {
public:
    explicit TIsmatecIPC_N(std::string PumpSettingsFileName = {});

    std::string ClassName() const override { return "TIsmatecIPC_N"; }
    using TCustomInstrument::Connect;
    std::int32_t Connect() override;
    void Disconnect() override;

    void SetSpeedMLPerMin(double Value) override;
    double GetSpeedMLPerMin() override;
    TPumpModel GetModel() override { return pmIsmatecIPC_N; }
    bool SetPumpDirection(TPumpDirection Direction) override;
    bool DoStart() override;
    bool DoStop() override;
    bool InitializePumpSettings() override;
    void SetCalibratedMaxSpeed(double Value) override;
    double GetCalibratedMinSpeed() override;
    double GetCalibratedMaxSpeed() override;
    double ReadMaxSpeedFromPump() override;  // 0 when the pump does not answer a volume
    double GetMaxSpeedMLPerMin() override { return GetCalibratedMaxSpeed(); }
    double GetMinSpeedMLPerMin() override { return GetCalibratedMinSpeed(); }
    void WriteToStream(TStream& Stream) override;
    void ReadFromStream(TStream& Stream) override;
    void SetPumpPanelEnabled(bool Value) override;

    void FillTubingTable() override;
    void SetDiameterSpeedIndex(std::int32_t Index) override;  // ERangeError outside the table
    std::string GetDiameterSpeedString(std::int32_t Index) override;

    bool PortGone() override;

    bool SendTubingToPump(std::int32_t Index);
    // An input command; a port that no longer takes commands loses the pump (SetLost), one
    // written but never answered leaves its state unknown.
    bool Input(const std::string& Cmd);
    std::int32_t PerMillSpeed() const;
    std::int32_t SignificantSpeedDigits() const;  // -1 until the pump told them
    std::int32_t StoredPumpID() const { return FStoredPumpID; }

protected:
    void LoadSettingsAtCreation() override;
    std::int64_t LastCommandSentMs() override;

private:
    double FCalibratedMaxSpeed = 0.579;  // ml/min, of the default tubing
    std::int32_t FSignificantSpeedDigits = -1;
    std::int32_t FStoredPumpID = 1;
    std::int32_t FPerMillSpeed = 0;  // 0 or 10..1000
};

// The beep of a failed status read: frequency in Hz and duration in ms.
using TPumpBeep = std::function<void(std::int32_t Frequency, std::int32_t DurationMs)>;
// Where the pump's own follow-up commands go: given a command, sends it (now or later).
using TPumpCommandRunner = std::function<void(std::function<void()> Command)>;

class TUniventorPump final : public TCustomPump {
public:
    enum TUniState {
        usNotConnected, usIdle, usEmptying, usEmptyingDuringRun, usRunning, usStopping, usReachedLimit, usError
    };
    enum TToDoIfReachedLimit { tdlNothing, tdlEmptyAndRestartRun, tdlRestartRun };
    enum TEmptySyringesCriterion { escEachStop, escWhenFull };
    struct TSyringeModel {
        std::string Name;
        double StrokeLengthInMm = 0;
        std::int32_t StrokeVolumeInUl = 0;
    };

    // Without a main EventLoop the pump has no status timer (CheckWhileRunning is then the
    // caller's).
    explicit TUniventorPump(std::string PumpSettingsFileName = {});
    ~TUniventorPump() override;

    std::string ClassName() const override { return "TUniventorPump"; }
    using TCustomInstrument::Connect;
    std::int32_t Connect() override;  // 1, 0 when no pump, -25 when its initialisation failed
    void Disconnect() override;

    // Properties.
    std::int32_t SyringeIndex() const;
    void SetSyringeIndex(std::int32_t Index);  // ERangeError outside the models
    double StrokeLengthInMm() const;
    void SetStrokeLengthInMm(double Value);
    std::int32_t StrokeVolumeInUl() const;
    void SetStrokeVolumeInUl(std::int32_t Value);
    TEmptySyringesCriterion EmptySyringesCriterion() const;
    void SetEmptySyringesCriterion(TEmptySyringesCriterion Value);
    std::int32_t SyringeModelCount() const { return std::int32_t(FSyringeModels.size()); }
    std::string SyringeModelString(std::int32_t Index) const;
    TUniState UniState() const;
    TToDoIfReachedLimit ToDoIfReachedLimit() const;
    std::int32_t SpeedInUlPerMin() const;
    void SetOnBeep(TPumpBeep Beep) { FOnBeep = std::move(Beep); }
    // Where the status check's follow-up at the end of a stroke (empty, then restart) is sent
    // from, so that it never waits for the pump on the main thread: a window's command worker.
    // Without one (the default) it is sent at once. Main thread.
    void SetCommandRunner(TPumpCommandRunner Runner) { FCommandRunner = std::move(Runner); }

    void SetSpeedMLPerMin(double Value) override;
    double GetSpeedMLPerMin() override;
    TPumpModel GetModel() override { return pmUniventor846; }
    bool SetPumpDirection(TPumpDirection Direction) override;
    bool DoStart() override;
    bool DoStop() override;
    bool InitializePumpSettings() override;
    void SetCalibratedMaxSpeed(double Value) override;
    double GetCalibratedMinSpeed() override { return GetMinSpeedMLPerMin(); }
    double GetCalibratedMaxSpeed() override { return GetMaxSpeedMLPerMin(); }
    double ReadMaxSpeedFromPump() override;  // 0 when the pump's syringe cannot be read
    double GetMaxSpeedMLPerMin() override;
    double GetMinSpeedMLPerMin() override;
    bool StartNow() override;
    bool StopNow() override;
    bool GetRunning() override;
    void SetRunningState(bool Value) override;
    void WriteToStream(TStream& Stream) override;
    void ReadFromStream(TStream& Stream) override;
    void SetPumpPanelEnabled(bool) override {}
    bool IsDispensing() override;  // running a stroke; emptying moves nothing through the line

    bool PortGone() override;

    bool JustStop();
    bool Empty();
    // Empties and waits until the syringe is empty, the pump fails, Stop is requested (without
    // Stop: the calling thread's, when it is a named thread), or the emptying's time is up
    // (EmptyingLimitMs: error 9, "Timed out").
    bool EmptyAndWait(std::stop_token Stop = {});
    // The longest an emptying may take: twice a full stroke at the maximum speed. The status
    // timer ends an emptying that outlasts it in the same way.
    std::int64_t EmptyingLimitMs();
    // While emptying, the ms left until it is given up; -1 otherwise.
    std::int64_t EmptyingMsLeft();

    // The status timer's work: starts a status read while the pump runs.
    void CheckWhileRunning();
    // Applies a status read (main thread): the state at once; a follow-up command (empty, or
    // restart the run) through the command runner, sent only while the stroke's end is still
    // what the pump was last told of.
    void StatusCheckDone(TUniOutputMessage Message);
    // What the pump said on its own: one short read of its output.
    TUniOutputMessage CheckPumpOutput();
    bool StatusCheckRunning() const { return FCheckRunningStatusThread != nullptr; }

protected:
    void LoadSettingsAtCreation() override;
    void BeforeShutdown() override;
    void StopWhenLost() override;
    std::int64_t LastCommandSentMs() override;

private:
    // A command and its reply; an end of stroke that came with the reply is applied as a status
    // read's, and Response keeps the answer without it (the last answer line, when late answers
    // of earlier commands came before it). With EndAfterAnswer, an end that came after the
    // answer is left to the caller, which applies it (EndOfStroke) once the command's own
    // state is set. A command sent but not answered leaves the state unknown.
    bool Exchange(const std::string& Cmd, std::string& Response, bool* EndAfterAnswer = nullptr);
    // Inside a command its follow-up comes at once, in the same sequence of commands.
    void EndOfStroke() { ApplyStatus(uomEndReached, false); }
    // StatusCheckDone; with Later the follow-up goes through the command runner.
    void ApplyStatus(TUniOutputMessage Message, bool Later);
    // Empty, with Next to do when the emptying reports its end.
    bool EmptyThen(TToDoIfReachedLimit Next);
    // Ends an emptying that has outlasted its limit (error 9, "Timed out"); true when it did.
    bool EmptyingTimedOut();
    // A command that must be answered exactly "OK"; Response is what came.
    bool SendOK(const std::string& Cmd, std::string& Response);
    void SetUniState(TUniState Value);
    void ReachedLimitAction();
    bool StrokeLengthToPump(double Value);
    bool StrokeVolumeToPump(std::int32_t Value);
    bool ReadStoredStrokeLength(std::string& Response);  // into FStoredStrokeLengthInMm
    bool ReadStoredStrokeVolume(std::string& Response);  // into FStoredStrokeVolumeInUl
    void StatusThreadEnded();

    std::vector<TSyringeModel> FSyringeModels;
    std::int32_t FCurrentSyringeIndex = 0;
    TSyringeModel FCurrentSyringeModel;
    double FStoredStrokeLengthInMm = 0;
    std::int32_t FStoredStrokeVolumeInUl = 0;
    std::int32_t FSpeedInUlPerMin = 0;
    TUniState FUniState = usNotConnected;
    bool FEndAfterStart = false;      // an end of stroke came after the start's answer
    std::int64_t FEmptyingSinceMs = 0;  // on CurrentClock(), while usEmptying
    TToDoIfReachedLimit FToDoIfReachedLimit = tdlNothing;
    TEmptySyringesCriterion FEmptySyringesCriterion = escWhenFull;
    TFormatSettings FUnivFormatSettings = InvariantFormatSettings();
    TPumpBeep FOnBeep;
    TPumpCommandRunner FCommandRunner;  // main thread
    std::shared_ptr<TUniOutputMessage> FPumpMessage;  // the status thread's result
    std::unique_ptr<TNamedThread> FCheckRunningStatusThread;
    std::unique_ptr<PeriodicTick> FUniTimer;  // last: stops ticking before the rest goes
};

} // namespace pellion
