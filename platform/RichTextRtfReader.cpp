// The RTF reader of the rich-text document (RichText.h).

#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellion {

namespace {

// Deeper than any editor writes; a bound so that hostile text cannot exhaust the stack of states.
constexpr std::size_t MaxGroupDepth = 256;
// Rich edit's limit for a font size; larger numbers are clamped, never trusted.
constexpr std::int32_t MaxHalfPoints = 3276;

// Destinations whose text is not document text, skipped even without \*.
constexpr std::string_view SkippedDestinations[] = {
    "author",     "buptim",   "colorschememapping", "comment",   "company",  "creatim",  "datastore", "doccomm",
    "fldinst",    "footer",   "footerf",            "footerl",   "footerr",  "footnote", "generator", "header",
    "headerf",    "headerl",  "headerr",            "info",      "keywords", "latentstyles", "listoverridetable",
    "listtable",  "nonshppict", "object",           "operator",  "pict",     "pntext",   "pntxta",    "pntxtb",
    "printim",    "revtbl",   "revtim",             "stylesheet", "subject", "themedata", "title"};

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

// ---- Reader

enum class TDest { dText, dSkip, dFontTable, dColorTable, dPn };

// What a group carries: restored when the group closes.
struct TReadState {
    TDest Dest = TDest::dText;
    TFontStyles Style;
    std::int32_t FontNumber = -1;  // -1: the default font
    std::int32_t HalfPoints = 0;
    std::int32_t ColorIndex = 0;
    std::int32_t Offset = 0;
    std::int32_t Uc = 1;
    TRichAlignment Alignment = TRichAlignment::raLeft;
    bool Bullet = false;
    std::int32_t FirstIndent = 0;
    std::int32_t LeftIndent = 0;
};

class TRtfReader {
public:
    explicit TRtfReader(std::string_view Text) : FText(Text) {}
    TRichTextDocument Read();

private:
    void OpenGroup();
    void CloseGroup();
    void ReadControl();
    void ControlSymbol(char C);
    void ControlWord(std::string_view Word, bool HasParam, std::int32_t Param);
    void TextWord(std::string_view Word, bool HasParam, std::int32_t Param);
    void FontTableWord(std::string_view Word, bool HasParam, std::int32_t Param);
    void ReadLiteral();
    void SkipBinary(bool HasParam, std::int32_t Param);
    void Unicode(std::int32_t Param);
    void Emit(std::string_view Utf8);
    void EmitCodePoint(char32_t Cp);
    void EndParagraph();
    void FlushParagraph();
    void CommitFont();
    const TRichCharFormat& CurrentFormat();
    void ApplyParagraphState(TRichParagraph& Paragraph) const;

    std::string_view FText;
    std::size_t FPos = 0;
    bool FDone = false;
    TReadState FState;
    std::vector<TReadState> FStack;
    bool FIgnorableNext = false;   // after \*: the next word names a destination
    std::int32_t FSkipFallback = 0;  // characters of a \u fallback still to skip
    char16_t FHighSurrogate = 0;

    std::map<std::int32_t, TRichFont> FFonts;  // keyed by number: a number in the text sizes nothing
    std::int32_t FDefaultFont = 0;
    bool FFontPending = false;
    std::int32_t FFontNumber = 0;
    TRichFont FFontDef;

    std::vector<std::optional<TRichColor>> FColors;
    TRichColor FColorDef;
    bool FColorGiven = false;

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
            ++FPos;
            ReadControl();
        } else if (c == '\r' || c == '\n') {
            ++FPos;  // line ends of the file, not of the text
        } else {
            ReadLiteral();
        }
    }
    FlushParagraph();  // text left open by a missing closing brace
    FDocument.Normalize();
    return std::move(FDocument);
}

void TRtfReader::OpenGroup() {
    if (FStack.size() >= MaxGroupDepth)
        throw ERichTextError("The rich text nests its groups more than " + std::to_string(MaxGroupDepth) + " deep");
    FSkipFallback = 0;
    FIgnorableNext = false;
    FStack.push_back(FState);
}

