// The ".apf" file and the blocks of the steps: writing the newest versions, reading every older
// one. Each reader builds what it reads aside and takes it over only when the whole block has
// been read, so a damaged file changes nothing.

#include "fluidics/UAutoProgrammer.h"

#include "common/UFileStreamParser.h"
#include "fluidics/UAutoInstr.h"

#include <fmt/format.h>

namespace pellion {

namespace {

constexpr std::uint16_t LoopProcsVersion = 1;  // 0: a byte before the count, no UseRinse
constexpr std::uint16_t DoSampleVersion = 3;   // 0: no name; 1, 2: single-byte name; 1: inner headers
constexpr std::uint16_t AutoPgrmVersion = 2;   // 0: no rinse time; 1: no air after the last sample
// The least a step takes in a file: a loop block of version 0 or 1 (a sample block is longer).
constexpr std::int64_t MinStepBytes = 2 + 2 + 4 + 4 + 1;

// The sample name the file should hold: none when the step would not run.
std::string VialNameToStore(const TAutoDoSample& Sample, bool HasError) {
    // A step that would not run stores an empty name.
    if (HasError)
        return {};
    // The name comes from the current liquid handler's rack layout, not from FStoredName.
    return CurrentLiqHndlr()->Racks().GetRack(Sample.Rack())->SampleName(Sample.Row());
}

std::int32_t ReadStepCount(TStream& Stream) {
    const std::int32_t count = ReadInt32(Stream);
    // Every step takes at least MinStepBytes, so with 130 bytes left at most 10 steps can follow.
    // A larger count is damage, and refusing it keeps reserve() from allocating for it.
    if (count < 0 || count > Stream.BytesLeft() / MinStepBytes)
        throw EFileParserException(fmt::format("Invalid step count ({}) in Auto program stream", count));
    return count;
}

} // namespace

// ---- TAutoDoSample ----

void TAutoDoSample::WriteToStream(TStream& Stream) const {
    std::string error;
    // Both the attached error and the step's own checks are consulted, so either one empties the
    // stored name.
    const bool hasError = HasSetError() || FindError(error);
    WriteBlockHeader(DoSampleBID, DoSampleVersion, Stream);
    WriteBool(FRinseBefore, Stream);
    WriteDouble(FSpeed, Stream);
    WriteDouble(FPumpTime, Stream);
    WriteInt32(FRack, Stream);
    WriteInt32(FRow, Stream);
    WriteWideStr(VialNameToStore(*this, hasError), Stream);
}

// Reads everything into locals and assigns the fields only at the end, so a raise partway through
// leaves the step as it was.
void TAutoDoSample::ReadFromStream(TStream& Stream, bool ExpectBID) {
    if (ExpectBID)
        ReadExpectedBID(DoSampleBID, Stream);
    const std::uint16_t version = ReadBlockVersion(DoSampleVersion, Stream);
    const bool rinseBefore = ReadBool(Stream);
    // Version 1 wraps the pump values and the position in legacy inner block headers, which are
    // read and dropped.
    if (version == 1)
        ReadBlockHeader(AutoPumpBID, 0, Stream);
    const double speed = ReadDouble(Stream);
    const double pumpTime = ReadDouble(Stream);
    if (version == 1)
        ReadBlockHeader(AutoGotoSampleBID, 0, Stream);
    const std::int32_t rack = ReadInt32(Stream);
    const std::int32_t row = ReadInt32(Stream);
    std::string storedName;
    if (version >= 3)
        storedName = ReadWideStr(Stream);
    else if (version >= 1)
        storedName = ReadAnsiStr(Stream);

    FRinseBefore = rinseBefore;
    FSpeed = speed;
    FPumpTime = pumpTime;
    FRack = rack;
    FRow = row;
    FStoredName = std::move(storedName);
}

// ---- TLoopProcs ----

void TLoopProcs::WriteToStream(TStream& Stream) const { WriteLoopBlock(Stream); }

void TLoopProcs::WriteLoopBlock(TStream& Stream) const {
    // The order (count, loop count, UseRinse, then the steps) is the one ReadLoopBlock expects.
    WriteBlockHeader(LoopProcsBID, LoopProcsVersion, Stream);
    WriteInt32(ProcCount(), Stream);
    WriteInt32(FLoopCount, Stream);
    WriteBool(FUseRinse, Stream);
    for (const auto& proc : FProcs)
        proc->WriteToStream(Stream);
}

void TLoopProcs::ReadFromStream(TStream& Stream, bool ExpectBID) {
    if (ExpectBID)
        ReadExpectedBID(LoopProcsBID, Stream);
    ReadLoopBlock(Stream, 0);
}

void TLoopProcs::ReadLoopBlock(TStream& Stream, std::int32_t Depth) {
    // Depth starts at 0 for the outer loop and each nested loop block adds one, so at most 65
    // levels are read.
    if (Depth > MaxLoopDepth)
        throw EFileParserException("Auto program loops are nested too deep");
    const std::uint16_t version = ReadBlockVersion(LoopProcsVersion, Stream);
    if (version == 0)
        ReadByte(Stream);
    const std::int32_t count = ReadStepCount(Stream);
    const std::int32_t loopCount = ReadInt32(Stream);
    // Version 0 has no UseRinse, so the current value is kept.
    const bool useRinse = version >= 1 ? ReadBool(Stream) : FUseRinse;
    // Steps are collected here and swapped in only after all of them were read, so a raise in any
    // nested step leaves FProcs untouched.
    std::vector<std::unique_ptr<TCustomAutoProc>> procs;
    procs.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        procs.push_back(ReadStep(Stream, Depth));

    FProcs = std::move(procs);
    SetLoopCount(loopCount);
    FUseRinse = useRinse;
    // Only version 1 pushes UseRinse down to its samples. Version 0 keeps each sample's own
    // RinseBefore as read.
    if (version >= 1)
        Initialize();
}

std::unique_ptr<TCustomAutoProc> TLoopProcs::ReadStep(TStream& Stream, std::int32_t Depth) {
    // The block id is consumed here, which is why the readers below are called without expecting
    // one.
    const std::int16_t bid = ReadInt16(Stream);
    switch (bid) {
    case LoopProcsBID: {
        auto loop = std::make_unique<TLoopProcs>();
        loop->ReadLoopBlock(Stream, Depth + 1);
        return loop;
    }
    case DoSampleBID: {
        auto sample = std::make_unique<TAutoDoSample>();
        sample->ReadFromStream(Stream, false);
        return sample;
    }
    // The legacy steps raise, which aborts the whole load with nothing changed.
    case AutoRinseBID:
        throw EFileParserException("Unimplemented procedure AutoRinse");
    case AutoGotoSampleBID:
        throw EFileParserException("Unimplemented procedure AutoGotoSample");
    case AutoPumpBID:
        throw EFileParserException("Unimplemented procedure AutoPump");
    default:
        throw EFileParserException(fmt::format("Unknown BID ({}) in stream when reading Auto program stream", bid));
    }
}

bool TLoopProcs::FileHeaderOk(const std::string& FileName) const {
    try {
        auto stream = OpenHeaderedFile(FileName, AutoPgrmFileMagic, AutoPgrmFileID);
        // Only a loop template's block id passes. A program file (8236) gives false.
        return ReadInt16(*stream) == LoopProcsBID;
    } catch (const std::exception&) {
        return false;
    }
}

void TLoopProcs::LoadFromFile(const std::string& FileName) {
    auto stream = OpenHeaderedFile(FileName, AutoPgrmFileMagic, AutoPgrmFileID);
    // Expects the block of this object's own kind. TLiqAutoPgrm overrides this to accept both
    // kinds.
    ReadFromStream(*stream, true);
}

void TLoopProcs::SaveToFile(const std::string& FileName) const {
    auto stream = CreateHeaderedFile(FileName, AutoPgrmFileMagic, AutoPgrmFileID);
    // If WriteToStream raises, Commit is never reached.
    WriteToStream(*stream);
    stream->Commit();
}

// ---- TLiqAutoPgrm ----

void TLiqAutoPgrm::WriteToStream(TStream& Stream) const {
    // The program settings come first, then the outer loop as a complete loop block with its own
    // header.
    WriteBlockHeader(AutoPgrmBID, AutoPgrmVersion, Stream);
    WriteInt32(FPrimeRack, Stream);
    WriteInt32(FPrimeRow, Stream);
    WriteDouble(FPrimeSpeed, Stream);
    WriteBool(FStopPumpOnTerminate, Stream);
    WriteInt32(FDefaultRinseTime, Stream);
    WriteBool(FPumpAirAfterLastSample, Stream);
    WriteLoopBlock(Stream);
}

void TLiqAutoPgrm::ReadFromStream(TStream& Stream, bool ExpectBID) {
    if (ExpectBID)
        ReadExpectedBID(AutoPgrmBID, Stream);
    const std::uint16_t version = ReadBlockVersion(AutoPgrmVersion, Stream);
    const std::int32_t primeRack = ReadInt32(Stream);
    const std::int32_t primeRow = ReadInt32(Stream);
    const double primeSpeed = ReadDouble(Stream);
    const bool stopPumpOnTerminate = ReadBool(Stream);
    // Older versions lack these fields, so the program's current values are kept.
    const std::int32_t defaultRinseTime = version >= 1 ? ReadInt32(Stream) : FDefaultRinseTime;
    const bool pumpAir = version >= 2 ? ReadBool(Stream) : FPumpAirAfterLastSample;
    // If the loop block raises, the settings read above are discarded with the locals.
    TLoopProcs::ReadFromStream(Stream, true);  // whole or nothing, so it goes last

    FPrimeRack = primeRack;
    FPrimeRow = primeRow;
    FPrimeSpeed = primeSpeed;
    FStopPumpOnTerminate = stopPumpOnTerminate;
    FDefaultRinseTime = defaultRinseTime;
    FPumpAirAfterLastSample = pumpAir;
}

void TLiqAutoPgrm::LoadFromFile(const std::string& FileName) {
    auto stream = OpenHeaderedFile(FileName, AutoPgrmFileMagic, AutoPgrmFileID);
    // The block id is read here to choose the reader. A loop template leaves the prime settings as
    // they were.
    switch (ReadInt16(*stream)) {
    case AutoPgrmBID:
        ReadFromStream(*stream, false);
        break;
    case LoopProcsBID:
        TLoopProcs::ReadFromStream(*stream, false);
        break;
    default:
        break;
    }
}

} // namespace pellion
