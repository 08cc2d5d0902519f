/*
 * Tests the binary blocks a TResonance reads and writes: the full acquisition-data block,
 * incremental backup records, and the lap-indexed export and stitching of its series.
 * TBytesBuilder lays out the expected bytes by hand, so the layout is checked byte for byte.
 * TSnapshot captures sections, raw value bytes and flags, so failed reads can be shown to change
 * nothing. Points enter through AddCheckedFitResult followed by CommitCollectedFitResults(lap), or
 * through the CommitAtLaps helper. Writing the data block clears the unsaved flag, and each backup
 * record carries only what was added since the previous record.
 */
#include "acquisition/core/data/UResonances.h"

#include "acquisition/core/data/tests/FakeResonanceXtal.h"
#include "testing/StreamBytes.h"
#include "common/UFileStreamParser.h"
#include "testing/TestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

using TBytes = std::vector<std::uint8_t>;

// Little-endian bytes assembled by hand, as the block tables lay them out.
class TBytesBuilder {
public:
    TBytesBuilder& I16(std::int16_t V) { return Raw(&V, 2); }
    TBytesBuilder& U16(std::uint16_t V) { return Raw(&V, 2); }
    TBytesBuilder& I32(std::int32_t V) { return Raw(&V, 4); }
    TBytesBuilder& F64(double V) { return Raw(&V, 8); }
    // An array is written as the int16 11, an int32 count, then the doubles in order. Both block
    // kinds end in three such arrays: times, frequencies and D, with D stored x 1e6.
    TBytesBuilder& Array(const TDoubleArray& Values) {
        I16(11).I32(std::int32_t(Values.size()));
        for (double v : Values)
            F64(v);
        return *this;
    }
    // Returns a copy, so the builder can keep growing after bytes are taken.
    TBytes Bytes() const { return FBytes; }

private:
    // Appends N bytes from P in memory order; every typed writer goes through here.
    TBytesBuilder& Raw(const void* P, std::size_t N) {
        const auto* b = static_cast<const std::uint8_t*>(P);
        FBytes.insert(FBytes.end(), b, b + N);
        return *this;
    }
    TBytes FBytes;
};

using FirstSensor = pellion::testing::TFakeSensor<0>;

// What a resonance holds: sections, points bit for bit, inclusion and the unsaved flag.
struct TSnapshot {
    // The resonance's acquisition sections as (Start, Length) pairs, where Start is a lap.
    std::vector<std::pair<std::int32_t, std::int32_t>> Sections;
    // The series values as WriteAllValuesToStream emits them, so a change in the last bit of any
    // value still shows.
    TBytes Values;
    bool Include;
    bool Unsaved;
    // The defaulted equality compares all four fields, which lets a whole snapshot be checked in
    // one EXPECT_EQ.
    bool operator==(const TSnapshot&) const = default;
};

TSnapshot SnapshotOf(TResonance& Res) {
    TSnapshot s{{}, {}, Res.Include(), Res.UnsavedAcqData()};
    for (const TAcqSection& a : Res.AcqSections())
        s.Sections.emplace_back(a.Start, a.Length);
    // Values are captured through the series' own writer rather than as doubles, so equality is
    // bit for bit.
    s.Values = BytesOf([&](TStream& st) { Res.Series().WriteAllValuesToStream(st); });
    return s;
}

TBytes BackupRecord(TResonance& Res) {
    // Writing a record also moves the resonance's backup marks forward, so two calls in a row give
    // different bytes.
    return BytesOf([&](TStream& s) { Res.WriteBackupDataToStream(s); });
}

void ReadBackup(TResonance& Res, const TBytes& Record) {
    TMemoryStream stream(Record);
    Res.ReadBackupDataFromStream(stream);
    // A record must be read exactly to its end; leftover bytes would mean reader and writer
    // disagree on its length.
    EXPECT_EQ(stream.BytesLeft(), 0);
}

