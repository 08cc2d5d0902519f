#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"
#include "platform/RichTextLists.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <utility>

namespace pellion {

std::size_t Utf8SequenceBytes(unsigned char Lead) { return Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4; }

namespace {

std::int64_t Utf16Length(std::string_view Text) {
    std::int64_t units = 0;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t bytes = Utf8SequenceBytes(static_cast<unsigned char>(Text[i]));
        units += bytes == 4 ? 2 : 1;
        i += bytes;
    }
    return units;
}

// The byte offset of the Units-th UTF-16 unit; inside a surrogate pair it snaps past the pair.
std::size_t ByteOffsetOfUnits(std::string_view Text, std::int64_t Units) {
    std::size_t i = 0;
    while (i < Text.size() && Units > 0) {
        const std::size_t bytes = Utf8SequenceBytes(static_cast<unsigned char>(Text[i]));
        Units -= bytes == 4 ? 2 : 1;
        i += bytes;
    }
    return std::min(i, Text.size());
}

// Valid UTF-8 without the control characters a run never holds (tab and line break stay).
std::string CleanRunText(std::string_view Text) {
    std::string valid = Utf16ToUtf8(Utf8ToUtf16(Text));
    std::erase_if(valid, [](char C) {
        return static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != RichLineBreak;
    });
    return valid;
}

struct TSplitRuns {
    std::vector<TRichRun> Head;
    std::vector<TRichRun> Tail;
};

TSplitRuns SplitRuns(const std::vector<TRichRun>& Runs, std::int64_t Offset) {
    TSplitRuns split;
    for (const TRichRun& run : Runs) {
        const std::int64_t length = Utf16Length(run.Text);
        // An opaque run is never cut: a position inside it falls after it.
        if (Offset >= length || (!run.Opaque.empty() && Offset > 0)) {
            split.Head.push_back(run);
        } else if (Offset <= 0) {
            split.Tail.push_back(run);
        } else {
            const std::size_t at = ByteOffsetOfUnits(run.Text, Offset);
            split.Head.push_back({run.Text.substr(0, at), run.Format, {}});
            split.Tail.push_back({run.Text.substr(at), run.Format, {}});
        }
        Offset -= length;
    }
    return split;
}

void Append(std::vector<TRichRun>& To, const std::vector<TRichRun>& Runs) { To.insert(To.end(), Runs.begin(), Runs.end()); }

// The paragraph's own properties without its text.
TRichParagraph EmptyLike(const TRichParagraph& Paragraph) {
    TRichParagraph copy = Paragraph;
    copy.Runs.clear();
    copy.Opaque.clear();
    return copy;
}

// A paragraph that a break adds: the broken one's look without its number, which stays with
// the text it numbers.
TRichParagraph AddedLike(const TRichParagraph& Paragraph) {
    TRichParagraph copy = EmptyLike(Paragraph);
    copy.Numbering = {};
    if (Paragraph.ListedBullet()) {  // a bullet stays at its level
        copy.Numbering.List = Paragraph.Numbering.List;
        copy.Numbering.Level = Paragraph.Numbering.Level;
    }
    return copy;
}

// Text inserted at Offset of a numbered paragraph goes no nearer its start than the end of its
// label: the list shows its number there, and a word processor has no place before it.
bool AtStartOfItem(const TRichParagraph& Paragraph, std::int64_t Offset) {
    return Paragraph.Numbered() && Offset <= Utf16Length(Paragraph.Numbering.Label);
}

// A paragraph of new text after a heading is body text, as a word processor starts it.
void BodyText(TRichParagraph& Paragraph) {
    Paragraph.Style = 0;
    Paragraph.OutlineLevel = -1;
}

// Paragraphs of their own for text inserted at an opaque paragraph, which takes no text: before
// it the break that would join the text to it goes, after it the break that would leave it.
std::vector<TRichParagraph> ParagraphsBeside(std::vector<std::string> Pieces, const TRichCharFormat& Format,
                                             bool Before) {
    if (Pieces.size() > 1 && (Before ? Pieces.back() : Pieces.front()).empty())
        Pieces.erase(Before ? Pieces.end() - 1 : Pieces.begin());
    std::vector<TRichParagraph> paragraphs;
    for (const std::string& piece : Pieces) {
        TRichParagraph paragraph;
        paragraph.MarkFormat = Format;
        paragraph.Runs.push_back({CleanRunText(piece), Format, {}});
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

void InsertParagraphs(std::vector<TRichParagraph>& Paragraphs, std::size_t At, std::vector<TRichParagraph> New) {
    Paragraphs.insert(Paragraphs.begin() + std::ptrdiff_t(At), std::make_move_iterator(New.begin()),
                      std::make_move_iterator(New.end()));
}

// Breaks the text at CR LF, CR and LF; n breaks give n + 1 pieces.
std::vector<std::string> BreakPieces(std::string_view Text) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' || Text[i] == '\n') {
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
            pieces.emplace_back();
        } else {
            pieces.back() += Text[i];
        }
    }
    return pieces;
}

} // namespace

