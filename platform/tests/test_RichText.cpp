#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "testing/RichTextSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include <utility>

using namespace pellion;
using pellion::testing::RichEditSample;

namespace {

TRichColor Red() { return {255, 0, 0}; }
TRichColor Blue() { return {0, 0, 255}; }

std::string AllText(const TRichTextDocument& Document) { return Document.PlainText(); }

} // namespace

TEST(RichText, ReadsWhatARichEditControlSavesIntoParagraphsAndRuns) {
    const TRichTextDocument document = ReadRichText(RichEditSample);
    ASSERT_EQ(document.Paragraphs.size(), 5u);
    const TRichFont arial{"Arial", TRichFontFamily::ffSwiss, 0};
    const TRichFont times{"Times New Roman", TRichFontFamily::ffRoman, 0};

    const TRichParagraph& first = document.Paragraphs[0];
    EXPECT_EQ(first.Text(), "Café costs € 5, bold and red.");
    ASSERT_EQ(first.Runs.size(), 5u);
    EXPECT_EQ(first.Runs[0].Text, "Café costs € 5, ");
    EXPECT_EQ(first.Runs[0].Format.Font, arial);
    EXPECT_EQ(first.Runs[0].Format.HalfPoints, 20);
    EXPECT_FALSE(first.Runs[0].Format.Color.has_value());
    EXPECT_EQ(first.Runs[1].Text, "bold");
    EXPECT_TRUE(first.Runs[1].Format.Style.Bold);
    EXPECT_EQ(first.Runs[2].Text, " and ");
    EXPECT_FALSE(first.Runs[2].Format.Style.Bold);
    EXPECT_EQ(first.Runs[3].Text, "red");
    EXPECT_EQ(first.Runs[3].Format.Color, Red());
    EXPECT_EQ(first.Alignment, TRichAlignment::raLeft);
    EXPECT_FALSE(first.Bullet);

    const TRichParagraph& item = document.Paragraphs[1];
    EXPECT_TRUE(item.Bullet);
    EXPECT_EQ(item.Text(), "first item");  // the bullet's own text is not document text
    EXPECT_EQ(item.FirstIndent, -720);
    EXPECT_EQ(item.LeftIndent, 720);
    const TRichParagraph& second = document.Paragraphs[2];
    EXPECT_TRUE(second.Bullet);  // paragraph properties last until \pard
    ASSERT_EQ(second.Runs.size(), 2u);
    EXPECT_TRUE(second.Runs[1].Format.Style.Underline);
    EXPECT_TRUE(second.Runs[1].Format.Style.StrikeOut);

    const TRichParagraph& centred = document.Paragraphs[3];
    EXPECT_EQ(centred.Alignment, TRichAlignment::raCenter);
    EXPECT_FALSE(centred.Bullet);
    ASSERT_EQ(centred.Runs.size(), 1u);
    EXPECT_TRUE(centred.Runs[0].Format.Style.Italic);
    EXPECT_EQ(centred.Runs[0].Format.Font, times);
    EXPECT_EQ(centred.Runs[0].Format.HalfPoints, 28);
    EXPECT_EQ(centred.Runs[0].Format.Color, Blue());

    const TRichParagraph& formula = document.Paragraphs[4];
    ASSERT_EQ(formula.Runs.size(), 3u);
    EXPECT_EQ(formula.Runs[1].Text, "2");
    EXPECT_EQ(formula.Runs[1].Format.Offset, 6);
    EXPECT_EQ(formula.Runs[2].Text, std::string("\tend") + RichLineBreak + "next");
    EXPECT_EQ(formula.Runs[2].Format.Offset, 0);
}

TEST(RichText, WritesSevenBitRtfThatReadsBackTheSameDocument) {
    const TRichTextDocument document = ReadRichText(RichEditSample);
    const std::string written = WriteRichText(document);
    for (char c : written)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << written;
    EXPECT_EQ(ReadRichText(written), document);
    // Through the single-byte store nothing changes.
    EXPECT_EQ(ReadRichTextLines(SplitTextLines(AnsiToUtf8(Utf8ToAnsi(written)))), document);
}

