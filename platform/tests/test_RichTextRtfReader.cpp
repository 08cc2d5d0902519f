/*
 * Runs every sample from RichTextReaderSamples through ReadRichText and checks its shown text and
 * its counts of kept tables, bullets and numbered paragraphs. It then requires that writing and
 * reading again give an equal document, both directly and through single-byte line storage. The
 * other tests check single cases: where lists become bullets, font names decoded by their charset,
 * associated properties for double-byte and right-to-left text, every strike word, unmodelled
 * groups and binary data kept as they were, and insertion beside a table.
 */
#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "testing/RichTextSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Bound once by reference; the later tests pick samples by position (13, 14, 15), so reordering
// the samples changes what those tests check.
const auto& Samples = RichTextReaderSamples();

class RichTextSamples : public ::testing::TestWithParam<TRichTextSample> {};

TEST_P(RichTextSamples, ReadAsAWordProcessorShowsThemAndSurviveAWriteAndRead) {
    const TRichTextSample& sample = GetParam();
    const TRichTextDocument document = ReadRichText(sample.Text);
    EXPECT_EQ(document.PlainText(), sample.Shown);
    // A negative expected count means the sample does not check that count; only counts of zero or
    // more are compared.
    if (sample.KeptTables >= 0) {
        // A kept table is counted as a paragraph whose Opaque text is non-empty.
        EXPECT_EQ(std::ranges::count_if(document.Paragraphs, [](const auto& P) { return !P.Opaque.empty(); }),
                  sample.KeptTables);
    }
    if (sample.Bullets >= 0) {
        EXPECT_EQ(std::ranges::count_if(document.Paragraphs, [](const auto& P) { return P.Bullet; }), sample.Bullets);
    }
    if (sample.Numbered >= 0) {
        EXPECT_EQ(std::ranges::count_if(document.Paragraphs, [](const auto& P) { return P.Numbered(); }),
                  sample.Numbered);
    }
    const std::string written = WriteRichText(document);
    // The written text is streamed on failure so that a broken round trip shows what the writer
    // produced.
    EXPECT_EQ(ReadRichText(written), document) << written;
    // And through the notes' line storage, which holds single bytes.
    EXPECT_EQ(ReadRichTextLines(SplitTextLines(Stored(Utf8ToAnsi(written)))), document);
}

// gtest needs each Name to be a unique identifier of letters, digits and underscores, because it
// becomes the instance's test name.
INSTANTIATE_TEST_SUITE_P(Findings, RichTextSamples, ::testing::ValuesIn(Samples),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RichTextRtfReader, ListsBecomeBulletsOnlyWhereTheyShowBullets) {
    // Sample 13 must give exactly two paragraphs with only the first a bullet; samples 14 and 15
    // must give no bullet in their first paragraph.
    const TRichTextDocument bullets = ReadRichText(Samples[13].Text);
    ASSERT_EQ(bullets.Paragraphs.size(), 2u);
    EXPECT_TRUE(bullets.Paragraphs[0].Bullet);
    EXPECT_FALSE(bullets.Paragraphs[1].Bullet);
    EXPECT_FALSE(ReadRichText(Samples[14].Text).Paragraphs[0].Bullet);
    EXPECT_FALSE(ReadRichText(Samples[15].Text).Paragraphs[0].Bullet);
}

TEST(RichTextRtfReader, FontNamesAreDecodedByTheirCharset) {
    // The document's code page is left empty, so only \fcharset128 on f0 can decide how the
    // escaped bytes of the font name are read.
    const TRichTextDocument document =
        ReadRichText(Rtf("", "{\\fonttbl{\\f0\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9;}}\\f0 x\\par"));
    EXPECT_EQ(document.Paragraphs.at(0).Runs.at(0).Format.Font.Name, "ＭＳ 明朝");
}

