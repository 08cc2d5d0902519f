/*
 * Runs an auto program on a thread of its own. Execute calls RunProgram, which checks the program
 * and primes the tubing, polling the pump until EndPriming is called. It then asks the program for
 * the next batch of events and hands them to ProcessEvents, until the program adds no more.
 * ProcessEvents takes the first event whose time or volume limit is reached, carries it out
 * between BeginStep and EndStep, removes it from the pending list and passes it to the host's done
 * list. The main thread shares the stop watch and run pump under FClockLock, the pending list
 * under PgrmItemListLock, and the in-step flag under FStepLock, which is what lets a pause wait
 * for the event in hand. A device failure raises EAutoProgramFailed, which Execute turns into an
 * end error, an end message to a set host, and a stopped pump.
 */
#include "fluidics/UAutoProgramThread.h"

#include "common/FReporter.h"
#include "common/UCmnUtilMessages.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UAutoProgrammer.h"
#include "fluidics/UVolumeStrUtils.h"
#include "platform/Clock.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

// Poll intervals in milliseconds: between looks for a due event, while priming, and while a pump
// pause counts down.
constexpr std::int64_t PollMs = 250;
constexpr std::int64_t PrimingPollMs = 300;
constexpr std::int64_t PausePumpPollMs = 100;
// How long the probes stay at the rinse position before the rinse step ends; a stop request cuts
// it short.
constexpr std::int64_t RinseSettleMs = 1000;
// The longest PausePgrm waits for the event being carried out: a move of the arm across the bed.
constexpr std::int64_t PauseTakeMs = 60000;

// A refusal or failure of a device: ends the run cleanly with its text.
class EAutoProgramFailed : public Exception {
public:
    using Exception::Exception;
};

// A missing handler throws a plain Exception, not EAutoProgramFailed: Execute records it as the
// end error and then rethrows it.
TGX274LiqHndlr& LiqHndlr() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr)
        throw Exception("No liquid handler");
    return *liqHndlr;
}

// The text a failed move of the liquid handler ends the run with.
std::string LiqHndlrFailure(const TGX274LiqHndlr& LiqHndlr, const std::string& What) {
    // With What "home the arm" and a reason R, the text is "The liquid handler could not home the
    // arm: R"; an empty reason drops the colon part.
    const std::string reason = LiqHndlr.LastErrorText();
    return "The liquid handler could not " + What + (reason.empty() ? std::string() : ": " + reason);
}

// A time to go too large for a whole number (no pump speed) shows as endless.
std::string SecondsText(double Seconds) {
    // The negated comparison also catches NaN and both infinities; SecondsToGo returns the largest
    // double when the pump speed is not positive, and that lands here too.
    if (!(std::fabs(Seconds) < 9.0e18))
        return "\u221E";
    return IntToStr(Round(Seconds));
}

} // namespace

// ---- TLiqPgrmEventDoneList ----

void TLiqPgrmEventDoneList::Add(TLiqPgrmEventPtr Event) {
    std::lock_guard<std::mutex> lock(FLock);
    FItems.push_back(std::move(Event));
}

std::vector<TLiqPgrmEventPtr> TLiqPgrmEventDoneList::TakeAll() {
    std::lock_guard<std::mutex> lock(FLock);
    // Swapping in an empty vector hands the host every event taken so far in one call, while the
    // runner can go on adding to the now-empty list.
    return std::exchange(FItems, {});
}

std::size_t TLiqPgrmEventDoneList::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.size();
}

// ---- TAutoProgramThread: the main thread's side ----

TAutoProgramThread::TAutoProgramThread(std::string ThreadName) : TNamedThread(std::move(ThreadName)) {}

TAutoProgramThread::~TAutoProgramThread() {
    // Pending events are dropped only after Shutdown has returned.
    Shutdown();
    ClearPendingEvents();
}

