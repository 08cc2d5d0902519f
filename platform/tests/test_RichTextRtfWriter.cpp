/*
 * Writes documents with WriteRichText and checks the bytes the way other readers would take them.
 * Non-ASCII text is checked under fonts of other charsets, right-to-left and double-byte runs must
 * carry associated properties, bullets and numbered items must form word-processor lists, headings
 * must stay headings, and Latin-only text must stay free of script words. TScriptSlotReader is a
 * small parser that resolves the font, size, bold and italic of each written character by script
 * slot, so each run's look can be compared with the document's. Most tests also require that
 * reading back the written text gives an equal document or equal paragraphs.
 */
#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "testing/RichTextSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

using namespace pellion;

namespace {

// Inserting at position 0 of an empty document gives a single paragraph holding one run of the
// given format.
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
        // Whichever form is written, reading it back must give the same text.
        EXPECT_EQ(ReadRichText(written).PlainText(), "café");
    }
}

TEST(RichTextRtfWriter, RightToLeftAndDoubleByteTextCarryTheAssociatedProperties) {
    TRichCharFormat format;
    format.Font = {"David", TRichFontFamily::ffBidi, 177};
    format.Style.Bold = true;
    format.HalfPoints = 28;
    // The Hebrew run is bold at 28 half points in a right-to-left family font.
    TRichTextDocument document = OneRun("שלום", format);
    format.Font = {"MS Mincho", TRichFontFamily::ffNil, 128};
    // The designated initializer clears every style flag except Italic, so the Japanese run must
    // switch bold off with \ab0.
    format.Style = {.Italic = true};
    document.Insert(-1, "日本", format);
    const std::string written = WriteRichText(document);
    // 1513 is U+05E9, the first Hebrew letter, and 26085 is U+65E5, the first Japanese character;
    // each marks where its run's text begins.
    const auto hebrew = written.find("\\u1513?");
    const auto japanese = written.find("\\u26085?");
    ASSERT_NE(hebrew, std::string::npos) << written;
    ASSERT_NE(japanese, std::string::npos) << written;
    // The associated words must come before the Hebrew text, because they only affect text that
    // follows them.
    const std::string beforeHebrew = written.substr(0, hebrew);
    for (const char* word : {"\\rtlch", "\\ab", "\\afs28", "\\af"})
        EXPECT_NE(beforeHebrew.find(word), std::string::npos) << word << " in " << written;
    // Only the part between the two runs is searched, so the words counted here are those that
    // switch to the Japanese run.
    const std::string beforeJapanese = written.substr(hebrew, japanese - hebrew);
    for (const char* word : {"\\ltrch", "\\dbch", "\\ai", "\\ab0"})
        EXPECT_NE(beforeJapanese.find(word), std::string::npos) << word << " in " << written;
    EXPECT_EQ(ReadRichText(written).Paragraphs, document.Paragraphs);
}

// How LibreOffice's import takes the property words: by the script switch in force a word sets
// the Latin, the double-byte or the right-to-left text's property (\f and \af alike, \b and
// \ab alike), and each character is shown with its own script's. What each character of the
// written text gets.
class TScriptSlotReader {
public:
    // One entry for each UTF-16 unit that is shown, with the font name and formatting resolved for
    // that unit's script.
    struct TShown {
        char16_t Unit;
        std::string Font;
        std::int32_t HalfPoints;
        bool Bold;
        bool Italic;
    };

    // A fresh reader is used for each call, so no state, font table or earlier output carries over
    // from one text to the next.
    static std::vector<TShown> Read(const std::string& Rtf) {
        TScriptSlotReader reader;
        reader.Parse(Rtf);
        return reader.FShown;
    }

private:
    // The two-step values track the order of \rtlch and \ltrch: \rtlch alone gives RtlLtr1, which
    // is complex, and \rtlch then \ltrch gives RtlLtr2, which is not. \ltrch then \rtlch gives
    // LtrRtl2, which is complex, so the later of the two words decides.
    enum class TRun { None, Loch, Hich, Dbch, RtlLtr1, RtlLtr2, LtrRtl1, LtrRtl2 };
    // Font -1 means no \f or \af has set it yet; Show finds no name for it unless the font table
    // names -1.
    struct TSlots {
        std::int32_t Font = -1;
        std::int32_t HalfPoints = 0;
        bool Bold = false;
        bool Italic = false;
    };
    // Saved on '{' and restored on '}', so script, slots and Skip last only until the group that
    // set them closes.
    struct TState {
        TRun Run = TRun::None;
        TSlots Latin, FarEast, Complex;
        bool Skip = false;
    };

