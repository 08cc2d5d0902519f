/*
 * Turns the line models' pointer styles into QCustomPlot scatter styles, and draws points that
 * carry their own colour and style from a TChartDataContainer. The base plottable creates that
 * container and keeps a typed pointer to it, so the widget can refill the tail with ReplaceFrom.
 * Each draw first finds the index range of the visible keys. The coloured line then draws
 * polylines that break at every non-finite point and at every colour change. Markers are drawn
 * over the lines. Event marks draw their markers first, then captions looked up by each point's
 * value index.
 */
#include "acquisition/ui/chart/UVtChartPlottables.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <cmath>
#include <optional>

namespace pellion {

namespace {

// Width of a marker in pixels, as the chart component's default pointer (4 each side).
constexpr double markerSize = 8;
// Custom paths are drawn scaled from a marker of size 6, centred on the point.
constexpr double pathHalf = 3;

// Corners are in pixels around the origin, and the path is closed back to the first corner.
QPainterPath PolygonPath(std::initializer_list<QPointF> Corners) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QVector<QPointF>(Corners)));
    path.closeSubpath();
    return path;
}

// Corners sit at 0, 60, ... 300 degrees on radius 3. The first is (3, 0), so two corners point
// left and right and the top and bottom edges are flat.
QPainterPath HexagonPath() {
    QPolygonF corners;
    for (int k = 0; k < 6; ++k) {
        const double a = M_PI / 3 * k;
        corners << QPointF(pathHalf * std::cos(a), pathHalf * std::sin(a));
    }
    QPainterPath path;
    path.addPolygon(corners);
    path.closeSubpath();
    return path;
}

// A point with a NaN or infinite key or value breaks the line and gets no marker or caption.
bool IsNumber(const TChartPoint& P) { return std::isfinite(P.key) && std::isfinite(P.value); }

} // namespace

// psRectangle and psVisual both give a square. psSmallDot is a 2-pixel disc, and psDonut is an
// unfilled circle. psNothing falls through to ssNone.
QCPScatterStyle ScatterStyleOf(TSeriesPointerStyle Style, const QColor& Color) {
    using S = TSeriesPointerStyle;
    const QPen pen(Color);
    const QBrush fill(Color);
    const auto shape = [&](QCPScatterStyle::ScatterShape Shape, double Size = markerSize) {
        return QCPScatterStyle(Shape, pen, fill, Size);
    };
    const auto path = [&](const QPainterPath& Path) { return QCPScatterStyle(Path, pen, fill, markerSize); };
    switch (Style) {
    case S::psRectangle:
    case S::psVisual: return shape(QCPScatterStyle::ssSquare);
    case S::psCircle: return shape(QCPScatterStyle::ssCircle);
    case S::psTriangle: return shape(QCPScatterStyle::ssTriangle);
    case S::psDownTriangle: return shape(QCPScatterStyle::ssTriangleInverted);
    case S::psCross: return shape(QCPScatterStyle::ssPlus);
    case S::psDiagCross: return shape(QCPScatterStyle::ssCross);
    case S::psStar: return shape(QCPScatterStyle::ssStar);
    case S::psDiamond: return shape(QCPScatterStyle::ssDiamond);
    case S::psSmallDot: return shape(QCPScatterStyle::ssDisc, 2);
    case S::psLeftTriangle:
        return path(PolygonPath({{-pathHalf, 0}, {pathHalf, -pathHalf}, {pathHalf, pathHalf}}));
    case S::psRightTriangle:
        return path(PolygonPath({{pathHalf, 0}, {-pathHalf, -pathHalf}, {-pathHalf, pathHalf}}));
    case S::psHexagon: return path(HexagonPath());
    case S::psDonut: return QCPScatterStyle(QCPScatterStyle::ssCircle, pen, Qt::NoBrush, markerSize);
    case S::psNothing: break;
    }
    return QCPScatterStyle(QCPScatterStyle::ssNone);
}

// ---- TChartPointsPlottable

TChartPointsPlottable::TChartPointsPlottable(QCPAxis* KeyAxis, QCPAxis* ValueAxis)
    : QCPAbstractPlottable1D<TChartPoint>(KeyAxis, ValueAxis) {
    // The shared pointer in mDataContainer owns the container. FPoints is a typed pointer to the
    // same object, so Points() can reach ReplaceFrom.
    QSharedPointer<TChartDataContainer<TChartPoint>> own(new TChartDataContainer<TChartPoint>);
    FPoints = own.data();
    mDataContainer = own;
}

QCPRange TChartPointsPlottable::getKeyRange(bool& FoundRange, QCP::SignDomain InSignDomain) const {
    // Autoscaling reads the extents from the container.
    return mDataContainer->keyRange(FoundRange, InSignDomain);
}

QCPRange TChartPointsPlottable::getValueRange(bool& FoundRange, QCP::SignDomain InSignDomain,
                                              const QCPRange& InKeyRange) const {
    return mDataContainer->valueRange(FoundRange, InSignDomain, InKeyRange);
}

void TChartPointsPlottable::drawLegendIcon(QCPPainter* Painter, const QRectF& Rect) const {
    // A plain line in the pen colour.
    Painter->setPen(pen());
    Painter->drawLine(QLineF(Rect.left(), Rect.center().y(), Rect.right(), Rect.center().y()));
}

QPointF TChartPointsPlottable::PixelOf(const TChartPoint& Point) const { return coordsToPixels(Point.key, Point.value); }

