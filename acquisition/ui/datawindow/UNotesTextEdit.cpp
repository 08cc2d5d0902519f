/*
 * Gives the notes editor a clipboard in the notes' rich-text model. A paste prefers "text/rtf"
 * read by the RTF reader; otherwise it reduces HTML or plain text to the model through a detached
 * QTextDocument, then inserts the result at the cursor as one undo step. A copy adds the
 * selection, written as RTF, beside whatever QTextEdit already offers.
 */
#include "acquisition/ui/datawindow/UNotesTextEdit.h"

#include "acquisition/ui/datawindow/UNotesTextDocument.h"
#include "common/ui/UHandlerGuard.h"

#include <QMimeData>
#include <QTextDocumentFragment>

namespace pellion {

namespace {

const QString RtfMimeType = QStringLiteral("text/rtf");

TRichTextDocument PastedDocument(const QMimeData& Source, const QFont& DefaultFont) {
    if (Source.hasFormat(RtfMimeType))
        return ReadRichText(Source.data(RtfMimeType).toStdString());
    // A detached scratch document, so parsing the HTML lays nothing out in the editor. It is given
    // the editor's default font.
    QTextDocument reduced;
    reduced.setDefaultFont(DefaultFont);
    if (Source.hasHtml())
        reduced.setHtml(Source.html());
    else
        reduced.setPlainText(Source.text());
    return TextDocumentToRichText(reduced);
}

} // namespace

bool TNotesTextEdit::canInsertFromMimeData(const QMimeData* Source) const {
    return Source->hasFormat(RtfMimeType) || QTextEdit::canInsertFromMimeData(Source);
}

void TNotesTextEdit::insertFromMimeData(const QMimeData* Source) {
    if (isReadOnly() || Source == nullptr)
        return;
    // Unreadable RTF on the clipboard is told to the user and pastes nothing.
    RunGuarded([&] {
        const TRichTextDocument pasted = PastedDocument(*Source, document()->defaultFont());
        QTextCursor cursor = textCursor();
        // One edit block, so a single undo removes the whole paste.
        cursor.beginEditBlock();
        InsertRichText(cursor, pasted);
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
    });
}

QMimeData* TNotesTextEdit::createMimeDataFromSelection() const {
    QMimeData* data = QTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    // Only a non-empty selection gets RTF. FragmentToRichText also takes the whole document so
    // that the document's kept tables come along.
    if (data && cursor.hasSelection()) {
        const std::string rtf = WriteRichText(FragmentToRichText(cursor.selection(), *document()));
        data->setData(RtfMimeType, QByteArray::fromStdString(rtf));
    }
    return data;
}

} // namespace pellion