    // \hich also makes words set the complex slots, the same as a trailing \rtlch.
    bool ComplexRun() const {
        return FState.Run == TRun::Hich || FState.Run == TRun::RtlLtr1 || FState.Run == TRun::LtrRtl2;
    }

    // groupStart is true only until the first word or text of a group, so font, colour and pntext
    // tables are skipped only when they open their group.
    void Parse(const std::string& Rtf) {
        std::vector<TState> stack;
        bool groupStart = false;
        for (std::size_t i = 0; i < Rtf.size();) {
            const char c = Rtf[i];
            if (c == '{') {
                stack.push_back(FState);
                groupStart = true;
                ++i;
            } else if (c == '}') {
                if (!stack.empty()) {
                    FState = stack.back();
                    stack.pop_back();
                }
                ++i;
            } else if (c == '\\') {
                std::size_t end = i + 1;
                while (end < Rtf.size() && std::isalpha(static_cast<unsigned char>(Rtf[end])))
                    ++end;
                std::string word = Rtf.substr(i + 1, end - i - 1);
                if (word.empty()) {
                    // \* skips the rest of its group. \'xx shows the byte as a code unit without
                    // decoding any code page. Any other control symbol, such as \{, is dropped.
                    if (Rtf[i + 1] == '*')
                        FState.Skip = true;
                    else if (Rtf[i + 1] == '\'')
                        Show(char16_t(std::stoi(Rtf.substr(i + 2, 2), nullptr, 16)));
                    i += Rtf[i + 1] == '\'' ? 4 : 2;
                    continue;
                }
                std::size_t digits = end;
                if (digits < Rtf.size() && Rtf[digits] == '-')
                    ++digits;
                while (digits < Rtf.size() && std::isdigit(static_cast<unsigned char>(Rtf[digits])))
                    ++digits;
                const bool hasParam = digits > end;
                // A word without a number counts as 1, so \b means bold on. A single space that
                // ends the word is consumed and not shown.
                const int param = hasParam ? std::stoi(Rtf.substr(end, digits - end)) : 1;
                i = digits < Rtf.size() && Rtf[digits] == ' ' ? digits + 1 : digits;
                if (groupStart && (word == "fonttbl" || word == "colortbl" || word == "pntext"))
                    FState.Skip = true;
                if (groupStart && word == "fonttbl")
                    i = ReadFontTable(Rtf, i);
                groupStart = false;
                Word(word, param);
                if (word == "u") {
                    Show(char16_t(std::int16_t(param)));
                    ++i;  // the fallback "?"
                }
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else {
                groupStart = false;
                Show(char16_t(c));
                ++i;
            }
        }
    }

    // depth starts at 1 because Parse has already consumed the table's '{'; the scan ends after
    // the brace that matches it.
    std::size_t ReadFontTable(const std::string& Rtf, std::size_t At) {
        int depth = 1;
        std::size_t i = At;
        for (; i < Rtf.size() && depth > 0; ++i) {
            if (Rtf[i] == '{')
                ++depth;
            else if (Rtf[i] == '}')
                --depth;
            else if (Rtf.compare(i, 2, "\\f") == 0 && std::isdigit(static_cast<unsigned char>(Rtf[i + 2]))) {
                const int number = std::stoi(Rtf.substr(i + 2));
                const std::size_t name = Rtf.find(' ', i);
                // The name runs from the first space after \fN to the next ';':
                // "{\f1\fmodern\fcharset0 Courier New;}" gives font 1 the name "Courier New".
                FFonts[number] = Rtf.substr(name + 1, Rtf.find(';', name) - name - 1);
            }
        }
        FState.Skip = false;
        return i - 1;  // at the table's closing brace
    }

    // Size, bold and italic go to the complex or the Latin slot by the current run. Only \f and
    // \af in a \dbch run go to the far-east slot, so \afs after \dbch sets the Latin size.
    void Word(const std::string& Word, int Param) {
        TSlots& slots = ComplexRun() ? FState.Complex : FState.Latin;
        if (Word == "plain") {
            // \plain clears all three slots but leaves the script switch as it was.
            FState.Latin = FState.FarEast = FState.Complex = {};
        } else if (Word == "f" || Word == "af") {
            (FState.Run == TRun::Dbch ? FState.FarEast : slots).Font = Param;
        } else if (Word == "fs" || Word == "afs") {
            slots.HalfPoints = Param;
        } else if (Word == "b" || Word == "ab") {
            slots.Bold = Param != 0;
        } else if (Word == "i" || Word == "ai") {
            slots.Italic = Param != 0;
        } else if (Word == "rtlch") {
            FState.Run = FState.Run == TRun::LtrRtl1 ? TRun::LtrRtl2 : TRun::RtlLtr1;
        } else if (Word == "ltrch") {
            FState.Run = FState.Run == TRun::RtlLtr1 ? TRun::RtlLtr2 : TRun::LtrRtl1;
        } else if (Word == "loch") {
            FState.Run = TRun::Loch;
        } else if (Word == "hich") {
            FState.Run = TRun::Hich;
        } else if (Word == "dbch") {
            FState.Run = TRun::Dbch;
        }
    }

    void Show(char16_t Unit) {
        if (FState.Skip || Unit == '?')
            return;
        // U+0590 to U+08FF count as complex script and U+2E80 to U+9FFF as far-east. Far-east
        // units take only their font from the far-east slot and take size and style from the Latin
        // slot.
        const bool complex = Unit >= 0x0590 && Unit <= 0x08FF;
        const bool farEast = Unit >= 0x2E80 && Unit <= 0x9FFF;
        const TSlots& slots = complex ? FState.Complex : FState.Latin;
        const std::int32_t font = farEast ? FState.FarEast.Font : slots.Font;
        // A font number with no font table entry shows as an empty name.
        FShown.push_back({Unit, FFonts.count(font) ? FFonts[font] : "", slots.HalfPoints, slots.Bold, slots.Italic});
    }

    // FState is the state of the current group, FFonts holds the font table by number, and FShown
    // is the output, in text order.
    TState FState;
    std::map<int, std::string> FFonts;
    std::vector<TShown> FShown;
};

// Latin text after Hebrew bold 16 pt, after Japanese and after Arabic italic 8 pt shows its own
// font, size and style in a reader that formats each script by its own properties.
TEST(RichTextRtfWriter, EveryRunShowsItsOwnPropertiesInAReaderThatFormatsEachScriptApart) {
    // Builds a format with family ffNil and only the font, charset, size, bold and italic set.
    auto format = [](const char* Font, std::int32_t Charset, std::int32_t HalfPoints, bool Bold, bool Italic) {
        TRichCharFormat f;
        f.Font = {Font, TRichFontFamily::ffNil, Charset};
        f.HalfPoints = HalfPoints;
        f.Style.Bold = Bold;
        f.Style.Italic = Italic;
        return f;
    };
    // Each run changes script or formatting from the one before it. This catches a property set
    // for one script that leaks into the next run; the last run mixes Hebrew and Latin in one
    // format.
    const std::vector<TRichRun> runs = {
        {"x ", format("Arial", 0, 20, false, false), {}},
        {"\u05E9\u05DC", format("David", 177, 32, true, false), {}},
        {" y ", format("Arial", 0, 20, false, false), {}},
        {"\u65E5\u672C", format("MS Mincho", 128, 20, false, false), {}},
        {" z ", format("Arial", 0, 20, false, false), {}},
        {"\u0645\u0631", format("Arial", 0, 16, false, true), {}},
        {" w", format("Arial", 0, 20, false, false), {}},
        {"\u05E9 v", format("Times New Roman", 0, 24, true, true), {}},
    };
    TRichTextDocument document;
    // Two identical paragraphs, so the second must again set every property after the first
    // paragraph's last run.
    for (int paragraph = 0; paragraph < 2; ++paragraph) {
        document.Paragraphs.emplace_back();
        document.Paragraphs.back().Runs = runs;
        document.Paragraphs.back().MarkFormat = runs.back().Format;
    }
    const std::string written = WriteRichText(document);
    std::vector<TScriptSlotReader::TShown> expected;
    // Expected entries are built per UTF-16 unit, in the same order as the reader's output.
    for (int paragraph = 0; paragraph < 2; ++paragraph)
        for (const TRichRun& run : runs)
            for (char16_t unit : Utf8ToUtf16(run.Text))
                expected.push_back({unit, run.Format.Font.Name, run.Format.HalfPoints, run.Format.Style.Bold,
                                    run.Format.Style.Italic});
    const auto shown = TScriptSlotReader::Read(written);
    ASSERT_EQ(shown.size(), expected.size()) << written;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE("character " + std::to_string(i) + " in " + written);
        EXPECT_EQ(shown[i].Unit, expected[i].Unit);
        EXPECT_EQ(shown[i].Font, expected[i].Font);
        EXPECT_EQ(shown[i].HalfPoints, expected[i].HalfPoints);
        EXPECT_EQ(shown[i].Bold, expected[i].Bold);
        EXPECT_EQ(shown[i].Italic, expected[i].Italic);
    }
    EXPECT_EQ(ReadRichText(written).Paragraphs, document.Paragraphs);
}

