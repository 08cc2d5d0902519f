// The RTF reader of the rich-text document (RichText.h).

#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "platform/RichTextCodePage.h"
#include "platform/RichTextLists.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellion {

namespace {

// Deeper groups than this keep their parent's state instead of a copy of their own: a bound
// so that hostile text cannot exhaust memory, which costs no more than formatting in them.
constexpr std::size_t MaxGroupDepth = 256;
// Where the writer puts kept bytes, which are read again there: the reader's depth (its stack of
// group states) at a table's first word, and before an opaque group's brace.
constexpr std::size_t TableDepthWritten = 2;
constexpr std::size_t OpaqueDepthWritten = 1;
// Rich edit's limit for a font size; larger numbers are clamped, never trusted.
constexpr std::int32_t MaxHalfPoints = 3276;
// Colour numbers the text names without a colour are kept empty up to this one.
constexpr std::int32_t MaxUsedColor = 1024;
// Font numbers beyond this are clamped: a number in the text sizes nothing.
constexpr std::int32_t MaxFontNumber = 32767;

// Destinations the document does not model: kept as opaque runs in place.
constexpr std::string_view OpaqueDestinations[] = {
    "aftncn",  "aftnsep", "aftnsepc", "annotation", "atnauthor", "atnid",    "bkmkend",  "bkmkstart", "comment",
    "doccomm", "field",   "fldinst",  "footer",     "footerf",   "footerl",  "footerr",  "footnote",  "ftncn",
    "ftnsep",  "ftnsepc", "header",   "headerf",    "headerl",   "headerr",  "nonshppict", "object", "pict",
    "rxe",     "shp",     "shppict",  "tc",         "tcn",       "txe",      "xe"};
// Destinations of the header: kept in the document's preamble.
constexpr std::string_view PreambleDestinations[] = {
    "author",    "buptim",   "colorschememapping", "company",  "creatim",      "datastore", "defchp",
    "defpap",    "filetbl",  "generator",          "info",     "keywords",     "latentstyles", "listoverridetable",
    "listtable", "mmathPr",  "operator",           "pgdsctbl", "printim",      "revtbl",    "revtim",
    "rsidtbl",   "stylesheet", "subject",          "themedata", "title",       "userprops", "wgrffmtfilter",
    "xmlnstbl"};

bool IsDestinationWord(std::string_view Word) {
    return std::ranges::find(OpaqueDestinations, Word) != std::end(OpaqueDestinations) ||
           std::ranges::find(PreambleDestinations, Word) != std::end(PreambleDestinations);
}

// A 7-bit character that stands for itself: no brace, backslash or line end.
bool IsPlainCharacter(char C) {
    return static_cast<unsigned char>(C) < 0x80 && C != '{' && C != '}' && C != '\\' && C != '\r' && C != '\n';
}

// A 7-bit character that text shows as it stands.
bool IsTextCharacter(char C) { return (C >= 0x20 && C < 0x7F && C != '{' && C != '}' && C != '\\') || C == '\t'; }

// Notes hold pictures as megabytes of hexadecimal digits in line after line: the scans below
// look at eight bytes at a time.
constexpr std::uint64_t EveryByte = 0x0101010101010101u;
constexpr std::uint64_t HighBits = 0x8080808080808080u;

// The high bit of each byte of Word that is 0 (exact for the lowest such byte, which is the
// one the scans need: a borrow only marks bytes above a zero one).
constexpr std::uint64_t ZeroBytes(std::uint64_t Word) { return (Word - EveryByte) & ~Word & HighBits; }

std::uint64_t LoadWord(const char* At) {
    std::uint64_t word = 0;
    std::memcpy(&word, At, sizeof word);
    return word;
}

bool IsSevenBit(std::string_view Text) {
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= Text.size(); i += 8)
        high |= LoadWord(Text.data() + i);
    for (; i < Text.size(); ++i)
        high |= static_cast<unsigned char>(Text[i]);
    return (high & HighBits) == 0;
}

// From From on, the first brace, backslash or 8-bit byte (the end when none): plain characters
// and the line ends of the file between them, which neither the reader nor the kept bytes tell
// apart from their neighbours.
std::size_t PlainRunEnd(std::string_view Text, std::size_t From) {
    std::size_t i = From;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= Text.size(); i += 8) {
            const std::uint64_t word = LoadWord(Text.data() + i);
            const std::uint64_t stops = (word & HighBits) | ZeroBytes(word ^ (EveryByte * '{')) |
                                        ZeroBytes(word ^ (EveryByte * '}')) | ZeroBytes(word ^ (EveryByte * '\\'));
            if (stops != 0)
                return i + std::size_t(std::countr_zero(stops) / 8);
        }
    }
    while (i < Text.size() && (IsPlainCharacter(Text[i]) || Text[i] == '\r' || Text[i] == '\n'))
        ++i;
    return i;
}

bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int HexValue(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

std::string CodePointText(char32_t Cp) {
    std::u16string units;
    if (Cp >= 0x10000) {
        units += char16_t(0xD800 + ((Cp - 0x10000) >> 10));
        units += char16_t(0xDC00 + ((Cp - 0x10000) & 0x3FF));
    } else {
        units += char16_t(Cp);
    }
    return Utf16ToUtf8(units);
}

// The single byte a character of our text stood for: 8-bit text reaches us decoded as
// Windows-1252. No byte (a character from UTF-16 storage): -1.
int AnsiByteOf(std::string_view Character) {
    const std::string ansi = Utf8ToAnsi(Character);
    if (ansi.size() != 1 || (ansi == "?" && Character != "?"))
        return -1;
    return static_cast<unsigned char>(ansi[0]);
}

constexpr char HexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& To, unsigned char Byte) {
    To += HexDigits[Byte >> 4];
    To += HexDigits[Byte & 15];
}