std::string TRichParagraph::Text() const {
    std::string text;
    for (const TRichRun& run : Runs)
        text += run.Text;
    return text;
}

// The label in text of the paragraph's own: what a kept group shows is none.
bool TRichParagraph::Numbered() const {
    const bool listed = !Numbering.Pn.empty() || (Numbering.List != 0 && !Numbering.Label.empty());
    if (!listed || Bullet || !Opaque.empty())
        return false;
    std::string_view label = Numbering.Label;
    for (const TRichRun& run : Runs) {
        if (label.empty())
            break;
        const std::string_view text = run.Text;
        const std::size_t common = std::min(label.size(), text.size());
        if (!run.Opaque.empty() || text.substr(0, common) != label.substr(0, common))
            return false;
        label.remove_prefix(common);
    }
    return label.empty();
}

std::int64_t TRichTextDocument::Length() const {
    if (Paragraphs.empty())
        return 0;
    std::int64_t length = std::int64_t(Paragraphs.size()) - 1;
    for (const TRichParagraph& paragraph : Paragraphs)
        for (const TRichRun& run : paragraph.Runs)
            length += Utf16Length(run.Text);
    return length;
}

std::string TRichTextDocument::PlainText() const {
    std::string text;
    for (std::size_t i = 0; i < Paragraphs.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += Paragraphs[i].Text();
    }
    return text;
}

namespace {

// The paragraph that holds Pos and the offset in it; the end for -1 or beyond.
std::pair<std::size_t, std::int64_t> Locate(const TRichTextDocument& Document, std::int64_t Pos) {
    if (Pos < 0)
        Pos = Document.Length();
    for (std::size_t i = 0; i < Document.Paragraphs.size(); ++i) {
        const std::int64_t length = Utf16Length(Document.Paragraphs[i].Text());
        if (Pos <= length || i + 1 == Document.Paragraphs.size())
            return {i, std::min(Pos, length)};
        Pos -= length + 1;
    }
    return {0, 0};
}

void InsertAdopted(TRichTextDocument& Document, std::int64_t Pos, const TRichTextDocument& Other);

} // namespace

TRichCharFormat TRichTextDocument::FormatAt(std::int64_t Pos) const {
    if (Paragraphs.empty())
        return {};
    const auto [index, offset] = Locate(*this, Pos);
    const TRichParagraph& paragraph = Paragraphs[index];
    if (paragraph.Runs.empty())
        return paragraph.MarkFormat;
    if (offset == 0)
        return paragraph.Runs.front().Format;
    std::int64_t left = offset;
    for (const TRichRun& run : paragraph.Runs) {
        left -= Utf16Length(run.Text);
        if (left <= 0)
            return run.Format;
    }
    return paragraph.Runs.back().Format;
}

