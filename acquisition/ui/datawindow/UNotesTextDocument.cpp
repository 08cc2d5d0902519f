/*
 * Converts the notes' rich-text model (paragraphs of runs, plus tables and a header) to and from a
 * QTextDocument that the user edits. Building turns each paragraph into a block and each run into
 * text with a char format. Whatever the model keeps opaque becomes an object-replacement character
 * of NotesKeptObjectType, whose format carries the model value itself; reading takes those values
 * back out. Exact model values such as indents in twips, font identity and offsets in half-points
 * ride in user properties beside Qt's shown values. They are trusted only while the shown values
 * still match, so an edit made in Qt wins. The tables and header ride as one dynamic property of
 * the document.
 */
#include "acquisition/ui/datawindow/UNotesTextDocument.h"

#include "acquisition/ui/datawindow/UNotesKeptObjectPainter.h"
#include "common/ui/UQtText.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pellion {

namespace {

// The model's exact values, kept beside what Qt shows of them.
enum : int {
    // Consecutive custom property ids, all counted from one base above QTextFormat::UserProperty,
    // so they stay clear of Qt's own property ids.
    PropFontName = QTextFormat::UserProperty + 0x4E00,
    PropFontFamily,
    PropCharset,
    PropOffset,
    PropKeptRun,
    PropKeptParagraph,
    PropFirstIndent,
    PropLeftIndent,
    PropKeptText,  // what a kept object shows, read while laying out without copying its bytes
    PropParagraphStyle,
    PropOutlineLevel,
    PropNumbering,  // a numbered list's item: its list, kept for other readers; its label is text
};

// The document-wide parts of the model: the tables kept runs refer to, and the header.
struct TNotesDocumentHeader {
    TRichTables Tables;
    std::int32_t CodePage = 1252;
    std::int32_t DefaultFont = 0;
    std::string Preamble;
};

constexpr const char* HeaderProperty = "pellionNotesHeader";
// There are 1440 twips per inch, so one twip is 1/15 pixel; for example, 720 twips gives a
// 48-pixel margin.
constexpr double PixelsPerTwip = 96.0 / 1440.0;  // the document lays out at 96 pixels per inch

double DefaultSizeOf(const QTextDocument& Document) {
    const double size = Document.defaultFont().pointSizeF();
    // pointSizeF is -1 for a font sized in pixels; 11 points then stands in as the size.
    return size > 0 ? size : 11.0;
}

// Converts the offset into a percentage of the font height, both in half-points. For example, an
// offset of 6 at 24 half-points gives 25%. With no size given, a default of 11 points counts as 22
// half-points.
double OffsetPercent(std::int32_t OffsetHalfPoints, std::int32_t HalfPoints, double DefaultPointSize) {
    const double halfPoints = HalfPoints > 0 ? HalfPoints : DefaultPointSize * 2;
    return halfPoints > 0 ? OffsetHalfPoints * 100.0 / halfPoints : 0.0;
}

QString QtRunText(const std::string& Text) {
    QString text = QStr(Text);
    // The search skips the replace, and its copy, for the common run that has no line break. A
    // line separator breaks the line without ending Qt's block.
    if (Text.find(RichLineBreak) != std::string::npos)
        text.replace(QChar(RichLineBreak), QChar::LineSeparator);
    return text;
}

Qt::Alignment QtAlignment(TRichAlignment Alignment) {
    switch (Alignment) {
    case TRichAlignment::raRight: return Qt::AlignRight;
    case TRichAlignment::raCenter: return Qt::AlignHCenter;
    case TRichAlignment::raJustify: return Qt::AlignJustify;
    case TRichAlignment::raLeft: break;
    }
    // raLeft, and any value the switch does not list, gives left alignment.
    return Qt::AlignLeft;
}

TRichAlignment RichAlignment(Qt::Alignment Alignment) {
    // The flags are tested in the order right, centre, justify, so a mask that carries several of
    // them resolves to the first one found.
    if (Alignment & Qt::AlignRight)
        return TRichAlignment::raRight;
    if (Alignment & Qt::AlignHCenter)
        return TRichAlignment::raCenter;
    if (Alignment & Qt::AlignJustify)
        return TRichAlignment::raJustify;
    return TRichAlignment::raLeft;
}

// Qt gets the margins in pixels, while the exact twips are kept beside them for IndentTwips. A
// style of 0 and an outline level below 0 are not stored; the reader restores those same values
// when the property is absent.
QTextBlockFormat ToTextBlockFormat(const TRichParagraph& Paragraph) {
    QTextBlockFormat format;
    format.setAlignment(QtAlignment(Paragraph.Alignment));
    format.setLeftMargin(Paragraph.LeftIndent * PixelsPerTwip);
    format.setTextIndent(Paragraph.FirstIndent * PixelsPerTwip);
    format.setProperty(PropLeftIndent, Paragraph.LeftIndent);
    format.setProperty(PropFirstIndent, Paragraph.FirstIndent);
    if (Paragraph.Style != 0)
        format.setProperty(PropParagraphStyle, Paragraph.Style);
    if (Paragraph.OutlineLevel >= 0)
        format.setProperty(PropOutlineLevel, Paragraph.OutlineLevel);
    if (!Paragraph.Numbering.Empty())
        format.setProperty(PropNumbering, QVariant::fromValue(Paragraph.Numbering));
    return format;
}

// A new paragraph after this one's: body text, with its alignment, indents and bullets, without
// its number; a bullet stays at its level of its list (a numbering of no label, as the model's).
QTextBlockFormat BodyTextFormat(QTextBlockFormat Format) {
    Format.clearProperty(PropParagraphStyle);
    Format.clearProperty(PropOutlineLevel);
    const auto numbering = Format.property(PropNumbering).value<TRichNumbering>();
    if (!numbering.Label.empty() || !numbering.Pn.empty())
        Format.clearProperty(PropNumbering);
    return Format;
}

// The twips the block shows: the kept ones while the margin still matches them.
std::int32_t IndentTwips(const QTextBlockFormat& Format, int Property, double Pixels) {
    // For example, a kept 720 twips against a 48-pixel margin matches and returns 720. If the user
    // widened the margin to 50 pixels, the result is 750. The 0.01 tolerance absorbs
    // floating-point rounding.
    if (Format.hasProperty(Property)) {
        const std::int32_t kept = Format.intProperty(Property);
        if (std::abs(kept * PixelsPerTwip - Pixels) < 0.01)
            return kept;
    }
    return static_cast<std::int32_t>(std::nearbyint(Pixels / PixelsPerTwip));
}

QString KeptObjectText(const std::string& Text) {
    QString shown = QStr(Text);
    shown.replace(QChar(RichLineBreak), QChar('\n'));
    // A single space rather than an empty string gives the painter a text with a height to measure
    // and draw.
    return shown.isEmpty() ? QStringLiteral(" ") : shown;
}

QTextCharFormat KeptObjectFormat(int Property, const QVariant& Kept, const std::string& Text, const TRichCharFormat& Shown,
                                 double DefaultPointSize) {
    QTextCharFormat format = ToTextCharFormat(Shown, DefaultPointSize);
    // The object type makes the layout hand this character to the registered painter. Kept holds
    // the model value, and PropKeptText holds the text that is drawn.
    format.setObjectType(NotesKeptObjectType);
    format.setProperty(Property, Kept);
    format.setProperty(PropKeptText, KeptObjectText(Text));
    return format;
}

// ---- Building

// A kept run or paragraph moved into a format property: pictures are megabytes of bytes that
// a copy would only duplicate.
template <class TKept>
QVariant KeptValue(TKept& Kept) {
    // The variant is created with an empty value and then receives Kept by move, so Kept is left
    // moved-from and callers must read anything they need from it beforehand.
    QVariant value = QVariant::fromValue(TKept{});
    value.setValue(std::move(Kept));  // into the variant's own, unshared value
    return value;
}

// Builds as Qt's own import does: one edit block, nothing recorded to undo.
class TNotesDocumentBuilder {
public:
    explicit TNotesDocumentBuilder(QTextDocument& Target)
        : FTarget(Target), FUndo(Target.isUndoRedoEnabled()), FCursor(&Target), FDefault(DefaultSizeOf(Target)) {
        FTarget.setUndoRedoEnabled(false);
        FCursor.beginEditBlock();
    }
    ~TNotesDocumentBuilder() {
        // The edit block is closed before undo is turned back on, so nothing of the build reaches
        // the undo stack.
        FCursor.endEditBlock();
        FTarget.setUndoRedoEnabled(FUndo);
    }
    TNotesDocumentBuilder(const TNotesDocumentBuilder&) = delete;
    TNotesDocumentBuilder& operator=(const TNotesDocumentBuilder&) = delete;