std::weak_ptr<ILiqPgrmEventDisplayer> TAutoProgramThread::CurrentDispItem() const {
    std::lock_guard<std::mutex> lock(FDispItemLock);
    return FCurrentDispItem;
}

std::shared_ptr<TLiqPgrmEventDoneList> TAutoProgramThread::DoneItems() const {
    std::lock_guard<std::mutex> lock(FDispItemLock);
    return FDoneItems;
}

void TAutoProgramThread::SetDoneItems(std::shared_ptr<TLiqPgrmEventDoneList> Value) {
    std::lock_guard<std::mutex> lock(FDispItemLock);
    FDoneItems = std::move(Value);
}

TargetRef TAutoProgramThread::OnDoneEventMessageHandler() const {
    std::lock_guard<std::mutex> lock(FDispItemLock);
    return FOnDoneEventItem;
}

void TAutoProgramThread::SetOnDoneEventMessageHandler(TargetRef Value) {
    std::lock_guard<std::mutex> lock(FDispItemLock);
    FOnDoneEventItem = std::move(Value);
}

void TAutoProgramThread::SetProgram(TLiqAutoPgrm* AProgram) {
    // Asserts rather than swaps: a program changed mid-run would leave the runner on a pointer it
    // no longer matches.
    Assert(!FRunning, "Cannot set a new program while running");
    FPrgrm = AProgram;
    if (FPrgrm)
        FPrgrm->Initialize();
}

void TAutoProgramThread::StartPriming() {
    Assert(FPrgrm != nullptr, "No program to run");
    // Cleared first, so WaitForEndOfPriming waits for this prime's EndPriming and not for one left
    // over from an earlier run.
    FFinishedPriming = false;
    FPriming = true;
    FPrgrm->ExecutePrime(*this);
}

void TAutoProgramThread::PausePgrm(bool StopPump) {
    MarkPaused(StopPump);
    TakePause(StopPump);
}

void TAutoProgramThread::MarkPaused(bool StopPump) {
    std::lock_guard<std::mutex> lock(FClockLock);
    FPumpPaused = StopPump;
    // A second pause must not move the moment the clock stopped.
    if (!FPaused.exchange(true))
        FStopWatch.Pause();
}

void TAutoProgramThread::TakePause(bool StopPump) {
    {
        std::unique_lock<std::mutex> lock(FStepLock);
        // Waits up to PauseTakeMs for FInStep to drop. FPaused is already set, so BeginStep
        // refuses any new step, and once FInStep is false nothing more is carried out. On a
        // timeout only a failure is reported; the pause itself stays set.
        if (!CurrentClock().waitFor(lock, FStepEnded, PauseTakeMs, {}, [this] { return !FInStep; }))
            ReportEvent(ReportFailure, "AutoProgram: the pause waited in vain for the current event to end");
    }
    if (StopPump)  // a resume meanwhile has its start queued behind this stop
        if (const auto pump = Pump())
            pump->Stop();
}

void TAutoProgramThread::ResumePgrm() {
    // The pump restarts only when the pause stopped it (PausePgrm with StopPump).
    if (MarkResumed())
        if (const auto pump = Pump())
            pump->Start();
}

bool TAutoProgramThread::MarkResumed() {
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        // Resuming a clock that was not paused would restart it from zero.
        if (FPaused.exchange(false))
            FStopWatch.Resume();
    }
    // Exchanging means a second resume finds false here and does not start the pump again.
    return FPumpPaused.exchange(false);
}

std::string TAutoProgramThread::EndError() const {
    std::lock_guard<std::mutex> lock(FEndErrorLock);
    return FEndError;
}

std::shared_ptr<TCustomPump> TAutoProgramThread::Pump() const {
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        // Once a run has begun its own pump is returned, even if the current pump changes; before
        // the first run the current pump is returned.
        if (FRunPump)
            return FRunPump;
    }
    return CurrentPump();
}