std::int64_t SectionPoints(const TResonance& Res) {
    // Summed as int64 so that many int32 lengths can't overflow the total.
    std::int64_t n = 0;
    for (const TAcqSection& a : Res.AcqSections())
        n += a.Length;
    return n;
}

} // namespace

// ---- Golden bytes

TEST(ResonanceBlocks, DataBlockIsLaidOutAsTheTable) {
    FirstSensor s;
    TResonance res(&s.xtal, 1);
    TResonanceSettings fit;
    // Two fits committed at the consecutive laps 5 and 6 form the single section (5, 2).
    FillFit(fit, 46000.25, 14850000.5, 2e-6);
    res.AddCheckedFitResult(fit, {});
    res.CommitCollectedFitResults(5);
    FillFit(fit, 46000.5, 14850001.0, 4e-6);
    res.AddCheckedFitResult(fit, {});
    res.CommitCollectedFitResults(6);
    // Version 0 of the data block names the resonance by its index in the sensor (1). D goes out x
    // 1e6, so 2e-6 is stored as 2.
    const TBytes expected = TBytesBuilder()
                                .I16(2050).U16(0)
                                .I32(1)            // index in the sensor
                                .I32(2)            // points
                                .I32(1)            // sections
                                .I32(5).I32(2)     // (Start, Length)
                                .Array({46000.25, 46000.5})
                                .Array({14850000.5, 14850001.0})
                                .Array({2e-6 * 1e6, 4e-6 * 1e6})
                                .Bytes();
    // Writing the data block clears UnsavedAcqData.
    EXPECT_TRUE(res.UnsavedAcqData());
    EXPECT_EQ(BytesOf([&](TStream& st) { res.WriteAcqDataToStream(st); }), expected);
    EXPECT_FALSE(res.UnsavedAcqData());

    // A resonance with no points still writes its head with zero points and zero sections, and no
    // arrays follow.
    TResonance empty(&s.xtal, 4);
    EXPECT_EQ(BytesOf([&](TStream& st) { empty.WriteAcqDataToStream(st); }),
              TBytesBuilder().I16(2050).U16(0).I32(4).I32(0).I32(0).Bytes());
}

TEST(ResonanceBlocks, BackupRecordsCarryWhatWasAddedSinceThePreviousOne) {
    FirstSensor s;
    TResonance res(&s.xtal, 1);
    // Backup records (version 1) name this flat index 7, not the index 1 in the sensor that the
    // data block uses.
    res.SetResIndex(7);
    TResonanceSettings fit;
    const auto commit = [&](TDateTime t, double f, double d, std::int32_t lap) {
        FillFit(fit, t, f, d);
        res.AddCheckedFitResult(fit, {});
        res.CommitCollectedFitResults(lap);
    };
    commit(46000.25, 14850000.5, 2e-6, 5);
    commit(46000.5, 14850001.0, 4e-6, 6);
    // The first record holds both points. The last section is sent at its current length (5, 2),
    // followed by a count of 0 further sections. Afterwards the marks stand at point index 1 and
    // at one section.
    EXPECT_EQ(BackupRecord(res), TBytesBuilder()
                                     .I16(2050).U16(1)
                                     .I32(7)           // flat index
                                     .I32(2)           // new points
                                     .I32(5).I32(2)    // the last saved section, at its length now
                                     .I32(0)           // no new section
                                     .Array({46000.25, 46000.5})
                                     .Array({14850000.5, 14850001.0})
                                     .Array({2e-6 * 1e6, 4e-6 * 1e6})
                                     .Bytes());
    EXPECT_EQ(res.LastBackupSavedResIndex(), 1);
    EXPECT_EQ(res.LastBackupSavedSectionCount(), 1);

    // Lap 9 leaves a gap after lap 6, so the new point opens section (9, 1). The record repeats
    // (5, 2) unchanged, then one new section, and holds only the one new point.
    commit(46000.75, 14850002.0, 8e-6, 9);
    EXPECT_EQ(BackupRecord(res), TBytesBuilder()
                                     .I16(2050).U16(1)
                                     .I32(7)
                                     .I32(1)
                                     .I32(5).I32(2)
                                     .I32(1).I32(9).I32(1)
                                     .Array({46000.75})
                                     .Array({14850002.0})
                                     .Array({8e-6 * 1e6})
                                     .Bytes());
    EXPECT_EQ(res.LastBackupSavedResIndex(), 2);
    EXPECT_EQ(res.LastBackupSavedSectionCount(), 2);

    // Nothing new: the index and a count of 0 only.
    EXPECT_EQ(BackupRecord(res), TBytesBuilder().I16(2050).U16(1).I32(7).I32(0).Bytes());
}

