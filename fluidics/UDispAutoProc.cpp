/*
 * Maps each grid row to the step it shows. A sample row has five parameters (rack, row, volume,
 * pump time, pump speed), a loop's begin row has one (its loop count) and an end row has none.
 * Texts go through the whole-number, volume and duration converters in both directions. SetProc
 * and SetProcs bind a row to its step and give the step the row as its Displayer through
 * weak_from_this. The list holds the rows in grid order and range-checks every indexed read.
 */
#include "fluidics/UDispAutoProc.h"

#include "common/UCmnUtil.h"
#include "common/UStreams.h"
#include "fluidics/UVolumeStrUtils.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>

namespace pellion {

namespace {

// [[noreturn]] lets ParamCount's default case end without a return statement.
[[noreturn]] void UnknownProcType() { throw Exception("Unknown proc type"); }

// A valid index runs from 0 to Count - 1, so a Count of 0 refuses every index. Both the parameter
// accessors and TDispAutoProcList::Items use this check.
void CheckParamIndex(std::int32_t I, std::int32_t Count) {
    if (I < 0 || I >= Count)
        throw ERangeError();
}

// Begin, loop and end rows all point at a TLoopProcs, so they cast and clone alike.
bool IsLoopRow(TProcType Type) { return Type == ptLoopProcs || Type == ptStartProcs || Type == ptEndProcs; }

} // namespace

// ---- TDispAutoProc ----

TAutoDoSample& TDispAutoProc::Sample() const { return static_cast<TAutoDoSample&>(*FProc); }

// Like Sample, this cast is unchecked: callers reach it only once FProcType has ruled out a sample
// row.
TLoopProcs& TDispAutoProc::Loop() const { return static_cast<TLoopProcs&>(*FProc); }

std::string TDispAutoProc::Name() const {
    std::string name;
    switch (FProcType) {
    case ptDoSample:
        name = FProc->Name();
        break;
    case ptLoopProcs:
        name = FProc->Name();
        break;
    case ptStartProcs:
        name = "Begin";
        break;
    case ptEndProcs:
        name = "End";
        break;
    default:
        throw Exception("Unknown Proc Type");
    }
    // Each nesting level indents by two spaces, and a negative depth gives no indent; depth 2 with
    // "Begin" gives "    Begin".
    return std::string(std::size_t(std::max(FSubDepth, 0)) * 2, ' ') + name;
}

std::int32_t TDispAutoProc::ParamCount() const {
    switch (FProcType) {
    case ptDoSample:
        return 5;
    case ptLoopProcs:
    case ptStartProcs:
        return 1;
    case ptEndProcs:
        return 0;
    default:
        UnknownProcType();
    }
}

std::string TDispAutoProc::ParamName(std::int32_t I) const {
    static const char* const sampleNames[] = {"Rack", "Row", "Volume", "Pump time", "Pump speed"};
    // An end row answers with an empty name before any index check, so even an out-of-range index
    // gives "" here.
    if (FProcType == ptEndProcs)
        return {};
    CheckParamIndex(I, ParamCount());
    return FProcType == ptDoSample ? sampleNames[I] : "Loop";
}

std::string TDispAutoProc::GetParam(std::int32_t I) const {
    CheckParamIndex(I, ParamCount());
    // Only begin and loop rows get here: an end row's count of 0 makes CheckParamIndex refuse
    // every index.
    if (FProcType != ptDoSample)
        return IntToStr(Loop().LoopCount());
    const TAutoDoSample& sample = Sample();
    switch (I) {
    case 0:
        return IntToStr(sample.Rack());
    case 1:
        return IntToStr(sample.Row());
    case 2:
        return VolumeToStr(false, sample.Volume());
    case 3:
        // The pump time is rounded to whole seconds before it is formatted. Volume and speed share
        // one formatter and differ only in its first argument.
        return SecondsToShortStr(Round(sample.PumpTime()));
    default:
        return VolumeToStr(true, sample.Speed());
    }
}

void TDispAutoProc::SetParam(std::int32_t I, const std::string& Text) {
    CheckParamIndex(I, ParamCount());
    if (FProcType != ptDoSample) {
        Loop().SetLoopCount(WholeNumberStrToInt(Text));
        return;
    }
    TAutoDoSample& sample = Sample();
    // Each text is converted before its setter is called, so a conversion that raises leaves the
    // step unchanged.
    switch (I) {
    case 0:
        sample.SetRack(WholeNumberStrToInt(Text));
        break;
    case 1:
        sample.SetRow(WholeNumberStrToInt(Text));
        break;
    case 2:
        sample.SetVolume(StrToVolume(Text));
        break;
    case 3:
        sample.SetPumpTime(DurationStrToSeconds(Text));
        break;
    default:
        sample.SetSpeed(StrToVolume(Text));
        break;
    }
}

void TDispAutoProc::SetProc(TCustomAutoProc& AProc) {
    FProc = &AProc;
    FProcType = AProc.ProcType();
    // If the row is not yet owned by a std::shared_ptr, weak_from_this is empty and the step gets
    // no usable Displayer.
    AProc.SetDisplayer(weak_from_this());
}

void TDispAutoProc::SetProcs(TLoopProcs& AProcs, bool Start) {
    FProc = &AProcs;
    FProcType = Start ? ptStartProcs : ptEndProcs;
    // Only the begin row becomes the loop's Displayer; the end row points at the same loop without
    // registering.
    if (Start)
        AProcs.SetDisplayer(weak_from_this());
}

// Builds an object of the step's class, writes the step's block to a memory stream and reads that
// block back into the new object.
std::unique_ptr<TCustomAutoProc> TDispAutoProc::GetCloneProc() const {
    std::unique_ptr<TCustomAutoProc> clone;
    if (FProcType == ptDoSample)
        clone = std::make_unique<TAutoDoSample>();
    else if (IsLoopRow(FProcType))
        clone = std::make_unique<TLoopProcs>();
    else
        UnknownProcType();
    TMemoryStream stream;
    FProc->WriteToStream(stream);
    // Without this rewind the read would start at the end of the data just written.
    stream.SetPosition(0);
    clone->ReadFromStream(stream, true);
    return clone;
}

// A row without a step reports no error.
bool TDispAutoProc::HasError(std::string& ErrorString) const { return FProc && FProc->HasError(ErrorString); }

// ---- TDispAutoProcList ----

const TDispAutoProcPtr& TDispAutoProcList::Items(std::int32_t Index) const {
    CheckParamIndex(Index, Count());
    return FItems[std::size_t(Index)];
}

void TDispAutoProcList::Add(TDispAutoProcPtr Row) {
    Assert(Row != nullptr, "Cannot add an empty row");
    FItems.push_back(std::move(Row));
}

// Only sample rows carry stored names; loop rows are skipped.
void TDispAutoProcList::SetStoredNamesToSamples() const {
    for (const TDispAutoProcPtr& row : FItems)
        if (row->ProcType() == ptDoSample)
            static_cast<const TAutoDoSample&>(*row->Proc()).SetStoredNameToSample();
}

} // namespace pellion
