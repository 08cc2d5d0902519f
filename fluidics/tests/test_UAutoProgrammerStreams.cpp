/*
 * Checks the program file format through whole-file saves and loads, byte blocks built by hand
 * with TApfBytes, and the fixture's file helpers. A golden byte table holds one program with every
 * field set, and that program must be written byte for byte and must also read back to the same
 * fields and bytes. Older block versions, loop templates, foreign blocks, legacy step ids, cut
 * files, deep nesting and oversized step counts are then fed in. After a failed load, the target
 * program's serialized bytes must be unchanged. The derived fixture names two vials so that stored
 * names show up in the bytes.
 */
#include "fluidics/UAutoProgrammer.h"

#include "fluidics/tests/AutoPgrmTestFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pellion;
using pellion::testing::AutoPgrmTest;
using pellion::testing::TApfBytes;

namespace {

// A program with every field away from its default: prime vial 2:3 at 0.5 ml/min, rinse time
// 7 s, air after the last sample; a sample at the named vial 1:2 (0.25 ml/min, 60 s), then a
// loop (x3, rinsing) with a sample at 2:11 that is too fast, so its vial's name is not stored.
const std::vector<std::uint8_t> GoldenProgram = {
    'V', 'e', 'l', 't', 'r', 'i', 'x', ' ', 'A', 'u', 't', 'o', 'P', 'r', 'o', 'g', 'r', 'a', 'm',
    0x01, 0x93, 0x03, 0x00,                          // file id 234241
    0x2C, 0x20, 0x02, 0x00,                          // program block 8236, version 2
    0x02, 0x00, 0x00, 0x00,                          // PrimeRack
    0x03, 0x00, 0x00, 0x00,                          // PrimeRow
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // PrimeSpeed 0.5
    0x00,                                            // StopPumpOnTerminate
    0x07, 0x00, 0x00, 0x00,                          // DefaultRinseTime
    0x01,                                            // PumpAirAfterLastSample
    0x29, 0x20, 0x01, 0x00,                          // loop block 8233, version 1
    0x02, 0x00, 0x00, 0x00,                          // two steps
    0x01, 0x00, 0x00, 0x00,                          // LoopCount
    0x00,                                            // UseRinse
    0x2B, 0x20, 0x03, 0x00,                          // sample block 8235, version 3
    0x00,                                            // RinseBefore
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F,  // Speed 0.25
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4E, 0x40,  // PumpTime 60
    0x01, 0x00, 0x00, 0x00,                          // Rack
    0x02, 0x00, 0x00, 0x00,                          // Row
    0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 'A', 0x00, 'b', 0x00,  // the vial's name, UTF-16
    0x29, 0x20, 0x01, 0x00,                          // loop block
    0x01, 0x00, 0x00, 0x00,                          // one step
    0x03, 0x00, 0x00, 0x00,                          // LoopCount
    0x01,                                            // UseRinse
    0x2B, 0x20, 0x03, 0x00,                          // sample block
    0x00,                                            // RinseBefore: the program's rinsing wins
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40,  // Speed 5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x40,  // PumpTime 30
    0x02, 0x00, 0x00, 0x00,                          // Rack
    0x0B, 0x00, 0x00, 0x00,                          // Row
    0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,              // no name: the step has an error
};

// Sets each field the golden table holds to the same value, so the saved file can be compared byte
// for byte; the loop's sample runs at speed 5, which is past the maximum, and that is why its name
// is written empty.
void BuildGoldenProgram(TLiqAutoPgrm& Program) {
    Program.SetPrimeRack(2);
    Program.SetPrimeRow(3);
    Program.SetPrimeSpeed(0.5);
    Program.SetStopPumpOnTerminate(false);
    Program.SetDefaultRinseTime(7);
    Program.SetPumpAirAfterLastSample(true);
    // The fixture's static helpers are used because this function sits outside any test.
    Program.Add(AutoPgrmTest::Sample(1, 2, 0.25, 60));
    auto loop = AutoPgrmTest::Loop(3, AutoPgrmTest::Sample(2, 11, 5.0, 30));
    loop->SetUseRinse(true);
    Program.Add(std::move(loop));
}

// A program unlike the golden one, to see that a failed load leaves it alone.
void BuildOtherProgram(TLiqAutoPgrm& Program) {
    // Every value differs from the golden program, including the program's own loop count of 4, so
    // any partial load would show in the bytes.
    Program.SetPrimeRack(4);
    Program.SetPrimeRow(9);
    Program.SetPrimeSpeed(0.2);
    Program.Add(AutoPgrmTest::Sample(1, 7, 0.3, 40));
    Program.Add(AutoPgrmTest::Loop(2, AutoPgrmTest::Sample(1, 8)));
    Program.SetLoopCount(4);
}

} // namespace

