#pragma once
// RTF as word processors and rich-edit controls write it, shared by the tests of the reader,
// the writer and the notes window: each sample with the text a word processor shows.

#include "platform/AnsiCodePage.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pellion::testing {

// 8-bit text reaches the reader as the notes store it: decoded as Windows-1252.
inline std::string Stored(std::string_view Bytes) { return AnsiToUtf8(Bytes); }

inline std::string Rtf(std::string_view Header, std::string_view Body) {
    return "{\\rtf1\\ansi" + std::string(Header) + "\\deff0" + std::string(Body) + "}\r\n";
}

// One RTF sample per finding, as word processors and rich-edit controls write them, with the
// text a word processor's import shows.
struct TRichTextSample {
    const char* Name;
    std::string Text;
    std::string Shown;
    int KeptTables = -1;  // the tables it keeps as tables; -1: not counted
    int Bullets = -1;     // its paragraphs with bullets; -1: not counted
    int Numbered = -1;    // its items of numbered lists; -1: not counted
};

// Word processors' own paragraphs before a table: the character state a table starts in.
// LibreOffice 7.4's "Default Paragraph Style" paragraph, as it writes it (its normal style
// sets the associated properties and ends in \dbch).
inline const std::string LibreOfficeNormalParagraph =
    "\\pard\\plain \\s0\\rtlch\\af5\\afs24\\alang1081 \\ltrch\\lang1033\\langfe2052\\hich\\af3\\loch\\nowidctlpar"
    "\\hyphpar0\\ltrpar\\cf0\\f3\\fs24\\lang1033\\kerning1\\dbch\\af5\\langfe2052";
inline const std::string LibreOfficeFonts =
    "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}{\\f3\\froman\\fprq2\\fcharset0 Liberation Serif;}"
    "{\\f5\\fnil\\fprq2\\fcharset0 Noto Sans CJK SC;}}";
inline const std::string LibreOfficeTable =
    "\\trowd\\trql\\ltrrow\\trpaddft3\\trpaddt0\\trpaddfl3\\trpaddl0\\trpaddfb3\\trpaddb0\\trpaddfr3\\trpaddr0\\cellx4819"
    "\\cellx9638" + LibreOfficeNormalParagraph + "\\intbl\\ql\\ltrpar{\\loch\r\nA1}\\cell" + LibreOfficeNormalParagraph +
    "\\intbl\\ql\\ltrpar{\\loch\r\nB1}\\cell\\row\\pard";
// Word's paragraph: every run and paragraph gives the right-to-left properties first.
inline const std::string WordNormalParagraph =
    "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto\\adjustright\\rin0\\lin0"
    "\\itap0 \\rtlch\\fcs1 \\af31507\\afs24\\alang1025 \\ltrch\\fcs0 \\fs24\\lang1033\\langfe1033\\cgrid"
    "\\langnp1033\\langfenp1033 ";
inline const std::string WordFonts =
    "{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}{\\f31507\\froman\\fcharset0\\fprq2 Times New Roman;}}";
inline const std::string WordTableRow =
    "\\trowd \\irow0\\irowband0\\lastrow \\ltrrow\\ts11\\trgaph108\\trleft-108\\tblind0\\tblindtype3 "
    "\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\cltxlrtb\\clftsWidth3\\clwWidth4788\\clshdrawnil \\cellx4680"
    "\\clvertalt\\cltxlrtb\\clftsWidth3\\clwWidth4788\\clshdrawnil \\cellx9468";