    // Paragraph's kept bytes move into the document. Returns the kept objects it made.
    std::size_t Add(TRichParagraph& Paragraph) {
        StartBlock(Paragraph);
        // An opaque paragraph becomes a single object character, shown in its first run's format,
        // or in its mark format when it has no runs.
        if (!Paragraph.Opaque.empty()) {
            const TRichCharFormat shown = Paragraph.Runs.empty() ? Paragraph.MarkFormat : Paragraph.Runs.front().Format;
            const std::string text = Paragraph.Text();
            // text and shown are local copies made above, so it does not matter that KeptValue
            // moves Paragraph out during this call.
            FCursor.insertText(QString(QChar::ObjectReplacementCharacter),
                               KeptObjectFormat(PropKeptParagraph, KeptValue(Paragraph), text, shown, FDefault));
            return 1;
        }
        std::size_t kept = 0;
        for (TRichRun& run : Paragraph.Runs) {
            if (!run.Opaque.empty()) {
                // These locals are copied before KeptValue moves the run out, whatever order the
                // arguments are evaluated in.
                const std::string text = run.Text;
                const TRichCharFormat shown = run.Format;
                FCursor.insertText(QString(QChar::ObjectReplacementCharacter),
                                   KeptObjectFormat(PropKeptRun, KeptValue(run), text, shown, FDefault));
                ++kept;
            } else {
                FCursor.insertText(QtRunText(run.Text), CharFormat(run.Format));
            }
        }
        return kept;
    }

private:
    void StartBlock(const TRichParagraph& Paragraph) {
        const QTextBlockFormat blockFormat = BlockFormat(Paragraph);
        const QTextCharFormat markFormat = CharFormat(Paragraph.MarkFormat);
        // A cleared document still holds one empty block. The first paragraph takes over that
        // block, so no empty paragraph is left at the top.
        if (FFirst) {
            FCursor.setBlockFormat(blockFormat);
            FCursor.setBlockCharFormat(markFormat);
            FFirst = false;
        } else {
            FCursor.insertBlock(blockFormat, markFormat);
        }
        // Consecutive bullet paragraphs join one QTextList. A paragraph without a bullet, or an
        // opaque one, ends it, so the next bullet starts a new list.
        if (!Paragraph.Bullet || !Paragraph.Opaque.empty()) {
            FList = nullptr;
        } else if (FList) {
            FList->add(FCursor.block());
        } else {
            QTextListFormat listFormat;
            listFormat.setStyle(QTextListFormat::ListDisc);
            FList = FCursor.createList(listFormat);
        }
    }

