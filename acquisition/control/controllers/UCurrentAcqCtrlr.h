#pragma once
// The main window's questions about the system manager's controller (CurrentAcqCtrlr): whether
// it can be used now, and the controller as the one-sensor model for the calibration actions
// (every chamber controller is one).
// GUI thread only.

namespace pellion {

class TfrmAcqCtrlrKm;

// CurrentAcqCtrlr exists, is initialised and is not closing.
bool CurrentAcqCtrlrReady();
// CurrentAcqCtrlr as the one-sensor model; null when there is none.
TfrmAcqCtrlrKm* CurrentKmAcqCtrlr();

} // namespace pellion