double TAutoProgramThread::ProgramSeconds() const {
    std::lock_guard<std::mutex> lock(FClockLock);
    return FStopWatch.ElapsedSeconds();
}

double TAutoProgramThread::SecondsToGo(const TLiqPgrmEvent& Event) {
    // Once DoPausePump has set EndPauseTime, the countdown runs to it; before that the event's own
    // time limit is used.
    if (Event.EventType == lpePausePump && Event.EndPauseTime > 0)
        return Event.EndPauseTime - ProgramSeconds();
    if (!Event.LimitIsVolume)
        return Event.LimitValue - ProgramSeconds();
    const auto pump = Pump();
    const double speed = pump ? pump->SpeedMLPerMin() : 0.0;
    // Example for a volume limit: LimitValue 12 mL, 10 mL dispensed, speed 4 mL/min gives (12 -
    // 10) / 4 * 60 = 30 s. A speed of zero or less gives the largest double, which SecondsText
    // shows as endless.
    if (!(speed > 0))
        return std::numeric_limits<double>::max();
    return (Event.LimitValue - pump->DispensedVolume()) / speed * 60.0;
}

std::string TAutoProgramThread::GetProgramStatus() {
    if (FPaused)
        return "Program paused";
    std::string status;
    // The read lock suffices: the runner adds, removes and stamps EndPauseTime under the write
    // lock.
    TMultiReadGuard guard(PgrmItemListLock);
    for (const TLiqPgrmEventPtr& event : FEventList) {
        std::string line;
        switch (event->EventType) {
        case lpePump:
            line = "Pump " + VolumeToStr(true, event->Speed) + " in " + SecondsText(SecondsToGo(*event)) + " seconds";
            break;
        case lpeMoveTo:
            line = "Move to " + IntToStr(event->Rack) + ":" + IntToStr(event->Row);
            break;
        case lpeRinse:
            line = "Move to rinse in " + SecondsText(SecondsToGo(*event)) + " seconds";
            break;
        case lpePausePump:
            line = "Pause pump finished in " + SecondsText(SecondsToGo(*event)) + " seconds";
            break;
        case lpeMoveHome:
            line = "Home probes";
            break;
        default:
            // Next-line, end-limit and start-pump events have no status line.
            continue;
        }
        if (!status.empty())
            status += "\n\r";
        status += line;
    }
    return status;
}

// ---- the run ----

bool TAutoProgramThread::SleepMs(std::int64_t Ms) { return CurrentClock().sleepFor(Ms, StopToken()); }

void TAutoProgramThread::Execute() {
    try {
        RunProgram();
    } catch (const EAutoProgramFailed& E) {
        EndWithError(E.Message());
        EndOfRun();
        return;
    } catch (const std::exception& E) {
        EndWithError(E.what());
        EndOfRun();
        throw;
    } catch (...) {
        EndWithError("Unknown error");
        EndOfRun();
        throw;
    }
    EndOfRun();
}

void TAutoProgramThread::Fail(const std::string& Text) { throw EAutoProgramFailed(Text); }

void TAutoProgramThread::FailOfLiqHndlr(const std::string& Text) {
    FFailedDevice = TFailedDevice::fdLiqHndlr;
    Fail(Text);
}

// However the run ends early, the host hears of it: it must not wait for a run that is over.
void TAutoProgramThread::EndWithError(const std::string& Text) {
    // Both flags are cleared before the message is posted, so Running() and Priming() read false
    // by the time the host handles it.
    FRunning = false;
    FPriming = false;
    {
        std::lock_guard<std::mutex> lock(FEndErrorLock);
        FEndError = Text;
    }
    ReportEventFmt(ReportFailure, "AutoProgram ended: {}", Text);
    // WParam 1 is the same end message a completed run posts; the host tells the two apart through
    // EndError.
    if (const TargetRef host = OnDoneEventMessageHandler(); !host.expired())
        SafePostMessage(host, WM_AUTOPGRM_DONE_ITEMS, 1, 0);
}