void TRichTextDocument::Insert(std::int64_t Pos, std::string_view Text, const TRichCharFormat& Format) {
    std::vector<std::string> pieces = BreakPieces(Text);
    if (Paragraphs.empty()) {
        Paragraphs.emplace_back();
        Paragraphs.back().MarkFormat = Format;
    }
    auto [index, offset] = Locate(*this, Pos);
    if (!Paragraphs[index].Opaque.empty()) {
        InsertParagraphs(Paragraphs, offset == 0 ? index : index + 1, ParagraphsBeside(pieces, Format, offset == 0));
        Normalize();
        return;
    }
    if (AtStartOfItem(Paragraphs[index], offset)) {
        // Whole paragraphs go before the item, the rest after its label.
        if (pieces.size() > 1) {
            std::vector<std::string> before = pieces;
            before.back().clear();
            std::vector<TRichParagraph> added = ParagraphsBeside(std::move(before), Format, true);
            const std::size_t count = added.size();
            InsertParagraphs(Paragraphs, index, std::move(added));
            index += count;
            pieces = {pieces.back()};
        }
        offset = Utf16Length(Paragraphs[index].Numbering.Label);
    }
    const TRichParagraph broken = Paragraphs[index];
    TSplitRuns split = SplitRuns(broken.Runs, offset);

    std::vector<TRichParagraph> replacement;
    TRichParagraph current = EmptyLike(broken);
    current.Runs = std::move(split.Head);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            current.MarkFormat = Format;  // the inserted break carries the inserted format
            replacement.push_back(std::move(current));
            current = AddedLike(broken);
            if (i + 1 < pieces.size() || split.Tail.empty())
                BodyText(current);  // holds only new text
        }
        current.Runs.push_back({CleanRunText(pieces[i]), Format, {}});
    }
    Append(current.Runs, split.Tail);
    replacement.push_back(std::move(current));

    Paragraphs.erase(Paragraphs.begin() + std::ptrdiff_t(index));
    Paragraphs.insert(Paragraphs.begin() + std::ptrdiff_t(index), replacement.begin(), replacement.end());
    Normalize();
}

void TRichTextDocument::AppendParagraph(std::string_view Text, const TRichCharFormat& Format) {
    if (Paragraphs.empty())
        Insert(0, Text, Format);
    else
        Insert(-1, "\r\n" + std::string(Text), Format);
}

void TRichTextDocument::InsertDocument(std::int64_t Pos, const TRichTextDocument& Other) {
    if (Other.Paragraphs.empty())
        return;
    if (&Other == this) {
        const TRichTextDocument copy = Other;  // its paragraphs move while they are inserted
        InsertDocument(Pos, copy);
        return;
    }
    if (Paragraphs.empty()) {
        *this = Other;
        Normalize();
        return;
    }
    InsertAdopted(*this, Pos, AdoptRichNumbers(*this, Other));
}

