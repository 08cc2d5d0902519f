/*
 * Exercises the checks, volume arithmetic and tree rules of auto-program steps through the
 * AutoPgrmTest fixture, whose Sample and Loop helpers build steps on the fixture's rack bed.
 * Samples are checked one field at a time, and each test reads only the first message HasError
 * returns, so the order of the cases matters. Loops and the whole program then push rinsing down,
 * keep their own counts, and add checks on the last step, on an empty trailing loop, and on the
 * run's prime and rinse vials. The last test reads a sample block from bytes to show how a stored
 * name reaches the rack.
 */
#include "fluidics/UAutoProgrammer.h"

#include "fluidics/tests/AutoPgrmTestFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;
using pellion::testing::AutoPgrmTest;

namespace {

// Folds HasError's out-parameter and its result into one string, so a case table can compare a
// clean step with the literal "no error"; the error text is used only when HasError returns true.
std::string ErrorOf(TCustomAutoProc& Proc) {
    std::string error;
    return Proc.HasError(error) ? error : std::string("no error");
}

} // namespace

// ---- a step's checks, in their order

TEST_F(AutoPgrmTest, SampleChecksReportTheFirstFaultInTheirOrder) {
    // One sample per row: rack and row pick the vial, rinseBefore is set after construction, and
    // error is the single message expected back, which is that of the first check to fail.
    struct Case {
        const char* what;
        std::int32_t rack, row;
        bool rinseBefore;
        double speed, pumpTime;
        const char* error;
    };
    // Paired rows show the order of the checks: a bad vial is reported before a bad speed, a too
    // large speed before a too short time, and a too short time before a backwards speed. Row 20
    // of rack 1 is refused only when the step rinses before it. The bounds are 0.579 for speed,
    // where 0.58 fails in either sign, and 0.1 s for pump time.
    const Case cases[] = {
        {"valid", 1, 1, false, 0.1, 300, "no error"},
        {"rack 0", 0, 1, false, 0.1, 300, "Invalid Rack in program"},
        {"rack 6, off the bed", 6, 1, false, 0.1, 300, "Invalid Rack in program"},
        {"empty position", 3, 1, false, 0.1, 300, "Invalid Rack in program"},
        {"row 0", 1, 0, false, 0.1, 300, "Invalid Rack in program"},
        {"row beyond a 345", 2, 12, false, 0.1, 300, "Invalid Rack in program"},
        {"last row of a 345", 2, 11, false, 0.1, 300, "no error"},
        {"bad vial before a bad speed", 0, 1, false, 9.0, 0.01, "Invalid Rack in program"},
        {"rinse vial with rinsing", 1, 20, true, 0.1, 300, "Sample can not be Rinse Position in program"},
        {"rinse vial without rinsing", 1, 20, false, 0.1, 300, "no error"},
        {"too fast", 1, 1, false, 0.58, 300, "Pump speed too large in program"},
        {"too fast backwards", 1, 1, false, -0.58, 300, "Pump speed too large in program"},
        {"at the maximum", 1, 1, false, 0.579, 300, "no error"},
        {"too fast before too short", 1, 1, false, 0.58, 0.05, "Pump speed too large in program"},
        {"0.05 s", 1, 1, false, 0.1, 0.05, "Too short Dispense Time in program"},
        {"0.1 s", 1, 1, false, 0.1, 0.1, "no error"},
        {"backwards", 1, 1, false, -0.1, 300, "Negative pump speed in program"},
        {"too short before backwards", 1, 1, false, -0.1, 0.05, "Too short Dispense Time in program"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case's name, since every case shares the one EXPECT line.
        SCOPED_TRACE(c.what);
        auto sample = Sample(c.rack, c.row, c.speed, c.pumpTime);
        // Set after Sample builds the step, because the rinse-position check depends on it.
        sample->SetRinseBefore(c.rinseBefore);
        EXPECT_EQ(ErrorOf(*sample), c.error);
    }
}

// An error set on the step by hand is returned in place of its own checks; SetNoError drops it,
// and the rack-0 fault beneath shows again.
TEST_F(AutoPgrmTest, AnAttachedErrorWinsUntilItIsCleared) {
    auto sample = Sample(0, 1);
    sample->SetError("Marked by the window");
    EXPECT_EQ(ErrorOf(*sample), "Marked by the window");
    sample->SetNoError();
    EXPECT_EQ(ErrorOf(*sample), "Invalid Rack in program");
}

TEST_F(AutoPgrmTest, AStepBelowThePumpsMinimumOnlyPausesIt) {
    struct Case {
        double speed;
        bool pause;
    };
    // 0.99 x 0.00579 = 0.0057321
    for (const Case& c : {Case{0, true}, Case{0.0057, true}, Case{-0.0057, true}, Case{0.0058, false},
                          Case{-0.0058, false}, Case{0.1, false}}) {
        // The cutoff is on magnitude: ±0.0057 pauses and ±0.0058 pumps, so a backwards step is
        // judged the same as a forwards one.
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(Sample(1, 1, c.speed)->IsPausePumpProc(), c.pause);
    }
}

// A run judges its steps by its own pump, not by whatever pump is current meanwhile.
TEST_F(AutoPgrmTest, APauseStepIsJudgedByThePumpGiven) {
    auto syringe = MakePump<TUniventorPump>();  // 40 ml over 75 mm: minimum 0.0032 ml/min
    // 0.004 lies between the two pumps' minimums, so the result depends only on which pump is
    // passed in.
    const auto step = Sample(1, 1, 0.004);
    EXPECT_TRUE(step->IsPausePumpProc());  // below the current Ismatec's 0.00573
    EXPECT_FALSE(step->IsPausePumpProc(syringe.get()));
}

// A named vial gives its name with its position, an unnamed valid vial gives only its position,
// and an empty rack position gives a fixed marker.
TEST_F(AutoPgrmTest, AStepIsNamedAfterItsVial) {
    Rack(1).SetSampleName(4, "Buffer");
    EXPECT_EQ(Sample(1, 4)->Name(), "Buffer (1:4)");
    EXPECT_EQ(Sample(1, 5)->Name(), "(Rack 1, Row 5)");
    EXPECT_EQ(Sample(3, 1)->Name(), "INVALID SAMPLE");
}

// ---- volume

TEST_F(AutoPgrmTest, VolumeIsSpeedTimesPumpTimeToTheMillilitre) {
    // Volume is speed times pump time in minutes, rounded to a thousandth: 0.1 x 300/60 = 0.5, 0.1
    // x 1/60 = 0.00167 which rounds to 0.002, and a speed of -0.2 gives -0.2.
    struct Case {
        double speed, pumpTime, volume;
    };
    for (const Case& c : {Case{0.1, 300, 0.5}, Case{0.1, 1, 0.002}, Case{-0.2, 60, -0.2}}) {
        // Folds speed and the second value into one number, so the trace tells which case failed.
        SCOPED_TRACE(c.speed * 1000 + c.pumpTime);
        EXPECT_DOUBLE_EQ(Sample(1, 1, c.speed, c.pumpTime)->Volume(), c.volume);
    }
}

TEST_F(AutoPgrmTest, SettingAVolumeSetsThePumpTimeToATenthOfASecond) {
    struct Case {
        double speed, volume, pumpTime;
    };
    // Pump time becomes volume/speed in seconds, rounded to a tenth: 0.25/0.1 x 60 = 150, and
    // 0.1/0.7 x 60 = 8.571 rounds to 8.6. A negative volume gives zero time, and a zero speed
    // leaves the earlier 300 s; the speed itself never changes.
    for (const Case& c : {Case{0.1, 0.25, 150.0}, Case{0.7, 0.1, 8.6}, Case{0.1, -1.0, 0.0}, Case{0.0, 0.25, 300.0}}) {
        SCOPED_TRACE(c.speed * 1000 + c.volume);
        auto sample = Sample(1, 1, c.speed, 300);
        sample->SetVolume(c.volume);
        EXPECT_DOUBLE_EQ(sample->PumpTime(), c.pumpTime);
        EXPECT_DOUBLE_EQ(sample->Speed(), c.speed);
    }
}

// ---- the tree

TEST_F(AutoPgrmTest, ALoopPushesItsRinsingDownToEverySampleBelowIt) {
    TLiqAutoPgrm program;
    auto inner = Loop(2, Sample(1, 2));
    inner->SetUseRinse(false);
    // A reference taken before the move, which the test keeps using after the program takes
    // ownership of the loop.
    TLoopProcs& innerRef = *inner;
    program.Add(Sample(1, 1));
    program.Add(std::move(inner));

    // The program's SetUseRinse sets RinseBefore on each sample at any depth, yet leaves a nested
    // loop's own UseRinse as it was.
    program.SetUseRinse(true);
    EXPECT_TRUE(static_cast<TAutoDoSample&>(program.Items(0)).RinseBefore());
    EXPECT_TRUE(static_cast<TAutoDoSample&>(innerRef.Items(0)).RinseBefore());
    EXPECT_FALSE(innerRef.UseRinse());  // the inner loop's own setting stays

    innerRef.Add(Sample(1, 3));  // the inner loop pushes its own
    EXPECT_FALSE(static_cast<TAutoDoSample&>(innerRef.Items(1)).RinseBefore());
    program.Insert(0, Sample(1, 4));  // the program pushes through everything
    EXPECT_TRUE(static_cast<TAutoDoSample&>(innerRef.Items(1)).RinseBefore());
    EXPECT_TRUE(static_cast<TAutoDoSample&>(program.Items(0)).RinseBefore());

    program.SetUseRinse(false);
    // A RinseBefore set by hand lasts only until the program next pushes its setting down, as
    // Initialize does here.
    static_cast<TAutoDoSample&>(program.Items(1)).SetRinseBefore(true);
    program.Initialize();
    EXPECT_FALSE(static_cast<TAutoDoSample&>(program.Items(1)).RinseBefore());
}

TEST_F(AutoPgrmTest, StepsAreInsertedDeletedAndClearedByIndex) {
    TLoopProcs loop;
    loop.Add(Sample(1, 1));
    loop.Add(Sample(1, 3));
    loop.Insert(1, Sample(1, 2));
    loop.Insert(3, Sample(1, 4));
    ASSERT_EQ(loop.ProcCount(), 4);
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<TAutoDoSample&>(loop.Items(i)).Row(), i + 1);
    // Insert accepts 0 to ProcCount inclusive, while Items and Delete accept only up to ProcCount
    // - 1; each failing call leaves all four steps in place.
    EXPECT_THROW(loop.Insert(5, Sample(1, 5)), ERangeError);
    EXPECT_THROW(loop.Insert(-1, Sample(1, 5)), ERangeError);
    // A null step is refused by an assertion, not by a range error.
    EXPECT_THROW(loop.Add(nullptr), EAssertionFailed);
    EXPECT_THROW(loop.Items(4), ERangeError);
    EXPECT_THROW(loop.Delete(4), ERangeError);
    EXPECT_EQ(loop.ProcCount(), 4);

    loop.Delete(0);
    EXPECT_EQ(static_cast<TAutoDoSample&>(loop.Items(0)).Row(), 2);
    // Clear resets the loop count to 1 as well as removing the steps.
    loop.SetLoopCount(5);
    loop.Clear();
    EXPECT_EQ(loop.ProcCount(), 0);
    EXPECT_EQ(loop.LoopCount(), 1);
}

