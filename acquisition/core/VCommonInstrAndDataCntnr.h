#pragma once
// The process-wide references of the acquisition program: the one instrument object, reached
// by almost every part of the program.
// Thread-safe as follows: the reference is written only by the system manager in the GUI
// thread and read by everyone without a lock; the instrument guards its own state.

#include "acquisition/core/UVtKInstruments.h"

#include <atomic>

namespace pellion {

// The one instrument object, or null; not owned here (the system manager creates and frees it,
// and clears this reference before it does).
extern std::atomic<TKCommonInstr*> CurrentInstrument;

} // namespace pellion
