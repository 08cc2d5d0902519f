/*
 * Implements the one-sensor controller on top of the custom controller. Creating the form wires
 * the monitor's chamber controls and probes for a USB trigger. Chamber limits come from a virtual
 * ChamberSetTempLimits, so models can override them. StartAcquire exposes three hook steps to
 * models. The setup window receives the stored choices when it is created and hands them back, to
 * be written to settings, when it closes and is destroyed. The service window is kept by raw
 * pointer and freed through its Release(), either by closing it or in the destructor. Its close
 * events arrive as WM_ADV_FORM_EVENT.
 */
#include "acquisition/control/controllers/FAcqCtrlrKm.h"

#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"

namespace pellion {

namespace {

// Fields in declaration order: allowance 2, maximum 65, minimum 4 degrees Celsius.
constexpr TChamberSetTempLimits KmSetTempLimits{2.0, 65.0, 4.0};
constexpr double KmThermistorBeta = 3450;

} // namespace

void TfrmAcqCtrlrKm::FormCreate() {
    TfrmCustomAcqCtrlr::FormCreate();
    FBackgroundXtalCheckEnabled = true;
    FIdleMeasurementCommand = TMeasurementCommand::mcUpdateMeasSettings;
    // The handlers take weak_from_this. If the controller is not yet owned by a shared_ptr, that
    // pointer is empty and every click does nothing.
    WireChamberControls();
    InitializeSensorAndTriggerControls();
}

void TfrmAcqCtrlrKm::InitializeSensorAndTriggerControls() {
    FThermistor = tr10k;
    FThermistorBetaCoeff = KmThermistorBeta;
    // The trigger group stays hidden unless the D2XX library is loaded, the device count query
    // succeeds and at least one adapter is found.
    TAcqChamberControls& controls = Monitor().ChamberControls;
    controls.TriggerVisible = false;
    // Error dialogs are turned off before probing.
    SetD2xxErrorDialogs(false);
    if (D2xxLoaded() && GetFTDeviceCount() == FT_OK)
        controls.TriggerVisible = FTDeviceCount() != 0;
    controls.TimeStampsVisible = false;
    // Changed is raised once, after every field is set.
    controls.Changed();
}

// The user option; on when the options were never made (a program without its main window).
bool TfrmAcqCtrlrKm::QuickFindInBackground() { return !UserOptions || UserOptions->UseQuickFindInBackground; }

TChamberSetTempLimits TfrmAcqCtrlrKm::ChamberSetTempLimits() const { return KmSetTempLimits; }

void TfrmAcqCtrlrKm::SetChamberSetTempLimits() {
    // Read through the virtual so a model's own limits are applied.
    const TChamberSetTempLimits limits = ChamberSetTempLimits();
    if (TKCommonInstr* instr = Instrument())
        instr->TemporarilyChangeSetTempLimits(limits.SetTempMin, limits.SetTempMax, limits.ExtraActTempAllowance);
}

void TfrmAcqCtrlrKm::ShowCurrentAcqDataForm() {
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    if (!form && AcqCntnrForms()) {
        std::shared_ptr<TAcqDataContainer> cntnr;
        {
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

bool TfrmAcqCtrlrKm::StartAcquire(bool StartLiqHandlingProgramToo) {
    TStringArray problems;
    // Problems are joined onto CRLF lines; for {"A","B"} the text is "Cannot start acquisition :
    // \r\nA\r\nB".
    if (!CanStartAcquire(StartLiqHandlingProgramToo, &problems)) {
        std::string text = "Cannot start acquisition : ";
        for (const std::string& line : problems)
            text += "\r\n" + line;
        ShowError(text);
        return false;
    }
    FAcqWithLiqHndlrPgrmRunning = StartLiqHandlingProgramToo;
    StopBackgroundXtalCheck();
    // Background checking and measuring stop before the container is touched.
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
    // Model hook: the container is already cleared but not yet marked as acquiring.
    BeforeAcqRunning(*cntnr);
    cntnr->SetAcqRunning(true);
    ShowCurrentAcqDataForm();
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    if (form) {
        // Model hook: runs before the crystal charts are shown, and only when a data window
        // exists.
        BeforeShowXtalCharts(*form);
        form->SetXtalChartsVisible(true);
        form->ResetDataCharts();
    }
    // Reset before SetupFormForAcquisition so the window is given a zeroed timer.
    instr.AcqTimer().Reset();
    ApplyTemperatureProgramSetting();
    if (form)
        form->SetupFormForAcquisition("Measurement in progress...", instr.AcqTimer());
    // Runs whether or not a data window exists, just before continuous acquisition starts.
    AfterDataFormSetup();
    StartContineousAcquisition();
    return true;
}

bool TfrmAcqCtrlrKm::StartAcquireWithPossibleUserInput(bool StartPrimingWhenStartingAcq) {
    // Finishes the edits first so values typed but not committed in the setup window count for
    // this start.
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->FinishPendingEdits();
    return TfrmCustomAcqCtrlr::StartAcquireWithPossibleUserInput(StartPrimingWhenStartingAcq);
}

TfrmAcqCtrlrKm::~TfrmAcqCtrlrKm() {
    // Frees a service window that is still open when the controller goes away.
    if (FAdvKSeriesCtrlr)
        FAdvKSeriesCtrlr->Release();
}

// ---- the measurement setup window

void TfrmAcqCtrlrKm::CreateSetupMeasurementForm() {
    // The window is created once and reused, but the stored choices are sent to it on every call.
    // These fields mirror the ones copied back in CloseSetupMeasurementForm, so a new choice needs
    // both places.
    if (!FfrmSetupMeasurements)
        FfrmSetupMeasurements = View().CreateSetupMeasurementsForm(*this, this);
    TSetupMeasChoices choices;
    choices.OnlySweepUnfoundRes = FAcqInitSettingsOnlySweepUnfoundRes;
    choices.AutostartMeasurement = FAutostartMeasurementDefault;
    choices.SpecificXtalToFindItemIndex = FAcqInitSettingsSpecificXtalToFindItemIndex;
    choices.SpecificResToFindItemIndex = FAcqInitSettingsSpecificResToFindItemIndex;
    choices.PlotFoundResValues = FAcqInitSettingsPlotFoundResValues;
    {
        TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
        // Without a current container, AutostartPriming keeps the default of TSetupMeasChoices.
        if (CurrentAcqDataCntnr)
            choices.AutostartPriming = CurrentAcqDataCntnr->AutostartPrimingDefault();
    }
    FfrmSetupMeasurements->SetChoices(choices);
    InitializeSetupMeasurementForm();
}

void TfrmAcqCtrlrKm::InitializeSetupMeasurementForm() {
    ISetupMeasurementsForm& form = *FfrmSetupMeasurements;
    form.InitializeForm(Window(), TSetupMeasPage::smpCrystals);
    form.ShowXtalTab();
    form.ShowTempTab();
    // The chart callback holds a weak pointer, so a click after the controller is destroyed does
    // nothing.
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    form.SetOnClickedSweepChart([self](double Freq) {
        if (auto ctrlr = self.lock())
            ctrlr->ShowClickedSweepFreq(Freq);
    });
}

void TfrmAcqCtrlrKm::CloseSetupMeasurementForm(bool StartBackgroundXtalCheckAfterClosingMeasForm) {
    // The resonance search is stopped only while the window was marked as showing.
    if (FSetupMeasShowing) {
        FSetupMeasShowing = false;
        StopFindResonances();
    }
    if (FfrmSetupMeasurements) {
        const TSetupMeasChoices choices = FfrmSetupMeasurements->Choices();
        FAcqInitSettingsOnlySweepUnfoundRes = choices.OnlySweepUnfoundRes;
        FAutostartMeasurementDefault = choices.AutostartMeasurement;
        FAcqInitSettingsSpecificXtalToFindItemIndex = choices.SpecificXtalToFindItemIndex;
        FAcqInitSettingsSpecificResToFindItemIndex = choices.SpecificResToFindItemIndex;
        FAcqInitSettingsPlotFoundResValues = choices.PlotFoundResValues;
        {
            TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
            if (CurrentAcqDataCntnr)
                CurrentAcqDataCntnr->SetAutostartPrimingDefault(choices.AutostartPriming);
        }
        // The choices are persisted before the window is destroyed; reopening creates a new window
        // from the stored fields.
        WriteAcqInitSettings();
        FfrmSetupMeasurements.reset();
    }
    // Clears the thread's stop flag whether or not a window existed.
    if (auto thread = MeasureCapItemsThread())
        thread->FStopFindFAndD = false;
    if (StartBackgroundXtalCheckAfterClosingMeasForm)
        StartBackgroundXtalCheck();
}

bool TfrmAcqCtrlrKm::SetupMeasurementFormExists() { return FfrmSetupMeasurements != nullptr; }

bool TfrmAcqCtrlrKm::SetupMeasurementFormShowing() { return FfrmSetupMeasurements && FfrmSetupMeasurements->Showing(); }

// Always true; it only clears the window's busy state when a window exists.
bool TfrmAcqCtrlrKm::SetupMeasurementFormNotBusy() {
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->SetBusy(false);
    return true;
}

void TfrmAcqCtrlrKm::InitiateSetupMeasurementsFormForNewSearch(std::int32_t ResToFind) {
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->InitiateFormForNewSearch(ResToFind);
}

void TfrmAcqCtrlrKm::AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->AddNewSweepValue(*CapItem);
}

void TfrmAcqCtrlrKm::AddSweepPeakValueToSetupMeasurementForm(double Amplitude, double Freq) {
    // The form is given frequency first, the reverse of this method's argument order.
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->AddSweepPeakValue(Freq, Amplitude);
}

void TfrmAcqCtrlrKm::PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->PlotDecayFit(*CapItem);
}

void TfrmAcqCtrlrKm::DoFindAllResOnSetupMeasurementsForm() {
    if (FfrmSetupMeasurements)
        FfrmSetupMeasurements->FindAllClick();
}

// ---- the service window and the calibration set-up

void TfrmAcqCtrlrKm::ShowAdvKSeriesCtrlr(bool SetupForCalibration) {
    // Made once. A null view result throws, and the window is given the controller's window as its
    // manager. Each call sets calibration mode again and shows it.
    if (!FAdvKSeriesCtrlr) {
        FAdvKSeriesCtrlr = View().CreateAdvKSeriesAnalysis(FServiceMeasure, *this);
        if (!FAdvKSeriesCtrlr)
            throw EAcqCtrlrError("The instrument has no service controls");
        FAdvKSeriesCtrlr->SetManagerHandle(Window());
    }
    FAdvKSeriesCtrlr->SetSetupForCalibration(SetupForCalibration);
    FAdvKSeriesCtrlr->Show();
}

void TfrmAcqCtrlrKm::DoShowAdvInstrumentCtrlrForm() { ShowAdvKSeriesCtrlr(false); }

void TfrmAcqCtrlrKm::DoCloseAdvInstrumentCtrlrForm() {
    if (!FAdvKSeriesCtrlr)
        return;
    // The member is cleared before Release, so a call made during Release finds no window and
    // returns.
    IAdvKSeriesAnalysisView* window = std::exchange(FAdvKSeriesCtrlr, nullptr);
    window->Release();
    KeepResponsive(0);
}

bool TfrmAcqCtrlrKm::CanShowCalibrationForm() { return ConnectedAndThreadsRunning() && !MeasurementProcessRunning(); }

void TfrmAcqCtrlrKm::ShowCalibrationForm() {
    // The background check stops before the window opens. If ShowAdvKSeriesCtrlr throws,
    // FCalibrateRunning stays false.
    StopBackgroundXtalCheck();
    ShowAdvKSeriesCtrlr(true);
    FCalibrateRunning = true;
}

void TfrmAcqCtrlrKm::CloseCalibrationForm() {
    KeepResponsive(0);
    // The window closes and the flag clears before background activity resumes.
    DoCloseAdvInstrumentCtrlrForm();
    FCalibrateRunning = false;
    ResumeBackgroundActivity();
}

LRESULT TfrmAcqCtrlrKm::handleMessage(const TMessage& Message) {
    // Only the service window's event is handled here; every other message goes to the base.
    if (Message.Msg == WM_ADV_FORM_EVENT) {
        OnAdvFormEvent(Message.WParam);
        return 0;
    }
    return TfrmCustomAcqCtrlr::handleMessage(Message);
}

void TfrmAcqCtrlrKm::OnAdvFormEvent(WPARAM Kind) {
    // Events that arrive during application shutdown are dropped.
    if (ApplicationShuttingDown.load())
        return;
    switch (Kind) {
    case afeServiceWindowClosed: CloseAdvInstrumentCtrlrForm(true); break;
    case afeCalibrationWindowClosed: CloseCalibrationForm(); break;
    // Any event kind other than the two closes throws.
    default: throw EAcqCtrlrError("Unimplemented advanced form event type");
    }
}

} // namespace pellion