void TRtfReader::CloseGroup() {
    FSkipFallback = 0;
    if (FState.Dest == TDest::dFontTable)
        CommitFont();
    if (FStack.size() <= 1) {
        // The document's own group closes: what follows is not part of it.
        FlushParagraph();
        FDone = true;
        return;
    }
    const TReadState closed = FState;
    FState = FStack.back();
    FStack.pop_back();
    // The bullet is a paragraph property set inside its own destination group.
    if (closed.Dest == TDest::dPn && FState.Dest != TDest::dPn)
        FState.Bullet = closed.Bullet;
    FFormat.reset();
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
    if (C == '\'') {
        int high = FPos < FText.size() ? HexValue(FText[FPos]) : -1;
        int low = FPos + 1 < FText.size() ? HexValue(FText[FPos + 1]) : -1;
        if (high < 0 || low < 0)
            return;
        FPos += 2;
        if (FSkipFallback > 0) {
            --FSkipFallback;
            return;
        }
        const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        if (byte >= 0x20)
            Emit(AnsiToUtf8(std::string(1, char(byte))));
        else if (byte == '\t')
            Emit("\t");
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
    case '*': FIgnorableNext = true; break;
    case '\r':
    case '\n': EndParagraph(); break;
    default: break;  // optional hyphen, index and formula marks
    }
}

