#pragma once
// The automated sample program: a tree of sample steps grouped in loops that repeat, the
// program itself being the outermost loop plus the priming settings; its checks against the
// current pump and liquid handler, and its file (".apf": the program or a loop template).
// Not thread-safe: the window edits the tree, and the runner reads it only while the window
// leaves it alone.

#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "common/UStreams.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pellion {

class TCustomPump;

class TAutoProgramThread;

// Ordinals as stored by older programs; only ptDoSample, ptLoopProcs and ptAutoPgrm are steps,
// ptStartProcs and ptEndProcs mark a loop's begin and end rows on the screen, and ptRinse,
// ptGoto and ptPump name the legacy steps that the reader refuses.
enum TProcType { ptUnknown, ptRinse, ptGoto, ptPump, ptDoSample, ptLoopProcs, ptStartProcs, ptEndProcs, ptAutoPgrm };

// The ".apf" file: the magic text (no length, no terminator), the file id, then one block.
inline constexpr std::string_view AutoPgrmFileMagic = "Veltrix AutoProgram";
constexpr std::int32_t AutoPgrmFileID = 234241;
constexpr std::int16_t AutoRinseBID = 8230;      // legacy steps
constexpr std::int16_t AutoGotoSampleBID = 8231;
constexpr std::int16_t AutoPumpBID = 8232;
constexpr std::int16_t LoopProcsBID = 8233;
constexpr std::int16_t DoSampleBID = 8235;
constexpr std::int16_t AutoPgrmBID = 8236;
// Deeper loop nesting in a file is taken as damage: it would only serve to exhaust the stack.
constexpr std::int32_t MaxLoopDepth = 64;

class TCustomAutoProc {
public:
    virtual ~TCustomAutoProc() = default;
    TCustomAutoProc(const TCustomAutoProc&) = delete;
    TCustomAutoProc& operator=(const TCustomAutoProc&) = delete;

    bool PreventDelete() const { return FPreventDelete; }
    void SetPreventDelete(bool Value) { FPreventDelete = Value; }
    bool CanBeDeleted() const { return !FPreventDelete; }
    TProcType ProcType() const { return FProcType; }
    // The display row that shows the step; it belongs to the window's row list.
    const std::weak_ptr<ILiqPgrmEventDisplayer>& Displayer() const { return FDisplayer; }
    // Set by the runner at priming; not owned.
    TAutoProgramThread* AutoPgrThread() const { return FAutoPgrThread; }
    void SetAutoPgrThread(TAutoProgramThread* Value) { FAutoPgrThread = Value; }
    // The attached error is set by the runner's thread while the window reads it.
    bool HasSetError() const;
    std::string SetErrorString() const;
    std::string Name() const { return GetName(); }

    // In their slot order.
    virtual void SetDisplayer(std::weak_ptr<ILiqPgrmEventDisplayer> Value);
    virtual std::string GetName() const = 0;
    virtual void WriteToStream(TStream& Stream) const = 0;
    // Whole or nothing: a read that raises leaves the step as it was.
    virtual void ReadFromStream(TStream& Stream, bool ExpectBID) = 0;
    // The attached error, when there is one.
    virtual bool HasError(std::string& ErrorString);

    void SetError(const std::string& ErrorString);
    void SetNoError();

protected:
    explicit TCustomAutoProc(TProcType ProcType) : FProcType(ProcType) {}

    bool FPreventDelete = false;
    TProcType FProcType;
    std::weak_ptr<ILiqPgrmEventDisplayer> FDisplayer;
    TAutoProgramThread* FAutoPgrThread = nullptr;
    mutable std::mutex FErrorLock;
    bool FHasSetError = false;
    std::string FSetErrorString;
};

// One sample: the probe goes to a rack vial and the pump draws its liquid for a while.
class TAutoDoSample : public TCustomAutoProc {
public:
    TAutoDoSample();

