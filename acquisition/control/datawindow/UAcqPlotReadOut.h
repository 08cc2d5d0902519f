#pragma once
// The cursor read-out of the plots (and, with their own tables, of the service and setup
// windows): a value written with as many decimals as its axis' span makes useful, and the
// texts that go to the data window's status bar.
// Pure; thread-safe.

#include "rtl/DelphiRtl.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

// k = Round(log10 span) from KFrom to KTo: the thousands format with Decimals places.
struct TSpanFormatRule {
    std::int32_t KFrom = 0;
    std::int32_t KTo = 0;
    std::int32_t Decimals = 0;
};
using TSpanFormatTable = std::vector<TSpanFormatRule>;

// The plots' table: k 0-1 two decimals, 2 three, 3 two, 4 one, 5-7 none.
const TSpanFormatTable& PlotReadOutFormats();
// The sweep and decay charts' table (setup and service windows): k 0-1 four decimals, 2 three,
// 3 two, 4 one, 5-7 none.
const TSpanFormatTable& SweepReadOutFormats();

// Value by the span of its axis: a k the table lacks gives the general format with 8 digits;
// a span of 0 or below (or none) gives the general format with 12 digits, or the thousands
// format with 4 decimals when that is shorter.
std::string FormatBySpan(double Value, double Span, const TSpanFormatTable& Table, const TFormatSettings& Settings);

// What the read-out knows of the cursor and the plot.
struct TCursorReadOutInput {
    bool InPlot = false;  // the cursor lies in the plot rectangle
    double X = 0, Y1 = 0, Y2 = 0;
    double XSpan = 0, Y1Span = 0, Y2Span = 0;  // maximum - minimum of each axis
    bool LeftHasSeries = false, RightHasSeries = false;
    bool TimeFormatForX = true;  // X is a date-time difference shown as [h:]mm:ss
    std::string XLabel = "X", Y1Label = "Y1", Y2Label = "Y2";
};

// The texts in the order the status bar takes them; empty where nothing applies.
struct TCursorReadOut {
    std::string XText;
    std::string ExtraText;
    std::string Y2Text;
    std::string Y1Text;
};

TCursorReadOut CursorReadOut(const TCursorReadOutInput& In, const TSpanFormatTable& Table,
                             const TFormatSettings& Settings);

// The three status-bar panels of the sweep and decay charts: "X = ", "Y1 = " and "Y2 = " with
// each value by its axis' span (SweepReadOutFormats); an empty text for an axis without lines.
std::array<std::string, 3> SweepChartReadOut(double X, double XSpan, bool LeftHasSeries, double Y1, double Y1Span,
                                             bool RightHasSeries, double Y2, double Y2Span,
                                             const TFormatSettings& Settings);

} // namespace pellion
