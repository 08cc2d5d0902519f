/*
 * Entry-model controller built on the KM one. It sets a 5 kOhm thermistor with its own beta,
 * narrow set-temperature limits, hidden time-stamp and decay-saving controls, and a delay between
 * continuous measurements. Every setup-window method depends on FCanShowSetupMeasurement, fixed
 * once at creation from the service unlock file. The actions throw EAcqCtrlrError when that flag
 * is false. Close, exists and can-show instead return quietly, so callers that only close or query
 * keep working on a locked machine.
 */
#include "acquisition/control/controllers/FAcqCtrlrKz.h"

namespace pellion {

namespace {

// Passed with tr5k to the thermistor conversions, which capture both values when they are built.
constexpr double KzThermistorBeta = 3988;

} // namespace

void TfrmAcqCtrlrKz::FormCreate() {
    TfrmAcqCtrlrKm::FormCreate();
    Monitor().ChamberControls.TimeStampsVisible = false;
    Monitor().ChamberControls.DecaySavingVisible = false;
    // Read once; an unlock file created later is not seen by this controller.
    FCanShowSetupMeasurement = ServiceUnlockFileExists();
}

TChamberSetTempLimits TfrmAcqCtrlrKz::ChamberSetTempLimits() const { return {5.0, 45.0, 20.0}; }

void TfrmAcqCtrlrKz::InitializeSensorAndTriggerControls() {
    TfrmAcqCtrlrKm::InitializeSensorAndTriggerControls();
    // Set after the base call, so these override whatever thermistor and beta the base chose.
    FThermistor = tr5k;
    FThermistorBetaCoeff = KzThermistorBeta;
}

// Each forwarding action below calls this first, so the KM setup window is never reached on a
// locked machine.
void TfrmAcqCtrlrKz::CheckSetupMeasurementForm() const {
    if (!FCanShowSetupMeasurement)
        throw EAcqCtrlrError("Kz does not have a setup measurement form to show.");
}

void TfrmAcqCtrlrKz::CreateSetupMeasurementForm() {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::CreateSetupMeasurementForm();
}

void TfrmAcqCtrlrKz::InitializeSetupMeasurementForm() {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::InitializeSetupMeasurementForm();
}

void TfrmAcqCtrlrKz::InitiateSetupMeasurementsFormForNewSearch(std::int32_t ResToFind) {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::InitiateSetupMeasurementsFormForNewSearch(ResToFind);
}

bool TfrmAcqCtrlrKz::SetupMeasurementFormNotBusy() {
    CheckSetupMeasurementForm();
    return TfrmAcqCtrlrKm::SetupMeasurementFormNotBusy();
}

void TfrmAcqCtrlrKz::AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::AddNewSweepValueToSetupMeasurementForm(CapItem);
}

void TfrmAcqCtrlrKz::AddSweepPeakValueToSetupMeasurementForm(double Amplitude, double Freq) {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::AddSweepPeakValueToSetupMeasurementForm(Amplitude, Freq);
}

void TfrmAcqCtrlrKz::PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::PlotDecayFitOnSetupMeasurementForm(CapItem);
}

void TfrmAcqCtrlrKz::DoFindAllResOnSetupMeasurementsForm() {
    CheckSetupMeasurementForm();
    TfrmAcqCtrlrKm::DoFindAllResOnSetupMeasurementsForm();
}

void TfrmAcqCtrlrKz::CloseSetupMeasurementForm(bool StartBackgroundXtalCheckAfterClosingMeasForm) {
    // Silent instead of throwing, because StopAllMeasurementProcesses calls
    // CloseSetupMeasurementForm(false) unconditionally while closing.
    if (FCanShowSetupMeasurement)
        TfrmAcqCtrlrKm::CloseSetupMeasurementForm(StartBackgroundXtalCheckAfterClosingMeasForm);
}

bool TfrmAcqCtrlrKz::SetupMeasurementFormExists() {
    // Short-circuit: on a locked machine the base is not asked.
    return FCanShowSetupMeasurement && TfrmAcqCtrlrKm::SetupMeasurementFormExists();
}

bool TfrmAcqCtrlrKz::CanShowSetupMeasurement() {
    return FCanShowSetupMeasurement && TfrmAcqCtrlrKm::CanShowSetupMeasurement();
}

bool TfrmAcqCtrlrKz::CanShowSettingsDuringAcq() {
    // Also hides settings during acquisition on a locked machine, although the base would allow
    // them while a measurement runs.
    return FCanShowSetupMeasurement && TfrmAcqCtrlrKm::CanShowSettingsDuringAcq();
}

void TfrmAcqCtrlrKz::StartContineousAcquisition() {
    // The entry model's electronics need their pause between two measurements.
    if (auto thread = MeasureCapItemsThread())
        thread->UseDelayTime = true;
    // UseDelayTime is set before the base starts, so it applies from the first measurement; with
    // no thread only the base runs.
    TfrmAcqCtrlrKm::StartContineousAcquisition();
}

} // namespace pellion