void TAutoProgramThread::CheckPump() {
    TCustomPump& pump = *FRunPump;
    pump.WatchPort();  // unplugged in the middle of a step: noticed now, not at its end
    // Order of checks: a lost connection is named first, then an unknown state, then a reported
    // error; each one records the pump as the failed device.
    if (!pump.Operational()) {
        FFailedDevice = TFailedDevice::fdPump;
        const std::string lost = pump.LostReason();
        Fail(lost.empty() ? "The pump is no longer connected" : "Pump lost: " + lost);
    }
    // An answer that did not come set an error too ("Failed to start pump"), but the pump may
    // well have done what it was told: the run ends on what is known.
    if (pump.StateUnknown()) {
        FFailedDevice = TFailedDevice::fdPump;
        Fail(PumpStateUnknownText);
    }
    if (pump.ErrorIndex() != 0) {
        const std::string text = pump.ErrorStr();
        FFailedDevice = TFailedDevice::fdPump;
        Fail(text.empty() ? "The pump failed" : text);
    }
}

void TAutoProgramThread::PumpCommand(const std::function<bool(TCustomPump&)>& Command, const std::string& What) {
    TCustomPump& pump = *FRunPump;
    pump.SetError(0);  // an error of before this command is not this command's
    // Command returns false on refusal; the speed lambda in CarryOut instead reports false when
    // SetSpeedMLPerMin or SetDirection left an error index.
    if (!Command(pump)) {
        CheckPump();  // a pump lost on the way is named so, not as one that refused
        const std::string text = pump.ErrorStr();
        FFailedDevice = TFailedDevice::fdPump;
        Fail(text.empty() ? "The pump refused to " + What : text);
    }
    CheckPump();
}

bool TAutoProgramThread::BeginStep() {
    // Checking FPaused under FStepLock, the lock TakePause waits on, means a pause sees either a
    // step begun before it or no step at all.
    std::lock_guard<std::mutex> lock(FStepLock);
    if (FPaused)
        return false;
    FInStep = true;
    return true;
}

void TAutoProgramThread::EndStep() {
    {
        std::lock_guard<std::mutex> lock(FStepLock);
        FInStep = false;
    }
    FStepEnded.notify_all();
}

void TAutoProgramThread::RunProgram() {
    Assert(FPrgrm != nullptr, "No program to run");
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        FRunPump = CurrentPump();
        FStopWatch.Start();
        // A pause marked before the run keeps the clock stopped from its very start.
        if (FPaused)
            FStopWatch.Pause();
    }
    if (!FRunPump)
        throw Exception("No pump to run the program with");
    // A program that cannot run to its end is refused before anything moves.
    if (std::string error; FPrgrm->HasError(error))
        Fail(error);
    FRunPump->SetError(0);  // a pump error from before the run is not the run's
    // Restarts the program's step index and drops events left from an earlier run, so the run
    // expands from the first step.
    FPrgrm->ResetEventIndex();
    ClearPendingEvents();
    FRunning = true;

    try {
        // Any Exception from priming, such as the failed move to the prime vial, ends the run as a
        // liquid-handler failure.
        StartPriming();
    } catch (const Exception& E) {  // the move to the prime vial: the run cannot begin
        FailOfLiqHndlr(E.Message());
    }
    CheckPump();
    // The pump runs through priming; the loop below starts only once EndPriming has been called or
    // the thread is asked to stop.
    WaitForEndOfPriming();
    FPriming = false;

    while (!Terminated()) {
        bool added = false;
        {
            TExclusiveWriteGuard guard(PgrmItemListLock);
            // The program appends the events of its next step, judged from the volume pumped and
            // the time run so far; false means it has no step left.
            added = FPrgrm->AddNextEventItems(FEventList, FRunPump->DispensedVolume(), ProgramSeconds());
        }
        if (!added)
            break;
        // True: ProcessEvents returns at the next-program-line event, so the next step is expanded
        // before the current one's events run out.
        ProcessEvents(true);
    }

    ReportEvent(1, "Start processing final items");
    // False: the remaining events, including the final items, run until the list is empty.
    ProcessEvents(false);
    ReportEvent(1, "Finished processing final items");

    FRunning = false;
    // A terminated run posts no end message.
    if (!Terminated())
        if (const TargetRef host = OnDoneEventMessageHandler(); !host.expired())
            SafePostMessage(host, WM_AUTOPGRM_DONE_ITEMS, 1, 0);
}

