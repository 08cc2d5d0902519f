/*
 * Tests the condenser that resamples each acquisition series onto a regular time grid and writes
 * the result, with the container's notes, as a headered Sorvex file. The fixture fills a container
 * with straight-line series, so every resampled value can be predicted exactly. Each test follows
 * one call order: set the container, then the step and the temperature switches, then count,
 * estimate or condense. Written files are read back field by field with the column-reader helpers,
 * in the order the condenser writes them.
 */
#include "acquisition/core/data/UCondenseAcqDataToSorvexFile.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UNotes.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/core/data/tests/DataColumnReader.h"
#include "acquisition/core/data/tests/FileSizeLimit.h"
#include "common/UFileStreamParser.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Acquisition start as a TDateTime, counted in days. OneSec converts a number of seconds into that
// day unit.
constexpr TDateTime AcqStart = 46000.25;
constexpr double OneSec = 1.0 / 86400.0;

// Straight lines in time, so that every condensed value is known exactly.
double Freq1(double T) { return 4.95e6 + 0.5 * T; }
double Freq3(double T) { return 14.85e6 - 0.25 * T; }
// Dissipation in absolute units, for example 2e-6 at t = 0. The expected columns compare it after
// scaling by 1e6.
double Dis(double T) { return (2.0 + 0.01 * T) * 1e-6; }
double Temp(double T) { return 25.0 + 0.02 * T; }

// The 1e-9 slack keeps the end point despite sums of Step that drift by rounding. For example,
// From 0 to 100 with Step 4 gives the 26 points 0, 4, ..., 100.
void AddPoints(TResonance& Res, double From, double To, double Step, double (*F)(double)) {
    for (double t = From; t <= To + 1e-9; t += Step)
        Res.Series().AddTimeFreqDis(AcqStart + t * OneSec, F(t), Dis(t));
}

class CondenseAcqDataTest : public AcqDataCntnrTest {
protected:
    // Sensor 1 overtone 1 each second and sensor 3 overtone 3 every 4 s, both 0 to Seconds;
    // actual temperatures every 5 s, set temperatures at the start, middle and end.
    std::unique_ptr<TAcqDataContainerKt> FilledKt(double Seconds) {
        auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        kt->SetAcqStartTime(AcqStart);
        // These two resonances come out as the columns named F_1:1/D_1:1 and F_3:3/D_3:3.
        TResonance& first = kt->Xtals().Items(0).Resonances().Items(0);
        TResonance& third = kt->Xtals().Items(2).Resonances().Items(1);
        AddPoints(first, 0, Seconds, 1, Freq1);
        AddPoints(third, 0, Seconds, 4, Freq3);
        // The F offset is written as the column offset. The D offset is in units of 1e-6, so 1.5
        // here appears as 1.5e-6 with scale 1e-6.
        first.Series().SetFOffset(4.95e6);
        first.Series().SetDOffset(1.5);
        third.Series().SetFOffset(14.85e6);
        third.Series().SetDOffset(0.25);
        // Actual temperatures at 0, 5, ..., Seconds, for example 21 points for 100 s.
        for (double t = 0; t <= Seconds; t += 5)
            kt->ActTemperatureSeries().AddActTemperature(AcqStart + t * OneSec, Temp(t));
        for (double t : {0.0, Seconds / 2, Seconds})
            kt->SetTemperatureSeries().AddSetTemperature(AcqStart + t * OneSec, Temp(t), true);
        kt->Notes().AddText("Rinse with buffer", -1, TFontStyles{}, 0);
        return kt;
    }

    // Paths inside the fixture's temporary home folder, so written files don't outlive the test.
    std::string PathOf(const std::string& Name) const { return FFake.FHome.Path(Name); }
};

// The column as the analysis program must see it, and the physical quantity at each grid time.
struct TExpectedColumn {
    const char* name;
    const char* units;
    const char* modelingID;
    std::int32_t xtal;
    double offset;
    double scale;
    std::function<double(double)> value;
};

} // namespace