TEST(RichTextRtfReader, AssociatedPropertiesFormatDoubleByteAndRightToLeftText) {
    // \loch and \dbch switch which script the following words format: \af1\ab\afs28 after \dbch
    // give the double-byte run its font, bold and size, while \fs24 stays with the Latin text.
    const TRichTextDocument document = ReadRichText(
        Rtf("\\ansicpg932", "{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fnil\\fcharset128 MS Mincho;}}\\f0\\fs24 \\loch Latin "
                            "\\dbch\\af1\\ab\\afs28 \\'93\\'fa\\'96\\'7b\\loch  back {\\rtlch\\ai\\afs30 rtl}\\par"));
    const auto& runs = document.Paragraphs.at(0).Runs;
    // Four runs are expected: "Latin ", the two double-byte characters, " back " after \loch, and
    // "rtl" inside its group.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].Format.HalfPoints, 24);
    EXPECT_EQ(runs[1].Text, "日本");
    EXPECT_TRUE(runs[1].Format.Style.Bold);
    EXPECT_EQ(runs[1].Format.HalfPoints, 28);
    EXPECT_EQ(runs[1].Format.Font.Name, "MS Mincho");
    EXPECT_EQ(runs[2].Text, " back ");
    EXPECT_FALSE(runs[2].Format.Style.Bold);
    EXPECT_TRUE(runs[3].Format.Style.Italic);
    EXPECT_EQ(runs[3].Format.HalfPoints, 30);
}

TEST(RichTextRtfReader, StrikeOutOfEveryKind) {
    // \striked1 and \strike must both set StrikeOut, and \striked0 must clear it for "b".
    const TRichTextDocument document = ReadRichText(Rtf("", "\\striked1 a\\striked0 b\\strike c\\par"));
    const auto& runs = document.Paragraphs.at(0).Runs;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[0].Format.Style.StrikeOut);
    EXPECT_FALSE(runs[1].Format.Style.StrikeOut);
    EXPECT_TRUE(runs[2].Format.Style.StrikeOut);
}

// What the document does not model comes back byte for byte, in place, with the tables it
// refers to by number.
TEST(RichTextRtfReader, KeepsPicturesTablesFieldsAndStyleSheetsByteForByte) {
    const TRichTextDocument document = ReadRichText(RichOpaqueSample);
    // The picture adds no text, which leaves two spaces between "before" and "after"; table cells
    // are joined by a tab and paragraphs by CRLF.
    EXPECT_EQ(document.PlainText(), "before  after link\r\na\tb\r\ntail");
    const std::string written = WriteRichText(document);
    for (const std::string& kept : {RichPictureSample, RichTableSample, RichLinkSample, RichStyleSheetSample})
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\nnot in\n" << written;
    EXPECT_NE(written.find("{\\f1\\fmodern\\fcharset0 Courier New;}"), std::string::npos);
    EXPECT_NE(written.find("\\red0\\green0\\blue255;"), std::string::npos);
    // The colour written earlier keeps blue at the index that the kept groups' \cf2 refers to.
    EXPECT_LT(written.find("\\red9\\green9\\blue9;"), written.find("\\red0\\green0\\blue255;"));  // cf2 stays blue
    EXPECT_EQ(ReadRichText(written), document);
}

TEST(RichTextRtfReader, BinaryDataIsKeptAsHexThatSurvivesLineStorage) {
    // \bin4 takes the next four raw bytes, here including LF and CR, which line storage would
    // otherwise split on.
    const std::string text = "{\\rtf1 x{\\*\\blob\\bin4 a\nb\r}y{\\pict\\bin2 " + Stored("\x81\xFF") + "}}";
    const TRichTextDocument document = ReadRichText(text);
    EXPECT_EQ(document.PlainText(), "xy");
    const std::string written = WriteRichText(document);
    // The bytes come back as hex: 'a' 0x61, LF 0x0a, 'b' 0x62, CR 0x0d give 610a620d.
    EXPECT_NE(written.find("{\\*\\blob 610a620d}"), std::string::npos) << written;
    EXPECT_NE(written.find("{\\pict 81ff}"), std::string::npos) << written;
    EXPECT_EQ(ReadRichTextLines(SplitTextLines(written)), document);
}

TEST(RichTextRtfReader, InsertsBesideATableNeverIntoIt) {
    TRichTextDocument document = ReadRichText(Rtf("", RichTableSample));
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    // Position 0 puts the text before the table and -1 appends it at the end; neither may merge
    // into the table's paragraph.
    document.Insert(0, "head", {});
    document.Insert(-1, "\r\ntail", {});
    document.Insert(6, "x", {});  // inside the table's text: after it
    ASSERT_EQ(document.Paragraphs.size(), 4u);
    EXPECT_EQ(document.Paragraphs[0].Text(), "head");
    EXPECT_EQ(document.Paragraphs[1].Opaque, RichTableSample);
    EXPECT_EQ(document.Paragraphs[2].Text(), "x");
    EXPECT_EQ(document.Paragraphs[3].Text(), "tail");
}

} // namespace
