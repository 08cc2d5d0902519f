/*
 * Checks the conversions between the single-byte code page, UTF-8 and UTF-16: each byte both ways,
 * and what stands in for text the target cannot hold.
 */
#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

using namespace pellion;

// All 256 bytes must come back, so AnsiToUtf8 must give each byte its own character, including
// bytes without a table entry.
TEST(AnsiCodePage, EverySingleByteSurvivesTheRoundTripThroughUtf8) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    std::string utf8 = AnsiToUtf8(all);
    EXPECT_EQ(Utf8ToAnsi(utf8), all);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
}

TEST(AnsiCodePage, MapsTheWindows1252Characters) {
    struct Case { std::string ansi; std::string utf8; };
    for (const Case& c : {Case{"\x80", "\xE2\x82\xAC"}, Case{"\x9F", "\xC5\xB8"}, Case{"\xE9", "\xC3\xA9"},
                          Case{"\x81", "\xC2\x81"}, Case{"abc", "abc"}}) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    }
}

TEST(AnsiCodePage, UnmappableAndMalformedTextBecomesAQuestionMarkOrReplacement) {
    EXPECT_EQ(Utf8ToAnsi("\xCE\xA9-\xF0\x9F\x98\x80"), "?-?");         // Greek omega, an emoji
    // The literal is split because a hex escape goes on through hex digits, and b is one. Each bad
    // byte gives one question mark, whereas above a whole unmappable character gives one.
    EXPECT_EQ(Utf8ToAnsi("a\xFF" "b\xC3"), "a?b?");                    // stray and cut-off bytes
    EXPECT_EQ(Utf8ToAnsi("\xC0\xAF"), "??");                           // overlong "/"
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), std::u16string(3, u'\xFFFD'));  // an encoded surrogate
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
}
