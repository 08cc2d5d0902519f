#include "acquisition/core/data/UBackupRecovery.h"

#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/core/data/tests/BackupCrashScenario.h"
#include "acquisition/core/data/tests/KilledHelper.h"
#include "acquisition/core/data/tests/LogLines.h"
#include "testing/LeBytes.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

// What a resonance holds, for comparing a recovered container with the one that wrote it.
struct TSensorState {
    std::vector<double> Freqs;
    std::vector<std::pair<std::int32_t, std::int32_t>> Sections;
    bool operator==(const TSensorState&) const = default;
};

std::vector<TSensorState> StateOf(TAcqDataContainer& Container) {
    std::vector<TSensorState> state;
    for (const auto& res : Container.Xtals().Resonances()) {
        TResSeries& s = res->Series();
        state.push_back({std::vector<double>(s.AcqFreqs().begin(), s.AcqFreqs().begin() + s.Count()),
                         Spans(res->AcqSections())});
    }
    return state;
}

// Where the first backup record begins: its header, then the first resonance's.
std::size_t FirstRecordAt(const TBytes& Bytes) {
    const TBytes head{0xDB, 0x07, 0x02, 0x00, 0x02, 0x08};
    return std::size_t(std::search(Bytes.begin(), Bytes.end(), head.begin(), head.end()) - Bytes.begin());
}

void ExpectSectionsCountPoints(TAcqDataContainer& Container) {
    for (const auto& res : Container.Xtals().Resonances()) {
        std::int64_t points = 0;
        for (const TAcqSection& s : res->AcqSections())
            points += s.Length;
        EXPECT_EQ(points, res->Series().Count());
    }
}

// The container File recovers, or null when it reads not; its sections must count its points.
std::unique_ptr<TAcqDataContainer> Recovered(const std::string& File) {
    std::unique_ptr<TAcqDataContainer> back;
    if (!ReadBackupFile(File, back))
        return nullptr;
    ExpectSectionsCountPoints(*back);
    return back;
}

using TStates = std::vector<std::vector<TSensorState>>;  // after each record

// The frequencies of resonance Res that a read without record Lost gives: those of the records
// before it, then those the records after it added.
std::vector<double> FreqsWithoutRecord(const TStates& States, std::size_t Lost, std::size_t Res) {
    std::vector<double> freqs = Lost == 0 ? std::vector<double>() : States[Lost - 1][Res].Freqs;
    const std::vector<double>& all = States.back()[Res].Freqs;
    freqs.insert(freqs.end(), all.begin() + std::ptrdiff_t(States[Lost][Res].Freqs.size()), all.end());
    return freqs;
}

class BackupRecovery : public AcqDataCntnrTest {
protected:
    // A four-sensor acquisition that has written Records backup records, with new points on
    // two sensors, temperatures and notes in each. The state after each record is kept.
    std::unique_ptr<TAcqDataContainerKt> WriteBackup(std::int32_t Records) {
        auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        kt->SetAcqStartTime(ClockNow());
        kt->InitiateAcquisition();
        std::int32_t lap = 0;
        for (std::int32_t r = 0; r < Records; ++r) {
            for (std::int32_t i = 0; i < 3; ++i, ++lap) {
                CommitAtLaps(kt->Xtals().Items(0).Resonances().Items(1), {lap}, kt->AcqStartTime());
                CommitAtLaps(kt->Xtals().Items(2).Resonances().Items(0), {lap}, kt->AcqStartTime());
                kt->ActTemperatureSeries().AddActTemperature(ClockNow() + lap / 86400.0, 25.0 + lap);
            }
            kt->Notes().AddText("record " + std::to_string(r), -1, TFontStyles{}, 0);
            kt->SaveBackupData();
            FStates.push_back(StateOf(*kt));
            FSizes.push_back(std::int64_t(fs::file_size(kt->BackupDataFile())));
        }
        kt->FinalizeAcquisition();
        return kt;
    }

    TStates FStates;
    std::vector<std::int64_t> FSizes;
};

} // namespace

