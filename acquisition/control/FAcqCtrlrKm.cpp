#include "acquisition/control/FAcqCtrlrKm.h"

#include "acquisition/control/UPellionPxUserSettings.h"

namespace pellion {

namespace {

constexpr double KmExtraActTempAllowance = 2.0;
constexpr double KmSetTempMax = 65.0;
constexpr double KmSetTempMin = 4.0;
constexpr double KmThermistorBeta = 3450;

} // namespace

void TfrmAcqCtrlrKm::FormCreate() {
    TfrmCustomAcqCtrlr::FormCreate();
    FBackgroundXtalCheckEnabled = true;
    FIdleMeasurementCommand = TMeasurementCommand::mcUpdateMeasSettings;
    InitializeSensorAndTriggerControls();
}

void TfrmAcqCtrlrKm::InitializeSensorAndTriggerControls() {
    FThermistor = tr10k;
    FThermistorBetaCoeff = KmThermistorBeta;
}

// The user option; on when the options were never made (a program without its main window).
bool TfrmAcqCtrlrKm::QuickFindInBackground() { return !UserOptions || UserOptions->UseQuickFindInBackground; }

void TfrmAcqCtrlrKm::SetChamberSetTempLimits() {
    if (TKCommonInstr* instr = Instrument())
        instr->TemporarilyChangeSetTempLimits(KmSetTempMin, KmSetTempMax, KmExtraActTempAllowance);
}

} // namespace pellion
