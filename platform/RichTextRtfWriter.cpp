// The RTF writer of the rich-text document (RichText.h).

#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "platform/RichTextCodePage.h"
#include "platform/RichTextLists.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellion {

namespace {

bool IsRightToLeft(char16_t Unit) {
    return (Unit >= 0x0590 && Unit <= 0x08FF) || (Unit >= 0xFB1D && Unit <= 0xFDFF) || (Unit >= 0xFE70 && Unit <= 0xFEFF);
}

bool IsDoubleByteScript(char16_t Unit) {
    return (Unit >= 0x2E80 && Unit <= 0x9FFF) || (Unit >= 0xAC00 && Unit <= 0xD7AF) ||
           (Unit >= 0xF900 && Unit <= 0xFAFF) || (Unit >= 0xFF00 && Unit <= 0xFFEF) || (Unit >= 0xD800 && Unit <= 0xDFFF);
}

// Which text a run holds, for the associated properties other readers format it by.
struct TScript {
    bool Rtl = false;
    bool Dbch = false;
};

TScript ScriptOf(std::string_view Utf8) {
    TScript script;
    for (char16_t unit : Utf8ToUtf16(Utf8)) {
        script.Rtl = script.Rtl || IsRightToLeft(unit);
        script.Dbch = script.Dbch || IsDoubleByteScript(unit);
    }
    return script;
}

class TRtfWriter {
public:
    explicit TRtfWriter(const TRichTextDocument& Document);
    std::string Write();

private:
    void WriteHeader();
    void WriteParagraph(const TRichParagraph& Paragraph);
    void WriteNumbering(const TRichParagraph& Paragraph);
    void SetRunFormat(const TRichCharFormat& Format, TScript Script);
    void SetFormat(const TRichCharFormat& Format);
    void LeaveScript(TScript Kept);
    void EnterScript(std::string_view Switch, const TRichCharFormat& Format);
    void ForgetFormat();
    void Word(std::string_view Name);
    void Word(std::string_view Name, std::int64_t Param);
    void Raw(std::string_view Text);
    void Text(std::string_view Utf8, const TRichFont& Font, bool InFontTable = false);
    std::int32_t FontIndex(const TRichFont& Font) const;
    std::int32_t ColorIndex(const std::optional<TRichColor>& Color) const;