TEST_F(BackupRecovery, RecoversEveryRecordOfABackup) {
    auto kt = WriteBackup(3);
    std::unique_ptr<TAcqDataContainer> back;
    ASSERT_TRUE(ReadBackupFile(kt->BackupDataFile(), back));
    EXPECT_EQ(back->ChamberModel(), 3);
    // A save proposes a data file beside the backup, never the backup itself.
    const std::string backup = kt->BackupDataFile();
    EXPECT_EQ(back->FileName(), backup.substr(0, backup.size() - 4) + ".pld");
    EXPECT_EQ(StateOf(*back), FStates.back());
    EXPECT_EQ(back->ActTemperatureSeries().Count(), 9);
    EXPECT_EQ(back->Notes().Strings(), kt->Notes().Strings());
    EXPECT_EQ(back->Xtals().AcqResLaps(), kt->Xtals().AcqLapEnd());
    EXPECT_TRUE(back->Xtals().Items(2).Include());
}

// Cut anywhere inside its last record, a backup gives back exactly the records before it: cut
// at every byte of the record's head and tail, where the reader decides what it holds, and at a
// prime stride through its body, so that the cuts fall at every offset within its values.
TEST_F(BackupRecovery, ACutLastRecordLosesOnlyItself) {
    auto kt = WriteBackup(3);
    const TBytes whole = FileBytes(kt->BackupDataFile());
    const std::string cut = UserDataFolder() + "cut.bin";
    const auto next = [&](std::int64_t Size) {
        return Size < FSizes[1] + 16 || Size >= FSizes[2] - 16 ? Size + 1 : Size + 23;
    };
    for (std::int64_t size = FSizes[1]; size < FSizes[2]; size = next(size)) {
        SCOPED_TRACE(size);
        WriteBytes(cut, TBytes(whole.begin(), whole.begin() + size));
        std::unique_ptr<TAcqDataContainer> back;
        ASSERT_TRUE(ReadBackupFile(cut, back));
        EXPECT_EQ(StateOf(*back), FStates[1]);
        ExpectSectionsCountPoints(*back);
    }
}

// A damaged record is dropped; reading goes on behind it and always comes to an end.
TEST_F(BackupRecovery, ADamagedRecordIsDroppedAndTheReadEnds) {
    auto kt = WriteBackup(3);
    TBytes bytes = FileBytes(kt->BackupDataFile());
    for (std::int64_t i = FSizes[0] + 4; i < FSizes[1]; i += 3)
        bytes[std::size_t(i)] = std::uint8_t(0xA5 ^ i);
    const std::string damaged = UserDataFolder() + "damaged.bin";
    WriteBytes(damaged, bytes);
    std::unique_ptr<TAcqDataContainer> back;
    ASSERT_TRUE(ReadBackupFile(damaged, back));
    ExpectSectionsCountPoints(*back);
    // The first record is whole; what follows the damage may or may not be found again.
    EXPECT_GE(back->Xtals().Items(0).Resonances().Items(1).Series().Count(), 3);
}