TEST_F(AutoPgrmTest, ALoopCountBelowOneIsOne) {
    TLoopProcs loop;
    // Zero and negative counts become 1; the earlier value is not kept.
    for (std::int32_t count : {0, -3}) {
        loop.SetLoopCount(count);
        EXPECT_EQ(loop.LoopCount(), 1);
    }
    loop.SetLoopCount(7);
    EXPECT_EQ(loop.LoopCount(), 7);
}

TEST_F(AutoPgrmTest, ALoopReportsTheFirstStepBelowItWithAnError) {
    // Steps are checked depth-first in their order, so the rack-0 sample in the nested loop is
    // reported before the too-fast sample after it; an error set on the loop itself wins over
    // both.
    auto loop = Loop(1, Sample(1, 1), Loop(1, Sample(0, 1)), Sample(1, 1, 9.0));
    EXPECT_EQ(ErrorOf(*loop), "Invalid Rack in program");
    loop->SetError("Own");
    EXPECT_EQ(ErrorOf(*loop), "Own");
}

// ---- the program's checks

TEST_F(AutoPgrmTest, ATrailingEmptyLoopIsAnErrorAttachedToIt) {
    TLiqAutoPgrm program;
    auto inner = Loop(1);
    TLoopProcs& innerRef = *inner;
    auto middle = Loop(2, Sample(1, 1), std::move(inner));
    TLoopProcs& middleRef = *middle;
    program.Add(Sample(1, 2));
    program.Add(std::move(middle));

    // Checking the program attaches the message to the empty innermost loop that ends it, not to
    // the loop holding that loop and not to the program.
    EXPECT_EQ(ErrorOf(program), "Loop cannot be empty");
    EXPECT_TRUE(innerRef.HasSetError());
    EXPECT_EQ(innerRef.SetErrorString(), "Loop cannot be empty");
    EXPECT_FALSE(middleRef.HasSetError());
    EXPECT_FALSE(program.HasSetError());

    // Once that loop has a step, the next check passes and removes the error it had attached.
    innerRef.Add(Sample(1, 3));
    EXPECT_EQ(ErrorOf(program), "no error");
    EXPECT_FALSE(innerRef.HasSetError());  // the check clears what it attached before
}