TEST(RichText, CharactersOutsideTheCodePageSurviveASave) {
    TRichTextDocument document;
    document.Insert(0, "Δf = −3 Hz, \U0001F600 and é", {});
    const std::string stored = AnsiToUtf8(Utf8ToAnsi(WriteRichText(document)));
    EXPECT_EQ(AllText(ReadRichText(stored)), "Δf = −3 Hz, \U0001F600 and é");
    EXPECT_NE(stored.find("\\u916?"), std::string::npos);
}

TEST(RichText, FormatChangesOfEveryKindRoundTrip) {
    TRichCharFormat sized;
    sized.HalfPoints = 20;
    sized.Style.Bold = true;
    sized.Color = Red();
    sized.Font = {"Courier New", TRichFontFamily::ffModern, 0};
    TRichCharFormat unsized;  // back to "no size given" needs \plain
    unsized.Style.Italic = true;
    TRichCharFormat lowered = sized;
    lowered.Offset = -4;
    lowered.Color.reset();
    TRichTextDocument document;
    document.Insert(0, "a\\b{c}", sized);
    document.Insert(-1, "plain\tx", unsized);
    document.Insert(-1, "low", lowered);
    document.Insert(-1, "\r\n\r\n", unsized);
    document.Paragraphs[1].Alignment = TRichAlignment::raJustify;
    document.Paragraphs[2].Alignment = TRichAlignment::raRight;
    document.Paragraphs[2].Bullet = true;
    // The document read back also holds the font and colour tables the writer numbered.
    EXPECT_EQ(ReadRichText(WriteRichText(document)).Paragraphs, document.Paragraphs);
}

TEST(RichText, TextThatIsNotRtfIsPlainTextWithAParagraphPerLine) {
    struct Case {
        std::string text;
        std::vector<std::string> paragraphs;
    };
    for (const Case& c : {Case{"first line\r\nsecond\n\nlast\r\n", {"first line", "second", "", "last"}},
                          Case{" {\\rtf1 x}", {" {\\rtf1 x}"}}, Case{"", {}}, Case{"\r\n", {""}},
                          Case{"tab\there", {"tab\there"}}}) {
        SCOPED_TRACE(c.text);
        const TRichTextDocument document = ReadRichText(c.text);
        ASSERT_EQ(document.Paragraphs.size(), c.paragraphs.size());
        for (std::size_t i = 0; i < c.paragraphs.size(); ++i) {
            EXPECT_EQ(document.Paragraphs[i].Text(), c.paragraphs[i]);
            for (const TRichRun& run : document.Paragraphs[i].Runs)
                EXPECT_EQ(run.Format, TRichCharFormat{});
        }
    }
}

TEST(RichText, SkipsWhatItDoesNotKnowAndDecodesCharacters) {
    struct Case {
        std::string rtf;
        std::string text;
    };
    for (const Case& c : {
             Case{"{\\rtf1 a{\\*\\unknown b{c}d}e}", "ae"},
             Case{"{\\rtf1 a{\\pict\\bin3 }{\\}b}", "ab"},  // binary bytes are not braces
             Case{"{\\rtf1 a{\\pict\\bin1 \u00E9}b}", "ab"},  // stored bytes, read as characters
             Case{"{\\rtf1 a{\\stylesheet{\\s0 Normal;}}b{\\info{\\title T}}c}", "abc"},
             Case{"{\\rtf1 a\\zzz12 b\\'e9\\'80}", "abé€"},
             Case{"{\\rtf1\\uc2 x\\u916\\'44\\'44y}", "xΔy"},
             Case{"{\\rtf1\\uc0 \\u916 x}", "Δx"},
             Case{"{\\rtf1 {\\uc2 \\u916 ab}\\u916 cd}", "ΔΔd"},  // \uc belongs to its group
             Case{"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
             Case{"{\\rtf1 \\u-8704?x}", "\uFFFDx"},
             Case{"{\\rtf1 a\\{b\\}c\\\\d\\~e}", "a{b}c\\d\u00A0e"},
             Case{"{\\rtf1 one\\par two}trailing", "one\r\ntwo"},
             Case{"{\\rtf1 unclosed {\\b group", "unclosed group"},
             Case{"{\\rtf1 \\ldblquote q\\rdblquote\\emdash}", "\u201Cq\u201D\u2014"},
             Case{"{\\rtf1 bad\\'zz hex}", "badzz hex"},
             Case{"{\\rtf1 \xff\xfe ok}", "\uFFFD\uFFFD ok"},
             Case{"{\\rtf1 a\\\u00A2b\\\u20ACc}", "abc"},  // a backslash before a whole character
         }) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(AllText(ReadRichText(c.rtf)), c.text);
    }
}

