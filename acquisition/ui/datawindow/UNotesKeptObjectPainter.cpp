/*
 * Measures and paints a kept object as its text, set inside a one-pixel dotted frame, using the
 * object's own character format.
 */
#include "acquisition/ui/datawindow/UNotesKeptObjectPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextCharFormat>

namespace pellion {

QSizeF TNotesKeptObjectPainter::intrinsicSize(QTextDocument*, int, const QTextFormat& Format) {
    const QFontMetricsF metrics(Format.toCharFormat().font());
    // The huge bounding rectangle stops the text from wrapping. The 4×2 pixels added match
    // drawObject's 2-pixel and 1-pixel insets on each side.
    const QRectF bounds(0, 0, 1e6, 1e6);
    return metrics.boundingRect(bounds, Qt::TextExpandTabs, NotesKeptObjectText(Format)).size() + QSizeF(4, 2);
}

void TNotesKeptObjectPainter::drawObject(QPainter* Painter, const QRectF& Rect, QTextDocument*, int,
                                         const QTextFormat& Format) {
    Painter->save();
    Painter->setFont(Format.toCharFormat().font());
    Painter->drawText(Rect.adjusted(2, 1, -2, -1), Qt::TextExpandTabs, NotesKeptObjectText(Format));
    Painter->setPen(QPen(Qt::gray, 1, Qt::DotLine));
    // Trimming one pixel from the right and bottom keeps the frame's edge inside Rect.
    Painter->drawRect(Rect.adjusted(0, 0, -1, -1));
    // Restoring the painter keeps this font and dotted pen from leaking into whatever the layout
    // draws next.
    Painter->restore();
}

} // namespace pellion
