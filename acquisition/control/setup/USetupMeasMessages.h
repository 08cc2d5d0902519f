#pragma once
// The messages of the measurement setup window, posted through the message kernel: its own
// re-application of the choices, and the two it posts to the acquisition controller.

#include <cstdint>

namespace pellion {

// WParam 0, LParam 0: the window applies its stored choices to its controls.
inline constexpr std::uint32_t WM_APPLY_SETUP_CHOICES = 0x868D;
// To the controller: start an acquisition as the user's Start does; WParam 1 starts the
// priming too, LParam 0.
inline constexpr std::uint32_t WM_START_ACQUIRE_REQUEST = 0x865A;
// To the controller: the user closes the window; WParam 1, LParam the window's tag.
inline constexpr std::uint32_t WM_CLOSE_SETUP_MEAS_FORM = 0x86BA;

} // namespace pellion