// Names vials 1:2 and 2:11 before each test: the first name ends up in the golden file, and the
// second is left out because that step is invalid.
class AutoPgrmFileTest : public AutoPgrmTest {
protected:
    void SetUp() override {
        AutoPgrmTest::SetUp();
        Rack(1).SetSampleName(2, "Ab");
        Rack(2).SetSampleName(11, "Not stored");
    }
};

// ---- the file as it is

TEST_F(AutoPgrmFileTest, AProgramIsSavedByteForByte) {
    TLiqAutoPgrm program;
    BuildGoldenProgram(program);
    // Saving must reproduce the table exactly, including the header text and the block versions.
    program.SaveToFile(Path("golden.apf"));
    EXPECT_EQ(ReadFile(Path("golden.apf")), GoldenProgram);
}

TEST_F(AutoPgrmFileTest, AProgramReadsBackToTheSameProgram) {
    TLiqAutoPgrm program;
    // WriteFile puts the bytes on disk and returns the path that LoadFromFile takes.
    program.LoadFromFile(WriteFile("golden.apf", GoldenProgram));
    EXPECT_EQ(program.PrimeRack(), 2);
    EXPECT_EQ(program.PrimeRow(), 3);
    EXPECT_DOUBLE_EQ(program.PrimeSpeed(), 0.5);
    EXPECT_FALSE(program.StopPumpOnTerminate());
    EXPECT_EQ(program.DefaultRinseTime(), 7);
    EXPECT_TRUE(program.PumpAirAfterLastSample());
    ASSERT_EQ(program.ProcCount(), 2);
    // A dynamic_cast to a reference throws on the wrong step type, so a misread block fails the
    // test instead of being read as the wrong kind.
    const auto& first = dynamic_cast<const TAutoDoSample&>(program.Items(0));
    EXPECT_EQ(first.StoredName(), "Ab");
    EXPECT_DOUBLE_EQ(first.Speed(), 0.25);
    EXPECT_DOUBLE_EQ(first.PumpTime(), 60);
    const auto& loop = dynamic_cast<const TLoopProcs&>(program.Items(1));
    EXPECT_EQ(loop.LoopCount(), 3);
    EXPECT_TRUE(loop.UseRinse());
    ASSERT_EQ(loop.ProcCount(), 1);
    // Reads back false even though its loop rinses, which matches the program-wide setting stored
    // in the table.
    EXPECT_FALSE(dynamic_cast<const TAutoDoSample&>(loop.Items(0)).RinseBefore());

    // Saving the loaded program again must give the same bytes, so nothing read is dropped or
    // altered.
    program.SaveToFile(Path("again.apf"));
    EXPECT_EQ(ReadFile(Path("again.apf")), GoldenProgram);
}

TEST_F(AutoPgrmFileTest, ASampleStoresItsVialsCurrentNameNotTheOneItRead) {
    TLiqAutoPgrm program;
    program.LoadFromFile(WriteFile("golden.apf", GoldenProgram));
    // Renaming the vial after the load changes what this step saves, because the name written is
    // looked up on the rack at save time.
    Rack(1).SetSampleName(2, "Renamed");
    TApfBytes expected;
    expected.Sample(1, 2, 0.25, 60, "Renamed");
    EXPECT_EQ(BytesOf(program.Items(0)), expected.Bytes());

    // A step with an error set saves an empty name, the same as the invalid step in the golden
    // table.
    program.Items(0).SetError("Marked");
    TApfBytes marked;
    marked.Sample(1, 2, 0.25, 60, "");
    EXPECT_EQ(BytesOf(program.Items(0)), marked.Bytes());
}

// ---- older versions

