// Blocks 2020 (all sensors) and 2030 (one sensor) of the data and backup files.
#include "acquisition/core/data/UResonancesXtals.h"

#include "common/UFileStreamParser.h"

#include <string>

namespace pellion {

namespace {

// The 2020 block is written and read at version 1. The 2030 block is written at version 1 but read
// up to version 2, and the backup headers use version 0.
constexpr std::uint16_t XtalsDataVersion = 1;
constexpr std::uint16_t XtalDataVersion = 1;
constexpr std::uint16_t XtalMaxDataVersion = 2;
constexpr std::uint16_t XtalBlockVersion = 0;

} // namespace

// ---- TXtal: block 2030

void TXtal::WriteAcqDataToStream(TStream& Stream) {
    // The layout is the block header, the sensor's full resonance count, then each resonance's
    // acquisition data in list order.
    WriteBlockHeader(bidXtal, XtalDataVersion, Stream);
    WriteInt32(FResonances.Count(), Stream);
    for (const auto& r : FResonances)
        r->WriteAcqDataToStream(Stream);
}

// A stored count above this sensor's resonances is refused before any resonance is read.
void TXtal::ReadAcqDataFromStream(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidXtal, XtalMaxDataVersion, Stream);
    const std::int32_t count = ReadInt32(Stream);
    // Version 0 blocks hold one more int after the count; it is read and dropped so that the
    // resonances that follow start at the right byte.
    if (version == 0)
        ReadInt32(Stream);  // kept by the first files, never used
    if (count < 0)
        throw EFileParserException("Invalid resonance count \"" + std::to_string(count) + "\" when parsing stream");
    // A smaller stored count reads only the first count resonances; the rest keep whatever state
    // they had.
    if (count > FResonances.Count())
        throw ERangeError("Resonance index " + std::to_string(FResonances.Count()) + " out of range");
    for (std::int32_t i = 0; i < count; ++i) {
        TResonance& r = FResonances.Items(i);
        // Each resonance read is first excluded, and its own record may include it again. The
        // sensor is switched on when at least one resonance ends up included; otherwise its
        // include state is left unchanged.
        r.SetInclude(false);
        r.ReadAcqDataFromStream(Stream);
    }
    if (IncludedResCount() > 0)
        SetInclude(true);
}

void TXtal::WriteBackupDataHeaderToStream(TStream& Stream) {
    WriteBlockHeader(bidXtal, XtalBlockVersion, Stream);
    WriteInt32(FResonances.Count(), Stream);
}

void TXtal::ReadBackupDataHeaderFromStream(TStream& Stream) {
    ReadBlockHeader(bidXtal, XtalBlockVersion, Stream);
    // Unlike the acquisition block, the backup header must name exactly this sensor's resonance
    // count.
    Assert(ReadInt32(Stream) == FResonances.Count(), "Wrong number of resonances");
}

void TXtal::WriteBackupDataToStream(TStream& Stream) {
    for (const auto& r : FResonances)
        r->WriteBackupDataToStream(Stream);
}

std::vector<TResBackupChunk> TXtal::ParseBackupData(TStream& Stream) const {
    std::vector<TResBackupChunk> chunks;
    chunks.reserve(std::size_t(FResonances.Count()));
    for (const auto& r : FResonances) {
        // Each resonance checks its chunk before the next one is parsed, so a chunk that raises
        // stops the parse before anything is applied.
        chunks.push_back(ParseResBackupChunk(Stream));
        r->CheckBackupData(chunks.back());
    }
    return chunks;
}

void TXtal::ApplyBackupData(const std::vector<TResBackupChunk>& Chunks) {
    for (std::int32_t i = 0; i < FResonances.Count(); ++i)
        FResonances.Items(i).ApplyBackupData(Chunks.at(std::size_t(i)));
    if (IncludedResCount() > 0)
        SetInclude(true);
}

void TXtal::ReadBackupDataToStream(TStream& Stream) { ApplyBackupData(ParseBackupData(Stream)); }

// ---- TXtals: block 2020

void TXtals::WriteAcqDataToStream(TStream& Stream) {
    WriteBlockHeader(bidXtals, XtalsDataVersion, Stream);
    WriteInt32(FCount, Stream);
    // The lap count follows the sensor count, where version 1 readers expect it.
    WriteInt32(FAcqResLaps, Stream);
    for (const auto& xtal : FXtals)
        WriteInt32(xtal->ResonancesWithDataCount(), Stream);
    for (const auto& xtal : FXtals)
        xtal->WriteAcqDataToStream(Stream);
}

void TXtals::ReadAcqDataFromStream(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidXtals, XtalsDataVersion, Stream);
    Assert(ReadInt32(Stream) == FCount, "Wrong number of xtals");
    std::int32_t laps = FAcqResLaps;
    // Version 0 blocks carry no lap count, so the current FAcqResLaps is kept.
    if (version >= 1) {
        laps = ReadInt32(Stream);
        if (laps < 0)
            throw EFileParserException("Invalid lap count \"" + std::to_string(laps) + "\" when parsing stream");
    }
    for (std::int32_t j = 0; j < FCount; ++j)
        ReadInt32(Stream);  // the sensor's resonances with data: its 2030 block tells
    for (const auto& xtal : FXtals)
        xtal->ReadAcqDataFromStream(Stream);
    // The lap count is stored only after every sensor block has been read, so a sensor that raises
    // leaves it unchanged.
    FAcqResLaps = laps;
}

void TXtals::WriteBackupDataHeaderToStream(TStream& Stream) {
    WriteBlockHeader(bidXtals, XtalBlockVersion, Stream);
    WriteInt32(FCount, Stream);
    for (const auto& xtal : FXtals)
        xtal->WriteBackupDataHeaderToStream(Stream);
}

void TXtals::ReadBackupDataHeaderFromStream(TStream& Stream) {
    ReadBlockHeader(bidXtals, XtalBlockVersion, Stream);
    Assert(ReadInt32(Stream) == FCount, "Wrong number of xtals");
    for (const auto& xtal : FXtals)
        xtal->ReadBackupDataHeaderFromStream(Stream);
}

void TXtals::WriteBackupDataToStream(TStream& Stream) {
    for (const auto& xtal : FXtals)
        xtal->WriteBackupDataToStream(Stream);
}

// All sensors' records are read and checked before any resonance takes its own: a damaged or
// cut record loses only itself, as the backup reader goes on with the next one.
void TXtals::ReadBackupDataFromStream(TStream& Stream) {
    std::vector<std::vector<TResBackupChunk>> chunks;
    chunks.reserve(FXtals.size());
    for (const auto& xtal : FXtals)
        chunks.push_back(xtal->ParseBackupData(Stream));
    // Nothing is applied until every sensor's chunks have been parsed and checked.
    for (std::size_t j = 0; j < FXtals.size(); ++j)
        FXtals[j]->ApplyBackupData(chunks[j]);
}

} // namespace pellion
