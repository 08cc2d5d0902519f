#include "platform/RichText.h"

#include "platform/AnsiCodePage.h"

#include <algorithm>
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
    if (Other.Preamble != Preamble &&
        std::ranges::any_of(Other.Paragraphs, [](const TRichParagraph& P) { return P.Numbering.List != 0; })) {
        TRichTextDocument unlisted = Other;
        LeaveListTablesBehind(unlisted, Preamble);
        InsertDocument(Pos, unlisted);
        return;
    }
    auto [index, offset] = Locate(*this, Pos);
    if (!Paragraphs[index].Opaque.empty()) {
        // An opaque paragraph joins nothing: Other goes whole before or after it.
        InsertParagraphs(Paragraphs, offset == 0 ? index : index + 1, Other.Paragraphs);
        Normalize();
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
        InsertDocument(Pos, padded);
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
    Normalize();
}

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
        if (!paragraph.Numbered())
            paragraph.Numbering = {};
        else if (paragraph.Numbering.Label.empty())
            paragraph.Numbering.List = paragraph.Numbering.Level = 0;
    }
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

TRichFont RichBulletFont() { return {"Symbol", TRichFontFamily::ffNil, 2}; }

TRichTables CompleteRichTables(const TRichTextDocument& Document) {
    TRichTables tables = Document.Tables;
    // New fonts take the lowest free numbers: numbers stay small whatever the kept ones are.
    std::set<std::int32_t> used;
    for (const TRichNumberedFont& font : tables.Fonts)
        used.insert(font.Number);
    std::int32_t next = 0;
    auto addFont = [&](const TRichFont& Font) {
        if (std::ranges::find(tables.Fonts, Font, &TRichNumberedFont::Font) != tables.Fonts.end())
            return;
        while (used.contains(next))
            ++next;
        used.insert(next);
        tables.Fonts.push_back({next, Font});
    };
    auto addColor = [&](const std::optional<TRichColor>& Color) {
        if (!Color)
            return;
        if (tables.Colors.empty())
            tables.Colors.emplace_back();  // the automatic colour's place
        if (std::find(tables.Colors.begin() + 1, tables.Colors.end(), Color) == tables.Colors.end())
            tables.Colors.push_back(Color);
    };
    bool bullets = false;
    for (const TRichParagraph& paragraph : Document.Paragraphs) {
        for (const TRichRun& run : paragraph.Runs) {
            addFont(run.Format.Font);
            addColor(run.Format.Color);
        }
        addFont(paragraph.MarkFormat.Font);
        addColor(paragraph.MarkFormat.Color);
        bullets = bullets || paragraph.Bullet;
    }
    if (bullets)
        addFont(RichBulletFont());
    return tables;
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
