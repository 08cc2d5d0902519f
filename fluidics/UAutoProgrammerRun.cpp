// The runner's side of the program tree: where the run stands in it, priming, and the events
// each sample step expands into.

#include "fluidics/UAutoProgrammer.h"

#include "common/FReporter.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UAutoProgramThread.h"
#include "fluidics/UVolumeStrUtils.h"
#include "rtl/DelphiRtl.h"

#include <cstdint>
#include <limits>

namespace pellion {

namespace {

// Ceiling for every leaf count; a count that would pass it is clamped to it.
constexpr std::int64_t ManyLeaves = std::numeric_limits<std::int64_t>::max();

// Counts are never negative. They saturate: a run never counts that far, so a saturated count
// only means "more than enough".
std::int64_t SaturatingMul(std::int64_t A, std::int64_t B) {
    // Counts are never negative, so A*B overflows exactly when B > max/A. The A != 0 test keeps
    // the division defined. For example, a LoopCount of 1,000,000 times 10^13 leaves per pass
    // would be 10^19, which is above max, so the result is ManyLeaves.
    return A != 0 && B > ManyLeaves / A ? ManyLeaves : A * B;
}

// For non-negative operands, A+B overflows exactly when B exceeds the room left above A.
std::int64_t SaturatingAdd(std::int64_t A, std::int64_t B) { return B > ManyLeaves - A ? ManyLeaves : A + B; }

// Sample steps in one pass over the loop's list (inner loops expanded).
std::int64_t LeavesPerPass(const TLoopProcs& Loop);

// A sample is one leaf and a loop is LoopCount passes of its list. Any other kind adds nothing.
// The dynamic_cast also matches the program itself, as it derives from TLoopProcs.
std::int64_t LeavesOf(const TCustomAutoProc& Proc) {
    if (Proc.ProcType() == ptDoSample)
        return 1;
    if (const auto* loop = dynamic_cast<const TLoopProcs*>(&Proc))
        return SaturatingMul(loop->LoopCount(), LeavesPerPass(*loop));
    return 0;
}

// Recurses through LeavesOf, so the recursion is as deep as the loop nesting.
std::int64_t LeavesPerPass(const TLoopProcs& Loop) {
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < Loop.ProcCount(); ++i)
        count = SaturatingAdd(count, LeavesOf(Loop.Items(i)));
    return count;
}

// Leaf N (1-based) of the loop with its repeats, by arithmetic over the counts: a loop that
// repeats a million times is never expanded.
TAutoDoSample* FindLeaf(const TLoopProcs& Loop, std::int64_t N) {
    // Take a loop with LoopCount 3 and steps [A, inner(count 2: [B, C]), D]. Then perPass is 1+4+1
    // = 6 and there are 18 leaves in all. For N=9, rest is (8 % 6)+1 = 3. A takes 1 (rest 2), and
    // inner holds 4 ≥ 2, so FindLeaf(inner, 2) gives rest 2 and returns C.
    const std::int64_t perPass = LeavesPerPass(Loop);
    // A leaf number past the last one gives null, which is how NextEventItem learns the samples
    // are used up.
    if (perPass == 0 || N < 1 || N > SaturatingMul(Loop.LoopCount(), perPass))
        return nullptr;
    std::int64_t rest = (N - 1) % perPass + 1;
    for (std::int32_t i = 0; i < Loop.ProcCount(); ++i) {
        TCustomAutoProc& proc = Loop.Items(i);
        const std::int64_t leaves = LeavesOf(proc);
        if (rest <= leaves) {
            if (auto* sample = dynamic_cast<TAutoDoSample*>(&proc))
                return sample;
            // rest is at least 1 here, so leaves ≥ 1. A step that is not a sample must then be a
            // loop, since other kinds count 0 leaves.
            return FindLeaf(static_cast<const TLoopProcs&>(proc), rest);
        }
        rest -= leaves;
    }
    return nullptr;
}

// Raises instead of returning null, so the callers below can hold a reference.
TGX274LiqHndlr& RunLiqHndlr() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr)
        throw Exception("No liquid handler");
    return *liqHndlr;
}

