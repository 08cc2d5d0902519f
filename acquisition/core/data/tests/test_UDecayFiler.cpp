#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"
#include "common/ULogFiler.h"
#include "acquisition/core/data/tests/DecayCrashRecord.h"
#include "acquisition/core/data/tests/KilledHelper.h"
#include "acquisition/core/data/tests/LogLines.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <filesystem>
#include <limits>
#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <utility>
#include <vector>

using namespace pellion;
using pellion::testing::LogLinesWith;
using pellion::testing::FileBytes;
using pellion::testing::WriteBytes;

namespace {

constexpr std::int64_t HeaderBytes = 20 + 4;  // magic text and file id
constexpr std::int64_t BlockBytes = 4;
// Where a written record's curve tag lies: behind its block header, settings and flag.
constexpr std::size_t CurveTag = 4 + 4 + 6 * 8 + 2 * 4 + 1;
// A written record without its curve: up to the curve tag, the curve's tag and count, the fit
// array (tag, count, five values) and the two last parameters.
constexpr std::int64_t RecordBytesWithoutCurve = CurveTag + 6 + (6 + 5 * 8) + 2 * 8;

// Every setting a different value, so that a swapped field shows.
TCaptureItemMeasurement MakeMeasurement(std::int32_t CurveLength, std::int32_t First, std::int32_t Last) {
    TCaptureItemMeasurement m;
    m.DecayMeasSettings.DecayAverage = 7;
    m.DecayMeasSettings.DecaySamplingFreq = 1.1e6;
    m.DecayMeasSettings.XtalDriveFreq = 4.95e6;
    m.DecayMeasSettings.MixFreq = 5.0e6;
    m.DecayMeasSettings.XtalDriveGain = 0.25;
    m.DecayMeasSettings.DecayGain = 3.5;
    m.MeasData.AcqTime = 46000.5;
    m.MeasData.FirstGoodDecayPoint = First;
    m.MeasData.LastGoodDecayPoint = Last;
    for (std::int32_t i = 0; i < CurveLength; ++i)
        m.MeasData.DecayCurveY.push_back(i + 0.5);
    return m;
}

const TDoubleArray SomeFit{1e-6, 4.95e6, 0.3, 0.4, 0.5};

// The body of a file after its header, assembled value by value as an older program wrote it.
class TBody {
public:
    TBody() { WriteBlockHeader(bidDecayFile, 0, FStream); }
    TMemoryStream& S() { return FStream; }
    void Settings(std::int32_t DecayAverage) {
        WriteInt32(DecayAverage, FStream);
        for (double v : {10.0, 20.0, 30.0, 40.0, 50.0, 60.0})
            WriteDouble(v, FStream);
        WriteInt32(2, FStream);
        WriteInt32(4, FStream);
    }
    TResDecays Read(TDecayFileDamages* Damages = nullptr) {
        TMemoryStream in(FStream.Bytes());
        TResDecays decays;
        TDecayFileDamages damages = ReadDecayStream(decays, in);
        if (Damages)
            *Damages = std::move(damages);
        return decays;
    }

private:
    TMemoryStream FStream;
};

} // namespace

TEST(DecayFiler, NamesTheFileAfterCrystalNumberAndOvertone) {
    EXPECT_EQ(DecayFileName("/d/Decay curves", 1, 5), "/d/Decay curves_X2_R5.bdc");
    EXPECT_EQ(DecayFileName("/d/Decay curves", 0, 13), "/d/Decay curves_X1_R13.bdc");
}

TEST(DecayFiler, FirstDecayCreatesTheFileAndTheNextAppendsOnlyItsRecord) {
    pellion::testing::TTempFolder folder;
    const std::string base = folder.Path("Decays 261214-1/Decay curves");
    const std::string name = folder.Path("Decays 261214-1/Decay curves_X2_R5.bdc");

    AppendDecayToFile(base, 1, 5, MakeMeasurement(100, 0, 99), SomeFit, 2e-6, 4.9e6);
    ASSERT_TRUE(std::filesystem::exists(name));
    const std::vector<std::uint8_t> first = FileBytes(name);
    EXPECT_EQ(std::int64_t(first.size()), HeaderBytes + BlockBytes + RecordBytesWithoutCurve + 100 * 8);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 20), "Created by Pellion\r\n");
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 24, first.begin() + 28),
              (std::vector<std::uint8_t>{0x20, 0x08, 0x00, 0x00}));  // block 2080, version 0

    AppendDecayToFile(base, 1, 5, MakeMeasurement(50, 10, 39), SomeFit, 2e-6, 4.9e6);
    const std::vector<std::uint8_t> both = FileBytes(name);
    EXPECT_EQ(std::int64_t(both.size()), std::int64_t(first.size()) + RecordBytesWithoutCurve + 30 * 8);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));  // the first record untouched

    TResDecays decays;
    ReadDecayFile(decays, name);
    ASSERT_EQ(decays.size(), 2u);
    const TResDecay& d = decays[1];
    EXPECT_EQ(d.Version, 4);
    EXPECT_EQ(d.DecayAverage, 7);
    EXPECT_EQ(d.SamplingFreq, 1.1e6);
    EXPECT_EQ(d.DriveFreq, 4.95e6);
    EXPECT_EQ(d.MixFreq, 5.0e6);
    EXPECT_EQ(d.DriveGain, 0.25);
    EXPECT_EQ(d.SignalGain, 3.5);
    EXPECT_EQ(d.AcqTime, 46000.5);
    EXPECT_EQ(d.FirstGoodPoint, 10);
    EXPECT_EQ(d.LastGoodPoint, 39);
    EXPECT_FALSE(d.UsingRawDecs);
    EXPECT_TRUE(d.RawDecays.empty());
    EXPECT_EQ(decays[0].Decay.size(), 100u);

    // Another crystal or overtone has a file of its own.
    AppendDecayToFile(base, 0, 5, MakeMeasurement(10, 0, 9), SomeFit, 0, 0);
    EXPECT_TRUE(std::filesystem::exists(folder.Path("Decays 261214-1/Decay curves_X1_R5.bdc")));
    EXPECT_EQ(FileBytes(name), both);
}