void TChartPointsPlottable::DrawMarkers(QCPPainter* Painter, int Begin, int End) const {
    applyScattersAntialiasingHint(Painter);
    // Neighbours mostly share a look: the style is built again only when it changes.
    std::optional<std::pair<TSeriesPointerStyle, QRgb>> current;
    QCPScatterStyle style;
    for (int i = Begin; i < End; ++i) {
        const TChartPoint& p = Point(i);
        if (p.style == TSeriesPointerStyle::psNothing || !IsNumber(p))
            continue;
        // The style is rebuilt only when the style or colour changes. For example, 100 red squares
        // followed by 100 blue squares build the style twice.
        if (!current || current->first != p.style || current->second != p.color) {
            current.emplace(p.style, p.color);
            style = ScatterStyleOf(p.style, QColor::fromRgb(p.color));
            style.applyTo(Painter, pen());
        }
        style.drawShape(Painter, PixelOf(p));
    }
}

// ---- TColoredPointsPlottable

void TColoredPointsPlottable::draw(QCPPainter* Painter) {
    // Without axes or points there is nothing to draw.
    if (!mKeyAxis || !mValueAxis || PointCount() == 0)
        return;
    const int begin = findBegin(mKeyAxis->range().lower);
    const int end = findEnd(mKeyAxis->range().upper);
    // At least two indices are needed for one segment.
    if (FLineVisible && end - begin >= 2) {
        applyDefaultAntialiasingHint(Painter);
        Painter->setBrush(Qt::NoBrush);
        QVector<QPointF> run;
        QRgb runColor = 0;
        const auto flush = [&] {
            // A run of fewer than two points draws nothing. Every call still empties the run.
            if (run.size() >= 2) {
                QPen pen = this->pen();
                pen.setColor(QColor::fromRgb(runColor));
                Painter->setPen(pen);
                Painter->drawPolyline(run.constData(), int(run.size()));
            }
            run.clear();
        };
        for (int i = begin; i + 1 < end; ++i) {
            const TChartPoint& left = Point(i);
            const TChartPoint& right = Point(i + 1);
            // For points A, B, NaN, C, D this draws A–B and C–D.
            if (!IsNumber(left) || !IsNumber(right)) {
                flush();
                continue;
            }
            // A run restarts at the point where the colour changes, so runs join. For colours red
            // A, blue B, blue C, the segment A–B is red and B–C is blue.
            if (!run.isEmpty() && left.color != runColor)
                flush();
            if (run.isEmpty()) {
                runColor = left.color;
                run.append(PixelOf(left));
            }
            // A stair holds the left value up to the right point, then rises: both in the colour
            // of the stretch the left point opened.
            if (FStairs)
                run.append(coordsToPixels(right.key, left.value));
            run.append(PixelOf(right));
        }
        // Draws the last open run.
        flush();
    }
    if (FMarkersVisible)
        DrawMarkers(Painter, begin, end);
}

// ---- TEventMarksPlottable

void TEventMarksPlottable::draw(QCPPainter* Painter) {
    if (!mKeyAxis || !mValueAxis || PointCount() == 0)
        return;
    const int begin = findBegin(mKeyAxis->range().lower);
    const int end = findEnd(mKeyAxis->range().upper);
    // Markers are drawn first so the captions lie over them.
    DrawMarkers(Painter, begin, end);
    applyDefaultAntialiasingHint(Painter);
    // Captions run on past the plot's top, as the chart component's marks do, up to the edge
    // of the widget: on a short plot the end of an upright caption still reads.
    if (mParentPlot)
        Painter->setClipRect(mParentPlot->viewport());
    for (int i = begin; i < end; ++i) {
        const TChartPoint& p = Point(i);
        // Index is the value index that CopyLine stored, so it picks the caption given for that
        // value. An index out of range, an empty caption, or a non-finite point is skipped.
        if (p.index < 0 || p.index >= FCaptions.size() || FCaptions[p.index].isEmpty() || !IsNumber(p))
            continue;
        DrawCaption(Painter, PixelOf(p), FCaptions[p.index]);
    }
}

// The caption starts ArrowLength above the point and runs along Angle (upward at 90 degrees),
// centred across its own height on that line.
void TEventMarksPlottable::DrawCaption(QCPPainter* Painter, const QPointF& At, const QString& Text) const {
    const QFont font = mParentPlot ? mParentPlot->font() : QFont();
    const QFontMetricsF metrics(font);
    Painter->save();
    Painter->setFont(font);
    // The y offset is subtracted because pixel y grows downward. With Angle 90 and ArrowLength 10,
    // the origin ends up 10 pixels straight above the point.
    const double a = FLook.Angle * M_PI / 180;
    Painter->translate(At.x() + FLook.ArrowLength * std::cos(a), At.y() - FLook.ArrowLength * std::sin(a));
    // Qt rotates clockwise on screen, so the angle is negated. At 90 degrees the text reads from
    // bottom to top.
    Painter->rotate(-FLook.Angle);
    const QRectF box(0, -metrics.height() / 2, metrics.horizontalAdvance(Text), metrics.height());
    if (!FLook.Transparent) {
        Painter->setPen(QPen(Qt::black));
        Painter->setBrush(QColor(255, 255, 225));
        Painter->drawRect(box.adjusted(-2, 0, 2, 0));
    }
    Painter->setPen(QPen(Qt::black));
    // The baseline is set so the glyphs are centred on the line. With ascent 12 and descent 3, the
    // baseline is at 4.5, and the glyphs span -7.5 to 7.5.
    Painter->drawText(QPointF(0, (metrics.ascent() - metrics.descent()) / 2), Text);
    // Undoes the translation, rotation and font for the next caption.
    Painter->restore();
}

} // namespace pellion