// A numbered list as LibreOffice 7.4 saves it (its header cut to the list's level 1): a list
// table with a decimal level, list text " 1." before each item.
inline const std::string LibreOfficeNumberedList =
    "{\\rtf1\\ansi\\deff3\\adeflang1025\r\n{\\fonttbl{\\f3\\froman\\fprq2\\fcharset0 DejaVu Serif;}}\r\n"
    "{\\*\\listtable{\\list\\listtemplateid2\r\n{\\listlevel\\levelnfc0\\leveljc0\\levelstartat1\\levelfollow0"
    "{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-283\\li709}\\listid2}\r\n}"
    "{\\listoverridetable{\\listoverride\\listid2\\listoverridecount0\\ls2}}\r\n"
    "\\pard\\plain \\s20\\loch\\sb0\\sa283\\ql\\ltrpar{\\loch\r\nSteps}\r\n"
    "\\par \\pard\\plain \\s20\\loch\\sb0\\sa283{\\listtext\\pard\\plain  1.\\tab}\\ilvl0\\ls2 \\li0\\ri0\\lin0\\rin0"
    "\\fi-283\\ql\\tx709\\li709\\ri0\\lin709\\rin0\\fi-283\\sb0\\sa0\\ltrpar{\\loch\r\none}\r\n"
    "\\par \\pard\\plain \\s20\\loch\\sb0\\sa283{\\listtext\\pard\\plain  2.\\tab}\\ilvl0\\ls2 \\li0\\ri0\\lin0\\rin0"
    "\\fi-283\\ql\\tx709\\li709\\ri0\\lin709\\rin0\\fi-283\\ltrpar{\\loch\r\ntwo}\r\n"
    "\\par \\pard\\plain \\s20\\loch\\sb0\\sa283\\ql\\sb0\\sa283\\ltrpar{\\loch\r\nafter}\r\n\\par }\r\n";
// Word's numbered list: a list table with a decimal level (\\levelnfc0) and an override, list
// text before each item, the list's \\ls among the paragraph's words.
inline const std::string WordNumberedList =
    "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 "
    "Times New Roman;}{\\f31507\\froman\\fcharset0\\fprq2 Times New Roman;}}\r\n"
    "{\\*\\listtable{\\list\\listtemplateid-1\\listhybrid{\\listlevel\\levelnfc0\\levelnfcn0\\leveljc0\\leveljcn0"
    "\\levelfollow0\\levelstartat1\\levelspace0\\levelindent0{\\leveltext\\leveltemplateid67698703\\'02\\'00.;}"
    "{\\levelnumbers\\'01;}\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\fi-360\\li720\\lin720 }{\\listname ;}\\listid1436247310}}\r\n"
    "{\\*\\listoverridetable{\\listoverride\\listid1436247310\\listoverridecount0\\ls1}}\r\n" +
    WordNormalParagraph + "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 Steps\\par }\r\n"
    "{\\listtext\\pard\\plain\\ltrpar \\rtlch\\fcs1 \\af31507\\afs24 \\ltrch\\fcs0 \\fs24\\lang1033\\langfe1033"
    "\\langnp1033\\langfenp1033 1.\\tab}\\pard\\plain \\ltrpar\\ql \\fi-360\\li720\\ri0\\widctlpar\\wrapdefault\\aspalpha"
    "\\aspnum\\faauto\\ls1\\adjustright\\rin0\\lin720\\itap0\\pararsid1 \\rtlch\\fcs1 \\af31507\\afs24\\alang1025 "
    "\\ltrch\\fcs0 \\fs24\\lang1033\\langfe1033\\cgrid\\langnp1033\\langfenp1033 {\\rtlch\\fcs1 \\af31507 \\ltrch"
    "\\fcs0 \\insrsid1 one\\par }\r\n"
    "{\\listtext\\pard\\plain\\ltrpar \\rtlch\\fcs1 \\af31507\\afs24 \\ltrch\\fcs0 \\fs24\\lang1033\\langfe1033"
    "\\langnp1033\\langfenp1033 2.\\tab}{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 two\\par }\r\n" +
    WordNormalParagraph + "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 after\\par }}\r\n";