// For 100 s at a 10 s step, Trunc(100/10) + 1 = 11 rows. The seven columns are Time, two F/D
// pairs, ActTemp and SetTemp, and the estimate is 10 × 11 × 7.
TEST_F(CondenseAcqDataTest, HundredSecondsAtTenSecondStepGiveElevenRowsOfTwelveValues) {
    auto kt = FilledKt(100);
    TCondenseAcqDataToSorvexFile condenser;
    condenser.SetAcqDataContainer(kt.get());
    condenser.SetNewTimeStep(10);
    condenser.SetCondenseActTemperature(true);
    condenser.SetCondenseSetTemperature(true);
    EXPECT_EQ(condenser.GetNewTimeCount(), 11);
    EXPECT_EQ(condenser.EstimatedCondensedSize(), 10 * 11 * 7);

    const std::string name = PathOf("run.sxd");
    condenser.CondenseAcqDataContainerToSorvexFile(name);
    auto in = OpenHeaderedFile(name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    // Two block headers, then the column count 7 and the row count 11 as given by GetNewTimeCount.
    EXPECT_EQ(ReadBlockHeader(60, 2, *in), 2);
    EXPECT_EQ(ReadBlockHeader(50, 1, *in), 1);
    EXPECT_EQ(ReadInt32(*in), 7);
    EXPECT_EQ(ReadInt32(*in), 11);

    // Xtal 255 marks columns not tied to a sensor. The overtone-3 frequency is stored divided by 3
    // with scale 3, and D values are ×1e6 minus the D offset.
    const TExpectedColumn expected[] = {
        {"Time", "s", "Time", 255, AcqStart, 1.0, [](double t) { return t; }},
        {"F_1:1", "Hz", "F1", 1, 4.95e6, 1.0, [](double t) { return Freq1(t) - 4.95e6; }},
        {"D_1:1", "", "D1", 1, 1.5e-6, 1e-6, [](double t) { return Dis(t) * 1e6 - 1.5; }},
        {"F_3:3", "Hz", "F3", 3, 14.85e6, 3.0, [](double t) { return (Freq3(t) - 14.85e6) / 3; }},
        {"D_3:3", "", "D3", 3, 0.25e-6, 1e-6, [](double t) { return Dis(t) * 1e6 - 0.25; }},
        {"ActTemp", "C", "ActTemp", 255, 0.0, 1.0, Temp},
        {"SetTemp", "C", "SetTemp", 255, 0.0, 1.0, Temp},
    };
    // Column IDs must be consecutive. The first column only seeds the comparison.
    std::int32_t previousIndex = 0;
    for (const TExpectedColumn& e : expected) {
        SCOPED_TRACE(e.name);
        const TReadColumn column = ReadColumn(*in);
        const TDataColumnProperties& p = column.Properties;
        EXPECT_EQ(p.Name, e.name);
        EXPECT_EQ(p.Units, e.units);
        EXPECT_EQ(p.ModelingID, e.modelingID);
        EXPECT_EQ(p.Xtal, e.xtal);
        EXPECT_DOUBLE_EQ(p.Offset, e.offset);
        EXPECT_DOUBLE_EQ(p.Scale, e.scale);
        // Format, digits, width, model type, std dev and creation ID are the same fixed values for
        // every column.
        EXPECT_EQ(column.FormatCode, 11);
        EXPECT_EQ(p.Digits, 1);
        EXPECT_EQ(p.Width, 100);
        EXPECT_EQ(p.ModelType, 1);
        EXPECT_EQ(p.StdDev, -1.0);
        EXPECT_EQ(p.CreationID.Index, 0);
        EXPECT_EQ(p.CreationID.Time, 0.0);
        if (previousIndex != 0) {
            EXPECT_EQ(p.ID.Index, previousIndex + 1);
        }
        previousIndex = p.ID.Index;
        // The grid runs from one step before the start to the last point: -10, 0, ..., 100 s.
        ASSERT_EQ(column.Values.size(), 12u);
        // Row k is the time 10k − 10, so k = 0 is −10 s, extrapolated along each straight line,
        // and k = 11 is 100 s.
        for (std::size_t k = 0; k < 12; ++k)
            EXPECT_NEAR(column.Values[k], e.value(double(k) * 10 - 10), 1e-6) << "row " << k;
    }

    // After the columns come the row and file flags, then the notes, and then the file must end.
    ExpectRowAndFileFlags(*in, 11, 7);
    TNotes notes;
    notes.ReadFromStream(*in);
    EXPECT_EQ(notes.Strings(), kt->Notes().Strings());
    EXPECT_EQ(in->BytesLeft(), 0);
}

// Rows = Trunc(span / step) + 1; a span read back from two TDateTime values a hair short of a
// whole step still reaches it.
TEST_F(CondenseAcqDataTest, RowCountFollowsTheLastPointAndTheStep) {
    struct Case { double lastSecond; double step; bool actTemp; std::int32_t rows; };
    // 95 s gives Trunc(9.5) + 1 = 10 rows. 7 s at 0.1 s gives 71 rows even if the TDateTime
    // difference reads 69.999… steps. With actual temperature on, its point at 200 s sets the
    // span: 200/10 + 1 = 21.
    for (const Case& c : {Case{100, 10, false, 11}, Case{1000, 10, false, 101}, Case{10800, 10, false, 1081},
                          Case{95, 10, false, 10}, Case{7, 0.1, false, 71}, Case{100, 10, true, 21}}) {
        SCOPED_TRACE(std::to_string(c.lastSecond) + " s at " + std::to_string(c.step) + " s");
        auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
        km->SetAcqStartTime(AcqStart);
        TResonance& res = km->Xtals().Items(0).Resonances().Items(0);
        // A step equal to the span puts exactly two points on the line, at 0 and lastSecond.
        AddPoints(res, 0, c.lastSecond, c.lastSecond, Freq1);
        // A later temperature counts only when it is condensed; set temperatures never do.
        km->ActTemperatureSeries().AddActTemperature(AcqStart + 2 * c.lastSecond * OneSec, 25);
        // Placed at 3 × lastSecond, beyond everything else, to show that set temperatures never
        // widen the span even though they are condensed.
        km->SetTemperatureSeries().AddSetTemperature(AcqStart + 3 * c.lastSecond * OneSec, 25, true);
        TCondenseAcqDataToSorvexFile condenser;
        condenser.SetAcqDataContainer(km.get());
        condenser.SetNewTimeStep(c.step);
        condenser.SetCondenseActTemperature(c.actTemp);
        condenser.SetCondenseSetTemperature(true);
        EXPECT_EQ(condenser.GetNewTimeCount(), c.rows);
        // Four columns (Time, F, D, SetTemp), plus ActTemp when it is switched on.
        EXPECT_EQ(condenser.EstimatedCondensedSize(), 10 * std::int64_t(c.rows) * (c.actTemp ? 5 : 4));
    }
}

TEST_F(CondenseAcqDataTest, WithoutAContainerOrPointsThereIsNothingToCount) {
    TCondenseAcqDataToSorvexFile condenser;
    EXPECT_EQ(condenser.GetNewTimeCount(), 0);
    EXPECT_EQ(condenser.EstimatedCondensedSize(), 0);
    // Condensing with no container fails on an assertion and must not create the file.
    EXPECT_THROW(condenser.CondenseAcqDataContainerToSorvexFile(PathOf("none.sxd")), EAssertionFailed);
    EXPECT_FALSE(std::filesystem::exists(PathOf("none.sxd")));

    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    condenser.SetAcqDataContainer(km.get());
    condenser.SetCondenseActTemperature(true);
    // Enabling a temperature column with no points anywhere still gives no rows.
    EXPECT_EQ(condenser.GetNewTimeCount(), 0);
    EXPECT_EQ(condenser.EstimatedCondensedSize(), 0);
}

// A week at 0.1 s over 60 columns is about 3.6e9 bytes, past what 32 bits hold.
TEST_F(CondenseAcqDataTest, EstimatedSizeOfAWeekAtATenthOfASecondPasses32Bits) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    kt->SetAcqStartTime(AcqStart);
    // Only the first 29 resonances get a point. That makes 58 F/D columns, plus Time and ActTemp,
    // for 60 in all.
    std::int32_t withData = 0;
    for (const auto& res : kt->Xtals().Resonances())
        if (withData++ < 29)
            res->Series().AddTimeFreqDis(AcqStart + 7.0, 4.95e6, 1e-6);
    TCondenseAcqDataToSorvexFile condenser;
    condenser.SetAcqDataContainer(kt.get());
    condenser.SetNewTimeStep(0.1);
    condenser.SetCondenseActTemperature(true);
    // 7 × 86400 / 0.1 + 1 = 6048001 rows. 10 × 6048001 × 60 = 3628800600, which is above the
    // signed 32-bit maximum of 2147483647.
    EXPECT_EQ(condenser.GetNewTimeCount(), 6048001);
    EXPECT_EQ(condenser.EstimatedCondensedSize(), std::int64_t(10) * 6048001 * 60);
}

