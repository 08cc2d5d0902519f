// Reading a backup file back into a container. Each record is parsed whole before the
// container takes any of it, so a record cut by a crash or damaged on the disk loses only
// itself and never leaves sections that count points the series do not hold.
#include "acquisition/core/data/UAcqDataCntnr.h"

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
    bool HasTemperatures = false;            // record version >= 1
    TTemperatureBackup Temperatures;
    bool HasNotes = false;                   // record version >= 2
    std::vector<std::uint8_t> NotesBytes;    // the notes backup, checked by a trial read
};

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

TBackupRecord ParseBackupRecord(TXtals& Xtals, TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidAcqBackupRecord, AcqBackupRecordVersion, Stream);
    TBackupRecord record;
    record.ResChunks.reserve(Xtals.Resonances().Count());
    for (std::int32_t x = 0; x < Xtals.Count(); ++x)
        for (const auto& res : Xtals.Items(x).Resonances()) {
            record.ResChunks.push_back(ParseResBackupChunk(Stream));
            res->CheckBackupData(record.ResChunks.back());
        }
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

} // namespace

void TAcqDataContainer::ReadBackupDataFromStream(TStream& Stream) {
    ClearAcqData();
    FXtals->SetAcqStartTime(ReadDouble(Stream));
    SkipVariablesFilerBlock(Stream, true);
    FXtals->ReadBackupDataHeaderFromStream(Stream);
    while (Stream.BytesLeft() >= 2) {
        const std::int64_t start = Stream.Position();
        try {
            const TBackupRecord record = ParseBackupRecord(*FXtals, Stream);
            std::size_t c = 0;
            for (std::int32_t x = 0; x < FXtals->Count(); ++x) {
                TXtal& xtal = FXtals->Items(x);
                for (const auto& res : xtal.Resonances())
                    res->ApplyBackupData(record.ResChunks[c++]);
                if (xtal.IncludedResCount() > 0)
                    xtal.SetInclude(true);
            }
            if (record.HasTemperatures) {
                FSetTemperatureSeries->ApplySetTemperatures(record.Temperatures.SetTemps);
                FActTemperatureSeries->ApplyBackupData(record.Temperatures.ActTemps);
                FActPressureSeries->ApplyBackupData(record.Temperatures.Pressures);
            }
            if (record.HasNotes) {
                TMemoryStream notes(record.NotesBytes);
                FNotes->ReadBackupFromStream(notes);
            }
        } catch (const std::exception& E) {
            // Reading goes on where the damaged record stopped; a failure that moved nowhere
            // would fail again forever.
            AcqDataCntnrLog().Exception(E, "Skipped a damaged backup record at byte {}", start);
            if (Stream.Position() <= start)
                break;
        }
    }
    FXtals->EstimateAcqResLapsForBackupData();
}

void TAcqDataContainer::ReadTemperatureBackupFromStream(TStream& Stream) {
    const TTemperatureBackup backup = ParseTemperatureBackup(Stream);
    FSetTemperatureSeries->ApplySetTemperatures(backup.SetTemps);
    FActTemperatureSeries->ApplyBackupData(backup.ActTemps);
    FActPressureSeries->ApplyBackupData(backup.Pressures);
}

} // namespace pellion
