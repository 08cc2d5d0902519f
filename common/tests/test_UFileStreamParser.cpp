/*
 * Tests the binary stream helpers: untagged little-endian writers, the 10-byte extended float
 * reader and writer, tagged text and array blocks, block headers, and searches for headers in a
 * stream. Writers are checked byte for byte through Written over a TMemoryStream. Readers are
 * checked against hand-built bytes, against round trips and, where long double is the x87 format,
 * against the hardware conversion. Error tests compare exact messages and exception types. A
 * fixture is cut at every byte to show that each read fails with EReadError instead of reading
 * past the end.
 */
#include "common/UFileStreamParser.h"

#include "testing/RaisedMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace pellion;
using pellion::testing::RaisedMessage;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs one writer on a fresh memory stream and returns every byte it wrote.
Bytes Written(const std::function<void(TStream&)>& Write) {
    TMemoryStream s;
    Write(s);
    return s.Bytes();
}

// Reads one extended value from the start of the given bytes.
double ExtendedOf(const Bytes& B) {
    TMemoryStream s(B);
    return ReadExtended(s);
}

} // namespace

// Each case names one writer and the exact bytes it must produce. Integers come out least
// significant byte first, so 0x1234 writes 0x34 and then 0x12, and a sized buffer is a four-byte
// length followed by the data.
TEST(FileStreamParser, UntaggedValuesHaveTheirLittleEndianBytes) {
    struct Case { const char* name; std::function<void(TStream&)> write; Bytes bytes; };
    const Case cases[] = {
        {"byte", [](TStream& s) { WriteByte(0xAB, s); }, {0xAB}},
        {"bool", [](TStream& s) { WriteBool(true, s); }, {0x01}},
        {"int16", [](TStream& s) { WriteInt16(std::int16_t(-2), s); }, {0xFE, 0xFF}},
        {"uint16", [](TStream& s) { WriteInt16(std::uint16_t(0x1234), s); }, {0x34, 0x12}},
        {"int32", [](TStream& s) { WriteInt32(std::int32_t(40000), s); }, {0x40, 0x9C, 0x00, 0x00}},
        {"uint32", [](TStream& s) { WriteInt32(std::uint32_t(0xDEADBEEF), s); }, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"int64", [](TStream& s) { std::int64_t v = -1; WriteInt64(v, s); }, Bytes(8, 0xFF)},
        {"double", [](TStream& s) { WriteDouble(1.0, s); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"extended 1", [](TStream& s) { WriteExtended(1.0, s); }, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {"extended -2", [](TStream& s) { WriteExtended(-2.0, s); }, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
        {"extended 0", [](TStream& s) { WriteExtended(0.0, s); }, Bytes(10, 0)},
        {"extended inf", [](TStream& s) { WriteExtended(INFINITY, s); }, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
        {"extended min denormal", [](TStream& s) { WriteExtended(std::numeric_limits<double>::denorm_min(), s); },
         {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},  // 2^-1074 is a normal Extended
        {"sized buffer", [](TStream& s) { WriteSizedBuffer("ab", 2, s); }, {2, 0, 0, 0, 'a', 'b'}},
        {"block header", [](TStream& s) { WriteBlockHeader(2010, 4, s); }, {0xDA, 0x07, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(c.write), c.bytes);
    }
}

TEST(FileStreamParser, ExtendedRoundsToNearestEvenAndHandlesTheEdges) {
    // Builds the 10 extended bytes: the 64-bit significand low byte first, then the 16-bit
    // sign-and-exponent word low byte first.
    auto ext = [](std::uint64_t significand, std::uint16_t signExp) {
        Bytes b(10);
        for (int i = 0; i < 8; ++i)
            b[i] = std::uint8_t(significand >> (8 * i));
        b[8] = std::uint8_t(signExp);
        b[9] = std::uint8_t(signExp >> 8);
        return b;
    };
    // one is the explicit integer bit at position 63. A double keeps 52 of the 63 fraction bits
    // below it, so the low 11 bits are dropped and bit 10 is exactly half an ulp of 1.0.
    const std::uint64_t one = std::uint64_t(1) << 63;
    // 1 + half an ulp of a double is a tie: it goes to the even 1.0; a bit more goes up.
    EXPECT_EQ(ExtendedOf(ext(one | (1u << 10), 0x3FFF)), 1.0);
    EXPECT_EQ(ExtendedOf(ext(one | (1u << 10) | 1, 0x3FFF)), std::nextafter(1.0, 2.0));
    // 1 + 3 half-ulps is a tie between odd and even: up to the even neighbour.
    EXPECT_EQ(ExtendedOf(ext(one | (3u << 10), 0x3FFF)), 1.0 + 2 * std::numeric_limits<double>::epsilon());
    // Rounding the largest mantissa up carries into the exponent.
    EXPECT_EQ(ExtendedOf(ext(~std::uint64_t(0), 0x3FFF)), 2.0);
    // Beyond the double range: infinity of the right sign; far below: signed zero.
    EXPECT_EQ(ExtendedOf(ext(one, 0x3FFF + 1024)), INFINITY);
    EXPECT_EQ(ExtendedOf(ext(one, 0x8000 | (0x3FFF + 1024))), -INFINITY);
    // An exponent of 1 is far below the smallest denormal double, so the result underflows to a
    // zero that keeps the sign bit set in the word.
    double tiny = ExtendedOf(ext(one, 0x8000 | 1));
    EXPECT_EQ(tiny, 0.0);
    EXPECT_TRUE(std::signbit(tiny));
    // Denormal results: 2^-1074 exactly, and 0.75 * 2^-1074 rounds up to it, 0.5 * 2^-1074 (a tie) to 0.
    EXPECT_EQ(ExtendedOf(ext(one, 0x3FFF - 1074)), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ExtendedOf(ext(one | (one >> 1), 0x3FFF - 1075)), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ExtendedOf(ext(one, 0x3FFF - 1075)), 0.0);
    // NaN stays NaN, infinity stays infinity.
    EXPECT_TRUE(std::isnan(ExtendedOf(ext(one | (one >> 1), 0x7FFF))));
    EXPECT_TRUE(std::isnan(ExtendedOf(ext(one | 1, 0x7FFF))));  // payload only in the dropped bits
    EXPECT_EQ(ExtendedOf(ext(one, 0x7FFF)), INFINITY);
}

// Encodings that no x87 store makes: an exponent without the integer bit (unnormals,
// pseudo-infinities, pseudo-NaNs) loads as the default NaN, as the x87 loads them; exponent 0
// with the integer bit (a pseudo-denormal) the x87 accepts as a number.
TEST(FileStreamParser, ExtendedWithoutItsIntegerBitReadsAsTheDefaultNaN) {
    // The double pattern with the sign set, an all-ones exponent and only the quiet bit in the
    // fraction.
    const std::uint64_t defaultNaN = 0xFFF8000000000000ULL;
    struct Case { const char* name; Bytes bytes; std::uint64_t doubleBits; };
    const Case cases[] = {
        {"unnormal 0.5", {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F}, defaultNaN},
        {"negative unnormal", {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0xBF}, defaultNaN},
        {"unnormal with zero significand", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x3F}, defaultNaN},
        {"unnormal of the smallest exponent", {1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, defaultNaN},
        {"pseudo-infinity", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F}, defaultNaN},
        {"negative pseudo-infinity", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, defaultNaN},
        {"pseudo-NaN", {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x7F}, defaultNaN},
        {"pseudo-NaN with a low payload", {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F}, defaultNaN},
        // Still numbers:
        {"pseudo-denormal", {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x00}, 0},  // 2^-16382: far below a double
        {"denormal zero", Bytes(10, 0), 0},
        {"one", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, 0x3FF0000000000000ULL},
        {"infinity", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}, 0x7FF0000000000000ULL},
        {"quiet NaN", {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}, 0xFFF8000000000000ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bit patterns are compared instead of values, so NaNs can be compared at all and -0.0 is
        // told apart from 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ExtendedOf(c.bytes)), c.doubleBits);
    }
}

TEST(FileStreamParser, EveryDoubleSurvivesTheExtendedRoundTrip) {
    // Every double, denormals included, fits exactly in the extended format, so a write and a read
    // must give back the identical bits. memcmp makes -0.0 keep its sign.
    const double values[] = {1.0, -1.0, 0.1, 1e300, -1e-300, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                             -3 * std::numeric_limits<double>::denorm_min(), 4.95e6, -0.0, INFINITY};
    for (double v : values) {
        SCOPED_TRACE(v);
        TMemoryStream s;
        WriteExtended(v, s);
        s.SetPosition(0);
        double back = ReadExtended(s);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
    }
}

// The x87 unit of this machine is the reference where there is one.
TEST(FileStreamParser, ExtendedMatchesTheHardwareFormat) {
    if constexpr (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "no x87 extended type";
    } else {
        // A fixed xorshift seed makes the 20000 random encodings the same on every run.
        std::uint64_t state = 88172645463325252ull;
        for (int i = 0; i < 20000; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            std::uint8_t bytes[10];
            std::memcpy(bytes, &state, 8);
            // The sign-and-exponent word is taken from higher bits of the same state. An all-ones
            // exponent (infinities and NaNs) is skipped here; those encodings are tested by hand
            // above.
            std::uint16_t signExp = std::uint16_t(state >> 17);
            if ((signExp & 0x7FFF) == 0x7FFF)
                continue;
            if (i % 2 == 0)  // keep half of them inside the double range
                signExp = std::uint16_t((signExp & 0x8000) | (0x3FFF - 1100 + (state % 2200)));
            if (i % 3 != 0)  // most with the integer bit a normal number has; the rest as they come
                bytes[7] |= (signExp & 0x7FFF) != 0 ? 0x80 : 0;
            bytes[8] = std::uint8_t(signExp);
            bytes[9] = std::uint8_t(signExp >> 8);
            long double hw;
            // long double may be wider than the 10 bytes copied in, so it is zeroed first to leave
            // the padding defined.
            std::memset(&hw, 0, sizeof hw);
            std::memcpy(&hw, bytes, 10);
            double expected = double(hw);
            double got = ExtendedBytesToDouble(bytes);
            ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "case " << i;
        }
    }
}

// A tagged block is a two-byte tag followed by a count; the string list tag 112 has an eight-byte
// count. Input text is UTF-8. The single-byte form counts one byte per character, while the wide
// form counts bytes of two per unit, so three characters give 6. In the slice writers the two
// indices are first and last inclusive, so indices 1 and 2 of three bools write two elements.
TEST(FileStreamParser, TaggedValuesHaveTheirBytes) {
    struct Case { const char* name; std::function<void(TStream&)> write; Bytes bytes; };
    const Case cases[] = {
        {"ansi", [](TStream& s) { WriteAnsiStr("a\xC3\xA9\xE2\x82\xAC", s); }, {10, 0, 3, 0, 0, 0, 'a', 0xE9, 0x80}},
        {"empty ansi", [](TStream& s) { WriteAnsiStr("", s); }, {10, 0, 0, 0, 0, 0}},
        {"wide", [](TStream& s) { WriteWideStr("a\xE2\x82\xAC" "b", s); }, {10, 0, 6, 0, 0, 0, 'a', 0, 0xAC, 0x20, 'b', 0}},
        {"empty wide", [](TStream& s) { WriteWideStr("", s); }, {10, 0, 0, 0, 0, 0}},
        {"doubles", [](TStream& s) { WriteDoubleArray(TDoubleArray{2.0}, s); }, {11, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
        {"no doubles", [](TStream& s) { WriteDoubleArray(TDoubleArray{}, s); }, {11, 0, 0, 0, 0, 0}},
        {"empty slice", [](TStream& s) { WriteDoubleArray(TDoubleArray{}, 5, 9, s); }, {11, 0, 0, 0, 0, 0}},
        {"first doubles", [](TStream& s) { WriteDoubleArray(TDoubleArray{1, 2}, 0, s); }, {11, 0, 0, 0, 0, 0}},
        {"bools", [](TStream& s) { WriteBoolArray(TBoolArray{true, false, true}, 1, 2, s); }, {12, 0, 2, 0, 0, 0, 0, 1}},
        {"byte block", [](TStream& s) { WriteByteBlock("abcd", 1, 2, s); }, {13, 0, 2, 0, 0, 0, 'b', 'c'}},
        {"strings", [](TStream& s) { WriteStrings({"x", "\xC3\xA9"}, s); },
         {112, 0, 6, 0, 0, 0, 0, 0, 0, 0, 'x', 13, 10, 0xE9, 13, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(c.write), c.bytes);
    }
}

// All three forms of each text go into one stream, so every reader must consume exactly its own
// block. BytesLeft of 0 shows that nothing is left over.
TEST(FileStreamParser, TextsReadBackAsWritten) {
    const std::string texts[] = {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        TMemoryStream s;
        WriteAnsiStr(t, s);
        WriteWideStr(t, s);
        WriteAnsiStr(t, s);
        s.SetPosition(0);
        EXPECT_EQ(ReadAnsiStr(s), t);
        EXPECT_EQ(ReadWideStr(s), t);
        EXPECT_EQ(ReadAnsiStrAnyTag(s), t);
        EXPECT_EQ(s.BytesLeft(), 0);
    }
    // Outside the code page: "?" in the single-byte form, kept in the wide form.
    TMemoryStream s;
    WriteAnsiStr("\xCE\xA9", s);
    WriteWideStr("\xCE\xA9", s);
    s.SetPosition(0);
    EXPECT_EQ(ReadAnsiStr(s), "?");
    EXPECT_EQ(ReadWideStr(s), "\xCE\xA9");
}

// Tag 110 counts characters, not bytes, so three characters span 6 bytes. Skipping from 0 ends at
// 6 + 6 = 12, just before the trailing 0x7F.
TEST(FileStreamParser, Tag110IsReadAndSkippedByCharacterCount) {
    Bytes b = {110, 0, 3, 0, 0, 0, 'a', 0, 0xA9, 0x03, 'c', 0, 0x7F};
    TMemoryStream s(b);
    EXPECT_EQ(ReadUnicodeStr(s), "a\xCE\xA9" "c");
    s.SetPosition(0);
    // Read as single-byte text, the character outside the code page becomes "?".
    EXPECT_EQ(ReadAnsiStrAnyTag(s), "a?c");
    s.SetPosition(0);
    SkipStringBlock(s);
    EXPECT_EQ(s.Position(), 12);
    s.SetPosition(0);
    Bytes ansi = {10, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0x7F};
    TMemoryStream s10(ansi);
    SkipStringBlock(s10);
    EXPECT_EQ(ReadByte(s10), 0x7F);
}

// Each case pairs bytes and a reader with the exact message. Numbers in messages are shown as
// unsigned 16-bit values, so an expected id of -2 appears as 65534.
TEST(FileStreamParser, StructuralMismatchesGiveTheirMessages) {
    struct Case { Bytes bytes; std::function<void(TStream&)> read; std::string message; };
    const Case cases[] = {
        {{0xDA, 0x07, 5, 0}, [](TStream& s) { ReadBlockHeader(2010, 4, s); }, "Unimplemented version"},
        {{0xDB, 0x07, 1, 0}, [](TStream& s) { ReadBlockHeader(2010, 4, s); },
         "Expected \"2010\" but read \"2011\" when parsing stream"},
        {{0xFF, 0xFF}, [](TStream& s) { ReadExpectedBID(-2, s); },
         "Expected \"65534\" but read \"65535\" when parsing stream"},
        {{0x00, 0x80}, [](TStream& s) { ReadBlockVersion(0x7FFF, s); }, "Unimplemented version"},
        {{11, 0}, [](TStream& s) { ReadAnsiStr(s); }, "Expected \"10\" but read \"11\" when parsing stream"},
        {{0xFF, 0xFF, 0, 0, 0, 0}, [](TStream& s) { SkipStringBlock(s); },
         "Expected \"10\" or \"110\" but read \"65535\" when parsing stream"},
        {{12, 0, 0, 0, 0, 0}, [](TStream& s) { ReadAnsiStrAnyTag(s); },
         "Expected \"10\" or \"110\" but read \"12\" when parsing stream"},
        {{10, 0, 3, 0, 0, 0, 'a', 0, 'b'}, [](TStream& s) { ReadWideStr(s); },
         "Odd byte count \"3\" of a wide text when parsing stream"},
        {{11, 0, 0xFF, 0xFF, 0xFF, 0xFF}, [](TStream& s) { TDoubleArray v; ReadDoubleArray(v, s); },
         "Invalid count \"-1\" when parsing stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TMemoryStream s(c.bytes);
        EXPECT_THROW(c.read(s), EFileParserException);
        // The first attempt has already consumed bytes, so the stream is rewound before the
        // message is taken.
        s.SetPosition(0);
        EXPECT_EQ(RaisedMessage([&] { c.read(s); }), c.message);
    }
    TMemoryStream ok(Bytes{0xDA, 0x07, 4, 0});
    // A version equal to the highest allowed is accepted and returned.
    EXPECT_EQ(ReadBlockHeader(2010, 4, ok), 4);
}

// A count larger than the rest of the stream must fail before it sizes anything.
TEST(FileStreamParser, CountsBeyondTheStreamFailAsShortReads) {
    const Bytes cases[] = {
        {10, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},                        // ansi text
        {11, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0},     // doubles
        {112, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1}, // strings
        {110, 0, 0x00, 0x00, 0x00, 0x40, 'a', 0},                    // 2 * count overflows 32 bits
    };
    int i = 0;
    for (const Bytes& b : cases) {
        SCOPED_TRACE(i++);
        TMemoryStream s(b);
        // The tag is read here to pick the reader. ReadStrings and SkipStringBlock read their own
        // tag, so the stream is rewound for them.
        std::int16_t tag = ReadInt16(s);
        TDoubleArray d;
        TStringArray l;
        if (tag == 10)
            EXPECT_THROW(ReadAnsiStr(s, false), EReadError);
        else if (tag == 11)
            EXPECT_THROW(ReadDoubleArray(d, s, false), EReadError);
        else if (tag == 112) {
            s.SetPosition(0);
            EXPECT_THROW(ReadStrings(l, s), EReadError);
        } else {
            EXPECT_THROW(ReadUnicodeStr(s, false), EReadError);
            s.SetPosition(0);
            EXPECT_THROW(SkipStringBlock(s), EReadError);
        }
    }
    // The length says 9 bytes but only 2 follow, so the read must fail even though the destination
    // could hold 16.
    TMemoryStream sized(Bytes{9, 0, 0, 0, 1, 2});
    std::uint8_t buf[16];
    EXPECT_THROW(ReadSizedBuffer(buf, 16, sized), EReadError);
}

TEST(FileStreamParser, ReadDoubleArrayFillsAtTheOffsetAndNeverShortens) {
    TMemoryStream s;
    WriteDoubleArray(TDoubleArray{7, 8, 9}, s);
    WriteDoubleArray(TDoubleArray{}, s);
    // Indices 1 and 2 of the five values are written, so this block holds 2 and 3.
    WriteDoubleArray(TDoubleArray{1, 2, 3, 4, 5}, 1, 2, s);
    s.SetPosition(0);

    TDoubleArray v = {1, 2, 3, 4};
    // Offset 10 is past the end of the four-element array, so the array grows to 10 + 3 and the
    // gap fills with zeros.
    ReadDoubleArray(v, 10, s);
    EXPECT_THAT(v, ::testing::ElementsAre(1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 7, 8, 9));
    TDoubleArray w = {5, 6};
    ReadDoubleArray(w, 2, s);  // count 0 at the array's end: unchanged
    EXPECT_THAT(w, ::testing::ElementsAre(5, 6));
    TDoubleArray x = {9, 9, 9, 9};
    ReadDoubleArray(x, s);  // never shortened
    EXPECT_THAT(x, ::testing::ElementsAre(2, 3, 9, 9));
}

TEST(FileStreamParser, SliceWritersRefuseIndicesOutsideTheArray) {
    TMemoryStream s;
    TDoubleArray v = {1, 2, 3};
    EXPECT_THROW(WriteDoubleArray(v, 3, 3, s), ERangeError);
    EXPECT_THROW(WriteDoubleArray(v, 0, 3, s), ERangeError);
    EXPECT_THROW(WriteDoubleArray(v, 4, s), ERangeError);
    EXPECT_THROW(WriteBoolArray(TBoolArray{true}, -1, 0, s), ERangeError);
    EXPECT_THROW(WriteByteBlock("ab", 1, 2, s), ERangeError);
    EXPECT_EQ(s.Size(), 0);  // nothing half-written
}

// The first block holds 12 bytes but the buffer takes 8. The other 4 are skipped, so the 0x55
// marker is read next. The second block holds only 4 bytes, so the buffer's later bytes keep their
// earlier values.
TEST(FileStreamParser, ReadSizedBufferTakesWhatFitsAndSkipsTheRest) {
    Bytes b = {12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x55, 4, 0, 0, 0, 21, 22, 23, 24};
    TMemoryStream s(b);
    std::uint8_t buf[8] = {};
    ReadSizedBuffer(buf, 8, s);
    EXPECT_THAT(buf, ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
    EXPECT_EQ(ReadByte(s), 0x55);
    ReadSizedBuffer(buf, 8, s);
    EXPECT_THAT(buf, ::testing::ElementsAre(21, 22, 23, 24, 5, 6, 7, 8));
    EXPECT_EQ(s.BytesLeft(), 0);
}

TEST(FileStreamParser, BoolArraysAndStringListsReadBack) {
    TMemoryStream s;
    WriteBoolArray(TBoolArray{true, false, true}, s);
    WriteStrings({"one", "", "dr\xC3\xA9i"}, s);
    WriteStrings({}, s);
    s.SetPosition(0);
    TBoolArray b = {false};
    ReadBoolArray(b, s);
    EXPECT_EQ(b, (TBoolArray{true, false, true}));
    TStringArray l = {"old"};
    // The old entry is gone afterwards, so a non-empty list replaces the contents rather than
    // adding to them.
    ReadStrings(l, s);
    EXPECT_THAT(l, ::testing::ElementsAre("one", "", "dr\xC3\xA9i"));
    ReadStrings(l, s);  // size 0: untouched
    EXPECT_THAT(l, ::testing::ElementsAre("one", "", "dr\xC3\xA9i"));

    // Lines may end in CR, LF or CR LF; the 7 text bytes split into three lines.
    TMemoryStream mixed(Bytes{112, 0, 7, 0, 0, 0, 0, 0, 0, 0, 'a', 13, 'b', 10, 'c', 13, 10});
    ReadStrings(l, mixed);
    EXPECT_THAT(l, ::testing::ElementsAre("a", "b", "c"));
}

namespace {

// Writes one value of every kind, so some cut falls inside each kind of field.
void WriteFixture(TStream& s) {
    WriteFileHeader("Fx\r\n", 7, s);
    WriteBlockHeader(2010, 2, s);
    WriteInt16(std::int16_t(-3), s);
    WriteInt32(std::int32_t(123456), s);
    WriteInt64(std::int64_t(1) << 40, s);
    WriteDouble(2.5, s);
    WriteExtended(-0.125, s);
    WriteSizedBuffer("xyz", 3, s);
    WriteAnsiStr("caf\xC3\xA9", s);
    WriteWideStr("w\xE2\x82\xAC", s);
    WriteDoubleArray(TDoubleArray{1, 2, 3}, s);
    WriteBoolArray(TBoolArray{true, false}, s);
    WriteStrings({"a", "b"}, s);
    WriteAnsiStr("skipped", s);
    WriteByte(0x42, s);
}

// Reads the fixture back in write order; each read must raise on short data, which the cut test
// relies on.
void ReadFixture(TStream& s) {
    std::string magic(4, '\0');
    s.ReadBuffer(magic.data(), 4);
    EXPECT_EQ(ReadInt32(s), 7);
    EXPECT_EQ(ReadBlockHeader(2010, 2, s), 2);
    EXPECT_EQ(ReadInt16(s), -3);
    EXPECT_EQ(ReadInt32(s), 123456);
    EXPECT_EQ(ReadInt64(s), std::int64_t(1) << 40);
    EXPECT_EQ(ReadDouble(s), 2.5);
    EXPECT_EQ(ReadExtended(s), -0.125);
    char buf[3];
    ReadSizedBuffer(buf, 3, s);
    EXPECT_EQ(ReadAnsiStr(s), "caf\xC3\xA9");
    EXPECT_EQ(ReadWideStr(s), "w\xE2\x82\xAC");
    TDoubleArray d;
    ReadDoubleArray(d, s);
    TBoolArray b;
    ReadBoolArray(b, s);
    TStringArray l;
    ReadStrings(l, s);
    SkipStringBlock(s);
    EXPECT_EQ(ReadByte(s), 0x42);
}

} // namespace

// Cut anywhere, a file fails with a read error; nothing reads past its end.
TEST(FileStreamParser, ATruncatedStreamRaisesAtEveryCut) {
    TMemoryStream whole;
    WriteFixture(whole);
    whole.SetPosition(0);
    ReadFixture(whole);
    EXPECT_EQ(whole.BytesLeft(), 0);
    const Bytes& all = whole.Bytes();
    // Every proper prefix, including the empty one, must make ReadFixture throw.
    for (std::size_t cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        TMemoryStream part(Bytes(all.begin(), all.begin() + std::ptrdiff_t(cut)));
        EXPECT_THROW(ReadFixture(part), EReadError);
    }
}

// The search for the next block header looks at four bytes at every offset, also where a
// header straddles two of the chunks it reads, and passes over other ids and newer versions.
TEST(FileStreamParser, FindBlockHeaderFindsTheFirstPlausibleHeaderAtAnyOffset) {
    // Offsets are placed relative to multiples of 64 KiB, so Chunk - 2 splits a four-byte header
    // two and two across a boundary.
    constexpr std::int64_t Chunk = 64 * 1024;
    struct Case { const char* what; std::int64_t at; std::uint16_t version; std::int64_t found; };
    const Case cases[] = {
        {"at the start", 0, 2, 0},
        {"straddling the first chunk's end", Chunk - 2, 0, Chunk - 2},
        {"the last whole header of the stream", 3 * Chunk - 4, 1, 3 * Chunk - 4},
        {"a newer version is no header", 100, 3, 3 * Chunk},
        {"a header cut by the end", 3 * Chunk - 3, 0, 3 * Chunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes(std::size_t(3 * Chunk), 0x21);  // the id's low byte everywhere
        TMemoryStream s(bytes);
        s.SetPosition(c.at);
        WriteBlockHeader(2081, c.version, s);
        s.SetPosition(0);
        // A header written near the end may extend the stream. Resizing back to 3 * Chunk cuts the
        // header that starts 3 bytes from the end.
        bytes = s.Bytes();
        bytes.resize(std::size_t(3 * Chunk));
        TMemoryStream in(bytes);
        // When no header is found the result is the stream size, which is why the newer-version
        // and cut cases expect 3 * Chunk.
        EXPECT_EQ(FindBlockHeader(in, 0, 2081, 2), c.found);
        if (c.found < in.Size()) {
            EXPECT_EQ(FindBlockHeader(in, c.found + 1, 2081, 2), in.Size());  // from behind it: none
        }
    }
}

// A scan finds every header in turn, across the ends of the chunks it keeps, while the caller
// reads elsewhere in the stream in between, and looks back when asked for an earlier place.
TEST(FileStreamParser, ABlockHeaderScanFindsEveryHeaderInTurn) {
    constexpr std::int64_t Chunk = 64 * 1024;
    const std::vector<std::int64_t> headers{5, Chunk - 3, Chunk + 2, 2 * Chunk - 5, 3 * Chunk - 4};
    TMemoryStream s(Bytes(std::size_t(3 * Chunk), 0x21));
    for (std::int64_t at : headers) {
        s.SetPosition(at);
        WriteBlockHeader(2081, 1, s);
    }
    TBlockHeaderScan scan(s, 2081, 2);
    std::vector<std::int64_t> found;
    // Next(at + 1) asks for the first header after the last one found; a result equal to the
    // stream size ends the loop.
    for (std::int64_t at = scan.Next(0); at < s.Size(); at = scan.Next(at + 1)) {
        found.push_back(at);
        s.SetPosition(0);
        ReadInt32(s);
    }
    EXPECT_EQ(found, headers);
    // Asking again from 6 goes back before the last header found and must give the second header.
    EXPECT_EQ(scan.Next(6), Chunk - 3);
}