void TRtfReader::ControlWord(std::string_view Word, bool HasParam, std::int32_t Param) {
    if (Word == "bin") {
        SkipBinary(HasParam, Param);
        return;
    }
    if (FSkipFallback > 0) {
        --FSkipFallback;
        return;
    }
    const bool ignorable = std::exchange(FIgnorableNext, false);
    if (FState.Dest == TDest::dSkip)
        return;
    if (Word == "fonttbl") {
        FState.Dest = TDest::dFontTable;
        return;
    }
    if (Word == "colortbl") {
        FState.Dest = TDest::dColorTable;
        return;
    }
    if (Word == "pn") {
        FState.Dest = TDest::dPn;
        FState.Bullet = false;
        return;
    }
    if (ignorable || std::ranges::find(SkippedDestinations, Word) != std::end(SkippedDestinations)) {
        FState.Dest = TDest::dSkip;
        return;
    }
    switch (FState.Dest) {
    case TDest::dText: TextWord(Word, HasParam, Param); break;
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
    if (Word == "par" || Word == "sect" || Word == "page" || Word == "row" || Word == "nestrow") {
        EndParagraph();
        return;
    }
    if (Word == "u") {
        Unicode(Param);
        FSkipFallback = FState.Uc;
        return;
    }
    FFormat.reset();
    if (Word == "uc")
        FState.Uc = std::clamp(Param, 0, 1000);
    else if (Word == "pard") {
        FState.Alignment = TRichAlignment::raLeft;
        FState.Bullet = false;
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
    else if (Word == "plain") {
        FState.Style = {};
        FState.FontNumber = -1;
        FState.HalfPoints = 0;
        FState.ColorIndex = 0;
        FState.Offset = 0;
    } else if (Word == "b")
        FState.Style.Bold = on;
    else if (Word == "i")
        FState.Style.Italic = on;
    else if (Word == "strike")
        FState.Style.StrikeOut = on;
    else if (Word == "ulnone")
        FState.Style.Underline = false;
    else if (Word.starts_with("ul") && Word != "ulc")
        FState.Style.Underline = on;  // \ul and its dotted, double and wavy kinds
    else if (Word == "f")
        FState.FontNumber = Param;
    else if (Word == "deff")
        FDefaultFont = Param;
    else if (Word == "fs")
        FState.HalfPoints = std::clamp(Param, 0, MaxHalfPoints);
    else if (Word == "cf")
        FState.ColorIndex = Param;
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
        FFontNumber = Param;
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
    FFonts[FFontNumber] = FFontDef;
    FFontPending = false;
}

void TRtfReader::ReadLiteral() {
    const auto lead = static_cast<unsigned char>(FText[FPos]);
    const std::string_view text = FText.substr(FPos, Utf8SequenceBytes(lead));
    FPos += text.size();
    FIgnorableNext = false;
    if (FSkipFallback > 0) {
        --FSkipFallback;
        return;
    }
    if (lead < 0x20 && lead != '\t')
        return;
    Emit(text);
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

void TRtfReader::Unicode(std::int32_t Param) {
    const auto unit = char16_t(std::uint16_t(Param));  // \u takes a signed 16-bit number
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const char16_t pendingHigh = std::exchange(FHighSurrogate, 0);
    if (pendingHigh != 0 && low) {
        EmitCodePoint(0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
        return;
    }
    if (pendingHigh != 0)
        EmitCodePoint(0xFFFD);
    if (high)
        FHighSurrogate = unit;
    else if (low)
        EmitCodePoint(0xFFFD);
    else if (unit == '\t' || unit == u'\v' || unit >= 0x20)
        EmitCodePoint(unit);
}

void TRtfReader::EmitCodePoint(char32_t Cp) { Emit(CodePointText(Cp)); }

void TRtfReader::Emit(std::string_view Utf8) {
    switch (FState.Dest) {
    case TDest::dText: {
        const TRichCharFormat& format = CurrentFormat();
        if (!FParagraph.Runs.empty() && FParagraph.Runs.back().Format == format)
            FParagraph.Runs.back().Text += Utf8;
        else
            FParagraph.Runs.push_back({std::string(Utf8), format});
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
    case TDest::dSkip:
    case TDest::dPn: break;
    }
}

void TRtfReader::EndParagraph() {
    if (FState.Dest != TDest::dText)
        return;
    ApplyParagraphState(FParagraph);
    FParagraph.MarkFormat = CurrentFormat();
    FDocument.Paragraphs.push_back(std::move(FParagraph));
    FParagraph = {};
}

// The last paragraph needs no \par; without text it is no paragraph.
void TRtfReader::FlushParagraph() {
    if (FParagraph.Runs.empty())
        return;
    ApplyParagraphState(FParagraph);
    FParagraph.MarkFormat = CurrentFormat();
    FDocument.Paragraphs.push_back(std::move(FParagraph));
    FParagraph = {};
}

void TRtfReader::ApplyParagraphState(TRichParagraph& Paragraph) const {
    Paragraph.Alignment = FState.Alignment;
    Paragraph.Bullet = FState.Bullet;
    Paragraph.FirstIndent = FState.FirstIndent;
    Paragraph.LeftIndent = FState.LeftIndent;
}

const TRichCharFormat& TRtfReader::CurrentFormat() {
    if (!FFormat) {
        TRichCharFormat format;
        format.Style = FState.Style;
        auto font = FFonts.find(FState.FontNumber < 0 ? FDefaultFont : FState.FontNumber);
        if (font == FFonts.end())
            font = FFonts.find(FDefaultFont);
        if (font != FFonts.end())
            format.Font = font->second;
        format.HalfPoints = FState.HalfPoints;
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
        // Invalid UTF-8 becomes U+FFFD first, so the reader cuts only whole characters.
        const std::string valid = Utf16ToUtf8(Utf8ToUtf16(Text));
        return TRtfReader(valid).Read();
    }
    TRichTextDocument document;
    if (Text.empty())
        return document;
    // A line list's text ends with a break that closes its last line and opens no new one.
    if (Text.ends_with("\r\n"))
        Text.remove_suffix(2);
    else if (Text.ends_with('\r') || Text.ends_with('\n'))
        Text.remove_suffix(1);
    document.Insert(0, Text, {});
    return document;
}

} // namespace pellion
