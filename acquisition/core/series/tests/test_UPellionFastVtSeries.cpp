/*
 * Tests the set-temperature, actual-temperature and actual-pressure series and the bulk append of
 * TFastVtSeries. Values go in through the Add methods and are stored per line against shared x
 * values. The series are written as blocks 2013, 2014 and 2015, and those bytes are compared with
 * ByteBuilder output built by hand. The readers are then fed those bytes, older versions, and
 * damaged or truncated copies, and each failure must raise and leave StateOf unchanged. Finally, a
 * chunk appended at once is compared with the same values appended one by one, and extremes
 * recalculated after a direct fill are compared with MinMaxOfRange.
 */
#include "acquisition/core/series/UPellionFastVtSeries.h"

#include "FakeChartView.h"
#include "testing/StreamBytes.h"
#include "common/UCmnUtil.h"
#include "common/UFileStreamParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace pellion;
using pellion::testing::BytesOf;
using pellion::testing::FakeChartView;

namespace {

// X values are date-times counted in days, so one second is 1/86400 of a unit, and points are
// spaced by multiples of it.
constexpr double second = 1.0 / 86400;
constexpr double t0 = 46000.5;  // a date-time in 2025

using TBytes = std::vector<std::uint8_t>;

// Little-endian bytes written by hand, independent of the stream writers under test.
struct ByteBuilder {
    // The bytes built so far. Each method appends to them and returns *this, so calls chain.
    TBytes b;
    template <typename T>
    ByteBuilder& Raw(T Value) {
        // memcpy copies the value's bytes in the host's byte order.
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &Value, sizeof(T));
        b.insert(b.end(), bytes, bytes + sizeof(T));
        return *this;
    }
    ByteBuilder& I16(std::int16_t V) { return Raw(V); }
    ByteBuilder& I32(std::int32_t V) { return Raw(V); }
    ByteBuilder& U8(std::uint8_t V) { return Raw(V); }
    // A block header is the block number and then its version, each as a 16-bit integer.
    ByteBuilder& Header(std::int16_t BID, std::int16_t Version) { return I16(BID).I16(Version); }
    ByteBuilder& Doubles(std::initializer_list<double> Values) {
        // A double array is tag 11, a 32-bit count, then 8 bytes per value; two values take 2 + 4
        // + 16 = 22 bytes.
        I16(11).I32(std::int32_t(Values.size()));
        for (double v : Values)
            Raw(v);
        return *this;
    }
    ByteBuilder& Bools(std::initializer_list<bool> Values) {
        // A bool array is tag 12, a 32-bit count, then one byte per value: 1 for true and 0 for
        // false.
        I16(12).I32(std::int32_t(Values.size()));
        for (bool v : Values)
            U8(v ? 1 : 0);
        return *this;
    }
    ByteBuilder& Text(const std::string& Ansi) {
        // Text is tag 10, its byte length, then the bytes with no terminator.
        I16(10).I32(std::int32_t(Ansi.size()));
        b.insert(b.end(), Ansi.begin(), Ansi.end());
        return *this;
    }
};

// Bit for bit, so that NaN values compare equal to themselves.
bool SameBits(const TDoubleArray& A, const TDoubleArray& B) {
    // Sizes are compared first, so memcmp never reads past the shorter array. Two empty arrays
    // compare equal.
    return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0;
}

// What a reader leaves behind, to see that a failed read changed nothing.
struct SeriesState {
    // The line count on each axis and the value count, as GetY1Y2SeriesCount and Count report
    // them.
    std::int32_t y1Lines = 0, y2Lines = 0, count = 0;
    TDoubleArray xs;
    TDoubleMatrix ys;
    std::vector<std::string> titles;
    // ys holds the Y1 lines and then the Y2 lines in one list, so the two line counts also decide
    // how that list splits between the axes.
    bool operator==(const SeriesState& O) const {
        return y1Lines == O.y1Lines && y2Lines == O.y2Lines && count == O.count && SameBits(xs, O.xs) &&
               ys.size() == O.ys.size() && std::equal(ys.begin(), ys.end(), O.ys.begin(), SameBits) &&
               titles == O.titles;
    }
};

// Lets gtest print a state in failure messages; only the counts are shown.
void PrintTo(const SeriesState& S, std::ostream* Out) {
    *Out << S.y1Lines << "+" << S.y2Lines << " lines, " << S.count << " values";
}