    bool RinseBefore() const { return FRinseBefore; }
    void SetRinseBefore(bool Value) { FRinseBefore = Value; }
    // The sample name the file held; the vial's name is the rack's.
    const std::string& StoredName() const { return FStoredName; }
    double Speed() const { return FSpeed; }  // ml/min; may be negative, HasError refuses it
    void SetSpeed(double Value) { FSpeed = Value; }
    double PumpTime() const { return FPumpTime; }  // s
    void SetPumpTime(double Value) { FPumpTime = Value; }
    std::int32_t Rack() const { return FRack; }
    void SetRack(std::int32_t Value) { FRack = Value; }
    std::int32_t Row() const { return FRow; }
    void SetRow(std::int32_t Value) { FRow = Value; }
    // Only the final step that the runner adds uses these; they are not stored.
    bool GoHomeInsteadOfRackAndRow() const { return FGoHomeInsteadOfRackAndRow; }
    void SetGoHomeInsteadOfRackAndRow(bool Value) { FGoHomeInsteadOfRackAndRow = Value; }
    bool FinalItem() const { return FFinalItem; }
    void SetFinalItem(bool Value) { FFinalItem = Value; }
    // ml: Speed x PumpTime / 60 to the nearest 0.001. Writing sets PumpTime to the nearest 0.1 s
    // (a negative volume counts as 0); with speed 0 nothing changes.
    double Volume() const;
    void SetVolume(double Value);

    // The liquid handler's display name of the vial.
    std::string GetName() const override;
    void WriteToStream(TStream& Stream) const override;
    void ReadFromStream(TStream& Stream, bool ExpectBID) override;
    bool HasError(std::string& ErrorString) override;

    // The step only pauses the pump for PumpTime: its speed is below what the pump can run.
    // Pump: the pump that runs the step; null for the current one.
    bool IsPausePumpProc(TCustomPump* Pump = nullptr) const;
    void SetStoredNameToSample() const;
    // Appends this step's events to the runner's pending list: D is the volume pumped so far
    // (ml), T the program time now (s).
    void AddDoSampleEventItems(std::vector<TLiqPgrmEventPtr>& List, double CurrentDispVol,
                               double CurrentElapsedSecs, TCustomPump* RunPump = nullptr) const;

private:
    // The checks of HasError without the attached error.
    bool FindError(std::string& ErrorString) const;
    bool VialExists() const;

    bool FRinseBefore = false;
    std::string FStoredName;
    double FSpeed = 0.1;
    double FPumpTime = 300.0;
    std::int32_t FRack = 0;
    std::int32_t FRow = 0;
    bool FGoHomeInsteadOfRackAndRow = false;
    bool FFinalItem = false;
};

class TCustomAutoProcs : public TCustomAutoProc {
public:
    // Whether the file is one this kind loads as a template; never for the base.
    virtual bool FileHeaderOk(const std::string& FileName) const;

protected:
    using TCustomAutoProc::TCustomAutoProc;
};

// Steps that repeat LoopCount times; the loop owns its steps.
class TLoopProcs : public TCustomAutoProcs {
public:
    TLoopProcs();

    std::int32_t ProcCount() const { return std::int32_t(FProcs.size()); }
    TCustomAutoProc& Items(std::int32_t Index) const;  // ERangeError outside
    TCustomAutoProc* LastProc() const { return FProcs.empty() ? nullptr : FProcs.back().get(); }
    std::int32_t LoopCount() const { return FLoopCount; }
    void SetLoopCount(std::int32_t Value);  // below 1 stores 1
    std::int32_t LoopIndex() const { return FLoopIndex; }
    void SetLoopIndex(std::int32_t Value) { FLoopIndex = Value; }
    bool UseRinse() const { return FUseRinse; }
    void SetUseRinse(bool Value);  // pushes it down

    // A null step raises EAssertionFailed; an index outside 0..ProcCount raises ERangeError.
    void Add(std::unique_ptr<TCustomAutoProc> Proc);
    void Insert(std::int32_t Index, std::unique_ptr<TCustomAutoProc> Proc);
    void Delete(std::int32_t Index);
    void Clear();
    // Every sample step anywhere below gets RinseBefore := UseRinse.
    void Initialize();
    void ClearAllSetErrors();

