#pragma once
// The auto program as the window shows it: one row per sample step, a begin and an end row
// around each loop's steps, each indented by its nesting depth, with the step's parameters as
// texts to show and edit.
// Not thread-safe: the window builds and edits the rows. Rows are held by std::shared_ptr;
// steps, runner events and the runner's current row refer to them weakly, so rows rebuilt while
// an event is kept elsewhere leave that event with an empty Displayer, never a dangling one.

#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "fluidics/UAutoProgrammer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

class TDispAutoProc : public ILiqPgrmEventDisplayer, public std::enable_shared_from_this<TDispAutoProc> {
public:
    TDispAutoProc() = default;

    // Properties. The steps belong to the program; a row must not outlive the tree it shows.
    TProcType ProcType() const { return FProcType; }
    TCustomAutoProc* Proc() const { return FProc; }
    std::int32_t SubDepth() const { return FSubDepth; }
    void SetSubDepth(std::int32_t Value) { FSubDepth = Value; }
    TLoopProcs* Owner() const { return FOwner; }
    void SetOwner(TLoopProcs* Value) { FOwner = Value; }
    std::int32_t OwnerIndex() const { return FOwnerIndex; }
    void SetOwnerIndex(std::int32_t Value) { FOwnerIndex = Value; }

    // "Unknown Proc Type" for a row of another type.
    std::string Name() const;
    // The others raise "Unknown proc type" for a row of another type, ERangeError for an index
    // outside the row's parameters.
    std::int32_t ParamCount() const;
    std::string ParamName(std::int32_t I) const;
    std::string GetParam(std::int32_t I) const;
    // A text that does not convert raises the conversion's error and changes nothing.
    void SetParam(std::int32_t I, const std::string& Text);

    // The row must be held by a std::shared_ptr: the step gets it as its Displayer.
    void SetProc(TCustomAutoProc& AProc);
    // Start: the loop's begin row (the loop's Displayer), otherwise its end row.
    void SetProcs(TLoopProcs& AProcs, bool Start);
    // A new step equal to the row's, through the file's block.
    std::unique_ptr<TCustomAutoProc> GetCloneProc() const;
    bool HasError(std::string& ErrorString) const;

private:
    TAutoDoSample& Sample() const;
    TLoopProcs& Loop() const;

    TProcType FProcType = ptUnknown;
    TCustomAutoProc* FProc = nullptr;  // not owned
    std::int32_t FSubDepth = 0;
    TLoopProcs* FOwner = nullptr;  // not owned
    std::int32_t FOwnerIndex = 0;
};

using TDispAutoProcPtr = std::shared_ptr<TDispAutoProc>;

// The rows of the window's grid, in order.
class TDispAutoProcList {
public:
    std::int32_t Count() const { return std::int32_t(FItems.size()); }
    const TDispAutoProcPtr& Items(std::int32_t Index) const;  // ERangeError outside
    void Add(TDispAutoProcPtr Row);
    void Clear() { FItems.clear(); }
    // The sample names that the program file held go back to the racks.
    void SetStoredNamesToSamples() const;

private:
    std::vector<TDispAutoProcPtr> FItems;
};

} // namespace pellion
