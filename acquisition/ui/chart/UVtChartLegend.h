#pragma once
// A legend item of the chart widget: a check box that says whether the line is switched on,
// a 15-pixel symbol in the line's colour, pen and marker, and the line's title. An unchecked
// line keeps its item. A plot may paint a symbol of its own instead (the set temperature's
// two controller-state halves).
// GUI thread only. The item draws only what the widget copied into it, never the line model.

#include "acquisition/core/series/UCommonPlotTypes.h"

#include <qcustomplot.h>

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>

namespace pellion {

// What a plot may paint in place of the item's symbol: true when it painted.
using TLegendSymbolPainter = std::function<bool(QPainter& Painter, const QRectF& Symbol, const QString& Title)>;

class TChartLegendItem : public QCPPlottableLegendItem {
    Q_OBJECT

public:
    static constexpr int CheckBoxSize = 11;
    static constexpr int SymbolWidth = 15;

    struct TLook {
        bool Checked = true;
        QColor Color;
        bool PenVisible = true;
        TSeriesPointerStyle Marker = TSeriesPointerStyle::psNothing;  // psNothing: no marker
    };

    // SymbolPainter (may be null) outlives the item: the widget that owns both.
    TChartLegendItem(QCPLegend* Parent, QCPAbstractPlottable* Plottable, const TLegendSymbolPainter* SymbolPainter);

    const TLook& Look() const { return FLook; }
    void SetLook(const TLook& Look) { FLook = Look; }

    // Where the parts are drawn, in widget pixels (valid after a layout).
    QRect CheckBoxRect() const;
    QRectF SymbolRect() const;

protected:
    void draw(QCPPainter* Painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    void DrawCheckBox(QCPPainter& Painter) const;
    void DrawSymbol(QCPPainter& Painter) const;
    int TextLeft() const;

    TLook FLook;
    const TLegendSymbolPainter* FSymbolPainter;
};

} // namespace pellion
