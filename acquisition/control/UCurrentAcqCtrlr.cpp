/*
 * Two helpers over the global CurrentAcqCtrlr: a readiness test and its view as the one-sensor
 * controller.
 */
#include "acquisition/control/UCurrentAcqCtrlr.h"

#include "acquisition/control/FAcqCtrlrKm.h"
#include "acquisition/control/USystemMngr.h"

namespace pellion {

// False when no controller is set, or while it is uninitialised or closing.
bool CurrentAcqCtrlrReady() { return CurrentAcqCtrlr && CurrentAcqCtrlr->Initialized() && !CurrentAcqCtrlr->Closing(); }

// Null when no controller is set or the current one is not a TfrmAcqCtrlrKm.
TfrmAcqCtrlrKm* CurrentKmAcqCtrlr() { return dynamic_cast<TfrmAcqCtrlrKm*>(CurrentAcqCtrlr.get()); }

} // namespace pellion