TEST_F(AutoPgrmFileTest, ALoopCountOfZeroReadsAsOne) {
    TApfBytes bytes;
    // No steps, a stored loop count of zero and no rinsing; the count read replaces the 5 set
    // before and is raised to 1.
    bytes.Loop(0, 0, false);
    TLoopProcs loop;
    loop.SetLoopCount(5);
    loop.ReadFromStream(bytes.Rewound(), true);
    EXPECT_EQ(loop.LoopCount(), 1);
}

TEST_F(AutoPgrmFileTest, AVersionZeroLoopHasAByteBeforeTheCountAndKeepsItsRinsing) {
    for (bool useRinse : {false, true}) {
        SCOPED_TRACE(useRinse);
        TApfBytes bytes;
        // Version 0 has an extra byte and then the step count and loop count, with no rinse flag;
        // the 0xEE byte is skipped, whatever its value.
        bytes.Header(LoopProcsBID, 0).B(0xEE).I32(1).I32(4).Sample(1, 2, 0.1, 300, "");
        TLoopProcs loop;
        loop.SetUseRinse(useRinse);
        loop.ReadFromStream(bytes.Rewound(), true);
        // With no flag in the block, the loop keeps whatever UseRinse it had before the read.
        EXPECT_EQ(loop.UseRinse(), useRinse);
        EXPECT_EQ(loop.LoopCount(), 4);
        ASSERT_EQ(loop.ProcCount(), 1);
        EXPECT_EQ(dynamic_cast<const TAutoDoSample&>(loop.Items(0)).Row(), 2);
        // No bytes left shows that the reader consumed exactly this version's layout.
        EXPECT_EQ(bytes.Stream.BytesLeft(), 0);
    }
}

TEST_F(AutoPgrmFileTest, OlderSampleBlocksReadWithTheirOwnLayouts) {
    struct Case {
        const char* what;
        TApfBytes bytes;
        const char* storedName;
    };
    // Each older version fills the same fields. Version 0 has no name, version 1 wraps speed and
    // time in one inner header and rack and row in another, and versions 1 and 2 store the name as
    // single bytes.
    Case cases[3] = {{"version 0, no name", {}, ""},
                     {"version 1, inner headers, single-byte name", {}, "Caf\xC3\xA9"},
                     {"version 2, single-byte name", {}, "Caf\xC3\xA9"}};
    cases[0].bytes.Header(DoSampleBID, 0).B(1).D(0.2).D(45.5).I32(2).I32(7);
    cases[1].bytes.Header(DoSampleBID, 1).B(1).Header(AutoPumpBID, 0).D(0.2).D(45.5).Header(AutoGotoSampleBID, 0);
    // The single-byte name comes back converted to the UTF-8 text expected in the case.
    cases[1].bytes.I32(2).I32(7).I16(10).I32(4).B('C').B('a').B('f').B(0xE9);
    cases[2].bytes.Header(DoSampleBID, 2).B(1).D(0.2).D(45.5).I32(2).I32(7).I16(10).I32(4);
    cases[2].bytes.B('C').B('a').B('f').B(0xE9);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAutoDoSample sample;
        sample.ReadFromStream(c.bytes.Rewound(), true);
        EXPECT_TRUE(sample.RinseBefore());
        EXPECT_DOUBLE_EQ(sample.Speed(), 0.2);
        EXPECT_DOUBLE_EQ(sample.PumpTime(), 45.5);
        EXPECT_EQ(sample.Rack(), 2);
        EXPECT_EQ(sample.Row(), 7);
        EXPECT_EQ(sample.StoredName(), c.storedName);
        EXPECT_EQ(c.bytes.Stream.BytesLeft(), 0);
    }
}

TEST_F(AutoPgrmFileTest, AVersionOneSampleRefusesWrongInnerHeaders) {
    TApfBytes bytes;
    bytes.Header(DoSampleBID, 1).B(1).Header(AutoGotoSampleBID, 0).D(0.2).D(45.5).Header(AutoPumpBID, 0);
    bytes.I32(2).I32(7).Ansi("x");
    TAutoDoSample sample;
    // Inner headers in the wrong order make the read throw, and the rack stays 0, so no field is
    // set from the half-read block.
    EXPECT_THROW(sample.ReadFromStream(bytes.Rewound(), true), EFileParserException);
    EXPECT_EQ(sample.Rack(), 0);
}