// Each search restarts one past the last match, so overlapping matches count: Count("aaa", "aa")
// is 2.
std::size_t Count(const std::string& Text, const std::string& Part) {
    std::size_t count = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++count;
    return count;
}

// Bullets go out as a list of the word processors' own (\ls with its list in the list tables),
// which LibreOffice shows with their label where the rich-edit control's \pn alone loses it
// beside other lists; the document's own list tables take it in and read back without it.
TEST(RichTextRtfWriter, BulletsAreAWordProcessorsListInTheDocumentsOwnListTables) {
    struct Case {
        const char* name;
        std::string preamble;
        const char* override;
    };
    // These tables already use listid1 and override \ls2, so the bullets' own list must take \ls3;
    // with an empty preamble it takes \ls1.
    const std::string libreOffice = "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc255}\\listid1}}"
                                    "{\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls2}}";
    for (const Case& c : {Case{"none", "", "\\ls1\\ilvl0"}, Case{"LibreOffice's", libreOffice, "\\ls3\\ilvl0"}}) {
        SCOPED_TRACE(c.name);
        TRichTextDocument document = OneRun("item", {});
        document.Paragraphs.front().Bullet = true;
        document.Insert(-1, "\r\nplain", {});
        document.Paragraphs.back().Bullet = false;
        document.Preamble = c.preamble;
        const std::string written = WriteRichText(document);
        // Exactly one list table and one override table means the bullets' list is merged into the
        // preamble's tables rather than added as a second set.
        EXPECT_EQ(Count(written, "listtable"), 1u) << written;
        EXPECT_EQ(Count(written, "listoverridetable"), 1u) << written;
        EXPECT_EQ(Count(written, c.override), 1u) << written;
        // The \pn group comes before the \ls override, so a reader that takes both is left with
        // the later \ls.
        EXPECT_LT(written.find("{\\*\\pn"), written.find(c.override)) << written;  // the list wins
        const TRichTextDocument read = ReadRichText(written);
        EXPECT_EQ(read.Paragraphs, document.Paragraphs);
        EXPECT_EQ(read.Preamble, document.Preamble);
        // Read without its list text, the list alone makes the bullet.
        std::string withoutText = written;
        // Removes everything from the list text up to the \pn group.
        withoutText.erase(withoutText.find("{\\listtext"), withoutText.find("{\\*\\pn") - withoutText.find("{\\listtext"));
        // The length is taken from the original text, which is still right because the erase
        // before this removed only text before both positions.
        withoutText.erase(withoutText.find("{\\*\\pn"), written.find(c.override) - written.find("{\\*\\pn"));
        EXPECT_TRUE(ReadRichText(withoutText).Paragraphs.front().Bullet) << withoutText;
        EXPECT_FALSE(ReadRichText(withoutText).Paragraphs.back().Bullet);
    }
}