// Only an empty loop that is the last step counts; one followed by a sample passes.
TEST_F(AutoPgrmTest, AnEmptyLoopBeforeTheLastStepIsNoError) {
    TLiqAutoPgrm program;
    program.Add(Loop(1));
    program.Add(Sample(1, 1));
    EXPECT_EQ(ErrorOf(program), "no error");
}

TEST_F(AutoPgrmTest, TheLastSampleMustPump) {
    TLiqAutoPgrm program;
    auto last = Sample(1, 2, 0);
    TAutoDoSample& lastRef = *last;
    program.Add(Sample(1, 1, 0));  // a pause before the end is allowed
    program.Add(Loop(3, std::move(last)));
    // Zero speed is refused on the final sample even inside a loop, and the error is attached to
    // that sample alone.
    EXPECT_EQ(ErrorOf(program), "Last sample cannot have 0 pump speed");
    EXPECT_TRUE(lastRef.HasSetError());
    EXPECT_FALSE(static_cast<TAutoDoSample&>(program.Items(0)).HasSetError());
}

TEST_F(AutoPgrmTest, TheProgramReportsAStepErrorBeforeItsEnding) {
    TLiqAutoPgrm program;
    program.Add(Sample(3, 1));
    program.Add(Loop(1));
    // The step's invalid vial is reported ahead of the trailing-empty-loop error.
    EXPECT_EQ(ErrorOf(program), "Invalid Rack in program");
}