    // Paragraphs mostly have the shape of the one before: its format is made again only when
    // the shape changes.
    const QTextBlockFormat& BlockFormat(const TRichParagraph& Paragraph) {
        // For example, a hundred paragraphs sharing alignment, indents, style, outline level and
        // numbering build the block format only once. The returned reference stays valid until the
        // next call.
        auto shape = std::tuple(Paragraph.Alignment, Paragraph.FirstIndent, Paragraph.LeftIndent, Paragraph.Style,
                                Paragraph.OutlineLevel, Paragraph.Numbering);
        if (!FBlockFormat || shape != FBlockShape) {
            FBlockFormat = ToTextBlockFormat(Paragraph);
            FBlockShape = shape;
        }
        return *FBlockFormat;
    }

    // Notes use few formats: each is made once (the newest first, as runs repeat them).
    const QTextCharFormat& CharFormat(const TRichCharFormat& Format) {
        // At most 64 formats are cached, and the oldest is dropped first. A returned reference
        // holds only until the next call, because erase and emplace_back move entries, so callers
        // must use it or copy it at once.
        for (auto it = FFormats.rbegin(); it != FFormats.rend(); ++it)
            if (it->first == Format)
                return it->second;
        if (FFormats.size() >= 64)
            FFormats.erase(FFormats.begin());
        FFormats.emplace_back(Format, ToTextCharFormat(Format, FDefault));
        return FFormats.back().second;
    }

