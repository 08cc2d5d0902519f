// Reading a backup file back into a container. Records carry no length, so a damaged count
// can make a record read on into the next one: only a record that reads and has no whole
// record beginning inside it is taken (the decay file's rule), so a damaged record costs only
// its own points and never takes another record's bytes, whatever is appended behind it. Each
// record is parsed whole before the container takes any of it, so sections always count the
// points the series hold.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace pellion {

namespace {

struct TTemperatureBackup {
    TSetTemperatureRecord SetTemps;
    TSeriesValueChunk ActTemps;
    TSeriesValueChunk Pressures;
};

// One record of block 2011 as read: nothing of it has reached the container yet.
struct TBackupRecord {
    std::vector<TResBackupChunk> ResChunks;  // one per resonance, sensor by sensor
    std::vector<bool> Rebased;               // per chunk: counted from the end (after a gap)
    bool HasTemperatures = false;            // record version >= 1
    TTemperatureBackup Temperatures;
    bool HasNotes = false;                   // record version >= 2
    std::vector<std::uint8_t> NotesBytes;    // the notes backup, checked by a trial read
};

// Where a resonance stands against the file's own numbering of its points, which counts the
// points of damaged records too.
enum class TResStep {
    rsInStep,   // a chunk that does not carry on the resonance's sections (points before it were
                // lost) starts a new section
    rsShifted,  // points were lost before the last new section: each record's sections are
                // counted from the end and carry on the resonance's last one, until the next loss
};
using TResSteps = std::vector<TResStep>;  // per resonance, flat

TTemperatureBackup ParseTemperatureBackup(TStream& Stream) {
    ReadBlockHeader(bidTemperatureData, TemperatureBlockVersion, Stream);
    TTemperatureBackup backup;
    backup.SetTemps = ParseSetTemperatures(Stream);
    backup.ActTemps = ParseValueChunk(bidActTemperatures, Stream);
    backup.Pressures = ParseValueChunk(bidActPressures, Stream);
    return backup;
}

// The notes keep their own reader; it runs once on scratch notes to check the bytes, and again
// on the real notes when the record is applied.
std::vector<std::uint8_t> ParseNotesBackup(TStream& Stream) {
    const std::int64_t start = Stream.Position();
    TNotes scratch;
    scratch.ReadBackupFromStream(Stream);
    const std::int64_t end = Stream.Position();
    std::vector<std::uint8_t> bytes(std::size_t(end - start));
    Stream.SetPosition(start);
    if (!bytes.empty())
        Stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
}

std::int64_t PointsIn(TAcqSections::const_iterator First, TAcqSections::const_iterator Last) {
    std::int64_t points = 0;
    for (; First != Last; ++First)
        points += First->Length;
    return points;
}

// True when the chunk's sections carry on the resonance's own: nothing of it was lost.
bool ContinuesSections(const TResonance& Res, const TResBackupChunk& Chunk) {
    const TAcqSections& own = Res.AcqSections();
    const std::int64_t before = own.empty() ? 0 : PointsIn(own.begin(), own.end() - 1);
    return before + Chunk.LastSection.Length + PointsIn(Chunk.NewSections.begin(), Chunk.NewSections.end()) ==
           std::int64_t(Res.Series().Count()) + Chunk.NewPointCount;
}

// The sections of a chunk counted from its end: only its own points, the first of them
// starting a new section after the resonance's own (StartNew) or carrying on its last one.
TResBackupChunk Rebase(const TResonance& Res, const TResBackupChunk& Chunk, bool StartNew) {
    const std::int64_t carried = Chunk.NewPointCount - PointsIn(Chunk.NewSections.begin(), Chunk.NewSections.end());
    const TAcqSections& own = Res.AcqSections();
    if (carried < 0 || carried > Chunk.LastSection.Length || (!StartNew && own.empty()) ||
        (!own.empty() && own.back().Length + carried > std::numeric_limits<std::int32_t>::max()))
        throw EFileParserException("Backup sections of resonance " + std::to_string(Chunk.Index) +
                                   " do not match its points");
    TResBackupChunk rebased = Chunk;
    if (!StartNew) {
        rebased.LastSection = {own.back().Start, std::int32_t(own.back().Length + carried)};
        return rebased;
    }
    TAcqSections fresh;
    if (carried > 0)
        fresh.push_back({std::int32_t(Chunk.LastSection.Start + Chunk.LastSection.Length - carried),
                         std::int32_t(carried)});
    fresh.insert(fresh.end(), Chunk.NewSections.begin(), Chunk.NewSections.end());
    if (own.empty()) {
        rebased.LastSection = fresh.front();
        rebased.NewSections.assign(fresh.begin() + 1, fresh.end());
    } else {
        rebased.LastSection = own.back();
        rebased.NewSections = std::move(fresh);
    }
    return rebased;
}

// One record by its shape: nothing in it depends on what the records before it held.
TBackupRecord ParseBackupRecord(TXtals& Xtals, TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidAcqBackupRecord, AcqBackupRecordVersion, Stream);
    TBackupRecord record;
    record.ResChunks.reserve(Xtals.Resonances().Count());
    for (std::int32_t x = 0; x < Xtals.Count(); ++x)
        for (const auto& res : Xtals.Items(x).Resonances()) {
            record.ResChunks.push_back(ParseResBackupChunk(Stream));
            res->CheckBackupIndex(record.ResChunks.back());
        }
    record.Rebased.assign(record.ResChunks.size(), false);
    if (version >= 1) {
        record.HasTemperatures = true;
        record.Temperatures = ParseTemperatureBackup(Stream);
    }
    if (version >= 2) {
        record.HasNotes = true;
        record.NotesBytes = ParseNotesBackup(Stream);
    }
    return record;
}