SeriesState StateOf(TFastVtSeries& Series) {
    SeriesState s;
    Series.GetY1Y2SeriesCount(s.y1Lines, s.y2Lines);
    s.count = Series.Count();
    const TDoubleArray& x = Series.GetXValues();
    // Only the first Count() entries are copied, so spare capacity beyond them never affects
    // equality.
    s.xs.assign(x.begin(), x.begin() + s.count);
    for (std::int32_t i = 0; i < s.y1Lines; ++i) {
        const TDoubleArray& y = Series.GetY1Values(i);
        s.ys.emplace_back(y.begin(), y.begin() + s.count);
        s.titles.push_back(Series.GetY1Series(i)->Title());
    }
    for (std::int32_t i = 0; i < s.y2Lines; ++i) {
        const TDoubleArray& y = Series.GetY2Values(i);
        s.ys.emplace_back(y.begin(), y.begin() + s.count);
        s.titles.push_back(Series.GetY2Series(i)->Title());
    }
    return s;
}

// Cuts run from 0 bytes up to one byte short of the whole; the full length is never tried. Read
// receives each truncated stream and must throw Exception, and the series must then look exactly
// as before. Read must act on the same Series passed here.
template <typename TRead>
void ExpectEveryCutRaisesAndChangesNothing(const TBytes& Whole, TFastVtSeries& Series, TRead&& Read) {
    const SeriesState before = StateOf(Series);
    for (std::size_t cut = 0; cut < Whole.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        // A fresh stream for each cut, so one read's position never carries into the next.
        TMemoryStream stream(TBytes(Whole.begin(), Whole.begin() + std::ptrdiff_t(cut)));
        EXPECT_THROW(Read(stream), Exception);
        EXPECT_EQ(StateOf(Series), before);
    }
}

// Value k of line i is First + k + i / 4, one second apart.
void Fill(TActTemperatureSeries& Series, std::int32_t Values, double First = 20.0) {
    for (std::int32_t k = 0; k < Values; ++k) {
        TDoubleArray temps;
        for (std::int32_t line = 0; line < Series.SeriesCount(); ++line)
            temps.push_back(First + k + 0.25 * line);
        Series.AddActTemperatures(t0 + k * second, temps);
    }
}

struct PlotTo100 {
    FakeChartView view{0, 100, 500};
    TVtChart chart;
    // The chart keeps a pointer to view. view is declared first, so it is destroyed after the
    // chart.
    PlotTo100() { chart.SetView(&view); }
};

} // namespace

// ---- Set temperature

TEST(SetTemperatureSeries, AConstantStretchKeepsItsFirstAndLastPoint) {
    TSetTemperatureSeries series;
    series.AddSetTemperature(t0, 25.0, true);
    series.AddSetTemperature(t0 + 1 * second, 25.0, true);
    series.AddSetTemperature(t0 + 2 * second, 25.0, true);
    // Three equal set points one second apart collapse to two: the third moves the end point
    // instead of adding one.
    ASSERT_EQ(series.Count(), 2);
    EXPECT_DOUBLE_EQ(series.AcqTimes()[1], t0 + 2 * second);

    // A difference of 0.00005 still counts as equal, so again only the end time moves, now to t0 +
    // 3 s.
    series.AddSetTemperature(t0 + 3 * second, 25.00005, true);  // the same set point
    ASSERT_EQ(series.Count(), 2);
    EXPECT_DOUBLE_EQ(series.AcqTimes()[1], t0 + 3 * second);
    // The moved end widens the time range with it.
    EXPECT_DOUBLE_EQ(series.Attributes().MaxX, t0 + 3 * second);

    series.AddSetTemperature(t0 + 3.5 * second, 30.0, true);  // too soon after the last point
    // The refused point changes neither the count nor the last stored set point.
    EXPECT_EQ(series.Count(), 2);
    EXPECT_DOUBLE_EQ(series.GetAcqSetTemps()[1], 25.0);
}