// ---- Backup replay

TEST(ResonanceBlocks, BackupRecordsReadOneByOneRebuildTheSourceBitForBit) {
    FirstSensor s;
    TResonance source(&s.xtal, 2);
    source.SetResIndex(4);
    std::vector<TBytes> records;
    // Laps 0, 1, 2 and then 3 continue one section (0, 4), while laps 6 and 7 open (6, 2). The
    // third record has nothing new and is 12 bytes: the 4-byte header, the index and the count of
    // 0.
    CommitAtLaps(source, {0, 1, 2});
    records.push_back(BackupRecord(source));
    CommitAtLaps(source, {3, 6, 7});
    records.push_back(BackupRecord(source));
    records.push_back(BackupRecord(source));
    ASSERT_EQ(records[2].size(), 12u);

    TResonance copy(&s.xtal, 2);
    copy.SetResIndex(4);
    // The copy starts excluded; reading records includes it again, as checked below.
    copy.SetInclude(false);
    for (const TBytes& record : records)
        ReadBackup(copy, record);
    EXPECT_EQ(copy.Series().Count(), 6);
    EXPECT_TRUE(copy.Include());
    // Points read from backup count as unsaved, so the next data-block write saves them.
    EXPECT_TRUE(copy.UnsavedAcqData());
    TSnapshot a = SnapshotOf(source), b = SnapshotOf(copy);
    EXPECT_EQ(a.Sections, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 4}, {6, 2}}));
    EXPECT_EQ(b.Sections, a.Sections);
    EXPECT_EQ(b.Values, a.Values);  // D as stored, not scaled down and up again

    // The test would see a rescaling: some stored D does not survive x 1e-6 x 1e6.
    const TDoubleArray& d = source.Series().AcqDis();
    bool changes = false;
    // changes ends true only if some D is altered by that round trip. Otherwise equal bytes could
    // not tell a reader that rescales D from one that keeps it.
    for (std::int32_t i = 0; i < source.Series().Count(); ++i)
        changes = changes || (d[std::size_t(i)] * 1e-6) * 1e6 != d[std::size_t(i)];
    EXPECT_TRUE(changes);
}

TEST(ResonanceBlocks, ACutBackupRecordChangesNothing) {
    FirstSensor s;
    TResonance source(&s.xtal, 2);
    CommitAtLaps(source, {0, 1, 2});
    const TBytes first = BackupRecord(source);
    CommitAtLaps(source, {3, 6, 7});
    const TBytes second = BackupRecord(source);

    // Every prefix of each record, down to the empty one, must throw and leave the copy as it was.
    // For the second record the copy first holds the first record's points, so a partly applied
    // append would show.
    for (const bool afterFirst : {false, true}) {
        const TBytes& record = afterFirst ? second : first;
        for (std::size_t cut = 0; cut < record.size(); ++cut) {
            SCOPED_TRACE(cut);
            TResonance copy(&s.xtal, 2);
            copy.SetInclude(false);
            if (afterFirst)
                ReadBackup(copy, first);
            const TSnapshot before = SnapshotOf(copy);
            // The prefix keeps bytes 0 to cut - 1, so cut runs from empty up to one byte short of
            // the whole record.
            TMemoryStream stream(TBytes(record.begin(), record.begin() + std::ptrdiff_t(cut)));
            EXPECT_THROW(copy.ReadBackupDataFromStream(stream), Exception);
            EXPECT_EQ(SnapshotOf(copy), before);
        }
    }
}