TEST(DecayFiler, StoresOnlyTheGoodPartOfTheCurve) {
    pellion::testing::TTempFolder folder;
    AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(600, 10, 509), SomeFit, 0, 0);
    TResDecays decays;
    ReadDecayFile(decays, folder.Path("b_X1_R1.bdc"));
    ASSERT_EQ(decays.size(), 1u);
    ASSERT_EQ(decays[0].Decay.size(), 500u);
    EXPECT_EQ(decays[0].Decay.front(), 10.5);
    EXPECT_EQ(decays[0].Decay.back(), 509.5);
}

TEST(DecayFiler, FittedValuesMoveOutAndTheLastParametersTakeTheirPlaces) {
    pellion::testing::TTempFolder folder;
    // A sixth fit value is not stored.
    const TDoubleArray fit{1.5e-6, 4.95e6, 22.0, 33.0, 44.0, 55.0};
    AppendDecayToFile(folder.Path("b"), 2, 3, MakeMeasurement(20, 0, 19), fit, 1.1e-6, 4.94e6);
    TResDecays decays;
    ReadDecayFile(decays, folder.Path("b_X3_R3.bdc"));
    ASSERT_EQ(decays.size(), 1u);
    EXPECT_EQ(decays[0].FittedDec, 1.5e-6);
    EXPECT_EQ(decays[0].FittedFreq, 4.95e6);
    EXPECT_EQ(decays[0].Fit, (TDoubleArray{4.94e6, 1.1e-6, 22.0, 33.0, 44.0}));
}

TEST(DecayFiler, ARecordThatCannotBeAssembledWritesNothing) {
    struct Case { const char* what; std::int32_t length, first, last; TDoubleArray fit; };
    const Case cases[] = {
        {"first before the curve", 50, -1, 20, SomeFit},
        {"last beyond the curve", 50, 0, 50, SomeFit},
        {"first beyond the curve", 50, 50, 60, SomeFit},
        {"fewer than five fit results", 50, 0, 49, TDoubleArray{1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pellion::testing::TTempFolder folder;
        const std::string name = folder.Path("b_X1_R1.bdc");
        EXPECT_THROW(AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(c.length, c.first, c.last), c.fit, 0, 0),
                     ERangeError);
        EXPECT_FALSE(std::filesystem::exists(name));  // no header without its record

        AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(10, 0, 9), SomeFit, 0, 0);
        const std::vector<std::uint8_t> before = FileBytes(name);
        EXPECT_THROW(AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(c.length, c.first, c.last), c.fit, 0, 0),
                     ERangeError);
        EXPECT_EQ(FileBytes(name), before);
    }
}

TEST(DecayFiler, AnEmptyFileLeftByACutCreationGetsItsHeader) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("b_X1_R2.bdc");
    WriteBytes(name, {});
    AppendDecayToFile(folder.Path("b"), 0, 2, MakeMeasurement(10, 0, 9), SomeFit, 0, 0);
    TResDecays decays;
    ReadDecayFile(decays, name);
    EXPECT_EQ(decays.size(), 1u);
}

TEST(DecayFiler, AFileWithoutRecordsReadsAsNone) {
    TBody body;
    TResDecays decays(3);
    TMemoryStream in(body.S().Bytes());
    ReadDecayStream(decays, in);
    EXPECT_TRUE(decays.empty());
}

TEST(DecayFiler, ReadsOlderRecordVersions) {
    TBody body;
    // Version 0: settings and the curve only.
    WriteBlockHeader(bidDecayRecord, 0, body.S());
    body.Settings(1);
    WriteDoubleArray(TDoubleArray{1, 2, 3}, body.S());
    // Version 1: and the fit results, here fewer than five.
    WriteBlockHeader(bidDecayRecord, 1, body.S());
    body.Settings(1);
    WriteDoubleArray(TDoubleArray{4, 5}, body.S());
    WriteDoubleArray(TDoubleArray{0.1, 0.2, 0.3}, body.S());
    // Version 2: the same layout.
    WriteBlockHeader(bidDecayRecord, 2, body.S());
    body.Settings(1);
    WriteDoubleArray(TDoubleArray{6}, body.S());
    WriteDoubleArray(TDoubleArray{1, 2, 3, 4, 5}, body.S());
    // Version 3: no flag, DecayAverage raw decays instead of the curve.
    WriteBlockHeader(bidDecayRecord, 3, body.S());
    body.Settings(2);
    WriteDoubleArray(TDoubleArray{7, 8}, body.S());
    WriteDoubleArray(TDoubleArray{9}, body.S());
    WriteDoubleArray(TDoubleArray{1, 2, 3, 4, 5}, body.S());
    // Version 4 with the flag set: raw decays there too.
    WriteBlockHeader(bidDecayRecord, 4, body.S());
    body.Settings(1);
    WriteByte(1, body.S());
    WriteDoubleArray(TDoubleArray{10, 11}, body.S());
    WriteDoubleArray(TDoubleArray{1, 2, 3, 4, 5}, body.S());
    WriteDouble(-2, body.S());
    WriteDouble(-1, body.S());

    const TResDecays decays = body.Read();
    ASSERT_EQ(decays.size(), 5u);
    for (std::size_t i = 0; i < decays.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decays[i].Version, i);
        EXPECT_EQ(decays[i].SamplingFreq, 10.0);
        EXPECT_EQ(decays[i].SignalGain, 50.0);
        EXPECT_EQ(decays[i].AcqTime, 60.0);
        EXPECT_EQ(decays[i].LastGoodPoint, 4);
    }
    EXPECT_EQ(decays[0].Decay, (TDoubleArray{1, 2, 3}));
    EXPECT_TRUE(decays[0].Fit.empty());
    EXPECT_FALSE(decays[0].UsingRawDecs);
    EXPECT_EQ(decays[1].Decay, (TDoubleArray{4, 5}));
    EXPECT_EQ(decays[1].Fit, (TDoubleArray{0.1, 0.2, 0.3, 0, 0}));
    EXPECT_EQ(decays[2].Fit, (TDoubleArray{1, 2, 3, 4, 5}));
    EXPECT_EQ(decays[2].FittedFreq, 0.0);  // only version 4 stores the fitted values apart
    EXPECT_TRUE(decays[3].UsingRawDecs);
    EXPECT_TRUE(decays[3].Decay.empty());
    EXPECT_EQ(decays[3].RawDecays, (TDoubleMatrix{{7, 8}, {9}}));
    EXPECT_TRUE(decays[4].UsingRawDecs);
    EXPECT_EQ(decays[4].RawDecays, (TDoubleMatrix{{10, 11}}));
    EXPECT_EQ(decays[4].Fit, (TDoubleArray{-1, -2, 3, 4, 5}));
    EXPECT_EQ(decays[4].FittedDec, 1.0);
}

