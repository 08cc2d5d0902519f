/*
 * Tests the temperature program: an editable list of rows of a temperature and a duration in
 * minutes, with an optional loop back to a loop-start row. The program is evaluated against a
 * stopwatch and stored as block 2070 in streams, files and registry values. `StartProgram` ties
 * the program to a clock and resets execution to row 0. Each `GetProgramTemperature` call then
 * goes on from the stored row, so evaluation needs a start first and does not go back for earlier
 * times. `AtMinute` builds exact times so row boundaries are hit precisely. Each failure test
 * begins from `FillKnownGood` and checks with `ExpectSameProgram` that a refused edit or read
 * changed nothing.
 */
#include "acquisition/core/data/UTemperatureProgram.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"
#include "platform/Registry.h"
#include "testing/TempHome.h"
#include "testing/TestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <vector>

using namespace pellion;
using pellion::testing::NaN;
using pellion::testing::WriteBytes;

namespace {

struct TRow {
    double Temperature;
    double Time;
};

// The key under which the registry tests store programs. Each of those tests first sets up a
// `TTempHome`.
const std::string RegPath = "\\Software\\Veltrix\\Pellion\\";

// Clears first, so a fill replaces earlier rows. The loop flag and loop start are set after the
// rows.
void Fill(TTemperatureProgram& Program, std::initializer_list<TRow> Rows, bool UseLoop = false,
          std::int32_t LoopStart = 1) {
    Program.Clear();
    for (const TRow& row : Rows)
        Program.AddRow(row.Temperature, row.Time);
    Program.SetUseLoop(UseLoop);
    Program.SetLoopStart(LoopStart);
}

// The first time at which the program counts Minute minutes since the clock's start: the
// date-time arithmetic rounds, and the boundaries of the rows must be hit exactly.
TDateTime AtMinute(const THighPerformanceStopWatch& Clock, double Minute) {
    // `TDateTime` counts days, so a minute is 1/1440. The first loop steps up one representable
    // value at a time until the elapsed minutes reach `Minute`. The second steps down while the
    // value below still reaches it. The result is the smallest time at which the program sees
    // `Minute` minutes; at minute 10, for example, a row ending at 10 is already over.
    const TDateTime start = Clock.StartTime();
    TDateTime t = start + Minute / 1440;
    while ((t - start) * 1440 < Minute)
        t = std::nextafter(t, 1e300);
    while ((std::nextafter(t, -1e300) - start) * 1440 >= Minute)
        t = std::nextafter(t, -1e300);
    return t;
}

// The rows that count, as pairs, to compare programs.
std::vector<std::pair<double, double>> RowsOf(const TTemperatureProgram& Program) {
    // Only the first `RowCount()` entries count, because the arrays keep spare capacity beyond the
    // rows (see the capacity test).
    std::vector<std::pair<double, double>> rows;
    for (std::int32_t i = 0; i < Program.RowCount(); ++i)
        rows.emplace_back(Program.Temperatures()[i], Program.Times()[i]);
    return rows;
}

void ExpectSameProgram(const TTemperatureProgram& A, const TTemperatureProgram& B) {
    EXPECT_EQ(RowsOf(A), RowsOf(B));
    EXPECT_EQ(A.UseLoop(), B.UseLoop());
    EXPECT_EQ(A.LoopStart(), B.LoopStart());
}

std::vector<std::uint8_t> BlockOf(const TTemperatureProgram& Program) {
    TMemoryStream stream;
    // The block is written to a memory stream, and its bytes serve both as expected output and as
    // input to reads.
    Program.WriteDataToStream(stream);
    return stream.Bytes();
}

// The program every failure test starts from: a read that fails must leave exactly this.
void FillKnownGood(TTemperatureProgram& Program) { Fill(Program, {{11, 1}, {12, 2}, {13, 3}}, true, 2); }

// Block 2070 with a loop from row 1 over the rows (20 °C, 10 min), (30 °C, 5 min), by hand.
const std::vector<std::uint8_t> LoopBlock = {
    0x16, 0x08, 0x00, 0x00,                          // block 2070, version 0
    0x01,                                            // use loop
    0x01, 0x00, 0x00, 0x00,                          // loop start 1
    0x02, 0x00, 0x00, 0x00,                          // two rows
    0x0B, 0x00, 0x02, 0x00, 0x00, 0x00,              // tag 11, two doubles
    0, 0, 0, 0, 0, 0, 0x34, 0x40,                    // 20.0
    0, 0, 0, 0, 0, 0, 0x3E, 0x40,                    // 30.0
    0x0B, 0x00, 0x02, 0x00, 0x00, 0x00,
    0, 0, 0, 0, 0, 0, 0x24, 0x40,                    // 10.0
    0, 0, 0, 0, 0, 0, 0x14, 0x40,                    // 5.0
};

std::vector<std::uint8_t> PlainProgramFile(const std::vector<std::uint8_t>& Block) {
    // A 20-byte text line, then a 32-bit little-endian file id, then the block unchanged: the
    // exact bytes `SaveToFile` must write.
    const std::string header("Created by Pellion\r\n\x40\x9C\0\0", 24);   // file id 40000
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (std::uint8_t b : Block)
        bytes.push_back(b);
    return bytes;
}

} // namespace