TEST(ResonanceBlocks, ABackupRecordOfAnotherResonanceIsRefused) {
    FirstSensor s;
    TResonance source(&s.xtal, 2);
    source.SetResIndex(4);
    CommitAtLaps(source, {0, 1});
    const TBytes record = BackupRecord(source);
    TResonance other(&s.xtal, 2);
    other.SetResIndex(5);
    const TSnapshot before = SnapshotOf(other);
    // A version-1 record carries the flat index, and a mismatch raises EAssertionFailed with this
    // exact message, leading space included, before anything changes.
    try {
        ReadBackup(other, record);
        FAIL() << "a record of resonance 4 was read into resonance 5";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), " Wrong resonance index");
    }
    EXPECT_EQ(SnapshotOf(other), before);
    // Version 0 records name the index in the sensor.
    TBytes v0 = TBytesBuilder().I16(2050).U16(0).I32(2).I32(0).Bytes();
    EXPECT_NO_THROW(ReadBackup(other, v0));
}

TEST(ResonanceBlocks, DamagedBackupCountsAreRefusedBeforeAnythingIsSized) {
    // Each case starts like a version-1 record and then breaks one count, a section or an array,
    // or gives a newer version. Every case must raise EFileParserException and leave the resonance
    // unchanged, so the counts are checked before storage is sized or filled.
    const auto head = [] { return TBytesBuilder().I16(2050).U16(1).I32(0); };
    struct Case { const char* name; TBytes bytes; };
    for (const Case& c : {
             Case{"huge point count", head().I32(0x7FFFFFFF).I32(0).I32(1).I32(0).Bytes()},
             Case{"huge section count", head().I32(1).I32(0).I32(1).I32(0x10000000).Array({1}).Array({2}).Array({3}).Bytes()},
             Case{"negative section count", head().I32(1).I32(0).I32(1).I32(-1).Array({1}).Array({2}).Array({3}).Bytes()},
             Case{"negative section start", head().I32(1).I32(-5).I32(1).I32(0).Array({1}).Array({2}).Array({3}).Bytes()},
             Case{"sections count other points", head().I32(1).I32(0).I32(2).I32(0).Array({1}).Array({2}).Array({3}).Bytes()},
             Case{"short array", head().I32(2).I32(0).I32(2).I32(0).Array({1, 2}).Array({2}).Array({3, 4}).Array({0}).Bytes()},
             Case{"newer version", TBytesBuilder().I16(2050).U16(2).I32(0).I32(0).Bytes()},
         }) {
        SCOPED_TRACE(c.name);
        FirstSensor s;
        TResonance res(&s.xtal, 0);
        // Include is cleared first, so a read that stopped partway but re-included the resonance
        // would show in the snapshot.
        res.SetInclude(false);
        const TSnapshot before = SnapshotOf(res);
        TMemoryStream stream(c.bytes);
        EXPECT_THROW(res.ReadBackupDataFromStream(stream), EFileParserException);
        EXPECT_EQ(SnapshotOf(res), before);
    }
}

// ---- Data block

TEST(ResonanceBlocks, DataBlockReadsBackAndKeepsTheStartTime) {
    FirstSensor s;
    TResonance source(&s.xtal, 3);
    CommitAtLaps(source, {2, 3, 8});
    // Laps 2, 3 and 8 give the sections (2, 2) and (8, 1).
    const TBytes block = BytesOf([&](TStream& st) { source.WriteAcqDataToStream(st); });

    TResonance copy(&s.xtal, 3);
    copy.SetInclude(false);
    // The copy holds a point of its own; reading a data block replaces it rather than appending.
    CommitAtLaps(copy, {0});  // replaced by the block
    copy.SetAcqStartTime(46000.0);
    TMemoryStream stream(block);
    copy.ReadAcqDataFromStream(stream);
    EXPECT_EQ(stream.BytesLeft(), 0);
    // The start time is not in the block and survives the read.
    EXPECT_EQ(copy.AcqStartTime(), 46000.0);
    EXPECT_TRUE(copy.Include());
    EXPECT_EQ(SnapshotOf(copy).Sections, SnapshotOf(source).Sections);
    EXPECT_EQ(SnapshotOf(copy).Values, SnapshotOf(source).Values);
}

