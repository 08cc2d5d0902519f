#include "platform/RichText.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

namespace {

TRichTextDocument OneRun(const std::string& Text, const TRichCharFormat& Format) {
    TRichTextDocument document;
    document.Insert(0, Text, Format);
    return document;
}

// How a reader that decodes \'xx by the font's character set, as word processors do, would
// take the writer's bytes: \'e9 under a Greek font is "ι", never "é".
TEST(RichTextRtfWriter, WritesNonAsciiAsUnicodeUnderFontsOfOtherCharacterSets) {
    struct Case {
        std::int32_t charset;
        std::int32_t codePage;
        bool ansiBytes;
    };
    for (const Case& c : {Case{0, 1252, true}, Case{161, 1252, false}, Case{204, 1252, false}, Case{0, 1253, false}}) {
        TRichCharFormat format;
        format.Font = {"Arial", TRichFontFamily::ffSwiss, c.charset};
        TRichTextDocument document = OneRun("café", format);
        document.CodePage = c.codePage;
        const std::string written = WriteRichText(document);
        EXPECT_EQ(written.find("caf\\'e9") != std::string::npos, c.ansiBytes) << written;
        EXPECT_EQ(written.find("caf\\u233?") != std::string::npos, !c.ansiBytes) << written;
        EXPECT_EQ(ReadRichText(written).PlainText(), "café");
    }
}

TEST(RichTextRtfWriter, RightToLeftAndDoubleByteTextCarryTheAssociatedProperties) {
    TRichCharFormat format;
    format.Font = {"David", TRichFontFamily::ffBidi, 177};
    format.Style.Bold = true;
    format.HalfPoints = 28;
    TRichTextDocument document = OneRun("שלום", format);
    format.Font = {"MS Mincho", TRichFontFamily::ffNil, 128};
    format.Style = {.Italic = true};
    document.Insert(-1, "日本", format);
    const std::string written = WriteRichText(document);
    const auto hebrew = written.find("\\u1513?");
    const auto japanese = written.find("\\u26085?");
    ASSERT_NE(hebrew, std::string::npos) << written;
    ASSERT_NE(japanese, std::string::npos) << written;
    const std::string beforeHebrew = written.substr(0, hebrew);
    for (const char* word : {"\\rtlch", "\\ab", "\\afs28", "\\af"})
        EXPECT_NE(beforeHebrew.find(word), std::string::npos) << word << " in " << written;
    const std::string beforeJapanese = written.substr(hebrew, japanese - hebrew);
    for (const char* word : {"\\ltrch", "\\dbch", "\\ai", "\\ab0"})
        EXPECT_NE(beforeJapanese.find(word), std::string::npos) << word << " in " << written;
    EXPECT_EQ(ReadRichText(written).Paragraphs, document.Paragraphs);
}

TEST(RichTextRtfWriter, LatinTextCarriesNoAssociatedProperties) {
    TRichCharFormat format;
    format.Style.Bold = true;
    const std::string written = WriteRichText(OneRun("plain", format));
    EXPECT_EQ(written.find("\\ab"), std::string::npos);
    EXPECT_EQ(written.find("\\rtlch"), std::string::npos);
}

} // namespace