// Behind a damaged stretch the reader finds the next whole record, wherever it lies, and keeps
// every record after it: a changed block id, a bad count, bytes lost from the middle (which
// puts the records behind at an odd distance), a record overwritten whole or one lost whole
// (nothing tells of it but the sections of the record behind). The points of the records
// behind start a new section at their own laps, since the damaged record's are missing.
TEST_F(BackupRecovery, EveryRecordBehindADamagedOneIsRecovered) {
    enum class TDamage { Id, Count, Cut, Overwritten, Removed };
    struct Case {
        const char* name;
        std::int32_t record;  // the damaged one, from 0
        TDamage damage;
    };
    const Case cases[] = {
        {"first record's id", 0, TDamage::Id},         {"middle record's id", 2, TDamage::Id},
        {"middle record's point count", 2, TDamage::Count}, {"bytes cut from a record", 1, TDamage::Cut},
        {"a record overwritten", 3, TDamage::Overwritten}, {"a record lost whole", 2, TDamage::Removed},
    };
    constexpr std::int32_t Records = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FStates.clear();
        FSizes.clear();
        auto kt = WriteBackup(Records);
        TBytes bytes = FileBytes(kt->BackupDataFile());
        const std::size_t from = c.record == 0 ? FirstRecordAt(bytes) : std::size_t(FSizes[std::size_t(c.record) - 1]);
        const std::size_t to = std::size_t(FSizes[std::size_t(c.record)]);
        switch (c.damage) {
        case TDamage::Id: bytes[from] ^= 0x40; break;
        case TDamage::Count: bytes[from + 12] ^= 0x7F; break;  // the first resonance's point count
        case TDamage::Cut: bytes.erase(bytes.begin() + std::ptrdiff_t(from + 40), bytes.begin() + std::ptrdiff_t(from + 45)); break;
        case TDamage::Overwritten: std::fill(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to), 0xDB); break;
        case TDamage::Removed: bytes.erase(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to)); break;
        }
        const std::string damaged = UserDataFolder() + "damaged.bin";
        WriteBytes(damaged, bytes);
        std::unique_ptr<TAcqDataContainer> back;
        ASSERT_TRUE(ReadBackupFile(damaged, back));
        ExpectSectionsCountPoints(*back);
        const std::vector<TSensorState> got = StateOf(*back);
        const std::vector<TSensorState>& last = FStates.back();
        for (std::size_t r = 0; r < got.size(); ++r) {
            SCOPED_TRACE("resonance " + std::to_string(r));
            TSensorState expected = c.record == 0 ? TSensorState{} : FStates[std::size_t(c.record) - 1][r];
            expected.Freqs = FreqsWithoutRecord(FStates, std::size_t(c.record), r);
            EXPECT_EQ(got[r].Freqs, expected.Freqs);
            if (last[r].Freqs.empty())
                continue;
            // Three laps a record for the two resonances that take points.
            expected.Sections.emplace_back(3 * (c.record + 1), 3 * (Records - c.record - 1));
            EXPECT_EQ(got[r].Sections, expected.Sections);
        }
        EXPECT_EQ(back->Notes().Strings(), kt->Notes().Strings());
        fs::remove(damaged);
        fs::remove(kt->BackupDataFile());
    }
}

namespace {

// Where the fields of one backup record lie in the file, found by reading the record as the
// reader does: the record's header, the first resonance that took points (its counts, its
// first and last point arrays), the temperature block and the notes' byte count.
struct TRecordFields {
    std::size_t Header = 0;
    std::size_t PointCount = 0, SectionCount = 0, TimesCount = 0, DisTag = 0;
    std::size_t Temperatures = 0, ActTemperatureCount = 0, NotesByteCount = 0;
};

TRecordFields FieldsOfRecord(const TBytes& Bytes, std::size_t At, std::int32_t Resonances) {
    TMemoryStream s(Bytes);
    TRecordFields f;
    f.Header = At;
    s.SetPosition(std::int64_t(At));
    ReadBlockHeader(bidAcqBackupRecord, AcqBackupRecordVersion, s);
    for (std::int32_t r = 0; r < Resonances; ++r) {
        const std::size_t chunk = std::size_t(s.Position());
        const TResBackupChunk read = ParseResBackupChunk(s);
        if (read.NewPointCount > 0 && f.PointCount == 0) {
            f.PointCount = chunk + 8;
            f.SectionCount = chunk + 12 + 8;
            f.TimesCount = f.SectionCount + 4 + 8 * read.NewSections.size() + 2;
            f.DisTag = f.TimesCount - 2 + 2 * (6 + 8 * std::size_t(read.NewPointCount));
        }
    }
    f.Temperatures = std::size_t(s.Position());
    ReadBlockHeader(bidTemperatureData, TemperatureBlockVersion, s);
    ParseSetTemperatures(s);
    f.ActTemperatureCount = std::size_t(s.Position()) + 4 + 4;  // behind the header and the line count
    ParseValueChunk(bidActTemperatures, s);
    ParseValueChunk(bidActPressures, s);
    f.NotesByteCount = std::size_t(s.Position()) + 4 + 4 + 4 + 2;  // two headers, the tag, the strings' tag
    return f;
}

// Where the stretches that the read skipped begin and end.
using TStretches = std::vector<std::pair<std::int64_t, std::int64_t>>;
TStretches SkippedStretches(TAcqDataContainer& Container) {
    TStretches stretches;
    for (const TStreamDamage& d : Container.BackupRecordsRead().Damages)
        stretches.emplace_back(d.Start, d.End);
    return stretches;
}

} // namespace