    const TRichTextDocument& FDocument;
    TRichTables FTables;
    bool FAssociated = false;  // some text is right-to-left or double-byte
    TRichBulletLists FLists;   // with the bullet list where some paragraph has bullets
    bool FBullets = false;
    std::string FOut;
    bool FNeedDelimiter = false;
    TRichCharFormat FState;
    bool FFontKnown = false;
    TScript FScript;
};

TRtfWriter::TRtfWriter(const TRichTextDocument& Document) : FDocument(Document), FTables(CompleteRichTables(Document)) {
    // Bullets of no list of the document's are in the writer's own.
    FBullets = std::ranges::any_of(FDocument.Paragraphs, [](const TRichParagraph& P) { return P.Bullet && !P.ListedBullet(); });
    std::int32_t largestList = 0;  // the bullets' list takes a number none of the listed ones has
    for (const TRichParagraph& paragraph : FDocument.Paragraphs)
        if (paragraph.Numbered() || paragraph.ListedBullet())
            largestList = std::max(largestList, paragraph.Numbering.List);
    FLists = FBullets ? WithRichBulletList(FDocument.Preamble, largestList) : TRichBulletLists{FDocument.Preamble, 0};
    for (const TRichParagraph& paragraph : FDocument.Paragraphs)
        for (const TRichRun& run : paragraph.Runs) {
            const TScript script = ScriptOf(run.Text);
            FAssociated = FAssociated || script.Rtl || script.Dbch;
        }
}

std::string TRtfWriter::Write() {
    WriteHeader();
    Word("viewkind", 4);
    Word("uc", 1);
    for (const TRichParagraph& paragraph : FDocument.Paragraphs)
        WriteParagraph(paragraph);
    Raw("}\r\n");
    return std::move(FOut);
}

void TRtfWriter::WriteHeader() {
    static constexpr std::string_view FamilyWords[] = {"fnil",   "froman", "fswiss", "fmodern",
                                                        "fscript", "fdecor", "ftech",  "fbidi"};
    Raw("{");
    Word("rtf", 1);
    Word("ansi");
    Word("ansicpg", FDocument.CodePage);
    Word("deff", FDocument.DefaultFont);
    Raw("{");
    Word("fonttbl");
    for (const TRichNumberedFont& font : FTables.Fonts) {
        Raw("{");
        Word("f", font.Number);
        Word(FamilyWords[std::size_t(font.Font.Family)]);
        Word("fcharset", std::clamp(font.Font.Charset, 0, 255));
        Text(font.Font.Name, font.Font, true);
        Raw(";}");
    }
    Raw("}\r\n");
    if (!FTables.Colors.empty()) {
        Raw("{");
        Word("colortbl");
        Raw(" ");
        for (const std::optional<TRichColor>& color : FTables.Colors) {
            if (color) {
                Word("red", color->Red);
                Word("green", color->Green);
                Word("blue", color->Blue);
            }
            Raw(";");
        }
        Raw("}\r\n");
    }
    if (!FLists.Preamble.empty()) {
        Raw(FLists.Preamble);
        Raw("\r\n");
    }
}

void TRtfWriter::WriteParagraph(const TRichParagraph& Paragraph) {
    Word("pard");
    if (!Paragraph.Opaque.empty()) {
        // The table's own bytes, led by the words of the character state it started in, in a
        // group of its own that ends it: a table after it is another one.
        LeaveScript({});
        Word("plain");
        ForgetFormat();
        Raw("{");
        Raw(Paragraph.Opaque);
        Raw("}\r\n");
        Word("pard");
        Word("plain");
        ForgetFormat();
        return;
    }
    if (Paragraph.Style != 0)
        Word("s", Paragraph.Style);
    if (Paragraph.OutlineLevel >= 0)
        Word("outlinelevel", Paragraph.OutlineLevel);
    switch (Paragraph.Alignment) {
    case TRichAlignment::raLeft: break;
    case TRichAlignment::raRight: Word("qr"); break;
    case TRichAlignment::raCenter: Word("qc"); break;
    case TRichAlignment::raJustify: Word("qj"); break;
    }
    if (Paragraph.Bullet) {
        // The label for readers without lists, the rich-edit control's numbering, then the
        // word processors' list, which wins where both are read.
        const std::string symbol = std::to_string(FontIndex(RichBulletFont()));
        Raw("{\\listtext\\pard\\plain\\f" + symbol + " \\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf" + symbol +
            "\\pnindent0{\\pntxtb\\'b7}}");
        const bool listed = Paragraph.ListedBullet();
        Word("ls", listed ? Paragraph.Numbering.List : FLists.Override);
        Word("ilvl", listed ? Paragraph.Numbering.Level : 0);
    }
    // The label is written as list text: not again as text.
    std::size_t label = 0;
    if (Paragraph.Numbered()) {
        WriteNumbering(Paragraph);
        label = Paragraph.Numbering.Label.size();
    }
    if (Paragraph.FirstIndent != 0)
        Word("fi", Paragraph.FirstIndent);
    if (Paragraph.LeftIndent != 0)
        Word("li", Paragraph.LeftIndent);
    for (const TRichRun& run : Paragraph.Runs) {
        if (!run.Opaque.empty()) {
            SetRunFormat(run.Format, {});
            Raw(run.Opaque);  // a group: it leaves the format as it found it
            continue;
        }
        const std::string_view text = std::string_view(run.Text).substr(std::min(label, run.Text.size()));
        label -= run.Text.size() - text.size();
        if (text.empty())
            continue;
        SetRunFormat(run.Format, FAssociated ? ScriptOf(text) : TScript{});
        Text(text, run.Format.Font);
    }
    SetRunFormat(Paragraph.MarkFormat, {});  // the mark, and what follows, in Latin text's terms
    Word("par");
    Raw("\r\n");
}

// The label, in the format of the text it starts, as the list text that readers of lists skip
// and the reader shows again at the paragraph's start; then the numbering as it was read: the
// rich-edit control's group, then the word processors' list, which wins where both are read.
void TRtfWriter::WriteNumbering(const TRichParagraph& Paragraph) {
    const TRichNumbering& numbering = Paragraph.Numbering;
    if (!numbering.Label.empty()) {
        const TRichCharFormat& format = Paragraph.Runs.front().Format;
        SetRunFormat(format, FAssociated ? ScriptOf(numbering.Label) : TScript{});
        Raw("{");
        Word(numbering.List != 0 ? "listtext" : "pntext");
        Text(numbering.Label, format.Font);
        Raw("}");
    }
    Raw(numbering.Pn);
    if (numbering.List != 0 && !numbering.Label.empty()) {
        Word("ls", numbering.List);
        Word("ilvl", numbering.Level);
    }
}

void TRtfWriter::ForgetFormat() {
    FState = {};
    FFontKnown = false;
    FScript = {};
}

// Other readers take a property word for the script whose switch is in force (after \rtlch
// the right-to-left text's, after \dbch the double-byte text's): a run's own properties go
// out after \ltrch\loch, and a run of another script then switches to it and gives its
// associated properties in full. So no reset after such a run lands on its script alone.
void TRtfWriter::SetRunFormat(const TRichCharFormat& Format, TScript Script) {
    const bool changes = !FFontKnown || FState != Format;
    if (changes) {
        LeaveScript({});
        SetFormat(Format);
    }
    LeaveScript(Script);
    if (Script.Rtl && !FScript.Rtl)
        EnterScript("rtlch", Format);
    if (Script.Dbch && !FScript.Dbch)
        EnterScript("dbch", Format);
    FScript = Script;
}

// Ends the switches that Kept does not hold.
void TRtfWriter::LeaveScript(TScript Kept) {
    if (FScript.Rtl && !Kept.Rtl)
        Word("ltrch");
    if (FScript.Dbch && !Kept.Dbch)
        Word("loch");
    FScript.Rtl = FScript.Rtl && Kept.Rtl;
    FScript.Dbch = FScript.Dbch && Kept.Dbch;
}

void TRtfWriter::EnterScript(std::string_view Switch, const TRichCharFormat& Format) {
    Word(Switch);
    Word("af", FontIndex(Format.Font));
    if (Format.HalfPoints != 0)  // else none was set since the last \plain
        Word("afs", Format.HalfPoints);
    Word(Format.Style.Bold ? "ab" : "ab0");
    Word(Format.Style.Italic ? "ai" : "ai0");
}

void TRtfWriter::SetFormat(const TRichCharFormat& Format) {
    if (FState.HalfPoints != 0 && Format.HalfPoints == 0) {
        // "No size given" has no word of its own: start again from the plain format.
        Word("plain");
        ForgetFormat();
    }
    if (!FFontKnown || FState.Font != Format.Font)
        Word("f", FontIndex(Format.Font));
    if (FState.HalfPoints != Format.HalfPoints)
        Word("fs", Format.HalfPoints);
    if (FState.Color != Format.Color)
        Word("cf", ColorIndex(Format.Color));
    auto toggle = [this](bool Was, bool Is, std::string_view On, std::string_view Off) {
        if (Was != Is)
            Word(Is ? On : Off);
    };
    toggle(FState.Style.Bold, Format.Style.Bold, "b", "b0");
    toggle(FState.Style.Italic, Format.Style.Italic, "i", "i0");
    toggle(FState.Style.Underline, Format.Style.Underline, "ul", "ulnone");
    toggle(FState.Style.StrikeOut, Format.Style.StrikeOut, "strike", "strike0");
    if (FState.Offset != Format.Offset) {
        if (Format.Offset < 0)
            Word("dn", -std::int64_t(Format.Offset));
        else
            Word("up", Format.Offset);
    }
    FState = Format;
    FFontKnown = true;
}

void TRtfWriter::Word(std::string_view Name) {
    FOut += '\\';
    FOut += Name;
    FNeedDelimiter = true;
}

void TRtfWriter::Word(std::string_view Name, std::int64_t Param) {
    Word(Name);
    FOut += std::to_string(Param);
}

void TRtfWriter::Raw(std::string_view Text) {
    FOut += Text;
    FNeedDelimiter = false;
}

// \'xx only where every reader takes it for a Windows-1252 character: under an ANSI font of a
// Windows-1252 document. Elsewhere other readers decode it by the font's character set.
void TRtfWriter::Text(std::string_view Utf8, const TRichFont& Font, bool InFontTable) {
    static constexpr char Hex[] = "0123456789abcdef";
    const bool ansi = FDocument.CodePage == AnsiCodePage && Font.Charset == 0;
    for (char16_t unit : Utf8ToUtf16(Utf8)) {
        if (unit == '\t') {
            Word("tab");
        } else if (unit == char16_t(RichLineBreak)) {
            Word("line");
        } else if (unit < 0x20 || (InFontTable && unit == ';')) {
            continue;
        } else if (unit == '\\' || unit == '{' || unit == '}') {
            Raw(std::string{'\\', char(unit)});
        } else if (unit < 0x7F) {
            if (FNeedDelimiter)
                FOut += ' ';
            Raw(std::string(1, char(unit)));
        } else {
            const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
            const std::string single =
                !ansi || surrogate ? std::string("?") : Utf8ToAnsi(Utf16ToUtf8(std::u16string(1, unit)));
            if (single.size() == 1 && single != "?") {
                const auto byte = static_cast<unsigned char>(single[0]);
                Raw(std::string{'\\', '\'', Hex[byte >> 4], Hex[byte & 15]});
            } else {
                Raw("\\u" + std::to_string(std::int16_t(unit)) + "?");
            }
        }
    }
}

std::int32_t TRtfWriter::FontIndex(const TRichFont& Font) const {
    const auto found = std::ranges::find(FTables.Fonts, Font, &TRichNumberedFont::Font);
    return found == FTables.Fonts.end() ? 0 : found->Number;
}

std::int32_t TRtfWriter::ColorIndex(const std::optional<TRichColor>& Color) const {
    if (!Color || FTables.Colors.empty())
        return 0;
    return std::int32_t(std::find(FTables.Colors.begin() + 1, FTables.Colors.end(), Color) - FTables.Colors.begin());
}

} // namespace

std::string WriteRichText(const TRichTextDocument& Document) { return TRtfWriter(Document).Write(); }

} // namespace pellion
