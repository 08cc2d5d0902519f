#pragma once
// Values that many tests write with.

#include <limits>

namespace pellion::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// One second as a date-time (days).
inline constexpr double Second = 1.0 / 86400.0;

} // namespace pellion::testing