// A damaged file block refuses the file; a damaged record is a stretch that holds no whole
// record, named with the parser's message, and the read goes on behind it.
TEST(DecayFiler, StructuralErrorsCarryTheParserMessages) {
    struct Case { const char* what; std::int16_t fileBid; std::uint16_t fileVersion; std::int16_t recordBid;
                  std::uint16_t recordVersion; bool refused; std::string message; };
    const Case cases[] = {
        {"newer file block", bidDecayFile, 1, bidDecayRecord, 4, true, "Unimplemented version"},
        {"wrong file block", 2081, 0, bidDecayRecord, 4, true, "Expected \"2080\" but read \"2081\" when parsing stream"},
        {"newer record", bidDecayFile, 0, bidDecayRecord, 5, false, "Unimplemented version"},
        {"wrong record block", bidDecayFile, 0, -1, 4, false, "Expected \"2081\" but read \"65535\" when parsing stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream s;
        WriteBlockHeader(c.fileBid, c.fileVersion, s);
        WriteBlockHeader(c.recordBid, c.recordVersion, s);
        for (int i = 0; i < 100; ++i)
            WriteInt32(0, s);
        s.SetPosition(0);
        TResDecays decays(2);
        try {
            const TDecayFileDamages damages = ReadDecayStream(decays, s);
            EXPECT_FALSE(c.refused) << "read without error";
            EXPECT_TRUE(decays.empty());
            ASSERT_EQ(damages.size(), 1u);
            EXPECT_EQ(damages[0].Start, BlockBytes);
            EXPECT_EQ(damages[0].End, s.Size());
            EXPECT_EQ(damages[0].Error, c.message);
        } catch (const EFileParserException& e) {
            EXPECT_TRUE(c.refused) << e.Message();
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(decays.size(), 2u);
        }
    }
}

// A damaged count leaves its record out without sizing anything by it.
TEST(DecayFiler, DamagedCountsFailBeforeTheyAllocate) {
    struct Case { const char* what; std::uint16_t version; std::int32_t average; std::int32_t curveCount; };
    const Case cases[] = {
        {"raw decays of a huge average", 3, std::numeric_limits<std::int32_t>::max(), 1},
        {"raw decays of a negative average", 3, -1, 1},
        {"a huge curve", 4, 1, std::numeric_limits<std::int32_t>::max()},
        {"a negative curve", 0, 1, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBody body;
        WriteBlockHeader(bidDecayRecord, c.version, body.S());
        body.Settings(c.average);
        if (c.version == 4)
            WriteByte(0, body.S());
        WriteInt16(tagDoubleArray, body.S());
        WriteInt32(c.curveCount, body.S());
        for (int i = 0; i < 64; ++i)
            WriteDouble(1.0, body.S());
        TDecayFileDamages damages;
        EXPECT_TRUE(body.Read(&damages).empty());
        ASSERT_EQ(damages.size(), 1u);
        EXPECT_EQ(damages[0].Start, BlockBytes);
        EXPECT_EQ(damages[0].End, body.S().Size());
    }
}

// A kill during an append leaves a record the file ends inside: every whole record before it
// is read. Only a file cut inside its own head raises, and then leaves the caller's records.
TEST(DecayFiler, AFileCutInsideARecordGivesEveryWholeRecordBeforeIt) {
    pellion::testing::TTempFolder folder;
    AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(8, 1, 6), SomeFit, 1, 2);
    const std::int64_t firstEnd = std::int64_t(FileBytes(folder.Path("b_X1_R1.bdc")).size());
    AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(8, 0, 7), SomeFit, 1, 2);
    const std::vector<std::uint8_t> whole = FileBytes(folder.Path("b_X1_R1.bdc"));
    const std::string cut = folder.Path("cut.bdc");
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        WriteBytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
        TResDecays decays(1);
        decays[0].DecayAverage = -7;
        if (std::int64_t(length) < HeaderBytes + BlockBytes) {
            EXPECT_THROW(ReadDecayFile(decays, cut), EReadError);
            ASSERT_EQ(decays.size(), 1u);
            EXPECT_EQ(decays[0].DecayAverage, -7);
            continue;
        }
        ReadDecayFile(decays, cut);
        ASSERT_EQ(std::int64_t(decays.size()), std::int64_t(length) >= firstEnd ? 1 : 0);
        if (!decays.empty()) {
            EXPECT_EQ(decays[0].LastGoodPoint, 6);
        }
    }
}

