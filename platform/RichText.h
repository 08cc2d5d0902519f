#pragma once
// Rich text without a window, in place of the rich-edit control: a document of paragraphs and
// runs, and an RTF reader and writer for what the notes and their editor use (paragraphs, line
// breaks, tabs, bold, italic, underline, strike-out, fonts and sizes, colours, alignment,
// bullets, super- and subscript offsets). What the document does not model (pictures, tables,
// fields, objects, style sheets, unknown destinations) it carries as opaque RTF that the writer
// puts back byte for byte in place, so an edit changes only what it adds. The notes window
// converts the document to and from its toolkit's own; the notes edit it headless.
// Not thread-safe: a document belongs to one thread at a time; the functions are pure.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellion {

// RTF that cannot be read: binary data running past the end, groups nested beyond reason.
class ERichTextError : public Exception {
public:
    using Exception::Exception;
};

// A break inside a paragraph (\line), held in a run's text as the rich-edit control holds it.
constexpr char RichLineBreak = '\v';

enum class TRichAlignment { raLeft, raRight, raCenter, raJustify };
enum class TRichFontFamily { ffNil, ffRoman, ffSwiss, ffModern, ffScript, ffDecor, ffTech, ffBidi };

struct TFontStyles {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    friend bool operator==(const TFontStyles&, const TFontStyles&) = default;
};

struct TRichFont {
    std::string Name;  // empty: no font table named one
    TRichFontFamily Family = TRichFontFamily::ffNil;
    std::int32_t Charset = 0;
    friend bool operator==(const TRichFont&, const TRichFont&) = default;
};

struct TRichColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    friend bool operator==(const TRichColor&, const TRichColor&) = default;
};

struct TRichCharFormat {
    TFontStyles Style;
    TRichFont Font;
    std::int32_t HalfPoints = 0;       // font size in half points; 0: not given (the viewer's default)
    std::optional<TRichColor> Color;   // empty: the automatic colour
    std::int32_t Offset = 0;           // vertical offset in half points: > 0 raised, < 0 lowered
    friend bool operator==(const TRichCharFormat&, const TRichCharFormat&) = default;
};

struct TRichRun {
    std::string Text;  // UTF-8, without CR or LF; tabs and RichLineBreak kept
    TRichCharFormat Format;
    // Not empty: a group the document does not model (picture, field, object), written as these
    // 7-bit bytes; Text is what it shows (a link's words), never split, joined or edited.
    std::string Opaque;
    friend bool operator==(const TRichRun&, const TRichRun&) = default;
};

// A paragraph of a numbered list, which the document does not number itself: kept as the list
// it is in, so that word processors and the rich-edit control number it again.
struct TRichNumbering {
    // \lsN: its list in the document's list tables (kept in the preamble); 0: none. Only with a
    // label: without list text a reader shows what the list's level says, a bullet or nothing.
    // A bullet paragraph keeps its list and level alone (no label, no \pn): a level of a list
    // whose other levels number, which readers of lists nest under the numbered items.
    std::int32_t List = 0;
    std::int32_t Level = 0;  // \ilvlN
    std::string Pn;          // the rich-edit control's numbering: its {\*\pn...} group, 7-bit
    // The number as its list text showed it: the start of the paragraph's text, which the writer
    // puts back as list text (other readers show their own number there).
    std::string Label;
    friend bool operator==(const TRichNumbering&, const TRichNumbering&) = default;

    bool Empty() const { return List == 0 && Pn.empty(); }
};

struct TRichParagraph {
    TRichAlignment Alignment = TRichAlignment::raLeft;
    bool Bullet = false;
    // Not empty: the paragraph is an item of that numbered list while its text starts with the
    // label (and it has no bullet); the number stays with the text it numbers.
    TRichNumbering Numbering;
    std::int32_t FirstIndent = 0;  // twips, relative to LeftIndent
    std::int32_t LeftIndent = 0;   // twips
    // A word processor's paragraph style (\sN, 0: its normal one) and outline level (\outlinelevelN,
    // -1: body text): what makes a heading a heading there. Text added after the paragraph
    // starts body text.
    std::int32_t Style = 0;
    std::int32_t OutlineLevel = -1;
    std::vector<TRichRun> Runs;
    TRichCharFormat MarkFormat;    // of the paragraph mark: what an empty paragraph shows
    // Not empty: a block the document does not model (a table), written as these 7-bit bytes
    // from the plain format, led by the words of the character state it started in; MarkFormat
    // is that state's format, Runs what it shows (cells apart by tabs, rows by breaks).
    // Text inserted in it goes into paragraphs of its own before or after it.
    std::string Opaque;
    friend bool operator==(const TRichParagraph&, const TRichParagraph&) = default;

    std::string Text() const;
    // An item of its numbering: one kept, no bullet, and the label at the start of its own text.
    bool Numbered() const;
    // A bullet at a level of a word processor's list of the document.
    bool ListedBullet() const { return Bullet && Opaque.empty() && Numbering.List != 0; }
};

