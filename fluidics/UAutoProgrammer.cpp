#include "fluidics/UAutoProgrammer.h"

#include "fluidics/UAutoInstr.h"

#include <cmath>
#include <limits>

namespace pellion {

namespace {

// Halves to even, as Delphi's Round, but on the double itself: a speed or time out of a damaged
// file may be far beyond any integer.
double RoundToStep(double Value, double StepsPerUnit) { return std::nearbyint(Value * StepsPerUnit) / StepsPerUnit; }

// Without a pump there is nothing to compare a speed with: no step pauses, none is too fast.
double PumpMinSpeed() {
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    return pump ? pump->MinSpeedMLPerMin() : 0.0;
}

double PumpMaxSpeed() {
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    return pump ? pump->MaxSpeedMLPerMin() : std::numeric_limits<double>::infinity();
}

// The rack at a position, null for an empty one or a position off the bed.
TCustomRack* RackAt(std::int32_t Rack) {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr || Rack < 1 || Rack > TGX274LiqHndlr::MaxRackCount)
        return nullptr;
    return liqHndlr->Racks().GetRack(Rack);
}

bool VialOnBed(std::int32_t Rack, std::int32_t Row) {
    const TCustomRack* rack = RackAt(Rack);
    return rack && Row > 0 && Row <= rack->RowCount();
}

// Longer than any sample is pumped; above it a volume limit would be out of all reach (a time
// of 1e301 s from a damaged file makes it infinite).
constexpr double MaxPumpTimeSeconds = 100.0 * 24 * 3600;

bool AnyStepRinses(const TLoopProcs& Loop) {
    for (std::int32_t i = 0; i < Loop.ProcCount(); ++i) {
        const TCustomAutoProc& proc = Loop.Items(i);
        if (const auto* sample = dynamic_cast<const TAutoDoSample*>(&proc); sample && sample->RinseBefore())
            return true;
        if (const auto* loop = dynamic_cast<const TLoopProcs*>(&proc); loop && AnyStepRinses(*loop))
            return true;
    }
    return false;
}

} // namespace

// ---- TCustomAutoProc ----

void TCustomAutoProc::SetDisplayer(std::weak_ptr<ILiqPgrmEventDisplayer> Value) { FDisplayer = std::move(Value); }

bool TCustomAutoProc::HasSetError() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return FHasSetError;
}

std::string TCustomAutoProc::SetErrorString() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return FSetErrorString;
}

bool TCustomAutoProc::HasError(std::string& ErrorString) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    if (FHasSetError)
        ErrorString = FSetErrorString;
    return FHasSetError;
}

void TCustomAutoProc::SetError(const std::string& ErrorString) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FHasSetError = true;
    FSetErrorString = ErrorString;
}

void TCustomAutoProc::SetNoError() {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FHasSetError = false;
    FSetErrorString.clear();
}

// ---- TAutoDoSample ----

TAutoDoSample::TAutoDoSample() : TCustomAutoProc(ptDoSample) {}

double TAutoDoSample::Volume() const { return RoundToStep(FSpeed * FPumpTime / 60.0, 1000.0); }

void TAutoDoSample::SetVolume(double Value) {
    if (FSpeed == 0)
        return;
    FPumpTime = RoundToStep(std::max(Value, 0.0) / FSpeed * 60.0, 10.0);
}

std::string TAutoDoSample::GetName() const {
    const TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    return liqHndlr ? liqHndlr->DisplaySampleName(FRack, FRow) : std::string("INVALID SAMPLE");
}

bool TAutoDoSample::HasError(std::string& ErrorString) {
    return TCustomAutoProc::HasError(ErrorString) || FindError(ErrorString);
}

bool TAutoDoSample::VialExists() const { return VialOnBed(FRack, FRow); }

// A negative speed is refused last: the pump takes none, and every volume limit of a run
// assumes that the pumped volume grows.
bool TAutoDoSample::FindError(std::string& ErrorString) const {
    const TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!VialExists())
        ErrorString = "Invalid Rack in program";
    else if (FRinseBefore && FRack == liqHndlr->RinseRack() && FRow == liqHndlr->RinseRow())
        ErrorString = "Sample can not be Rinse Position in program";
    else if (!(std::abs(FSpeed) <= PumpMaxSpeed()))
        ErrorString = "Pump speed too large in program";
    else if (!(FPumpTime >= 0.1))
        ErrorString = "Too short Dispense Time in program";
    else if (!(FPumpTime <= MaxPumpTimeSeconds))
        ErrorString = "Too long Dispense Time in program";
    else if (FSpeed < 0)
        ErrorString = "Negative pump speed in program";
    else
        return false;
    return true;
}

