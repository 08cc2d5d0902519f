#pragma once
// The plots' automatic axes: the data extent over the series whose lines are shown, and the
// margin rule that keeps each axis a little wider than its data. The time axis moves only when
// the data leave it (or it grew a margin too wide); the value axes refit at every refresh.
// Pure, except GetDataExtent, which reads the series' extremes under their attribute locks.

#include "acquisition/core/series/UFastVtSeries.h"

namespace pellion {

// The union of the shown series' extremes; an Exists flag is set by the first contributor.
struct TPlotDataExtent {
    double MinX = 0, MaxX = 0, MinY1 = 0, MaxY1 = 0, MinY2 = 0, MaxY2 = 0;
    bool XExists = false, Y1Exists = false, Y2Exists = false;
};

// Over the series that hold values: X from those with a Y1 or Y2 line included, Y1 from those
// with a Y1 line included, Y2 likewise.
TPlotDataExtent GetDataExtent(const TFastVtSeriesList& Series);

struct TAxisScaleRule {
    double Increment = 1;           // the smallest margin, in shown units
    bool NegativeTolerance = true;  // value axes: refit at every refresh
    // The axis holds no range of the data's yet (a new plot, or one reset): its range is the
    // widget's default, which says nothing of the data, so both ends are set from the data.
    bool Start = false;
};

// The margin: the increment or 5 % of the data span, whichever is larger.
double AxisMargin(double DataMin, double DataMax, double Increment);

// Resets AxisMin and AxisMax where the rule asks; true when either changed.
bool AutoScaleAxis(double DataMin, double DataMax, const TAxisScaleRule& Rule, double& AxisMin, double& AxisMax);

} // namespace pellion