// One field of a record damaged as a disk error would (a tag's bit, a count's low or second
// byte), with one, two or three sound records appended after it: the damaged record costs only
// its own points, every record behind it comes back, the notes are those of the last record and
// hold no byte of another, and the log names the damaged record's bytes. A notes' byte count
// that grew reads on into the next record: that record begins inside it, so it is no record.
TEST_F(BackupRecovery, ADamagedRecordCostsOnlyItsOwnPointsWhateverIsAppendedBehindIt) {
    struct Case {
        const char* name;
        std::size_t TRecordFields::*field;
        std::size_t byte;  // of the field
        std::uint8_t add, flip;
    };
    const Case cases[] = {
        {"record's block id", &TRecordFields::Header, 0, 0, 0x40},
        {"record's version", &TRecordFields::Header, 2, 1, 0},
        {"point count", &TRecordFields::PointCount, 0, 1, 0},
        {"section count", &TRecordFields::SectionCount, 0, 1, 0},
        {"point array's length", &TRecordFields::TimesCount, 1, 1, 0},
        {"last point array's tag", &TRecordFields::DisTag, 0, 0, 0x40},
        {"temperature block's id", &TRecordFields::Temperatures, 0, 0, 0x40},
        {"actual temperatures' count", &TRecordFields::ActTemperatureCount, 0, 1, 0},
        {"notes' byte count + 1", &TRecordFields::NotesByteCount, 0, 1, 0},
        {"notes' byte count + 256", &TRecordFields::NotesByteCount, 1, 1, 0},
    };
    constexpr std::size_t damaged = 1;
    CloseLogDestination();  // the log opens again in this test's home
    const std::string file = UserDataFolder() + "damaged.~pd";
    for (const Case& c : cases)
        for (std::int32_t appended : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", records appended: " + std::to_string(appended));
            FStates.clear();
            FSizes.clear();
            const std::int32_t records = std::int32_t(damaged) + 1 + appended;
            auto kt = WriteBackup(records);
            TBytes bytes = FileBytes(kt->BackupDataFile());
            const std::size_t from = std::size_t(FSizes[damaged - 1]), to = std::size_t(FSizes[damaged]);
            const std::size_t at = FieldsOfRecord(bytes, from, kt->Xtals().Resonances().Count()).*c.field + c.byte;
            ASSERT_LT(at, to);
            bytes[at] = std::uint8_t((bytes[at] + c.add) ^ c.flip);
            WriteBytes(file, bytes);
            const std::string range = "from byte " + std::to_string(from) + " up to byte " + std::to_string(to);
            const std::int32_t told = LogLinesWith(range);

            const std::unique_ptr<TAcqDataContainer> back = Recovered(file);
            ASSERT_TRUE(back);
            const std::vector<TSensorState> got = StateOf(*back);
            for (std::size_t r = 0; r < got.size(); ++r) {
                SCOPED_TRACE("resonance " + std::to_string(r));
                TSensorState expected = FStates[damaged - 1][r];
                expected.Freqs = FreqsWithoutRecord(FStates, damaged, r);
                EXPECT_EQ(got[r].Freqs, expected.Freqs);
                // Three laps a record: the records behind start a section of their own.
                if (!FStates.back()[r].Freqs.empty())
                    expected.Sections.emplace_back(3 * std::int32_t(damaged + 1), 3 * appended);
                EXPECT_EQ(got[r].Sections, expected.Sections);
            }
            EXPECT_EQ(back->Notes().Strings(), kt->Notes().Strings());
            EXPECT_EQ(back->ActTemperatureSeries().Count(), 3 * (records - 1));
            EXPECT_EQ(back->BackupRecordsRead().Records, records - 1);
            EXPECT_EQ(SkippedStretches(*back), (TStretches{{from, to}}));
            EXPECT_EQ(LogLinesWith(range) - told, 1);
            fs::remove(kt->BackupDataFile());
        }
    fs::remove(file);
    CloseLogDestination();
}