    QTextDocument& FTarget;
    bool FUndo;
    QTextCursor FCursor;
    double FDefault;
    std::vector<std::pair<TRichCharFormat, QTextCharFormat>> FFormats;
    std::optional<QTextBlockFormat> FBlockFormat;
    std::tuple<TRichAlignment, std::int32_t, std::int32_t, std::int32_t, std::int32_t, TRichNumbering> FBlockShape;
    bool FFirst = true;
    QTextList* FList = nullptr;  // the document owns it
};

// ---- Reading

class TNotesDocumentReader {
public:
    explicit TNotesDocumentReader(const QTextDocument& Source) : FDefault(DefaultSizeOf(Source)) {}

    // One block can yield several paragraphs. For example, a block of "ab", a kept table and "cd"
    // gives "ab", the table and "cd", and blockShape resets the paragraph after each split. A
    // block holding only a kept paragraph yields only that paragraph, while an empty block still
    // yields one empty paragraph.
    void Read(const QTextBlock& Block, std::vector<TRichParagraph>& Paragraphs) {
        TRichParagraph current;
        ReadBlockFormat(Block, current);
        const TRichParagraph blockShape = current;
        bool keptOne = false;
        for (auto it = Block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const int formatIndex = fragment.charFormatIndex();
            const QString text = fragment.text();
            if (IsKeptFormat(formatIndex, fragment)) {
                const QTextCharFormat format = fragment.charFormat();
                // Qt merges neighbouring characters of one format into one fragment. Each object
                // character therefore yields its own copy of the kept value, so a duplicated
                // object comes back twice.
                for (qsizetype i = 0; i < text.size(); ++i) {
                    if (format.hasProperty(PropKeptRun)) {
                        current.Runs.push_back(format.property(PropKeptRun).value<TRichRun>());
                    } else if (format.hasProperty(PropKeptParagraph)) {
                        // Text typed beside a kept table goes into paragraphs of its own.
                        if (!current.Runs.empty())
                            Paragraphs.push_back(std::exchange(current, blockShape));
                        Paragraphs.push_back(format.property(PropKeptParagraph).value<TRichParagraph>());
                        keptOne = true;
                    }
                }
                continue;
            }
            AddText(text, formatIndex, fragment, current);
        }
        if (!current.Runs.empty() || !keptOne)
            Paragraphs.push_back(std::move(current));
    }

private:
    bool IsKeptFormat(int Index, const QTextFragment& Fragment) {
        // The object type is checked once per format index, and later fragments of that format
        // reuse the answer.
        auto found = FKeptFormats.find(Index);
        if (found == FKeptFormats.end())
            found = FKeptFormats.emplace(Index, Fragment.charFormat().objectType() == NotesKeptObjectType).first;
        return found->second;
    }

    void AddText(const QString& Text, int FormatIndex, const QTextFragment& Fragment, TRichParagraph& Paragraph) {
        QString text = Text;
        // Line separators go back to the model's line break. Other object characters, such as
        // pasted pictures, are dropped because the model cannot hold them. A run left empty after
        // this is not added.
        if (NeedsCleaning(text)) {
            text.replace(QChar::LineSeparator, QChar(RichLineBreak));
            text.remove(QChar::ObjectReplacementCharacter);  // a picture or object the model cannot hold
            text.remove(QChar::ParagraphSeparator);
        }
        if (text.isEmpty())
            return;
        TRichRun run;
        run.Text = StdStr(text);
        // The lambda fetches the fragment's format only when the cache lacks that index.
        run.Format = CharFormat(FormatIndex, [&] { return Fragment.charFormat(); });
        Paragraph.Runs.push_back(std::move(run));
    }

    static bool NeedsCleaning(const QString& Text) {
        return std::any_of(Text.cbegin(), Text.cend(), [](QChar c) {
            return c == QChar::LineSeparator || c == QChar::ObjectReplacementCharacter || c == QChar::ParagraphSeparator;
        });
    }

    // A document holds few formats, each shared by many fragments: converted once each.
    template <class TGetFormat>
    const TRichCharFormat& CharFormat(int Index, TGetFormat GetFormat) {
        auto found = FFormats.find(Index);
        if (found == FFormats.end())
            found = FFormats.emplace(Index, ToRichCharFormat(GetFormat(), FDefault)).first;
        return found->second;
    }

