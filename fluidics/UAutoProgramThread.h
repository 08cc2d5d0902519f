#pragma once
// The runner of an auto program: primes the tubing, then expands the program one sample step at
// a time into events due at a program time or a pumped volume, carries them out as they fall
// due, and hands the executed ones to a host window.
// Threading: the runner thread adds, carries out and removes events; the main thread reads the
// pending list (status text, current row) under the read lock, pauses, resumes and ends priming
// through atomic flags, and takes executed events from the done list after the message.

#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "common/UCmnLocks.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtil.h"
#include "platform/Messages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellion {

class TCustomPump;
class TLiqAutoPgrm;

// Posted to the host window: WParam 0 after each executed event (in the done list), 1 when the
// program has run out of steps.
constexpr std::uint32_t WM_AUTOPGRM_DONE_ITEMS = 0x0D1B;

// The executed events on their way to the host: the runner adds, the host takes.
class TLiqPgrmEventDoneList {
public:
    void Add(TLiqPgrmEventPtr Event);
    std::vector<TLiqPgrmEventPtr> TakeAll();
    std::size_t Count() const;

private:
    mutable std::mutex FLock;
    std::vector<TLiqPgrmEventPtr> FItems;
};

class TAutoProgramThread : public TNamedThread {
public:
    // Created suspended in effect: nothing runs until Start.
    explicit TAutoProgramThread(std::string ThreadName = "AutoProgram");
    ~TAutoProgramThread() override;  // asks to stop and joins

    // Properties.
    std::weak_ptr<ILiqPgrmEventDisplayer> CurrentDispItem() const;
    bool Running() const { return FRunning.load(); }
    bool Priming() const { return FPriming.load(); }
    bool Paused() const { return FPaused.load(); }
    bool PausedWithPump() const { return FPaused.load() && FPumpPaused.load(); }
    bool PausedWithoutPump() const { return FPaused.load() && !FPumpPaused.load(); }
    std::shared_ptr<TLiqPgrmEventDoneList> DoneItems() const;
    void SetDoneItems(std::shared_ptr<TLiqPgrmEventDoneList> Value);  // before Start
    TargetRef OnDoneEventMessageHandler() const;
    void SetOnDoneEventMessageHandler(TargetRef Value);  // before Start

    // The program is the window's; it must outlive the run. Asserts "Cannot set a new program
    // while running" during a run.
    void SetProgram(TLiqAutoPgrm* AProgram);
    void StartPriming();
    void EndPriming() { FFinishedPriming = true; }
    // Returns once the runner has taken the pause: no event is carried out after it returns
    // (an event being carried out is finished first; a pump pause's wait does not count).
    void PausePgrm(bool StopPump);
    void ResumePgrm();
    // PausePgrm in two halves, for a window that sends its pump commands off its own thread:
    // MarkPaused sets the pause at once (PausedWithPump or PausedWithoutPump tells which);
    // TakePause, on the thread of the window's pump commands, waits until the runner has taken
    // it (bounded) and then, with StopPump, stops the pump.
    void MarkPaused(bool StopPump);
    void TakePause(bool StopPump);
    // ResumePgrm's first half: the pause is over at once; true when the pump was stopped for
    // it and is to start again (the caller starts it).
    bool MarkResumed();
    // "Program paused", or one line per pending event joined by "\n\r".
    std::string GetProgramStatus();

    // Why the run ended before its last step: a program that fails its checks, a pump or
    // liquid handler that refused or failed, an exception. Empty otherwise. The host has the
    // end message (WParam 1) in every such case.
    std::string EndError() const;
    // Which device the run ended on, when it ended on one's failure.
    enum class TFailedDevice { fdNone, fdPump, fdLiqHndlr };
    TFailedDevice FailedDevice() const { return FFailedDevice.load(); }

    // The pump of this run (the current one before the run starts); null without a pump.
    std::shared_ptr<TCustomPump> Pump() const;
    // The program clock in seconds.
    double ProgramSeconds() const;

protected:
    void Execute() override;

private:
    void RunProgram();
    void WaitForEndOfPriming();
    void ProcessEvents(bool StopAtNextLine);
    // The first due event, null when none is; under the read lock.
    TLiqPgrmEventPtr FirstDueEvent(double DispVol);
    void ReportDueEvent(const TLiqPgrmEvent& Event, double DispVol);
    // Returns true for a next-program-line event.
    bool CarryOut(TLiqPgrmEvent& Event);
    void DoMove(const TLiqPgrmEvent& Event, bool Home);
    void DoRinse();
    void DoPausePump(TLiqPgrmEvent& Event);
    void RemoveAndHandOver(const TLiqPgrmEventPtr& Event);
    double SecondsToGo(const TLiqPgrmEvent& Event);
    void ClearPendingEvents();
    void EndOfRun();
    bool SleepMs(std::int64_t Ms);  // false when asked to stop
    // The run ends with Text as its error (raises what Execute takes as that end).
    [[noreturn]] void Fail(const std::string& Text);
    [[noreturn]] void FailOfLiqHndlr(const std::string& Text);
    void EndWithError(const std::string& Text);
    // Ends the run when the pump has failed on its own or is gone.
    void CheckPump();
    // Carries out a pump command; a refusal or an error of the pump ends the run.
    void PumpCommand(const std::function<bool(TCustomPump&)>& Command, const std::string& What);
    // An event is carried out between these; false (nothing begun) while paused.
    bool BeginStep();
    void EndStep();

    TMultiReadExclusiveWriteSynchronizer PgrmItemListLock;
    mutable std::mutex FClockLock;  // the stop watch and the run's pump
    THighPerformanceStopWatch FStopWatch;
    std::shared_ptr<TCustomPump> FRunPump;
    mutable std::mutex FDispItemLock;
    std::weak_ptr<ILiqPgrmEventDisplayer> FCurrentDispItem;
    std::atomic<bool> FRunning{false};
    TLiqAutoPgrm* FPrgrm = nullptr;  // not owned
    std::atomic<bool> FPriming{false};
    std::vector<TLiqPgrmEventPtr> FEventList;  // under PgrmItemListLock
    std::atomic<bool> FFinishedPriming{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FPumpPaused{false};
    std::shared_ptr<TLiqPgrmEventDoneList> FDoneItems;
    TargetRef FOnDoneEventItem;
    std::mutex FStepLock;  // guards FInStep; PausePgrm waits on FStepEnded
    std::condition_variable_any FStepEnded;
    bool FInStep = false;
    mutable std::mutex FEndErrorLock;
    std::string FEndError;
    std::atomic<TFailedDevice> FFailedDevice{TFailedDevice::fdNone};
};

} // namespace pellion