bool TAutoDoSample::IsPausePumpProc(TCustomPump* Pump) const {
    const double minSpeed = Pump ? Pump->MinSpeedMLPerMin() : PumpMinSpeed();
    return std::abs(FSpeed) < 0.99 * minSpeed;
}

void TAutoDoSample::SetStoredNameToSample() const {
    if (!FStoredName.empty() && VialExists())
        RackAt(FRack)->SetSampleName(FRow, FStoredName);
}

// ---- TCustomAutoProcs ----

bool TCustomAutoProcs::FileHeaderOk(const std::string&) const { return false; }

// ---- TLoopProcs ----

TLoopProcs::TLoopProcs() : TCustomAutoProcs(ptLoopProcs) {}

TCustomAutoProc& TLoopProcs::Items(std::int32_t Index) const {
    CheckListIndex(Index, FProcs.size());
    return *FProcs[std::size_t(Index)];
}

void TLoopProcs::SetLoopCount(std::int32_t Value) { FLoopCount = std::max(Value, 1); }

void TLoopProcs::SetUseRinse(bool Value) {
    FUseRinse = Value;
    Initialize();
}

void TLoopProcs::Add(std::unique_ptr<TCustomAutoProc> Proc) { Insert(ProcCount(), std::move(Proc)); }

void TLoopProcs::Insert(std::int32_t Index, std::unique_ptr<TCustomAutoProc> Proc) {
    Assert(Proc != nullptr, "Cannot add an empty step to a loop");
    CheckListIndex(Index, FProcs.size() + 1);
    FProcs.insert(FProcs.begin() + Index, std::move(Proc));
    Initialize();
}

void TLoopProcs::Delete(std::int32_t Index) {
    CheckListIndex(Index, FProcs.size());
    FProcs.erase(FProcs.begin() + Index);
}

void TLoopProcs::Clear() {
    FProcs.clear();
    FLoopCount = 1;
}

void TLoopProcs::Initialize() { PushDownRinse(FUseRinse); }

// Inner loops pass on this loop's value, not their own: the outermost push wins.
void TLoopProcs::PushDownRinse(bool Value) {
    for (const auto& proc : FProcs) {
        if (auto* sample = dynamic_cast<TAutoDoSample*>(proc.get()))
            sample->SetRinseBefore(Value);
        else if (auto* loop = dynamic_cast<TLoopProcs*>(proc.get()))
            loop->PushDownRinse(Value);
    }
}

void TLoopProcs::ClearAllSetErrors() {
    SetNoError();
    for (const auto& proc : FProcs) {
        if (auto* loop = dynamic_cast<TLoopProcs*>(proc.get()))
            loop->ClearAllSetErrors();
        else
            proc->SetNoError();
    }
}

bool TLoopProcs::HasError(std::string& ErrorString) {
    if (TCustomAutoProc::HasError(ErrorString))
        return true;
    for (const auto& proc : FProcs)
        if (proc->HasError(ErrorString))
            return true;
    return false;
}

// ---- TLiqAutoPgrm ----

TLiqAutoPgrm::TLiqAutoPgrm() { FProcType = ptAutoPgrm; }

TLiqAutoPgrm::~TLiqAutoPgrm() = default;

bool TLiqAutoPgrm::HasError(std::string& ErrorString) {
    ClearAllSetErrors();
    if (TLoopProcs::HasError(ErrorString))
        return true;
    TCustomAutoProc* last = LastProc();
    while (auto* loop = dynamic_cast<TLoopProcs*>(last)) {
        last = loop->LastProc();
        if (!last) {
            ErrorString = "Loop cannot be empty";
            loop->SetError(ErrorString);
            return true;
        }
    }
    auto* sample = dynamic_cast<TAutoDoSample*>(last);
    if (sample && sample->IsPausePumpProc()) {
        ErrorString = "Last sample cannot have 0 pump speed";
        sample->SetError(ErrorString);
        return true;
    }
    return sample && FindRunError(ErrorString);
}

// The vials and speed the run itself uses besides the steps': priming and the final rinse-out
// go to the prime vial, a rinse to the rinse position.
bool TLiqAutoPgrm::FindRunError(std::string& ErrorString) const {
    const TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!VialOnBed(FPrimeRack, FPrimeRow))
        ErrorString = "Invalid prime position in program";
    else if (!(FPrimeSpeed >= PumpMinSpeed() && FPrimeSpeed <= PumpMaxSpeed() && FPrimeSpeed > 0))
        ErrorString = "Prime speed out of range in program";
    else if (AnyStepRinses(*this) && !liqHndlr->RinseDefined())
        ErrorString = "Invalid rinse position in program";
    else
        return false;
    return true;
}

} // namespace pellion
