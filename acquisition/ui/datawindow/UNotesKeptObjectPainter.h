#pragma once
// Draws what the notes keep without modelling it (a picture's or a table's text) inside a
// dotted frame, so the user sees where it stands and that it is not plain text.
// GUI thread only.

#include <QObject>
#include <QTextObjectInterface>

namespace pellion {

// The text a kept object shows (line breaks as new lines); a blank for one without text.
QString NotesKeptObjectText(const QTextFormat& Format);

class TNotesKeptObjectPainter : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* Document, int PosInDocument, const QTextFormat& Format) override;
    void drawObject(QPainter* Painter, const QRectF& Rect, QTextDocument* Document, int PosInDocument,
                    const QTextFormat& Format) override;
};

} // namespace pellion