TEST(RichText, NumbersInTheTextSizeNothing) {
    const TRichTextDocument document =
        ReadRichText("{\\rtf1{\\fonttbl{\\f2147483647 Huge;}}{\\colortbl;\\red999\\green-5\\blue7;}"
                     "\\f2147483647\\fs99999999999\\cf1 a\\cf2147483647 b\\bin-5 c\\uc99999999 \\u5 d}");
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    const TRichParagraph& paragraph = document.Paragraphs[0];
    ASSERT_EQ(paragraph.Runs.size(), 2u);
    EXPECT_EQ(paragraph.Runs[0].Format.Font.Name, "Huge");
    EXPECT_EQ(paragraph.Runs[0].Format.HalfPoints, 3276);
    EXPECT_EQ(paragraph.Runs[0].Format.Color, (TRichColor{255, 0, 7}));
    EXPECT_FALSE(paragraph.Runs[1].Format.Color.has_value());
    EXPECT_EQ(paragraph.Text(), "abc");  // the fallback swallows the rest of the group
}

TEST(RichText, RefusesBinaryDataPastTheEndButReadsGroupsNestedWithoutEnd) {
    EXPECT_THROW(ReadRichText("{\\rtf1 {\\pict\\bin10 abc}}"), ERichTextError);
    // Groups nested beyond reason share their parent's state; their text is still read.
    EXPECT_EQ(ReadRichText("{\\rtf1 " + std::string(100000, '{') + "x").PlainText(), "x");
    EXPECT_EQ(ReadRichText("{\\rtf1 \\b " + std::string(300, '{') + "\\b0 x" + std::string(300, '}') + "y}")
                  .PlainText(),
              "xy");
}

TEST(RichText, InsertBreaksParagraphsAndCountsUtf16Units) {
    TRichTextDocument document;
    document.Insert(0, "\U0001F600bc\r\nline", {});
    document.Paragraphs[0].Alignment = TRichAlignment::raCenter;
    EXPECT_EQ(document.Length(), 4 + 1 + 4);  // the emoji is two units, the break one
    TRichCharFormat bold;
    bold.Style.Bold = true;
    document.Insert(2, "X\nY", bold);  // after the emoji
    ASSERT_EQ(document.Paragraphs.size(), 3u);
    EXPECT_EQ(document.Paragraphs[0].Text(), "\U0001F600X");
    EXPECT_EQ(document.Paragraphs[1].Text(), "Ybc");
    EXPECT_EQ(document.Paragraphs[1].Alignment, TRichAlignment::raCenter);  // the broken paragraph's look
    EXPECT_EQ(document.Paragraphs[2].Text(), "line");
    EXPECT_TRUE(document.FormatAt(3).Style.Bold);    // after "X"
    EXPECT_FALSE(document.FormatAt(6).Style.Bold);   // after "Yb"
    EXPECT_TRUE(document.FormatAt(4).Style.Bold);    // start of a paragraph: the character after it
    document.Insert(-1, "!", bold);
    EXPECT_EQ(document.Paragraphs[2].Text(), "line!");
}

TEST(RichText, InsertedDocumentKeepsItsParagraphsAndJoinsTheTextAround) {
    TRichTextDocument target;
    target.Insert(0, "headtail", {});
    TRichTextDocument other = ReadRichText("{\\rtf1\\pard\\qc A\\par\\pard\\cf0\\b B\\par}");
    target.InsertDocument(4, other);
    ASSERT_EQ(target.Paragraphs.size(), 2u);
    EXPECT_EQ(target.Paragraphs[0].Text(), "headA");
    EXPECT_EQ(target.Paragraphs[0].Alignment, TRichAlignment::raLeft);
    EXPECT_EQ(target.Paragraphs[1].Text(), "Btail");
    EXPECT_TRUE(target.Paragraphs[1].Runs[0].Format.Style.Bold);
    EXPECT_FALSE(target.Paragraphs[1].Runs[1].Format.Style.Bold);

    TRichTextDocument empty;
    empty.Insert(0, "x\r\n", {});
    empty.InsertDocument(-1, other);  // into an empty line: it takes the inserted look
    EXPECT_EQ(empty.Paragraphs[1].Alignment, TRichAlignment::raCenter);
}