void TAutoProgramThread::WaitForEndOfPriming() {
    while (!FFinishedPriming && !Terminated()) {
        // Each 300 ms round checks the pump, so a pump lost during priming ends the run instead of
        // leaving it waiting.
        CheckPump();
        SleepMs(PrimingPollMs);
    }
}

// The pump panel goes back to the user and the pump stops, however the run ended.
void TAutoProgramThread::EndOfRun() {
    const auto pump = Pump();
    if (!pump)
        return;
    // Only std::exception is caught here, since this also runs inside Execute's handlers.
    try {
        pump->SetPumpPanelEnabled(true);
        pump->Stop();
    } catch (const std::exception& E) {
        ReportEventFmt(0, "AutoProgram could not stop the pump: {}", E.what());
    }
}

void TAutoProgramThread::ClearPendingEvents() {
    TExclusiveWriteGuard guard(PgrmItemListLock);
    FEventList.clear();
}

void TAutoProgramThread::ProcessEvents(bool StopAtNextLine) {
    for (;;) {
        CheckPump();
        // While paused no step begins; the loop polls every 250 ms, still checking the pump, and
        // returns only on a stop request.
        if (!BeginStep()) {
            if (Terminated())
                return;
            SleepMs(PollMs);
            continue;
        }
        bool nextLine = false;
        bool found = false;
        {
            // The destructor runs EndStep even when CarryOut throws, so a pause waiting on
            // FStepEnded is never left until its timeout.
            struct TStepEnd {
                TAutoProgramThread& Thread;
                ~TStepEnd() { Thread.EndStep(); }
            } stepEnd{*this};
            TMultiReadGuard guard(PgrmItemListLock);
            const double dispVol = FRunPump->DispensedVolume();
            if (const TLiqPgrmEventPtr event = FirstDueEvent(dispVol)) {
                found = true;
                ReportDueEvent(*event, dispVol);
                nextLine = CarryOut(*event);
                RemoveAndHandOver(event);
            }
        }
        bool empty = false;
        {
            TMultiReadGuard guard(PgrmItemListLock);
            empty = FEventList.empty();
        }
        // Returns when no event is pending, on a stop request, or, with StopAtNextLine, right
        // after a next-program-line event.
        if (empty || Terminated() || (StopAtNextLine && nextLine))
            return;
        // Sleeps only when nothing was due, so events due together run one after another without a
        // pause.
        if (!found)
            SleepMs(PollMs);
    }
}

TLiqPgrmEventPtr TAutoProgramThread::FirstDueEvent(double DispVol) {
    const double seconds = ProgramSeconds();
    // The first due event in list order is taken, not the one with the smallest limit. Example:
    // LimitIsVolume with LimitValue 5.0 is due once DispVol reaches 5.0, whatever the clock reads.
    for (const TLiqPgrmEventPtr& event : FEventList) {
        if (Terminated())
            break;
        if (event->LimitIsVolume ? DispVol >= event->LimitValue : seconds >= event->LimitValue)
            return event;
    }
    return nullptr;
}

