// The program's rows as the window shows and edits them.

#include "fluidics/UDispAutoProc.h"

#include "fluidics/tests/AutoPgrmTestFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Each row holds its step through FProgram, and FRows holds the rows by shared pointer; BuildRows
// must run before any RowAt call, since RowAt does no bounds check.
class DispAutoProc : public AutoPgrmTest {
protected:
    // Rows as the window builds them: a sample, then a loop's begin row, its sample one level
    // deeper, and its end row.
    void BuildRows() {
        FProgram.Add(Sample(1, 3, 0.1, 300));
        FProgram.Add(Loop(4, Sample(2, 4, 0.25, 90)));
        // The cast relies on Items(1) being the loop added just above; a change to the add order
        // would make it a wrong downcast.
        auto& loop = static_cast<TLoopProcs&>(FProgram.Items(1));
        // The lambdas capture by reference but are called at once inside Row, so nothing they
        // capture has to outlive this method.
        FRows.Add(Row([&](TDispAutoProc& R) { R.SetProc(FProgram.Items(0)); }, 0));
        FRows.Add(Row([&](TDispAutoProc& R) { R.SetProcs(loop, true); }, 0));
        FRows.Add(Row([&](TDispAutoProc& R) { R.SetProc(loop.Items(0)); }, 1));
        FRows.Add(Row([&](TDispAutoProc& R) { R.SetProcs(loop, false); }, 0));
    }

    // Sets the depth, then lets the caller attach a step, and returns a shared pointer because
    // steps and events keep only a weak reference to their row.
    template <class F>
    static TDispAutoProcPtr Row(F Set, std::int32_t Depth) {
        auto row = std::make_shared<TDispAutoProc>();
        row->SetSubDepth(Depth);
        Set(*row);
        return row;
    }

    TDispAutoProc& RowAt(std::int32_t I) const { return *FRows.Items(I); }

    TLiqAutoPgrm FProgram;
    TDispAutoProcList FRows;
};

} // namespace

// Each depth level adds two leading spaces: depth 1 gives "  (Rack 2, Row 4)" and depth 2 gives
// four spaces before "End".
TEST_F(DispAutoProc, NamesAreIndentedTwoSpacesPerLevel) {
    BuildRows();
    EXPECT_EQ(RowAt(0).Name(), "(Rack 1, Row 3)");
    EXPECT_EQ(RowAt(1).Name(), "Begin");
    EXPECT_EQ(RowAt(2).Name(), "  (Rack 2, Row 4)");
    EXPECT_EQ(RowAt(3).Name(), "End");
    RowAt(3).SetSubDepth(2);
    EXPECT_EQ(RowAt(3).Name(), "    End");

    TDispAutoProc loopRow;
    auto loop = Loop(2, Sample(1, 1));
    auto held = std::make_shared<TDispAutoProc>();
    // SetProc on a loop gives a single row named "Loop" of type ptLoopProcs, not the Begin/End
    // pair that SetProcs builds.
    held->SetProc(*loop);
    EXPECT_EQ(held->ProcType(), ptLoopProcs);
    EXPECT_EQ(held->Name(), "Loop");
}

