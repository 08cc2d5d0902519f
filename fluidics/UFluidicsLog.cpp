/*
 * Gives the fluidics logger, built once on its first call and then shared.
 */
#include "fluidics/UFluidicsLog.h"

namespace pellion {

const TCmnLogFiler& FluidicsLog() {
    static const TCmnLogFiler log("Fluidics", 0x00C08000);
    return log;
}

} // namespace pellion