// LimitValue is a program time in seconds when IsVolume is false, and a pumped volume in ml when
// it is true.
TLiqPgrmEventPtr NewEvent(std::uint8_t Kind, double Limit, bool IsVolume,
                          const std::weak_ptr<ILiqPgrmEventDisplayer>& Displayer) {
    auto event = std::make_shared<TLiqPgrmEvent>();
    event->EventType = Kind;
    event->LimitValue = Limit;
    event->LimitIsVolume = IsVolume;
    event->Displayer = Displayer;
    return event;
}

} // namespace

// ---- TAutoDoSample ----

void TAutoDoSample::AddDoSampleEventItems(std::vector<TLiqPgrmEventPtr>& List, double CurrentDispVol,
                                          double CurrentElapsedSecs, TCustomPump* RunPump) const {
    // Looked up before anything is appended, so a missing handler raises with List unchanged.
    const TGX274LiqHndlr& liqHndlr = RunLiqHndlr();
    const double d = CurrentDispVol;
    const double t = CurrentElapsedSecs;
    ReportEventFmt(1, "AddingEventItems CurrentDispVol={:.3f}  CurrentElapsSec={:.2f}", d, t);

    if (FRinseBefore) {
        auto rinse = NewEvent(lpeRinse, t, false, FDisplayer);
        rinse->Caption = "Rinse probes";
        List.push_back(std::move(rinse));
    }
    // Only the final step built by NextEventItem sets this, when air is to be pumped after the
    // last sample.
    if (FGoHomeInsteadOfRackAndRow) {
        auto home = NewEvent(lpeMoveHome, t, false, FDisplayer);
        home->Caption = "Home arm and probes";
        home->FinalItem = FFinalItem;
        ReportEventFmt(1, "Home arm and probes, Limit={:.3f}", t);
        List.push_back(std::move(home));
    } else {
        auto move = NewEvent(lpeMoveTo, t, false, FDisplayer);
        move->Rack = FRack;
        move->Row = FRow;
        move->Caption = "Move to " + liqHndlr.ShortSampleName(FRack, FRow, false);
        move->FinalItem = FFinalItem;
        ReportEventFmt(1, "Add Goto Rack={} Row={} Limit={:.3f}", FRack, FRow, t);
        List.push_back(std::move(move));
    }

    const bool pause = IsPausePumpProc(RunPump);
    // Example: d = 2.0 ml, tubing 0.8 ml, speed 0.1 ml/min, 300 s. Volume is 0.5, so v0 = 2.8, v1
    // = 3.3, and the next line is due at 2.5.
    const double v0 = d + liqHndlr.TubingVol();  // this sample's liquid reaches the sensor
    const double v1 = pause ? v0 : v0 + Volume();
    if (!pause) {
        // Time-limited at the current time t, so it is due at once, like the move and rinse
        // events.
        List.push_back(NewEvent(lpeStartPump, t, false, FDisplayer));
        ReportEventFmt(1, "Add StartPumpItem Limit={:.3f} ", t);
    }

    std::string caption;
    if (FFinalItem)
        caption = "Stop";
    else if (pause)
        caption = "Pause pump (" + FloatToStr(FPumpTime) + " s)";
    else
        caption = liqHndlr.ShortSampleName(FRack, FRow, false) + " (" + VolumeToStr(true, FSpeed) + ")";
    const auto addPumpItem = [&](std::uint8_t Kind, double Limit, double Speed) {
        auto event = NewEvent(Kind, Limit, true, FDisplayer);
        event->Speed = Speed;
        event->Rack = FRack;
        event->Row = FRow;
        event->FinalItem = FFinalItem;
        event->Caption = caption;
        if (Kind == lpePausePump)
            event->PauseTime = FPumpTime;
        ReportEventFmt(1, "Add PumpItem({}) Speed={:.3f} Limit={:.3f} ", Kind, Speed, Limit);
        List.push_back(std::move(event));
    };
    // A pause gets one PausePump event at v0 that carries PumpTime. A pumped sample gets an
    // EndLimit at v1 and a Pump at v0, in that list order.
    if (pause) {
        addPumpItem(lpePausePump, v0, 0);
    } else {
        addPumpItem(lpeEndLimit, v1, FSpeed);
        addPumpItem(lpePump, v0, FSpeed);
    }

    // The next step is expanded once this step's own volume has been drawn. That can come before
    // its liquid reaches the sensor at v0. A pause draws nothing, so its next line stays at d.
    const double nextLine = pause ? d : d + Volume();
    List.push_back(NewEvent(lpeNextProgramLine, nextLine, true, FDisplayer));
    ReportEventFmt(1, "Add DoNextPgrmLine Limit={:.3f}", nextLine);
}