// The seeded four-sensor acquisition, whose notes are empty: the second record's notes count
// grown by 1 or 256 makes it read on into the third, which must still come back whole.
TEST_F(BackupRecovery, ASeededBackupWithAGrownNotesCountLosesOnlyThatRecord) {
    constexpr std::size_t damaged = 1, records = 4;
    const std::string file = UserDataFolder() + "seeded.~pd";
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u})
        for (std::size_t byte : {0u, 1u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", count byte " + std::to_string(byte));
            auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
            TBackupCrashScenario scenario(seed);
            scenario.Start(*kt);
            kt->InitiateAcquisition();
            TStates states;
            std::vector<std::size_t> ends;
            for (std::size_t r = 0; r < records; ++r) {
                scenario.Step(*kt);
                kt->SaveBackupData();
                states.push_back(StateOf(*kt));
                ends.push_back(std::size_t(fs::file_size(kt->BackupDataFile())));
            }
            kt->FinalizeAcquisition();
            TBytes bytes = FileBytes(kt->BackupDataFile());
            const std::size_t from = ends[damaged - 1], to = ends[damaged];
            ++bytes[FieldsOfRecord(bytes, from, kt->Xtals().Resonances().Count()).NotesByteCount + byte];
            WriteBytes(file, bytes);

            const std::unique_ptr<TAcqDataContainer> back = Recovered(file);
            ASSERT_TRUE(back);
            const std::vector<TSensorState> got = StateOf(*back);
            for (std::size_t r = 0; r < got.size(); ++r) {
                SCOPED_TRACE("resonance " + std::to_string(r));
                EXPECT_EQ(got[r].Freqs, FreqsWithoutRecord(states, damaged, r));
            }
            EXPECT_EQ(back->Notes().Strings(), kt->Notes().Strings());
            EXPECT_EQ(SkippedStretches(*back), (TStretches{{from, to}}));
            fs::remove(kt->BackupDataFile());
        }
    fs::remove(file);
}

// A backup that brings pressure values shows them, and the save of the recovered measurement
// keeps them.
TEST_F(BackupRecovery, RecoveredPressuresAreShownAndSaved) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    kt->SetAcqStartTime(ClockNow());
    kt->InitiateAcquisition();
    CommitAtLaps(kt->Xtals().Items(0).Resonances().Items(0), {0, 1}, kt->AcqStartTime());
    kt->ActPressureSeries().AddActPressure(ClockNow(), 1.25);
    kt->ActPressureSeries().AddActPressure(ClockNow() + 1 / 86400.0, 1.5);
    kt->SaveBackupData();
    kt->FinalizeAcquisition();

    std::unique_ptr<TAcqDataContainer> back;
    ASSERT_TRUE(ReadBackupFile(kt->BackupDataFile(), back));
    EXPECT_TRUE(back->ShowPressure());
    const std::string saved = UserDataFolder() + "recovered.pld";
    back->SaveToFile(saved);
    const std::unique_ptr<TAcqDataContainer> opened = OpenAcqDataFile(saved);
    EXPECT_TRUE(opened->ShowPressure());
    ASSERT_EQ(opened->ActPressureSeries().Count(), 2);
    const TDoubleArray& pressures = opened->ActPressureSeries().GetAcqActPress(0);
    EXPECT_EQ(TDoubleArray(pressures.begin(), pressures.begin() + 2), (TDoubleArray{1.25, 1.5}));

    // Without pressure values nothing changes.
    auto plain = WriteBackup(1);
    std::unique_ptr<TAcqDataContainer> none;
    ASSERT_TRUE(ReadBackupFile(plain->BackupDataFile(), none));
    EXPECT_FALSE(none->ShowPressure());
}