TEST(RichText, TheLastParagraphNeedsNoParButKeepsItsProperties) {
    struct Case {
        std::string rtf;
        std::size_t paragraphs;
        TRichAlignment last;
    };
    for (const Case& c : {Case{"{\\rtf1\\qc centred}", 1, TRichAlignment::raCenter},
                          Case{"{\\rtf1\\qr open", 1, TRichAlignment::raRight},
                          Case{"{\\rtf1 a\\par\\qj}", 1, TRichAlignment::raLeft},
                          Case{"{\\rtf1 a\\par\\qj\\par}", 2, TRichAlignment::raJustify}}) {
        SCOPED_TRACE(c.rtf);
        const TRichTextDocument document = ReadRichText(c.rtf);
        ASSERT_EQ(document.Paragraphs.size(), c.paragraphs);
        EXPECT_EQ(document.Paragraphs.back().Alignment, c.last);
    }
}

namespace {

// Two items of the rich-edit control's numbered list: their numbers are text of the items.
TRichTextDocument TwoNumberedItems() {
    return ReadRichText(pellion::testing::Rtf(
        "", "{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec}one\\par{\\pntext 2.\\tab}two\\par"));
}

std::string Shape(const TRichTextDocument& Document) {
    std::string shape;
    for (const TRichParagraph& paragraph : Document.Paragraphs)
        shape += (paragraph.Numbered() ? "#" : "") + paragraph.Text() + "|";
    return shape;
}

} // namespace

// The number stays with the text it numbers: text at an item's start goes after its label, as
// the rich-edit control (whose numbers are no text) puts it, whole paragraphs before the item;
// a paragraph a break adds has no number, which the notes could not show.
TEST(RichText, InsertsKeepEveryItemWithTheTextItNumbers) {
    struct Case {
        std::int64_t pos;
        const char* text;
        const char* shape;
    };
    const Case cases[] = {
        {0, "Head", "#1.\tHeadone|#2.\ttwo|"},
        {0, "Notes\r\n\r\n", "Notes||#1.\tone|#2.\ttwo|"},
        {1, "x", "#1.\txone|#2.\ttwo|"},
        {4, "\r\n", "#1.\to|ne|#2.\ttwo|"},
        {6, "\r\n", "#1.\tone||#2.\ttwo|"},
        {7, "A\r\nB", "#1.\tone|A|#2.\tBtwo|"},
        {-1, "\r\nTrigger", "#1.\tone|#2.\ttwo|Trigger|"},
    };
    ASSERT_EQ(Shape(TwoNumberedItems()), "#1.\tone|#2.\ttwo|");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TRichTextDocument document = TwoNumberedItems();
        document.Insert(c.pos, c.text, {});
        EXPECT_EQ(Shape(document), c.shape);
        EXPECT_EQ(ReadRichText(WriteRichText(document)).Paragraphs, document.Paragraphs);
    }
}

TEST(RichText, AnItemWhoseNumberIsNoLongerItsStartIsPlainText) {
    TRichTextDocument edited = TwoNumberedItems();
    edited.Paragraphs[0].Runs[0].Text.erase(0, 1);  // the "1" deleted in the editor
    TRichTextDocument bulleted = TwoNumberedItems();
    bulleted.Paragraphs[0].Bullet = true;
    for (TRichTextDocument* document : {&edited, &bulleted}) {
        document->Normalize();
        EXPECT_FALSE(document->Paragraphs[0].Numbered());
        EXPECT_TRUE(document->Paragraphs[0].Numbering.Empty());
        EXPECT_TRUE(document->Paragraphs[1].Numbered());
        EXPECT_EQ(ReadRichText(WriteRichText(*document)).Paragraphs, document->Paragraphs);
    }
    EXPECT_EQ(edited.PlainText(), ".\tone\r\n2.\ttwo");
}