void TAutoProgramThread::ReportDueEvent(const TLiqPgrmEvent& Event, double DispVol) {
    ReportEventFmt(1, "PumpQuery DispVol={:.3f}", DispVol);
    if (Event.FinalItem)
        ReportEventFmt(1, "Time to do final item: {}", Event.Caption);
    switch (Event.EventType) {
    case lpePump:
        ReportEventFmt(1, "Time to do Pump: {}", Event.Caption);
        break;
    case lpeMoveTo:
        ReportEventFmt(1, "Time to do MoveTo: {}", Event.Caption);
        break;
    case lpeRinse:
        ReportEventFmt(1, "Time to do Rinse: {}", Event.Caption);
        break;
    case lpeNextProgramLine:
        ReportEventFmt(1, "Time to do NextPgrmLine: {}", Event.Caption);
        break;
    case lpeEndLimit:
        ReportEventFmt(1, "EndLimit reached: {} Limit = {:.3f}", Event.Caption, Event.LimitValue);
        break;
    case lpePausePump:
        ReportEventFmt(1, "Time to do PausePump: {}", Event.Caption);
        break;
    case lpeMoveHome:
        ReportEventFmt(1, "Time to do move Home: {}", Event.Caption);
        break;
    case lpeStartPump:
        ReportEvent(1, "Time to start Pump");
        break;
    default:
        break;
    }
}

bool TAutoProgramThread::CarryOut(TLiqPgrmEvent& Event) {
    TCustomPump& pump = *FRunPump;
    switch (Event.EventType) {
    case lpePump:
        // Below half the pump's minimum speed the step stops the pump. Example: a minimum of 0.1
        // mL/min and a speed of 0.04 stops it; a speed of 0.05 sets the speed and withdraw
        // direction.
        if (Event.Speed >= pump.MinSpeedMLPerMin() / 2) {
            PumpCommand(
                [&](TCustomPump& P) {
                    P.SetSpeedMLPerMin(Event.Speed);
                    P.SetDirection(pdWithdraw);
                    return P.ErrorIndex() == 0;
                },
                "take its speed");
            // Start is sent only to a stopped pump; a running one simply takes the new speed.
            if (!pump.Running())
                PumpCommand([](TCustomPump& P) { return P.Start(); }, "start");
        } else {
            PumpCommand([](TCustomPump& P) { return P.Stop(); }, "stop");
        }
        break;
    case lpeMoveTo:
        DoMove(Event, false);
        break;
    case lpeRinse:
        DoRinse();
        break;
    case lpeNextProgramLine:
        // Nothing is carried out; the true return makes ProcessEvents return so RunProgram can
        // expand the next step.
        return true;
    case lpePausePump:
        DoPausePump(Event);
        break;
    case lpeMoveHome:
        DoMove(Event, true);
        break;
    case lpeStartPump:
        if (!pump.Running())
            PumpCommand([](TCustomPump& P) { return P.Start(); }, "start");
        break;
    default:  // an end limit only marks the end of a sample's passage
        break;
    }
    return false;
}

// The pump stops only for a move that really happens, and goes on as it was after it.
void TAutoProgramThread::DoMove(const TLiqPgrmEvent& Event, bool Home) {
    TGX274LiqHndlr& liqHndlr = LiqHndlr();
    if (!Home) {
        {
            std::lock_guard<std::mutex> lock(FDispItemLock);
            // The displayer is updated even when no move follows, so the host shows this event's
            // item.
            FCurrentDispItem = Event.Displayer;
        }
        if (liqHndlr.CurrentRack() == Event.Rack && liqHndlr.CurrentRow() == Event.Row)
            return;
    }
    TCustomPump& pump = *FRunPump;
    const bool wasRunning = pump.Running();
    if (wasRunning)
        PumpCommand([](TCustomPump& P) { return P.Stop(); }, "stop");
    const bool moved = Home ? liqHndlr.GoHome(StopToken()) : liqHndlr.MoveTo(Event.Rack, Event.Row, false, StopToken());
    // A move cut short by a stop request is not counted as a failure.
    if (!moved && !Terminated())
        FailOfLiqHndlr(LiqHndlrFailure(liqHndlr, Home ? std::string("home the arm")
                                            : "move to " + IntToStr(Event.Rack) + ":" + IntToStr(Event.Row)));
    if (wasRunning)
        PumpCommand([](TCustomPump& P) { return P.Start(); }, "start");
}

