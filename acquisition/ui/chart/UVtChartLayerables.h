#pragma once
// Two pieces the chart widget adds to QCustomPlot's layers: the zoom rectangle, driven by the
// widget's own mouse grammar instead of QCustomPlot's (which starts it on any button), and a
// layerable on the background layer that lets a plot paint before grid, lines and axes.
// GUI thread only.

#include <qcustomplot.h>

#include <functional>

class QMouseEvent;

namespace pellion {

// QCustomPlot's rubber band with its three steps open to the widget.
class TChartZoomRectangle : public QCPSelectionRect {
    Q_OBJECT

public:
    explicit TChartZoomRectangle(QCustomPlot* Plot);

    void Start(QMouseEvent* Event) { startSelection(Event); }
    void Move(QMouseEvent* Event) { moveSelection(Event); }
    void End(QMouseEvent* Event) { endSelection(Event); }
};

// Calls Paint on every replot, after the axis rectangle's background and before everything else.
class TChartBackgroundPainter : public QCPLayerable {
    Q_OBJECT

public:
    using TPaint = std::function<void(QCPPainter& Painter)>;

    TChartBackgroundPainter(QCustomPlot* Plot, TPaint Paint);

protected:
    void applyDefaultAntialiasingHint(QCPPainter* Painter) const override;
    void draw(QCPPainter* Painter) override;

private:
    TPaint FPaint;
};

} // namespace pellion
