/*
 * Answers the main window's controller questions by forwarding each one to the global
 * CurrentAcqCtrlr. A few answers come instead from the global current data container, the
 * one-sensor controller or the view. Callers must ask Ready first, because the other forwarding
 * methods dereference the controller without checking it. Only the view pointer is kept, so each
 * answer reflects the controller at the moment of the call.
 */
#include "acquisition/control/mainpx/UMainPxCtrlrAdapter.h"

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"
#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

namespace pellion {

namespace {

// Ready() is asked first by every caller; the rest may then take the controller as there.
TfrmCustomAcqCtrlr& Ctrlr() { return *CurrentAcqCtrlr; }

} // namespace

// Returns false while there is no controller, before it is initialised, or once it is closing.
bool TMainPxCtrlrAdapter::Ready() const {
    return CurrentAcqCtrlr && CurrentAcqCtrlr->Initialized() && !CurrentAcqCtrlr->Closing();
}

bool TMainPxCtrlrAdapter::CanShowSetupMeasurement() { return Ctrlr().CanShowSetupMeasurement(); }
bool TMainPxCtrlrAdapter::CanShowSettingsDuringAcq() { return Ctrlr().CanShowSettingsDuringAcq(); }
// The false passed on keeps the liquid handler out of the check; ErrorList goes through unchanged
// and may be null.
bool TMainPxCtrlrAdapter::CanStartAcquire(TStringArray* ErrorList) { return Ctrlr().CanStartAcquire(false, ErrorList); }
bool TMainPxCtrlrAdapter::CanShowAdvInstrumentCtrlrForm() { return Ctrlr().CanShowAdvInstrumentCtrlrForm(); }
bool TMainPxCtrlrAdapter::CanShowCalibrationForm() {
    // Looks up the one-sensor controller itself, so a controller of another kind, or none at all,
    // gives false without going through Ctrlr.
    TfrmAcqCtrlrKm* km = CurrentKmAcqCtrlr();
    return km && km->CanShowCalibrationForm();
}
bool TMainPxCtrlrAdapter::AcquisitionRunning() { return Ctrlr().AcquisitionRunning(); }
bool TMainPxCtrlrAdapter::MeasurementProcessRunning() { return Ctrlr().MeasurementProcessRunning(); }
bool TMainPxCtrlrAdapter::CanShowAutoLiqHndlr() { return Ctrlr().CanShowAutoLiqHndlr(); }
bool TMainPxCtrlrAdapter::AutoCtrlrShowing() { return Ctrlr().AutoCtrlrShowing(); }
bool TMainPxCtrlrAdapter::CanShowPreAcqDataForm() { return Ctrlr().CanShowPreAcqDataForm(); }
bool TMainPxCtrlrAdapter::CanShowHardwareParamsForm() { return Ctrlr().CanShowHardwareParamsForm(); }
bool TMainPxCtrlrAdapter::CanShowSetvsActTempCalib() { return Ctrlr().CanShowSetvsActTempCalib(); }
// A null view counts as a hidden monitor.
bool TMainPxCtrlrAdapter::MonitorVisible() { return FView && FView->MonitorVisible(); }
bool TMainPxCtrlrAdapter::TemperatureControlerOverheated() { return Ctrlr().TemperatureControlerOverheated(); }
bool TMainPxCtrlrAdapter::TemperatureControlerActive() { return Ctrlr().TemperatureControlerActive(); }
std::string TMainPxCtrlrAdapter::GetDesiredSetTempString() { return Ctrlr().GetDesiredSetTempString(); }
std::string TMainPxCtrlrAdapter::GetActTempString() { return Ctrlr().GetActTempString(); }
// Asks the global container rather than the controller.
bool TMainPxCtrlrAdapter::HasCurrentContainer() { return CurrentAcqDataCntnr != nullptr; }
std::int32_t TMainPxCtrlrAdapter::FoundInclResCount() { return Ctrlr().FoundInclResCount(); }
std::int32_t TMainPxCtrlrAdapter::IncludedResCount() { return Ctrlr().IncludedResCount(); }
std::string TMainPxCtrlrAdapter::GetStatusString() { return Ctrlr().GetStatusString(); }
bool TMainPxCtrlrAdapter::BackupFailing(std::string& Hint) { return Ctrlr().BackupFailing(Hint); }
bool TMainPxCtrlrAdapter::UnsavedAcqData() { return Ctrlr().UnsavedAcqData(); }
bool TMainPxCtrlrAdapter::UserModified() { return Ctrlr().UserModified(); }
void TMainPxCtrlrAdapter::StartMeasurement() { Ctrlr().StartAcquireWithPossibleUserInput(); }
// These three flags give the behaviour the interface documents for StopAcquire.
void TMainPxCtrlrAdapter::StopAcquire() { Ctrlr().StopAcquire(false, true, true); }
void TMainPxCtrlrAdapter::RestartAcquireWithoutAsking() { Ctrlr().RestartAcquireWithoutAsking(); }

// Returns a zero TDateTime when there is no current container.
TDateTime TMainPxCtrlrAdapter::AcquisitionStartTime() {
    return CurrentAcqDataCntnr ? CurrentAcqDataCntnr->AcqStartTime() : 0;
}

} // namespace pellion