// A recovered pressure measurement shows the compensated F that its saved and reopened file
// shows: each point F - 5.3 x overtone x the pressure read at or after its time, never F - 0.
TEST_F(BackupRecovery, ARecoveredPressureMeasurementCompensatesFAsItsSavedFileDoes) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    const TDateTime start = ClockNow();
    kt->SetAcqStartTime(start);
    kt->InitiateAcquisition();
    TResonance& first = kt->Xtals().Items(0).Resonances().Items(0);
    TResonance& third = kt->Xtals().Items(1).Resonances().Items(1);
    const std::vector<std::int32_t> laps{0, 1, 2, 3, 4, 5};
    for (std::int32_t lap : laps)  // a reading half a second after each lap's points
        kt->ActPressureSeries().AddActPressure(start + (lap + 0.5) / 86400.0, 1.0 + 0.25 * lap);
    CommitAtLaps(first, laps, start);
    CommitAtLaps(third, laps, start);
    kt->SaveBackupData();
    kt->FinalizeAcquisition();

    std::unique_ptr<TAcqDataContainer> back;
    ASSERT_TRUE(ReadBackupFile(kt->BackupDataFile(), back));
    ASSERT_TRUE(back->ShowPressure());
    const std::string saved = UserDataFolder() + "recovered pressure.pld";
    back->SaveToFile(saved);
    const std::unique_ptr<TAcqDataContainer> opened = OpenAcqDataFile(saved);

    std::int32_t compared = 0;
    for (std::int32_t r = 0; r < back->Xtals().Resonances().Count(); ++r) {
        TResonance& recovered = back->Xtals().Resonances().Items(r);
        TResonance& reopened = opened->Xtals().Resonances().Items(r);
        const std::int32_t n = recovered.Series().Count();
        ASSERT_EQ(n, reopened.Series().Count());
        const TDoubleArray& f = recovered.Series().AcqFreqs();
        const TDoubleArray& fcomp = recovered.Series().GetY3Values(0);
        const TDoubleArray& fcompOpened = reopened.Series().GetY3Values(0);
        for (std::int32_t i = 0; i < n; ++i, ++compared) {
            SCOPED_TRACE(::testing::Message() << "resonance " << r << " point " << i);
            EXPECT_DOUBLE_EQ(fcomp[std::size_t(i)], fcompOpened[std::size_t(i)]);
            EXPECT_DOUBLE_EQ(fcomp[std::size_t(i)],
                             f[std::size_t(i)] - recovered.Overtone() * 5.3 * (1.0 + 0.25 * i));
        }
        // The shown channel flips to the compensated F with the same first value.
        if (n > 0) {
            recovered.Series().SwitchCompensatedF();
            EXPECT_DOUBLE_EQ(recovered.Series().GetY1Values(0)[0], fcompOpened[0]);
        }
    }
    EXPECT_EQ(compared, 2 * std::int32_t(laps.size()));
}

TEST_F(BackupRecovery, TheHeaderModelChoosesTheContainer) {
    struct Case {
        std::uint16_t version;
        std::int32_t model;
        std::int32_t expected;  // -1: refused
    };
    for (const Case& c : {Case{1, 0, 0}, Case{1, 11, 0}, Case{1, 3, 3}, Case{1, 5, 5}, Case{1, 6, 6},
                          Case{1, 100, 100}, Case{1, 7, -1}, Case{0, 0, 3}}) {
        SCOPED_TRACE(c.model);
        const std::int32_t sensors = c.expected == 3 || c.expected == 5 ? 4 : 1;
        const std::int32_t res = c.expected == 100 ? 2 : 9;
        TLeBytes b;
        b.raw(ProgramFileHeader.Magic).i32(40000).block(2010, c.version);
        if (c.version == 0)
            b.ansi("TAcqDataContainerKt");
        else
            b.i32(c.model);
        b.f64(46000.5).i16(20).i32(0).block(2020, 0).i32(sensors);
        for (std::int32_t x = 0; x < sensors; ++x)
            b.block(2030, 0).i32(res);
        const std::string name = UserDataFolder() + "model.~pd";
        WriteBytes(name, b.bytes());
        std::unique_ptr<TAcqDataContainer> back;
        const bool read = ReadBackupFile(name, back);
        ASSERT_EQ(read, c.expected >= 0);
        if (read) {
            EXPECT_EQ(back->ChamberModel(), c.expected);
            EXPECT_DOUBLE_EQ(back->AcqStartTime(), 46000.5);
        }
    }
    std::unique_ptr<TAcqDataContainer> none;
    TMemoryStream unknown(TLeBytes().block(2010, 1).i32(7).bytes());
    try {
        CreateAcqDataCntnrFromStream(unknown, none, "x.~pd");
        FAIL() << "model 7 made a container";
    } catch (const EAcqDataCntnrError& E) {
        EXPECT_STREQ(E.what(), "Unimplemented Controler version in stream. This version of Pellion cannot read the file x.~pd");
    }
}

TEST_F(BackupRecovery, AMissingBackupIsAnAssertion) {
    std::unique_ptr<TAcqDataContainer> back;
    const std::string name = UserDataFolder() + "gone.~pd";
    try {
        ReadBackupFile(name, back);
        FAIL() << "a missing file was read";
    } catch (const EAssertionFailed& E) {
        EXPECT_EQ(std::string(E.what()),
                  "No temporary data file found. Please check that the file " + name + " exists and is not corrupted.");
    }
}

// ---- Recovery at start-up

