/*
 * Runs Intel HEX text through ReadHexRecords and then BuildFirmwareImage, and compares the result
 * with a table of expected results. Each case gives the value Parse must return (the total of data
 * bytes, or an error code) and the segments the image must hold. The cases cover merging, the
 * 4096-byte segment cap, splitting at 0x2000, gaps, spaced layouts, skipped extended-address
 * records and malformed files. Further tests check where the bytes land in the image, the limit on
 * the number of segments and a missing file.
 */
#include "instrument_link/IntelHex.h"
#include "instrument_link/kslnk01.h"
#include "instrument_link/tests/HexText.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

// One table row: Segments is compared only when Result is positive, because an error code leaves
// the image unspecified.
struct THexCase {
    const char* Name;
    std::string Text;
    std::int32_t Result;
    std::vector<THexSegment> Segments;
};

// Count back-to-back 16-byte records from From, each filled from a pattern seeded with its index;
// the address is cast to 16 bits, so it wraps past 0xFFFF. For From 0 and Count 257 the data is
// 4112 contiguous bytes, which the table expects as 4096 plus 16.
std::string Records16(std::uint32_t From, int Count) {
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += HexLine(std::uint16_t(From + 16 * i), Pattern(16, std::uint8_t(i)));
    return text;
}

std::string WithBadChecksum() {
    std::string line = HexLine(0x100, {1, 2, 3});
    // The line ends in two checksum digits and a two-character line ending, so size()-3 is the
    // last checksum digit; toggling '0' and '1' always changes it.
    line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0';   // last checksum digit
    return line + EndLine;
}

// Edges here: 0x1FF0+16 ends exactly at 0x2000 yet still yields two segments; 0xFFF8+16 reaches
// 0x10008, past 64 KB, and is refused, while 0xFFF0+16 ends at 0x10000 and is kept; the record of
// type 2 adds no bytes, so only the byte at 5 counts.
std::vector<THexCase> Cases() {
    return {
        {"records that follow each other merge", HexLine(0, Pattern(16, 1)) + HexLine(16, Pattern(16, 2)) + EndLine, 32,
         {{0, 32}}},
        {"the 257th record of 16 bytes opens a new segment", Records16(0, 257) + EndLine, 257 * 16,
         {{0, 4096}, {4096, 16}}},
        {"0x1FF0 then 0x2000 split at the anchor's reach", HexLine(0x1FF0, Pattern(16, 1)) + HexLine(0x2000, Pattern(16, 2)) + EndLine,
         32, {{0x1FF0, 16}, {0x2000, 16}}},
        {"a record straddling 0x2000 is split", HexLine(0x1FF8, Pattern(16, 1)) + EndLine, 16, {{0x1FF8, 8}, {0x2000, 8}}},
        {"a gap opens a new segment", HexLine(0, {1}) + HexLine(2, {2}) + EndLine, 2, {{0, 1}, {2, 1}}},
        {"spaced layout", ": 03 0100 00 0A0B0C\r\n: 00 0000 01\r\n", 3, {{0x100, 3}}},
        {"spaced layout with blanks between bytes", ": 02 0100 00 0A 0B\n: 00 0000 01\n", 2, {{0x100, 2}}},
        {"extended address records are skipped", HexLine(0, {0x10, 0x00}, 2) + HexLine(5, {7}) + EndLine, 1, {{5, 1}}},
        {"no data bytes", EndLine, 0, {}},
        {"missing end record", HexLine(0, {1, 2}), KSLNK_ERR_NOT_INTEL_HEX, {}},
        {"missing colon", "020000000102FB\r\n" + EndLine, KSLNK_ERR_NOT_INTEL_HEX, {}},
        {"bad checksum", WithBadChecksum(), KSLNK_ERR_NOT_INTEL_HEX, {}},
        {"empty file", "", KSLNK_ERR_NOT_INTEL_HEX, {}},
        {"a line shorter than its length field", ":10000000AABB\r\n" + EndLine, KSLNK_ERR_NOT_INTEL_HEX, {}},
        {"a record running past 64 KB", HexLine(0xFFF8, Pattern(16, 0)) + EndLine, KSLNK_ERR_NOT_INTEL_HEX, {}},
        {"a record ending exactly at 64 KB", HexLine(0xFFF0, Pattern(16, 0)) + EndLine, 16, {{0xFFF0, 16}}},
    };
}

// The image is built only after a positive read; a zero or negative result from the reader is
// returned unchanged.
std::int32_t Parse(const std::string& Text, TFirmwareImage& Image) {
    std::istringstream in(Text);
    std::vector<THexRecord> records;
    std::int32_t result = ReadHexRecords(in, false, records);
    return result <= 0 ? result : BuildFirmwareImage(records, Image);
}

} // namespace

TEST(IntelHex, ReadsTheFileIntoSegments) {
    for (const THexCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TFirmwareImage image;
        // ASSERT rather than EXPECT, so the first case with a wrong result ends the loop before
        // its segments are compared.
        ASSERT_EQ(Parse(c.Text, image), c.Result);
        if (c.Result > 0) {
            EXPECT_EQ(image.Segments, c.Segments);
        }
    }
}

TEST(IntelHex, StoresTheBytesAtTheirAddresses) {
    TFirmwareImage image;
    // The four bytes run from 0x1FFE to 0x2001, across 0x2000; 0x1FFD, which no record wrote, must
    // stay 0, and these bytes at 0x2000 and above make NeedsLoader true.
    ASSERT_EQ(Parse(HexLine(0x1FFE, {0xDE, 0xAD, 0xBE, 0xEF}) + EndLine, image), 4);
    EXPECT_EQ(image.Image[0x1FFD], 0);
    EXPECT_EQ(image.Image[0x1FFE], 0xDE);
    EXPECT_EQ(image.Image[0x2001], 0xEF);
    EXPECT_TRUE(image.NeedsLoader());
}

TEST(IntelHex, MoreSegmentsThanTheListHoldsAreRefused) {
    std::vector<THexRecord> records;
    // One-byte records two addresses apart leave a one-byte gap between them, so each one is a
    // segment of its own: MaxSegments+1 of them are refused, and with one fewer the result is
    // MaxSegments data bytes.
    for (std::uint32_t i = 0; i <= MaxSegments; ++i)
        records.push_back({std::uint16_t(i * 2), {1}});
    TFirmwareImage image;
    EXPECT_EQ(BuildFirmwareImage(records, image), KSLNK_ERR_NOT_INTEL_HEX);
    records.pop_back();
    EXPECT_EQ(BuildFirmwareImage(records, image), std::int32_t(MaxSegments));
}

TEST(IntelHex, AMissingFileIsAFileError) {
    std::vector<THexRecord> records;
    // A path that cannot be opened gives the file error, not the not-Intel-HEX error that
    // unreadable content gives.
    EXPECT_EQ(ReadHexFile("/nonexistent/R-SeriesDevice.hex", false, records), KSLNK_ERR_FILE_MISSING);
}