// ---- Editing

TEST(TemperatureProgram, NewAndClearedProgramsHaveNoRowsNoLoopAndLoopStartOne) {
    TTemperatureProgram program;
    // Pass 0 checks a new program. The fill with loop start 0 followed by `Clear` then lets pass 1
    // check that clearing also turns the loop off and puts the loop start back to 1.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "new" : "cleared");
        EXPECT_EQ(program.RowCount(), 0);
        EXPECT_FALSE(program.UseLoop());
        EXPECT_EQ(program.LoopStart(), 1);
        EXPECT_TRUE(program.Temperatures().empty());
        EXPECT_TRUE(program.Times().empty());
        Fill(program, {{20, 10}, {30, 5}}, true, 0);
        program.Clear();
    }
}

TEST(TemperatureProgram, InsertAndDeleteMoveTheFollowingRows) {
    TTemperatureProgram program;
    Fill(program, {{20, 10}, {30, 5}, {40, 7}});
    // `InsertRow(i, ...)` puts the new row at index i and moves the rows after it. An index equal
    // to the row count appends, as `InsertRow(4, ...)` does on four rows.
    program.InsertRow(0, 15, 1);
    EXPECT_EQ(RowsOf(program), (std::vector<std::pair<double, double>>{{15, 1}, {20, 10}, {30, 5}, {40, 7}}));
    program.InsertRow(4, 50, 2);
    program.InsertRow(2, 25, 3);
    EXPECT_EQ(RowsOf(program),
              (std::vector<std::pair<double, double>>{{15, 1}, {20, 10}, {25, 3}, {30, 5}, {40, 7}, {50, 2}}));
    // A trace of the six rows 15, 20, 25, 30, 40, 50: deleting row 0 leaves 20..50, deleting row 4
    // removes 50, and deleting row 1 removes 25.
    program.DeleteRow(0);
    program.DeleteRow(4);
    program.DeleteRow(1);
    EXPECT_EQ(RowsOf(program), (std::vector<std::pair<double, double>>{{20, 10}, {30, 5}, {40, 7}}));
    program.SetRow(1, 31, 6);
    EXPECT_EQ(RowsOf(program), (std::vector<std::pair<double, double>>{{20, 10}, {31, 6}, {40, 7}}));
}

