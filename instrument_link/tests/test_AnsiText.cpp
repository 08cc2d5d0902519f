/*
 * Checks how USB string descriptors become single-byte text: which characters map, which become
 * "?", and how far the length byte is believed.
 */
#include "instrument_link/AnsiText.h"

#include <gtest/gtest.h>

using namespace pellion::kslnk;

namespace {
// The output is a length byte (by default the real size), type 3, then each UTF-16 code unit low
// byte first. A given LengthByte lets a test make the length disagree with the bytes.
std::vector<std::uint8_t> Descriptor(const std::u16string& Text, int LengthByte = -1) {
    std::vector<std::uint8_t> bytes{std::uint8_t(LengthByte >= 0 ? LengthByte : int(2 + 2 * Text.size())), 3};
    for (char16_t c : Text) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return bytes;
}
} // namespace

TEST(AnsiText, ConvertsToTheWindowsCodePage) {
    struct Case { std::u16string text; std::string ansi; };
    for (const Case& c : {Case{u"Abc", "Abc"}, Case{u"\u00b5m \u00e9", "\xB5m \xE9"}, Case{u"\u20ac5", "\x80" "5"},
                          Case{u"\u0416x", "?x"}, Case{u"a\U0001F600b", "a?b"}, Case{u"", ""}}) {
        EXPECT_EQ(StringDescriptorToAnsi(Descriptor(c.text), 257), c.ansi);
    }
}

TEST(AnsiText, TrustsNoLengthBeyondTheBytesReceived) {
    // The length byte claims 255 but only 8 bytes exist; just the three characters present come
    // out.
    EXPECT_EQ(StringDescriptorToAnsi(Descriptor(u"Abc", 255), 257), "Abc");
    // A length of 6 covers the 2-byte header plus two characters, so "Ab".
    EXPECT_EQ(StringDescriptorToAnsi(Descriptor(u"Abcdef", 6), 257), "Ab");
    EXPECT_EQ(StringDescriptorToAnsi({7}, 257), "");
    // The second argument caps the output at 4 characters even though the descriptor holds six.
    EXPECT_EQ(StringDescriptorToAnsi(Descriptor(u"Abcdef"), 4), "Abcd");
}