namespace {

// Other, whose numbers are Document's own, inserted at Pos of Document, which has text.
void InsertAdopted(TRichTextDocument& Document, std::int64_t Pos, const TRichTextDocument& Other) {
    std::vector<TRichParagraph>& Paragraphs = Document.Paragraphs;
    auto [index, offset] = Locate(Document, Pos);
    if (!Paragraphs[index].Opaque.empty()) {
        // An opaque paragraph joins nothing: Other goes whole before or after it.
        InsertParagraphs(Paragraphs, offset == 0 ? index : index + 1, Other.Paragraphs);
        Document.Normalize();
        return;
    }
    if (!Other.Paragraphs.front().Opaque.empty() || !Other.Paragraphs.back().Opaque.empty()) {
        // Nor does an inserted one: empty paragraphs take the text before and after Pos.
        TRichTextDocument padded = Other;
        TRichParagraph empty;
        empty.MarkFormat = Paragraphs[index].MarkFormat;
        if (!padded.Paragraphs.front().Opaque.empty())
            padded.Paragraphs.insert(padded.Paragraphs.begin(), empty);
        if (!padded.Paragraphs.back().Opaque.empty())
            padded.Paragraphs.push_back(empty);
        InsertAdopted(Document, Pos, padded);
        return;
    }
    std::span<const TRichParagraph> inserted(Other.Paragraphs);
    if (AtStartOfItem(Paragraphs[index], offset)) {
        // Whole paragraphs go before the item, the last one runs on after its label.
        InsertParagraphs(Paragraphs, index, std::vector<TRichParagraph>(inserted.begin(), inserted.end() - 1));
        index += inserted.size() - 1;
        inserted = inserted.last(1);
        offset = Utf16Length(Paragraphs[index].Numbering.Label);
    }
    const TRichParagraph target = Paragraphs[index];
    TSplitRuns split = SplitRuns(target.Runs, offset);
    const TRichParagraph& first = inserted.front();
    const TRichParagraph& last = inserted.back();

    std::vector<TRichParagraph> replacement;
    // An empty line takes the inserted paragraph's look, as pasting a paragraph does; an item
    // keeps its number.
    TRichParagraph head = split.Head.empty() && !target.Numbered() ? EmptyLike(first) : EmptyLike(target);
    head.Runs = std::move(split.Head);
    Append(head.Runs, first.Runs);
    if (inserted.size() == 1) {
        Append(head.Runs, split.Tail);
        if (!split.Tail.empty())
            head.MarkFormat = target.MarkFormat;
        replacement.push_back(std::move(head));
    } else {
        head.MarkFormat = first.MarkFormat;
        replacement.push_back(std::move(head));
        replacement.insert(replacement.end(), inserted.begin() + 1, inserted.end() - 1);
        TRichParagraph tail = last;
        Append(tail.Runs, split.Tail);
        if (!split.Tail.empty())
            tail.MarkFormat = target.MarkFormat;
        replacement.push_back(std::move(tail));
    }
    Paragraphs.erase(Paragraphs.begin() + std::ptrdiff_t(index));
    Paragraphs.insert(Paragraphs.begin() + std::ptrdiff_t(index), replacement.begin(), replacement.end());
    Document.Normalize();
}

} // namespace

void TRichTextDocument::Normalize() {
    for (TRichParagraph& paragraph : Paragraphs) {
        std::vector<TRichRun> runs;
        for (TRichRun& run : paragraph.Runs) {
            if (run.Text.empty() && run.Opaque.empty())
                continue;
            if (!runs.empty() && run.Opaque.empty() && runs.back().Opaque.empty() && runs.back().Format == run.Format)
                runs.back().Text += run.Text;
            else
                runs.push_back(std::move(run));
        }
        paragraph.Runs = std::move(runs);
        if (paragraph.ListedBullet())
            paragraph.Numbering = {paragraph.Numbering.List, paragraph.Numbering.Level, {}, {}};
        else if (!paragraph.Numbered())
            paragraph.Numbering = {};
        else if (paragraph.Numbering.Label.empty())
            paragraph.Numbering.List = paragraph.Numbering.Level = 0;
    }
}

TRichFont RichBulletFont() { return {"Symbol", TRichFontFamily::ffNil, 2}; }

namespace {

// Fonts and colours added to tables: one already there keeps its number, a new font takes the
// lowest free number (numbers stay small whatever the kept ones are), a new colour the next
// index after the automatic colour's place.
class TRichTablesBuilder {
public:
    explicit TRichTablesBuilder(TRichTables& Tables) : FTables(Tables) {
        for (const TRichNumberedFont& font : FTables.Fonts)
            FUsed.insert(font.Number);
    }