// A chunk whose sections fit nothing the resonance holds (damaged in a record that reads) keeps
// its points as one section after the resonance's last lap.
TResBackupChunk OwnSection(const TResonance& Res, const TResBackupChunk& Chunk) {
    TResBackupChunk own = Chunk;
    const TAcqSection section{Res.AcqLapEnd(), Chunk.NewPointCount};
    own.NewSections.clear();
    if (Res.AcqSections().empty()) {
        own.LastSection = section;
    } else {
        own.LastSection = Res.AcqSections().back();
        own.NewSections.push_back(section);
    }
    return own;
}

// The record's sections made to fit the points the resonances hold: a chunk that does not
// carry on a resonance's own sections (points of it were lost before) is counted from its end.
// Raises only when the points would overflow a resonance.
void FitBackupRecord(TXtals& Xtals, const TResSteps& Steps, TBackupRecord& Record) {
    std::size_t c = 0;
    for (std::int32_t x = 0; x < Xtals.Count(); ++x)
        for (const auto& res : Xtals.Items(x).Resonances()) {
            TResBackupChunk& chunk = Record.ResChunks[c];
            const TResStep step = Steps[c];
            if (chunk.NewPointCount > 0 && (step == TResStep::rsShifted || !ContinuesSections(*res, chunk))) {
                Record.Rebased[c] = true;
                try {
                    chunk = Rebase(*res, chunk, step != TResStep::rsShifted);
                } catch (const EFileParserException&) {
                    chunk = OwnSection(*res, chunk);
                }
            }
            res->CheckBackupData(chunk);
            ++c;
        }
}

void ApplyBackupRecord(TAcqDataContainer& Container, const TBackupRecord& Record);