    std::string GetName() const override { return "Loop"; }
    void WriteToStream(TStream& Stream) const override;
    void ReadFromStream(TStream& Stream, bool ExpectBID) override;
    // The attached error, else the first step below, in list order, that reports one.
    bool HasError(std::string& ErrorString) override;
    // A file with the ".apf" header whose block is a loop (8233); any failure gives false.
    bool FileHeaderOk(const std::string& FileName) const override;
    // Reads the block this object writes (a program's 8236, a loop's 8233). A load that fails
    // leaves it as it was.
    virtual void LoadFromFile(const std::string& FileName);
    // The previous file stays until the new one is complete.
    void SaveToFile(const std::string& FileName) const;

protected:
    // The loop block after its id; Depth counts the loops around it in the file.
    void ReadLoopBlock(TStream& Stream, std::int32_t Depth);
    void WriteLoopBlock(TStream& Stream) const;
    std::unique_ptr<TCustomAutoProc> ReadStep(TStream& Stream, std::int32_t Depth);
    void PushDownRinse(bool Value);

    std::vector<std::unique_ptr<TCustomAutoProc>> FProcs;
    std::int32_t FLoopCount = 1;
    std::int32_t FLoopIndex = 0;
    bool FUseRinse = false;
};

// The program: the outermost loop and the priming settings, with the runner's position in it.
class TLiqAutoPgrm : public TLoopProcs {
public:
    TLiqAutoPgrm();
    ~TLiqAutoPgrm() override;

    std::int32_t PrimeRack() const { return FPrimeRack; }
    void SetPrimeRack(std::int32_t Value) { FPrimeRack = Value; }
    std::int32_t PrimeRow() const { return FPrimeRow; }
    void SetPrimeRow(std::int32_t Value) { FPrimeRow = Value; }
    double PrimeSpeed() const { return FPrimeSpeed; }  // ml/min
    void SetPrimeSpeed(double Value) { FPrimeSpeed = Value; }
    bool PumpAirAfterLastSample() const { return FPumpAirAfterLastSample; }
    void SetPumpAirAfterLastSample(bool Value) { FPumpAirAfterLastSample = Value; }
    // Kept and stored only.
    bool StopPumpOnTerminate() const { return FStopPumpOnTerminate; }
    void SetStopPumpOnTerminate(bool Value) { FStopPumpOnTerminate = Value; }
    std::int32_t DefaultRinseTime() const { return FDefaultRinseTime; }  // s
    void SetDefaultRinseTime(std::int32_t Value) { FDefaultRinseTime = Value; }
    bool LastItemAdded() const { return FLastItemAdded; }

    void WriteToStream(TStream& Stream) const override;
    void ReadFromStream(TStream& Stream, bool ExpectBID) override;
    // Clears the attached errors, then the loop checks; then the trailing loops down to the
    // last step: an empty one or a last step that only pauses the pump is an error, attached
    // to that step; then the prime vial and speed, and the rinse position when a step rinses.
    // An empty program has none.
    bool HasError(std::string& ErrorString) override;
    // A program file (8236) replaces everything; a loop template (8233) only the steps and the
    // loop settings; a file with any other block leaves the program as it was.
    void LoadFromFile(const std::string& FileName) override;

    // The runner's side (its thread only).
    void ResetEventIndex();
    // Sends the probe to the prime vial and starts the runner's pump at the prime speed.
    void ExecutePrime(TAutoProgramThread& Thread);
    // Expands the next step (a sample, then the final step once) into List; false when none.
    bool AddNextEventItems(std::vector<TLiqPgrmEventPtr>& List, double CurrentDispVol, double CurrentElapsedSecs);

protected:
    // The next step to run, null when there is none; builds the final step once.
    TAutoDoSample* NextEventItem();
    // The prime vial and speed, and the rinse position when a step rinses.
    bool FindRunError(std::string& ErrorString) const;

    std::int32_t FPrimeRack = 1;
    std::int32_t FPrimeRow = 1;
    double FPrimeSpeed = 0.3;
    bool FPumpAirAfterLastSample = false;
    bool FStopPumpOnTerminate = true;
    std::int32_t FDefaultRinseTime = 0;
    // The runner's position; the steps pointed at belong to the tree, the final step to the
    // program.
    TAutoDoSample* FCurrentEventItem = nullptr;
    std::int32_t FCurrentEventIndex = 0;
    TAutoDoSample* FLastDoSampleItem = nullptr;
    std::unique_ptr<TAutoDoSample> FClearTubingItem;
    bool FLastItemAdded = false;
};

} // namespace pellion
