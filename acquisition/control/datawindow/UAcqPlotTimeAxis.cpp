/*
 * Picks time-axis label steps from a fixed table of seconds and titles the time axis by its
 * maximum. It also writes value-axis labels as 0 when they lie within a ten-thousandth of the
 * range from zero.
 */
#include "acquisition/control/datawindow/UAcqPlotTimeAxis.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pellion {

namespace {

constexpr double plotTimeSecondsPerDay = 86400;

// The smallest of 1, 2 and 5 x 10^k that is not below Value.
double PlotTimeRoundUpTo125(double Value) {
    if (!(Value > 0) || !std::isfinite(Value))
        return 0;
    const double decade = std::pow(10.0, std::floor(std::log10(Value)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= Value * (1 - 1e-12))
            return m * decade;
    return 10 * decade;
}

} // namespace

double TimeStepFromTable(double CDays) {
    struct TRow { std::int64_t UpTo; double Seconds; };
    static constexpr std::array<TRow, 12> table{{{1, 1}, {5, 5}, {10, 10}, {15, 15}, {20, 20}, {30, 30},
                                                 {60, 60}, {120, 120}, {300, 300}, {600, 600},
                                                 {1200, 1200}, {1800, 1800}}};
    if (!std::isfinite(CDays) || CDays < 0)
        return 0;
    // Days become whole seconds, so each row covers counts up to its UpTo: 432 s falls in the 600
    // s row.
    const double seconds = std::nearbyint(CDays * plotTimeSecondsPerDay);
    for (const TRow& row : table)
        if (seconds <= double(row.UpTo))
            return row.Seconds / plotTimeSecondsPerDay;
    return 0;  // the chart's own step: its increment rounded to 1800 days is 0
}

double TimeAxisStepDays(double SpanDays, std::int32_t AxisPixels) {
    if (!(SpanDays > 0) || AxisPixels <= 0)
        return 0;
    // One hour on 600 pixels gives 0.0417 * 50 / 600 = 0.00347 days, which rounds up to 0.005 (432
    // s). That is below a quarter span of 0.0104, so the table gives 600 s.
    const double forSpacing = PlotTimeRoundUpTo125(SpanDays * 50 / AxisPixels);
    return TimeStepFromTable(std::min(forSpacing, SpanDays / 4));
}

std::string TimeAxisTitle(double AxisMaximumDays) {
    return AxisMaximumDays >= 1.0 / 24 ? "Time (h:m:s)" : "Time (Min:Sec)";
}

double NearZeroLabelValue(double Value, double RangeMin, double RangeMax) {
    if (RangeMin <= 0 && RangeMax >= 0 && std::fabs(Value) < (RangeMax - RangeMin) / 10000)
        return 0;
    return Value;
}

std::string AxisValueLabel(double Value, double RangeMin, double RangeMax, int Digits, const TFormatSettings& Settings) {
    return FloatToStrG(NearZeroLabelValue(Value, RangeMin, RangeMax), Digits, Settings);
}

} // namespace pellion