// Every whole record, and the stretches between them that hold none, told in the log by their
// place in the file (FileOffset is where the records begin).
TBackupRecordsRead ReadBackupRecords(TAcqDataContainer& Container, TMemoryStream& Records, std::int64_t FileOffset) {
    TXtals& xtals = Container.Xtals();
    const TWholeRecordWalk walk = WalkWholeRecords(Records, bidAcqBackupRecord, AcqBackupRecordVersion,
                                                [&](TStream& Stream) { ParseBackupRecord(xtals, Stream); });
    TBackupRecordsRead read;
    read.RecordsStart = FileOffset;
    TResSteps steps(std::size_t(xtals.Resonances().Count()), TResStep::rsInStep);
    const auto skip = [&](const TStreamDamage& Damage) {
        std::fill(steps.begin(), steps.end(), TResStep::rsInStep);
        const std::int64_t start = FileOffset + Damage.Start, end = FileOffset + Damage.End;
        AcqDataCntnrLog().Error("Skipped {} damaged bytes of the backup from byte {} up to byte {} ({}); {}",
                                end - start, start, end, Damage.Error,
                                Damage.End < Records.Size() ? "reading goes on at byte " + std::to_string(end)
                                                            : std::string("nothing whole follows"));
        read.Damages.push_back({start, end, Damage.Error});
    };
    auto damage = walk.Damages.begin();
    for (const TRecordPlace& place : walk.Records) {
        for (; damage != walk.Damages.end() && damage->Start < place.Start; ++damage)
            skip(*damage);
        Records.SetPosition(place.Start);
        TBackupRecord record = ParseBackupRecord(xtals, Records);
        try {
            FitBackupRecord(xtals, steps, record);
        } catch (const Exception& E) {
            skip({place.Start, place.End, E.Message()});
            continue;
        }
        ApplyBackupRecord(Container, record);
        ++read.Records;
        for (std::size_t c = 0; c < steps.size(); ++c)
            if (record.ResChunks[c].NewPointCount > 0)
                steps[c] = record.Rebased[c] ? TResStep::rsShifted : TResStep::rsInStep;
    }
    for (; damage != walk.Damages.end(); ++damage)
        skip(*damage);
    return read;
}

void ApplyBackupRecord(TAcqDataContainer& Container, const TBackupRecord& Record) {
    TXtals& xtals = Container.Xtals();
    std::size_t c = 0;
    for (std::int32_t x = 0; x < xtals.Count(); ++x) {
        TXtal& xtal = xtals.Items(x);
        for (const auto& res : xtal.Resonances())
            res->ApplyBackupData(Record.ResChunks[c++]);
        if (xtal.IncludedResCount() > 0)
            xtal.SetInclude(true);
    }
    if (Record.HasTemperatures) {
        Container.SetTemperatureSeries().ApplySetTemperatures(Record.Temperatures.SetTemps);
        Container.ActTemperatureSeries().ApplyBackupData(Record.Temperatures.ActTemps);
        Container.ActPressureSeries().ApplyBackupData(Record.Temperatures.Pressures);
    }
    if (Record.HasNotes) {
        TMemoryStream notes(Record.NotesBytes);
        Container.Notes().ReadBackupFromStream(notes);
    }
}

} // namespace

// The records follow the header; they are read from memory, so that a damaged stretch can be
// searched byte by byte without a read per offset.
void TAcqDataContainer::ReadBackupDataFromStream(TStream& Stream) {
    ClearAcqData();
    FBackupRecordsRead = {};
    FXtals->SetAcqStartTime(ReadDouble(Stream));
    SkipVariablesFilerBlock(Stream, true);
    FXtals->ReadBackupDataHeaderFromStream(Stream);
    std::vector<std::uint8_t> bytes(std::size_t(Stream.BytesLeft()));
    if (!bytes.empty())
        Stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    const std::int64_t base = Stream.Position() - std::int64_t(bytes.size());
    TMemoryStream records(std::move(bytes));
    FBackupRecordsRead = ReadBackupRecords(*this, records, base);
    FXtals->EstimateAcqResLapsForBackupData();
    // A recovered pressure series is shown and saved as an acquisition's would be. The points
    // were read without a current pressure, so their compensated F is computed from the
    // recovered readings, as the saved and reopened file would compute it.
    if (FActPressureSeries->Count() > 0) {
        SetShowPressure(true);
        CompensateFreqsForPressure();
    }
}

void TAcqDataContainer::ReadTemperatureBackupFromStream(TStream& Stream) {
    const TTemperatureBackup backup = ParseTemperatureBackup(Stream);
    FSetTemperatureSeries->ApplySetTemperatures(backup.SetTemps);
    FActTemperatureSeries->ApplyBackupData(backup.ActTemps);
    FActPressureSeries->ApplyBackupData(backup.Pressures);
}

} // namespace pellion