TEST(ResonanceBlocks, ADamagedDataBlockNeverLeavesSectionsWithoutPoints) {
    FirstSensor s;
    TResonance source(&s.xtal, 3);
    CommitAtLaps(source, {2, 3, 8});
    const TBytes block = BytesOf([&](TStream& st) { source.WriteAcqDataToStream(st); });
    std::vector<TBytes> damaged;
    // The damaged inputs are every cut of a valid block plus two blocks with huge counts.
    for (std::size_t cut = 0; cut < block.size(); ++cut)
        damaged.emplace_back(block.begin(), block.begin() + std::ptrdiff_t(cut));
    // Point count and section length are both 0x7FFFFFFF.
    damaged.push_back(TBytesBuilder().I16(2050).U16(0).I32(3).I32(0x7FFFFFFF).I32(1).I32(0).I32(0x7FFFFFFF).Bytes());
    // Two points, then a section count of 0x7FFFFFFF.
    damaged.push_back(TBytesBuilder().I16(2050).U16(0).I32(3).I32(2).I32(0x7FFFFFFF).Bytes());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        TResonance copy(&s.xtal, 3);
        CommitAtLaps(copy, {0, 1});
        TMemoryStream stream(damaged[i]);
        EXPECT_THROW(copy.ReadAcqDataFromStream(stream), Exception);
        // A failed read may change the resonance, but section lengths must still sum to the series
        // count, so no section covers a missing point.
        EXPECT_EQ(SectionPoints(copy), copy.Series().Count());
    }
}

