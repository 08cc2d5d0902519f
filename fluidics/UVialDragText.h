#pragma once
// The text a dragged vial carries between the auto-program window's grids: "<rack>:<row>".
// A drop may come from any program, so the reader takes nothing on trust.
// Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

std::string VialDragText(std::int32_t Rack, std::int32_t Row);
// False for anything but two decimal numbers without sign around one ':', a rack outside 1..5
// or a row below 1 or above 999.
bool ParseVialDragText(std::string_view Text, std::int32_t& Rack, std::int32_t& Row);

} // namespace pellion
