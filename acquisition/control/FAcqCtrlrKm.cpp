/*
 * Sets up the one-sensor chamber controller: its 10k thermistor and Beta value, its
 * set-temperature limits on the instrument, and how an acquisition is started. StartAcquire runs
 * in a fixed order: check, stop background work, clear the current container, show and reset the
 * data window, reset the timer, apply the temperature program, then start continuous acquisition.
 */
#include "acquisition/control/FAcqCtrlrKm.h"

#include "acquisition/control/UPellionPxUserSettings.h"
#include "common/UUserPrompts.h"

namespace pellion {

namespace {

// Passed as the third argument of TemporarilyChangeSetTempLimits, after the minimum and maximum.
constexpr double KmExtraActTempAllowance = 2.0;
constexpr double KmSetTempMax = 65.0;
constexpr double KmSetTempMin = 4.0;
constexpr double KmThermistorBeta = 3450;

} // namespace

// The base FormCreate runs first, so these settings override whatever the base set.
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

// Does nothing when there is no instrument.
void TfrmAcqCtrlrKm::SetChamberSetTempLimits() {
    if (TKCommonInstr* instr = Instrument())
        instr->TemporarilyChangeSetTempLimits(KmSetTempMin, KmSetTempMax, KmExtraActTempAllowance);
}

// Reuses the existing data window. Otherwise it makes one from the current container, but only
// when a window list exists and a container is set; with neither, nothing is shown.
void TfrmAcqCtrlrKm::ShowCurrentAcqDataForm() {
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    if (!form && AcqCntnrForms()) {
        std::shared_ptr<TAcqDataContainer> cntnr;
        {
            // The lock covers only the copy of the shared pointer, so the window is created
            // without holding it.
            TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
            cntnr = CurrentAcqDataCntnr;
        }
        if (cntnr)
            form = AcqCntnrForms()->CreateFormAndAddToList(cntnr);
    }
    if (form)
        form->BringToFront();
}

void TfrmAcqCtrlrKm::ShowPreAcqDataForm() {
    ShowCurrentAcqDataForm();
    if (std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm()) {
        form->SetShowingPreAcquisition(true);
        form->BringToFront();  // restores a minimised window
    }
}

// When the check fails, each problem goes on its own CRLF line; for {"A","B"} the text is "Cannot
// start acquisition : \r\nA\r\nB".
bool TfrmAcqCtrlrKm::StartAcquire(bool StartLiqHandlingProgramToo) {
    TStringArray problems;
    if (!CanStartAcquire(StartLiqHandlingProgramToo, &problems)) {
        std::string text = "Cannot start acquisition : ";
        for (const std::string& line : problems)
            text += "\r\n" + line;
        ShowError(text);
        return false;
    }
    FAcqWithLiqHndlrPgrmRunning = StartLiqHandlingProgramToo;
    StopBackgroundXtalCheck();
    HaltMeasuring();
    TKCommonInstr& instr = *Instrument();
    // Holds the current container until StartAcquire returns.
    TCurrentAcqDataCntnrGuard guard(1141, true);
    const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
    // The setup window is closed without restarting the background check, and only once every
    // included resonance is found.
    if (SetupMeasurementFormShowing() && cntnr->AllIncludedResAreFound())
        CloseSetupMeasurementForm(false);
    cntnr->ClearAcqData();
    cntnr->SetAcqRunning(true);
    ShowCurrentAcqDataForm();
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    if (form) {
        form->SetXtalChartsVisible(true);
        form->ResetDataCharts();
    }
    // Reset before SetupFormForAcquisition so the window is given a zeroed timer.
    instr.AcqTimer().Reset();
    ApplyTemperatureProgramSetting();
    if (form)
        form->SetupFormForAcquisition("Measurement in progress...", instr.AcqTimer());
    StartContineousAcquisition();
    return true;
}

} // namespace pellion