TEST_F(AutoPgrmFileTest, OlderProgramBlocksKeepWhatTheyDoNotHold) {
    TApfBytes v0;
    // Version 0 holds no rinse time and no air-after flag, so the values set before the load
    // survive it.
    v0.FileHeader().Header(AutoPgrmBID, 0).I32(2).I32(5).D(0.4).B(0).Loop(0, 1, false);
    TLiqAutoPgrm program;
    program.SetDefaultRinseTime(11);
    program.SetPumpAirAfterLastSample(true);
    program.LoadFromFile(WriteFile("v0.apf", v0.Bytes()));
    EXPECT_EQ(program.PrimeRow(), 5);
    EXPECT_DOUBLE_EQ(program.PrimeSpeed(), 0.4);
    EXPECT_FALSE(program.StopPumpOnTerminate());
    EXPECT_EQ(program.DefaultRinseTime(), 11);
    EXPECT_TRUE(program.PumpAirAfterLastSample());

    TApfBytes v1;
    // Version 1 adds the rinse time, which replaces 11, but still holds no air flag.
    v1.FileHeader().Header(AutoPgrmBID, 1).I32(2).I32(5).D(0.4).B(1).I32(3).Loop(0, 1, false);
    program.LoadFromFile(WriteFile("v1.apf", v1.Bytes()));
    EXPECT_EQ(program.DefaultRinseTime(), 3);
    EXPECT_TRUE(program.PumpAirAfterLastSample());
}

// ---- templates

TEST_F(AutoPgrmFileTest, ALoopTemplateLoadedAsAProgramReplacesOnlyTheSteps) {
    auto templ = Loop(2, Sample(1, 11), Sample(1, 12));
    templ->SaveToFile(Path("template.apf"));
    TLiqAutoPgrm program;
    BuildGoldenProgram(program);
    // A file holding only a loop replaces the program's steps and loop count and leaves the prime
    // vial and speed as they were.
    program.LoadFromFile(Path("template.apf"));
    EXPECT_EQ(program.PrimeRack(), 2);
    EXPECT_EQ(program.PrimeRow(), 3);
    EXPECT_DOUBLE_EQ(program.PrimeSpeed(), 0.5);
    EXPECT_EQ(program.LoopCount(), 2);
    ASSERT_EQ(program.ProcCount(), 2);
    EXPECT_EQ(dynamic_cast<const TAutoDoSample&>(program.Items(1)).Row(), 12);
}

TEST_F(AutoPgrmFileTest, OnlyALoopFileIsATemplate) {
    Loop(1, Sample(1, 1))->SaveToFile(Path("template.apf"));
    TLiqAutoPgrm program;
    BuildGoldenProgram(program);
    program.SaveToFile(Path("program.apf"));
    std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
    WriteFile("text.apf", text);

    TLoopProcs loop;
    // FileHeaderOk is true only for a loop file; a program file, a text file and a missing file
    // all give false without throwing.
    EXPECT_TRUE(loop.FileHeaderOk(Path("template.apf")));
    EXPECT_FALSE(loop.FileHeaderOk(Path("program.apf")));
    EXPECT_FALSE(loop.FileHeaderOk(Path("text.apf")));
    EXPECT_FALSE(loop.FileHeaderOk(Path("missing.apf")));
}

TEST_F(AutoPgrmFileTest, ALoopLoadsOnlyALoopFile) {
    TLiqAutoPgrm program;
    BuildGoldenProgram(program);
    program.SaveToFile(Path("program.apf"));
    TLoopProcs loop;
    // A program file is refused by a loop with a parser exception.
    EXPECT_THROW(loop.LoadFromFile(Path("program.apf")), EFileParserException);
    Loop(3, Sample(1, 1))->SaveToFile(Path("template.apf"));
    loop.LoadFromFile(Path("template.apf"));
    EXPECT_EQ(loop.LoopCount(), 3);
}

// ---- damaged and foreign files

TEST_F(AutoPgrmFileTest, AFileWithAnotherBlockLeavesTheProgramAsItWas) {
    TApfBytes bytes;
    bytes.FileHeader().Sample(1, 1, 0.1, 300, "");
    TLiqAutoPgrm program;
    BuildOtherProgram(program);
    // BytesOf serializes the whole program, so comparing before and after catches a change to any
    // field.
    const std::vector<std::uint8_t> before = BytesOf(program);
    // A file whose top block is a sample and not a program loads nothing, and this call must not
    // throw.
    program.LoadFromFile(WriteFile("sample.apf", bytes.Bytes()));
    EXPECT_EQ(BytesOf(program), before);
}