    std::int32_t Font(const TRichFont& Font) {
        const auto found = std::ranges::find(FTables.Fonts, Font, &TRichNumberedFont::Font);
        if (found != FTables.Fonts.end())
            return found->Number;
        while (FUsed.contains(FNext))
            ++FNext;
        FUsed.insert(FNext);
        FTables.Fonts.push_back({FNext, Font});
        return FNext;
    }

    // 0 for the automatic colour.
    std::int32_t Color(const std::optional<TRichColor>& Color) {
        if (!Color)
            return 0;
        if (FTables.Colors.empty())
            FTables.Colors.emplace_back();  // the automatic colour's place
        const auto found = std::find(FTables.Colors.begin() + 1, FTables.Colors.end(), Color);
        if (found != FTables.Colors.end())
            return std::int32_t(found - FTables.Colors.begin());
        FTables.Colors.push_back(Color);
        return std::int32_t(FTables.Colors.size() - 1);
    }

private:
    TRichTables& FTables;
    std::set<std::int32_t> FUsed;
    std::int32_t FNext = 0;
};

} // namespace

TRichTables CompleteRichTables(const TRichTextDocument& Document) {
    TRichTables tables = Document.Tables;
    TRichTablesBuilder builder(tables);
    bool bullets = false;
    for (const TRichParagraph& paragraph : Document.Paragraphs) {
        for (const TRichRun& run : paragraph.Runs) {
            builder.Font(run.Format.Font);
            builder.Color(run.Format.Color);
        }
        builder.Font(paragraph.MarkFormat.Font);
        builder.Color(paragraph.MarkFormat.Color);
        bullets = bullets || paragraph.Bullet;
    }
    if (bullets)
        builder.Font(RichBulletFont());
    return tables;
}