// ---- TLiqAutoPgrm ----

void TLiqAutoPgrm::ResetEventIndex() {
    // Must run before each new run, or NextEventItem would resume past the old position and return
    // nothing once the final step was added. FClearTubingItem stays until the next final step
    // replaces it.
    FCurrentEventItem = nullptr;
    FCurrentEventIndex = 0;
    FLastDoSampleItem = nullptr;
    FLastItemAdded = false;
}

void TLiqAutoPgrm::ExecutePrime(TAutoProgramThread& Thread) {
    // Kept so that AddNextEventItems expands steps against this thread's pump.
    FAutoPgrThread = &Thread;
    const std::shared_ptr<TCustomPump> pump = Thread.Pump();
    if (!pump)
        throw Exception("No pump to prime with");
    TGX274LiqHndlr& liqHndlr = RunLiqHndlr();
    // The arm moves only when it is not already at the prime vial, and the pump is stopped before
    // it moves.
    if (liqHndlr.CurrentRack() != FPrimeRack || liqHndlr.CurrentRow() != FPrimeRow) {
        pump->Stop();
        // A failed move raises only when the thread was not terminated.
        if (!liqHndlr.MoveTo(FPrimeRack, FPrimeRow, false, Thread.StopToken()) && !Thread.Terminated()) {
            const std::string reason = liqHndlr.LastErrorText();
            throw Exception("The liquid handler could not move to the prime vial" +
                            (reason.empty() ? std::string() : ": " + reason));
        }
    }
    pump->SetDirection(pdWithdraw);
    pump->SetSpeedMLPerMin(FPrimeSpeed);
    pump->Start();
}

TAutoDoSample* TLiqAutoPgrm::NextEventItem() {
    if (FLastItemAdded)
        return nullptr;
    // Leaves are numbered from 1, so the next one is the index plus one. At the int32 limit there
    // is no next leaf.
    TAutoDoSample* leaf = FCurrentEventIndex < std::numeric_limits<std::int32_t>::max()
                              ? FindLeaf(*this, std::int64_t(FCurrentEventIndex) + 1)
                              : nullptr;
    if (leaf) {
        ++FCurrentEventIndex;
        FLastDoSampleItem = leaf;
        FCurrentEventItem = leaf;
        return leaf;
    }
    // Set before the final step is built, so it is built at most once and every later call returns
    // null.
    FLastItemAdded = true;
    // A program without a sample has no tubing to clear: it ends after priming.
    if (!FLastDoSampleItem)
        return FCurrentEventItem = nullptr;
    // The final step keeps the last sample's speed and rinse. PumpTime 0 gives it volume 0, and it
    // goes to the prime vial or, with air after the last sample, home.
    FClearTubingItem = std::make_unique<TAutoDoSample>();
    FClearTubingItem->SetSpeed(FLastDoSampleItem->Speed());
    FClearTubingItem->SetRinseBefore(FLastDoSampleItem->RinseBefore());
    FClearTubingItem->SetPumpTime(0);
    FClearTubingItem->SetRack(FPrimeRack);
    FClearTubingItem->SetRow(FPrimeRow);
    FClearTubingItem->SetGoHomeInsteadOfRackAndRow(FPumpAirAfterLastSample);
    FClearTubingItem->SetFinalItem(true);
    return FCurrentEventItem = FClearTubingItem.get();
}

bool TLiqAutoPgrm::AddNextEventItems(std::vector<TLiqPgrmEventPtr>& List, double CurrentDispVol,
                                     double CurrentElapsedSecs) {
    TAutoDoSample* step = NextEventItem();
    if (!step)
        return false;
    // Before ExecutePrime there is no thread, so a null pump is passed on.
    const std::shared_ptr<TCustomPump> runPump = FAutoPgrThread ? FAutoPgrThread->Pump() : nullptr;
    step->AddDoSampleEventItems(List, CurrentDispVol, CurrentElapsedSecs, runPump.get());
    return true;
}

} // namespace pellion