// What the run uses besides its steps: the prime vial and speed, the rinse position when a step
// rinses; and a pump time no volume limit can reach is refused like a too short one.
TEST_F(AutoPgrmTest, TheRunsOwnVialsSpeedAndTimesAreChecked) {
    struct Case {
        const char* what;
        std::int32_t primeRack, primeRow;
        double primeSpeed;
        std::int32_t rinseRack, rinseRow;
        bool rinsing;
        double pumpTime;
        const char* error;
    };
    // Rinse 0:0 passes only because no step rinses. A prime speed must be above zero and at most
    // the pump's limit, and a pump time so large that no volume limit can reach it is refused,
    // while 100 days in seconds passes.
    const Case cases[] = {
        {"valid", 1, 1, 0.3, 1, 20, true, 300, "no error"},
        {"prime on an empty position", 3, 1, 0.3, 1, 20, true, 300, "Invalid prime position in program"},
        {"prime off the bed", 9, 1, 0.3, 1, 20, true, 300, "Invalid prime position in program"},
        {"prime row beyond the rack", 1, 21, 0.3, 1, 20, true, 300, "Invalid prime position in program"},
        {"prime too fast", 1, 1, 0.6, 1, 20, true, 300, "Prime speed out of range in program"},
        {"prime stands still", 1, 1, 0, 1, 20, true, 300, "Prime speed out of range in program"},
        {"prime backwards", 1, 1, -0.3, 1, 20, true, 300, "Prime speed out of range in program"},
        {"rinse 1:25 on a 20-row rack", 1, 1, 0.3, 1, 25, true, 300, "Invalid rinse position in program"},
        {"rinse on an empty position", 1, 1, 0.3, 3, 1, true, 300, "Invalid rinse position in program"},
        {"no rinse position, nothing rinses", 1, 1, 0.3, 0, 0, false, 300, "no error"},
        {"pump time beyond reach", 1, 1, 0.3, 1, 20, true, 1.7e301, "Too long Dispense Time in program"},
        {"100 days", 1, 1, 0.3, 1, 20, true, 8640000, "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rinse position is held by the shared liquid handler, so it is set before each
        // program is built and checked.
        LiqHndlr().SetRinseRack(c.rinseRack);
        LiqHndlr().SetRinseRow(c.rinseRow);
        TLiqAutoPgrm program;
        program.SetPrimeRack(c.primeRack);
        program.SetPrimeRow(c.primeRow);
        program.SetPrimeSpeed(c.primeSpeed);
        // The step at 2:1 is itself valid, so only the run's own settings can fail.
        program.Add(Sample(2, 1, 0.1, c.pumpTime));
        program.SetUseRinse(c.rinsing);
        EXPECT_EQ(ErrorOf(program), c.error);
    }
}

// With no steps there is no last sample and no trailing loop to check.
TEST_F(AutoPgrmTest, AnEmptyProgramPasses) {
    TLiqAutoPgrm program;
    EXPECT_EQ(ErrorOf(program), "no error");
}

// ---- stored names

TEST_F(AutoPgrmTest, AStoredNameNamesItsVialOnlyWhenThereIsOne) {
    Rack(1).SetSampleName(5, "Old");
    pellion::testing::TApfBytes bytes;
    // Builds a version-3 sample block by hand: rinse flag, speed, pump time, rack 1, row 5 and a
    // wide-string name.
    bytes.Header(DoSampleBID, 3).B(0).D(0.1).D(300).I32(1).I32(5).Wide("From file");
    TAutoDoSample sample;
    sample.ReadFromStream(bytes.Rewound(), true);
    EXPECT_EQ(sample.StoredName(), "From file");
    EXPECT_EQ(Rack(1).SampleName(5), "Old");  // reading alone does not name the vial
    // Only SetStoredNameToSample writes the stored name onto the rack.
    sample.SetStoredNameToSample();
    EXPECT_EQ(Rack(1).SampleName(5), "From file");

    sample.SetRack(6);  // off the bed: nothing, and no range error
    EXPECT_NO_THROW(sample.SetStoredNameToSample());
    // Rack 3 is an empty position, and this call too does nothing and does not throw.
    sample.SetRack(3);
    EXPECT_NO_THROW(sample.SetStoredNameToSample());

    auto unnamed = Sample(1, 5);  // no stored name: the vial keeps its own
    unnamed->SetStoredNameToSample();
    EXPECT_EQ(Rack(1).SampleName(5), "From file");
}
