#pragma once
// What the chart widget draws besides plain graphs: a value container whose tail can be
// replaced from an index on, the markers of the line models as scatter styles, and two
// plottables of points that carry their own colour (stairs or segments coloured by their left
// point; event marks with upright captions).
// GUI thread only. The plottables draw only what was copied into them, never the line models,
// so a picture taken outside a replot (toPixmap, savePng) needs no chart lock.

#include "acquisition/core/series/UCommonPlotTypes.h"
#include "common/ui/UQtColor.h"
#include "rtl/UCmnTypes.h"

#include <qcustomplot.h>

#include <QColor>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdint>

namespace pellion {

// The marker of a line model as QCustomPlot draws it, filled with Color; ssNone for psNothing.
QCPScatterStyle ScatterStyleOf(TSeriesPointerStyle Style, const QColor& Color);

// One point of a line that colours its points: where it is, which value of the line it is
// (the container sorts by key), its colour and its marker.
struct TChartPoint {
    double key = 0;
    double value = 0;
    std::int32_t index = 0;
    QRgb color = 0;
    TSeriesPointerStyle style = TSeriesPointerStyle::psNothing;

    double sortKey() const { return key; }
    static TChartPoint fromSortKey(double SortKey) { return TChartPoint{SortKey, 0, 0, 0, TSeriesPointerStyle::psNothing}; }
    static bool sortKeyIsMainKey() { return true; }
    double mainKey() const { return key; }
    double mainValue() const { return value; }
    QCPRange valueRange() const { return QCPRange(value, value); }
};

// QCustomPlot's sorted container with a way to replace everything from an index on: the line
// models say from which entry they changed, and only that tail is copied again.
template <class DataType>
class TChartDataContainer : public QCPDataContainer<DataType> {
public:
    // Keeps entries below From, then holds NewCount entries: entry i (From <= i < NewCount) is
    // MakePoint(i). Points that arrive out of key order are sorted in.
    template <class F>
    void ReplaceFrom(int From, int NewCount, F&& MakePoint) {
        auto& data = this->mData;
        const int pre = this->mPreallocSize;
        From = std::clamp(From, 0, std::min(this->size(), NewCount));
        data.resize(pre + From);
        data.reserve(pre + NewCount);
        bool sorted = true;
        for (int i = From; i < NewCount; ++i) {
            DataType point = MakePoint(i);
            // NaN keys compare false both ways and may stay where they are.
            if (i > 0 && point.sortKey() < data.last().sortKey())
                sorted = false;
            data.append(point);
        }
        if (!sorted)
            this->sort();
    }
};

// Points with colours of their own, kept in a TChartDataContainer.
class TChartPointsPlottable : public QCPAbstractPlottable1D<TChartPoint> {
public:
    TChartPointsPlottable(QCPAxis* KeyAxis, QCPAxis* ValueAxis);

    TChartDataContainer<TChartPoint>& Points() { return *FPoints; }
    int PointCount() const { return mDataContainer->size(); }
    const TChartPoint& Point(int I) const { return *mDataContainer->at(I); }

    QCPRange getKeyRange(bool& FoundRange, QCP::SignDomain InSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& FoundRange, QCP::SignDomain InSignDomain = QCP::sdBoth,
                           const QCPRange& InKeyRange = QCPRange()) const override;

protected:
    void drawLegendIcon(QCPPainter* Painter, const QRectF& Rect) const override;
    // The markers of the points in [Begin, End), each in its own style and colour.
    void DrawMarkers(QCPPainter* Painter, int Begin, int End) const;
    QPointF PixelOf(const TChartPoint& Point) const;

private:
    TChartDataContainer<TChartPoint>* FPoints;  // the plottable's own container
};

// A line whose stairs or segments each take the colour of their left point (the set
// temperature: red while the controller was on, blue while off).
class TColoredPointsPlottable : public TChartPointsPlottable {
public:
    using TChartPointsPlottable::TChartPointsPlottable;

    void SetStairs(bool Value) { FStairs = Value; }
    bool Stairs() const { return FStairs; }
    void SetLineVisible(bool Value) { FLineVisible = Value; }
    void SetMarkersVisible(bool Value) { FMarkersVisible = Value; }

protected:
    void draw(QCPPainter* Painter) override;

private:
    bool FStairs = false;
    bool FLineVisible = true;
    bool FMarkersVisible = false;
};

// Event marks: no line, each point's marker in its colour and, above it, its caption.
class TEventMarksPlottable : public TChartPointsPlottable {
public:
    struct TMarksLook {
        int ArrowLength = 10;  // pixels between the marker and its caption
        int Angle = 90;        // degrees, counter-clockwise: 90 reads upward
        bool Transparent = true;
    };

    using TChartPointsPlottable::TChartPointsPlottable;

    // Captions by value index (empty: none), as the line gave them for this draw.
    QVector<QString>& Captions() { return FCaptions; }
    const QVector<QString>& Captions() const { return FCaptions; }
    void SetMarksLook(const TMarksLook& Value) { FLook = Value; }

protected:
    void draw(QCPPainter* Painter) override;

private:
    void DrawCaption(QCPPainter* Painter, const QPointF& At, const QString& Text) const;

    QVector<QString> FCaptions;
    TMarksLook FLook;
};

} // namespace pellion