// The rich-edit control's numbering: a \\pn group with \\pndec on the first item, which the
// next one keeps without \\pard, and the number as \\pntext.
inline const std::string RichEditNumberedList =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
    "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 Steps\\par\r\n"
    "\\pard{\\pntext\\f0 1.\\tab}{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart1\\pndec{\\pntxta.}}\r\n"
    "\\fi-360\\li720 one\\par\r\n{\\pntext\\f0 2.\\tab}two\\par\r\n\\pard after\\par\r\n}\r\n";

// A list with bullets nested under its numbered items, as LibreOffice 7.4 saves "1. prepare /
// ◦ tube / ◦ chip / 2. measure" (its header cut to the list's first two levels): one list, the
// bullets at its level 1 with list text of their own.
inline const std::string LibreOfficeNestedList =
    "{\\rtf1\\ansi\\deff3\\adeflang1025\r\n{\\fonttbl{\\f3\\froman\\fprq2\\fcharset0 DejaVu Serif;}"
    "{\\f4\\fnil\\fprq0\\fcharset2 OpenSymbol{\\*\\falt Arial Unicode MS};}}\r\n"
    "{\\*\\listtable{\\list\\listtemplateid1\r\n{\\listlevel\\levelnfc0\\leveljc0\\levelstartat1\\levelfollow0"
    "{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-283\\li709}\r\n{\\listlevel\\levelnfc23\\leveljc0"
    "\\levelstartat1\\levelfollow0{\\leveltext \\'01\\u9702 ?;}{\\levelnumbers;}\\f4\\rtlch\\af4 \\ltrch\\loch\\fi-283"
    "\\li1418}\\listid1}\r\n}{\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}\r\n"
    "\\pard\\plain \\s18\\loch\\sl276\\slmult1\\sb0\\sa140{\\listtext\\pard\\plain  1.\\tab}\\ilvl0\\ls1 \\li0\\ri0"
    "\\lin0\\rin0\\fi-283\\ql\\tx709\\li709\\ri0\\lin709\\rin0\\fi-283\\sb0\\sa0\\ltrpar{\\loch\r\nprepare}\r\n"
    "\\par \\pard\\plain \\s18\\loch\\sl276\\slmult1\\sb0\\sa140{\\listtext\\pard\\plain \\rtlch\\af4 \\ltrch\\hich"
    "\\af4\\loch\\f4\\dbch\\af4 \\u9702\\'95\\tab}\\ilvl1\\ls1 \\li0\\ri0\\lin0\\rin0\\fi-283\\ql\\tx1418\\li1418"
    "\\ri0\\lin1418\\rin0\\fi-283\\sb0\\sa0\\ltrpar{\\loch\r\ntube}\r\n"
    "\\par \\pard\\plain \\s18\\loch\\sl276\\slmult1\\sb0\\sa140{\\listtext\\pard\\plain \\rtlch\\af4 \\ltrch\\hich"
    "\\af4\\loch\\f4\\dbch\\af4 \\u9702\\'95\\tab}\\ilvl1\\ls1 \\li0\\ri0\\lin0\\rin0\\fi-283\\ql\\tx1418\\li1418"
    "\\ri0\\lin1418\\rin0\\fi-283\\sb0\\sa0\\ltrpar{\\loch\r\nchip}\r\n"
    "\\par \\pard\\plain \\s18\\loch\\sl276\\slmult1\\sb0\\sa140{\\listtext\\pard\\plain  2.\\tab}\\ilvl0\\ls1 \\li0"
    "\\ri0\\lin0\\rin0\\fi-283\\ql\\tx709\\li709\\ri0\\lin709\\rin0\\fi-283\\ltrpar{\\loch\r\nmeasure}\r\n"
    "\\par \\pard\\plain \\s18\\loch\\sl276\\slmult1\\sb0\\sa140\\ql\\sb0\\sa140\\ltrpar{\\loch\r\nafter}\r\n\\par }\r\n";