// The rinse goes where the program's checks said it would (RinseTarget): the rinse vial when it
// is on the bed, else the rinse station; with neither the sample goes on unrinsed rather than
// ending the run.
void TAutoProgramThread::DoRinse() {
    TGX274LiqHndlr& liqHndlr = LiqHndlr();
    // The pump stays stopped after the rinse; a later pump or start-pump event starts it again,
    // because both start a pump that is not running.
    PumpCommand([](TCustomPump& P) { return P.Stop(); }, "stop");
    bool moved = true;
    try {
        switch (liqHndlr.RinseTarget()) {
        case TGX274LiqHndlr::TRinseTarget::rtVial:
            moved = liqHndlr.MoveTo(liqHndlr.RinseRack(), liqHndlr.RinseRow(), false, StopToken());
            break;
        case TGX274LiqHndlr::TRinseTarget::rtStation:
            moved = liqHndlr.GotoRinse(StopToken());
            break;
        case TGX274LiqHndlr::TRinseTarget::rtNone:
            ReportEvent(0, "AutoProgram: no rinse vial or rinse station defined, the probes were not rinsed");
            break;
        }
    } catch (const std::exception& E) {
        // An exception from the move, including one from RinseTarget, ends the run as a
        // liquid-handler failure.
        FailOfLiqHndlr(std::string("The probes could not be rinsed: ") + E.what());
    }
    if (!moved && !Terminated())
        FailOfLiqHndlr(LiqHndlrFailure(liqHndlr, "move to the rinse position"));
    SleepMs(RinseSettleMs);
}

void TAutoProgramThread::DoPausePump(TLiqPgrmEvent& Event) {
    PumpCommand([](TCustomPump& P) { return P.Stop(); }, "stop");
    {
        // The status text reads the event under the read lock.
        TExclusiveWriteGuard guard(PgrmItemListLock);
        // Example: a PauseTime of 30 at program time 100 gives EndPauseTime 130; from now on
        // SecondsToGo counts down to it.
        Event.EndPauseTime = ProgramSeconds() + Event.PauseTime;
    }
    // Waiting carries nothing out: a pause of the program is taken meanwhile.
    EndStep();
    while (!Terminated() && ProgramSeconds() <= Event.EndPauseTime)
        SleepMs(PausePumpPollMs);
    std::lock_guard<std::mutex> lock(FStepLock);
    // Reset without notifying, so the TStepEnd in ProcessEvents ends the step once the event has
    // been removed and handed over.
    FInStep = true;  // the step's end follows
}

void TAutoProgramThread::RemoveAndHandOver(const TLiqPgrmEventPtr& Event) {
    {
        TExclusiveWriteGuard guard(PgrmItemListLock);
        // Found by pointer identity. The shared pointer keeps the event alive for the done list
        // after it leaves FEventList.
        const auto it = std::find(FEventList.begin(), FEventList.end(), Event);
        if (it != FEventList.end())
            FEventList.erase(it);
    }
    const TargetRef host = OnDoneEventMessageHandler();
    const std::shared_ptr<TLiqPgrmEventDoneList> done = DoneItems();
    if (host.expired() || !done)
        return;  // nobody keeps it: freed with the last reference
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        // DoneTime is stamped only for events that go to the host; the message carries WParam 0
        // and the event waits in the done list.
        Event->DoneTime = FStopWatch.Now();
    }
    done->Add(Event);
    SafePostMessage(host, WM_AUTOPGRM_DONE_ITEMS, 0, 0);
}

} // namespace pellion
