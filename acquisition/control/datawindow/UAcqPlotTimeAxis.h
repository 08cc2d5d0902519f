#pragma once
// The plots' axis labels: the time axis' label step from its table, its title, and the value
// axes' labels that write a rounding residue next to zero as 0.
// Pure; thread-safe.

#include "rtl/DelphiRtl.h"

#include <cstdint>
#include <string>

namespace pellion {

// The label step of a time axis in days, or 0 to keep the chart's own step. SpanDays is the
// visible span, AxisPixels the axis length: the step for 50-pixel spacing (rounded up to 1, 2
// or 5 x 10^k) or a quarter of the span, whichever is smaller, looked up in the table.
double TimeAxisStepDays(double SpanDays, std::int32_t AxisPixels);
// The table alone: the step for c days (0 above half an hour).
double TimeStepFromTable(double CDays);

// "Time (h:m:s)" from one hour on, else "Time (Min:Sec)".
std::string TimeAxisTitle(double AxisMaximumDays);

// Value as the axis writes it: 0 when the range holds 0 and Value is nearer to 0 than 1/10000
// of the range.
double NearZeroLabelValue(double Value, double RangeMin, double RangeMax);
// The label text in the general format with Digits digits ("g:5:0" gives 5).
std::string AxisValueLabel(double Value, double RangeMin, double RangeMax, int Digits, const TFormatSettings& Settings);

} // namespace pellion
