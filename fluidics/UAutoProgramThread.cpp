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

constexpr std::int64_t PollMs = 250;
constexpr std::int64_t PrimingPollMs = 300;
constexpr std::int64_t PausePumpPollMs = 100;
constexpr std::int64_t RinseSettleMs = 1000;

TGX274LiqHndlr& LiqHndlr() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr)
        throw Exception("No liquid handler");
    return *liqHndlr;
}

// A time to go too large for a whole number (no pump speed) shows as endless.
std::string SecondsText(double Seconds) {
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
    return std::exchange(FItems, {});
}

std::size_t TLiqPgrmEventDoneList::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.size();
}

// ---- TAutoProgramThread: the main thread's side ----

TAutoProgramThread::TAutoProgramThread(std::string ThreadName) : TNamedThread(std::move(ThreadName)) {}

TAutoProgramThread::~TAutoProgramThread() {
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
    Assert(!FRunning, "Cannot set a new program while running");
    FPrgrm = AProgram;
    if (FPrgrm)
        FPrgrm->Initialize();
}

void TAutoProgramThread::StartPriming() {
    Assert(FPrgrm != nullptr, "No program to run");
    FFinishedPriming = false;
    FPriming = true;
    FPrgrm->ExecutePrime(*this);
}

void TAutoProgramThread::PausePgrm(bool StopPump) {
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        // A second pause must not move the moment the clock stopped.
        if (!FPaused.exchange(true))
            FStopWatch.Pause();
    }
    FPumpPaused = StopPump;
    if (StopPump)
        if (const auto pump = Pump())
            pump->Stop();
}

void TAutoProgramThread::ResumePgrm() {
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        // Resuming a clock that was not paused would restart it from zero.
        if (FPaused.exchange(false))
            FStopWatch.Resume();
    }
    if (FPumpPaused.exchange(false))
        if (const auto pump = Pump())
            pump->Start();
}

std::shared_ptr<TCustomPump> TAutoProgramThread::Pump() const {
    {
        std::lock_guard<std::mutex> lock(FClockLock);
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
    if (Event.EventType == lpePausePump && Event.EndPauseTime > 0)
        return Event.EndPauseTime - ProgramSeconds();
    if (!Event.LimitIsVolume)
        return Event.LimitValue - ProgramSeconds();
    const auto pump = Pump();
    const double speed = pump ? pump->SpeedMLPerMin() : 0.0;
    if (!(speed > 0))
        return std::numeric_limits<double>::max();
    return (Event.LimitValue - pump->DispensedVolume()) / speed * 60.0;
}

std::string TAutoProgramThread::GetProgramStatus() {
    if (FPaused)
        return "Program paused";
    std::string status;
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
    } catch (...) {
        FRunning = false;
        FPriming = false;
        EndOfRun();
        throw;
    }
    EndOfRun();
}

void TAutoProgramThread::RunProgram() {
    Assert(FPrgrm != nullptr, "No program to run");
    {
        std::lock_guard<std::mutex> lock(FClockLock);
        FRunPump = CurrentPump();
        FStopWatch.Start();
        if (FPaused)
            FStopWatch.Pause();
    }
    if (!FRunPump)
        throw Exception("No pump to run the program with");
    FPrgrm->ResetEventIndex();
    ClearPendingEvents();
    FRunning = true;

    StartPriming();
    WaitForEndOfPriming();
    FPriming = false;

    while (!Terminated()) {
        bool added = false;
        {
            TExclusiveWriteGuard guard(PgrmItemListLock);
            added = FPrgrm->AddNextEventItems(FEventList, FRunPump->DispensedVolume(), ProgramSeconds());
        }
        if (!added)
            break;
        ProcessEvents(true);
    }

    ReportEvent(1, "Start processing final items");
    ProcessEvents(false);
    ReportEvent(1, "Finished processing final items");

    FRunning = false;
    if (!Terminated())
        if (const TargetRef host = OnDoneEventMessageHandler(); !host.expired())
            SafePostMessage(host, WM_AUTOPGRM_DONE_ITEMS, 1, 0);
}

void TAutoProgramThread::WaitForEndOfPriming() {
    while (!FFinishedPriming && !Terminated())
        SleepMs(PrimingPollMs);
}

// The pump panel goes back to the user and the pump stops, however the run ended.
void TAutoProgramThread::EndOfRun() {
    const auto pump = Pump();
    if (!pump)
        return;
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
        while (FPaused && !Terminated())
            SleepMs(PollMs);
        bool nextLine = false;
        bool found = false;
        {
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
        if (empty || Terminated() || (StopAtNextLine && nextLine))
            return;
        if (!found)
            SleepMs(PollMs);
    }
}

TLiqPgrmEventPtr TAutoProgramThread::FirstDueEvent(double DispVol) {
    const double seconds = ProgramSeconds();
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
        if (Event.Speed >= pump.MinSpeedMLPerMin() / 2) {
            pump.SetSpeedMLPerMin(Event.Speed);
            pump.SetDirection(pdWithdraw);
            if (!pump.Running())
                pump.Start();
        } else {
            pump.Stop();
        }
        break;
    case lpeMoveTo:
        DoMove(Event, false);
        break;
    case lpeRinse:
        DoRinse();
        break;
    case lpeNextProgramLine:
        return true;
    case lpePausePump:
        DoPausePump(Event);
        break;
    case lpeMoveHome:
        DoMove(Event, true);
        break;
    case lpeStartPump:
        if (!pump.Running())
            pump.Start();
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
            FCurrentDispItem = Event.Displayer;
        }
        if (liqHndlr.CurrentRack() == Event.Rack && liqHndlr.CurrentRow() == Event.Row)
            return;
    }
    TCustomPump& pump = *FRunPump;
    const bool wasRunning = pump.Running();
    if (wasRunning)
        pump.Stop();
    if (Home)
        liqHndlr.GoHome(StopToken());
    else
        liqHndlr.MoveTo(Event.Rack, Event.Row, false, StopToken());
    if (wasRunning)
        pump.Start();
}

// Without a rinse vial on the bed the rinse station serves when there is one; with neither the
// sample goes on unrinsed rather than ending the run.
void TAutoProgramThread::DoRinse() {
    TGX274LiqHndlr& liqHndlr = LiqHndlr();
    FRunPump->Stop();
    const std::int32_t rack = liqHndlr.RinseRack();
    if (rack >= 1 && rack <= TGX274LiqHndlr::MaxRackCount)
        liqHndlr.MoveTo(rack, liqHndlr.RinseRow(), false, StopToken());
    else if (liqHndlr.RinseDefined())
        liqHndlr.GotoRinse(StopToken());
    else
        ReportEvent(0, "AutoProgram: no rinse vial or rinse station defined, the probes were not rinsed");
    SleepMs(RinseSettleMs);
}

void TAutoProgramThread::DoPausePump(TLiqPgrmEvent& Event) {
    FRunPump->Stop();
    {
        // The status text reads the event under the read lock.
        TExclusiveWriteGuard guard(PgrmItemListLock);
        Event.EndPauseTime = ProgramSeconds() + Event.PauseTime;
    }
    while (!Terminated() && ProgramSeconds() <= Event.EndPauseTime)
        SleepMs(PausePumpPollMs);
}

void TAutoProgramThread::RemoveAndHandOver(const TLiqPgrmEventPtr& Event) {
    {
        TExclusiveWriteGuard guard(PgrmItemListLock);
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
        Event->DoneTime = FStopWatch.Now();
    }
    done->Add(Event);
    SafePostMessage(host, WM_AUTOPGRM_DONE_ITEMS, 0, 0);
}

} // namespace pellion
