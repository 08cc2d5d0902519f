#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace pellion;

namespace {

// 8-bit text reaches the reader as the notes store it: decoded as Windows-1252.
std::string Stored(std::string_view Bytes) { return AnsiToUtf8(Bytes); }

std::string Rtf(std::string_view Header, std::string_view Body) {
    return "{\\rtf1\\ansi" + std::string(Header) + "\\deff0" + std::string(Body) + "}\r\n";
}

// One RTF sample per finding, as word processors and rich-edit controls write them, with the
// text a word processor's import shows.
struct TSample {
    const char* Name;
    std::string Text;
    std::string Shown;
};

const TSample Samples[] = {
    {"GreekByFontCharset",
     Rtf("\\ansicpg1253", "{\\fonttbl{\\f0\\froman\\fcharset161 Times New Roman Greek;}}\\f0 \\'c4F = 5 Hz, \\'e1\\'e2\\'e3\\par"),
     "ΔF = 5 Hz, αβγ"},
    {"GreekRawBytes", Rtf("\\ansicpg1253", "{\\fonttbl{\\f0\\fcharset161 Arial;}}\\f0 " + Stored("\xC4") + "F\\par"), "ΔF"},
    {"CyrillicFont", Rtf("\\ansicpg1252", "{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par"),
     "Привет"},
    {"DocumentCodePageForTheDefaultCharset", Rtf("\\ansicpg1251", "{\\fonttbl{\\f0\\fcharset1 Arial;}}\\f0 \\'cf\\'f0\\par"),
     "Пр"},
    {"JapaneseDoubleBytes",
     Rtf("\\ansicpg932", "{\\fonttbl{\\f0\\fnil\\fcharset128 MS Gothic;}}\\f0 \\'93\\'fa\\'96\\'7b\\'8c\\'ea \\'83A\\par"),
     "日本語 ア"},
    {"SimplifiedChinese", Rtf("", "{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0 \\'d6\\'d0\\'ce\\'c4\\par"), "中文"},
    {"TraditionalChinese", Rtf("", "{\\fonttbl{\\f0\\fcharset136 MingLiU;}}\\f0 \\'a4\\'a4\\'a4\\'e5\\par"), "中文"},
    {"Korean", Rtf("", "{\\fonttbl{\\f0\\fcharset129 Gulim;}}\\f0 \\'c7\\'d1\\par"), "한"},
    {"CentralEuropean", Rtf("", "{\\fonttbl{\\f0\\fcharset238 Arial CE;}}\\f0 \\'b9\\'e6\\par"), "ąć"},
    {"Hebrew", Rtf("", "{\\fonttbl{\\f0\\fbidi\\fcharset177 David;}}\\f0 \\'f9\\'ec\\par"), "של"},
    {"MacDocument", "{\\rtf1\\mac\\deff0 \\'a5 \\'8e\\par}", "• é"},
    {"PcDocument", "{\\rtf1\\pc\\deff0 \\'82\\par}", "é"},
    {"LeadByteWithoutTrail", Rtf("", "{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'93\\par"), ""},
    {"WordBulletList",
     Rtf("", "{\\fonttbl{\\f0 Arial;}{\\f3\\fcharset2 Symbol;}}{\\*\\listtable{\\list\\listid1{\\listlevel\\levelnfc23}}}"
             "{\\listtext\\pard\\plain\\f3 \\'b7\\tab}\\pard\\fi-360\\li720\\ls1\\ilvl0 item\\par\\pard plain\\par"),
     "item\r\nplain"},
    {"WordNumberedList", Rtf("", "{\\listtext\\pard\\plain 1.\\tab}\\pard\\ls2\\ilvl0 one\\par"), "1.\tone"},
    {"RichEditNumbers",
     Rtf("", "{\\pntext\\f0 1.\\tab}{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart1\\pndec{\\pntxta.}}\\fi-360\\li720 one\\par"),
     "1.\tone"},
    {"HiddenText", Rtf("", "a{\\v hidden}b\\v c\\v0 d\\par"), "abd"},
    {"TrackedDeletion", Rtf("", "a{\\deleted gone}b\\par"), "ab"},
    {"IndexAndContentsEntries", Rtf("", "a{\\xe {\\v entry}}{\\tc contents}{\\tcn x}b\\par"), "ab"},
    {"FootnoteSeparatorWithoutStar", Rtf("", "{\\ftnsep \\pard\\chftnsep\\par}{\\ftnsepc \\pard\\chftnsepc\\par}text\\par"),
     "text"},
    {"SectionBreakAddsNoParagraph", Rtf("", "a\\par\\sect\\sectd b\\par\\sect"), "a\r\nb"},
    {"TableRowsWithoutStrayTab",
     Rtf("", "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\\trowd\\cellx1000\\cellx2000\\pard\\intbl c"
             "\\cell \\cell\\row\\pard after\\par"),
     "a\tb\vc\t\r\nafter"},
    {"OptionalHyphen", Rtf("", "hy\\-phen\\par"), "hy\u00ADphen"},
    {"LoneHighSurrogateDoesNotPair", Rtf("", "\\u-10179?x\\u-8704?\\par"), "\uFFFDx\uFFFD"},
    {"SurrogatePair", Rtf("", "\\u-10179?\\u-8704?\\par"), "\U0001F600"},
    {"HyperlinkShowsItsResult",
     Rtf("", "see {\\field{\\*\\fldinst HYPERLINK \"http://x/\"}{\\fldrslt {\\ul\\cf1 site}}} now\\par"), "see site now"},
};

// Test names and failures show the sample's name, not its bytes.
void PrintTo(const TSample& Sample, std::ostream* Out) { *Out << Sample.Name; }

class RichTextSamples : public ::testing::TestWithParam<TSample> {};

TEST_P(RichTextSamples, ReadAsAWordProcessorShowsThemAndSurviveAWriteAndRead) {
    const TSample& sample = GetParam();
    const TRichTextDocument document = ReadRichText(sample.Text);
    EXPECT_EQ(document.PlainText(), sample.Shown);
    const std::string written = WriteRichText(document);
    EXPECT_EQ(ReadRichText(written), document) << written;
    // And through the notes' line storage, which holds single bytes.
    EXPECT_EQ(ReadRichTextLines(SplitTextLines(Stored(Utf8ToAnsi(written)))), document);
}

INSTANTIATE_TEST_SUITE_P(Findings, RichTextSamples, ::testing::ValuesIn(Samples),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RichTextRtfReader, ListsBecomeBulletsOnlyWhereTheyShowBullets) {
    const TRichTextDocument bullets = ReadRichText(Samples[13].Text);
    ASSERT_EQ(bullets.Paragraphs.size(), 2u);
    EXPECT_TRUE(bullets.Paragraphs[0].Bullet);
    EXPECT_FALSE(bullets.Paragraphs[1].Bullet);
    EXPECT_FALSE(ReadRichText(Samples[14].Text).Paragraphs[0].Bullet);
    EXPECT_FALSE(ReadRichText(Samples[15].Text).Paragraphs[0].Bullet);
}

TEST(RichTextRtfReader, FontNamesAreDecodedByTheirCharset) {
    const TRichTextDocument document =
        ReadRichText(Rtf("", "{\\fonttbl{\\f0\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9;}}\\f0 x\\par"));
    EXPECT_EQ(document.Paragraphs.at(0).Runs.at(0).Format.Font.Name, "ＭＳ 明朝");
}

TEST(RichTextRtfReader, AssociatedPropertiesFormatDoubleByteAndRightToLeftText) {
    const TRichTextDocument document = ReadRichText(
        Rtf("\\ansicpg932", "{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fnil\\fcharset128 MS Mincho;}}\\f0\\fs24 \\loch Latin "
                            "\\dbch\\af1\\ab\\afs28 \\'93\\'fa\\'96\\'7b\\loch  back {\\rtlch\\ai\\afs30 rtl}\\par"));
    const auto& runs = document.Paragraphs.at(0).Runs;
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
    const TRichTextDocument document = ReadRichText(Rtf("", "\\striked1 a\\striked0 b\\strike c\\par"));
    const auto& runs = document.Paragraphs.at(0).Runs;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[0].Format.Style.StrikeOut);
    EXPECT_FALSE(runs[1].Format.Style.StrikeOut);
    EXPECT_TRUE(runs[2].Format.Style.StrikeOut);
}

