/*
 * Draws one legend row from left to right: a check box at the item's left edge, a symbol box after
 * a small gap, and the line's title after the legend's icon-text padding. All three parts are
 * placed from mRect and centred vertically on it. The draw step paints the check box, then the
 * symbol, clipped to its box. An optional symbol painter may take the symbol's place; otherwise
 * the look's pen line and marker are used. The title comes last. The size hint adds up the same
 * widths that the drawing uses, so the layout and the painted parts stay in step.
 */
#include "acquisition/ui/chart/UVtChartLegend.h"

#include "acquisition/ui/chart/UVtChartPlottables.h"

#include <QFontMetrics>

#include <algorithm>

namespace pellion {

namespace {

constexpr int legendGap = 4;          // between check box and symbol
constexpr int legendSymbolHeight = 14;

} // namespace

TChartLegendItem::TChartLegendItem(QCPLegend* Parent, QCPAbstractPlottable* Plottable,
                                   const TLegendSymbolPainter* SymbolPainter)
    : QCPPlottableLegendItem(Parent, Plottable), FSymbolPainter(SymbolPainter) {}

QRect TChartLegendItem::CheckBoxRect() const {
    // Integer halving: with a row centred at y = 20, the 11-pixel box starts at 20 - 5 = 15 and
    // covers rows 15 to 25.
    const int top = mRect.center().y() - CheckBoxSize / 2;
    return QRect(mRect.left(), top, CheckBoxSize, CheckBoxSize);
}

QRectF TChartLegendItem::SymbolRect() const {
    // The symbol starts 11 + 4 = 15 pixels right of the item's left edge. It is 15 pixels wide and
    // 14 high, centred on the row.
    const double left = mRect.left() + CheckBoxSize + legendGap;
    return QRectF(left, mRect.center().y() - legendSymbolHeight / 2.0, SymbolWidth, legendSymbolHeight);
}

int TChartLegendItem::TextLeft() const {
    // This must stay equal to the width sum in minimumOuterSizeHint, or the title is cut or leaves
    // a gap.
    return mRect.left() + CheckBoxSize + legendGap + SymbolWidth + mParentLegend->iconTextPadding();
}

void TChartLegendItem::draw(QCPPainter* Painter) {
    // An item without a plottable draws nothing.
    if (!mPlottable)
        return;
    DrawCheckBox(*Painter);
    Painter->save();
    // The 2-pixel margin lets a marker's pen overhang the box a little without painting over the
    // check box or the title. save/restore drop the clip again.
    Painter->setClipRect(SymbolRect().adjusted(-2, -2, 2, 2));
    // The built-in symbol is used when there is no painter, when the function is empty, or when
    // the painter returns false.
    if (!FSymbolPainter || !*FSymbolPainter || !(*FSymbolPainter)(*Painter, SymbolRect(), mPlottable->name()))
        DrawSymbol(*Painter);
    Painter->restore();
    Painter->setFont(getFont());
    Painter->setPen(QPen(getTextColor()));
    // The width is clamped at 0 so a squeezed item never gets a negative width. The +1 is needed
    // because QRect's right edge is inclusive.
    const QRect text(TextLeft(), mRect.top(), std::max(0, mRect.right() - TextLeft() + 1), mRect.height());
    // Never cut at the rectangle: a descender ("y" of "Decay") may reach a pixel below the
    // font's descent.
    Painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, mPlottable->name());
}

void TChartLegendItem::DrawCheckBox(QCPPainter& Painter) const {
    const QRect box = CheckBoxRect();
    Painter.setAntialiasing(false);
    Painter.setPen(QPen(QColor(0x70, 0x70, 0x70)));
    Painter.setBrush(Qt::white);
    // Shrunk by one pixel so the outline stays inside the 11 by 11 box.
    Painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (!FLook.Checked)
        return;
    Painter.setAntialiasing(true);
    Painter.setPen(QPen(Qt::black, 1.6));
    const QRectF b(box);
    // The tick is three points: from the left middle, down near the bottom, then up to the top
    // right.
    Painter.drawPolyline(QPolygonF({QPointF(b.left() + 2.5, b.center().y()), QPointF(b.left() + 4.5, b.bottom() - 3),
                                    QPointF(b.right() - 2.5, b.top() + 2.5)}));
}

void TChartLegendItem::DrawSymbol(QCPPainter& Painter) const {
    const QRectF symbol = SymbolRect();
    const double y = symbol.center().y();
    Painter.setAntialiasing(false);
    if (FLook.PenVisible) {
        Painter.setPen(QPen(FLook.Color, 2));
        Painter.drawLine(QLineF(symbol.left(), y, symbol.right(), y));
    }
    // psNothing maps to ssNone, so no marker is drawn.
    const QCPScatterStyle marker = ScatterStyleOf(FLook.Marker, FLook.Color);
    if (!marker.isNone()) {
        Painter.setAntialiasing(true);
        marker.applyTo(&Painter, marker.pen());
        marker.drawShape(&Painter, symbol.center());
    }
}

QSize TChartLegendItem::minimumOuterSizeHint() const {
    if (!mPlottable)
        return {};
    const QFontMetrics metrics(getFont());
    const QSize text = metrics.size(Qt::TextSingleLine, mPlottable->name());
    const int width = CheckBoxSize + legendGap + SymbolWidth + mParentLegend->iconTextPadding() + text.width();
    // The whole line with its descenders: the font's line spacing and a pixel below.
    const int height = std::max({text.height(), metrics.lineSpacing() + 1, legendSymbolHeight, CheckBoxSize});
    // Margins are added because this is the outer size that the legend lays out.
    return QSize(width + mMargins.left() + mMargins.right(), height + mMargins.top() + mMargins.bottom());
}

} // namespace pellion
