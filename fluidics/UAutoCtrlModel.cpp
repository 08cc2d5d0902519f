/*
 * Keeps the auto program (FAutoPgrm) and a flat display list of it (FDispAutoPgrm): a program
 * begin row, every step with begin and end rows around each loop's steps, and a program end row.
 * Each structural edit changes FAutoPgrm and then calls Rebuild. Rebuild regenerates the rows,
 * re-checks the program error and recomputes vial volumes and program time, so the indices the
 * edit methods return refer to the rebuilt list. The model also owns a run:
 * InitProgramAndStartPrime starts a TAutoProgramThread, PgrmRunning reaps it once it has finished,
 * and pump commands go through FPumpCommandQueue when one is set. Status and ActionInput turn all
 * of this into the window's status line and action states.
 */
#include "fluidics/UAutoCtrlModel.h"

#include "common/UCmnColorUtils.h"
#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"
#include "common/UFileStreamParser.h"
#include "common/UUserPrompts.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UFluidicsLog.h"
#include "fluidics/UVolumeStrUtils.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

namespace pellion {

namespace {

// Depth sets the row's indent. Owner and OwnerIndex say where an insertion at this row goes. The
// program's begin row has no owner.
TDispAutoProcPtr NewRow(std::int32_t Depth, TLoopProcs* Owner, std::int32_t OwnerIndex) {
    auto row = std::make_shared<TDispAutoProc>();
    row->SetSubDepth(Depth);
    row->SetOwner(Owner);
    row->SetOwnerIndex(OwnerIndex);
    return row;
}

// The vial's rack when (Rack, Row) is one; a damaged program may name anything.
TCustomRack* VialRack(std::int32_t Rack, std::int32_t Row) {
    // Rack runs 1 to MaxRackCount and Row 1 to the rack's RowCount. Anything else, or a missing
    // liquid handler, gives null so callers skip it.
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    if (!liq || Rack < 1 || Rack > TGX274LiqHndlr::MaxRackCount)
        return nullptr;
    TCustomRack* rack = liq->Racks().GetRack(Rack);
    return rack && Row >= 1 && Row <= rack->RowCount() ? rack : nullptr;
}

void AddVialVol(std::int32_t Rack, std::int32_t Row, double Ml) {
    // Calculated volumes are indexed from 0, rows from 1.
    if (TCustomRack* rack = VialRack(Rack, Row))
        rack->SetCalcVol(Row - 1, rack->GetCalcVol(Row - 1) + Ml);
}

// The step's own error when it has one, else what its row raised.
std::string RowErrorText(const TDispAutoProc& Row, const std::string& Raised) {
    // HasError itself may throw, and then the text raised by the row is used instead.
    std::string text;
    try {
        if (Row.HasError(text))
            return text;
    } catch (const std::exception&) {
    }
    return Raised;
}

double PumpMax() {
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    // Without a pump the maximum is 0, which caps the prime speed at 0.
    return pump ? pump->MaxSpeedMLPerMin() : 0.0;
}

} // namespace

TAutoCtrlModel::TAutoCtrlModel() : FAutoPgrm(std::make_unique<TLiqAutoPgrm>()) {}

// Destruction goes through Shutdown, so the connect thread and any run are stopped first.
TAutoCtrlModel::~TAutoCtrlModel() { Shutdown(); }

// ---- the program and its rows

std::string TAutoCtrlModel::LoadDefaultProgram() {
    // With no default file the program is left as it is, not rebuilt, and no error is returned.
    const std::string name = DefaultAutoPgrmFileName();
    if (!FileExists(name))
        return {};
    std::string error;
    try {
        FAutoPgrm->LoadFromFile(name);
    } catch (const std::exception& e) {
        // An unreadable file leaves the program empty and the file put aside. The message is
        // returned to the caller, not thrown.
        error = std::string("The default auto program could not be read and was kept aside: ") + e.what();
        FAutoPgrm->Clear();
        PutUnreadableFileAside(name);
    }
    Rebuild();
    return error;
}

void TAutoCtrlModel::OpenProgram(const std::string& FileName) {
    // When loading throws, the exception leaves before Rebuild, and stored names are not applied.
    FAutoPgrm->LoadFromFile(FileName);  // whole or nothing
    Rebuild();
    FDispAutoPgrm.SetStoredNamesToSamples();
}

// Example: a program with step A and loop L holding step B gives these rows: 0 program begin, 1 A
// at depth 1, 2 L begin at depth 1, 3 B at depth 2, 4 L end at depth 1, 5 program end.
void TAutoCtrlModel::Rebuild() {
    FDispAutoPgrm.Clear();
    auto begin = NewRow(0, nullptr, 0);
    begin->SetProcs(*FAutoPgrm, true);
    FDispAutoPgrm.Add(begin);
    AddRows(*FAutoPgrm, 1);
    // The end row's owner is the program and its index is ProcCount, so an insertion at the end
    // row appends to the program.
    auto end = NewRow(0, FAutoPgrm.get(), FAutoPgrm->ProcCount());
    end->SetProcs(*FAutoPgrm, false);
    FDispAutoPgrm.Add(end);
    try {
        FPgrmErrorStr.clear();
        // A HasError that throws counts as a program error, with the thrown message as its text.
        FPgrmError = FAutoPgrm->HasError(FPgrmErrorStr);
    } catch (const std::exception& e) {
        FPgrmError = true;
        FPgrmErrorStr = e.what();
    }
    AddProcsVols();
}

void TAutoCtrlModel::AddRows(TLoopProcs& Loop, std::int32_t Depth) {
    for (std::int32_t i = 0; i < Loop.ProcCount(); ++i) {
        TCustomAutoProc& step = Loop.Items(i);
        auto row = NewRow(Depth, &Loop, i);
        if (step.ProcType() != ptLoopProcs) {
            row->SetProc(step);
            FDispAutoPgrm.Add(row);
            continue;
        }
        // Relies on ptLoopProcs marking a TLoopProcs.
        auto& sub = static_cast<TLoopProcs&>(step);
        row->SetProcs(sub, true);
        FDispAutoPgrm.Add(row);
        AddRows(sub, Depth + 1);
        // A loop's begin row sits in the outer loop at position i, so inserting there puts a step
        // before the loop. Its end row points into the loop at its count, so inserting there
        // appends inside the loop.
        auto end = NewRow(Depth, &sub, sub.ProcCount());
        end->SetProcs(sub, false);
        FDispAutoPgrm.Add(end);
    }
}

TLoopProcs& TAutoCtrlModel::InsertOwner(const TDispAutoProc& Row) {
    // Only the program begin row has no owner. Inserting at it uses the program with OwnerIndex 0,
    // so the step goes first.
    return Row.Owner() ? *Row.Owner() : *FAutoPgrm;
}

// The new step goes before the step shown at Index, into that row's owner, and after Rebuild it is
// the row at Index, which is returned. Returns -1 for an index out of range or a null step. The
// clamp keeps the position within the owner's steps.
std::int32_t TAutoCtrlModel::InsertAt(std::int32_t Index, std::unique_ptr<TCustomAutoProc> Proc) {
    if (Index < 0 || Index >= FDispAutoPgrm.Count() || !Proc)
        return -1;
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    TLoopProcs& owner = InsertOwner(row);
    owner.Insert(std::clamp(row.OwnerIndex(), 0, owner.ProcCount()), std::move(Proc));
    Rebuild();
    return Index;
}

std::int32_t TAutoCtrlModel::InsertSampleBelow(std::int32_t Selected, std::int32_t Rack, std::int32_t Row) {
    // Inserting at the row below the selection puts the sample directly after it. Its rinse
    // setting follows the program's UseRinse.
    const std::int32_t below = Selected + 1;
    if (Selected < 0 || below >= FDispAutoPgrm.Count())
        return -1;  // the program's end row takes nothing below it
    auto sample = std::make_unique<TAutoDoSample>();
    sample->SetRack(Rack);
    sample->SetRow(Row);
    sample->SetRinseBefore(FAutoPgrm->UseRinse());
    return InsertAt(below, std::move(sample));
}

TProgRowKind TAutoCtrlModel::RowKind(std::int32_t Index) const {
    if (Index < 0 || Index >= FDispAutoPgrm.Count())
        return TProgRowKind::rkNone;
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    // Only the program's own begin and end rows hold FAutoPgrm itself. Loop rows hold their loop.
    const bool program = row.Proc() == FAutoPgrm.get();
    switch (row.ProcType()) {
    case ptStartProcs:
        return program ? TProgRowKind::rkProgramBegin : TProgRowKind::rkLoopBegin;
    case ptEndProcs:
        return program ? TProgRowKind::rkProgramEnd : TProgRowKind::rkLoopEnd;
    default:
        return TProgRowKind::rkStep;
    }
}

bool TAutoCtrlModel::IsProgramLastStep(std::int32_t Index) const {
    const TProgRowKind kind = RowKind(Index);
    if (kind != TProgRowKind::rkStep && kind != TProgRowKind::rkLoopBegin)
        return false;
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    // True only for the last step at the top level. A step inside the last loop does not count.
    return row.Owner() == FAutoPgrm.get() && row.OwnerIndex() == FAutoPgrm->ProcCount() - 1;
}

std::int32_t TAutoCtrlModel::DeleteRow(std::int32_t Index) {
    const TProgRowKind kind = RowKind(Index);
    if (kind != TProgRowKind::rkStep && kind != TProgRowKind::rkLoopBegin)
        return -1;
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    // Deleting a loop that holds steps asks first, and any answer but Yes leaves everything
    // unchanged. An empty loop is deleted without asking.
    if (kind == TProgRowKind::rkLoopBegin && static_cast<TLoopProcs*>(row.Proc())->ProcCount() > 0 &&
        AskQuestion(TMsgDlgType::mtWarning,
                    "Are you sure you want to delete this entire loop and its included program lines?",
                    mbYes | mbCancel, mbCancel) != mrYes)
        return -1;
    row.Owner()->Delete(row.OwnerIndex());
    Rebuild();
    // The selection stays at the same index but never moves past Count - 2, the last row before
    // the program end row.
    return std::min(Index, FDispAutoPgrm.Count() - 2);
}

std::int32_t TAutoCtrlModel::MoveUp(std::int32_t Index) {
    const TProgRowKind kind = RowKind(Index);
    // Index 1 is the first row after the program begin, so there is nothing above it to move past.
    // The step is cloned before it is deleted, and row is not used after Rebuild replaces the
    // list.
    if (Index < 2 || (kind != TProgRowKind::rkStep && kind != TProgRowKind::rkLoopBegin))
        return -1;
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    std::unique_ptr<TCustomAutoProc> clone = row.GetCloneProc();
    row.Owner()->Delete(row.OwnerIndex());
    Rebuild();
    // Example: rows 0 begin, 1 A, 2 B, 3 end. MoveUp(2) deletes B, then inserts at row 1 before A
    // and returns 1. If the row above was a loop's end row, inserting there puts the step last
    // inside that loop.
    return InsertAt(Index - 1, std::move(clone));
}

std::int32_t TAutoCtrlModel::MoveDown(std::int32_t Index) {
    const TProgRowKind kind = RowKind(Index);
    if ((kind != TProgRowKind::rkStep && kind != TProgRowKind::rkLoopBegin) || IsProgramLastStep(Index) ||
        Index > FDispAutoPgrm.Count() - 3)
        return -1;
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    std::unique_ptr<TCustomAutoProc> clone = row.GetCloneProc();
    row.Owner()->Delete(row.OwnerIndex());
    Rebuild();
    // Example: rows 0 begin, 1 A, 2 B, 3 C, 4 end. MoveDown(1) deletes A, giving begin, B, C, end,
    // then inserts before C at row 2. The result is begin, B, A, C, end, and the call returns 2.
    return InsertAt(Index + 1, std::move(clone));
}

std::int32_t TAutoCtrlModel::AddLoop(std::int32_t Index) {
    // A loop cannot be added at the program end row. The new empty loop goes directly after the
    // selected row.
    if (Index < 0 || Index >= FDispAutoPgrm.Count() - 1)
        return -1;
    return InsertAt(Index + 1, std::make_unique<TLoopProcs>());
}

bool TAutoCtrlModel::ClearProgram() {
    if (AskQuestion(TMsgDlgType::mtWarning, "Are you sure to clear all steps?", mbYesNo, mbNo) != mrYes)
        return false;
    FAutoPgrm->Clear();
    Rebuild();
    return true;
}

bool TAutoCtrlModel::ClearRacks() {
    if (AskQuestion(TMsgDlgType::mtWarning, "Are you sure to clear all rack samples?", mbYesNo, mbNo) != mrYes)
        return false;
    if (TGX274LiqHndlr* liq = CurrentLiqHndlr())
        liq->Racks().ClearSampleNames();
    Rebuild();
    return true;
}

void TAutoCtrlModel::SetUseRinse(bool Value) {
    FAutoPgrm->SetUseRinse(Value);
    Rebuild();
}

// ---- volumes and time

void TAutoCtrlModel::AddProcsVols() {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    if (!liq)
        return;
    // Volumes are recomputed from zero each time. Without a liquid handler nothing is cleared, and
    // FProgramSeconds keeps its last value.
    liq->Racks().ClearCalcVols();
    double seconds = 0;
    AddLoopVols(*FAutoPgrm, FAutoPgrm->LoopCount(), seconds);
    // The prime vial gets twice the tubing volume on top of any sample volume drawn from it.
    AddVialVol(FAutoPgrm->PrimeRack(), FAutoPgrm->PrimeRow(), 2 * liq->TubingVol());
    FProgramSeconds = seconds;
}

// Each loop counts LoopCount times: Factor is the product of the counts around a step, so a
// damaged file's huge count costs nothing to walk.
void TAutoCtrlModel::AddLoopVols(const TLoopProcs& Loop, double Factor, double& Seconds) const {
    for (std::int32_t i = 0; i < Loop.ProcCount(); ++i) {
        const TCustomAutoProc& step = Loop.Items(i);
        if (step.ProcType() == ptDoSample) {
            const auto& sample = static_cast<const TAutoDoSample&>(step);
            // Example: speed 2 and pump time 90 inside a loop of 3 nested in a loop of 2 gives a
            // factor of 6. That adds 2*90/60*6 = 18 to the vial and 540 seconds to the time. At
            // the top level the factor is the program's own LoopCount.
            AddVialVol(sample.Rack(), sample.Row(), sample.Speed() * sample.PumpTime() / 60.0 * Factor);
            Seconds += sample.PumpTime() * Factor;
        } else if (step.ProcType() == ptLoopProcs) {
            const auto& sub = static_cast<const TLoopProcs&>(step);
            AddLoopVols(sub, Factor * sub.LoopCount(), Seconds);
        } else {
            // Any other step type throws out of AddProcsVols, and so out of Rebuild.
            throw Exception("Unsupported process type");
        }
    }
}

std::string TAutoCtrlModel::ProgramTimeText() const {
    // The clamp keeps negative or extreme totals within 0 to 1e15 before Round.
    const double secs = std::clamp(FProgramSeconds, 0.0, 1e15);
    return "Pgrm time: " + SecondsToShortStr(Round(secs));
}

// ---- grid texts and edits

std::string TAutoCtrlModel::ProgCellText(std::int32_t Index, std::int32_t Col) const {
    if (Index < 0 || Index >= FDispAutoPgrm.Count())
        return {};
    const TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    try {
        if (Col == 0)
            return row.Name();
        const TProgRowKind kind = RowKind(Index);
        if (kind == TProgRowKind::rkLoopBegin)
            return Col == 1 ? "Loop : " + row.GetParam(0) : std::string();
        if (row.ProcType() != ptDoSample)
            return {};
        // Column 0 is the name. Columns 1, 2 and 3 show the sample's parameters 3, 4 and 2.
        static constexpr std::int32_t paramOfCol[] = {0, 3, 4, 2};
        return Col >= 1 && Col <= 3 ? row.GetParam(paramOfCol[Col]) : std::string();
    } catch (const std::exception& e) {
        return Col == 0 ? RowErrorText(row, e.what()) : std::string();  // a damaged step shows why
    }
}

bool TAutoCtrlModel::ProgCellEditable(std::int32_t Index, std::int32_t Col) const {
    if (Runner() && FAutoPgrmThread->Running())
        return false;
    const TProgRowKind kind = RowKind(Index);
    if (kind == TProgRowKind::rkLoopBegin)
        return Col == 1;
    // Editable cells are a loop's count column and columns 1 to 3 of sample steps. Nothing can be
    // edited while the runner is running.
    return kind == TProgRowKind::rkStep && FDispAutoPgrm.Items(Index)->ProcType() == ptDoSample && Col >= 1 &&
           Col <= 3;
}

bool TAutoCtrlModel::SetProgCell(std::int32_t Index, std::int32_t Col, const std::string& Text) {
    if (!ProgCellEditable(Index, Col))
        return false;
    TDispAutoProc& row = *FDispAutoPgrm.Items(Index);
    try {
        if (RowKind(Index) == TProgRowKind::rkLoopBegin) {
            const std::string prefix = "Loop : ";
            // Both the shown form "Loop : 3" and a bare "3" are accepted.
            row.SetParam(0, Text.rfind(prefix, 0) == 0 ? Text.substr(prefix.size()) : Text);
        } else {
            static constexpr std::int32_t paramOfCol[] = {0, 3, 4, 2};
            row.SetParam(paramOfCol[Col], Text);
        }
    } catch (const std::exception&) {
        return false;
    }
    // A cell edit does not rebuild the rows. Only the program error and the volumes are refreshed.
    FPgrmErrorStr.clear();
    FPgrmError = FAutoPgrm->HasError(FPgrmErrorStr);
    AddProcsVols();
    return true;
}

bool TAutoCtrlModel::RowHasError(std::int32_t Index) const {
    // The program's begin and end rows never report an error.
    if (Index <= 0 || Index >= FDispAutoPgrm.Count() - 1)
        return false;
    std::string text;
    try {
        (void)FDispAutoPgrm.Items(Index)->Name();
        return FDispAutoPgrm.Items(Index)->HasError(text);
    } catch (const std::exception&) {
        return true;
    }
}

bool TAutoCtrlModel::SampleIsRinseVial(std::int32_t Rack, std::int32_t Row) const {
    const TGX274LiqHndlr* liq = CurrentLiqHndlr();
    return liq && FAutoPgrm->UseRinse() && liq->RinseRack() == Rack && liq->RinseRow() == Row;
}

std::string TAutoCtrlModel::SampleCellText(std::int32_t Rack, std::int32_t Row, std::int32_t Col) const {
    TCustomRack* rack = VialRack(Rack, Row);
    if (!rack)
        return {};
    switch (Col) {
    case 0:
        // Column 0 is the row number, column 1 the sample name or rinse marker, and any other
        // column the calculated volume.
        return IntToStr(Row);
    case 1: {
        if (SampleIsRinseVial(Rack, Row))
            return "RINSE POSITION";
        const std::string name = rack->SampleName(Row);
        return name.empty() ? "Unnamed" : name;
    }
    default: {
        std::string text = VolumeToStr(false, rack->GetCalcVol(Row - 1));
        // " + PV" marks the prime vial, whose volume includes the prime volume added in
        // AddProcsVols.
        if (Rack == FAutoPgrm->PrimeRack() && Row == FAutoPgrm->PrimeRow())
            text += " + PV";
        return text;
    }
    }
}

std::string TAutoCtrlModel::PrimeNameText() const {
    const TGX274LiqHndlr* liq = CurrentLiqHndlr();
    try {
        return liq ? liq->DisplaySampleName(FAutoPgrm->PrimeRack(), FAutoPgrm->PrimeRow()) : std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string TAutoCtrlModel::PrimeSpeedText() const {
    // The shown speed is capped at the pump's maximum, which is 0 without a pump.
    return VolumeToStr(true, std::min(FAutoPgrm->PrimeSpeed(), PumpMax()));
}

bool TAutoCtrlModel::SetPrimeSpeedText(const std::string& Text) {
    double value = 0;
    // Text outside 0 to the pump's maximum is rejected, and the program is left unchanged.
    if (!StrToVolumeInRange(Text, value, 0, PumpMax()))
        return false;
    FAutoPgrm->SetPrimeSpeed(value);
    Rebuild();
    return true;
}

void TAutoCtrlModel::SetPrimeVial(std::int32_t Rack, std::int32_t Row) {
    FAutoPgrm->SetPrimeRack(Rack);
    FAutoPgrm->SetPrimeRow(Row);
    Rebuild();
}

// ---- running

bool TAutoCtrlModel::Connected() const {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    return liq && pump && liq->Connected() && pump->Connected();
}

bool TAutoCtrlModel::Operational() const {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    return liq && pump && liq->Operational() && pump->Operational();
}

// A run that ended on a device's failure is told and logged, and the device counts as lost
// until the user connects it again: a device that no longer answers must not read "Connected".
void TAutoCtrlModel::ReapRunner() {
    // A finished runner is reaped only once. FRunEnding stops a second reap while its pump stop is
    // still on its way.
    if (!FAutoPgrmThread || FRunEnding || !FAutoPgrmThread->Finished())
        return;
    FAutoPgrmThread->WaitFor();
    FRunEnding = true;  // no new run before this stop has reached the pump
    const std::shared_ptr<TCustomPump> pump = FAutoPgrmThread->Pump();
    // The pump is stopped through the pump queue when one is set, and EndRun follows when that
    // command is done.
    SendToPump(
        [pump] {
            if (pump)
                pump->Stop();
        },
        [this] { EndRun(); });
}

void TAutoCtrlModel::EndRun() {
    FRunEnding = false;
    if (!FAutoPgrmThread)
        return;
    std::shared_ptr<TCustomPump> pump = FAutoPgrmThread->Pump();
    const std::string error = FAutoPgrmThread->EndError();
    const TAutoProgramThread::TFailedDevice failed = FAutoPgrmThread->FailedDevice();
    // The pump, error and failed device are copied first, because resetting the runner ends access
    // to them.
    FAutoPgrmThread.reset();
    if (error.empty())
        return;
    FluidicsLog().Error("The program ended: {}", error);
    FRunEndError = error;
    FRunEndErrorShown = false;
    // A pump whose state is still unknown stays connected: the user must be able to stop it.
    if (failed == TAutoProgramThread::TFailedDevice::fdPump && pump && pump->Connected() && !pump->StateUnknown())
        pump->SetLost(error);
    // A liquid handler failure disconnects it and sets FLiqHndlrLost, so ConnectionText reads
    // "Liquid handler lost".
    if (TGX274LiqHndlr* liq = CurrentLiqHndlr(); failed == TAutoProgramThread::TFailedDevice::fdLiqHndlr && liq) {
        liq->SetDisconnected();
        FLiqHndlrLost = true;
    }
}

void TAutoCtrlModel::SendToPump(std::function<void()> Command, std::function<void()> Done) {
    // With a queue, both callbacks are handed over to run wherever the queue runs them. Without
    // one, Command and then Done run here, in order.
    if (FPumpCommandQueue) {
        FPumpCommandQueue(std::move(Command), std::move(Done));
        return;
    }
    Command();
    if (Done)
        Done();
}

std::string TAutoCtrlModel::TakeRunEndErrorToShow() {
    // A run's error is handed out once, and after that empty until another run ends with an error.
    if (FRunEndErrorShown)
        return {};
    FRunEndErrorShown = true;
    return FRunEndError;
}

std::string TAutoCtrlModel::ConnectionText() const {
    if (Connected())
        return "Connected";
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    // LostReason is set when EndRun marks the pump lost after a pump failure.
    if (pump && !pump->Connected() && !pump->LostReason().empty())
        return "Pump lost";
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    if (FLiqHndlrLost && liq && !liq->Connected())
        return "Liquid handler lost";
    return "Not connected";
}

bool TAutoCtrlModel::PgrmRunning() {
    // Polling the running state also reaps a finished run. It stays true while the stop is on its
    // way, since only EndRun resets the runner.
    ReapRunner();
    return FAutoPgrmThread != nullptr;
}

bool TAutoCtrlModel::HasSampleStep(const TLoopProcs& Loop) const {
    for (std::int32_t i = 0; i < Loop.ProcCount(); ++i) {
        const TCustomAutoProc& step = Loop.Items(i);
        if (step.ProcType() == ptDoSample ||
            (step.ProcType() == ptLoopProcs && HasSampleStep(static_cast<const TLoopProcs&>(step))))
            return true;
    }
    return false;
}

bool TAutoCtrlModel::CanStartProgram(TStringArray* ErrorList) {
    // Every reason is collected, not just the first. PgrmRunning also reaps a finished run.
    TStringArray reasons;
    if (!Operational())
        reasons.push_back("Sampliq is not operational");
    if (PgrmRunning())
        reasons.push_back("A program is already running");
    if (FPgrmError)
        reasons.push_back(FPgrmErrorStr);
    if (!HasSampleStep(*FAutoPgrm))
        reasons.push_back("Program has no sample steps");
    if (ErrorList)
        ErrorList->insert(ErrorList->end(), reasons.begin(), reasons.end());
    return reasons.empty();
}

void TAutoCtrlModel::InitProgramAndStartPrime() {
    if (PgrmRunning())
        return;
    FRunEndError.clear();
    // Marked as shown so that the previous run's error is not reported for the new run.
    FRunEndErrorShown = true;
    auto thread = std::make_unique<TAutoProgramThread>("AutoProgram");
    thread->SetProgram(FAutoPgrm.get());
    if (FDoneItems)
        thread->SetDoneItems(FDoneItems);
    thread->SetOnDoneEventMessageHandler(FDoneHandler);
    FAutoPgrmThread = std::move(thread);
    FAutoPgrmThread->Start();
}

void TAutoCtrlModel::EndPriming() {
    if (PgrmRunning())
        FAutoPgrmThread->EndPriming();
}

void TAutoCtrlModel::TogglePause(bool WithPump) {
    if (!PgrmRunning())
        return;
    // The shared copy keeps the runner alive for the queued command even if EndRun resets the
    // member first.
    const std::shared_ptr<TAutoProgramThread> runner = FAutoPgrmThread;
    if (runner->Paused()) {
        // A second click resumes. The pump is restarted only when MarkResumed returns true and the
        // runner has a pump.
        if (runner->MarkResumed())
            if (const std::shared_ptr<TCustomPump> pump = runner->Pump())
                SendToPump([pump] { pump->Start(); });
        return;
    }
    runner->MarkPaused(WithPump);
    // The stop waits for the event being carried out, on the pump's thread, not the window's.
    if (WithPump)
        SendToPump([runner] { runner->TakePause(true); });
}

bool TAutoCtrlModel::StopPrgrm(bool ConfirmDialog) {
    if (!PgrmRunning())
        return false;
    // No question is asked while the run is still priming.
    if (ConfirmDialog && !FAutoPgrmThread->Priming() &&
        AskQuestion(TMsgDlgType::mtConfirmation, "Are you sure you want to stop the measurement?", mbYesNo, mbNo) !=
            mrYes)
        return false;
    const std::shared_ptr<TAutoProgramThread> runner = FAutoPgrmThread;
    // A program paused with its pump is resumed first: its pump starts, then the end stops it.
    const std::shared_ptr<TCustomPump> pump = runner->MarkResumed() ? runner->Pump() : nullptr;
    if (pump)
        SendToPump([pump] { pump->Start(); }, [runner] { runner->Terminate(); });
    else
        runner->Terminate();
    return true;
}

void TAutoCtrlModel::ExecuteRunAction(TAutoAction Action, const TAutoCtrlHostEvents& Events) {
    switch (Action) {
    case TAutoAction::aStartPgrmPrime:
        if (GateAllows(Events.OnStartPrime))
            InitProgramAndStartPrime();
        break;
    case TAutoAction::aStopPrimeStartPgrm:
        if (GateAllows(Events.OnStartPrgrm))
            EndPriming();
        break;
    case TAutoAction::aPausePgrm:
    case TAutoAction::aPausePumpAndPgrm:
        if (GateAllows(Events.OnPausePrgrm))
            TogglePause(Action == TAutoAction::aPausePumpAndPgrm);
        break;
    case TAutoAction::aStopPgrm:
        // A host's OnStopPrgrm replaces the model's own confirmed stop.
        if (Events.OnStopPrgrm)
            Events.OnStopPrgrm();
        else
            StopPrgrm(true);
        break;
    case TAutoAction::aResetFnD:
        if (Events.OnResetFnD)
            Events.OnResetFnD();
        break;
    default:
        break;
    }
}

void TAutoCtrlModel::StartLiqHndlrConnect() {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    if (!liq || FLiqHndlerConnectThread)
        return;
    // The termination callback resets the member, so a call made while a connect is under way does
    // nothing.
    FLiqHndlerConnectThread = EstablishInstrConnection(
        *liq, TOnTerminateConnectInstrObj([this](std::int32_t, std::int32_t) { FLiqHndlerConnectThread.reset(); }));
}

void TAutoCtrlModel::StopLiqHndlrConnect() {
    if (!FLiqHndlerConnectThread)
        return;
    FLiqHndlerConnectThread->Terminate();
    // Up to 61 rounds of processing pending main-loop events and waiting 50 ms give the connect
    // thread time to end and its callback time to reset the member. A thread still present after
    // that is killed.
    for (int i = 0; i < 61 && FLiqHndlerConnectThread && !FLiqHndlerConnectThread->Finished(); ++i) {
        if (EventLoop* loop = MainEventLoop())
            loop->processPending();
        if (FLiqHndlerConnectThread)
            FLiqHndlerConnectThread->WaitFor(50);
    }
    if (FLiqHndlerConnectThread)
        KillThread(FLiqHndlerConnectThread);
}

// The runner is never left running without its window: the pump would keep pumping.
void TAutoCtrlModel::Shutdown() {
    StopLiqHndlrConnect();
    if (!FAutoPgrmThread)
        return;
    FAutoPgrmThread->MarkResumed();  // the pump stays stopped: the run ends
    FAutoPgrmThread->Shutdown();
    // ReapRunner stops the pump and ends the run only if the runner has already finished.
    ReapRunner();
}

void TAutoCtrlModel::SaveAll() const {
    if (TGX274LiqHndlr* liq = CurrentLiqHndlr())
        liq->SaveToFile(DefaultLiqHndlrFileName());
    FAutoPgrm->SaveToFile(DefaultAutoPgrmFileName());
}

TAutoCtrlStatus TAutoCtrlModel::Status() {
    TAutoCtrlStatus s;
    if (!PgrmRunning()) {
        // A run's end error is shown before a program error. With neither, the status is empty.
        s.StatusText = !FRunEndError.empty() ? "Program ended: " + FRunEndError
                       : FPgrmError          ? "Program error: " + FPgrmErrorStr
                                             : std::string();
        s.StatusHint = "Shows status of auto-program";
        return s;
    }
    TAutoProgramThread& runner = *FAutoPgrmThread;
    s.StatusHint = runner.GetProgramStatus();
    if (runner.Priming()) {
        s.ActiveRowColor = clWhite;
        s.PrimeRowColor = clLime;
        s.StatusText = "Priming. Click start when baseline is stable.";
        return s;
    }
    if (FAutoPgrm->LastItemAdded()) {
        // Once the last item is added, the active row is the program end row.
        s.RunnerDisplayIndex = FDispAutoPgrm.Count() - 1;
    } else if (const auto current = runner.CurrentDispItem().lock()) {
        // Rows are matched by pointer identity. The last match wins, and with no match the index
        // keeps its default.
        for (std::int32_t i = 0; i < FDispAutoPgrm.Count(); ++i)
            if (static_cast<ILiqPgrmEventDisplayer*>(FDispAutoPgrm.Items(i).get()) == current.get())
                s.RunnerDisplayIndex = i;
    }
    if (runner.Paused()) {
        s.ActiveRowColor = clMagentaRow;
        s.StatusText = "Program paused";
    } else if (FAutoPgrm->LastItemAdded()) {
        s.ActiveRowColor = clYellow;
        s.StatusText = "Finishing program by dispensing last sample(s) in tubing over sensor(s)...";
    } else {
        s.ActiveRowColor = clLime;
        s.StatusText = "Program running...";
    }
    return s;
}

TAutoCtrlState TAutoCtrlModel::ActionInput(std::int32_t SelectedIndex, bool GridFocused,
                                           const TAutoCtrlHostEvents& Events) {
    TAutoCtrlState s;
    s.Running = PgrmRunning();
    if (s.Running) {
        s.Priming = FAutoPgrmThread->Priming();
        s.PausedWithPump = FAutoPgrmThread->PausedWithPump();
        s.PausedWithoutPump = FAutoPgrmThread->PausedWithoutPump();
    }
    s.Operational = Operational();
    s.Connected = Connected();
    s.PgrmError = FPgrmError;
    s.CanStartProgram = CanStartProgram(nullptr);
    s.QueryCanStartAllows = GateAllows(Events.OnQueryCanStartPrgrm);
    s.HasResetFnD = static_cast<bool>(Events.OnResetFnD);
    s.GridFocused = GridFocused;
    const TGX274LiqHndlr* liq = CurrentLiqHndlr();
    s.RinseDefined = liq && liq->RinseDefined();
    s.UseRinse = FAutoPgrm->UseRinse();
    // A selection out of range becomes 0, which means no selection.
    s.SelectedGridRow = SelectedIndex >= 0 && SelectedIndex < FDispAutoPgrm.Count() ? SelectedIndex + 1 : 0;
    s.DisplayRowCount = FDispAutoPgrm.Count();
    s.SelectedKind = RowKind(SelectedIndex);
    s.SelectedIsProgramLastStep = IsProgramLastStep(SelectedIndex);
    return s;
}

void TAutoCtrlModel::WriteAllToStream(TStream& Stream) const {
    // The order is the block header, then the liquid handler and the pump when each exists, then
    // the program.
    WriteBlockHeader(AutoCtrlBlockID, 0, Stream);
    if (TGX274LiqHndlr* liq = CurrentLiqHndlr())
        liq->WriteToStream(Stream);
    if (const std::shared_ptr<TCustomPump> pump = CurrentPump())
        pump->WriteToStream(Stream);
    FAutoPgrm->WriteToStream(Stream);
}

} // namespace pellion