namespace {

// Words whose number is a font's, a colour's (the character's, its background's, a border's,
// a cell's or a row's shading) in the document's tables.
constexpr std::string_view FontWords[] = {"f", "af", "pnf"};
constexpr std::string_view ColorWords[] = {"cf",      "cb",       "chcbpat",    "chcfpat",    "highlight", "ulc",
                                           "brdrcf",  "cbpat",    "cfpat",      "clcbpat",    "clcfpat",   "clcbpatraw",
                                           "clcfpatraw", "trcbpat", "trcfpat", "pncf"};

// What the added document's numbers become in the target.
struct TRichNumberMaps {
    std::map<std::int32_t, std::int32_t> Fonts;
    std::map<std::int32_t, std::int32_t> Colors;
    std::map<std::int32_t, std::int32_t> Lists;    // \ls overrides; 0: left behind
    std::map<std::int32_t, std::int32_t> ListIds;  // \listid of the lists copied
    // The added document's default font where the target's is another: after \plain its kept
    // bytes name it, the target's default font not being theirs.
    std::optional<std::int32_t> PlainFont;
};

std::string Renumbered(std::string_view Rtf, const TRichNumberMaps& Maps) {
    return RewriteRichWords(Rtf, [&](std::string_view Word, std::optional<std::int32_t> Param) -> std::optional<std::string> {
        if (!Param)
            return Word == "plain" && Maps.PlainFont ? std::optional("\\plain\\f" + std::to_string(*Maps.PlainFont))
                                                     : std::nullopt;
        const std::map<std::int32_t, std::int32_t>* map = nullptr;
        if (std::ranges::find(FontWords, Word) != std::end(FontWords))
            map = &Maps.Fonts;
        else if (std::ranges::find(ColorWords, Word) != std::end(ColorWords))
            map = &Maps.Colors;
        else if (Word == "ls")
            map = &Maps.Lists;
        else if (Word == "listid")
            map = &Maps.ListIds;
        const auto found = map != nullptr ? map->find(*Param) : std::map<std::int32_t, std::int32_t>::const_iterator{};
        if (map == nullptr || found == map->end())
            return std::nullopt;
        return "\\" + std::string(Word) + std::to_string(found->second);
    });
}

// Every piece of kept RTF of the document: tables, groups of runs, numbering groups.
template <class TVisit>
void ForEachKept(TRichTextDocument& Document, TVisit Visit) {
    for (TRichParagraph& paragraph : Document.Paragraphs) {
        Visit(paragraph.Opaque, !paragraph.Opaque.empty());
        Visit(paragraph.Numbering.Pn, false);
        for (TRichRun& run : paragraph.Runs)
            Visit(run.Opaque, false);
    }
}

const TRichFont* NumberedFont(const TRichTables& Tables, std::int32_t Number) {
    const auto found = std::ranges::find(Tables.Fonts, Number, &TRichNumberedFont::Number);
    return found != Tables.Fonts.end() ? &found->Font : nullptr;
}

// An entry of no colour (the automatic one) after the automatic colour's place, as kept bytes
// name one by a number of its own: \cf0 in their place would read as no word at all.
std::int32_t EmptyColor(TRichTables& Tables) {
    if (Tables.Colors.empty())
        Tables.Colors.emplace_back();
    const auto found = std::find(Tables.Colors.begin() + 1, Tables.Colors.end(), std::nullopt);
    if (found != Tables.Colors.end())
        return std::int32_t(found - Tables.Colors.begin());
    Tables.Colors.emplace_back();
    return std::int32_t(Tables.Colors.size() - 1);
}

void AdoptFontsAndColors(TRichTextDocument& Target, const TRichTextDocument& Other, TRichNumberMaps& Maps) {
    TRichTablesBuilder builder(Target.Tables);
    for (const TRichNumberedFont& font : Other.Tables.Fonts)
        Maps.Fonts.emplace(font.Number, builder.Font(font.Font));
    for (std::size_t i = 1; i < Other.Tables.Colors.size(); ++i)
        Maps.Colors[std::int32_t(i)] = Other.Tables.Colors[i] ? builder.Color(Other.Tables.Colors[i]) : EmptyColor(Target.Tables);
    const TRichFont* otherDefault = NumberedFont(Other.Tables, Other.DefaultFont);
    const TRichFont* targetDefault = NumberedFont(Target.Tables, Target.DefaultFont);
    if (otherDefault != nullptr && (targetDefault == nullptr || *targetDefault != *otherDefault))
        Maps.PlainFont = Maps.Fonts.at(Other.DefaultFont);
}

// New list ids and override numbers for the lists the target takes in.
class TRichListNumbers {
public:
    explicit TRichListNumbers(const TRichTextDocument& Target) : FIds(RichListIds(Target.Preamble)) {
        FIds.insert(RichBulletListId);
        std::int64_t largest = LargestRichOverride(Target.Preamble);
        for (const TRichParagraph& paragraph : Target.Paragraphs)
            largest = std::max<std::int64_t>(largest, paragraph.Numbering.List);
        FNextOverride = largest + 1;
    }

    // An id near Wanted that no list of the target has.
    std::int32_t Id(std::int32_t Wanted) {
        std::int32_t id = std::max(Wanted, 1);
        while (FIds.contains(id))
            id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
        FIds.insert(id);
        return id;
    }