// The next append moves the torn record aside first: the new record follows the last whole
// one, the file reads whole again, and the torn bytes lie in a file of their own beside it. A
// file cut inside its head is made again.
TEST(DecayFiler, AnAppendMovesATornRecordAsideFirst) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("b_X1_R1.bdc");
    AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(8, 1, 6), SomeFit, 1, 2);
    const std::vector<std::uint8_t> first = FileBytes(name);
    AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(8, 0, 7), SomeFit, 1, 2);
    const std::vector<std::uint8_t> both = FileBytes(name);
    for (std::size_t length : {first.size() + 1, first.size() + 17, both.size() - 1, std::size_t(10)}) {
        SCOPED_TRACE(length);
        WriteBytes(name, std::vector<std::uint8_t>(both.begin(), both.begin() + std::ptrdiff_t(length)));
        AppendDecayToFile(folder.Path("b"), 0, 1, MakeMeasurement(8, 2, 5), SomeFit, 1, 2);
        TResDecays decays;
        ReadDecayFile(decays, name);
        const bool headLost = std::int64_t(length) < HeaderBytes + BlockBytes;
        ASSERT_EQ(decays.size(), headLost ? 1u : 2u);
        EXPECT_EQ(decays.back().FirstGoodPoint, 2);
        if (!headLost) {
            EXPECT_TRUE(std::equal(first.begin(), first.end(), FileBytes(name).begin()));
            const std::string aside = name + "." + std::to_string(first.size()) + ".~crpt";
            EXPECT_EQ(FileBytes(aside), std::vector<std::uint8_t>(both.begin() + std::ptrdiff_t(first.size()),
                                                                  both.begin() + std::ptrdiff_t(length)));
            std::filesystem::remove(aside);
        }
    }
}

namespace {

// Decays appended as an acquisition appends them, each told by its acquisition time, and where
// each record begins in the file (the file's end last).
struct TDecaySeries {
    std::string Base;
    std::string Name;
    std::vector<std::size_t> Starts;
};

TCaptureItemMeasurement NumberedDecay(std::int32_t K) {
    TCaptureItemMeasurement m = MakeMeasurement(8, 0, 7);
    m.MeasData.AcqTime = 46000.5 + K;
    return m;
}

// Each decay by Filer, or without one by a filer that knows no file (it reads the file whole).
TDecaySeries AppendNumberedDecays(const pellion::testing::TTempFolder& Folder, std::int32_t Count,
                                  TDecayFiler* Filer = nullptr) {
    TDecaySeries series{Folder.Path("b"), Folder.Path("b_X1_R1.bdc"), {}};
    for (std::int32_t k = 0; k < Count; ++k) {
        series.Starts.push_back(k == 0 ? std::size_t(HeaderBytes + BlockBytes) : FileBytes(series.Name).size());
        if (Filer)
            Filer->AppendDecayToFile(series.Base, 0, 1, NumberedDecay(k), SomeFit, 1, 2);
        else
            AppendDecayToFile(series.Base, 0, 1, NumberedDecay(k), SomeFit, 1, 2);
    }
    series.Starts.push_back(FileBytes(series.Name).size());
    return series;
}

// The numbers of the decays read, for records whose curve came back whole.
std::vector<std::int32_t> NumbersOf(const TResDecays& Decays) {
    std::vector<std::int32_t> numbers;
    for (const TResDecay& d : Decays)
        numbers.push_back(d.Decay == MakeMeasurement(8, 0, 7).MeasData.DecayCurveY
                              ? std::int32_t(std::lround(d.AcqTime - 46000.5)) : -1);
    return numbers;
}

// The log in a home of this test's own: an earlier test of the same process may have opened it
// in its home, which is gone since.
class TOwnLog {
public:
    TOwnLog() { CloseLogDestination(); }
    ~TOwnLog() { CloseLogDestination(); }
    TOwnLog(const TOwnLog&) = delete;
    TOwnLog& operator=(const TOwnLog&) = delete;

private:
    pellion::testing::TTempHome FHome;
};

// Log lines that tell of a damaged stretch of the file.
std::int32_t StretchLogLines(const std::string& FileName) {
    return LogLinesWith("bytes of the decay file \"" + FileName + "\"");
}

} // namespace

