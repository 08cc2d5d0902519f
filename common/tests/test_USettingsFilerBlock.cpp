/*
 * Checks the binary settings block that TVariablesFiler writes to and reads from a stream, and
 * SkipVariablesFilerBlock, which steps over such a block without reading it. A golden test pins
 * the exact bytes written, including the name order and the text encoding, and reads them back.
 * Other tests cover an empty block, a wrong tag, damaged line counts, and lines stored in the
 * UTF-16 form that both readers accept. The last test checks Assign, which copies values between
 * two filers by the names they share.
 */
#include "common/USettingsFiler.h"

#include "common/UFileStreamParser.h"
#include "common/UStreams.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// The field names test the sort: as upper case, "A1" comes before "AZ", which comes before "A_B",
// because '1' sorts before 'Z' and 'Z' before '_'.
struct TBlockFields {
    double a1 = 2.5;
    bool AZ = true;
    std::int32_t A_B = 7;
    std::string Name = "Grüße€Ω";  // "Ω" is outside the code page

    // The fields are registered in the reverse of their written order, so the golden bytes prove
    // that writing sorts by name.
    void Register(TVariablesFiler& Filer) {
        TVariableList& list = Filer.GetVariableList("Set");
        list.AddVariable(Name, "Name");
        list.AddVariable(A_B, "A_B");
        list.AddVariable(AZ, "AZ");
        list.AddVariable(a1, "a1");
    }
};

// Wraps a byte vector in a stream that reads from its start.
TMemoryStream StreamOf(const std::vector<std::uint8_t>& Bytes) { return TMemoryStream(Bytes); }

} // namespace

// Names sort as upper case ("_" after the letters); a true Boolean is "1"; text is Windows-1252.
TEST(SettingsBlock, GoldenBytes) {
    // The whole expected block, compared byte for byte: the header, the section line, the four
    // values in the order the comment above gives, and a final empty line.
    const std::vector<std::uint8_t> golden{
        0x14, 0x00, 0x06, 0x00, 0x00, 0x00,                                      // tag 20, 6 lines
        0x0A, 0x00, 0x05, 0x00, 0x00, 0x00, '[', 'S', 'e', 't', ']',             //
        0x0A, 0x00, 0x06, 0x00, 0x00, 0x00, 'a', '1', '=', '2', '.', '5',        //
        0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 'A', 'Z', '=', '1',                  //
        0x0A, 0x00, 0x05, 0x00, 0x00, 0x00, 'A', '_', 'B', '=', '7',             //
        0x0A, 0x00, 0x0C, 0x00, 0x00, 0x00, 'N', 'a', 'm', 'e', '=', 'G', 'r', 0xFC, 0xDF, 'e', 0x80, '?',
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x00};
    TVariablesFiler filer;
    TBlockFields fields;
    fields.Register(filer);
    TMemoryStream stream;
    filer.WriteToStream(stream);
    EXPECT_EQ(stream.Bytes(), golden);

    TVariablesFiler reader;
    TBlockFields read;
    // The fields are cleared before registering, so these empty values are the defaults, and every
    // check below needs the block to supply its value.
    read.a1 = 0;
    read.AZ = false;
    read.A_B = 0;
    read.Name.clear();
    read.Register(reader);
    TMemoryStream in = StreamOf(golden);
    reader.ReadFromStream(in, true);
    EXPECT_EQ(read.a1, 2.5);
    EXPECT_TRUE(read.AZ);
    EXPECT_EQ(read.A_B, 7);
    // The character outside the code page was written as '?' and so reads back as '?'.
    EXPECT_EQ(read.Name, "Grüße€?");
    // The read must consume the whole block and no more.
    EXPECT_EQ(in.Position(), in.Size());
}