namespace {

class TScriptedDialogs : public IBackupRecoveryDialogs {
public:
    std::deque<bool> Answers;
    bool SaveSucceeds = true;
    std::vector<std::string> Boxes;
    std::vector<std::string> Questions;
    std::int32_t Shown = 0;
    std::int32_t Released = 0;
    std::int32_t RecoveredPoints = -1;

    void ShowInformation(const std::string& Text) override { Boxes.push_back(Text); }
    bool AskYesNo(const std::string& Question) override {
        Questions.push_back(Question);
        EXPECT_FALSE(Answers.empty()) << "an unscripted question: " << Question;
        if (Answers.empty())
            return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ShowRecoveredContainer(TAcqDataContainer& Container) override {
        ++Shown;
        RecoveredPoints = Container.Xtals().Items(0).Resonances().Items(1).Series().Count();
    }
    // The save dialog: saves to SaveTo, or to the proposed name when it is empty.
    std::string SaveTo;
    bool SaveRecoveredContainer(TAcqDataContainer& Container) override {
        if (SaveSucceeds)
            Container.SaveToFile(SaveTo.empty() ? Container.FileName() : SaveTo);
        return SaveSucceeds;
    }
    void ReleaseRecoveredContainer(TAcqDataContainer&) override { ++Released; }
};

const char* const SaveQuestion = "This backup data file was found. Do you want to save it now?";
const char* const DeleteQuestion = "Do you want to delete the backup file?";

} // namespace

TEST_F(BackupRecovery, AnsweredQuestionsDecideWhetherTheBackupStays) {
    struct Case {
        const char* name;
        std::deque<bool> answers;
        bool saved;
        bool deleted;
        std::vector<std::string> questions;
    };
    const Case cases[] = {
        {"yes, saved", {true}, true, true, {SaveQuestion}},
        {"yes, save cancelled", {true}, false, false, {SaveQuestion}},
        {"no, then delete", {false, true}, true, true, {SaveQuestion, DeleteQuestion}},
        {"no, then keep", {false, false}, true, false, {SaveQuestion, DeleteQuestion}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto kt = WriteBackup(2);
        const std::string file = kt->BackupDataFile();
        TScriptedDialogs dialogs;
        dialogs.Answers = c.answers;
        dialogs.SaveSucceeds = c.saved;
        RecoverBackupFiles(dialogs);
        EXPECT_EQ(dialogs.Questions, c.questions);
        EXPECT_TRUE(dialogs.Boxes.empty());
        EXPECT_EQ(dialogs.Shown, 1);
        EXPECT_EQ(dialogs.Released, 1);
        EXPECT_EQ(dialogs.RecoveredPoints, 6);
        EXPECT_EQ(fs::exists(file), !c.deleted);
        fs::remove(file);
    }
}

// A save that went over the backup's own name leaves that file alone: it is the only copy.
TEST_F(BackupRecovery, ABackupSavedOverItselfIsNotDeleted) {
    auto kt = WriteBackup(2);
    const std::string file = kt->BackupDataFile();
    TScriptedDialogs dialogs;
    dialogs.Answers = {true};
    dialogs.SaveTo = file;
    RecoverBackupFiles(dialogs);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(OpenAcqDataFile(file)->Xtals().Items(0).Resonances().Items(1).Series().Count(), 6);
}

// A kill between creating a backup and writing its head leaves an empty file: it is removed
// without a word to the user, and a real backup beside it is still offered.
TEST_F(BackupRecovery, AnEmptyBackupIsRemovedQuietly) {
    const std::string empty = UserDataFolder() + "Pellion backup data 2026-01-01.~pd";
    WriteBytes(empty, {});
    auto kt = WriteBackup(1);
    TScriptedDialogs dialogs;
    dialogs.Answers = {false, false};
    RecoverBackupFiles(dialogs);
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(UserDataFolder() + "Pellion backup data 2026-01-01.~crpt"));
    EXPECT_TRUE(dialogs.Boxes.empty());
    EXPECT_EQ(dialogs.Shown, 1);
}

TEST_F(BackupRecovery, ACorruptBackupIsRenamedWithoutReplacingAnEarlierOne) {
    const std::string file = UserDataFolder() + "Pellion backup data 2026-01-02.~pd";
    const std::string first = UserDataFolder() + "Pellion backup data 2026-01-02.~crpt";
    const std::string second = UserDataFolder() + "Pellion backup data 2026-01-02 (2).~crpt";
    WriteBytes(first, {1, 2, 3});
    WriteBytes(file, {'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'c', 'k', 'u', 'p'});
    TScriptedDialogs dialogs;
    RecoverBackupFiles(dialogs);

    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(FileBytes(first), (TBytes{1, 2, 3}));
    EXPECT_EQ(FileBytes(second).size(), 12u);
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0], "The backup file\r\n\r\n\"" + file +
                                    "\"\r\n\r\nseems to be corrupt. Its extension has been renamed to \".~crpt\". If "
                                    "you think that it might contain valuable information, please send it to "
                                    "support@veltrix.com to see if it can be salvaged.");
    EXPECT_TRUE(dialogs.Questions.empty());
    EXPECT_EQ(dialogs.Shown, 0);

    // The next start finds nothing more.
    TScriptedDialogs again;
    RecoverBackupFiles(again);
    EXPECT_TRUE(again.Boxes.empty());
}

// A failure left the first file of a measurement behind with its first record; the later file
// holds all of it: only that one is offered, the piece goes. A backup of another measurement is
// still offered.
TEST_F(BackupRecovery, APieceOfAMeasurementThatALaterBackupHoldsIsNotOffered) {
    auto other = WriteBackup(1);
    const std::string otherFile = other->BackupDataFile();
    AdvanceSeconds(5);
    auto kt = WriteBackup(3);
    const std::string whole = kt->BackupDataFile();
    const std::string piece = UserDataFolder() + "Pellion backup data 2026-01-03.~pd";
    TBytes bytes = FileBytes(whole);
    bytes.resize(std::size_t(FSizes[1]));  // up to the first record of the second measurement
    WriteBytes(piece, bytes);

    TScriptedDialogs dialogs;
    dialogs.Answers = {false, false, false, false};
    RecoverBackupFiles(dialogs);
    EXPECT_EQ(dialogs.Shown, 2);
    EXPECT_EQ(dialogs.Questions.size(), 4u);
    EXPECT_FALSE(fs::exists(piece));
    EXPECT_TRUE(fs::exists(whole));
    EXPECT_TRUE(fs::exists(otherFile));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

// ---- A crash while backups are written

namespace {

std::string OnlyBackupFile() {
    std::string found;
    for (const auto& entry : fs::directory_iterator(UserDataFolder()))
        if (entry.path().extension() == ".~pd") {
            EXPECT_TRUE(found.empty()) << "more than one backup file";
            found = entry.path().string();
        }
    return found;
}

} // namespace

// Killed after k records or at a moment inside one, a backup gives back every reported record
// and nothing of a record cut short: the points are the seeded sequence's, the sections add up.
TEST_F(BackupRecovery, AKilledAcquisitionRecoversEveryWholeRecord) {
    std::mt19937 moments(20260101);
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        for (bool tear : {false, true}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (tear ? " torn" : ""));
            const std::int32_t k = 1 + std::int32_t(moments() % 6);
            std::int32_t reported = 0;
            {
                TKilledHelper helper(TestPath("BackupCrashHelper"), {std::to_string(seed), "1000", tear ? "tear" : "whole"});
                helper.WaitForRecords(k);
                // A moment after the k-th record, often inside the next one.
                std::this_thread::sleep_for(std::chrono::microseconds(moments() % 3000));
                helper.Kill();
                reported = helper.Reported();
            }
            ASSERT_GE(reported, k);

            // The same acquisition in memory: what the file holds after each record.
            auto replay = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
            TBackupCrashScenario scenario(seed);
            scenario.Start(*replay);
            std::vector<std::vector<TSensorState>> states{StateOf(*replay)};
            for (std::int32_t r = 0; r <= reported; ++r) {
                scenario.Step(*replay);
                states.push_back(StateOf(*replay));
            }

            const std::string file = OnlyBackupFile();
            ASSERT_FALSE(file.empty());
            const std::unique_ptr<TAcqDataContainer> back = Recovered(file);
            ASSERT_TRUE(back);
            const std::vector<TSensorState> got = StateOf(*back);
            // Every reported record; the next one only when it reached the disk whole.
            EXPECT_TRUE(got == states[std::size_t(reported)] || got == states[std::size_t(reported) + 1]);
            fs::remove(file);
        }
    }
}
