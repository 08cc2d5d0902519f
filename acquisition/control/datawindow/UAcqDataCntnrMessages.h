#pragma once
// The messages a data window handles, posted through the message kernel: the end of its
// acquisition (from the data-window list) and its own delayed arrangement of the views.

#include <cstdint>

namespace pellion {

// WParam 1: ask to save; LParam: the program run's count of unsaved acquisitions.
inline constexpr std::uint32_t WM_END_ACQUISITION = 0x87D2;
// WParam 0, LParam 0: arrange the views again.
inline constexpr std::uint32_t WM_ALIGN_CHARTS = 0x87D3;

} // namespace pellion