// Every byte of a record damaged in turn, three ways: the records around it always come back
// whole, and the damaged one is either left out or read with what the damaged byte now says
// (with a stretch behind it when the byte shortened it). Nothing outside the record is lost.
TEST(DecayFiler, ADamagedByteCostsAtMostItsOwnRecord) {
    pellion::testing::TTempFolder folder;
    const TDecaySeries series = AppendNumberedDecays(folder, 5);
    const std::vector<std::uint8_t> whole = FileBytes(series.Name);
    const std::function<std::uint8_t(std::uint8_t)> damages[] = {
        [](std::uint8_t b) { return std::uint8_t(b ^ 0xFF); },
        [](std::uint8_t b) { return std::uint8_t(b == 0 ? 0x21 : 0); },
        [](std::uint8_t b) { return std::uint8_t(b + 1); },
    };
    std::int32_t dropped = 0;
    for (std::size_t at = series.Starts[2]; at < series.Starts[3]; ++at)
        for (std::size_t d = 0; d < std::size(damages); ++d) {
            SCOPED_TRACE(::testing::Message() << "byte " << at << ", damage " << d);
            std::vector<std::uint8_t> bytes = whole;
            bytes[at] = damages[d](bytes[at]);
            TResDecays decays;
            TMemoryStream body(std::vector<std::uint8_t>(bytes.begin() + HeaderBytes, bytes.end()));
            const TDecayFileDamages stretches = ReadDecayStream(decays, body);
            std::vector<std::int32_t> numbers = NumbersOf(decays);
            if (numbers.size() == 5)
                numbers.erase(numbers.begin() + 2);  // read, with whatever the byte now says
            else
                ++dropped;
            EXPECT_EQ(numbers, (std::vector<std::int32_t>{0, 1, 3, 4}));
            ASSERT_LE(stretches.size(), 1u);
            for (const TDecayFileDamage& s : stretches) {
                EXPECT_GE(std::size_t(s.Start + HeaderBytes), series.Starts[2]);
                EXPECT_EQ(std::size_t(s.End + HeaderBytes), series.Starts[3]);
            }
        }
    // The head, the counts and the tags of the record are where damage shows.
    EXPECT_GT(dropped, 30);
}

// A damaged stretch costs the records in it: reading goes on behind it with one log line for
// it, and the next append follows the last whole record. Damage between whole records stays
// where it is; bytes behind the last whole record are moved aside, never simply cut.
TEST(DecayFiler, AppendingGoesOnBehindTheLastWholeRecordAndKeepsDamagedBytes) {
    const TOwnLog log;
    struct Damage { std::int32_t record; std::size_t offset; };
    struct Case {
        const char* what;
        std::vector<Damage> damages;
        std::int64_t tornAfter;  // bytes of the last record left, or -1 for all
        std::vector<std::int32_t> read;
        bool keptAside;
    };
    const Case cases[] = {
        {"block id of the middle record", {{2, 0}}, -1, {0, 1, 3, 4}, false},
        {"block id of the first record", {{0, 1}}, -1, {1, 2, 3, 4}, false},
        {"curve tag of the second record", {{1, CurveTag}}, -1, {0, 2, 3, 4}, false},
        {"first and third records", {{0, 0}, {2, CurveTag}}, -1, {1, 3, 4}, false},
        {"two records in a row", {{1, 0}, {2, 0}}, -1, {0, 3, 4}, false},
        {"block id of the last record", {{4, 0}}, -1, {0, 1, 2, 3}, true},
        {"curve tag of the last record", {{4, CurveTag}}, -1, {0, 1, 2, 3}, true},
        {"the last record torn", {}, 30, {0, 1, 2, 3}, true},
        {"the middle damaged, the last torn", {{2, 0}}, 30, {0, 1, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pellion::testing::TTempFolder folder;
        const TDecaySeries series = AppendNumberedDecays(folder, 5);
        std::vector<std::uint8_t> bytes = FileBytes(series.Name);
        for (const Damage& d : c.damages)
            bytes[series.Starts[std::size_t(d.record)] + d.offset] ^= 0x5A;
        if (c.tornAfter >= 0)
            bytes.resize(series.Starts[4] + std::size_t(c.tornAfter));
        WriteBytes(series.Name, bytes);

        const std::int32_t logged = StretchLogLines(series.Name);
        TResDecays decays;
        ReadDecayFile(decays, series.Name);
        EXPECT_EQ(NumbersOf(decays), c.read);
        const std::int32_t lost = 5 - std::int32_t(c.read.size());
        const std::int32_t stretches = c.damages.size() == 2 && c.damages[1].record == c.damages[0].record + 1 ? 1 : lost;
        EXPECT_EQ(StretchLogLines(series.Name) - logged, stretches);

        AppendDecayToFile(series.Base, 0, 1, NumberedDecay(9), SomeFit, 1, 2);
        const std::vector<std::uint8_t> after = FileBytes(series.Name);
        const std::size_t kept = c.keptAside ? series.Starts[4] : bytes.size();
        ASSERT_GE(after.size(), kept);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(kept), after.begin()));
        const std::string aside = series.Name + "." + std::to_string(series.Starts[4]) + ".~crpt";
        EXPECT_EQ(std::filesystem::exists(aside), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(FileBytes(aside), std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(kept), bytes.end()));
        }
        TResDecays afterAppend;
        ReadDecayFile(afterAppend, series.Name);
        std::vector<std::int32_t> expected = c.read;
        expected.push_back(9);
        EXPECT_EQ(NumbersOf(afterAppend), expected);
    }
}

// Killed at a moment during its appends (often inside a record of 160 KB), the helper leaves a
// file that gives back every reported decay, and the next append follows the last whole one.
TEST(DecayFiler, AKillDuringAnAppendLosesOnlyTheRecordItCut) {
    std::mt19937 moments(20261214);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        pellion::testing::TTempFolder folder;
        const std::string base = folder.Path("Decay curves");
        const std::int32_t k = 1 + std::int32_t(moments() % 4);
        std::int32_t reported = 0;
        {
            pellion::testing::TKilledHelper helper(TestPath("DecayCrashHelper"), {base, "1000"});
            helper.WaitForRecords(k);
            std::this_thread::sleep_for(std::chrono::microseconds(moments() % 2000));
            helper.Kill();
            reported = helper.Reported();
        }
        ASSERT_GE(reported, k);
        const std::string name = DecayFileName(base, 0, 3);
        TResDecays decays;
        ReadDecayFile(decays, name);
        // Every reported record; the next one only when it reached the disk whole.
        ASSERT_GE(std::int32_t(decays.size()), reported);
        ASSERT_LE(std::int32_t(decays.size()), reported + 1);
        for (std::size_t i = 0; i < decays.size(); ++i)
            EXPECT_TRUE(pellion::testing::IsCrashDecay(decays[i], std::int32_t(i) + 1)) << i;

        const std::int32_t next = std::int32_t(decays.size()) + 1;
        pellion::testing::AppendCrashDecay(base, next);
        TResDecays after;
        ReadDecayFile(after, name);
        ASSERT_EQ(after.size(), decays.size() + 1);
        EXPECT_TRUE(pellion::testing::IsCrashDecay(after.back(), next));
    }
}