namespace {

// The word processor's list (its \listid) that a paragraph's \ls names in the document.
std::int32_t ListIdOf(const TRichTextDocument& Document, const TRichParagraph& Paragraph) {
    const std::string override = "\\ls" + std::to_string(Paragraph.Numbering.List) + "}";
    const std::size_t at = Document.Preamble.find(override);
    if (Paragraph.Numbering.List == 0 || at == std::string::npos)
        return 0;
    const std::size_t id = Document.Preamble.rfind("\\listid", at);
    return std::stoi(Document.Preamble.substr(id + 7));
}

// An item of a numbered list, or a bullet at a level of a word processor's list.
bool Listed(const TRichParagraph& Paragraph) {
    return Paragraph.Numbered() || (Paragraph.Bullet && Paragraph.Numbering.List != 0);
}

} // namespace

// Inserted notes bring their lists along, each a list of the target's own under new numbers:
// a word processor's list, whatever tables the target has, and the rich-edit control's
// numbering, which other readers number as one list across the document. Every inserted item
// is one again, in a list that goes on from none of the target's.
TEST(RichText, InsertedItemsBringTheirListsUnderNumbersOfTheirOwn) {
    struct Case {
        const char* name;
        const std::string& target;
        const std::string& inserted;
    };
    const std::string mine = pellion::testing::Rtf("", "mine\\par");
    for (const Case& c : {Case{"other tables", mine, pellion::testing::LibreOfficeNumberedList},
                          Case{"the same tables", pellion::testing::LibreOfficeNumberedList,
                               pellion::testing::LibreOfficeNumberedList},
                          Case{"Word's with itself", pellion::testing::WordNumberedList, pellion::testing::WordNumberedList},
                          Case{"nested with itself", pellion::testing::LibreOfficeNestedList,
                               pellion::testing::LibreOfficeNestedList},
                          Case{"rich edit with itself", pellion::testing::RichEditNumberedList,
                               pellion::testing::RichEditNumberedList},
                          Case{"rich edit", mine, pellion::testing::RichEditNumberedList}}) {
        SCOPED_TRACE(c.name);
        TRichTextDocument target = ReadRichText(c.target);
        const TRichTextDocument before = target;
        const TRichTextDocument other = ReadRichText(c.inserted);
        target.Insert(-1, "\r\n", {});
        target.InsertDocument(-1, other);
        EXPECT_EQ(target.PlainText(), before.PlainText() + "\r\n" + other.PlainText());
        const TRichTextDocument written = ReadRichText(WriteRichText(target));
        EXPECT_EQ(written.Paragraphs, target.Paragraphs);
        EXPECT_EQ(written.Preamble, target.Preamble);

        std::set<std::int32_t> targetLists;
        for (std::size_t i = 0; i < before.Paragraphs.size(); ++i)
            if (Listed(written.Paragraphs[i]) && ListIdOf(written, written.Paragraphs[i]) != 0)
                targetLists.insert(ListIdOf(written, written.Paragraphs[i]));
        const std::size_t first = before.Paragraphs.size();  // the empty last paragraph takes the first
        ASSERT_EQ(written.Paragraphs.size(), first + other.Paragraphs.size());
        for (std::size_t i = 0; i < other.Paragraphs.size(); ++i) {
            SCOPED_TRACE(other.Paragraphs[i].Text());
            const TRichParagraph& inserted = written.Paragraphs[first + i];
            EXPECT_EQ(Listed(inserted), Listed(other.Paragraphs[i]));
            EXPECT_EQ(inserted.Numbering.Level, other.Paragraphs[i].Numbering.Level);
            if (Listed(inserted)) {
                const std::int32_t id = ListIdOf(written, inserted);
                EXPECT_NE(id, 0) << "in no list of the tables";
                EXPECT_FALSE(targetLists.contains(id)) << "goes on from the target's list";
            }
        }
    }
}

