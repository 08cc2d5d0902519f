#pragma once
// What the user is told after the parameter memories were formatted: the hardware parameters
// window and the service window show the same texts for the library's result codes.

#include <cstdint>
#include <string>

namespace pellion {

// Empty for success (1): nothing is shown then.
std::string EepromFormatResultText(std::int32_t Result);

} // namespace pellion