// A heading keeps its style and outline level; the trigger time after it is body text.
TEST(RichTextRtfWriter, AHeadingStaysAHeadingAndTextAddedAfterItIsBodyText) {
    // Style 1 is a heading at outline level 0, and the paragraph uses it.
    TRichTextDocument document =
        ReadRichText("{\\rtf1\\ansi{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0\\b Heading 1;}}"
                     "\\pard\\plain\\s1\\outlinelevel0\\b Title\\par}");
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    EXPECT_EQ(document.Paragraphs[0].Style, 1);
    EXPECT_EQ(document.Paragraphs[0].OutlineLevel, 0);
    document.AppendParagraph("Trigger set at : 1.000 seconds", document.FormatAt(-1));
    // Offset 2 splits "Title" into "Ti" and "tle", and both halves must keep style 1 and outline
    // level 0.
    document.Insert(2, "\r\n", document.FormatAt(2));  // "Ti", then "tle": a heading both
    const std::string written = WriteRichText(document);
    // Two headings are written with \s1\outlinelevel0; the trigger line starts with a bare \pard,
    // so it is body text.
    EXPECT_EQ(Count(written, "\\pard\\s1\\outlinelevel0"), 2u) << written;
    EXPECT_NE(written.find("\\pard Trigger"), std::string::npos) << written;
    const TRichTextDocument read = ReadRichText(written);
    ASSERT_EQ(read.Paragraphs.size(), 3u);
    EXPECT_EQ(read.Paragraphs[2].Style, 0);
    // Read back as style 0 and outline level -1, with no heading formatting carried over from the
    // paragraph before.
    EXPECT_EQ(read.Paragraphs[2].OutlineLevel, -1);
    EXPECT_EQ(read.Paragraphs, document.Paragraphs);
}