// LibreOffice's table after its normal paragraph: fonts 3 and 5 of its own font table.
inline const std::string LibreOfficeTableNotes =
    Rtf("", LibreOfficeFonts + LibreOfficeNormalParagraph + "\\ql\\ltrpar{\\loch\r\nbefore the table}\r\n\\par " +
                LibreOfficeTable + "\\pard\\plain \\s0\\ql\\ltrpar{\\loch\r\nafter}\r\n\\par ");
// Notes whose font table gives other fonts those numbers: 3 is Symbol.
inline const std::string SymbolFontNotes =
    Rtf("\\ansicpg1252", "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f3\\fnil\\fcharset2 Symbol;}}"
                         "{\\colortbl ;\\red255\\green0\\blue0;}\\pard\\f0\\fs20 Run \\cf1 notes\\cf0\\par");

// Test names and failures show the sample's name, not its bytes.
inline void PrintTo(const TRichTextSample& Sample, std::ostream* Out) { *Out << Sample.Name; }

inline const std::vector<TRichTextSample>& RichTextReaderSamples() {
    static const std::vector<TRichTextSample> Samples = {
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
    {"WordNumberedList", Rtf("", "{\\listtext\\pard\\plain 1.\\tab}\\pard\\ls2\\ilvl0 one\\par"), "1.\tone", -1, 0, 1},
    {"RichEditNumbers",
     Rtf("", "{\\pntext\\f0 1.\\tab}{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart1\\pndec{\\pntxta.}}\\fi-360\\li720 one\\par"),
     "1.\tone", -1, 0, 1},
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
    // A table's bytes are kept as 7-bit text; what stands in for a symbol of 8 bits and for
    // binary data counts as they did in a \u fallback, so the table shows the same when read again.
    {"TableSymbolOfEightBitsInAFallback",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl\\uc2\\u916\\" + Stored("\xBF") + "45\\cell\\row\\pard after\\par"),
     "\u03945\r\nafter"},
    {"TableBinaryDataInAFallback",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl\\u916\\bin2 ab45\\cell\\row\\pard after\\par"), "\u03945\r\nafter"},
    {"TableUcInsideAFallbackIsPartOfIt",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl\\u916\\uc5 \\u917 a" + Stored("\xE9") + "\\cell\\row\\pard after\\par"),
     "\u0394\u0395\u00E9\r\nafter"},
    {"TableNegativeUc", Rtf("", "\\trowd\\cellx1000\\pard\\intbl\\uc-1\\u916" + Stored("\xE9") + "\\cell\\row\\pard after\\par"),
     "\u0394\u00E9\r\nafter"},
    {"TableStarBeforeACharacterMarksNothing",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl a{\\*" + Stored("\xE9") + "\\foo b}\\cell\\row\\pard after\\par"),
     "a\u00E9b\r\nafter"},
    {"TableLeadByteBeforeACharacterOfNoByte",
     Rtf("", "{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\trowd\\cellx1000\\pard\\intbl\\f0 \\'81\u03A9\\cell\\row\\pard after\\par"),
     "\u03A9\r\nafter"},
    {"TableBinaryWithoutCount", Rtf("", "\\trowd\\cellx1000\\pard\\intbl a\\bin-b\\cell\\row\\pard after\\par"),
     "a-b\r\nafter"},
    // Groups nested to the depth where the reader stops copying their state: kept bytes read again
    // where the writer puts them stop at the same group.
    {"TableNestedToTheDepthLimit",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl" + std::string(254, '{') + "{\\b}x" + std::string(254, '}') +
                 "\\cell\\row\\pard after\\par"),
     "x\r\nafter"},
    {"FieldResultNestedToTheDepthLimit",
     Rtf("", "{{\\field{\\*\\fldinst x}{\\fldrslt" + std::string(252, '{') + "{\\v}x" + std::string(252, '}') + "}}}\\par"),
     "x"},
    // A lead byte pairs with its trail in its own code page; a byte no trail can be leaves it alone.
    {"LeadByteKeepsItsCodePageAcrossAFontChange",
     Rtf("", "{\\fonttbl{\\f0\\fcharset161 Arial;}{\\f1\\fcharset128 MS Gothic;}}\\f1 \\'93\\f0 \\'fa\\par"), "\u65E5"},
    // A table keeps its rows whatever character state the paragraph before it left.
    {"TableAfterDoubleByteState",
     "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 MS Mincho;}}\\pard\\plain\\f0\\dbch\\af1 before\\par\\trowd\\cellx1000"
     "\\cellx2000\\pard\\intbl A1\\cell B1\\cell\\row\\pard after\\par}",
     "before\r\nA1\tB1\r\nafter", 1},
    {"TableAfterRightToLeftBoldAndOtherUc",
     Rtf("", "\\rtlch\\ab\\ai\\afs30\\v\\uc2 x\\v0 before\\par\\trowd\\cellx1000\\pard\\intbl \\u1513??A1\\cell\\row"
             "\\pard after\\par"),
     "before\r\n\u05E9A1\r\nafter", 1},
    {"LibreOfficeTableAfterItsNormalParagraph",
     Rtf("", LibreOfficeFonts + LibreOfficeNormalParagraph + "\\ql\\ltrpar{\\loch\r\nbefore the table}\r\n\\par " +
                 LibreOfficeTable + "\\pard\\plain \\s0\\ql\\ltrpar{\\loch\r\nafter}\r\n\\par "),
     "before the table\r\nA1\tB1\r\nafter", 1},
    {"WordTableAfterItsNormalParagraph",
     Rtf("", WordFonts + WordNormalParagraph + "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 before}{\\rtlch\\fcs1 "
                 "\\af31507 \\ltrch\\fcs0 \\insrsid1 \\par }" + WordTableRow + WordNormalParagraph +
                 "\\intbl {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 A1\\cell B1\\cell }\\pard\\plain \\ltrpar"
                 "\\ql \\li0\\ri0\\widctlpar\\intbl\\rtlch\\fcs1 \\af31507\\afs24 \\ltrch\\fcs0 \\fs24 {\\rtlch\\fcs1 "
                 "\\af31507 \\ltrch\\fcs0 \\insrsid1 " + WordTableRow + "\\row }" + WordNormalParagraph +
                 "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid1 after\\par }"),
     "before\r\nA1\tB1\r\nafter", 1},
    // A list level without a number format labels nothing: LibreOffice's outline level of a
    // heading, with its list text of a tab alone, is no bullet (LibreOffice 7.4 shows
    // "Heading one" without a label, then the bullets of the list).
    {"LibreOfficeHeadingOutlineLevel",
     Rtf("", "{\\fonttbl{\\f4\\fswiss\\fprq2\\fcharset0 Liberation Sans;}{\\f5\\fnil\\fprq2\\fcharset0 Noto Sans CJK SC;}"
             "{\\f6\\fnil\\fprq0\\fcharset2 OpenSymbol;}}"
             "{\\*\\listtable{\\list\\listtemplateid1\r\n{\\listlevel\\levelnfc255\\leveljc0\\levelstartat1\\levelfollow2"
             "{\\leveltext \\'00;}{\\levelnumbers;}\\fi0\\li0}\\listid1}\r\n{\\list\\listtemplateid2\r\n{\\listlevel"
             "\\levelnfc23\\leveljc0\\levelstartat1\\levelfollow0{\\leveltext \\'01\\u8226 ?;}{\\levelnumbers;}\\f6\\fi-283"
             "\\li709}\\listid2}\r\n}{\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
             "{\\listoverride\\listid2\\listoverridecount0\\ls2}}"
             "\\pard\\plain \\s1\\rtlch\\af5\\afs36\\ab \\ltrch\\hich\\af4\\loch\\ilvl0\\outlinelevel0\\sb240\\sa120"
             "\\keepn\\f4\\fs36\\b\\dbch\\af5{\\listtext\\pard\\plain \\tab}\\ls1 \\li0\\ri0\\lin0\\rin0\\fi0\\ql"
             "\\sb240\\sa120\\ltrpar{\\loch\r\nHeading one}\r\n\\par \\pard\\plain \\s17\\loch{\\listtext\\pard\\plain "
             "\\rtlch\\af6 \\ltrch\\hich\\af6\\loch\\f6\\dbch\\af6 \\u8226\\'95\\tab}\\ilvl0\\ls2 \\li709\\fi-283"
             "\\ltrpar{\\loch\r\nfirst}\r\n\\par "),
     "Heading one\r\nfirst", -1, 1},
    // Without list text a list paragraph shows what its level's number format says (LibreOffice
    // 7.4: "• bullet", "outline" and "unknown list" without a label).
    {"ListLevelWithoutListTextFollowsItsNumberFormat",
     Rtf("", "{\\*\\listtable{\\list{\\listlevel\\levelnfc23}{\\listlevel\\levelnfc255}\\listid7}}"
             "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls3}}"
             "\\pard\\ls3\\ilvl0 bullet\\par\\pard\\ls3\\ilvl1 outline\\par\\pard\\ls9 unknown list\\par"),
     "bullet\r\noutline\r\nunknown list", -1, 1},
    // The bullets' list joins a list table of the header's own, not one inside another group,
    // which the reader keeps as that group's bytes.
    {"ListTableInsideAnotherHeaderGroup",
     Rtf("", "{\\stylesheet{\\s0 Normal;}{\\*\\listtable{\\list\\listid1}}}{\\*\\pn\\pnlvlblt\\pnf0}item\\par"), "item",
     -1, 1},
    // A field in a table counts its \u fallbacks by the table's \uc, as the table's kept bytes do.
    {"TableFieldUnderTheTablesUc",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl\\uc2{\\field{\\*\\fldinst x}{\\fldrslt\\u916" + Stored("\xE9\xE9") +
                 "a}}\\cell\\row\\pard after\\par"),
     "\u0394a\r\nafter", 1},
    {"ControlByteIsNoTrailByte",
     Rtf("", "{\\fonttbl{\\f0\\fcharset161 Arial;}{\\f1\\fcharset128 MS Gothic;}}\\f1 \\'93\\f0 \\'00x\\par"), "\uFFFDx"},
    // Numbered lists in the three forms the notes meet, each a list of two items between two
    // paragraphs (LibreOffice 7.4's HTML conversion: one <ol> of two <li>). The number is text
    // of the item, with the list kept for other readers.
    {"LibreOfficeNumberedList", LibreOfficeNumberedList, "Steps\r\n 1.\tone\r\n 2.\ttwo\r\nafter", -1, 0, 2},
    {"WordListTableDecimalLevel", WordNumberedList, "Steps\r\n1.\tone\r\n2.\ttwo\r\nafter", -1, 0, 2},
    {"RichEditNumbering", RichEditNumberedList, "Steps\r\n1.\tone\r\n2.\ttwo\r\nafter", -1, 0, 2},
    // Text like the start of the bullets' own override before the one the writer adds: the
    // whole one goes again when read (a fuzz finding).
    {"BulletOverrideStartWithoutNumber",
     Rtf("", "{\\*\\listoverridetable{\\listoverride\\listid1347177294\\listoverridecount0\\ls}}"
             "{\\*\\pn\\pnlvlblt}item\\par"),
     "item", -1, 1},
    // An end of a row after the table's last row ends no cell of the table (a fuzz finding).
    {"RowEndAfterTheTablesLastRow",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl a\\cell{\\row{\\tab}}\\row after\\par"), "a\v\t\r\n\r\nafter", 1},
    // A field after a table's last row is read as it is written, outside the table: under \\uc1,
    // not the \\uc the table's bytes count by (a fuzz finding).
    {"FieldAfterTheTablesLastRow",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl a\\cell\\uc0\\row{\\field{\\*\\fldinst x}{\\fldrslt\\u916 b}}\\par"),
     "a\r\n\u0394", 1},
    // A number that list text puts anywhere but at the start stays text there, in no item: read
    // again without it, the list's bullet level would show a bullet (a fuzz finding).
    {"ListTextNumberAfterText",
     Rtf("", "{\\*\\listtable{\\list{\\listlevel\\levelnfc23}\\listid7}}"
             "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls3}}"
             "\\pard\\ls3 a{\\listtext 1.\\tab}b\\par"),
     "a1.\tb", -1, 0, 0},
    // List tables read inside a table's bytes are that table's, not the document's: a bullet of
    // a list they describe keeps no list, which the document's own tables would not describe
    // when written again (a fuzz finding).
    {"BulletOfAListDescribedInsideATable",
     Rtf("", "\\trowd\\cellx1000\\pard\\intbl{\\*\\listtable{\\list{\\listlevel\\levelnfc23}\\listid7}}"
             "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls3}}a\\cell\\row"
             "\\pard\\ls3 item\\par"),
     "a\r\nitem", 1, 1},
    // List text after a table's last row, in the table's group, is the table's: the paragraph
    // after the table is no bullet (a fuzz finding).
    {"ListTextInTheTablesGroupAfterItsLastRow",
     Rtf("", "{\\trowd\\cellx1000\\pard\\intbl a\\cell\\row{\\listtext\\'b7\\tab}}\\pard after\\par"), "a\r\nafter", 1,
     0},
    };
    return Samples;
}

// What a Windows rich-edit control saves: tables, generator, bullets, alignment, offsets.
inline const std::string RichEditSample =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
    "{\\f1\\fnil\\fcharset2 Symbol;}{\\f2\\froman\\fprq2\\fcharset0 Times New Roman;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
    "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 Caf\\'e9 costs \\u8364? 5, "
    "\\b bold\\b0  and \\cf1 red\\cf0 .\\par\r\n"
    "\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-720\\li720 first item\\par\r\n"
    "{\\pntext\\f1\\'B7\\tab}second \\ul\\strike item\\ulnone\\strike0\\par\r\n"
    "\\pard\\qc\\i\\f2\\fs28\\cf2 centred\\i0\\par\r\n"
    "\\pard E = mc\\up6 2\\up0\\tab end\\line next\\par\r\n"
    "}\r\n";

inline const std::string RichPictureSample = "{\\pict\\pngblip\\picw10\\pich10\r\n89504e470d0a1a0a0000000d49484452\r\n0000}";
inline const std::string RichTableSample = "\\trowd\\trgaph108\\cellx1000\\cellx2000\\pard\\intbl\\f1 a\\cell{\\b b}\\cell\\row ";
inline const std::string RichLinkSample = "{\\field{\\*\\fldinst{HYPERLINK \"http://example.com/\"}}{\\fldrslt{\\ul\\cf2 link}}}";
inline const std::string RichStyleSheetSample = "{\\stylesheet{\\s0 Normal;}{\\s1\\f1\\cf2 Heading;}}";
inline const std::string RichOpaqueSample = "{\\rtf1\\ansi\\ansicpg1252\\deff3{\\fonttbl{\\f3\\fswiss\\fcharset0 Arial;}"
                                 "{\\f1\\fmodern\\fcharset0 Courier New;}}\r\n{\\colortbl ;\\red9\\green9\\blue9;"
                                 "\\red0\\green0\\blue255;}\r\n" +
                                 RichStyleSheetSample + "\\viewkind4\\uc1\\pard\\f3\\fs20 before " + RichPictureSample + " after " + RichLinkSample +
                                 "\\par\r\n" + RichTableSample + "\r\n\\pard tail\\par\r\n}\r\n";

} // namespace pellion::testing