namespace {

// Log lines that tell of the file's damaged head.
std::int32_t HeadLogLines(const std::string& FileName) {
    return LogLinesWith("The head of the decay file \"" + FileName + "\"");
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& Bytes, std::size_t From, std::size_t To) {
    return std::vector<std::uint8_t>(Bytes.begin() + std::ptrdiff_t(From), Bytes.begin() + std::ptrdiff_t(To));
}

} // namespace

// A damaged head hides no record: the records behind it are read by their shape, with one log
// line for the head. The next append keeps the damaged head's bytes aside, puts a sound head in
// their place and follows the last record, so the file reads whole again: only bytes that lay
// between the damaged head's place and the first record stay, as a damaged stretch.
TEST(DecayFiler, ADamagedHeadCostsOnlyItselfAndTheNextAppendMendsIt) {
    const TOwnLog log;
    constexpr std::size_t Head = HeaderBytes + BlockBytes;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::size_t firstRecord;  // where the first record begins in the damaged file
        std::size_t aside;        // bytes kept aside from the damaged file's start
        std::int32_t stretches;   // damaged stretches of the mended file
    };
    const Case cases[] = {
        {"the head zeroed", [](auto& b) { std::fill(b.begin(), b.begin() + Head, 0); }, 28, 28, 0},
        {"the first magic byte flipped", [](auto& b) { b[0] ^= 0xFF; }, 28, 28, 0},
        {"the file id damaged", [](auto& b) { b[21] ^= 0x01; }, 28, 28, 0},
        {"block 2080 of a newer version", [](auto& b) { b[26] = 1; }, 28, 28, 0},
        {"the head cut off", [](auto& b) { b.erase(b.begin(), b.begin() + Head); }, 0, 0, 0},
        {"the head cut short", [](auto& b) { b.erase(b.begin(), b.begin() + 10); }, 18, 18, 0},
        // The sound head goes over the stray bytes and the old head's first 23; its last 5 stay.
        {"bytes before the head", [](auto& b) { b.insert(b.begin(), 5, std::uint8_t(0x33)); }, 33, 28, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pellion::testing::TTempFolder folder;
        const TDecaySeries series = AppendNumberedDecays(folder, 5);
        const std::vector<std::uint8_t> sound = FileBytes(series.Name);
        std::vector<std::uint8_t> bytes = sound;
        c.damage(bytes);
        WriteBytes(series.Name, bytes);

        const std::int32_t logged = HeadLogLines(series.Name);
        const std::int32_t toldFirst = LogLinesWith("its records are read from byte " + std::to_string(c.firstRecord));
        TResDecays decays;
        ReadDecayFile(decays, series.Name);
        EXPECT_EQ(NumbersOf(decays), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(HeadLogLines(series.Name) - logged, 1);
        EXPECT_EQ(LogLinesWith("its records are read from byte " + std::to_string(c.firstRecord)) - toldFirst, 1);

        AppendDecayToFile(series.Base, 0, 1, NumberedDecay(9), SomeFit, 1, 2);
        const std::string aside = series.Name + ".0.~crpt";
        ASSERT_EQ(std::filesystem::exists(aside), c.aside > 0);
        if (c.aside > 0) {
            EXPECT_EQ(FileBytes(aside), Slice(bytes, 0, c.aside));
        }
        // A sound head, then every byte from where the damaged one ended, then the new record.
        const std::vector<std::uint8_t> after = FileBytes(series.Name);
        ASSERT_GE(after.size(), Head + bytes.size() - c.aside);
        EXPECT_EQ(Slice(after, 0, Head), Slice(sound, 0, Head));
        EXPECT_EQ(Slice(after, Head, Head + bytes.size() - c.aside), Slice(bytes, c.aside, bytes.size()));
        const std::int32_t beforeRead = HeadLogLines(series.Name);
        const std::int32_t stretchesBefore = StretchLogLines(series.Name);
        TResDecays mended;
        ReadDecayFile(mended, series.Name);
        EXPECT_EQ(NumbersOf(mended), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 9}));
        EXPECT_EQ(HeadLogLines(series.Name), beforeRead);  // the head reads again
        EXPECT_EQ(StretchLogLines(series.Name) - stretchesBefore, c.stretches);
    }
}

// A file in which no whole record follows a damaged head is refused with the head check's text;
// the next append keeps all of it aside and makes the file again.
TEST(DecayFiler, AFileWithNoRecordBehindADamagedHeadIsKeptAsideAndMadeAgain) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("b_X1_R1.bdc");
    const std::vector<std::uint8_t> foreign(200, 0x55);
    WriteBytes(name, foreign);
    TResDecays decays(1);
    try {
        ReadDecayFile(decays, name);
        ADD_FAILURE() << "read without error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "\"" + name + "\" does not have the proper format!");
        EXPECT_EQ(decays.size(), 1u);
    }
    AppendDecayToFile(folder.Path("b"), 0, 1, NumberedDecay(3), SomeFit, 1, 2);
    EXPECT_EQ(FileBytes(name + ".0.~crpt"), foreign);
    ReadDecayFile(decays, name);
    EXPECT_EQ(NumbersOf(decays), (std::vector<std::int32_t>{3}));
}