// The written text as a reader of lists takes it: list text skipped, each number its own.
std::string WithoutListText(std::string Written) {
    for (const std::string opening : {"{\\listtext", "{\\pntext"}) {
        for (std::size_t at = Written.find(opening); at != std::string::npos; at = Written.find(opening, at)) {
            std::size_t end = at + 1;
            int depth = 1;
            for (; end < Written.size() && depth > 0; ++end) {
                if (Written[end] == '\\')
                    ++end;
                else
                    depth += Written[end] == '{' ? 1 : Written[end] == '}' ? -1 : 0;
            }
            Written.erase(at, end - at);
        }
    }
    return Written;
}

// An item goes out in its list (the document's list tables' \ls, or the rich-edit control's
// \pn group) with its number as list text, which a reader of lists skips for a number of its
// own: no number twice, and the list there without the notes' label.
TEST(RichTextRtfWriter, NumberedItemsGoOutInTheirListWithTheirNumberAsListText) {
    struct Case {
        const char* name;
        const std::string& rtf;
        const char* list;
    };
    for (const Case& c : {Case{"LibreOffice", pellion::testing::LibreOfficeNumberedList, "\\ls2\\ilvl0"},
                          Case{"Word", pellion::testing::WordNumberedList, "\\ls1\\ilvl0"},
                          Case{"rich edit", pellion::testing::RichEditNumberedList, "\\pndec"}}) {
        SCOPED_TRACE(c.name);
        const TRichTextDocument document = ReadRichText(c.rtf);
        const std::string written = WriteRichText(document);
        // The list words appear once for each of the two items, and no other paragraph may carry
        // them.
        EXPECT_EQ(Count(written, c.list), 2u) << written;
        EXPECT_EQ(ReadRichText(written), document);
        const std::string listed = WithoutListText(written);
        // Removing the list text must leave both items in their list.
        EXPECT_EQ(Count(listed, c.list), 2u);
        // With the list text gone, the items' numbers are gone too, so they lived only in the list
        // text and are not written twice.
        EXPECT_EQ(ReadRichText(listed).PlainText(), "Steps\r\none\r\ntwo\r\nafter") << written;
        EXPECT_EQ(ReadRichText(listed).Preamble, document.Preamble);
    }
}

// The bullets' own list takes an \ls that no item names, even one of no list table: an item
// read without its list text is never taken for a bullet.
TEST(RichTextRtfWriter, BulletsTakeAListNumberNoItemHas) {
    // The numbered item uses \ls1 with no list table at all, and the bullet comes only from a \pn
    // group.
    TRichTextDocument document =
        ReadRichText("{\\rtf1\\ansi\\pard{\\listtext 1.\\tab}\\ls1\\ilvl0 item\\par\\pard{\\*\\pn\\pnlvlblt} bullet\\par}");
    ASSERT_TRUE(document.Paragraphs.at(0).Numbered());
    ASSERT_TRUE(document.Paragraphs.at(1).Bullet);
    const std::string written = WriteRichText(document);
    // The item keeps \ls1 and the bullets take \ls2, a number no item uses.
    EXPECT_EQ(Count(written, "\\ls1\\ilvl0"), 1u) << written;
    EXPECT_EQ(Count(written, "\\ls2\\ilvl0"), 1u) << written;
    EXPECT_EQ(ReadRichText(written), document);
    const TRichTextDocument listed = ReadRichText(WithoutListText(written));
    // Read without list text, the numbered item must not turn into a bullet through a shared \ls.
    EXPECT_FALSE(listed.Paragraphs.at(0).Bullet) << written;
    EXPECT_TRUE(listed.Paragraphs.at(1).Bullet);
}

TEST(RichTextRtfWriter, LatinTextCarriesNoAssociatedProperties) {
    TRichCharFormat format;
    format.Style.Bold = true;
    const std::string written = WriteRichText(OneRun("plain", format));
    // Bold Latin-only text uses \b alone, with no associated words and no right-to-left switch.
    EXPECT_EQ(written.find("\\ab"), std::string::npos);
    EXPECT_EQ(written.find("\\rtlch"), std::string::npos);
}

} // namespace