TEST(SetTemperatureSeries, ANewSetPointOrControllerStateIsAPointOfItsOwn) {
    struct Case {
        const char* what;
        double temp;
        bool on;
        std::int32_t count;
    };
    // Each case starts with two points two seconds apart and adds a third two seconds later. Only
    // a changed temperature or a changed controller state makes it a third point.
    const Case cases[] = {
        {"same point, same state", 25.0, true, 2},
        {"another set point", 25.001, true, 3},
        {"the controller switched off", 25.0, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSetTemperatureSeries series;
        series.AddSetTemperature(t0, 25.0, true);
        series.AddSetTemperature(t0 + 2 * second, 25.0, true);
        series.AddSetTemperature(t0 + 4 * second, c.temp, c.on);
        EXPECT_EQ(series.Count(), c.count);
        EXPECT_EQ(series.ControlStates().back(), c.on);
    }
}

TEST(SetTemperatureSeries, EachPointIsDrawnInTheColourOfItsControllerState) {
    PlotTo100 plot;
    TSetTemperatureSeries series;
    // Attached to the chart with an empty callback, and detached explicitly at the end of the
    // test.
    series.SetParentChart(&plot.chart, {});
    series.AddSetTemperature(t0, 20.0, false);
    series.AddSetTemperature(t0 + 10 * second, 25.0, true);
    series.AddSetTemperature(t0 + 20 * second, 30.0, false);
    series.UpdateSeries();
    TLineSeriesEx& line = *series.GetY1Series(0);
    ASSERT_EQ(line.Count(), 3);
    EXPECT_TRUE(line.ColorEachPoint());
    // Each point is coloured by its state: false gives 0xFF0000 and true gives 0x0000FF.
    EXPECT_EQ(line.ValueColors(), (TColorArray{0xFF0000, 0x0000FF, 0xFF0000}));
    EXPECT_NEAR(line.XValues()[1], 10.0, 1e-6);  // seconds from the first point
    // Y values are drawn unshifted, so the third set point sits at 30.
    EXPECT_DOUBLE_EQ(line.YValues()[2], 30.0);
    series.SetParentChart(nullptr, {});
}

TEST(SetTemperatureSeries, ARampDrawsStraightSegmentsThroughItsEnds) {
    TSetTemperatureSeries series;
    // A new series draws in steps. Adding a ramp switches that off, and the ramp's start and stop
    // become its two points.
    EXPECT_TRUE(series.GetY1Series(0)->Stairs());
    TTemperatureRamp ramp;
    ramp.StartTime = t0;
    ramp.StartTemp = 20;
    ramp.StopTime = t0 + 600 * second;
    ramp.StopTemp = 40;
    series.AddTemperatureRamp(ramp, true);
    EXPECT_FALSE(series.GetY1Series(0)->Stairs());
    ASSERT_EQ(series.Count(), 2);
    EXPECT_EQ(TDoubleArray(series.GetAcqSetTemps().begin(), series.GetAcqSetTemps().begin() + 2), (TDoubleArray{20, 40}));
}

TEST(SetTemperatureSeries, AddSeriesTakesTheOtherSeriesStatesAndRefusesOtherKinds) {
    TSetTemperatureSeries a, b;
    a.AddSetTemperature(t0, 20.0, true);
    b.AddSetTemperature(t0, 30.0, false);
    b.AddSetTemperature(t0 + 5 * second, 31.0, true);
    // b's times are shifted by the second argument, 1.0, so b's second point lands at t0 + 5 s +
    // 1. Its states follow a's.
    a.AddSeries(b, 1.0);
    EXPECT_EQ(a.ControlStates(), (TBoolArray{true, false, true}));
    EXPECT_DOUBLE_EQ(a.AcqTimes()[2], t0 + 5 * second + 1.0);
    TActTemperatureSeries other(1);
    other.AddActTemperature(t0, 1.0);
    // Merging a series of another type fails an assertion instead of mixing data.
    EXPECT_THROW(a.AddSeries(other, 0), EAssertionFailed);
}

// ---- Block 2013

TEST(SetTemperatureBlock, IsWrittenByteForByteAndReadBack) {
    TSetTemperatureSeries series;
    series.AddSetTemperature(t0, 20.0, false);
    series.AddSetTemperature(t0 + 10 * second, 25.0, true);
    // Version 1 layout: header, a stairs byte, the 32-bit value count, then the times, set
    // temperatures and controller states as tagged arrays.
    const TBytes expected = ByteBuilder{}
                                .Header(2013, 1)
                                .U8(1)
                                .I32(2)
                                .Doubles({t0, t0 + 10 * second})
                                .Doubles({20.0, 25.0})
                                .Bools({false, true})
                                .b;
    const TBytes written = BytesOf([&](TStream& s) { series.SaveToStream(s); });
    EXPECT_EQ(written, expected);

    TSetTemperatureSeries back;
    back.AddSetTemperature(t0 - 1, 99.0, true);  // replaced
    TMemoryStream stream(written);
    // Reading replaces what the series held, so writing it back gives the same bytes.
    back.ReadFromStream(stream);
    EXPECT_EQ(BytesOf([&](TStream& s) { back.SaveToStream(s); }), expected);
    EXPECT_EQ(back.ControlStates(), (TBoolArray{false, true}));
}

TEST(SetTemperatureBlock, AnEmptyBlockIsHeaderStairsAndCountAndReadsEmpty) {
    TSetTemperatureSeries series;
    // With no values the arrays are left out entirely: only the header, stairs byte 1 and count 0
    // remain.
    const TBytes expected = ByteBuilder{}.Header(2013, 1).U8(1).I32(0).b;
    EXPECT_EQ(BytesOf([&](TStream& s) { series.SaveToStream(s); }), expected);

    TSetTemperatureSeries back;
    back.AddSetTemperature(t0, 20.0, true);
    TMemoryStream stream(expected);
    back.ReadFromStream(stream);
    EXPECT_EQ(back.Count(), 0);
    // The reader consumes exactly the empty block and leaves no bytes behind.
    EXPECT_EQ(stream.BytesLeft(), 0);
}

TEST(SetTemperatureBlock, VersionZeroHasNoStairsByteAndReadingReplaysTheAppendRules) {
    // Three equal points one second apart, as an old file could hold them: the replay keeps two.
    const TBytes v0 = ByteBuilder{}
                          .Header(2013, 0)
                          .I32(3)
                          .Doubles({t0, t0 + second, t0 + 2 * second})
                          .Doubles({25.0, 25.0, 25.0})
                          .Bools({true, true, true})
                          .b;
    TSetTemperatureSeries series;
    // Switched off beforehand, so that any stairs value set by the read would show.
    series.GetY1Series(0)->SetStairs(false);
    TMemoryStream stream(v0);
    series.ReadFromStream(stream);
    EXPECT_EQ(series.Count(), 2);
    EXPECT_DOUBLE_EQ(series.AcqTimes()[1], t0 + 2 * second);
    EXPECT_FALSE(series.GetY1Series(0)->Stairs());  // no stairs byte: left as it was
}

TEST(SetTemperatureBlock, DamagedBlocksRaiseAndChangeNothing) {
    // A valid one-point block without stairs, cut at every byte below.
    const TBytes good = ByteBuilder{}.Header(2013, 1).U8(0).I32(1).Doubles({t0}).Doubles({21.0}).Bools({true}).b;
    struct Case {
        const char* what;
        TBytes bytes;
    };
    // Each case breaks one rule: an unknown version, a foreign block number, a count that is
    // negative or larger than the bytes present, arrays shorter than the count, or a states array
    // of a different length.
    const Case cases[] = {
        {"version 2", ByteBuilder{}.Header(2013, 2).U8(1).I32(0).b},
        {"another block", ByteBuilder{}.Header(2014, 1).U8(1).I32(0).b},
        {"a count beyond the bytes", ByteBuilder{}.Header(2013, 1).U8(1).I32(0x7FFFFFF0).Doubles({t0}).b},
        {"a negative count", ByteBuilder{}.Header(2013, 1).U8(1).I32(-1).b},
        {"arrays shorter than the count",
         ByteBuilder{}.Header(2013, 1).U8(1).I32(2).Doubles({t0}).Doubles({21.0}).Bools({true}).U8(0).U8(0).U8(0).U8(0).b},
        {"states of another length",
         ByteBuilder{}.Header(2013, 1).U8(1).I32(1).Doubles({t0}).Doubles({21.0}).Bools({true, true}).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSetTemperatureSeries series;
        series.AddSetTemperature(t0, 20.0, true);
        TMemoryStream stream(c.bytes);
        EXPECT_THROW(series.ReadFromStream(stream), EFileParserException);
        // The series still holds its single point of 20, so each failed read changed nothing
        // before raising.
        EXPECT_EQ(series.Count(), 1);
        EXPECT_DOUBLE_EQ(series.GetAcqSetTemps()[0], 20.0);
    }
    // The version-2 block is read once more to check the message its exception carries.
    try {
        TSetTemperatureSeries series;
        TMemoryStream stream(cases[0].bytes);
        series.ReadFromStream(stream);
    } catch (const EFileParserException& e) {
        EXPECT_EQ(e.Message(), "Unimplemented version");
    }
    TSetTemperatureSeries series;
    series.AddSetTemperature(t0, 20.0, true);
    ExpectEveryCutRaisesAndChangesNothing(good, series, [&](TStream& s) { series.ReadFromStream(s); });
}

// ---- Blocks 2014 and 2015

TEST(ActTemperatureBlock, IsWrittenByteForByte) {
    TActTemperatureSeries series(2);
    Fill(series, 2);
    // The first line keeps its default title Tact; only the second is renamed.
    series.GetY1Series(1)->SetTitle("T2");
    // Version 1 layout: header, line count, value count, the shared times, one double array per
    // line, then one title per line.
    const TBytes expected = ByteBuilder{}
                                .Header(2014, 1)
                                .I32(2)
                                .I32(2)
                                .Doubles({t0, t0 + second})
                                .Doubles({20.0, 21.0})
                                .Doubles({20.25, 21.25})
                                .Text("Tact")
                                .Text("T2")
                                .b;
    EXPECT_EQ(BytesOf([&](TStream& s) { series.WriteToStream(s); }), expected);
}

TEST(ActPressureBlock, IsWrittenByteForByteOnTheRightAxis) {
    TActPressureSeries series(1);
    series.AddActPressure(t0, 2.5);
    EXPECT_EQ(series.GetPressSeries()->VertAxis(), TVertAxis::aRightAxis);
    // The same layout as block 2014, with one line titled P act.
    const TBytes expected =
        ByteBuilder{}.Header(2015, 1).I32(1).I32(1).Doubles({t0}).Doubles({2.5}).Text("P act").b;
    EXPECT_EQ(BytesOf([&](TStream& s) { series.WriteToStream(s); }), expected);

    // The reader takes the version-1 layout whatever the version below 2 says.
    TBytes v0 = expected;
    // Byte 2 is the low byte of the 16-bit version that follows the 16-bit block number, so this
    // turns version 1 into 0.
    v0[2] = 0;
    TActPressureSeries back(1);
    TMemoryStream stream(v0);
    back.ReadFromStream(stream);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_DOUBLE_EQ(back.GetAcqActPress(0)[0], 2.5);
}

TEST(ActPressureSeries, IsOneNavyStairsLineWhateverIsAsked) {
    // Asked for three lines, the series still makes one, and adding two pressures at once fails an
    // assertion.
    TActPressureSeries series(3);
    EXPECT_EQ(series.SeriesCount(), 1);
    // Both start at -1, so the check shows the call really wrote 0 into the Y1 count.
    std::int32_t n1 = -1, n2 = -1;
    series.GetY1Y2SeriesCount(n1, n2);
    EXPECT_EQ(n1, 0);
    TLineSeriesEx& line = *series.GetPressSeries();
    EXPECT_EQ(line.Title(), "P act");
    EXPECT_EQ(line.SeriesColor(), 0x800000u);
    EXPECT_TRUE(line.Stairs());
    EXPECT_EQ(series.SameXPixDrawingStyle(), TSameXPixDrawingStyle::sxpdAll);
    EXPECT_THROW(series.AddActPressures(t0, {1.0, 2.0}), EAssertionFailed);
}

TEST(ActTemperatureSeries, RefusesValuesThatDoNotMatchItsLines) {
    TActTemperatureSeries two(2);
    // Both the single-value form and the array form refuse a value count other than the line
    // count, and nothing is stored.
    EXPECT_THROW(two.AddActTemperature(t0, 20.0), EAssertionFailed);
    EXPECT_THROW(two.AddActTemperatures(t0, {20.0}), EAssertionFailed);
    EXPECT_EQ(two.Count(), 0);
    TActTemperatureSeries one(1);
    EXPECT_EQ(one.GetY1Series(0)->Title(), "Tact");
    EXPECT_EQ(one.GetY1Series(0)->SeriesColor(), 0x008000u);
    EXPECT_DOUBLE_EQ(one.XScale(), second);
}

TEST(ActTemperatureBackup, ChunksCarryTheNewValuesAndRebuildTheWholeSeries) {
    TActTemperatureSeries series(1);
    Fill(series, 10);
    TMemoryStream chunks;
    // The first backup writes all 10 values, and firstEnd records where that chunk stops.
    series.AddBackupDataToStream(chunks);
    const std::int64_t firstEnd = chunks.Position();
    for (int k = 10; k < 15; ++k)
        series.AddActTemperature(t0 + k * second, 20.0 + k);
    // The second backup writes only the 5 values added since the first.
    series.AddBackupDataToStream(chunks);

    chunks.SetPosition(0);
    TActTemperatureSeries back(1);
    std::vector<std::int32_t> counts;
    std::vector<std::int64_t> ends;
    while (chunks.BytesLeft() > 0) {
        const std::int64_t start = chunks.Position();
        // The value count sits 8 bytes into a chunk: 2 for the block number, 2 for the version and
        // 4 for the line count. The stream is then rewound to the chunk start.
        chunks.SetPosition(start + 8);  // header and line count
        counts.push_back(ReadInt32(chunks));
        chunks.SetPosition(start);
        // Each chunk read appends to back, so the two chunks rebuild all 15 values.
        back.ReadBackupDataFromStream(chunks);
        ends.push_back(chunks.Position());
    }
    EXPECT_EQ(counts, (std::vector<std::int32_t>{10, 5}));
    EXPECT_EQ(ends.front(), firstEnd);
    EXPECT_EQ(StateOf(back), StateOf(series));
    // Extremes and offsets followed the replayed values.
    EXPECT_DOUBLE_EQ(back.MaxY1(), 34.0);
    EXPECT_DOUBLE_EQ(back.XOffset(), t0);
}

TEST(ActTemperatureBackup, AChunkWithNothingNewIsHeaderLineCountZeroAndTitles) {
    TActTemperatureSeries series(1);
    Fill(series, 3);
    TMemoryStream first;
    series.AddBackupDataToStream(first);
    // A backup right after the first has nothing new: its value count is 0 and no arrays follow,
    // yet the title is still written.
    const TBytes empty = BytesOf([&](TStream& s) { series.AddBackupDataToStream(s); });
    EXPECT_EQ(empty, ByteBuilder{}.Header(2014, 1).I32(1).I32(0).Text("Tact").b);
    TActTemperatureSeries fresh(1);
    // A series that never held a value writes the same bytes.
    EXPECT_EQ(BytesOf([&](TStream& s) { fresh.AddBackupDataToStream(s); }), empty);
}

TEST(ActTemperatureBlock, VersionZeroIsOneLineWithoutTitles) {
    // Version 0 has no line count and no titles: header, value count, times and one value array.
    const TBytes v0 = ByteBuilder{}.Header(2014, 0).I32(2).Doubles({t0, t0 + second}).Doubles({20.5, 21.5}).b;
    TActTemperatureSeries series(2);
    TMemoryStream stream(v0);
    series.ReadFromStream(stream);
    // A two-line series becomes a one-line series with the default title Tact.
    EXPECT_EQ(series.SeriesCount(), 1);
    ASSERT_EQ(series.Count(), 2);
    EXPECT_DOUBLE_EQ(series.GetAcqActTemps(0)[1], 21.5);
    EXPECT_EQ(series.GetY1Series(0)->Title(), "Tact");
    EXPECT_EQ(stream.BytesLeft(), 0);
}

TEST(ActTemperatureBlock, AnotherLineCountRebuildsAndClearsTheSeries) {
    TActTemperatureSeries series(1);
    Fill(series, 4);
    const TBytes three = ByteBuilder{}
                             .Header(2014, 1)
                             .I32(3)
                             .I32(1)
                             .Doubles({t0 + 60 * second})
                             .Doubles({1.0})
                             .Doubles({2.0})
                             .Doubles({3.0})
                             .Text("A")
                             .Text("B")
                             .Text("C")
                             .b;
    TMemoryStream stream(three);
    // The block brings three lines while the series had one, so the lines are rebuilt and the four
    // earlier values dropped; only the block's single value remains.
    series.ReadBackupDataFromStream(stream);
    SeriesState s = StateOf(series);
    EXPECT_EQ(s.y1Lines, 3);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.ys, (TDoubleMatrix{{1.0}, {2.0}, {3.0}}));
    EXPECT_EQ(s.titles, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(series.GetY1Series(0)->SeriesColor(), 0x008000u);  // the new lines look as at creation
}

TEST(ActTemperatureBlock, DamagedCountsRaiseBeforeAnythingIsSized) {
    struct Case {
        const char* what;
        TBytes bytes;
    };
    const Case cases[] = {
        {"version 2", ByteBuilder{}.Header(2014, 2).I32(1).I32(0).Text("x").b},
        {"a line count of millions", ByteBuilder{}.Header(2014, 1).I32(50'000'000).I32(0).Text("x").b},
        {"a negative line count", ByteBuilder{}.Header(2014, 1).I32(-3).I32(0).b},
        {"a value count beyond the bytes", ByteBuilder{}.Header(2014, 1).I32(1).I32(1'000'000).Doubles({t0}).b},
        {"a negative value count", ByteBuilder{}.Header(2014, 1).I32(1).I32(-1).Text("x").b},
        {"an array shorter than the count",
         ByteBuilder{}.Header(2014, 1).I32(1).I32(2).Doubles({t0}).Doubles({1.0, 2.0}).Text("xxxxxxxxxx").b},
        {"a title of another kind", ByteBuilder{}.Header(2014, 1).I32(1).I32(0).I16(11).I32(0).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TActTemperatureSeries series(1);
    Fill(series, 2);
        const SeriesState before = StateOf(series);
        TMemoryStream stream(c.bytes);
        EXPECT_THROW(series.ReadBackupDataFromStream(stream), EFileParserException);
        EXPECT_EQ(StateOf(series), before);
    }
}

TEST(ActTemperatureBlock, TitlesReadInEitherTextForm) {
    // Tag 110 with length 2 is followed by two 16-bit code units instead of bytes.
    const TBytes bytes = ByteBuilder{}.Header(2014, 1).I32(1).I32(0).I16(110).I32(2).Raw(std::uint16_t(u'T')).Raw(std::uint16_t(0xE9)).b;
    TActTemperatureSeries series(1);
    TMemoryStream stream(bytes);
    series.ReadBackupDataFromStream(stream);
    // The title is compared as a byte string, so the reader must turn the two units into exactly
    // these bytes.
    EXPECT_EQ(series.GetY1Series(0)->Title(), "T\xC3\xA9");
}

TEST(ActSeriesBlocks, EveryCutRaisesAndChangesNothing) {
    {
        TActTemperatureSeries source(2);
    Fill(source, 3);
        // The cuts come from a full block of three values on two lines. They are applied to a
        // series that holds one different value, so any partial read would show.
        const TBytes whole = BytesOf([&](TStream& s) { source.WriteToStream(s); });
        TActTemperatureSeries series(2);
    Fill(series, 1, 5.0);
        ExpectEveryCutRaisesAndChangesNothing(whole, series, [&](TStream& s) { series.ReadBackupDataFromStream(s); });
        // ReadFromStream faces the same cuts as the backup reader.
        ExpectEveryCutRaisesAndChangesNothing(whole, series, [&](TStream& s) { series.ReadFromStream(s); });
    }
    {
        TActPressureSeries source(1);
        source.AddActPressure(t0, 1.0);
        source.AddActPressure(t0 + second, 1.5);
        const TBytes whole = BytesOf([&](TStream& s) { source.WriteToStream(s); });
        TActPressureSeries series(1);
        series.AddActPressure(t0, 3.0);
        ExpectEveryCutRaisesAndChangesNothing(whole, series, [&](TStream& s) { series.ReadBackupDataFromStream(s); });
    }
}

// ---- The bulk append of the fast series

// A chunk appended at once must leave the series as the same values appended one by one.
TEST(FastVtSeriesBulkAppend, StoresAsTheSingleAppendsWould) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::int32_t held;  // values appended before, one by one
        std::int32_t added;
        double firstY;
    };
    const Case cases[] = {
        {"into an empty series", 0, 5, 3.0},
        {"behind values held", 3, 5, 3.0},
        {"across two capacity steps", 990, 1500, 3.0},
        {"a first value that is NaN", 0, 4, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each series has two Y1 lines and one Y2 line, matching y1 with two values and y2 with
        // one.
        TFastVtSeries one(2, 1, 0), bulk(2, 1, 0);
        for (TFastVtSeries* s : {&one, &bulk}) {
            // Auto offsets are on in both series, so the offsets must come out equal as well.
            s->SetXAutoOffset(true);
            s->SetY1AutoOffset(true);
            s->SetY2AutoOffset(true);
        }
        TDoubleArray xs;
        TDoubleMatrix y1s(2), y2s(1);
        // The held values go into both series one by one. The rest go into one singly and are
        // gathered into columns for bulk.
        for (std::int32_t k = 0; k < c.held + c.added; ++k) {
            const double x = 100 + k * 0.5;
            const TDoubleArray y1 = {k == 0 ? c.firstY : std::sin(k) * 10, -k * 1.0};
            const TDoubleArray y2 = {k % 7 * 2.0};
            one.AddXY1sY2s(x, y1, y2);
            if (k < c.held) {
                bulk.AddXY1sY2s(x, y1, y2);
                continue;
            }
            xs.push_back(x);
            y1s[0].push_back(y1[0]);
            y1s[1].push_back(y1[1]);
            y2s[0].push_back(y2[0]);
        }
        int notified = 0;
        // The callback counts notifications: one bulk append must notify exactly once, not once
        // per value.
        bulk.SetParentChart(nullptr, [&](TFastVtSeries&) { ++notified; });
        bulk.AddXsY1sY2s(xs, y1s, y2s);
        EXPECT_EQ(notified, 1);
        const TSeriesAttributes a = one.Attributes(), b = bulk.Attributes();
        EXPECT_EQ(b.Count, a.Count);
        EXPECT_EQ(b.Index, a.Index);
        // Capacity must grow by the same steps; the 990 + 1500 case crosses two of them.
        EXPECT_EQ(bulk.ArrayCapacity(), one.ArrayCapacity());
        EXPECT_DOUBLE_EQ(b.MinX, a.MinX);
        EXPECT_DOUBLE_EQ(b.MaxX, a.MaxX);
        EXPECT_DOUBLE_EQ(b.XOffset, a.XOffset);
        // Only whether each Y1 offset is NaN is compared, since a NaN offset never equals itself.
        EXPECT_EQ(std::isnan(b.Y1Offset), std::isnan(a.Y1Offset));
        EXPECT_DOUBLE_EQ(b.Y2Offset, a.Y2Offset);
        for (std::int32_t line = 0; line < 2; ++line) {
            EXPECT_EQ(bulk.GetY1Series(line)->ExMinY(), one.GetY1Series(line)->ExMinY());
            EXPECT_EQ(bulk.GetY1Series(line)->ExMaxY(), one.GetY1Series(line)->ExMaxY());
        }
        EXPECT_EQ(bulk.GetY2Series(0)->ExMaxY(), one.GetY2Series(0)->ExMaxY());
        EXPECT_EQ(StateOf(bulk), StateOf(one));
    }
}

TEST(FastVtSeriesBulkAppend, RefusesMissingLinesOrValuesAndStoresNothing) {
    TFastVtSeries series(2, 0, 0);
    // First a missing Y1 line, then a second line shorter than the x values. Both raise
    // ERangeError and store nothing.
    EXPECT_THROW(series.AddXsY1sY2s({1, 2}, {{1, 2}}, {}), ERangeError);
    EXPECT_THROW(series.AddXsY1sY2s({1, 2}, {{1, 2}, {1}}, {}), ERangeError);
    EXPECT_EQ(series.Count(), 0);
}

// The recalculation after a direct fill finds its extremes in several chains at once; it must
// still agree with the range helper, NaN rules included, wherever the extremes lie.
TEST(FastVtSeriesBulkAppend, RecalculatedExtremesAgreeWithTheRangeHelper) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<TDoubleArray> cases;
    for (std::size_t at : {0, 1, 2, 3, 4, 5, 1001, 1002}) {  // every chain and the tail
        TDoubleArray values(1003);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = std::sin(double(i)) * 10;
        values[at] = 100;
        // The maximum goes at index at and the minimum at 1002 - at; for at = 1 they are at 1 and
        // 1001.
        values[1002 - at] = -100;
        cases.push_back(values);
    }
    cases.push_back({nan, 1, 5, -3, 2});      // a first NaN is the result
    cases.push_back({4, nan, 9, nan, -1, 3}); // later NaN are passed over
    cases.push_back({2, 3, 4, 5, nan, 6, 7, 8, 1});  // ... also as the last of its chain
    // All-NaN and single-value arrays are the edge cases of a range.
    cases.push_back({nan, nan, nan});
    cases.push_back({7});
    for (const TDoubleArray& values : cases) {
        SCOPED_TRACE(::testing::PrintToString(TDoubleArray(values.begin(), values.begin() + std::min<std::size_t>(6, values.size()))));
        TFastVtSeries series(1, 0, 0);
        // The arrays are sized and written directly, past the Add methods, so
        // RecalculateAttributes alone must find the extremes.
        series.AffirmArrayCapacity(std::int32_t(values.size()));
        std::copy(values.begin(), values.end(), series.GetY1Values(0).begin());
        // X gets the same values, so the x range must match the helper too.
        std::copy(values.begin(), values.end(), series.GetXValues().begin());
        series.RecalculateAttributes(std::int32_t(values.size()));
        double lo = 0, hi = 0;
        // The helper takes the first and last index of the range, so the whole array is 0 to size
        // - 1.
        MinMaxOfRange(values, 0, std::int32_t(values.size()) - 1, lo, hi);
        // Compared bit for bit, so a NaN result must match the helper's NaN exactly.
        EXPECT_TRUE(SameBits({series.GetY1Series(0)->ExMinY(), series.GetY1Series(0)->ExMaxY()}, {lo, hi}));
        EXPECT_TRUE(SameBits({series.Attributes().MinX, series.Attributes().MaxX}, {lo, hi}));
    }
}