namespace {

// Returns once a write now would give a file another change time than FileName's: the change
// time is taken from a clock that may tick only every few milliseconds.
void WaitForANewChangeTime(const std::string& FileName) {
    const auto changeTime = [](const std::string& Name) {
        struct stat st {};
        EXPECT_EQ(::stat(Name.c_str(), &st), 0);
        return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    const std::string probe = FileName + ".probe";
    const auto before = changeTime(FileName);
    do
        WriteBytes(probe, {1});
    while (changeTime(probe) == before);
    std::filesystem::remove(probe);
}

} // namespace

// A filer appends behind what it wrote without reading the file again, and a file changed
// behind its back in any way is read whole again first: the new record follows the last whole
// one and the count of whole records is right.
TEST(DecayFiler, AFilerReadsAFileChangedBehindItsBackAgainBeforeItAppends) {
    struct Case {
        const char* what;
        std::function<void(const TDecaySeries&)> change;
        std::vector<std::int32_t> read;  // after the append of decay 9
    };
    const auto rewrite = [](const TDecaySeries& s, const std::function<void(std::vector<std::uint8_t>&)>& Edit) {
        std::vector<std::uint8_t> bytes = FileBytes(s.Name);
        Edit(bytes);
        WaitForANewChangeTime(s.Name);
        WriteBytes(s.Name, bytes);
    };
    const Case cases[] = {
        {"nothing", [](const TDecaySeries&) {}, {0, 1, 2, 3, 4, 9}},
        {"a torn record added by another program",
         [](const TDecaySeries& s) {
             std::vector<std::uint8_t> bytes = FileBytes(s.Name);
             const std::vector<std::uint8_t> torn = Slice(bytes, s.Starts[4], s.Starts[4] + 40);
             bytes.insert(bytes.end(), torn.begin(), torn.end());
             WriteBytes(s.Name, bytes);
         },
         {0, 1, 2, 3, 4, 9}},
        {"the last record damaged in place",
         [&](const TDecaySeries& s) { rewrite(s, [&](auto& b) { b[s.Starts[4] + CurveTag] ^= 0x5A; }); },
         {0, 1, 2, 3, 9}},
        {"the head damaged in place",
         [&](const TDecaySeries& s) { rewrite(s, [](auto& b) { b[3] ^= 0xFF; }); },
         {0, 1, 2, 3, 4, 9}},
        {"cut to three records", [](const TDecaySeries& s) { std::filesystem::resize_file(s.Name, s.Starts[3]); },
         {0, 1, 2, 9}},
        {"replaced by a copy without its last record",
         [](const TDecaySeries& s) {
             const std::vector<std::uint8_t> bytes = FileBytes(s.Name);
             WriteBytes(s.Name + ".new", Slice(bytes, 0, s.Starts[4]));
             std::filesystem::rename(s.Name + ".new", s.Name);
         },
         {0, 1, 2, 3, 9}},
        {"removed", [](const TDecaySeries& s) { std::filesystem::remove(s.Name); }, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pellion::testing::TTempFolder folder;
        TDecayFiler filer;
        EXPECT_EQ(filer.RecordCount(folder.Path("b_X1_R1.bdc")), -1);
        const TDecaySeries series = AppendNumberedDecays(folder, 5, &filer);
        EXPECT_EQ(filer.RecordCount(series.Name), 5);

        c.change(series);
        filer.AppendDecayToFile(series.Base, 0, 1, NumberedDecay(9), SomeFit, 1, 2);
        TResDecays decays;
        ReadDecayFile(decays, series.Name);
        EXPECT_EQ(NumbersOf(decays), c.read);
        EXPECT_EQ(filer.RecordCount(series.Name), std::int64_t(c.read.size()));
        filer.Clear();
        EXPECT_EQ(filer.RecordCount(series.Name), -1);
    }
}

// A head cut short and a torn last record: each part kept aside is named after where it lay in
// the damaged file, the tail cut before the head's repair moves the records.
TEST(DecayFiler, WhatAnAppendKeepsAsideIsNamedAfterItsPlaceInTheDamagedFile) {
    pellion::testing::TTempFolder folder;
    const TDecaySeries series = AppendNumberedDecays(folder, 5);
    std::vector<std::uint8_t> bytes = FileBytes(series.Name);
    bytes.resize(series.Starts[4] + 30);
    bytes.erase(bytes.begin(), bytes.begin() + 10);
    WriteBytes(series.Name, bytes);

    AppendDecayToFile(series.Base, 0, 1, NumberedDecay(9), SomeFit, 1, 2);
    const std::size_t tail = series.Starts[4] - 10;
    EXPECT_EQ(FileBytes(series.Name + ".0.~crpt"), Slice(bytes, 0, HeaderBytes + BlockBytes - 10));
    EXPECT_EQ(FileBytes(series.Name + "." + std::to_string(tail) + ".~crpt"), Slice(bytes, tail, bytes.size()));
    TResDecays decays;
    ReadDecayFile(decays, series.Name);
    EXPECT_EQ(NumbersOf(decays), (std::vector<std::int32_t>{0, 1, 2, 3, 9}));
}

namespace {

// The bytes of a decay file laid out piece by piece: a sound head, sound records of numbered
// decays (told apart by their acquisition time), stray bytes, and one made-up record start.
// The made-up start stands for a record whose curve count was damaged, or for bytes inside a
// record or a damaged stretch that look like the start of one: its curve runs on past the end
// of the file, into where the next append puts its record.
class TLaidOutFile {
public:
    TLaidOutFile() {
        WriteFileHeader(ProgramFileHeader.Magic, ProgramFileHeader.FileID, FStream);
        WriteBlockHeader(bidDecayFile, 0, FStream);
    }
    // A sound record of decay K; with the made-up start inside, at the beginning of its curve.
    void Record(std::int32_t K, bool HoldingMadeUpStart = false) {
        const TCaptureItemMeasurement m = NumberedDecay(K);
        WriteBlockHeader(bidDecayRecord, 4, FStream);
        WriteInt32(m.DecayMeasSettings.DecayAverage, FStream);
        for (double v : {m.DecayMeasSettings.DecaySamplingFreq, m.DecayMeasSettings.XtalDriveFreq,
                         m.DecayMeasSettings.MixFreq, m.DecayMeasSettings.XtalDriveGain,
                         m.DecayMeasSettings.DecayGain, m.MeasData.AcqTime})
            WriteDouble(v, FStream);
        WriteInt32(0, FStream);
        WriteInt32(7, FStream);
        WriteByte(0, FStream);
        if (HoldingMadeUpStart) {
            WriteInt16(tagDoubleArray, FStream);
            WriteInt32(9, FStream);  // 72 bytes: the made-up start and one more
            MadeUpStart();
            WriteByte(0, FStream);
        } else {
            WriteDoubleArray(m.MeasData.DecayCurveY, FStream);
        }
        WriteDoubleArray(SomeFit, FStream);
        WriteDouble(1, FStream);
        WriteDouble(2, FStream);
    }
    void MadeUpStart() {
        FMadeUp = std::size_t(FStream.Position());
        WriteBlockHeader(bidDecayRecord, 4, FStream);
        for (int i = 0; i < 60; ++i)
            WriteByte(0, FStream);  // settings
        WriteByte(0, FStream);      // one curve
        WriteInt16(tagDoubleArray, FStream);
        WriteInt32(0, FStream);     // its count, aimed by Aim()
    }
    void Stray(std::size_t Count) {
        for (std::size_t i = 0; i < Count; ++i)
            WriteByte(0x5A, FStream);
    }
    // Aims the made-up curve at a byte of the record that the next append writes (that of
    // NumberedDecay): it ends there, where the made-up record's fit results then begin.
    std::vector<std::uint8_t> Aim(std::size_t IntoTheNextRecord) {
        std::vector<std::uint8_t> bytes = FStream.Bytes();
        const std::size_t curve = FMadeUp + 71;
        const std::size_t end = bytes.size() + IntoTheNextRecord;
        EXPECT_EQ((end - curve) % 8, 0u) << "the made-up curve must end on a whole double";
        const auto count = std::uint32_t((end - curve) / 8);
        for (std::size_t i = 0; i < 4; ++i)
            bytes[curve - 4 + i] = std::uint8_t(count >> (8 * i));
        return bytes;
    }

private:
    TMemoryStream FStream;
    std::size_t FMadeUp = 0;
};

// The acquisition times of the decays read, as decay numbers (a made-up record reads as one below 0).
std::vector<std::int32_t> DecayNumbersOf(const TResDecays& Decays) {
    std::vector<std::int32_t> numbers;
    for (const TResDecay& d : Decays)
        numbers.push_back(std::int32_t(std::lround(d.AcqTime - 46000.5)));
    return numbers;
}

} // namespace

// Bytes that look like the start of a record whose curve runs on past the end of the file
// never read as a record once an append gives that curve its bytes: the earlier records read
// as before and the appended decay reads last, however the reader meets the made-up start (by
// looking inside a record followed by damage, by searching through a damaged stretch, or as
// the next record behind a whole one), and also behind a head that the append mends.
TEST(DecayFiler, AnAppendNeverMakesAStartThatRanPastTheEndARecord) {
    // Where the appended record's fit tag lies (its curve has 8 samples).
    constexpr std::size_t AppendedFitTag = CurveTag + 6 + 8 * 8;
    struct Case {
        const char* what;
        std::function<void(TLaidOutFile&)> layOut;
        std::size_t aim;       // the made-up record then ends inside the appended one, or with it
        std::size_t headCut;   // bytes cut from the head's start
    };
    const auto inADamagedStretch = [](TLaidOutFile& f) {
        f.Record(0);
        f.Stray(3);
        f.MadeUpStart();
        f.Stray(4);  // puts the made-up curve's end on a whole double, as in every case
        f.Record(1);
    };
    const Case cases[] = {
        {"inside a record with damage behind it",
         [](TLaidOutFile& f) { f.Record(0, true); f.Stray(3); f.Record(1); }, CurveTag, 0},
        {"inside a damaged stretch", inADamagedStretch, AppendedFitTag, 0},
        {"inside a damaged stretch, behind a head cut short", inADamagedStretch, AppendedFitTag, 10},
        {"right behind a whole record",
         [](TLaidOutFile& f) { f.Record(0); f.MadeUpStart(); f.Stray(4); f.Record(1); }, AppendedFitTag, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pellion::testing::TTempFolder folder;
        const std::string name = folder.Path("b_X1_R1.bdc");
        TLaidOutFile file;
        c.layOut(file);
        const std::vector<std::uint8_t> bytes = file.Aim(c.aim);
        WriteBytes(name, Slice(bytes, c.headCut, bytes.size()));
        TResDecays decays;
        ReadDecayFile(decays, name);
        ASSERT_EQ(DecayNumbersOf(decays), (std::vector<std::int32_t>{0, 1}));

        TDecayFiler filer;
        filer.AppendDecayToFile(folder.Path("b"), 0, 1, NumberedDecay(9), SomeFit, 1, 2);
        ReadDecayFile(decays, name);
        EXPECT_EQ(DecayNumbersOf(decays), (std::vector<std::int32_t>{0, 1, 9}));
        EXPECT_EQ(filer.RecordCount(name), 3);
    }
}