// A bullet under a numbered item is that list's deeper level, through every edit and write.
TEST(RichText, BulletsNestedUnderNumberedItemsKeepTheirLevel) {
    TRichTextDocument document = ReadRichText(pellion::testing::LibreOfficeNestedList);
    auto shape = [](const TRichTextDocument& D) {
        std::vector<std::pair<std::string, std::int32_t>> items;  // text, level (-1: none)
        for (const TRichParagraph& paragraph : D.Paragraphs)
            items.emplace_back(paragraph.Text(), Listed(paragraph) ? paragraph.Numbering.Level : -1);
        return items;
    };
    using TShape = std::vector<std::pair<std::string, std::int32_t>>;
    ASSERT_EQ(shape(document), (TShape{{" 1.\tprepare", 0}, {"tube", 1}, {"chip", 1}, {" 2.\tmeasure", 0}, {"after", -1}}));
    EXPECT_TRUE(document.Paragraphs[1].Bullet);
    EXPECT_EQ(document.Paragraphs[1].Numbering.List, document.Paragraphs[0].Numbering.List);
    document.Insert(0, "Heading\r\n", {});
    document.Insert(-1, "\r\nTrigger set at : 1.000 seconds", document.FormatAt(-1));
    const TRichTextDocument read = ReadRichText(WriteRichText(document));
    EXPECT_EQ(read.Paragraphs, document.Paragraphs);
    EXPECT_EQ(shape(read), (TShape{{"Heading", -1}, {" 1.\tprepare", 0}, {"tube", 1}, {"chip", 1},
                                   {" 2.\tmeasure", 0}, {"after", -1}, {"Trigger set at : 1.000 seconds", -1}}));
    // Written as the level of its own list, not the writer's one-level bullet list.
    const std::string rtf = WriteRichText(document);
    EXPECT_NE(rtf.find("\\ls1\\ilvl1"), std::string::npos) << rtf;
    EXPECT_EQ(rtf.find("\\listid" + std::to_string(1347177294)), std::string::npos) << rtf;
}

// Kept bytes of inserted notes (a table, a field) name fonts and colours by the numbers of the
// notes they came from: in the target those numbers are its own ones, or none.
TEST(RichText, KeptBytesOfInsertedNotesNameTheirOwnFontsAndColours) {
    const std::string field =
        "{\\field{\\*\\fldinst HYPERLINK \"http://x/\"}{\\fldrslt{\\f3\\cf2 site}}}";
    const std::string other = pellion::testing::Rtf(
        "", pellion::testing::LibreOfficeFonts + "{\\colortbl ;\\red1\\green2\\blue3;\\red0\\green128\\blue0;}" +
                pellion::testing::LibreOfficeNormalParagraph + "\\ql\\ltrpar see " + field + "\\par " +
                pellion::testing::LibreOfficeTable + "\\pard\\plain after\\par ");
    auto tableRuns = [](const TRichTextDocument& Document) {
        const auto table = std::ranges::find_if(Document.Paragraphs, [](const TRichParagraph& P) { return !P.Opaque.empty(); });
        return table != Document.Paragraphs.end() ? table->Runs : std::vector<TRichRun>{};
    };
    const std::vector<TRichRun> own = tableRuns(ReadRichText(other));
    ASSERT_FALSE(own.empty());
    TRichTextDocument target = ReadRichText(pellion::testing::SymbolFontNotes);
    target.InsertDocument(-1, ReadRichText(other));
    const TRichTextDocument read = ReadRichText(WriteRichText(target));
    // The cells read in the fonts they had in their own notes, none in Symbol.
    EXPECT_EQ(tableRuns(read), own);
    for (const TRichRun& run : tableRuns(read))
        EXPECT_NE(run.Format.Font.Name, "Symbol") << run.Text;
    const TRichFont serif{"Liberation Serif", TRichFontFamily::ffRoman, 0};
    // What the field shows, read again from its kept bytes.
    const std::string written = WriteRichText(target);
    const TRichTextDocument again = ReadRichText(written);
    bool shown = false;
    for (const TRichParagraph& paragraph : again.Paragraphs)
        for (const TRichRun& run : paragraph.Runs)
            shown = shown || (!run.Opaque.empty() && run.Text == "site");
    EXPECT_TRUE(shown);
    // The field's font and colour words now name the serif font and the green of the target's tables.
    const auto font = std::ranges::find(again.Tables.Fonts, serif, &TRichNumberedFont::Font);
    ASSERT_NE(font, again.Tables.Fonts.end());
    const auto green = std::ranges::find(again.Tables.Colors, std::optional<TRichColor>(TRichColor{0, 128, 0}));
    ASSERT_NE(green, again.Tables.Colors.end());
    EXPECT_NE(written.find("{\\fldrslt{\\f" + std::to_string(font->Number) + "\\cf" +
                           std::to_string(green - again.Tables.Colors.begin()) + " site}}"),
              std::string::npos)
        << written;
}