// What the document does not model comes back byte for byte, in place, with the tables it
// refers to by number.
const std::string Picture = "{\\pict\\pngblip\\picw10\\pich10\r\n89504e470d0a1a0a0000000d49484452\r\n0000}";
const std::string Table = "\\trowd\\trgaph108\\cellx1000\\cellx2000\\pard\\intbl\\f1 a\\cell{\\b b}\\cell\\row ";
const std::string Link = "{\\field{\\*\\fldinst{HYPERLINK \"http://example.com/\"}}{\\fldrslt{\\ul\\cf2 link}}}";
const std::string StyleSheet = "{\\stylesheet{\\s0 Normal;}{\\s1\\f1\\cf2 Heading;}}";
const std::string OpaqueSample = "{\\rtf1\\ansi\\ansicpg1252\\deff3{\\fonttbl{\\f3\\fswiss\\fcharset0 Arial;}"
                                 "{\\f1\\fmodern\\fcharset0 Courier New;}}\r\n{\\colortbl ;\\red9\\green9\\blue9;"
                                 "\\red0\\green0\\blue255;}\r\n" +
                                 StyleSheet + "\\viewkind4\\uc1\\pard\\f3\\fs20 before " + Picture + " after " + Link +
                                 "\\par\r\n" + Table + "\r\n\\pard tail\\par\r\n}\r\n";