    std::int32_t Override() {
        return std::int32_t(std::min<std::int64_t>(FNextOverride++, std::numeric_limits<std::int32_t>::max()));
    }

private:
    std::set<std::int32_t> FIds;
    std::int64_t FNextOverride = 1;
};

// The word processors' lists Added names (its items' and bullets' \ls, and \ls in its kept
// bytes) copied into Target's tables under new numbers.
void AdoptWordProcessorLists(TRichTextDocument& Target, TRichTextDocument& Added, TRichListNumbers& Numbers,
                             TRichNumberMaps& Maps) {
    std::set<std::int32_t> used;
    for (const TRichParagraph& paragraph : Added.Paragraphs)
        if (paragraph.Numbering.List != 0)
            used.insert(paragraph.Numbering.List);
    ForEachKept(Added, [&](const std::string& Kept, bool) {
        RewriteRichWords(Kept, [&](std::string_view Word, std::optional<std::int32_t> Param) -> std::optional<std::string> {
            if (Word == "ls" && Param && *Param > 0)
                used.insert(*Param);
            return std::nullopt;
        });
    });
    for (std::int32_t override : used) {
        const std::optional<TRichListDefinition> definition = FindRichList(Added.Preamble, override);
        if (!definition) {
            Maps.Lists[override] = 0;  // no list of Target's may answer to its number
            continue;
        }
        const bool copied = Maps.ListIds.contains(definition->ListId);
        if (!copied)
            Maps.ListIds[definition->ListId] = Numbers.Id(definition->ListId);
        Maps.Lists[override] = Numbers.Override();
        Target.Preamble = WithRichList(Target.Preamble, copied ? "" : Renumbered(definition->List, Maps),
                                       Renumbered(definition->Override, Maps));
    }
    for (TRichParagraph& paragraph : Added.Paragraphs)
        if (paragraph.Numbering.List != 0)
            paragraph.Numbering.List = Maps.Lists.at(paragraph.Numbering.List);
}

// A character of a list level's text as 7-bit RTF.
std::string LevelTextRtf(std::u16string_view Text) {
    std::string rtf;
    for (char16_t unit : Text) {
        if (unit >= 0x20 && unit < 0x7F && unit != '{' && unit != '}' && unit != '\\' && unit != ';')
            rtf += char(unit);
        else
            rtf += "\\u" + std::to_string(std::int16_t(unit)) + "?";
    }
    return rtf;
}

std::string HexByte(std::size_t Value) {
    static constexpr char Hex[] = "0123456789abcdef";
    return {'\\', '\'', Hex[(Value >> 4) & 15], Hex[Value & 15]};
}

// A one-level list that numbers as the rich-edit control's numbering group Pn does, from the
// label of its first item: its kind, the text around its number, the number it starts at.
std::string ListOfPn(std::string_view Pn, std::string_view Label, std::int32_t Id) {
    struct TKind {
        std::string_view Word;
        int Format;  // \levelnfc
    };
    static constexpr TKind Kinds[] = {{"pndec", 0}, {"pnucrm", 1}, {"pnlcrm", 2}, {"pnucltr", 3},
                                      {"pnlcltr", 4}, {"pnord", 5}, {"pncard", 6}, {"pnordt", 7}};
    int format = 0;
    std::int64_t start = 1;
    RewriteRichWords(Pn, [&](std::string_view Word, std::optional<std::int32_t> Param) -> std::optional<std::string> {
        for (const TKind& kind : Kinds)
            if (Word == kind.Word)
                format = kind.Format;
        if (Word == "pnstart" && Param)
            start = std::max(*Param, 0);
        return std::nullopt;
    });
    // The label's number is the run of letters or digits in it; a decimal one is the start.
    constexpr std::size_t MaxAround = 32;
    std::u16string label = Utf8ToUtf16(Label);
    while (!label.empty() && (label.back() == '\t' || label.back() == ' '))
        label.pop_back();
    auto isNumber = [](char16_t C) { return (C >= '0' && C <= '9') || ((C | 0x20) >= 'a' && (C | 0x20) <= 'z'); };
    const std::size_t first = std::min(std::size_t(std::ranges::find_if(label, isNumber) - label.begin()), label.size());
    std::size_t end = first;
    while (end < label.size() && isNumber(label[end]))
        ++end;
    if (format == 0 && end > first && end - first < 10 &&
        std::all_of(label.begin() + std::ptrdiff_t(first), label.begin() + std::ptrdiff_t(end), [](char16_t C) { return C >= '0' && C <= '9'; }))
        start = std::stoll(Utf16ToUtf8(label.substr(first, end - first)));
    const std::u16string before = label.substr(0, std::min(first, MaxAround));
    const std::u16string after = label.substr(end, MaxAround);
    const std::string id = std::to_string(Id);
    return "{\\list\\listtemplateid" + id + "\\listsimple{\\listlevel\\levelnfc" + std::to_string(format) +
           "\\leveljc0\\levelfollow0\\levelstartat" + std::to_string(start) + "{\\leveltext" +
           HexByte(before.size() + 1 + after.size()) + LevelTextRtf(before) + "\\'00" + LevelTextRtf(after) +
           ";}{\\levelnumbers" + HexByte(before.size() + 1) + ";}}\\listid" + id + "}";
}

// The rich-edit control's numbering of Added, which readers of lists number as one list across
// the document, in lists of Target's own: one for each run of items of one numbering group.
void AdoptPnNumbering(TRichTextDocument& Target, TRichTextDocument& Added, TRichListNumbers& Numbers) {
    const TRichParagraph* previous = nullptr;
    std::int32_t override = 0;
    for (TRichParagraph& paragraph : Added.Paragraphs) {
        const bool item = paragraph.Numbered() && paragraph.Numbering.List == 0 && !paragraph.Numbering.Pn.empty();
        if (item && (previous == nullptr || previous->Numbering.Pn != paragraph.Numbering.Pn)) {
            const std::int32_t id = Numbers.Id(1);
            override = Numbers.Override();
            Target.Preamble = WithRichList(Target.Preamble, ListOfPn(paragraph.Numbering.Pn, paragraph.Numbering.Label, id),
                                           "{\\listoverride\\listid" + std::to_string(id) + "\\listoverridecount0\\ls" +
                                               std::to_string(override) + "}");
        }
        if (item)
            paragraph.Numbering.List = override;
        previous = item ? &paragraph : nullptr;
    }
}

} // namespace

