/*
 * Writes a rack and row as "rack:row" and reads such text back, accepting it only when both parts
 * are unsigned numbers of at most four characters, within the rack count and the row limit.
 */
#include "fluidics/UVialDragText.h"

#include "fluidics/UGilsonRacks.h"

#include <charconv>

namespace pellion {

namespace {

constexpr std::int32_t MaxVialRow = 999;  // no rack has more rows

bool ParseNumber(std::string_view Text, std::int32_t& Value) {
    if (Text.empty() || Text.size() > 4)
        return false;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // from_chars alone takes a leading '-', and stops early at a non-digit ("12a" leaves end
    // short), so both are refused.
    return error == std::errc() && end == Text.data() + Text.size() && Text.front() != '-';
}

} // namespace

std::string VialDragText(std::int32_t Rack, std::int32_t Row) { return std::to_string(Rack) + ":" + std::to_string(Row); }

bool ParseVialDragText(std::string_view Text, std::int32_t& Rack, std::int32_t& Row) {
    // The first colon splits: "3:4:5" leaves "4:5" as the row, which then fails to parse.
    const std::size_t colon = Text.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::int32_t rack = 0, row = 0;
    if (!ParseNumber(Text.substr(0, colon), rack) || !ParseNumber(Text.substr(colon + 1), row))
        return false;
    if (rack < 1 || rack > TGX274Racks::MaxRackCount || row < 1 || row > MaxVialRow)
        return false;
    Rack = rack;
    Row = row;
    return true;
}

} // namespace pellion