// Positions count UTF-16 units, as the rich-edit control counts characters, and one for each
// break between paragraphs.
struct TRichNumberedFont {
    std::int32_t Number = 0;
    TRichFont Font;
    friend bool operator==(const TRichNumberedFont&, const TRichNumberedFont&) = default;
};

// The tables that opaque RTF refers to by number: kept with their numbers, and completed with
// what the runs use (CompleteRichTables) before they are written.
struct TRichTables {
    std::vector<TRichNumberedFont> Fonts;
    std::vector<std::optional<TRichColor>> Colors;  // entry 0 stands for the automatic colour
    friend bool operator==(const TRichTables&, const TRichTables&) = default;
};

struct TRichTextDocument {
    std::vector<TRichParagraph> Paragraphs;
    TRichTables Tables;
    std::int32_t CodePage = 1252;   // \ansicpg: what opaque 8-bit text means
    std::int32_t DefaultFont = 0;   // \deff
    std::string Preamble;           // groups of the header the document does not model (style sheet, lists, info)
    friend bool operator==(const TRichTextDocument&, const TRichTextDocument&) = default;

    std::int64_t Length() const;
    std::string PlainText() const;  // paragraphs joined by CR LF
    // What typing at Pos gets: the character before it in its paragraph, else the first one
    // after it, else the paragraph mark's format.
    TRichCharFormat FormatAt(std::int64_t Pos) const;
    // Inserts Text at Pos (-1 or beyond the end: the end); CR LF, CR and LF break the paragraph,
    // the new paragraphs keep the broken one's alignment and bullet, not its number. At the start
    // of a numbered paragraph text goes after its label, as the rich-edit control, whose numbers
    // are no text, puts it; whole paragraphs of it go before the item.
    void Insert(std::int64_t Pos, std::string_view Text, const TRichCharFormat& Format);
    // Text as a new last paragraph (the only one of an empty document), as Insert at the end
    // after a break adds it.
    void AppendParagraph(std::string_view Text, const TRichCharFormat& Format);
    // Inserts Other at Pos keeping its formatting: its first paragraph continues the text before
    // Pos, its last one runs on into the text after Pos. What it names by number comes along as
    // AdoptRichNumbers brings it.
    void InsertDocument(std::int64_t Pos, const TRichTextDocument& Other);
    // Adjacent runs of one format become one; empty runs go; a numbering whose label no longer
    // starts its paragraph's text (or beside a bullet) goes.
    void Normalize();
};

// Other as it goes into Target, which takes in what Other names by number: every font and
// colour its kept bytes (tables, fields, numbering groups, list levels) name gets the number
// of the same font or colour in Target's tables (added where missing), and every list of its
// items and kept bytes becomes a list of Target's own, copied under new numbers, so that it
// numbers as it did in Other and goes on from no list of Target's. Items of the rich-edit
// control's numbering get such a list too, from their number: readers of lists number all of
// a document's \pn items as one list. A list Other's tables do not describe is left behind
// (as LeaveListTablesBehind).
TRichTextDocument AdoptRichNumbers(TRichTextDocument& Target, const TRichTextDocument& Other);

// Document's items as they go into a document of Preamble: where Preamble holds other list
// tables than Document's, a word processor's list number would name one of them, and its items
// keep only the rich-edit control's numbering, which needs no table (else their numbers are text).
void LeaveListTablesBehind(TRichTextDocument& Document, std::string_view Preamble);

// The font the bullet character is drawn from, as the rich-edit control writes it.
TRichFont RichBulletFont();

// The document's tables with every font and colour its runs use (and Symbol for bullets)
// added after the kept ones: what the writer writes and the reader keeps.
TRichTables CompleteRichTables(const TRichTextDocument& Document);

// RTF when the text starts with "{\rtf", otherwise plain text with a paragraph per line.
// 8-bit text is decoded by the font's character set, else by \ansicpg (\mac, \pc, \pca).
// Raises ERichTextError for RTF that cannot be read (binary data running past the end).
TRichTextDocument ReadRichText(std::string_view Text);
// 7-bit RTF: under an ANSI font of a Windows-1252 document characters of Windows-1252 as \'xx,
// every other one as \uN with a "?" fallback, so the text survives single-byte storage whole.
std::string WriteRichText(const TRichTextDocument& Document);

// Bytes of the UTF-8 sequence that starts with Lead (document texts are valid UTF-8).
std::size_t Utf8SequenceBytes(unsigned char Lead);

// What a rich-edit control's line list is: the saved text split at its line breaks.
TRichTextDocument ReadRichTextLines(const TStringArray& Lines);
TStringArray WriteRichTextLines(const TRichTextDocument& Document);

// A string list's text and back: every line followed by CR LF; lines end at CR LF, CR or LF,
// and a break at the very end adds no empty line.
std::string JoinTextLines(const TStringArray& Lines);
TStringArray SplitTextLines(std::string_view Text);

} // namespace pellion