    // Blocks of one format share alignment, indents and list (the list is in the format).
    void ReadBlockFormat(const QTextBlock& Block, TRichParagraph& Paragraph) {
        // Indents go through IndentTwips, so a margin the user has not changed keeps its exact
        // twips. A bullet is read from the block's list membership. A missing style or outline
        // level gives 0 or -1, the values ToTextBlockFormat leaves unstored.
        auto found = FBlockShapes.find(Block.blockFormatIndex());
        if (found == FBlockShapes.end()) {
            const QTextBlockFormat format = Block.blockFormat();
            TRichParagraph shape;
            shape.Alignment = RichAlignment(format.alignment());
            shape.LeftIndent = IndentTwips(format, PropLeftIndent, format.leftMargin());
            shape.FirstIndent = IndentTwips(format, PropFirstIndent, format.textIndent());
            shape.Bullet = Block.textList() != nullptr;
            shape.Style = format.hasProperty(PropParagraphStyle) ? format.intProperty(PropParagraphStyle) : 0;
            shape.OutlineLevel = format.hasProperty(PropOutlineLevel) ? format.intProperty(PropOutlineLevel) : -1;
            if (format.hasProperty(PropNumbering))
                shape.Numbering = format.property(PropNumbering).value<TRichNumbering>();
            found = FBlockShapes.emplace(Block.blockFormatIndex(), shape).first;
        }
        Paragraph.Alignment = found->second.Alignment;
        Paragraph.LeftIndent = found->second.LeftIndent;
        Paragraph.FirstIndent = found->second.FirstIndent;
        Paragraph.Bullet = found->second.Bullet;
        Paragraph.Style = found->second.Style;
        Paragraph.OutlineLevel = found->second.OutlineLevel;
        Paragraph.Numbering = found->second.Numbering;
        Paragraph.MarkFormat = CharFormat(Block.charFormatIndex(), [&] { return Block.charFormat(); });
    }

    double FDefault;
    std::unordered_map<int, TRichCharFormat> FFormats;
    std::unordered_map<int, TRichParagraph> FBlockShapes;  // without runs
    std::unordered_map<int, bool> FKeptFormats;
};

} // namespace

