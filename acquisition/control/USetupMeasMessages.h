#pragma once
// The messages of the measurement setup window, posted through the message kernel: its own
// re-application of the choices, and the two it posts to the acquisition controller, which the
// controller's header owns (WM_START_ACQUIRE_REQUEST, WM_CLOSE_SETUP_MEAS_FORM).

#include "acquisition/control/FCustomAcqCtrlr.h"

#include <cstdint>

namespace pellion {

// WParam 0, LParam 0: the window applies its stored choices to its controls.
inline constexpr std::uint32_t WM_APPLY_SETUP_CHOICES = 0x868D;

} // namespace pellion