TEST_F(DispAutoProc, ParameterTablesOfEachKindOfRow) {
    BuildRows();
    struct Case {
        std::int32_t row;
        std::vector<std::string> names;
        std::vector<std::string> values;
    };
    // Each sample row's volume equals its speed times its time: 100 ul/min × 5 min = 500 ul, and
    // 250 ul/min × 1.5 min = 375 ul.
    const Case cases[] = {
        {0, {"Rack", "Row", "Volume", "Pump time", "Pump speed"}, {"1", "3", "500 ul", "5 min", "100 ul/min"}},
        {2, {"Rack", "Row", "Volume", "Pump time", "Pump speed"}, {"2", "4", "375 ul", "01:30", "250 ul/min"}},
        {1, {"Loop"}, {"4"}},
        {3, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        TDispAutoProc& row = RowAt(c.row);
        ASSERT_EQ(row.ParamCount(), std::int32_t(c.names.size()));
        for (std::int32_t i = 0; i < row.ParamCount(); ++i) {
            EXPECT_EQ(row.ParamName(i), c.names[std::size_t(i)]);
            EXPECT_EQ(row.GetParam(i), c.values[std::size_t(i)]);
        }
        // Reading one past the last parameter throws ERangeError, even on the end row, which has
        // none.
        EXPECT_THROW(row.GetParam(row.ParamCount()), ERangeError);
    }
    // ParamName past the end returns an empty string instead of throwing, unlike GetParam.
    EXPECT_EQ(RowAt(3).ParamName(0), "");
}

TEST_F(DispAutoProc, EditsGoToTheStepAndABadTextChangesNothing) {
    BuildRows();
    TDispAutoProc& sample = RowAt(0);
    sample.SetParam(0, "2");
    sample.SetParam(1, "7");
    sample.SetParam(4, "200 ul");  // ml/min
    sample.SetParam(3, "2 min");
    EXPECT_EQ(sample.GetParam(0), "2");
    EXPECT_EQ(sample.GetParam(1), "7");
    EXPECT_EQ(sample.GetParam(4), "200 ul/min");
    EXPECT_EQ(sample.GetParam(3), "2 min");
    sample.SetParam(2, "100 ul");  // the volume sets the time at this speed
    // At 200 ul/min, 100 ul takes 0.5 min, so the time reads "30 s".
    EXPECT_EQ(sample.GetParam(3), "30 s");

    // The stored bytes are snapshotted so the test can show that text which fails to parse leaves
    // the step unchanged.
    const std::vector<std::uint8_t> before = BytesOf(*sample.Proc());
    EXPECT_ANY_THROW(sample.SetParam(0, "two"));
    EXPECT_ANY_THROW(sample.SetParam(3, "soon"));
    EXPECT_EQ(BytesOf(*sample.Proc()), before);

    // Parameter 0 of a begin row is the loop count, so this edit reaches the TLoopProcs itself.
    RowAt(1).SetParam(0, "9");
    EXPECT_EQ(static_cast<TLoopProcs&>(FProgram.Items(1)).LoopCount(), 9);
    EXPECT_EQ(RowAt(2).GetParam(0), "2");  // the loop's own step is untouched
}

TEST_F(DispAutoProc, AnUnsetRowRefusesEverything) {
    TDispAutoProc row;
    try {
        (void)row.Name();
        FAIL() << "no exception";
    } catch (const Exception& E) {
        // Name throws with "Unknown Proc Type", while each call below throws with the lower-case
        // "Unknown proc type".
        EXPECT_EQ(E.Message(), "Unknown Proc Type");
    }
    const std::function<void()> calls[] = {
        [&] { (void)row.ParamCount(); },
        [&] { (void)row.ParamName(0); },
        [&] { (void)row.GetParam(0); },
        [&] { row.SetParam(0, "1"); },
        [&] { (void)row.GetCloneProc(); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), "Unknown proc type");
        }
    }
}

TEST_F(DispAutoProc, ACloneEqualsItsSourceAndIsItsOwn) {
    BuildRows();
    auto& sample = static_cast<TAutoDoSample&>(FProgram.Items(0));
    // A flag is set away from its default so that the byte comparison also covers it.
    sample.SetRinseBefore(true);
    for (std::int32_t i : {0, 1, 2, 3}) {
        SCOPED_TRACE(i);
        const std::unique_ptr<TCustomAutoProc> clone = RowAt(i).GetCloneProc();
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone.get(), RowAt(i).Proc());
        EXPECT_EQ(clone->ProcType(), RowAt(i).Proc()->ProcType());
        EXPECT_EQ(BytesOf(*clone), BytesOf(*RowAt(i).Proc()));
    }
    auto clone = RowAt(1).GetCloneProc();
    // Changing the clone leaves the program's loop count at 4, which shows the clone shares no
    // state with its source.
    static_cast<TLoopProcs&>(*clone).SetLoopCount(1);
    EXPECT_EQ(static_cast<TLoopProcs&>(FProgram.Items(1)).LoopCount(), 4);
}

TEST_F(DispAutoProc, StepsAndEventsHoldTheirRowOnlyWeakly) {
    BuildRows();
    EXPECT_EQ(FProgram.Items(0).Displayer().lock(), FRows.Items(0));
    EXPECT_EQ(FProgram.Items(1).Displayer().lock(), FRows.Items(1));  // the begin row, not the end row
    TLiqPgrmEvent kept;
    kept.Displayer = FProgram.Items(0).Displayer();
    // Clearing the list drops the only strong references, so the weak ones in the step and in the
    // event expire.
    FRows.Clear();
    EXPECT_TRUE(FProgram.Items(0).Displayer().expired());
    EXPECT_EQ(kept.Displayer.lock(), nullptr);
}

TEST_F(DispAutoProc, StoredNamesGoBackToTheRacksAndErrorsComeFromTheStep) {
    TApfBytes bytes;
    bytes.Sample(1, 3, 0.1, 300, "Buffer");
    auto sample = std::make_unique<TAutoDoSample>();
    sample->ReadFromStream(bytes.Rewound(), true);
    FProgram.Add(std::move(sample));
    FProgram.Add(Sample(9, 1));  // no such rack
    FRows.Add(Row([&](TDispAutoProc& R) { R.SetProc(FProgram.Items(0)); }, 0));
    FRows.Add(Row([&](TDispAutoProc& R) { R.SetProc(FProgram.Items(1)); }, 0));
    EXPECT_EQ(Rack(1).SampleName(3), "");
    // The name "Buffer", read from the stream into the step, is written back to sample 3 of rack
    // 1.
    FRows.SetStoredNamesToSamples();
    EXPECT_EQ(Rack(1).SampleName(3), "Buffer");

    std::string error;
    EXPECT_FALSE(RowAt(0).HasError(error));
    // The error text comes from the step, which names rack 9 in a program that has no such rack.
    EXPECT_TRUE(RowAt(1).HasError(error));
    EXPECT_EQ(error, "Invalid Rack in program");
}
