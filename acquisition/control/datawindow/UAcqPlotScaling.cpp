/*
 * Finds the extent of the series whose lines are included and fits each axis around it with a
 * margin. The sign of the tolerance decides whether an axis refits each refresh or only when the
 * data leave it.
 */
#include "acquisition/control/datawindow/UAcqPlotScaling.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

void WidenPlotExtent(bool& Exists, double& Min, double& Max, double NewMin, double NewMax) {
    if (!Exists) {
        Min = NewMin;
        Max = NewMax;
        Exists = true;
        return;
    }
    Min = std::min(Min, NewMin);
    Max = std::max(Max, NewMax);
}

} // namespace

TPlotDataExtent GetDataExtent(const TFastVtSeriesList& Series) {
    TPlotDataExtent e;
    for (TFastVtSeries* s : Series) {
        // A null series or one without points adds nothing, so an extent whose Exists flag stays
        // false keeps its zeros.
        if (!s || s->Count() <= 0)
            continue;
        const bool y1 = s->IsY1SeriesIncluded();
        const bool y2 = s->IsY2SeriesIncluded();
        if (y1 || y2)
            WidenPlotExtent(e.XExists, e.MinX, e.MaxX, s->MinX(), s->MaxX());
        if (y1)
            WidenPlotExtent(e.Y1Exists, e.MinY1, e.MaxY1, s->MinY1(), s->MaxY1());
        if (y2)
            WidenPlotExtent(e.Y2Exists, e.MinY2, e.MaxY2, s->MinY2(), s->MaxY2());
    }
    return e;
}

double AxisMargin(double DataMin, double DataMax, double Increment) {
    return std::max(Increment, 0.05 * (DataMax - DataMin));
}

bool AutoScaleAxis(double DataMin, double DataMax, const TAxisScaleRule& Rule, double& AxisMin, double& AxisMax) {
    if (!std::isfinite(DataMin) || !std::isfinite(DataMax))
        return false;  // a series without a finite value gives no extent to follow
    // Data from 0 to 100 with increment 1 give g = max(1, 5) = 5, a fitted range of -5 to 105, and
    // t = 0.0005, negated for value axes.
    const double g = AxisMargin(DataMin, DataMax, Rule.Increment);
    const double t = Rule.NegativeTolerance ? -g / 10000 : g / 10000;
    bool changed = false;
    if (Rule.Start) {
        changed = AxisMax != DataMax + g || AxisMin != DataMin - g;
        AxisMax = DataMax + g;
        AxisMin = DataMin - g;
        return changed;
    }
    // With positive t, that axis stays until the data pass 105.0005 or it sits above DataMax +
    // 5.0005. With negative t the second test holds even at an exact fit, so the end is rewritten
    // every call and changed reports only a different value.
    if (DataMax > AxisMax + t || AxisMax > DataMax + g + t) {
        changed = changed || AxisMax != DataMax + g;
        AxisMax = DataMax + g;
    }
    if (DataMin < AxisMin - t || AxisMin < DataMin - g - t) {
        changed = changed || AxisMin != DataMin - g;
        AxisMin = DataMin - g;
    }
    return changed;
}

} // namespace pellion
