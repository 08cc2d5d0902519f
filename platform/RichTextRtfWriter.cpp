// The RTF writer of the rich-text document (RichText.h).

#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellion {

namespace {

class TRtfWriter {
public:
    explicit TRtfWriter(const TRichTextDocument& Document);
    std::string Write();

private:
    void CollectTables();
    void WriteHeader();
    void WriteParagraph(const TRichParagraph& Paragraph);
    void SetFormat(const TRichCharFormat& Format);
    void Word(std::string_view Name);
    void Word(std::string_view Name, std::int64_t Param);
    void Raw(std::string_view Text);
    void Text(std::string_view Utf8, bool InFontTable = false);
    std::int32_t FontIndex(const TRichFont& Font) const;
    std::int32_t ColorIndex(const std::optional<TRichColor>& Color) const;

    const TRichTextDocument& FDocument;
    std::vector<TRichFont> FFonts;
    std::vector<TRichColor> FColors;
    std::int32_t FSymbolFont = -1;
    std::string FOut;
    bool FNeedDelimiter = false;
    TRichCharFormat FState;
    bool FFontKnown = false;
};

TRtfWriter::TRtfWriter(const TRichTextDocument& Document) : FDocument(Document) {}

std::string TRtfWriter::Write() {
    CollectTables();
    WriteHeader();
    Word("viewkind", 4);
    Word("uc", 1);
    for (const TRichParagraph& paragraph : FDocument.Paragraphs)
        WriteParagraph(paragraph);
    Raw("}\r\n");
    return std::move(FOut);
}

void TRtfWriter::CollectTables() {
    auto addFont = [this](const TRichFont& Font) {
        if (std::find(FFonts.begin(), FFonts.end(), Font) == FFonts.end())
            FFonts.push_back(Font);
    };
    auto addColor = [this](const std::optional<TRichColor>& Color) {
        if (Color && std::find(FColors.begin(), FColors.end(), *Color) == FColors.end())
            FColors.push_back(*Color);
    };
    bool bullets = false;
    for (const TRichParagraph& paragraph : FDocument.Paragraphs) {
        for (const TRichRun& run : paragraph.Runs) {
            addFont(run.Format.Font);
            addColor(run.Format.Color);
        }
        addFont(paragraph.MarkFormat.Font);
        addColor(paragraph.MarkFormat.Color);
        bullets = bullets || paragraph.Bullet;
    }
    if (FFonts.empty())
        FFonts.emplace_back();
    if (bullets) {
        // The bullet character is drawn from Symbol, as the rich-edit control writes it.
        const TRichFont symbol{"Symbol", TRichFontFamily::ffNil, 2};
        addFont(symbol);
        FSymbolFont = FontIndex(symbol);
    }
}

void TRtfWriter::WriteHeader() {
    static constexpr std::string_view FamilyWords[] = {"fnil",   "froman", "fswiss", "fmodern",
                                                        "fscript", "fdecor", "ftech",  "fbidi"};
    Raw("{");
    Word("rtf", 1);
    Word("ansi");
    Word("ansicpg", 1252);
    Word("deff", 0);
    Raw("{");
    Word("fonttbl");
    for (std::size_t i = 0; i < FFonts.size(); ++i) {
        Raw("{");
        Word("f", std::int64_t(i));
        Word(FamilyWords[std::size_t(FFonts[i].Family)]);
        Word("fcharset", std::clamp(FFonts[i].Charset, 0, 255));
        Text(FFonts[i].Name, true);
        Raw(";}");
    }
    Raw("}\r\n");
    if (!FColors.empty()) {
        Raw("{");
        Word("colortbl");
        Raw(" ;");
        for (const TRichColor& color : FColors) {
            Word("red", color.Red);
            Word("green", color.Green);
            Word("blue", color.Blue);
            Raw(";");
        }
        Raw("}\r\n");
    }
}

void TRtfWriter::WriteParagraph(const TRichParagraph& Paragraph) {
    Word("pard");
    switch (Paragraph.Alignment) {
    case TRichAlignment::raLeft: break;
    case TRichAlignment::raRight: Word("qr"); break;
    case TRichAlignment::raCenter: Word("qc"); break;
    case TRichAlignment::raJustify: Word("qj"); break;
    }
    if (Paragraph.Bullet) {
        const std::string symbol = std::to_string(FSymbolFont);
        Raw("{\\pntext\\f" + symbol + "\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf" + symbol + "\\pnindent0{\\pntxtb\\'b7}}");
    }
    if (Paragraph.FirstIndent != 0)
        Word("fi", Paragraph.FirstIndent);
    if (Paragraph.LeftIndent != 0)
        Word("li", Paragraph.LeftIndent);
    for (const TRichRun& run : Paragraph.Runs) {
        SetFormat(run.Format);
        Text(run.Text);
    }
    SetFormat(Paragraph.MarkFormat);
    Word("par");
    Raw("\r\n");
}

void TRtfWriter::SetFormat(const TRichCharFormat& Format) {
    if (FState.HalfPoints != 0 && Format.HalfPoints == 0) {
        // "No size given" has no word of its own: start again from the plain format.
        Word("plain");
        FState = {};
        FFontKnown = false;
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

void TRtfWriter::Text(std::string_view Utf8, bool InFontTable) {
    static constexpr char Hex[] = "0123456789abcdef";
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
            const std::string ansi = surrogate ? std::string("?") : Utf8ToAnsi(Utf16ToUtf8(std::u16string(1, unit)));
            if (ansi.size() == 1 && ansi != "?") {
                const auto byte = static_cast<unsigned char>(ansi[0]);
                Raw(std::string{'\\', '\'', Hex[byte >> 4], Hex[byte & 15]});
            } else {
                Raw("\\u" + std::to_string(std::int16_t(unit)) + "?");
            }
        }
    }
}

std::int32_t TRtfWriter::FontIndex(const TRichFont& Font) const {
    return std::int32_t(std::find(FFonts.begin(), FFonts.end(), Font) - FFonts.begin());
}

std::int32_t TRtfWriter::ColorIndex(const std::optional<TRichColor>& Color) const {
    if (!Color)
        return 0;
    return std::int32_t(std::find(FColors.begin(), FColors.end(), *Color) - FColors.begin()) + 1;
}

} // namespace

std::string WriteRichText(const TRichTextDocument& Document) { return TRtfWriter(Document).Write(); }

} // namespace pellion
