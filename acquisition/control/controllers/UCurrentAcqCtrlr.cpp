/*
 * Answers the main window's questions by reading the system manager's CurrentAcqCtrlr directly.
 */
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/control/controllers/USystemMngr.h"

namespace pellion {

// Short-circuits, so a null controller is never dereferenced.
bool CurrentAcqCtrlrReady() { return CurrentAcqCtrlr && CurrentAcqCtrlr->Initialized() && !CurrentAcqCtrlr->Closing(); }

// dynamic_cast gives null for an empty pointer and for a controller of another class.
TfrmAcqCtrlrKm* CurrentKmAcqCtrlr() { return dynamic_cast<TfrmAcqCtrlrKm*>(CurrentAcqCtrlr.get()); }

} // namespace pellion
