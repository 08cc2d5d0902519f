/*
 * Formats cursor read-out values with a decimal count chosen from the order of magnitude of the
 * axis span, using one of two fixed tables. It also builds the status-bar texts for the data
 * window's plots and for the sweep charts. CursorReadOut and SweepChartReadOut both hand each
 * number to FormatBySpan.
 */
#include "acquisition/control/datawindow/UAcqPlotReadOut.h"

#include "common/UCmnUtil.h"

#include <cmath>

namespace pellion {

const TSpanFormatTable& PlotReadOutFormats() {
    static const TSpanFormatTable table{{0, 1, 2}, {2, 2, 3}, {3, 3, 2}, {4, 4, 1}, {5, 7, 0}};
    return table;
}

const TSpanFormatTable& SweepReadOutFormats() {
    static const TSpanFormatTable table{{0, 1, 4}, {2, 2, 3}, {3, 3, 2}, {4, 4, 1}, {5, 7, 0}};
    return table;
}

std::string FormatBySpan(double Value, double Span, const TSpanFormatTable& Table, const TFormatSettings& Settings) {
    // The negated comparison sends a NaN span here as well as infinite ones.
    if (!(Span > 0) || !std::isfinite(Span)) {
        std::string general = FloatToStrG(Value, 12, Settings);
        std::string thousands = FloatToStrN(Value, 4, Settings);
        return thousands.size() < general.size() ? thousands : general;
    }
    // k is log10 of the span rounded to nearest: a span of 350 gives 2.54, so k is 3 and the plot
    // table gives two decimals. A span of 0.05 gives k = -1, which no row covers, so the general
    // format below applies.
    const double k = std::nearbyint(std::log10(Span));
    for (const TSpanFormatRule& rule : Table)
        if (k >= rule.KFrom && k <= rule.KTo)
            return FloatToStrN(Value, rule.Decimals, Settings);
    return FloatToStrG(Value, 8, Settings);
}

TCursorReadOut CursorReadOut(const TCursorReadOutInput& In, const TSpanFormatTable& Table,
                             const TFormatSettings& Settings) {
    TCursorReadOut out;
    // Outside the plot, or with no series on either axis, every text stays empty.
    if (!In.InPlot || !(In.LeftHasSeries || In.RightHasSeries))
        return out;
    out.XText = In.TimeFormatForX ? "Time = " + DaysToHMSStr(In.X)
                                  : In.XLabel + " = " + FormatBySpan(In.X, In.XSpan, Table, Settings);
    if (In.LeftHasSeries)
        out.Y1Text = In.Y1Label + " = " + FormatBySpan(In.Y1, In.Y1Span, Table, Settings);
    if (In.RightHasSeries)
        out.Y2Text = In.Y2Label + " = " + FormatBySpan(In.Y2, In.Y2Span, Table, Settings);
    return out;
}

std::array<std::string, 3> SweepChartReadOut(double X, double XSpan, bool LeftHasSeries, double Y1, double Y1Span,
                                             bool RightHasSeries, double Y2, double Y2Span,
                                             const TFormatSettings& Settings) {
    std::array<std::string, 3> panels;
    panels[0] = "X = " + FormatBySpan(X, XSpan, SweepReadOutFormats(), Settings);
    if (LeftHasSeries)
        panels[1] = "Y1 = " + FormatBySpan(Y1, Y1Span, SweepReadOutFormats(), Settings);
    if (RightHasSeries)
        panels[2] = "Y2 = " + FormatBySpan(Y2, Y2Span, SweepReadOutFormats(), Settings);
    return panels;
}

} // namespace pellion
