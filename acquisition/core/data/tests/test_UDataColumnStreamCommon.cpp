/*
 * Tests how a data column is written as numbered blocks: WriteDataColumn emits the properties
 * block and the values block, while the table head, row flags and file flags each have their own
 * writer. Each written stream is checked byte for byte through Hex, or rewound and read back with
 * ReadColumnProperties or the single-value readers. SampleColumn gives every property a distinct,
 * non-default value, so a swapped or dropped field shows in the bytes.
 */
#include "acquisition/core/data/UDataColumnStreamCommon.h"

#include "acquisition/core/data/tests/DataColumnReader.h"
#include "common/UFileStreamParser.h"
#include "common/UStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Two lowercase hex digits per byte, high nibble first, in stream order, so the expected strings
// compare directly.
std::string Hex(const TMemoryStream& Stream) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : Stream.Bytes()) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Name and Units each hold a non-ASCII character, so the way texts are encoded shows in the
// expected bytes.
TDataColumnProperties SampleColumn() {
    TDataColumnProperties p;
    p.ID = {45000.5, 7};
    p.CreationID = {2.0, 9};
    p.Changed = true;  // never stored
    p.Name = "Temp \u00b0";
    p.ValueFormat = TValueFormat::vfGeneral;
    p.ModelingID = "miX";
    p.ModelType = 2;
    p.Scale = 0.5;
    p.Offset = -1.25;
    p.Units = "\u00b5m";
    p.StdDev = -1.0;
    p.Digits = 3;
    p.Width = 100;
    p.Xtal = 255;
    return p;
}

} // namespace

// The bytes the analysis program reads: block 30, block 31 with its 13 numbered items (texts in
// the single-byte code page), block 32 with the values.
TEST(DataColumnStream, OneColumnIsWrittenByteForByte) {
    TMemoryStream stream;
    WriteDataColumn(SampleColumn(), {1.5, -2.0}, stream);
    // Each block starts with a two-byte id and a two-byte version, both little-endian, as the
    // table head test below lays out.
    EXPECT_EQ(Hex(stream),
              "1e0001001f0003000d00000000000010f9e54007000000010a00060000005465"
              "6d7020b0020d000000030a00030000006d6958040200000005000000000000e0"
              "3f06000000000000f4bf070a0002000000b56d08000000000000f0bf09030000"
              "000a640000000bff0000000c000000000000004009000000200002000b000200"
              "0000000000000000f83f00000000000000c0");
}

TEST(DataColumnStream, PropertiesCarryAllThirteenItemsInOrderWhateverTheValues) {
    TDataColumnProperties empty;
    TDataColumnProperties extreme = SampleColumn();
    extreme.Name.clear();
    extreme.Units.clear();
    extreme.ValueFormat = TValueFormat::vfString;
    extreme.Scale = std::numeric_limits<double>::quiet_NaN();
    extreme.Offset = -std::numeric_limits<double>::infinity();
    extreme.Digits = -1;
    extreme.Xtal = std::numeric_limits<std::int32_t>::min();
    // A default, a sample and an extreme column (empty texts, NaN, minus infinity, negative and
    // minimum integers) must all give the same thirteen items.
    for (const TDataColumnProperties& p : {empty, SampleColumn(), extreme}) {
        SCOPED_TRACE(p.Name);
        TMemoryStream stream;
        WriteDataColumnProperties(p, stream);
        // Rewind first, because the read starts where the write left the position.
        stream.SetPosition(0);
        TReadColumn read;
        const std::vector<std::uint8_t> items = ReadColumnProperties(stream, read);
        EXPECT_EQ(items, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        // Nothing trails the thirteenth item.
        EXPECT_EQ(stream.BytesLeft(), 0);
        EXPECT_EQ(read.FormatCode, ValueFormatCode(p.ValueFormat));
        EXPECT_EQ(read.Properties.Name, p.Name);
        EXPECT_EQ(read.Properties.Xtal, p.Xtal);
        EXPECT_EQ(read.Properties.Digits, p.Digits);
        EXPECT_EQ(read.Properties.CreationID.Index, p.CreationID.Index);
    }
}

TEST(DataColumnStream, AnUndefinedFormatRaisesBeforeAnythingIsWritten) {
    TDataColumnProperties p = SampleColumn();
    p.ValueFormat = static_cast<TValueFormat>(4);
    TMemoryStream stream;
    try {
        WriteDataColumn(p, {1.0}, stream);
        FAIL() << "format 4 was written";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Undefined value format");
    }
    // The properties writer alone refuses format 4 too, and neither call leaves a byte in the
    // stream.
    EXPECT_THROW(WriteDataColumnProperties(p, stream), Exception);
    EXPECT_EQ(stream.Size(), 0);
}

TEST(DataColumnStream, AnEmptyColumnHasACountOfZero) {
    TMemoryStream stream;
    WriteDataColumnValues({}, stream);
    // The block header, a two-byte 11, then a four-byte count of 0, with no value bytes after it.
    EXPECT_EQ(Hex(stream), "200002000b0000000000");
}

TEST(DataColumnStream, FileFlagsKeepOnlyTheLowThreeBits) {
    struct Case { std::uint16_t flags; const char* bytes; };
    // Only flags & 7 is written: 0x000A & 7 = 2 and 0x8005 & 7 = 5, while 0xFFF8 keeps none of its
    // bits.
    for (const Case& c : {Case{0xFFFF, "e7000700"}, Case{7, "e7000700"}, Case{0, "e7000000"},
                          Case{0xFFF8, "e7000000"}, Case{0x000A, "e7000200"}, Case{0x8005, "e7000500"}}) {
        SCOPED_TRACE(c.flags);
        TMemoryStream stream;
        WriteSorvexFileFlags(c.flags, stream);
        EXPECT_EQ(Hex(stream), c.bytes);
    }
}

TEST(DataColumnStream, TableHeadCarriesBothCounts) {
    TMemoryStream stream;
    WriteDataColumnTableHead(3, 400, stream);
    // Both counts follow the two headers as four-byte little-endian integers: 3, and 400 = 0x190
    // as 90 01 00 00.
    EXPECT_EQ(Hex(stream), "3c000200" "32000100" "03000000" "90010000");
}

TEST(DataColumnStream, RowFlagsAreOneZeroBytePerRow) {
    for (std::int32_t rows : {0, 1, 400}) {
        SCOPED_TRACE(rows);
        TMemoryStream stream;
        WriteDataColumnRowFlags(rows, stream);
        stream.SetPosition(0);
        EXPECT_EQ(ReadBlockHeader(40, 2, stream), 2);
        EXPECT_EQ(ReadInt16(stream), 13);
        ASSERT_EQ(ReadInt32(stream), rows);
        // Exactly one byte per row follows the count, and nothing comes after them.
        ASSERT_EQ(stream.BytesLeft(), rows);
        for (std::int32_t r = 0; r < rows; ++r)
            ASSERT_EQ(ReadByte(stream), 0) << "row " << r;
    }
    TMemoryStream stream;
    // A negative row count raises ERangeError before the block header is written.
    EXPECT_THROW(WriteDataColumnRowFlags(-1, stream), ERangeError);
    EXPECT_EQ(stream.Size(), 0);
}