// An opaque group or table as 7-bit text that survives the notes' line storage: binary data
// (\binN) in a destination becomes the hexadecimal form every destination that takes binary
// data also reads (elsewhere it is no text and goes), 8-bit characters \'xx and other
// characters \uN in a group of their own. Depth: the reader's depth where Raw is read again.
// Uc: the \uc in force where Raw starts.
std::string SevenBitOpaque(std::string_view Raw, std::size_t Depth, std::int64_t Uc = 1) {
    std::string out;
    out.reserve(Raw.size());
    std::vector<bool> destinations{false};  // of each open group: does it hold a destination
    bool groupStart = false;
    bool star = false;
    // The \uN fallback still to skip, as the reader counts it: a character there needs no \u.
    std::vector<std::int64_t> uc{Uc};
    std::int64_t fallback = 0;
    std::size_t flat = 0;  // groups the reader takes as their parent's, as it reads them again
    std::size_t i = 0;
    while (i < Raw.size()) {
        const char c = Raw[i];
        const auto lead = static_cast<unsigned char>(c);
        const bool flatBrace = c == '{' ? flat > 0 || Depth + destinations.size() - 1 >= MaxGroupDepth : flat > 0;
        if ((c == '{' || c == '}') && flatBrace) {
            flat = c == '{' ? flat + 1 : flat - 1;
            fallback = 0;
            star = false;
            out += c;
            ++i;
            continue;
        }
        if (c == '{' || c == '}') {
            if (c == '{') {
                destinations.push_back(destinations.back());
                uc.push_back(uc.back());
            } else if (destinations.size() > 1) {
                destinations.pop_back();
                uc.pop_back();
            }
            fallback = 0;
            groupStart = c == '{';
            star = false;
            out += c;
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < Raw.size()) {
            const auto next = static_cast<unsigned char>(Raw[i + 1]);
            if (next >= 0x80) {
                // A symbol of no meaning to the reader, which still ends the word before it and
                // counts as a character of a \u fallback: one of 7 bits that it reads the same.
                i = std::min(Raw.size(), i + 1 + Utf8SequenceBytes(next));
                out += "\\|";
                groupStart = false;
                if (fallback > 0)
                    --fallback;
                continue;
            }
            std::size_t end = i + 1;
            while (end < Raw.size() && IsLetter(Raw[end]))
                ++end;
            const std::string_view word = Raw.substr(i + 1, end - i - 1);
            const bool hex = Raw[i + 1] == '\'' && i + 3 < Raw.size() && HexValue(Raw[i + 2]) >= 0 &&
                             HexValue(Raw[i + 3]) >= 0;
            // In a \u fallback the reader takes a word or symbol as one of its characters and
            // nothing else: binary data and a \' without its digits are none.
            const bool swallowed = fallback > 0 && word != "bin" && (Raw[i + 1] != '\'' || hex);
            if (hex) {
                groupStart = false;  // a character, as in the text
                star = false;
            } else if (swallowed) {
                if (Raw[i + 1] != '*')
                    groupStart = false;
            } else if (Raw[i + 1] == '*') {
                star = true;  // the next word, binary data aside, names a destination
            } else if (!word.empty() && word != "bin") {
                if (groupStart && word == "fldrslt")
                    destinations.back() = false;  // a field's result is text
                else if (star || (groupStart && IsDestinationWord(word)))
                    destinations.back() = true;
                star = false;
                groupStart = false;
            } else {
                groupStart = false;  // a symbol, or binary data: what follows is not first
            }
            if (word == "bin") {
                const bool keep = destinations.back();
                std::size_t digits = end;
                const bool negative = digits + 1 < Raw.size() && Raw[digits] == '-' && IsDigit(Raw[digits + 1]);
                if (negative)
                    ++digits;
                std::int64_t count = 0;
                while (digits < Raw.size() && IsDigit(Raw[digits])) {
                    count = std::min<std::int64_t>(count * 10 + (Raw[digits] - '0'), std::int64_t(1) << 40);
                    ++digits;
                }
                if (digits < Raw.size() && Raw[digits] == ' ')
                    ++digits;
                i = digits;
                // Ends the word before as the data did; hexadecimal data skips spaces, and no
                // data at all leaves a \u fallback, a waiting half character and \* as they were.
                out += keep ? " " : "\\bin0 ";
                for (std::int64_t n = negative ? 0 : count; n > 0 && i < Raw.size(); --n) {
                    const std::size_t bytes = Utf8SequenceBytes(static_cast<unsigned char>(Raw[i]));
                    const int byte = AnsiByteOf(Raw.substr(i, bytes));
                    if (keep)
                        AppendHexByte(out, static_cast<unsigned char>(byte < 0 ? '?' : byte));
                    i += bytes;
                }
                continue;
            }
            // A word, or a control symbol; \'hh is one character.
            std::size_t stop = hex ? i + 4 : std::max(end, i + 2);
            // A word takes its number and the space that ends it, as the reader does.
            std::int64_t param = 0;
            if (!word.empty()) {
                const bool negative = stop + 1 < Raw.size() && Raw[stop] == '-' && IsDigit(Raw[stop + 1]);
                if (negative)
                    ++stop;
                while (stop < Raw.size() && IsDigit(Raw[stop]))
                    param = std::min<std::int64_t>(param * 10 + (Raw[stop++] - '0'), 1000);
                if (negative)
                    param = 0;  // as the reader clamps \uc
                if (stop < Raw.size() && Raw[stop] == ' ')
                    ++stop;
            }
            if (swallowed)
                --fallback;
            else if (word == "u")
                fallback = uc.back();
            else if (word == "uc")
                uc.back() = param;
            out.append(Raw.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (fallback == 0 && IsPlainCharacter(c)) {
            // A run of characters as they stand, copied at once.
            const std::size_t start = i;
            i = PlainRunEnd(Raw, i);
            out.append(Raw.substr(start, i - start));
            groupStart = false;
            star = false;
            continue;
        }
        if (c != '\r' && c != '\n') {
            groupStart = false;
            star = false;
        }
        const bool skipped = fallback > 0 && c != '\r' && c != '\n';
        if (skipped)
            --fallback;
        if (lead < 0x80) {
            out += c;
            ++i;
            continue;
        }
        const std::size_t bytes = Utf8SequenceBytes(lead);
        const std::string_view character = Raw.substr(i, bytes);
        i += bytes;
        if (skipped) {
            out += "\\'3f";  // a fallback the reader skips: one character for another
        } else if (const int byte = AnsiByteOf(character); byte >= 0) {
            out += "\\'";
            AppendHexByte(out, static_cast<unsigned char>(byte));
        } else {
            out += "{\\uc1";  // both halves of a pair in one group: halves never span groups
            for (char16_t unit : Utf8ToUtf16(character))
                out += "\\u" + std::to_string(std::int16_t(unit)) + "?";
            out += "}";
        }
    }
    return out;
}

// ---- Reader

// dField: a field's own group, whose text is no text; dOpaqueText: its result, what it shows.
enum class TDest { dText, dSkip, dFontTable, dColorTable, dPn, dListText, dField, dOpaqueText };

// What a group carries: restored when the group closes.
struct TReadState {
    TDest Dest = TDest::dText;
    TFontStyles Style;
    std::int32_t FontNumber = -1;  // -1: the default font
    std::int32_t HalfPoints = 0;
    std::int32_t ColorIndex = 0;
    std::int32_t Offset = 0;
    std::int32_t Uc = 1;
    bool Hidden = false;  // \v, \deleted: not shown
    // The associated properties of right-to-left and double-byte text, where given.
    std::optional<bool> ABold;
    std::optional<bool> AItalic;
    std::optional<std::int32_t> AFontNumber;
    std::optional<std::int32_t> AHalfPoints;
    bool Rtl = false;
    bool Dbch = false;
    TRichAlignment Alignment = TRichAlignment::raLeft;
    bool Bullet = false;
    std::int32_t PnGroup = -1;   // the rich-edit control's numbering: its group in FPnGroups (-1: none)
    std::int32_t List = 0;       // \lsN: a word processor's list paragraph (0: none)
    std::int32_t ListLevel = 0;  // \ilvlN
    std::int32_t ParagraphStyle = 0;
    std::int32_t OutlineLevel = -1;
    bool InTable = false;  // \intbl
    std::int32_t FirstIndent = 0;
    std::int32_t LeftIndent = 0;
    std::size_t GroupStart = 0;  // where the group's brace stands
    bool FirstWord = false;      // nothing but \* read in the group yet
};

// The words that set State's character properties from \plain and \uc1, as kept bytes need
// them where the writer puts them back: the font and colour by their numbers in the text.
std::string StateWords(const TReadState& State) {
    std::string words;
    auto word = [&](std::string_view Name, std::optional<std::int64_t> Param = std::nullopt) {
        words += '\\';
        words += Name;
        if (Param)
            words += std::to_string(*Param);
    };
    if (State.FontNumber >= 0)
        word("f", State.FontNumber);
    if (State.HalfPoints != 0)
        word("fs", State.HalfPoints);
    if (State.ColorIndex != 0)
        word("cf", State.ColorIndex);
    if (State.Style.Bold)
        word("b");
    if (State.Style.Italic)
        word("i");
    if (State.Style.Underline)
        word("ul");
    if (State.Style.StrikeOut)
        word("strike");
    if (State.Offset != 0)
        word(State.Offset > 0 ? "up" : "dn", std::abs(std::int64_t(State.Offset)));
    if (State.Hidden)
        word("v");
    if (State.Uc != 1)
        word("uc", State.Uc);
    if (State.Rtl)
        word("rtlch");
    if (State.Dbch)
        word("dbch");
    if (State.ABold)
        word(*State.ABold ? "ab" : "ab0");
    if (State.AItalic)
        word(*State.AItalic ? "ai" : "ai0");
    if (State.AFontNumber)
        word("af", *State.AFontNumber);
    if (State.AHalfPoints)
        word("afs", *State.AHalfPoints);
    return words;
}

class TRtfReader {
public:
    explicit TRtfReader(std::string_view Text) : FText(Text) {}
    TRichTextDocument Read();

private:
    bool SkipPlainRun();
    void OpenGroup();
    std::size_t GroupDepthLimit() const;
    void CloseGroup();
    void ReadControl();
    void ControlSymbol(char C);
    void ControlWord(std::string_view Word, bool HasParam, std::int32_t Param);
    bool Destination(std::string_view Word, bool Ignorable);
    void TextWord(std::string_view Word, bool HasParam, std::int32_t Param);
    void FontTableWord(std::string_view Word, bool HasParam, std::int32_t Param);
    void ReadLiteral();
    std::string_view TextRunFrom(std::size_t Start);
    void SkipBinary(bool HasParam, std::int32_t Param);
    void Unicode(std::int32_t Param);
    void Byte(unsigned char Value);
    std::int32_t CodePage() const;
    void Emit(std::string_view Utf8);
    void EmitUnit(std::string_view Utf8);
    void EmitCodePoint(char32_t Cp);
    void DropHalves();
    TRichFont FallbackFont() const;
    bool InHeader() const;
    void EndParagraph();
    void EndRow();
    void FlushParagraph();
    void PushParagraph();
    void ForgetListText();
    void CommitFont();
    void EndListText();
    std::int32_t KeepPnGroup(std::string_view Group);
    void ListTableWord(std::string_view Word, std::int32_t Param);
    bool ListShowsBullet() const;
    void KeepDescribedBulletLists();
    void StartTable();
    void FinishTable();
    const TRichCharFormat& CurrentFormat();
    void ApplyParagraphState(TRichParagraph& Paragraph) const;

    std::string_view FText;
    std::size_t FPos = 0;
    std::size_t FWordStart = 0;
    bool FDone = false;
    TReadState FState;
    std::vector<TReadState> FStack;
    std::size_t FFlatGroups = 0;     // groups beyond MaxGroupDepth, sharing their parent's state
    bool FIgnorableNext = false;     // after \*: the next word names a destination
    std::int32_t FSkipFallback = 0;  // characters of a \u fallback still to skip
    char16_t FHighSurrogate = 0;
    int FLeadByte = -1;              // a double-byte character's lead, waiting for its trail
    std::int32_t FLeadCodePage = 0;  // the code page the lead was read in
    TCodePageDecoder FDecoder;
    std::int32_t FCodePage = AnsiCodePage;

    std::map<std::int32_t, TRichFont> FFonts;  // keyed by number: a number in the text sizes nothing
    std::vector<std::int32_t> FFontOrder;
    std::int32_t FDefaultFont = 0;
    bool FFontPending = false;
    std::int32_t FFontNumber = 0;
    TRichFont FFontDef;
    std::string FFontName;

    std::set<std::int32_t> FUsedFonts;  // every font number the text names
    std::int32_t FUsedColors = 0;       // the largest colour number the text names
    std::vector<std::optional<TRichColor>> FColors;
    TRichColor FColorDef;
    bool FColorGiven = false;

    // The opaque group being read: its depth (0: none), where it starts, what it shows.
    std::size_t FCaptureDepth = 0;
    bool FCapturePreamble = false;
    bool FCaptureLists = false;  // the list table or its overrides: read for what lists show
    std::string FCaptureText;

    std::string FListText;        // of the \listtext or \pntext group being read
    bool FParagraphBullet = false;  // the paragraph's list text was a bullet
    bool FParagraphNumbered = false;
    std::string FParagraphLabel;  // the number its list text put at the start of its text
    std::vector<std::string> FPnGroups;  // the numbering groups read, as 7-bit RTF

    // The word processor's lists: the number format of each level of each list, and the list
    // each \ls override number stands for.
    std::map<std::int32_t, std::vector<std::int32_t>> FListFormats;
    std::map<std::int32_t, std::int32_t> FListOverrides;
    std::vector<std::int32_t> FListLevels;  // of the list being read
    bool FInListOverride = false;
    std::int32_t FOverrideListId = 0;

    // The table being read: from its first row word to the end of its last \row.
    bool FInTable = false;
    std::size_t FTableStart = 0;
    std::size_t FTableDepth = 0;
    std::size_t FTableEnd = 0;  // 0: its last row is still open
    bool FRowClosing = false;   // \row read in a deeper group that has not closed yet
    std::size_t FTableFirstParagraph = 0;
    TRichCharFormat FTableFormat;
    std::string FTableState;  // the words that set the character state the table started in
    std::int32_t FTableUc = 1;

    std::optional<TRichCharFormat> FFormat;  // the resolved current format; reset on every change
    TRichTextDocument FDocument;
    TRichParagraph FParagraph;
};

TRichTextDocument TRtfReader::Read() {
    while (FPos < FText.size() && !FDone) {
        const char c = FText[FPos];
        if (c == '{') {
            ++FPos;
            OpenGroup();
        } else if (c == '}') {
            ++FPos;
            CloseGroup();
        } else if (c == '\\') {
            FWordStart = FPos++;
            ReadControl();
        } else if (c == '\r' || c == '\n') {
            ++FPos;  // line ends of the file, not of the text
        } else if (!SkipPlainRun()) {
            ReadLiteral();
        }
    }
    FlushParagraph();  // text left open by a missing closing brace
    if (FInTable)
        FinishTable();
    for (std::int32_t number : FFontOrder)
        FDocument.Tables.Fonts.push_back({number, FFonts[number]});
    // Numbers used without a definition keep meaning what they meant here, so that kept bytes
    // using them never name a font or colour the writer adds.
    if (!FDocument.Paragraphs.empty() || !FDocument.Preamble.empty())
        FUsedFonts.insert(FDefaultFont);
    for (std::int32_t number : FUsedFonts)
        if (!FFonts.contains(number))
            FDocument.Tables.Fonts.push_back({number, FallbackFont()});
    FDocument.Tables.Colors = FColors;
    if (FUsedColors > 0 && FDocument.Tables.Colors.size() <= std::size_t(FUsedColors))
        FDocument.Tables.Colors.resize(std::size_t(FUsedColors) + 1);
    FDocument.CodePage = FCodePage;
    FDocument.DefaultFont = FDefaultFont;
    KeepDescribedBulletLists();
    FDocument.Normalize();
    FDocument.Tables = CompleteRichTables(FDocument);
    return std::move(FDocument);
}

// A bullet keeps its list only where the document's kept tables, as they are written again,
// describe it: tables read inside a table's bytes, or the writer's own bullet list, do not.
void TRtfReader::KeepDescribedBulletLists() {
    std::map<std::int32_t, bool> described;
    for (TRichParagraph& paragraph : FDocument.Paragraphs) {
        if (!paragraph.ListedBullet())
            continue;
        const auto [known, added] = described.try_emplace(paragraph.Numbering.List, false);
        if (added)
            known->second = FindRichList(FDocument.Preamble, paragraph.Numbering.List).has_value();
        if (!known->second)
            paragraph.Numbering = {};
    }
}

// Plain 7-bit characters in a group whose text is no text (a picture's data) at once: nothing
// waits for them (no fallback, no half character), and each would only end the group's start.
bool TRtfReader::SkipPlainRun() {
    if (FState.Dest != TDest::dSkip || FSkipFallback > 0 || FLeadByte >= 0 || FHighSurrogate != 0)
        return false;
    if (FPos >= FText.size() || !IsPlainCharacter(FText[FPos]))
        return false;
    FPos = PlainRunEnd(FText, FPos);
    FIgnorableNext = false;
    FState.FirstWord = false;
    return true;
}

void TRtfReader::OpenGroup() {
    FSkipFallback = 0;
    DropHalves();  // a character never spans groups
    FIgnorableNext = false;
    if (FFlatGroups > 0 || FStack.size() >= GroupDepthLimit()) {
        ++FFlatGroups;
        return;
    }
    FState.FirstWord = false;  // a group in a group: what comes after it is no longer first
    FStack.push_back(FState);
    FState.GroupStart = FPos - 1;
    FState.FirstWord = true;
}

// Kept bytes are read again where the writer puts them: their groups take their parent's
// state at the depth they will take it then.
std::size_t TRtfReader::GroupDepthLimit() const {
    if (FInTable)
        return MaxGroupDepth + FTableDepth - TableDepthWritten;
    if (FCaptureDepth != 0)
        return MaxGroupDepth + FCaptureDepth - (OpaqueDepthWritten + 1);
    return MaxGroupDepth;
}

void TRtfReader::CloseGroup() {
    FSkipFallback = 0;
    FIgnorableNext = false;  // \* names the word after it in its own group only
    DropHalves();
    if (FFlatGroups > 0) {
        --FFlatGroups;
        return;
    }
    if (FState.Dest == TDest::dFontTable)
        CommitFont();
    if (FStack.size() <= 1) {
        // The document's own group closes: what follows is not part of it.
        FlushParagraph();
        FDone = true;
        return;
    }
    const TReadState closed = FState;
    const bool capturedCloses = FCaptureDepth == FStack.size();
    FState = FStack.back();
    FStack.pop_back();
    FFormat.reset();
    if (capturedCloses) {
        DropHalves();
        FCaptureDepth = 0;
        std::string raw = SevenBitOpaque(FText.substr(closed.GroupStart, FPos - closed.GroupStart), OpaqueDepthWritten);
        if (FInTable && FTableEnd != 0)
            FinishTable();
        if (FCapturePreamble) {
            if (!FInTable)  // else the table keeps it in its own bytes
                FDocument.Preamble += FCaptureLists ? WithoutRichBulletList(raw) : raw;
        } else if (!FInTable)
            FParagraph.Runs.push_back({std::exchange(FCaptureText, {}), CurrentFormat(), std::move(raw)});
        else if (!FCaptureText.empty())  // a table keeps its groups in its own bytes
            FParagraph.Runs.push_back({std::exchange(FCaptureText, {}), CurrentFormat(), {}});
        FCaptureText.clear();
    }
    if (closed.Dest == TDest::dListText && FState.Dest != TDest::dListText)
        EndListText();
    // The bullet is a paragraph property set inside its own destination group; a numbering
    // is kept as the group.
    if (closed.Dest == TDest::dPn && FState.Dest != TDest::dPn) {
        FState.Bullet = closed.Bullet;
        FState.PnGroup = closed.Bullet ? -1 : KeepPnGroup(FText.substr(closed.GroupStart, FPos - closed.GroupStart));
    }
    if (FInTable && FRowClosing && FStack.size() == FTableDepth) {
        FRowClosing = false;
        FTableEnd = FPos;
    } else if (FInTable && FStack.size() < FTableDepth) {
        FinishTable();  // the table's group closed around it
        ForgetListText();  // list text read in it was the table's
    }
}

void TRtfReader::ReadControl() {
    if (FPos >= FText.size())
        return;
    const auto first = static_cast<unsigned char>(FText[FPos]);
    if (first >= 0x80) {
        // A backslash before a character that is no symbol: the whole character is dropped,
        // never a part of it.
        FPos = std::min(FText.size(), FPos + Utf8SequenceBytes(first));
        ControlSymbol('\0');
        return;
    }
    if (!IsLetter(FText[FPos])) {
        ControlSymbol(FText[FPos++]);
        return;
    }
    const std::size_t start = FPos;
    while (FPos < FText.size() && IsLetter(FText[FPos]))
        ++FPos;
    const std::string_view word = FText.substr(start, FPos - start);
    bool negative = false;
    if (FPos + 1 < FText.size() && FText[FPos] == '-' && IsDigit(FText[FPos + 1])) {
        negative = true;
        ++FPos;
    }
    bool hasParam = false;
    std::int64_t value = 0;
    while (FPos < FText.size() && IsDigit(FText[FPos])) {
        hasParam = true;
        value = std::min<std::int64_t>(value * 10 + (FText[FPos] - '0'), std::int64_t(1) << 40);
        ++FPos;
    }
    if (negative)
        value = -value;
    value = std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    if (FPos < FText.size() && FText[FPos] == ' ')
        ++FPos;
    ControlWord(word, hasParam, std::int32_t(value));
}

void TRtfReader::ControlSymbol(char C) {
    if (C != '*')
        FState.FirstWord = false;
    if (C == '\'') {
        int high = FPos < FText.size() ? HexValue(FText[FPos]) : -1;
        int low = FPos + 1 < FText.size() ? HexValue(FText[FPos + 1]) : -1;
        if (high < 0 || low < 0)
            return;
        FPos += 2;
        FIgnorableNext = false;  // a character, as the same byte written in the text is
        if (FSkipFallback > 0) {
            --FSkipFallback;
            return;
        }
        if (FState.Dest != TDest::dSkip && FState.Dest != TDest::dPn && FState.Dest != TDest::dField)
            Byte(static_cast<unsigned char>(high * 16 + low));
        return;
    }
    if (FSkipFallback > 0) {
        --FSkipFallback;
        return;
    }
    switch (C) {
    case '\\':
    case '{':
    case '}': Emit(std::string(1, C)); break;
    case '~': EmitCodePoint(0xA0); break;
    case '_': EmitCodePoint(0x2011); break;
    case '-': EmitCodePoint(0xAD); break;  // the optional hyphen, kept as the soft hyphen
    case '*': FIgnorableNext = true; break;
    case '\r':
    case '\n': EndParagraph(); break;
    default: break;  // index and formula marks
    }
}

void TRtfReader::ControlWord(std::string_view Word, bool HasParam, std::int32_t Param) {
    const bool first = std::exchange(FState.FirstWord, false);
    if (Word == "bin") {
        SkipBinary(HasParam, Param);
        return;
    }
    if (FSkipFallback > 0) {
        --FSkipFallback;
        return;
    }
    const bool ignorable = std::exchange(FIgnorableNext, false);
    if (FCaptureDepth != 0 && FCaptureLists)
        ListTableWord(Word, Param);
    if (FState.Dest == TDest::dSkip)
        return;
    if (first && Destination(Word, ignorable))
        return;
    if (!first && (ignorable || std::ranges::find(OpaqueDestinations, Word) != std::end(OpaqueDestinations) ||
                   std::ranges::find(PreambleDestinations, Word) != std::end(PreambleDestinations))) {
        FState.Dest = TDest::dSkip;  // a destination word out of place: its group is not text
        return;
    }
    switch (FState.Dest) {
    case TDest::dText:
    case TDest::dListText:
    case TDest::dField:
    case TDest::dOpaqueText: TextWord(Word, HasParam, Param); break;
    case TDest::dFontTable: FontTableWord(Word, HasParam, Param); break;
    case TDest::dColorTable: {
        const auto component = std::uint8_t(std::clamp(Param, 0, 255));
        if (Word == "red")
            FColorDef.Red = component;
        else if (Word == "green")
            FColorDef.Green = component;
        else if (Word == "blue")
            FColorDef.Blue = component;
        else
            break;
        FColorGiven = true;
        break;
    }
    case TDest::dPn:
        if (Word == "pnlvlblt")
            FState.Bullet = true;
        break;
    case TDest::dSkip: break;
    }
}

// The first word of a group, which may name what the group holds. True when it did.
bool TRtfReader::Destination(std::string_view Word, bool Ignorable) {
    if (Word == "fonttbl" || Word == "colortbl") {
        // Only the document's own, before its text: tables inside kept bytes would be read
        // again from them, and text read before a table would take other fonts when read again.
        const bool own = FState.Dest == TDest::dText && InHeader();
        FState.Dest = !own ? TDest::dSkip : Word == "fonttbl" ? TDest::dFontTable : TDest::dColorTable;
        return true;
    }
    if (Word == "pn") {
        FState.Dest = TDest::dPn;
        FState.Bullet = false;
        return true;
    }
    if (Word == "listtext" || Word == "pntext") {
        FState.Dest = FState.Dest == TDest::dText ? TDest::dListText : TDest::dSkip;
        FListText.clear();
        return true;
    }
    if (Word == "fldrslt" && FState.Dest == TDest::dField) {
        FState.Dest = TDest::dOpaqueText;
        return true;
    }
    const bool preamble = std::ranges::find(PreambleDestinations, Word) != std::end(PreambleDestinations);
    const bool opaque = std::ranges::find(OpaqueDestinations, Word) != std::end(OpaqueDestinations);
    if (!Ignorable && !preamble && !opaque)
        return false;
    if (FState.Dest == TDest::dText && FCaptureDepth == 0 && FFlatGroups == 0) {
        // After the table's last row it is no part of the table: read as it is written, in a
        // paragraph of its own.
        if (FInTable && FTableEnd != 0)
            FinishTable();
        DropHalves();
        FCaptureDepth = FStack.size();
        FCapturePreamble = preamble;
        FCaptureLists = Word == "listtable" || Word == "listoverridetable";
        FCaptureText.clear();
        FState.Dest = Word == "field" ? TDest::dField : TDest::dSkip;
        // What it shows is read as the writer will put it back: in its font, nothing else set.
        FState.Hidden = false;
        // In a table it is read again inside the table's bytes, whose \uc counts its fallbacks.
        if (!FInTable)
            FState.Uc = 1;
        FState.Rtl = false;
        FState.Dbch = false;
        FState.ABold.reset();
        FState.AItalic.reset();
        FState.AFontNumber.reset();
        FState.AHalfPoints.reset();
        return true;
    }
    FState.Dest = TDest::dSkip;
    return true;
}

void TRtfReader::TextWord(std::string_view Word, bool HasParam, std::int32_t Param) {
    const bool on = !HasParam || Param != 0;
    struct TCharWord {
        std::string_view Word;
        char32_t Cp;
    };
    static constexpr TCharWord CharWords[] = {
        {"tab", U'\t'},        {"cell", U'\t'},       {"nestcell", U'\t'},   {"line", U'\v'},
        {"emdash", 0x2014},    {"endash", 0x2013},    {"emspace", 0x2003},   {"enspace", 0x2002},
        {"qmspace", 0x2005},   {"bullet", 0x2022},    {"lquote", 0x2018},    {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
    };
    for (const TCharWord& c : CharWords)
        if (Word == c.Word) {
            EmitCodePoint(c.Cp);
            return;
        }
    if (FState.Dest != TDest::dText && (Word == "par" || Word == "page" || Word == "sect" || Word == "row"))
        return;  // no paragraphs in a list's number or a field's result
    if (Word == "par" || Word == "page") {
        EndParagraph();
        return;
    }
    if (Word == "sect") {
        if (!FParagraph.Runs.empty())  // a section ends after its last paragraph, adding none
            EndParagraph();
        return;
    }
    if (Word == "row" || Word == "nestrow") {
        // The table ended with its last row: another end of a row is no part of it, nor is what
        // it ends.
        if (FInTable && FTableEnd != 0)
            FinishTable();
        EndRow();
        if (Word == "row")
            EndParagraph();
        else
            EmitCodePoint(U'\v');
        if (Word == "row" && FInTable) {
            FRowClosing = FStack.size() > FTableDepth;
            FTableEnd = FRowClosing ? 0 : FPos;
        }
        return;
    }
    if (Word == "u") {
        Unicode(Param);
        FSkipFallback = FState.Uc;
        return;
    }
    FFormat.reset();
    if (Word == "trowd" || Word == "intbl") {
        FState.InTable = FState.InTable || Word == "intbl";
        if (FState.Dest == TDest::dText)
            StartTable();
        return;
    }
    // The document's code page and default font are set before its text, once for all of it.
    const bool header = InHeader();
    if (Word == "uc")
        FState.Uc = std::clamp(Param, 0, 1000);
    else if (!header && (Word == "ansicpg" || Word == "mac" || Word == "pc" || Word == "pca" || Word == "deff"))
        return;
    else if (Word == "ansicpg")
        FCodePage = std::clamp(Param, 0, 65535);
    else if (Word == "mac")
        FCodePage = 10000;
    else if (Word == "pc")
        FCodePage = 437;
    else if (Word == "pca")
        FCodePage = 850;
    else if (Word == "pard") {
        FState.Alignment = TRichAlignment::raLeft;
        FState.Bullet = false;
        FState.PnGroup = -1;
        FState.List = 0;
        FState.ListLevel = 0;
        FState.ParagraphStyle = 0;
        FState.OutlineLevel = -1;
        FState.InTable = false;
        FState.FirstIndent = 0;
        FState.LeftIndent = 0;
    } else if (Word == "ql")
        FState.Alignment = TRichAlignment::raLeft;
    else if (Word == "qr")
        FState.Alignment = TRichAlignment::raRight;
    else if (Word == "qc")
        FState.Alignment = TRichAlignment::raCenter;
    else if (Word == "qj")
        FState.Alignment = TRichAlignment::raJustify;
    else if (Word == "fi")
        FState.FirstIndent = Param;
    else if (Word == "li")
        FState.LeftIndent = Param;
    else if (Word == "ls")
        FState.List = std::max(Param, 0);
    else if (Word == "ilvl")
        FState.ListLevel = std::clamp(Param, 0, 8);
    else if (Word == "s")
        FState.ParagraphStyle = std::clamp(Param, 0, 32767);
    else if (Word == "outlinelevel")
        FState.OutlineLevel = std::clamp(Param, 0, 9);
    else if (Word == "plain") {
        FState.Style = {};
        FState.FontNumber = -1;
        FState.HalfPoints = 0;
        FState.ColorIndex = 0;
        FState.Offset = 0;
        FState.Hidden = false;
        FState.ABold.reset();
        FState.AItalic.reset();
        FState.AFontNumber.reset();
        FState.AHalfPoints.reset();
        FState.Rtl = false;
        FState.Dbch = false;
    } else if (Word == "b")
        FState.Style.Bold = on;
    else if (Word == "i")
        FState.Style.Italic = on;
    else if (Word == "strike" || Word == "striked")
        FState.Style.StrikeOut = on;
    else if (Word == "ulnone")
        FState.Style.Underline = false;
    else if (Word.starts_with("ul") && Word != "ulc")
        FState.Style.Underline = on;  // \ul and its dotted, double and wavy kinds
    else if (Word == "v" || Word == "deleted")
        FState.Hidden = on;
    else if (Word == "f")
        FUsedFonts.insert(FState.FontNumber = std::clamp(Param, 0, MaxFontNumber));
    else if (Word == "deff")
        FDefaultFont = std::clamp(Param, 0, MaxFontNumber);
    else if (Word == "fs")
        FState.HalfPoints = std::clamp(Param, 0, MaxHalfPoints);
    else if (Word == "ab")
        FState.ABold = on;
    else if (Word == "ai")
        FState.AItalic = on;
    else if (Word == "af")
        FUsedFonts.insert(*(FState.AFontNumber = std::clamp(Param, 0, MaxFontNumber)));
    else if (Word == "afs")
        FState.AHalfPoints = std::clamp(Param, 0, MaxHalfPoints);
    else if (Word == "rtlch" || Word == "ltrch")
        FState.Rtl = Word == "rtlch";
    else if (Word == "dbch" || Word == "loch" || Word == "hich")
        FState.Dbch = Word == "dbch";
    else if (Word == "cf") {
        FState.ColorIndex = Param;
        if (Param < MaxUsedColor)
            FUsedColors = std::max(FUsedColors, Param);
    }
    else if (Word == "up")
        FState.Offset = HasParam ? std::clamp(Param, -MaxHalfPoints, MaxHalfPoints) : 6;
    else if (Word == "dn")
        FState.Offset = -(HasParam ? std::clamp(Param, -MaxHalfPoints, MaxHalfPoints) : 6);
    else if (Word == "super")
        FState.Offset = 6;
    else if (Word == "sub")
        FState.Offset = -6;
    else if (Word == "nosupersub")
        FState.Offset = 0;
}

void TRtfReader::FontTableWord(std::string_view Word, bool HasParam, std::int32_t Param) {
    static constexpr std::pair<std::string_view, TRichFontFamily> Families[] = {
        {"fnil", TRichFontFamily::ffNil},       {"froman", TRichFontFamily::ffRoman},
        {"fswiss", TRichFontFamily::ffSwiss},   {"fmodern", TRichFontFamily::ffModern},
        {"fscript", TRichFontFamily::ffScript}, {"fdecor", TRichFontFamily::ffDecor},
        {"ftech", TRichFontFamily::ffTech},     {"fbidi", TRichFontFamily::ffBidi},
    };
    if (Word == "f" && HasParam) {
        CommitFont();
        FFontPending = true;
        FFontNumber = std::clamp(Param, 0, MaxFontNumber);
        FFontDef = {};
    } else if (Word == "fcharset") {
        FFontDef.Charset = std::clamp(Param, 0, 255);
    } else if (Word == "u") {
        Unicode(Param);
        FSkipFallback = FState.Uc;
    } else {
        for (const auto& [word, family] : Families)
            if (Word == word)
                FFontDef.Family = family;
    }
}

void TRtfReader::CommitFont() {
    if (!FFontPending)
        return;
    FFontDef.Name = Trim(FFontDef.Name);
    if (!FFonts.contains(FFontNumber))
        FFontOrder.push_back(FFontNumber);
    FFonts[FFontNumber] = FFontDef;
    FFontPending = false;
}

// In text, the plain characters after a first one go with it at once: nothing they would change
// one at a time (a fallback, half a character, the format) changes between them.
std::string_view TRtfReader::TextRunFrom(std::size_t Start) {
    while (FPos < FText.size() && IsTextCharacter(FText[FPos]))
        ++FPos;
    return FText.substr(Start, FPos - Start);
}

void TRtfReader::ReadLiteral() {
    const auto lead = static_cast<unsigned char>(FText[FPos]);
    const std::string_view text = FText.substr(FPos, Utf8SequenceBytes(lead));
    FPos += text.size();
    FIgnorableNext = false;
    FState.FirstWord = false;
    if (FSkipFallback > 0) {
        --FSkipFallback;
        return;
    }
    if (lead < 0x80 && FLeadByte < 0) {
        if (lead >= 0x20 || lead == '\t')
            Emit(FState.Dest == TDest::dText ? TextRunFrom(FPos - 1) : text);
        return;
    }
    // 8-bit text reached us as Windows-1252; its bytes mean what the code page in force says.
    const int byte = AnsiByteOf(text);
    if (byte < 0) {
        // A character of no byte stands alone, as kept bytes write it in a group of its own:
        // half of another one waiting before it is none.
        DropHalves();
        Emit(text);
    } else
        Byte(static_cast<unsigned char>(byte));
}

void TRtfReader::SkipBinary(bool HasParam, std::int32_t Param) {
    if (!HasParam || Param <= 0)
        return;
    // The count is of the stored single bytes, each one character of our text.
    std::int32_t left = Param;
    while (left > 0 && FPos < FText.size()) {
        FPos = std::min(FText.size(), FPos + Utf8SequenceBytes(static_cast<unsigned char>(FText[FPos])));
        --left;
    }
    if (left > 0)
        throw ERichTextError("The rich text's binary data (" + std::to_string(Param) + " bytes) runs past its end");
}

std::int32_t TRtfReader::CodePage() const {
    std::int32_t charset = 1;
    if (FState.Dest == TDest::dFontTable) {
        charset = FFontDef.Charset;
    } else {
        const std::int32_t number = FState.Rtl || FState.Dbch ? FState.AFontNumber.value_or(FState.FontNumber)
                                                              : FState.FontNumber;
        const auto font = FFonts.find(number < 0 ? FDefaultFont : number);
        charset = font != FFonts.end() ? font->second.Charset : FallbackFont().Charset;
    }
    const std::int32_t codePage = CharsetCodePage(charset);
    return codePage != 0 ? codePage : FCodePage;
}

void TRtfReader::Byte(unsigned char Value) {
    // No double-byte code page has a trail byte below this one.
    constexpr unsigned char MinTrailByte = 0x40;
    if (FLeadByte >= 0) {
        const char lead = char(std::exchange(FLeadByte, -1));
        if (Value >= MinTrailByte) {
            // The pair is one character of the code page its lead was read in, whatever font
            // came between them.
            const char pair[] = {lead, char(Value)};
            EmitUnit(FDecoder.Decode(FLeadCodePage, std::string_view(pair, 2)));
            return;
        }
        EmitUnit(CodePointText(0xFFFD));  // a lead without its trail, which is a byte of its own
    }
    const std::int32_t codePage = CodePage();
    if (IsDoubleByteLead(codePage, Value)) {
        FLeadByte = Value;
        FLeadCodePage = codePage;
        return;
    }
    if (Value >= 0x20)
        Emit(FDecoder.Decode(codePage, std::string_view(reinterpret_cast<const char*>(&Value), 1)));
    else if (Value == '\t')
        Emit("\t");
}

void TRtfReader::Unicode(std::int32_t Param) {
    const auto unit = char16_t(std::uint16_t(Param));  // \u takes a signed 16-bit number
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const char16_t pendingHigh = std::exchange(FHighSurrogate, 0);
    if (pendingHigh != 0 && low) {
        EmitUnit(CodePointText(0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (char32_t(unit) - 0xDC00)));
        return;
    }
    if (pendingHigh != 0)
        EmitUnit(CodePointText(0xFFFD));
    if (high)
        FHighSurrogate = unit;
    else if (low)
        EmitCodePoint(0xFFFD);
    else if (unit == '\t' || unit == u'\v' || unit >= 0x20)
        EmitCodePoint(unit);
}

bool TRtfReader::InHeader() const {
    return FDocument.Paragraphs.empty() && FParagraph.Runs.empty() && !FInTable && FCaptureDepth == 0;
}

// What a font number without a definition means: the default font, else a font of the
// document's own character set.
TRichFont TRtfReader::FallbackFont() const {
    const auto font = FFonts.find(FDefaultFont);
    return font != FFonts.end() ? font->second : TRichFont{{}, TRichFontFamily::ffNil, 1};
}

// Kept bytes start and end with whole characters: half of one waiting at their edge is none.
void TRtfReader::DropHalves() {
    FHighSurrogate = 0;
    FLeadByte = -1;
}

void TRtfReader::EmitCodePoint(char32_t Cp) { Emit(CodePointText(Cp)); }

// A character other than the one a high surrogate or a lead byte waits for: the waiting half
// is no character.
void TRtfReader::Emit(std::string_view Utf8) {
    if (std::exchange(FHighSurrogate, 0) != 0)
        EmitUnit(CodePointText(0xFFFD));
    if (std::exchange(FLeadByte, -1) >= 0)
        EmitUnit(CodePointText(0xFFFD));
    EmitUnit(Utf8);
}

void TRtfReader::EmitUnit(std::string_view Utf8) {
    if (Utf8.empty())
        return;
    switch (FState.Dest) {
    case TDest::dText: {
        if (FState.Hidden)
            break;
        if (FInTable && FTableEnd != 0)
            FinishTable();
        const TRichCharFormat& format = CurrentFormat();
        if (!FParagraph.Runs.empty() && FParagraph.Runs.back().Format == format && FParagraph.Runs.back().Opaque.empty())
            FParagraph.Runs.back().Text += Utf8;
        else
            FParagraph.Runs.push_back({std::string(Utf8), format, {}});
        break;
    }
    case TDest::dFontTable:
        if (Utf8 == ";")
            CommitFont();
        else if (FFontPending && static_cast<unsigned char>(Utf8[0]) >= 0x20)  // no tabs or breaks in a name
            FFontDef.Name += Utf8;
        break;
    case TDest::dColorTable:
        if (Utf8 == ";") {
            FColors.push_back(FColorGiven ? std::optional<TRichColor>(FColorDef) : std::nullopt);
            FColorDef = {};
            FColorGiven = false;
        }
        break;
    case TDest::dListText: FListText += Utf8; break;
    case TDest::dOpaqueText:
        if (!FState.Hidden)
            FCaptureText += Utf8;
        break;
    case TDest::dField:
    case TDest::dSkip:
    case TDest::dPn: break;
    }
}

// A list paragraph's number or bullet: a bullet becomes the paragraph's bullet, a number stays
// as text, the document having no numbering of its own.
void TRtfReader::EndListText() {
    std::string text = std::exchange(FListText, {});
    std::string mark = Trim(text);
    std::erase(mark, '\t');
    if (mark.empty())
        return;
    const std::u16string units = Utf8ToUtf16(mark);
    const bool bullet = units.size() == 1 && !(units[0] >= '0' && units[0] <= '9') &&
                        (units[0] == 'o' || !((units[0] | 0x20) >= 'a' && (units[0] | 0x20) <= 'z'));
    if (bullet) {
        FParagraphBullet = true;
        return;
    }
    FParagraphNumbered = true;
    const bool first = FParagraph.Runs.empty();
    EmitUnit(text);
    if (first && FParagraphLabel.empty() && FParagraph.Runs.size() == 1 && FParagraph.Runs.front().Text == text)
        FParagraphLabel = std::move(text);
}

std::int32_t TRtfReader::KeepPnGroup(std::string_view Group) {
    std::string kept = SevenBitOpaque(Group, OpaqueDepthWritten);
    // Paragraphs of one list repeat one group.
    if (FPnGroups.empty() || FPnGroups.back() != kept)
        FPnGroups.push_back(std::move(kept));
    return std::int32_t(FPnGroups.size() - 1);
}

void TRtfReader::ListTableWord(std::string_view Word, std::int32_t Param) {
    // Levels beyond nine and lists beyond reason are none: a number in the text sizes nothing.
    constexpr std::size_t MaxLevels = 9;
    constexpr std::size_t MaxLists = 4096;
    if (Word == "list") {
        FListLevels.clear();
        FInListOverride = false;
    } else if (Word == "listoverride") {
        FInListOverride = true;
        FOverrideListId = 0;
    } else if (Word == "listlevel" && !FInListOverride && FListLevels.size() < MaxLevels) {
        FListLevels.push_back(-1);
    } else if (Word == "levelnfc" && !FInListOverride && !FListLevels.empty()) {
        FListLevels.back() = Param;
    } else if (Word == "listid" && FInListOverride) {
        FOverrideListId = Param;
    } else if (Word == "listid" && FListFormats.size() < MaxLists) {
        FListFormats[Param] = FListLevels;
    } else if (Word == "ls" && FInListOverride && FListOverrides.size() < MaxLists) {
        FListOverrides[Param] = FOverrideListId;
    }
}

// Whether the paragraph's list level shows a bullet where it has no list text of its own, as
// LibreOffice shows it: a level of the bullet format does; a level without a number format
// (its outline levels of headings), one with numbers and a list the tables do not describe
// do not.
bool TRtfReader::ListShowsBullet() const {
    constexpr std::int32_t BulletFormat = 23;
    const auto override = FListOverrides.find(FState.List);
    if (override == FListOverrides.end())
        return false;
    const auto list = FListFormats.find(override->second);
    return list != FListFormats.end() && std::size_t(FState.ListLevel) < list->second.size() &&
           list->second[std::size_t(FState.ListLevel)] == BulletFormat;
}

void TRtfReader::StartTable() {
    if (FInTable) {
        FTableEnd = 0;  // another row
        FRowClosing = false;
        return;
    }
    if (!FParagraph.Runs.empty() || FCaptureDepth != 0 || FFlatGroups != 0)
        return;  // a row word inside a paragraph's text makes no table of it
    DropHalves();
    FInTable = true;
    FTableState = StateWords(FState);
    FTableUc = FState.Uc;
    FTableStart = FWordStart;
    FTableDepth = FStack.size();
    FTableEnd = 0;
    FRowClosing = false;
    FTableFirstParagraph = FDocument.Paragraphs.size();
    FTableFormat = CurrentFormat();
}

// The rows read become one opaque paragraph of the table's bytes; a table never closed keeps
// its rows as paragraphs.
void TRtfReader::FinishTable() {
    DropHalves();
    FInTable = false;
    if (FTableEnd == 0)
        return;
    TRichParagraph table;
    table.MarkFormat = FTableFormat;
    // Word processors start a table in whatever character state their last paragraph left
    // (associated properties, script switches): the words of that state go before its bytes,
    // so the table reads again as it was read here.
    table.Opaque = FTableState + SevenBitOpaque(FText.substr(FTableStart, FTableEnd - FTableStart), TableDepthWritten,
                                                FTableUc);
    for (std::size_t i = FTableFirstParagraph; i < FDocument.Paragraphs.size(); ++i) {
        if (i > FTableFirstParagraph)
            table.Runs.push_back({std::string(1, RichLineBreak), FTableFormat, {}});
        for (TRichRun& run : FDocument.Paragraphs[i].Runs)
            table.Runs.push_back({std::move(run.Text), run.Format, {}});
    }
    // Text after the last row's \row but before its group closed is in the table's bytes too.
    if (!FParagraph.Runs.empty()) {
        table.Runs.push_back({std::string(1, RichLineBreak), FTableFormat, {}});
        for (TRichRun& run : std::exchange(FParagraph, {}).Runs)
            table.Runs.push_back({std::move(run.Text), run.Format, {}});
        ForgetListText();
    }
    FDocument.Paragraphs.resize(FTableFirstParagraph);
    FDocument.Paragraphs.push_back(std::move(table));
}

// A row's cells are apart by tabs: the tab of its last cell ends nothing.
void TRtfReader::EndRow() {
    if (!FParagraph.Runs.empty() && FParagraph.Runs.back().Opaque.empty() && FParagraph.Runs.back().Text.ends_with('\t'))
        FParagraph.Runs.back().Text.pop_back();
}

void TRtfReader::EndParagraph() {
    if (FState.Dest != TDest::dText)
        return;
    if (FInTable && FTableEnd != 0)
        FinishTable();
    PushParagraph();
}

// The last paragraph needs no \par; without text it is no paragraph.
void TRtfReader::FlushParagraph() {
    if (FParagraph.Runs.empty())
        return;
    PushParagraph();
}

void TRtfReader::PushParagraph() {
    ApplyParagraphState(FParagraph);
    FParagraph.MarkFormat = CurrentFormat();
    FDocument.Paragraphs.push_back(std::exchange(FParagraph, {}));
    ForgetListText();
}

// What the list text of a paragraph said, once the paragraph has it (or a table took it in).
void TRtfReader::ForgetListText() {
    FParagraphBullet = false;
    FParagraphNumbered = false;
    FParagraphLabel.clear();
}

void TRtfReader::ApplyParagraphState(TRichParagraph& Paragraph) const {
    Paragraph.Alignment = FState.Alignment;
    Paragraph.Bullet = FState.Bullet || FParagraphBullet ||
                       (FState.List != 0 && !FParagraphNumbered && ListShowsBullet());
    // A bullet of a list the tables describe keeps its list and level: under a numbered item
    // it is that list's deeper level, which readers of lists indent and nest.
    const auto override = FListOverrides.find(FState.List);
    if (Paragraph.Bullet && FState.List != 0 && override != FListOverrides.end() && override->second != RichBulletListId) {
        Paragraph.Numbering.List = FState.List;
        Paragraph.Numbering.Level = FState.ListLevel;
    }
    // A number its list text put anywhere but at the start stays text there, and the paragraph
    // no item. A word processor's list needs the number: without list text a reader shows what
    // the list's level and the tables before it say, a bullet or nothing.
    if (!Paragraph.Bullet && (!FParagraphNumbered || !FParagraphLabel.empty())) {
        if (FState.List != 0 && !FParagraphLabel.empty()) {
            Paragraph.Numbering.List = FState.List;
            Paragraph.Numbering.Level = FState.ListLevel;
        }
        if (FState.PnGroup >= 0)
            Paragraph.Numbering.Pn = FPnGroups[std::size_t(FState.PnGroup)];
        if (!Paragraph.Numbering.Empty())
            Paragraph.Numbering.Label = FParagraphLabel;
    }
    Paragraph.FirstIndent = FState.FirstIndent;
    Paragraph.LeftIndent = FState.LeftIndent;
    Paragraph.Style = FState.ParagraphStyle;
    Paragraph.OutlineLevel = FState.OutlineLevel;
}

const TRichCharFormat& TRtfReader::CurrentFormat() {
    if (!FFormat) {
        // Right-to-left and double-byte text take the associated properties where given.
        const bool associated = FState.Rtl || FState.Dbch;
        TRichCharFormat format;
        format.Style = FState.Style;
        std::int32_t fontNumber = FState.FontNumber;
        format.HalfPoints = FState.HalfPoints;
        if (associated) {
            format.Style.Bold = FState.ABold.value_or(format.Style.Bold);
            format.Style.Italic = FState.AItalic.value_or(format.Style.Italic);
            fontNumber = FState.AFontNumber.value_or(fontNumber);
            format.HalfPoints = FState.AHalfPoints.value_or(format.HalfPoints);
        }
        const auto font = FFonts.find(fontNumber < 0 ? FDefaultFont : fontNumber);
        format.Font = font != FFonts.end() ? font->second : FallbackFont();
        if (FState.ColorIndex > 0 && std::size_t(FState.ColorIndex) < FColors.size())
            format.Color = FColors[std::size_t(FState.ColorIndex)];
        format.Offset = FState.Offset;
        FFormat = std::move(format);
    }
    return *FFormat;
}

} // namespace

TRichTextDocument ReadRichText(std::string_view Text) {
    if (Text.starts_with("{\\rtf")) {
        // Invalid UTF-8 becomes U+FFFD first, so the reader cuts only whole characters; 7-bit
        // text (what the writer writes) is valid as it stands.
        if (IsSevenBit(Text))
            return TRtfReader(Text).Read();
        const std::string valid = Utf16ToUtf8(Utf8ToUtf16(Text));
        return TRtfReader(valid).Read();
    }
    TRichTextDocument document;
    if (Text.empty()) {
        document.Tables = CompleteRichTables(document);
        return document;
    }
    // A line list's text ends with a break that closes its last line and opens no new one.
    if (Text.ends_with("\r\n"))
        Text.remove_suffix(2);
    else if (Text.ends_with('\r') || Text.ends_with('\n'))
        Text.remove_suffix(1);
    document.Insert(0, Text, {});
    document.Tables = CompleteRichTables(document);  // as reading the RTF written of it gives
    return document;
}

} // namespace pellion