TEST_F(AutoPgrmFileTest, LegacyAndUnknownStepsAreRefusedByName) {
    struct Case {
        std::int16_t bid;
        const char* message;
    };
    // The three known legacy ids give a message naming the procedure, and any other id gives a
    // message quoting the number; in every case the program is left unchanged.
    for (const Case& c : {Case{AutoRinseBID, "Unimplemented procedure AutoRinse"},
                          Case{AutoGotoSampleBID, "Unimplemented procedure AutoGotoSample"},
                          Case{AutoPumpBID, "Unimplemented procedure AutoPump"},
                          Case{1234, "Unknown BID (1234) in stream when reading Auto program stream"}}) {
        SCOPED_TRACE(c.bid);
        TApfBytes bytes;
        bytes.FileHeader().Header(AutoPgrmBID, 2).I32(1).I32(1).D(0.3).B(1).I32(0).B(0);
        // The bad id follows a valid sample, so the error arises partway through a loop's steps.
        bytes.Loop(2, 1, false).Sample(1, 1, 0.1, 300, "").I16(c.bid).I32(0).I32(0).I32(0).I32(0);
        TLiqAutoPgrm program;
        BuildOtherProgram(program);
        const std::vector<std::uint8_t> before = BytesOf(program);
        // try/catch is used here instead of EXPECT_THROW so that the message can be compared.
        try {
            program.LoadFromFile(WriteFile("legacy.apf", bytes.Bytes()));
            ADD_FAILURE() << "no exception";
        } catch (const EFileParserException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(BytesOf(program), before);
    }
}

TEST_F(AutoPgrmFileTest, AFileCutAtAnyByteRaisesAndLeavesTheProgramAsItWas) {
    TLiqAutoPgrm program;
    BuildOtherProgram(program);
    const std::vector<std::uint8_t> before = BytesOf(program);
    // Every prefix shorter than the file, from zero bytes up, must throw, so no cut point lets a
    // partial program through.
    for (std::size_t size = 0; size < GoldenProgram.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(GoldenProgram.begin(), GoldenProgram.begin() + std::ptrdiff_t(size));
        EXPECT_THROW(program.LoadFromFile(WriteFile("cut.apf", cut)), Exception);
        EXPECT_EQ(BytesOf(program), before);
    }
}

TEST_F(AutoPgrmFileTest, LoopsNestedDeeperThanTheLimitAreRefused) {
    // Depth loops inside the program's own: the innermost empty.
    auto nested = [](std::int32_t Depth) {
        TApfBytes bytes;
        // The first loop stands for the program's own loop, so Depth further loops sit inside it.
        bytes.Loop(1, 1, false);
        for (std::int32_t i = 1; i <= Depth; ++i)
            bytes.Loop(i == Depth ? 0 : 1, 1, false);
        return bytes.Bytes();
    };
    TLoopProcs loop;
    // Exactly MaxLoopDepth nested loops read without error; one more throws.
    TMemoryStream deepest(nested(MaxLoopDepth));
    EXPECT_NO_THROW(loop.ReadFromStream(deepest, true));
    TMemoryStream tooDeep(nested(MaxLoopDepth + 1));
    EXPECT_THROW(loop.ReadFromStream(tooDeep, true), EFileParserException);
    EXPECT_EQ(loop.ProcCount(), 1);  // still the one read before
}

TEST_F(AutoPgrmFileTest, AStepCountBeyondTheBytesLeftIsRefusedBeforeAnyStepIsRead) {
    struct Case {
        std::int32_t count;
        std::int32_t stepsThere;
    };
    // A count far beyond the bytes left, a negative count, and a count one above the steps present
    // are each refused with a parser exception.
    for (const Case& c : {Case{1000000000, 1}, Case{-1, 0}, Case{3, 2}}) {
        SCOPED_TRACE(c.count);
        TApfBytes bytes;
        bytes.Loop(c.count, 1, false);
        for (std::int32_t i = 0; i < c.stepsThere; ++i)
            bytes.Loop(0, 1, false);
        TLoopProcs loop;
        EXPECT_THROW(loop.ReadFromStream(bytes.Rewound(), true), EFileParserException);
    }
}