TEST(RichTextRtfReader, KeepsPicturesTablesFieldsAndStyleSheetsByteForByte) {
    const TRichTextDocument document = ReadRichText(OpaqueSample);
    EXPECT_EQ(document.PlainText(), "before  after link\r\na\tb\r\ntail");
    const std::string written = WriteRichText(document);
    for (const std::string& kept : {Picture, Table, Link, StyleSheet})
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\nnot in\n" << written;
    EXPECT_NE(written.find("{\\f1\\fmodern\\fcharset0 Courier New;}"), std::string::npos);
    EXPECT_NE(written.find("\\red0\\green0\\blue255;"), std::string::npos);
    EXPECT_LT(written.find("\\red9\\green9\\blue9;"), written.find("\\red0\\green0\\blue255;"));  // cf2 stays blue
    EXPECT_EQ(ReadRichText(written), document);
}

TEST(RichTextRtfReader, BinaryDataIsKeptAsHexThatSurvivesLineStorage) {
    const std::string text = "{\\rtf1 x{\\*\\blob\\bin4 a\nb\r}y{\\pict\\bin2 " + Stored("\x81\xFF") + "}}";
    const TRichTextDocument document = ReadRichText(text);
    EXPECT_EQ(document.PlainText(), "xy");
    const std::string written = WriteRichText(document);
    EXPECT_NE(written.find("{\\*\\blob 610a620d}"), std::string::npos) << written;
    EXPECT_NE(written.find("{\\pict 81ff}"), std::string::npos) << written;
    EXPECT_EQ(ReadRichTextLines(SplitTextLines(written)), document);
}

TEST(RichTextRtfReader, InsertsBesideATableNeverIntoIt) {
    TRichTextDocument document = ReadRichText(Rtf("", Table));
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    document.Insert(0, "head", {});
    document.Insert(-1, "\r\ntail", {});
    document.Insert(6, "x", {});  // inside the table's text: after it
    ASSERT_EQ(document.Paragraphs.size(), 4u);
    EXPECT_EQ(document.Paragraphs[0].Text(), "head");
    EXPECT_EQ(document.Paragraphs[1].Opaque, Table);
    EXPECT_EQ(document.Paragraphs[2].Text(), "x");
    EXPECT_EQ(document.Paragraphs[3].Text(), "tail");
}

} // namespace
