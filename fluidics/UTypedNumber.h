#pragma once
// A number the user typed into a window: "." or "," as the decimal separator.
// Thread-safe: pure.

#include <string_view>

namespace pellion {

// False for a text that is not a finite number; Value is then left alone.
bool TryTypedNumber(std::string_view Text, double& Value);

} // namespace pellion