TEST_F(CondenseAcqDataTest, WithoutDataOrTemperatureColumnsTheFileHoldsTheHeadAndTheNotesOnly) {
    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    km->SetAcqStartTime(AcqStart);
    km->ActTemperatureSeries().AddActTemperature(AcqStart + 50 * OneSec, 25);  // not chosen
    km->Notes().AddText("No sample today", -1, TFontStyles{}, 0);
    TCondenseAcqDataToSorvexFile condenser;
    condenser.SetAcqDataContainer(km.get());
    const std::string name = PathOf("empty.sxd");
    condenser.CondenseAcqDataContainerToSorvexFile(name);

    auto in = OpenHeaderedFile(name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    EXPECT_EQ(ReadBlockHeader(60, 2, *in), 2);
    EXPECT_EQ(ReadBlockHeader(50, 1, *in), 1);
    // Zero columns and zero rows, followed directly by the notes, with no row or file flags.
    EXPECT_EQ(ReadInt32(*in), 0);
    EXPECT_EQ(ReadInt32(*in), 0);
    TNotes notes;
    notes.ReadFromStream(*in);
    EXPECT_EQ(notes.Strings(), km->Notes().Strings());
    // Guards against the notes comparison passing on two empty lists.
    EXPECT_FALSE(notes.Strings().empty());
    EXPECT_EQ(in->BytesLeft(), 0);
}

// A temperature series without points still gives its column, with no values.
TEST_F(CondenseAcqDataTest, AnEmptyTemperatureSeriesGivesAnEmptyColumn) {
    auto km = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
    km->SetAcqStartTime(AcqStart);
    AddPoints(km->Xtals().Items(0).Resonances().Items(0), 0, 40, 1, Freq1);
    TCondenseAcqDataToSorvexFile condenser;
    condenser.SetAcqDataContainer(km.get());
    condenser.SetCondenseSetTemperature(true);
    const std::string name = PathOf("noset.sxd");
    condenser.CondenseAcqDataContainerToSorvexFile(name);

    auto in = OpenHeaderedFile(name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    ReadBlockHeader(60, 2, *in);
    ReadBlockHeader(50, 1, *in);
    // Time, F, D and the empty SetTemp make four columns. The 40 s span gives five rows.
    EXPECT_EQ(ReadInt32(*in), 4);
    EXPECT_EQ(ReadInt32(*in), 5);
    for (const char* name : {"Time", "F_1:1", "D_1:1"})
        EXPECT_EQ(ReadColumn(*in).Properties.Name, name);
    const TReadColumn set = ReadColumn(*in);
    EXPECT_EQ(set.Properties.Name, "SetTemp");
    EXPECT_TRUE(set.Values.empty());
}

TEST_F(CondenseAcqDataTest, ATimeStepOfZeroOrLessIsRefusedBeforeAFileIsMade) {
    auto kt = FilledKt(100);
    // NaN is rejected just as zero and negative steps are.
    for (double step : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(step);
        TCondenseAcqDataToSorvexFile condenser;
        condenser.SetAcqDataContainer(kt.get());
        condenser.SetNewTimeStep(step);
        EXPECT_THROW(condenser.GetNewTimeCount(), ERangeError);
        EXPECT_THROW(condenser.EstimatedCondensedSize(), ERangeError);
        EXPECT_THROW(condenser.CondenseAcqDataContainerToSorvexFile(PathOf("step.sxd")), ERangeError);
        // The range check happens before any file is opened.
        EXPECT_FALSE(std::filesystem::exists(PathOf("step.sxd")));
    }
}

// The disk fills up half-way, or the measurement is too short for three grid points: either
// way the previous file stays as it was and no temporary file is left.
TEST_F(CondenseAcqDataTest, AFailedWriteLeavesTheOldFileByteIdentical) {
    struct Case { const char* why; double seconds; double step; bool diskFull; };
    // 20000 s at 1 s produces far more than the 64 KiB limit allows. 15 s at a 10 s step gives
    // Trunc(1.5) + 1 = 2 rows.
    for (const Case& c : {Case{"disk full", 20000, 1, true}, Case{"two rows", 15, 10, false}}) {
        SCOPED_TRACE(c.why);
        auto kt = FilledKt(c.seconds);
        TTempFolder folder;
        const std::string name = folder.Path("run.sxd");
        // A distinctive old file of about 100 kB, so any partial overwrite would show.
        const std::string old = "the previous condensed file" + std::string(100000, 'c');
        std::ofstream(name, std::ios::binary) << old;
        TCondenseAcqDataToSorvexFile condenser;
        condenser.SetAcqDataContainer(kt.get());
        condenser.SetNewTimeStep(c.step);
        if (c.diskFull) {
            // The limit lasts only for this scope, so reading the file back afterwards is not
            // limited.
            TScopedFileSizeLimit limit(64 * 1024);
            EXPECT_THROW(condenser.CondenseAcqDataContainerToSorvexFile(name), Exception);
        } else {
            try {
                condenser.CondenseAcqDataContainerToSorvexFile(name);
                ADD_FAILURE() << "condensed onto a grid of three points";
            } catch (const EAssertionFailed& e) {
                EXPECT_EQ(e.Message(), "At least three points needed to make a condensation");
            }
        }
        // Byte-for-byte comparison of the old file.
        EXPECT_TRUE(FileContent(name) == old);
        // A fresh TTempFolder holds only this file, so any leftover temporary file would show up
        // in the listing.
        EXPECT_EQ(FolderEntries(folder.Root()), std::vector<std::string>{"run.sxd"});
    }
}

TEST_F(CondenseAcqDataTest, DebugFilesHoldTheLastResonancesArrays) {
    auto kt = FilledKt(100);
    TCondenseAcqDataToSorvexFile condenser;
    condenser.SetAcqDataContainer(kt.get());
    condenser.SetNewTimeStep(10);
    // Temperature columns are condensed after this, but they do not overwrite the dump files.
    condenser.SetCondenseActTemperature(true);  // temperatures leave the dumps alone
    condenser.SetWriteToDebugFile(true);
    condenser.CondenseAcqDataContainerToSorvexFile(PathOf("debug.sxd"));

    auto dump = [](const std::string& Name) {
        // Each dump is a headered file in the user data folder holding exactly one double array.
        auto in = OpenHeaderedFile(UserDataFolder() + Name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
        TDoubleArray values;
        ReadDoubleArray(values, *in);
        EXPECT_EQ(in->BytesLeft(), 0) << Name;
        return values;
    };
    const TDoubleArray newXs = dump("NewXs.bin"), oldXs = dump("OldXs.bin");
    const TDoubleArray oldYs = dump("OldYs.bin"), newYs = dump("NewYs.bin");
    // The last condensing is the D of sensor 3's overtone 3, a point every 4 s.
    ASSERT_EQ(newXs.size(), 12u);
    EXPECT_EQ(newXs.front(), -10.0);
    EXPECT_EQ(newXs.back(), 100.0);
    // The old points are the 26 times 0, 4, ..., 100 s of the 4 s series. The tolerances allow for
    // the round trip through TDateTime.
    ASSERT_EQ(oldXs.size(), 26u);
    ASSERT_EQ(oldYs.size(), 26u);
    EXPECT_NEAR(oldXs[25], 100.0, 1e-5);
    EXPECT_NEAR(oldYs[25], Dis(100) * 1e6 - 0.25, 1e-9);
    ASSERT_EQ(newYs.size(), 12u);
    EXPECT_NEAR(newYs[11], Dis(100) * 1e6 - 0.25, 1e-6);

    // Without the switch nothing is dumped.
    for (const char* name : {"NewXs.bin", "OldXs.bin", "OldYs.bin", "NewYs.bin"})
        std::filesystem::remove(UserDataFolder() + name);
    // The dumps are deleted first, so their absence proves that nothing is written while the
    // switch is off.
    condenser.SetWriteToDebugFile(false);
    condenser.CondenseAcqDataContainerToSorvexFile(PathOf("debug.sxd"));
    EXPECT_FALSE(std::filesystem::exists(UserDataFolder() + "NewXs.bin"));
}