QTextCharFormat ToTextCharFormat(const TRichCharFormat& Format, double DefaultPointSize) {
    QTextCharFormat format;
    format.setFontWeight(Format.Style.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(Format.Style.Italic);
    format.setFontUnderline(Format.Style.Underline);
    format.setFontStrikeOut(Format.Style.StrikeOut);
    // The font properties are set only for a font that differs from the default TRichFont. The
    // name property is stored even when it is empty, so a format with no family still matches in
    // ToRichCharFormat and keeps its family and charset.
    if (Format.Font != TRichFont{}) {
        if (!Format.Font.Name.empty())
            format.setFontFamilies(QStringList{QStr(Format.Font.Name)});
        format.setProperty(PropFontName, QStr(Format.Font.Name));
        format.setProperty(PropFontFamily, static_cast<int>(Format.Font.Family));
        format.setProperty(PropCharset, Format.Font.Charset);
    }
    // Half-points are halved to give points; for example, 24 gives 12 points. A value of 0 leaves
    // the size to the document's default font.
    if (Format.HalfPoints > 0)
        format.setFontPointSize(Format.HalfPoints / 2.0);
    if (Format.Color)
        format.setForeground(QColor(Format.Color->Red, Format.Color->Green, Format.Color->Blue));
    if (Format.Offset != 0) {
        format.setProperty(PropOffset, Format.Offset);
        format.setBaselineOffset(OffsetPercent(Format.Offset, Format.HalfPoints, DefaultPointSize));
    }
    return format;
}

void SetTextCharOffset(QTextCharFormat& Format, std::int32_t OffsetHalfPoints, double DefaultPointSize) {
    // The percentage is worked out against the format's own size: for example, 10 points is 20
    // half-points, so an offset of 4 gives 20%.
    const std::int32_t halfPoints =
        Format.fontPointSize() > 0 ? static_cast<std::int32_t>(std::nearbyint(Format.fontPointSize() * 2)) : 0;
    Format.setProperty(PropOffset, OffsetHalfPoints);
    Format.setBaselineOffset(OffsetPercent(OffsetHalfPoints, halfPoints, DefaultPointSize));
}

TRichCharFormat ToRichCharFormat(const QTextCharFormat& Format, double DefaultPointSize) {
    TRichCharFormat rich;
    // Weights below QFont::Bold, such as demibold, count as not bold.
    rich.Style.Bold = Format.fontWeight() >= QFont::Bold;
    rich.Style.Italic = Format.fontItalic();
    rich.Style.Underline = Format.fontUnderline();
    rich.Style.StrikeOut = Format.fontStrikeOut();
    const QStringList families = Format.fontFamilies().toStringList();
    const QString name = families.isEmpty() ? QString() : families.front();
    rich.Font.Name = StdStr(name);
    // The family and character set hold while the font is still the one they came with.
    if (Format.hasProperty(PropFontName) && Format.stringProperty(PropFontName) == name) {
        rich.Font.Family = static_cast<TRichFontFamily>(Format.intProperty(PropFontFamily));
        rich.Font.Charset = Format.intProperty(PropCharset);
    }
    if (Format.fontPointSize() > 0)
        rich.HalfPoints = static_cast<std::int32_t>(std::nearbyint(Format.fontPointSize() * 2));
    // A colour is read only when a foreground has been set and is not NoBrush, so inherited text
    // colour stays unset.
    if (Format.hasProperty(QTextFormat::ForegroundBrush) && Format.foreground().style() != Qt::NoBrush) {
        const QColor color = Format.foreground().color();
        rich.Color = TRichColor{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                                static_cast<std::uint8_t>(color.blue())};
    }
    const double percent = Format.baselineOffset();
    const std::int32_t kept = Format.intProperty(PropOffset);
    // The kept offset is used while Qt's percentage still matches it. Otherwise the offset is
    // worked out from the percentage: for example, 33.3% at 12 points (24 half-points) gives 8.
    if (kept != 0 && std::abs(OffsetPercent(kept, rich.HalfPoints, DefaultPointSize) - percent) < 1e-6)
        rich.Offset = kept;
    else if (percent != 0) {
        const double halfPoints = rich.HalfPoints > 0 ? rich.HalfPoints : DefaultPointSize * 2;
        rich.Offset = static_cast<std::int32_t>(std::nearbyint(percent * halfPoints / 100.0));
    }
    return rich;
}

std::size_t RichTextToTextDocument(const TRichTextDocument& Document, QTextDocument& Target) {
    // The model is copied so that the moving overload can take its kept bytes without touching the
    // caller's document.
    return RichTextToTextDocument(TRichTextDocument(Document), Target);
}

std::size_t RichTextToTextDocument(TRichTextDocument&& Document, QTextDocument& Target) {
    Target.clear();
    // The old header is dropped before building, so during the build the document holds no stale
    // tables.
    Target.setProperty(HeaderProperty, QVariant());
    std::size_t kept = 0;
    {
        // The inner scope ends the builder, closing its edit block and restoring undo, before the
        // header is attached.
        TNotesDocumentBuilder builder(Target);
        for (TRichParagraph& paragraph : Document.Paragraphs)
            kept += builder.Add(paragraph);
    }
    TNotesDocumentHeader header{std::move(Document.Tables), Document.CodePage, Document.DefaultFont,
                                std::move(Document.Preamble)};
    Target.setProperty(HeaderProperty, QVariant::fromValue(header));
    // Returns how many kept objects were inserted.
    return kept;
}

TRichTextDocument TextDocumentToRichText(const QTextDocument& Source) {
    TRichTextDocument document;
    const QVariant header = Source.property(HeaderProperty);
    // A document never built by RichTextToTextDocument has no header, and the model's defaults
    // stay in place.
    if (header.canConvert<TNotesDocumentHeader>()) {
        const auto kept = header.value<TNotesDocumentHeader>();
        document.Tables = kept.Tables;
        document.CodePage = kept.CodePage;
        document.DefaultFont = kept.DefaultFont;
        document.Preamble = kept.Preamble;
    }
    TNotesDocumentReader reader(Source);
    for (QTextBlock block = Source.begin(); block.isValid(); block = block.next())
        reader.Read(block, document.Paragraphs);
    document.Normalize();
    return document;
}

namespace {

// The model's paragraphs of the document's last block.
TRichTextDocument LastBlockToRichText(const QTextDocument& Source) {
    TRichTextDocument document;
    // Only the last block is read, not the whole document.
    TNotesDocumentReader(Source).Read(Source.lastBlock(), document.Paragraphs);
    document.Normalize();
    return document;
}

} // namespace

TRichCharFormat EndRichCharFormat(const QTextDocument& Source) { return LastBlockToRichText(Source).FormatAt(-1); }

void AppendRichParagraph(QTextDocument& Target, const std::string& Text, const TRichCharFormat& Format) {
    // The model paragraphs of the last block decide whether the append sits beside a kept table.
    const TRichTextDocument last = LastBlockToRichText(Target);
    const double defaultSize = DefaultSizeOf(Target);
    const QTextCharFormat format = ToTextCharFormat(Format, defaultSize);
    // block is taken before the insert, so it still refers to the old last block when its mark
    // format is set below.
    QTextBlock block = Target.lastBlock();
    QTextCursor cursor(&Target);
    cursor.movePosition(QTextCursor::End);
    // The edit block makes the append a single undo step.
    cursor.beginEditBlock();
    if (!last.Paragraphs.back().Opaque.empty()) {
        // Beside a kept table: a paragraph of its own, of no alignment, indent or bullet.
        cursor.insertBlock(ToTextBlockFormat(TRichParagraph{}), format);
    } else {
        // The broken paragraph's look goes on; the break carries the new text's format.
        cursor.insertBlock(BodyTextFormat(block.blockFormat()), block.charFormat());
        QTextCursor(block).setBlockCharFormat(format);
    }
    cursor.insertText(QtRunText(Text), format);
    cursor.endEditBlock();
}

TRichTextDocument FragmentToRichText(const QTextDocumentFragment& Fragment, const QTextDocument& Source) {
    // A scratch document with the source's default font and header reads the fragment's sizes,
    // offsets and tables exactly as the source would.
    QTextDocument copy;
    copy.setDefaultFont(Source.defaultFont());
    copy.setProperty(HeaderProperty, Source.property(HeaderProperty));
    QTextCursor(&copy).insertFragment(Fragment);
    return TextDocumentToRichText(copy);
}

void InsertRichText(QTextCursor& Cursor, const TRichTextDocument& Document) {
    QTextDocument built;
    // The caller's model is copied because building moves its kept bytes out.
    TRichTextDocument inserted = Document;
    if (Cursor.document()) {
        built.setDefaultFont(Cursor.document()->defaultFont());
        const QVariant header = Cursor.document()->property(HeaderProperty);
        // The target's preamble is handed to LeaveListTablesBehind, or an empty one when the
        // target has no header. With no document the call is skipped.
        LeaveListTablesBehind(inserted,
                              header.canConvert<TNotesDocumentHeader>() ? header.value<TNotesDocumentHeader>().Preamble : "");
    }
    RichTextToTextDocument(std::move(inserted), built);
    // The model is built into a scratch document and inserted as a fragment, so its formats and
    // kept objects arrive as one insertion.
    Cursor.insertFragment(QTextDocumentFragment(&built));
}

QString NotesKeptObjectText(const QTextFormat& Format) {
    return Format.hasProperty(PropKeptText) ? Format.stringProperty(PropKeptText) : QStringLiteral(" ");
}

void RegisterNotesKeptObjects(QTextDocument& Document) {
    QAbstractTextDocumentLayout* layout = Document.documentLayout();
    // The painter is registered once per layout. It is parented to the document, so Qt deletes it
    // along with the document.
    if (layout->handlerForObject(NotesKeptObjectType) == nullptr)
        layout->registerHandler(NotesKeptObjectType, new TNotesKeptObjectPainter(&Document));
}

std::size_t CountNotesKeptObjects(const QTextDocument& Document, int From, int To) {
    std::size_t count = 0;
    // Blocks are walked from the one holding From until one starts at or after To.
    for (QTextBlock block = Document.findBlock(From); block.isValid() && block.position() < To; block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(From, fragment.position());
            const int end = std::min(To, fragment.position() + fragment.length());
            // Only the part of each fragment inside [From, To) counts, and each kept object is one
            // character. For example, a kept fragment at position 10 of length 3, with From 11 and
            // To 20, adds 2.
            if (start < end && fragment.charFormat().objectType() == NotesKeptObjectType)
                count += static_cast<std::size_t>(end - start);
        }
    return count;
}

} // namespace pellion
