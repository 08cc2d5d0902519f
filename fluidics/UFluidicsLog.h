#pragma once
// The fluidics' log category: one logger for the pumps, the robot, the auto programs and their
// windows, so that their lines read as one story in the log.
// Thread-safe (the logger is).

#include "common/ULogFiler.h"

namespace pellion {

const TCmnLogFiler& FluidicsLog();

} // namespace pellion