// Sections that count other points than the block holds keep every point: cut down to them,
// or one more section after the last lap over the points they leave out.
TEST(ResonanceBlocks, SectionsThatDoNotCountThePointsAreMended) {
    using TSpans = std::vector<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        const char* name;
        TSpans stored;
        TSpans mended;
    };
    // The block always holds 3 points. Sections that cover fewer get one more section from the end
    // of the last one: (2, 1) ends at 3, so (3, 2) follows, and (6, 0) ends at 6, so (6, 3)
    // follows. Sections that cover more are cut: (4, 4) shrinks to (4, 2), and sections lying
    // wholly past the points are dropped. SectionsMended reports whether anything changed.
    const Case cases[] = {
        {"matching", {{0, 1}, {4, 2}}, {{0, 1}, {4, 2}}},
        {"one of three", {{2, 1}}, {{2, 1}, {3, 2}}},
        {"five of three", {{0, 1}, {4, 4}}, {{0, 1}, {4, 2}}},
        {"the last sections beyond", {{0, 3}, {5, 1}, {7, 0}}, {{0, 3}}},
        {"a zero-length section", {{6, 0}}, {{6, 0}, {6, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBytesBuilder b;
        // Resonance index 3 and 3 points, then the number of stored sections.
        b.I16(2050).U16(0).I32(3).I32(3).I32(std::int32_t(c.stored.size()));
        for (const auto& [start, length] : c.stored)
            b.I32(start).I32(length);
        b.Array({1, 2, 3}).Array({4, 5, 6}).Array({7, 8, 9});
        FirstSensor s;
        TResonance res(&s.xtal, 3);
        TMemoryStream stream(b.Bytes());
        res.ReadAcqDataFromStream(stream);
        EXPECT_EQ(stream.BytesLeft(), 0);
        EXPECT_EQ(res.Series().Count(), 3);
        TSpans got;
        for (const TAcqSection& section : res.AcqSections())
            got.emplace_back(section.Start, section.Length);
        EXPECT_EQ(got, c.mended);
        EXPECT_EQ(res.AcqSectionCount(), std::int32_t(c.mended.size()));
        EXPECT_EQ(res.SectionsMended(), c.stored != c.mended);
    }
}

// ---- Lap-indexed export and stitching

TEST(ResonanceExport, TheShownFrequencyChannelIsExported) {
    FirstSensor s;
    TResonance a(&s.xtal, 1);
    CommitAtLaps(a, {0, 1, 2});
    a.SetAcqStartTime(46000.0);
    for (std::int32_t i = 0; i < 3; ++i)  // the compensated F, apart from every F
        a.Series().SetY3Value(i, -1000.0 - i);
    for (const bool compensated : {false, true, false}) {
        SCOPED_TRACE(compensated);
        // SwitchCompensatedF toggles, so it is called only when the state differs. The false,
        // true, false order also checks switching back.
        if (compensated != a.Series().SubstituteCompensatedF())
            a.Series().SwitchCompensatedF();
        TDoubleArray ts(3, NaN), fs(3, NaN), ds(3, NaN);
        // The destination arrays are indexed by lap. The caller fills them with NaN first, so laps
        // without a point stay NaN.
        a.CopyValuesToArrays(ts, fs, ds);
        for (std::size_t lap = 0; lap < 3; ++lap)
            EXPECT_EQ(fs[lap], compensated ? -1000.0 - double(lap) : a.Series().AcqFreqs()[lap]);
    }
}

TEST(ResonanceExport, PointsOfSeveralResonancesLineUpByLap) {
    FirstSensor s;
    TResonance a(&s.xtal, 1), b(&s.xtal, 2);
    // a has laps 0, 1, 2, 5 and 6, and b has laps 1, 2, 3 and 6 half a second later. Seven places
    // cover laps 0-6.
    CommitAtLaps(a, {0, 1, 2, 5, 6}, 46000.0);
    CommitAtLaps(b, {1, 2, 3, 6}, 46000.0 + 0.5 * Second);
    a.SetAcqStartTime(46000.0);
    b.SetAcqStartTime(46000.0);
    TDoubleArray ts(7, NaN), fa(7, NaN), da(7, NaN), fb(7, NaN), db(7, NaN);
    a.CopyValuesToArrays(ts, fa, da);
    b.CopyValuesToArrays(ts, fb, db);
    // Times are seconds from the start time. Only b reaches lap 3, at 3.5 s, and no resonance
    // reaches lap 4, which stays NaN.
    const double expectedT[] = {0, 1, 2, 3.5, NaN, 5, 6};
    for (std::size_t lap = 0; lap < 7; ++lap) {
        SCOPED_TRACE(lap);
        if (std::isnan(expectedT[lap]))
            EXPECT_TRUE(std::isnan(ts[lap]));
        else
            EXPECT_NEAR(ts[lap], expectedT[lap], 1e-4);  // the first resonance to reach a lap sets it
    }
    // a's points at positions 3 and 4 land at laps 5 and 6, because placement goes by lap and not
    // by position.
    EXPECT_EQ(fa[5], a.Series().AcqFreqs()[3]);
    EXPECT_EQ(da[6], a.Series().AcqDis()[4]);
    EXPECT_TRUE(std::isnan(fa[3]) && std::isnan(fb[0]) && std::isnan(fb[5]));
    EXPECT_EQ(fb[3], b.Series().AcqFreqs()[2]);
    EXPECT_EQ(fb[6], b.Series().AcqFreqs()[3]);
}

TEST(ResonanceExport, ShortArraysAreRefused) {
    FirstSensor s;
    TResonance a(&s.xtal, 1);
    CommitAtLaps(a, {0, 1, 7});
    TDoubleArray ts(2, NaN), fs(2, NaN), ds(2, NaN);
    try {
        // Three points in two places fail the count check first, with this EAssertionFailed
        // message.
        a.CopyValuesToArrays(ts, fs, ds);
        FAIL() << "three points went into two places";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Destination arrays are too short to copy all values.");
    }
    // Long enough for the points, not for their laps.
    ts.assign(5, NaN);
    fs.assign(5, NaN);
    ds.assign(5, NaN);
    EXPECT_THROW(a.CopyValuesToArrays(ts, fs, ds), ERangeError);
}

TEST(ResonanceExport, StitchedFilesContinueAfterTheCollectionsLastLap) {
    FirstSensor s;
    // The first file: overtone 3 delivered at laps 0..4, overtone 5 only at 0..1 (rejected later).
    TResonance a(&s.xtal, 1), b(&s.xtal, 2), empty(&s.xtal, 3);
    CommitAtLaps(a, {0, 1, 2, 3, 4}, 46000.0);
    CommitAtLaps(b, {0, 1}, 46000.0);
    // The second file, recorded later: all three overtones at its laps 0..1.
    TResonance a2(&s.xtal, 1), b2(&s.xtal, 2), c2(&s.xtal, 3);
    for (TResonance* r : {&a2, &b2, &c2})
        CommitAtLaps(*r, {0, 1}, 46001.0);
    // The stitching offset is the latest lap end over the first file: a ends after lap 4, so 5.
    const std::int32_t lapEnd = std::max(a.AcqLapEnd(), b.AcqLapEnd());
    ASSERT_EQ(lapEnd, 5);
    // Appended laps are shifted by lapEnd, so a2's laps 0 and 1 land at 5 and 6. b's data stop at
    // lap 1, so its appended points open a new section at 5.
    a.AppendAcqData(a2, 0, lapEnd);
    b.AppendAcqData(b2, 0, lapEnd);
    // A resonance without points takes the appended ones as its only section and marks them
    // unsaved.
    empty.AppendAcqData(c2, 0, lapEnd);  // an overtone included only in the second file
    EXPECT_EQ(b.AcqSections().back().Start, 5);
    EXPECT_EQ(empty.AcqSectionCount(), 1);
    EXPECT_EQ(empty.Series().Count(), 2);
    EXPECT_TRUE(empty.UnsavedAcqData());

    TDoubleArray ts(7, NaN), fa(7, NaN), da(7, NaN), fb(7, NaN), db(7, NaN), fc(7, NaN), dc(7, NaN);
    for (TResonance* r : {&a, &b, &empty})
        r->SetAcqStartTime(46000.0);
    a.CopyValuesToArrays(ts, fa, da);
    b.CopyValuesToArrays(ts, fb, db);
    empty.CopyValuesToArrays(ts, fc, dc);
    // Laps 5 and 6 hold the second file's points of every overtone, on one row each.
    for (std::size_t lap : {5u, 6u}) {
        SCOPED_TRACE(lap);
        // The second file starts one day later (46001.0 against 46000.0), and times count from the
        // first start, so lap 5 reads 86400 s.
        EXPECT_NEAR(ts[lap], 86400.0 + double(lap - 5), 1e-3);
        EXPECT_EQ(fa[lap], a2.Series().AcqFreqs()[lap - 5]);
        EXPECT_EQ(fb[lap], b2.Series().AcqFreqs()[lap - 5]);
        EXPECT_EQ(fc[lap], c2.Series().AcqFreqs()[lap - 5]);
    }
    // b has no lap 2, and the once-empty resonance has nothing before lap 5.
    EXPECT_TRUE(std::isnan(fb[2]) && std::isnan(fc[0]));

    // Nothing to add, nothing changes.
    TResonance none(&s.xtal, 1);
    const TSnapshot before = SnapshotOf(a);
    // Appending a resonance without points changes nothing, even at offset 0.
    a.AppendAcqData(none, 0, 7);
    EXPECT_EQ(SnapshotOf(a), before);
}
