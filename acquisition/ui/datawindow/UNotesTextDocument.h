#pragma once
// The notes' rich-text model in Qt's text document and back. Paragraphs become blocks (with
// alignment, indents and a disc list for bullets; a numbered item keeps its list beside the
// label it shows as text), runs become fragments, line breaks U+2028.
// The model's exact values (font family and character set, indents in twips, the offset in
// half points) ride along as user properties, so a round trip never drifts. What the model
// keeps without modelling it (pictures, fields, tables) becomes one object character each,
// drawn as the text it shows, that the way back restores untouched; a deleted one is gone.
// GUI thread only (a document belongs to its thread).

#include "platform/RichText.h"

#include <QMetaType>
#include <QTextCharFormat>
#include <QTextFormat>

#include <climits>
#include <cstddef>

class QTextCursor;
class QTextDocument;
class QTextDocumentFragment;

namespace pellion {

// The object type of a kept run or paragraph in the document.
constexpr int NotesKeptObjectType = QTextFormat::UserObject + 0x4E;

// Replaces Target's content by Document. Build into a detached document and set it on the
// editor afterwards: a shown editor lays out again after every insert.
// Returns the kept objects it made.
std::size_t RichTextToTextDocument(const TRichTextDocument& Document, QTextDocument& Target);
// The same, taking the kept bytes over from Document instead of copying them.
std::size_t RichTextToTextDocument(TRichTextDocument&& Document, QTextDocument& Target);
// What Source holds, in the model's terms: pictures and objects of other kinds are left out,
// tables of Qt's own become their cells' paragraphs.
TRichTextDocument TextDocumentToRichText(const QTextDocument& Source);

// What text added at the end gets (the model's FormatAt the end), and a paragraph added there
// as the model's AppendParagraph adds it: read from and written to the last block only.
TRichCharFormat EndRichCharFormat(const QTextDocument& Source);
void AppendRichParagraph(QTextDocument& Target, const std::string& Text, const TRichCharFormat& Format);

// What Fragment (taken from Source) holds, with Source's kept tables.
TRichTextDocument FragmentToRichText(const QTextDocumentFragment& Fragment, const QTextDocument& Source);
// Inserts Document at Cursor, formatted as it is (built detached, then inserted at once); its
// lists as LeaveListTablesBehind for the target's header.
void InsertRichText(QTextCursor& Cursor, const TRichTextDocument& Document);

// A run's format in the document's terms and back; DefaultPointSize stands for HalfPoints 0.
QTextCharFormat ToTextCharFormat(const TRichCharFormat& Format, double DefaultPointSize);
TRichCharFormat ToRichCharFormat(const QTextCharFormat& Format, double DefaultPointSize);
// Sets only the vertical offset (half points; 0 clears it) on Format.
void SetTextCharOffset(QTextCharFormat& Format, std::int32_t OffsetHalfPoints, double DefaultPointSize);

// Lets a shown document draw its kept objects (their text in a dotted frame).
void RegisterNotesKeptObjects(QTextDocument& Document);
// The kept objects in the characters from From up to To.
std::size_t CountNotesKeptObjects(const QTextDocument& Document, int From = 0, int To = INT_MAX);

} // namespace pellion

Q_DECLARE_METATYPE(pellion::TRichRun)
Q_DECLARE_METATYPE(pellion::TRichParagraph)
Q_DECLARE_METATYPE(pellion::TRichNumbering)