TRichTextDocument AdoptRichNumbers(TRichTextDocument& Target, const TRichTextDocument& Other) {
    TRichTextDocument adopted = Other;
    TRichNumberMaps maps;
    AdoptFontsAndColors(Target, Other, maps);
    TRichListNumbers numbers(Target);
    AdoptWordProcessorLists(Target, adopted, numbers, maps);
    ForEachKept(adopted, [&](std::string& Kept, bool Table) {
        if (Kept.empty())
            return;
        Kept = Renumbered(Kept, maps);
        // A table starts in the plain format: in the added document's default font where it
        // names no font of its own.
        const bool namesFont = Kept.size() > 2 && Kept.starts_with("\\f") && Kept[2] >= '0' && Kept[2] <= '9';
        if (Table && maps.PlainFont && !namesFont)
            Kept = "\\f" + std::to_string(*maps.PlainFont) + Kept;
    });
    AdoptPnNumbering(Target, adopted, numbers);
    adopted.Preamble = Target.Preamble;
    adopted.Tables = Target.Tables;
    adopted.Normalize();
    return adopted;
}

void LeaveListTablesBehind(TRichTextDocument& Document, std::string_view Preamble) {
    if (Document.Preamble == Preamble)
        return;
    for (TRichParagraph& paragraph : Document.Paragraphs) {
        paragraph.Numbering.List = 0;
        paragraph.Numbering.Level = 0;
    }
    Document.Normalize();
}

TRichTextDocument ReadRichTextLines(const TStringArray& Lines) { return ReadRichText(JoinTextLines(Lines)); }

TStringArray WriteRichTextLines(const TRichTextDocument& Document) { return SplitTextLines(WriteRichText(Document)); }

std::string JoinTextLines(const TStringArray& Lines) {
    std::size_t size = 0;
    for (const std::string& line : Lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : Lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

TStringArray SplitTextLines(std::string_view Text) {
    TStringArray lines;
    std::size_t start = 0;
    while (start < Text.size()) {
        const std::size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(Text.substr(start));
            break;
        }
        lines.emplace_back(Text.substr(start, end - start));
        start = end + (Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

} // namespace pellion
