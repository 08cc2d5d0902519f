/*
 * Sets up the zoom rectangle as a thin black outline with no fill, and makes the background
 * layerable draw antialiased, calling its paint function only when one was given.
 */
#include "acquisition/ui/chart/UVtChartLayerables.h"

namespace pellion {

TChartZoomRectangle::TChartZoomRectangle(QCustomPlot* Plot) : QCPSelectionRect(Plot) {
    setPen(QPen(Qt::black, 1, Qt::SolidLine));
    setBrush(Qt::NoBrush);
}

TChartBackgroundPainter::TChartBackgroundPainter(QCustomPlot* Plot, TPaint Paint)
    : QCPLayerable(Plot, QStringLiteral("background")), FPaint(std::move(Paint)) {}

void TChartBackgroundPainter::applyDefaultAntialiasingHint(QCPPainter* Painter) const {
    applyAntialiasingHint(Painter, true, QCP::aeOther);
}

void TChartBackgroundPainter::draw(QCPPainter* Painter) {
    if (FPaint)
        FPaint(*Painter);
}

} // namespace pellion