TEST(TemperatureProgram, RowIndexOutsideTheRowsIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(TTemperatureProgram&)> edit;
    };
    // On three rows, inserting accepts the indices 0 to 3, while deleting and setting accept only
    // 0 to 2. Anything outside throws `ERangeError` before any change.
    const Case cases[] = {
        {"insert below", [](TTemperatureProgram& p) { p.InsertRow(-1, 1, 1); }},
        {"insert beyond the end", [](TTemperatureProgram& p) { p.InsertRow(4, 1, 1); }},
        {"delete below", [](TTemperatureProgram& p) { p.DeleteRow(-1); }},
        {"delete the end", [](TTemperatureProgram& p) { p.DeleteRow(3); }},
        {"set the end", [](TTemperatureProgram& p) { p.SetRow(3, 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTemperatureProgram program, before;
        FillKnownGood(program);
        FillKnownGood(before);
        EXPECT_THROW(c.edit(program), ERangeError);
        ExpectSameProgram(program, before);
    }
    TTemperatureProgram empty;
    EXPECT_THROW(empty.DeleteRow(0), ERangeError);
}

// The arrays grow by ten as soon as the row count plus one would reach the capacity.
TEST(TemperatureProgram, CapacityGrowsByTenWhenTheNextRowWouldFillIt) {
    TTemperatureProgram program;
    program.AddRow(1, 1);
    EXPECT_EQ(program.Times().size(), 10u);
    for (int i = 1; i < 9; ++i)
        program.AddRow(1, 1);
    EXPECT_EQ(program.Temperatures().size(), 10u);   // 9 rows: 9 + 1 reached 10 only now
    // The 10th row is checked against 9 + 1 = 10, so adding it grows the arrays to 20, although
    // ten would fit.
    program.AddRow(1, 1);
    EXPECT_EQ(program.Temperatures().size(), 20u);
    EXPECT_EQ(program.Times().size(), 20u);

    // Reading makes room for all rows at once: the row count + 10 wins over 0 + 10.
    TTemperatureProgram many;
    for (int i = 0; i < 25; ++i)
        many.AddRow(i, 1);
    // 25 rows read back get 25 + 10 = 35 entries of room in one step.
    TMemoryStream stream(BlockOf(many));
    TTemperatureProgram read;
    read.ReadDataFromStream(stream);
    EXPECT_EQ(read.Temperatures().size(), 35u);
    EXPECT_EQ(read.Times().size(), 35u);
    EXPECT_EQ(RowsOf(read), RowsOf(many));
}

// ---- Evaluation

TEST(TemperatureProgram, EvaluatesRampsHoldsAndLoops) {
    struct Case {
        const char* what;
        std::initializer_list<TRow> rows;
        bool loop;
        std::int32_t loopStart;
        double minute;
        double temperature;
        std::int32_t row;
        double rowStart;
    };
    // Rows `{20,10}, {30,5}, {40,5}` with the loop from row 1 span 0–10, 10–15 and 15–20, then
    // repeat every 10 minutes. The last row ramps toward the loop start's 30, so minute 17 gives
    // 40 − 10·2/5 = 36. A held last row restarts every one of its own durations, so with 5
    // minutes, minute 1002.5 falls in the step that starts at 1000. A zero-minute first row is
    // skipped, and minute 5 of the 30→40 ramp gives 35.
    const Case cases[] = {
        {"start", {{20, 10}, {30, 5}}, false, 1, 0, 20, 0, 0},
        {"half way", {{20, 10}, {30, 5}}, false, 1, 5, 25, 0, 0},
        {"next row starts", {{20, 10}, {30, 5}}, false, 1, 10, 30, 1, 10},
        {"last row held", {{20, 10}, {30, 5}}, false, 1, 1000, 30, 1, 1000},
        {"last row held mid step", {{20, 10}, {30, 5}}, false, 1, 1002.5, 30, 1, 1000},
        {"loop, ramp towards the loop start", {{20, 10}, {30, 5}, {40, 5}}, true, 1, 17, 36, 2, 15},
        {"loop, back at the loop start", {{20, 10}, {30, 5}, {40, 5}}, true, 1, 20, 30, 1, 20},
        {"loop, second round", {{20, 10}, {30, 5}, {40, 5}}, true, 1, 32, 34, 1, 30},
        {"loop, many rounds", {{20, 10}, {30, 5}, {40, 5}}, true, 1, 10017, 36, 2, 10015},
        {"loop to the first row", {{20, 10}, {30, 5}}, true, 0, 12, 26, 1, 10},
        {"one row", {{25, 10}}, false, 1, 3, 25, 0, 0},
        {"one row, long after", {{25, 10}}, false, 1, 1e6 + 4, 25, 0, 1e6},
        {"zero-minute row passed at once", {{20, 0}, {30, 10}, {40, 5}}, false, 1, 5, 35, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTemperatureProgram program;
        Fill(program, c.rows, c.loop, c.loopStart);
        THighPerformanceStopWatch clock;
        program.StartProgram(clock);
        // The exact boundary from `AtMinute` makes minute 10 land in row 1 rather than one value
        // short of it.
        EXPECT_NEAR(program.GetProgramTemperature(AtMinute(clock, c.minute)), c.temperature, 1e-6);
        EXPECT_EQ(program.CurrentExecutionRow(), c.row);
        EXPECT_DOUBLE_EQ(program.CurrentExecutionRowStartTime(), c.rowStart);
    }
}

TEST(TemperatureProgram, CurrentRampSpansTheRowInForce) {
    TTemperatureProgram program;
    Fill(program, {{20, 10}, {30, 5}, {40, 5}}, true, 1);
    THighPerformanceStopWatch clock;
    const TDateTime s = clock.StartTime();
    program.StartProgram(clock);

    // At minute 17 the third row is in force: it started at minute 15 and ends when the loop goes
    // back at 20.
    program.GetProgramTemperature(AtMinute(clock, 17));
    const double minute = 1.0 / 1440;
    EXPECT_NEAR(program.CurrentRamp().StartTime, s + 15 * minute, 1e-9);
    EXPECT_NEAR(program.CurrentRamp().StopTime, s + 20 * minute, 1e-9);
    EXPECT_EQ(program.CurrentRamp().StartTemp, 40);
    EXPECT_EQ(program.CurrentRamp().StopTemp, 30);   // the loop start's temperature

    // Changing the rows does not restart execution; the second `StartProgram` does.
    Fill(program, {{20, 10}, {30, 5}});
    program.StartProgram(clock);
    program.GetProgramTemperature(AtMinute(clock, 4));
    EXPECT_NEAR(program.CurrentRamp().StopTime, s + 10 * minute, 1e-9);
    EXPECT_EQ(program.CurrentRamp().StopTemp, 30);
    // The held last row: one minute from its start, no rise.
    program.GetProgramTemperature(AtMinute(clock, 12));
    EXPECT_NEAR(program.CurrentRamp().StartTime, s + 10 * minute, 1e-9);
    EXPECT_NEAR(program.CurrentRamp().StopTime, s + 11 * minute, 1e-9);
    EXPECT_EQ(program.CurrentRamp().StartTemp, 30);
    EXPECT_EQ(program.CurrentRamp().StopTemp, 30);
}

TEST(TemperatureProgram, EvaluationContinuesFromTheStoredRowUntilStartedAgain) {
    TTemperatureProgram program;
    Fill(program, {{20, 10}, {30, 5}, {40, 5}}, true, 1);
    THighPerformanceStopWatch clock;
    program.StartProgram(clock);
    EXPECT_NEAR(program.GetProgramTemperature(AtMinute(clock, 17)), 36, 1e-6);
    // An earlier time does not go back: row 2 still ramps from minute 15.
    EXPECT_NEAR(program.GetProgramTemperature(AtMinute(clock, 3)), 40 - 2 * (3 - 15), 1e-6);
    EXPECT_EQ(program.CurrentExecutionRow(), 2);
    // Starting again resets to row 0, where minute 3 of the 20→30 ramp over 10 minutes gives 23.
    program.StartProgram(clock);
    EXPECT_NEAR(program.GetProgramTemperature(AtMinute(clock, 3)), 23, 1e-6);
    EXPECT_EQ(program.CurrentExecutionRow(), 0);
}

// One call over a long time gives what many small steps give, however the rows are shaped.
TEST(TemperatureProgram, OneLongStepMatchesManySmallSteps) {
    struct Case {
        const char* what;
        std::initializer_list<TRow> rows;
        bool loop;
        std::int32_t loopStart;
    };
    // The cases mix uneven rows, a loop whose rows have durations 100 and −95 (5 minutes in all),
    // a zero-minute row in a loop, and a held last row. One jump over 2000 minutes must end at the
    // same temperature, row and row start as the half-minute walk.
    const Case cases[] = {
        {"uneven loop", {{20, 10}, {31, 0.7}, {47, 1.3}, {12, 2.9}}, true, 1},
        {"loop with a negative row", {{20, 3}, {25, 100}, {30, -95}}, true, 1},
        {"loop with a zero row", {{20, 3}, {25, 0}, {30, 6}}, true, 0},
        {"held last row", {{20, 3}, {25, 0.75}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTemperatureProgram stepped, once;
        Fill(stepped, c.rows, c.loop, c.loopStart);
        Fill(once, c.rows, c.loop, c.loopStart);
        THighPerformanceStopWatch clock;
        stepped.StartProgram(clock);
        once.StartProgram(clock);
        const double end = 2000.25;
        // The walk reaches the end in steps of half a minute. Its final call at 2000.25 then
        // supplies the expected values.
        for (double m = 0; m < end; m += 0.5)
            stepped.GetProgramTemperature(AtMinute(clock, m));
        const double expected = stepped.GetProgramTemperature(AtMinute(clock, end));
        EXPECT_NEAR(once.GetProgramTemperature(AtMinute(clock, end)), expected, 1e-6);
        EXPECT_EQ(once.CurrentExecutionRow(), stepped.CurrentExecutionRow());
        EXPECT_NEAR(once.CurrentExecutionRowStartTime(), stepped.CurrentExecutionRowStartTime(), 1e-6);
    }
}

TEST(TemperatureProgram, RowsThatTakeNoTimeEndTheAdvanceAndHold) {
    struct Case {
        const char* what;
        std::initializer_list<TRow> rows;
        bool loop;
        std::int32_t loopStart;
        double temperature;
        std::int32_t row;
    };
    // Each program reaches a row it cannot leave, or a loop whose durations add up to zero, to
    // less, or to too little to advance. Evaluation then holds that row's temperature with a flat
    // ramp, and 50 and 5000 minutes give the same answer. For example, 5 + (−5) over rows 1 and 2
    // keeps row 1 at 30.
    const Case cases[] = {
        {"last row of 0 minutes", {{20, 10}, {30, 0}}, false, 1, 30, 1},
        {"last row of negative minutes", {{20, 10}, {30, -5}}, false, 1, 30, 1},
        {"last row of NaN minutes", {{20, 10}, {30, NaN}}, false, 1, 30, 1},
        {"NaN row", {{20, NaN}, {30, 5}}, false, 1, 20, 0},
        {"loop of 0-minute rows", {{20, 10}, {30, 0}, {40, 0}}, true, 1, 30, 1},
        {"loop adding up to 0", {{20, 10}, {30, 5}, {40, -5}}, true, 1, 30, 1},
        {"loop adding up to less", {{20, 10}, {30, 5}, {40, -9}}, true, 1, 30, 1},
        {"loop of rows too short to count", {{20, 10}, {30, 1e-300}, {40, 1e-300}}, true, 1, 30, 1},
        {"rows falling off the time scale", {{20, 10}, {30, -1e308}, {40, -1e308}}, false, 1, 40, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTemperatureProgram program;
        Fill(program, c.rows, c.loop, c.loopStart);
        THighPerformanceStopWatch clock;
        program.StartProgram(clock);
        for (double minute : {50.0, 5000.0}) {
            EXPECT_EQ(program.GetProgramTemperature(AtMinute(clock, minute)), c.temperature);
            EXPECT_EQ(program.CurrentExecutionRow(), c.row);
            EXPECT_EQ(program.CurrentRamp().StartTemp, c.temperature);
            EXPECT_EQ(program.CurrentRamp().StopTemp, c.temperature);
        }
    }
}

// However a program's rows were edited, the set temperature is a number: a slope too steep for
// doubles holds the row's start, and a row without a temperature raises.
TEST(TemperatureProgram, TheProgramTemperatureIsAlwaysFinite) {
    TTemperatureProgram program;
    // Going from 1e300 to −1e300 in 1e-300 minutes gives a slope no double holds. The first row's
    // temperature is therefore held and is also the ramp's target.
    Fill(program, {{1e300, 1e-300}, {-1e300, 5}});
    THighPerformanceStopWatch clock;
    program.StartProgram(clock);
    const double t = program.GetProgramTemperature(AtMinute(clock, 0));
    EXPECT_EQ(t, 1e300);
    EXPECT_EQ(program.CurrentRamp().StopTemp, 1e300);

    // A NaN temperature in the row in force throws instead of returning NaN.
    Fill(program, {{NaN, 10}, {30, 5}});
    program.StartProgram(clock);
    EXPECT_THROW(program.GetProgramTemperature(AtMinute(clock, 1)), ERangeError);
}

TEST(TemperatureProgram, TinyRowsOverALongTimeStillEnd) {
    TTemperatureProgram program;
    // Two rows of 1e-9 minutes looping from row 0: jumping 1e5 minutes ahead still finishes. It
    // stays within the two temperatures and ends in a row that started less than 1e-3 minutes
    // before.
    Fill(program, {{20, 1e-9}, {30, 1e-9}}, true, 0);
    THighPerformanceStopWatch clock;
    program.StartProgram(clock);
    const double t = program.GetProgramTemperature(AtMinute(clock, 1e5));
    EXPECT_GE(t, 20);
    EXPECT_LE(t, 30);
    EXPECT_GT(program.CurrentExecutionRowStartTime(), 1e5 - 1e-3);
}

TEST(TemperatureProgram, LoopStartOutsideTheRowsRaisesWhenReached) {
    TTemperatureProgram program;
    // The three rows end at minute 15. Up to then, minute 5 lies on the 20→30 ramp and gives 25.
    // At 16 the last row needs the temperature of loop start 5, which does not exist, so the call
    // throws and the stored row stays 0.
    Fill(program, {{20, 10}, {30, 5}, {40, 5}}, true, 5);
    THighPerformanceStopWatch clock;
    program.StartProgram(clock);
    EXPECT_NEAR(program.GetProgramTemperature(AtMinute(clock, 5)), 25, 1e-6);
    EXPECT_THROW(program.GetProgramTemperature(AtMinute(clock, 16)), ERangeError);
    EXPECT_EQ(program.CurrentExecutionRow(), 0);   // nothing half-updated
    EXPECT_THROW(program.GetProgramTemperature(AtMinute(clock, 40)), ERangeError);

    // Loop on with one row and the default loop start 1.
    Fill(program, {{25, 10}}, true, 1);
    program.StartProgram(clock);
    EXPECT_THROW(program.GetProgramTemperature(AtMinute(clock, 0)), ERangeError);
    Fill(program, {{25, 10}, {30, 10}}, true, -1);
    program.StartProgram(clock);
    EXPECT_THROW(program.GetProgramTemperature(AtMinute(clock, 25)), ERangeError);

    TTemperatureProgram empty;
    empty.StartProgram(clock);
    // A program without rows cannot give any temperature.
    EXPECT_THROW(empty.GetProgramTemperature(AtMinute(clock, 1)), ERangeError);
}

TEST(TemperatureProgram, EvaluatingWithoutAClockOrBeforeItsStartIsAProgrammingError) {
    TTemperatureProgram program;
    Fill(program, {{20, 10}});
    THighPerformanceStopWatch clock;
    try {
        // No `StartProgram` yet: both overloads throw `EAssertionFailed`.
        program.GetProgramTemperature(AtMinute(clock, 1));
        FAIL() << "evaluated without a clock";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Program not started");
    }
    EXPECT_THROW(program.GetProgramTemperature(), EAssertionFailed);

    program.StartProgram(clock);
    // One representable time before the clock's start is refused, while the start itself gives the
    // first row's 20. NaN and infinite times are refused as well.
    const TDateTime justBefore = std::nextafter(AtMinute(clock, 0), -1e300);
    try {
        program.GetProgramTemperature(justBefore);
        FAIL() << "evaluated before the clock's start";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Cannot get temperature for times before program started");
    }
    EXPECT_EQ(program.GetProgramTemperature(AtMinute(clock, 0)), 20);
    EXPECT_THROW(program.GetProgramTemperature(NaN), EAssertionFailed);
    EXPECT_THROW(program.GetProgramTemperature(std::numeric_limits<double>::infinity()), EAssertionFailed);
}

TEST(TemperatureProgram, EvaluatesAtTheClocksCurrentTime) {
    TTemperatureProgram program, reference;
    Fill(program, {{0, 1}, {1e6, 1}});
    Fill(reference, {{0, 1}, {1e6, 1}});
    THighPerformanceStopWatch clock;
    // Both calls must see the same current time. The pause keeps `Now()` fixed, so the overload
    // without an argument can be compared with the one given `clock.Now()`.
    clock.Pause();   // the clock's "now" stays put while both are asked
    program.StartProgram(clock);
    reference.StartProgram(clock);
    EXPECT_EQ(program.GetProgramTemperature(), reference.GetProgramTemperature(clock.Now()));
    // The first row's ramp starts exactly at the clock's start.
    EXPECT_EQ(program.CurrentRamp().StartTime, clock.StartTime());
}

// ---- Block 2070

TEST(TemperatureProgram, WritesBlock2070ByteForByte) {
    TTemperatureProgram program;
    Fill(program, {{20, 10}, {30, 5}}, true, 1);
    EXPECT_EQ(BlockOf(program), LoopBlock);

    // Without loop the loop-start field is left out, whatever the loop start.
    Fill(program, {{20, 10}, {30, 5}}, false, 7);
    // Byte 4 is the loop flag. Bytes 5 to 8 are the loop start, which is left out of the block
    // when the loop is off.
    std::vector<std::uint8_t> noLoop = LoopBlock;
    noLoop[4] = 0x00;
    noLoop.erase(noLoop.begin() + 5, noLoop.begin() + 9);
    EXPECT_EQ(BlockOf(program), noLoop);

    // Without rows the arrays are left out.
    program.Clear();
    // The empty program's block: the four bytes of block id and version, the loop flag, and a row
    // count of zero.
    EXPECT_EQ(BlockOf(program), (std::vector<std::uint8_t>{0x16, 0x08, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TemperatureProgram, ReadsBlock2070WrittenByHand) {
    TTemperatureProgram program;
    TMemoryStream stream(LoopBlock);
    program.ReadDataFromStream(stream);
    EXPECT_EQ(RowsOf(program), (std::vector<std::pair<double, double>>{{20, 10}, {30, 5}}));
    EXPECT_TRUE(program.UseLoop());
    EXPECT_EQ(program.LoopStart(), 1);
    // The read consumes exactly the block and nothing after it.
    EXPECT_EQ(stream.Position(), stream.Size());

    // A block without loop keeps the default loop start.
    FillKnownGood(program);
    // Reading a block without rows or loop replaces the known-good program entirely, including its
    // loop start 2.
    TMemoryStream empty(std::vector<std::uint8_t>{0x16, 0x08, 0, 0, 0, 0, 0, 0, 0});
    program.ReadDataFromStream(empty);
    EXPECT_EQ(program.RowCount(), 0);
    EXPECT_FALSE(program.UseLoop());
    EXPECT_EQ(program.LoopStart(), 1);
}

TEST(TemperatureProgram, ArraysShorterThanTheRowsLeaveZerosLongerOnesDoNotCount) {
    // Three rows, one value in each array, then bytes of whatever follows the block.
    std::vector<std::uint8_t> shortArrays = {0x16, 0x08, 0, 0, 0, 0x03, 0, 0, 0,
                                             0x0B, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x40,
                                             0x0B, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x40};
    shortArrays.resize(shortArrays.size() + 40, 0xEE);
    TTemperatureProgram program;
    TMemoryStream stream(shortArrays);
    program.ReadDataFromStream(stream);
    EXPECT_EQ(RowsOf(program), (std::vector<std::pair<double, double>>{{20, 10}, {0, 0}, {0, 0}}));

    TTemperatureProgram three;
    Fill(three, {{20, 10}, {30, 5}, {40, 1}});
    std::vector<std::uint8_t> longArrays = BlockOf(three);
    // Byte 5 is the low byte of the row count in a block without loop. Setting it to 1 keeps only
    // the first row, although each array still holds three values.
    longArrays[5] = 0x01;   // one row counts
    TMemoryStream longStream(longArrays);
    program.ReadDataFromStream(longStream);
    EXPECT_EQ(RowsOf(program), (std::vector<std::pair<double, double>>{{20, 10}}));
}

TEST(TemperatureProgram, DamagedBlockRaisesAndLeavesTheProgramAsItWas) {
    struct Case {
        const char* what;
        std::size_t at;       // byte to change
        std::uint8_t value;
        bool cut;             // reads as a block that ends too early
    };
    // Offsets refer to `LoopBlock`. Byte 12 is the high byte of the row count, so 0x80 makes it
    // negative. Byte 10 makes the count 0x0102 = 258 rows, more than the bytes hold. Byte 15 makes
    // the first array claim 9 doubles. The two cases that run out of bytes throw `EReadError`, and
    // the others throw the parser's exception.
    const Case cases[] = {
        {"other block id", 0, 0x17, false},
        {"later version", 2, 0x01, false},
        {"loop flag neither 0 nor 1", 4, 0x02, false},
        {"negative row count", 12, 0x80, false},
        {"row count beyond the bytes", 10, 0x01, true},
        {"wrong array tag", 13, 0x0C, false},
        {"array count beyond the bytes", 15, 0x09, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = LoopBlock;
        bytes[c.at] = c.value;
        TTemperatureProgram program, before;
        FillKnownGood(program);
        FillKnownGood(before);
        TMemoryStream stream(bytes);
        if (c.cut)
            EXPECT_THROW(program.ReadDataFromStream(stream), EReadError);
        else
            EXPECT_THROW(program.ReadDataFromStream(stream), EFileParserException);
        ExpectSameProgram(program, before);
    }
}

TEST(TemperatureProgram, TruncatedBlockRaisesAtEveryLength) {
    // Every prefix shorter than the whole block, the empty one included, must throw, and none may
    // change the program.
    for (std::size_t length = 0; length < LoopBlock.size(); ++length) {
        SCOPED_TRACE(length);
        TTemperatureProgram program, before;
        FillKnownGood(program);
        FillKnownGood(before);
        TMemoryStream stream(std::vector<std::uint8_t>(LoopBlock.begin(), LoopBlock.begin() + length));
        EXPECT_THROW(program.ReadDataFromStream(stream), Exception);
        ExpectSameProgram(program, before);
    }
}

// ---- Files, registry, copies

TEST(TemperatureProgram, FileHoldsTheHeaderAndOneBlockAndReadsBack) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("ramp.plt");
    TTemperatureProgram program;
    Fill(program, {{20, 10}, {30, 5}}, true, 1);
    program.SaveToFile(name);

    std::ifstream raw(name, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // The file is the 24-byte header followed by exactly the block a stream gets.
    EXPECT_EQ(bytes, PlainProgramFile(LoopBlock));

    TTemperatureProgram read;
    read.ReadFromFile(name);
    ExpectSameProgram(read, program);

    // Saving again replaces the file and leaves nothing else beside it.
    Fill(program, {{5, 1}});
    program.SaveToFile(name);
    read.ReadFromFile(name);
    ExpectSameProgram(read, program);
    // The second save replaced the file in place: the folder holds one entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Root()), {}), 1);
}

// A ".plt" holding a value no program has is damaged: refused, the program as it was.
TEST(TemperatureProgram, AbsurdValuesInAFileAreRefusedAsDamaged) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("absurd.plt");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        TRow row;
        bool sound;
    };
    // The middle row takes the case's values. `SaveToFile` writes each of them, and only reading
    // judges them. A zero duration and −40 °C for 5e6 minutes are accepted. The others are
    // refused: NaN or huge temperatures, one below absolute zero, infinite, NaN or negative
    // durations, a duration so short that the slope overflows, and one of 1e12 minutes.
    const Case cases[] = {
        {"NaN temperature", {NaN, 10}, false},
        {"6.8e280 degrees", {6.8e280, 10}, false},
        {"below absolute zero", {-300, 10}, false},
        {"infinite duration", {20, inf}, false},
        {"NaN duration", {20, NaN}, false},
        {"negative duration", {20, -5}, false},
        {"a duration whose slope overflows", {20, 1e-310}, false},
        {"a duration of ages", {20, 1e12}, false},
        {"a step that takes no time", {20, 0}, true},
        {"cold and long", {-40, 5e6}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTemperatureProgram stored;
        Fill(stored, {{25, 10}, c.row, {30, 5}});
        stored.SaveToFile(name);
        TTemperatureProgram program, before;
        FillKnownGood(program);
        FillKnownGood(before);
        if (c.sound) {
            program.ReadFromFile(name);
            ExpectSameProgram(program, stored);
            continue;
        }
        EXPECT_THROW(program.ReadFromFile(name), EFileParserException);
        ExpectSameProgram(program, before);
    }
}

TEST(TemperatureProgram, BadFileRaisesAndLeavesTheProgramAsItWas) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("bad.plt");
    std::vector<std::uint8_t> otherId = PlainProgramFile(LoopBlock);
    otherId[20] = 0x41;   // file id 40001
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<std::uint8_t> whole = PlainProgramFile(LoopBlock);
    // A cut block, a header alone, a cut header, a wrong file id and an empty file each throw. A
    // missing file, below, does the same.
    const Case cases[] = {
        {"block cut short", std::vector<std::uint8_t>(whole.begin(), whole.end() - 3)},
        {"header only", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 24)},
        {"header cut short", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 10)},
        {"other file id", otherId},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(name, c.bytes);
        TTemperatureProgram program, before;
        FillKnownGood(program);
        FillKnownGood(before);
        EXPECT_THROW(program.ReadFromFile(name), Exception);
        ExpectSameProgram(program, before);
    }
    TTemperatureProgram program, before;
    FillKnownGood(program);
    FillKnownGood(before);
    EXPECT_THROW(program.ReadFromFile(folder.Path("missing.plt")), Exception);
    ExpectSameProgram(program, before);
}

TEST(TemperatureProgram, RegistryValueRoundTrip) {
    pellion::testing::TTempHome home;
    TTemperatureProgram program;
    Fill(program, {{20, 10}, {30, 5}}, true, 1);
    // The registry value holds the bare block, without a file header, as binary data named
    // "TemperatureProgram".
    program.SaveToRegistry(RegPath, "KmSettings");

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(RegPath + "KmSettings"));
    EXPECT_EQ(registry.GetDataType("TemperatureProgram"), TRegDataType::rdBinary);
    EXPECT_EQ(registry.ReadBinaryData("TemperatureProgram"), LoopBlock);

    TTemperatureProgram read;
    EXPECT_TRUE(read.ReadFromRegistry(RegPath, "KmSettings"));
    ExpectSameProgram(read, program);
}

TEST(TemperatureProgram, MissingOrEmptyRegistryValueAnswersFalseAndChangesNothing) {
    pellion::testing::TTempHome home;
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(RegPath + "Empty", true));
        // An empty binary value, a key without the value, and a key that does not exist each
        // return false.
        registry.WriteBinaryData("TemperatureProgram", {});
        ASSERT_TRUE(registry.OpenKey(RegPath + "Other", true));
        registry.WriteInteger("SomethingElse", 1);
        registry.CloseKey();
    }
    for (const char* section : {"Missing", "Empty", "Other"}) {
        SCOPED_TRACE(section);
        TTemperatureProgram program, before;
        FillKnownGood(program);
        FillKnownGood(before);
        EXPECT_FALSE(program.ReadFromRegistry(RegPath, section));
        ExpectSameProgram(program, before);
    }
}

TEST(TemperatureProgram, DamagedRegistryValueRaisesAndChangesNothing) {
    pellion::testing::TTempHome home;
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(RegPath + "Cut", true));
        // A binary value with its last 8 bytes cut throws `EReadError`. A string value throws
        // `ERegistryException`.
        registry.WriteBinaryData("TemperatureProgram", TBytesArray(LoopBlock.begin(), LoopBlock.end() - 8));
        ASSERT_TRUE(registry.OpenKey(RegPath + "Text", true));
        registry.WriteString("TemperatureProgram", "20;10");
        registry.CloseKey();
    }
    TTemperatureProgram program, before;
    FillKnownGood(program);
    FillKnownGood(before);
    EXPECT_THROW(program.ReadFromRegistry(RegPath, "Cut"), EReadError);
    ExpectSameProgram(program, before);
    // Only a missing or empty value answers false: a value of another kind is an error.
    EXPECT_THROW(program.ReadFromRegistry(RegPath, "Text"), ERegistryException);
    ExpectSameProgram(program, before);
}

TEST(TemperatureProgram, CopyTakesRowsAndLoopAndLeavesTheSourceAlone) {
    TTemperatureProgram source, target;
    Fill(source, {{20, 10}, {30, 5}, {40, 5}}, true, 2);
    FillKnownGood(target);
    target.AddRow(99, 99);
    // The target's four rows are replaced by the source's three, together with its loop settings.
    target.CopyAllAcqSettings(source);
    ExpectSameProgram(target, source);
    EXPECT_EQ(source.RowCount(), 3);

    // A copy without rows and loop clears the target.
    TTemperatureProgram empty;
    // Copying from an empty program resets the loop start to 1 and turns the loop off.
    target.CopyAllAcqSettings(empty);
    EXPECT_EQ(target.RowCount(), 0);
    EXPECT_FALSE(target.UseLoop());
    EXPECT_EQ(target.LoopStart(), 1);

    // A program copied onto itself stays as it was.
    source.CopyAllAcqSettings(source);
    EXPECT_EQ(RowsOf(source), (std::vector<std::pair<double, double>>{{20, 10}, {30, 5}, {40, 5}}));
}

// A new program taken over while an execution runs starts again from its first row, so the
// row of the old program is never looked up in the new one.
TEST(TemperatureProgram, ProgramTakenOverWhileRunningIsEvaluatedFromItsFirstRow) {
    TTemperatureProgram running, shorter;
    Fill(running, {{20, 10}, {30, 5}, {40, 5}, {50, 5}});
    Fill(shorter, {{10, 2}, {12, 100}});
    THighPerformanceStopWatch clock;
    running.StartProgram(clock);
    // At minute 22 the four rows (0–10, 10–15, 15–20, 20–25) put execution in row 3. After the
    // copy, the two-row program runs from row 0 against the same clock start: row 0 ends at minute
    // 2, and row 1, the last, holds 12 from then on.
    running.GetProgramTemperature(AtMinute(clock, 22));
    ASSERT_EQ(running.CurrentExecutionRow(), 3);
    running.CopyAllAcqSettings(shorter);
    EXPECT_NEAR(running.GetProgramTemperature(AtMinute(clock, 22)), 12, 1e-9);
    EXPECT_EQ(running.CurrentExecutionRow(), 1);
}