TEST(SettingsBlock, ZeroLinesChangeNothing) {
    TVariablesFiler filer;
    TBlockFields fields;
    fields.Register(filer);
    fields.A_B = 99;  // not the default: an empty block must not reset it
    // A block with the right tag and a count of zero lines.
    TMemoryStream in = StreamOf({0x14, 0x00, 0x00, 0x00, 0x00, 0x00});
    filer.ReadFromStream(in, true);
    EXPECT_EQ(fields.A_B, 99);
}

TEST(SettingsBlock, TagAndLineCountAreChecked) {
    TVariablesFiler filer;
    TBlockFields fields;
    fields.Register(filer);
    fields.A_B = 99;
    try {
        // The same header with a different tag, which the reader rejects.
        TMemoryStream in = StreamOf({0x15, 0x00, 0x00, 0x00, 0x00, 0x00});
        filer.ReadFromStream(in, true);
        FAIL();
    } catch (const EFileParserException& e) {
        EXPECT_EQ(e.Message(), "Unexpected BID in file parser.");
    }
    // A damaged count claims far more lines than the block holds.
    for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{0x00, 0xCA, 0x9A, 0x3B, 0x0A, 0x00, 0, 0, 0, 0},
                                            std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}}) {
        TMemoryStream in = StreamOf(bytes);
        // Both the full reader and the skipper must reject each damaged form rather than read past
        // the data.
        EXPECT_THROW(filer.ReadFromStream(in, false), EFileParserException);
        TMemoryStream skip = StreamOf(bytes);
        EXPECT_THROW(SkipVariablesFilerBlock(skip, false), EFileParserException);
    }
    // None of the rejected blocks changed the variable.
    EXPECT_EQ(fields.A_B, 99);
}

TEST(SettingsBlock, ReadersAcceptUtf16LinesAndSkipperStepsOverTheBlock) {
    TMemoryStream stream;
    WriteInt16(std::int16_t(20), stream);
    WriteInt32(std::int32_t(2), stream);
    WriteAnsiStr("[S]", stream);
    WriteInt16(std::int16_t(110), stream);  // "X=5" in the character-count UTF-16 form
    WriteInt32(std::int32_t(3), stream);
    for (char c : std::string("X=5")) {
        WriteByte(std::uint8_t(c), stream);
        WriteByte(0, stream);
    }
    // A value after the block, so the test can tell whether the skipper stopped exactly at the
    // block's end.
    WriteInt32(std::int32_t(12345), stream);

    stream.SetPosition(0);
    SkipVariablesFilerBlock(stream, true);
    EXPECT_EQ(ReadInt32(stream), 12345);

    stream.SetPosition(0);
    TVariablesFiler filer;
    std::int32_t x = 0;
    filer.GetVariableList("S").AddVariable(x, "X");
    // The reader takes the UTF-16 line as "X=5" and the integer gets 5.
    filer.ReadFromStream(stream, true);
    EXPECT_EQ(x, 5);

    stream.SetPosition(0);
    // The tag is overwritten in place with one the skipper must reject.
    WriteInt16(std::int16_t(21), stream);
    stream.SetPosition(0);
    EXPECT_THROW(SkipVariablesFilerBlock(stream, true), EFileParserException);
}

// Assign copies what both filers registered; what only this one has falls back to its default.
TEST(SettingsBlock, AssignCopiesSharedNames) {
    TVariablesFiler source, target;
    std::int32_t sourceShared = 42, targetShared = 1, targetOwn = 3;
    source.GetVariableList("S").AddVariable(sourceShared, "Shared");
    // The section and variable names differ from the source's only in case and still match.
    target.GetVariableList("s").AddVariable(targetShared, "SHARED");
    target.GetVariableList("s").AddVariable(targetOwn, "Own");
    // Changed after registration, so its default 3 differs from its current 8; the check shows
    // that Assign resets it to the default.
    targetOwn = 8;
    target.Assign(source);
    EXPECT_EQ(targetShared, 42);
    EXPECT_EQ(targetOwn, 3);
}
