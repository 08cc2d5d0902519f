/*
 * Defines the process-wide instrument pointer, which is null until the system manager sets it.
 */
#include "acquisition/core/VCommonInstrAndDataCntnr.h"

namespace pellion {

std::atomic<TKCommonInstr*> CurrentInstrument{nullptr};

} // namespace pellion
