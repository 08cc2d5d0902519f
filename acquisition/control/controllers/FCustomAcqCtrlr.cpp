/*
 * Base acquisition controller and message target on the event loop. It owns the monitor, the 1 s
 * status timer, the capture-item semaphores and queues, the capture items and the acquisition
 * settings filer. FormCreate runs once; Initialize needs the instrument DLL loaded and then
 * connects or starts connecting. Posted messages arrive through handleMessage, and the can-show
 * queries combine connection, thread-running and process flags. Closing runs PrepareToDie: save
 * settings and stop activity, stop processes, free measurement objects. TAcqCtrlrDeleter calls it
 * when it has not run yet, and the liquid-handler methods refuse in this base.
 */
#include "acquisition/control/controllers/FCustomAcqCtrlr.h"

#include "acquisition/control/datawindow/UDataFormSystemParams.h"
#include "acquisition/control/dialogs/UInfoDialogModel.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UThermistorFunctions.h"
#include "common/UCmnFileUtils.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

namespace pellion {

namespace {

constexpr std::int64_t StatusTimerMs = 1000;

} // namespace

// ---- creation

TfrmCustomAcqCtrlr::TfrmCustomAcqCtrlr(IAcqCtrlrView& View, TAcqCntnrForms* Forms, EventLoop& Loop)
    : MessageTarget(Loop), FView(View), FAcqCntnrForms(Forms) {}

void TfrmCustomAcqCtrlr::FormCreate() {
    // A second call fails the assertion.
    Assert(!FCreated, "The acquisition controller is created once");
    FCreated = true;
    // The process has no show-standard-deviation switch to clear: resonances keep none.
    SetThreadErrorLog();
    FBackgroundXtalCheckEnabled = true;
    RegisterAcqInitSettings();
    FContineousCaptureErrors = std::make_shared<TCaptureErrorRecords>();
    FContineousCaptureErrors->SetWindow(Window());
    // One slot for the base; subclasses may resize it, as the HTC variant does to three.
    FtmpTempArray.assign(1, 0.0);
    FCurrentInclResIndex = -1;
    FInitialized = false;
    CreateSemaphoresAndQueues();
    FContineousCaptureErrors->VerboseErrorLog = true;
    FCurrentRes.reset();
    CreateCaptureItems();
    // The monitor is created before its switch handler and before the timer, which can touch it on
    // each tick.
    FView.CreateMonitor(FMonitor);
    // Copies the monitor switches into whichever measuring threads exist; a thread not yet created
    // is skipped.
    FMonitor.OnSwitchesChanged = [this] {
        if (auto thread = MeasureCapItemsThread()) {
            thread->ShowAllAcquiredDecayCurves = FMonitor.ShowAllDecays();
            thread->LogErrors = FMonitor.LogErrors();
        }
        if (auto thread = ProcessMeasCapItemsThread())
            thread->LogErrors = FMonitor.LogErrors();
    };
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    // The timer holds only a weak reference, so a tick after the controller is gone does nothing.
    FStatusTimer = std::make_unique<PeriodicTick>(Loop(), StatusTimerMs, [self] {
        if (auto ctrlr = self.lock())
            ctrlr->tmrStatusTimer();
    });
    FStatusTimer->setEnabled(true);
    FStatusTimerAlive = true;
}

void TfrmCustomAcqCtrlr::SetThreadErrorLog() {
    FErrorLogFileName = InstrumentErrorLogFileName();
    // The thread log gets a unique, dated name in the user data folder.
    SetThreadErrorLogFileName(GetUniqueDatedFileName(UserDataFolder() + "Thread error log ", "txt", "yyyy-mm-dd"));
}

void TfrmCustomAcqCtrlr::RegisterAcqInitSettings() {
    FAcqInitSettingsFiler = std::make_unique<TVariablesFiler>();
    TVariableList& list = FAcqInitSettingsFiler->GetVariableList(FAcqInitSettingsRegSection);
    // The registered fields are filled from the registry at once and written back by
    // WriteAcqInitSettings when the controller closes.
    list.AddVariable(FAcqInitSettingsOnlySweepUnfoundRes, "OnlySweepUnfoundRes");
    list.AddVariable(FAutostartMeasurementDefault, "AutostartMeasurement");
    list.AddVariable(FAcqInitSettingsSpecificXtalToFindItemIndex, "SpecificXtalToFind");
    list.AddVariable(FAcqInitSettingsSpecificResToFindItemIndex, "SpecificResToFind");
    list.AddVariable(FAcqInitSettingsPlotFoundResValues, "PlotFoundResValues");
    FAcqInitSettingsFiler->SetRegistryPath(GetSettingsRegistryKey());
    FAcqInitSettingsFiler->ReadFromReg();
}

void TfrmCustomAcqCtrlr::WriteAcqInitSettings() {
    if (FAcqInitSettingsFiler)
        FAcqInitSettingsFiler->WriteToReg();
}

void TfrmCustomAcqCtrlr::CreateSemaphoresAndQueues() {
    // Item semaphores start at 0 and are capped at CapItemsSemaphoreMax; the stop semaphore holds
    // at most one signal.
    FUnmeasuredCapItemsSemaphore = std::make_shared<Semaphore>(0, CapItemsSemaphoreMax);
    FMeasuredCapItemsSemaphore = std::make_shared<Semaphore>(0, CapItemsSemaphoreMax);
    FStopSemaphore = std::make_shared<Semaphore>(0, 1);
    FSingleMeasurementSemaphore = std::make_shared<Semaphore>(0, CapItemsSemaphoreMax);
    FUnmeasuredCapItems = std::make_shared<TCapItemFifoList>();
    FMeasuredCapItems = std::make_shared<TCapItemFifoList>();
}

void TfrmCustomAcqCtrlr::CreateCaptureItems() {
    for (auto& item : FCaptureItems) {
        item = std::make_shared<TCaptureItem>(false);
        TCaptureItem* raw = item.get();  // the item owns its procedure: no cycle
        item->PostMeasProcessProcedureObj = [raw] { raw->FitCaptureItem(); };
        // Each item posts WM_INSTRUMENT_THREAD to this window when ready, which handleMessage
        // passes to OnInstrumentThread.
        item->PostMessageAsReadySignal(Window(), WM_INSTRUMENT_THREAD);
    }
}

// ---- Initialize

void TfrmCustomAcqCtrlr::Initialize() {
    TKCommonInstr* instr = Instrument();
    // Initialize needs the instrument and its DLL; it asserts otherwise.
    Assert(instr && instr->DllLoaded(), "Instrument object not initialized");
    // The callbacks capture FThermistor and the beta as they are now, so later changes reach the
    // instrument only when these are installed again.
    instr->SetOnGetCelsiusToThermistorResistance(CelsiusToSensorValueConversion());
    instr->SetOnGetThermistorResistanceToCelsius(SensorValueToCelsiusConversion());
    SetChamberSetTempLimits();
    FInitialized = true;
    FSetupMeasShowing = false;
    FInitiatingSetupMeasument = false;
    FAdvInstrumentCtrlrRunning = false;
    FEstablishingConnectionRunning = false;
    FCalibrateRunning = false;
    FProcessMeasuredCapItemsThreadRunning = false;
    FTempProgRunning = false;
    // An existing connection is handled at once as established; otherwise connecting starts.
    if (instr->Connected())
        OnConnectionEstablished(true);
    else
        StartEstablishConnection();
}

void TfrmCustomAcqCtrlr::InitializeCurrentAcqDataCntnr() {
    // Under the container lock, the container is chosen by ChamberType and instrument family, with
    // family 0 when there is no instrument.
    TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
    std::int32_t model = ChamberType();
    TKCommonInstr* instr = Instrument();
    std::shared_ptr<TAcqDataContainer> cntnr = CreateAcqDataCntnr(model, instr ? instr->InstrumentFamily() : 0);
    CurrentAcqDataCntnr = cntnr;
    cntnr->ReadSettingsFromRegistry();
    // Quick find in the background makes the new container use sweep frequency 1.
    if (QuickFindInBackground())
        cntnr->SetSweepFreqToUse(1);
}

// ---- sensor conversions

TThermistorCallBack TfrmCustomAcqCtrlr::CelsiusToSensorValueConversion() const {
    // The lambda copies the fields, so it is unaffected by later changes to them.
    return [type = FThermistor, beta = FThermistorBetaCoeff](double Celsius) {
        return ThermistorCelsiusToResistance(type, beta, Celsius);
    };
}

TThermistorCallBack TfrmCustomAcqCtrlr::SensorValueToCelsiusConversion() const {
    return [type = FThermistor, beta = FThermistorBetaCoeff](double Ohm) {
        return ThermistorResistanceToCelsius(type, beta, Ohm);
    };
}

// Builds a fresh callback on every call, so it always uses the current thermistor settings.
double TfrmCustomAcqCtrlr::CelsiusToSensorValue(double Celsius) { return CelsiusToSensorValueConversion()(Celsius); }

double TfrmCustomAcqCtrlr::SensorValueToCelsius(double Value) { return SensorValueToCelsiusConversion()(Value); }

// ---- messages

bool TfrmCustomAcqCtrlr::Idle() const { return FClosing || ApplicationShuttingDown.load(); }

LRESULT TfrmCustomAcqCtrlr::handleMessage(const TMessage& Message) {
    // Every message answers 0, and unknown ones are ignored. The backup warning and start request
    // are dropped while closing or shutting down.
    switch (Message.Msg) {
    case WM_INSTRUMENT_THREAD: OnInstrumentThread(Message); break;
    case WM_CONNECTION_DONE: OnConnectionDone(Message.WParam); break;
    case WM_TEMPERATURE_EVENT: OnTemperatureEvent(Message.WParam); break;
    case WM_SELECT_SWEEP_FREQ: OnSelectSweepFreq(); break;
    case WM_CLOSE_SETUP_MEAS_FORM: OnCloseSetupMeasForm(Message.WParam); break;
    case WM_CAPTURE_ERRORS: OnCaptureErrors(); break;
    case WM_INFO_DIALOG_CLOSED: CloseInfoDialog(); break;
    case WM_BACKUP_FAILED:
        if (!Idle())
            ShowBackupWarning();
        break;
    case WM_START_ACQUIRE_REQUEST:
        if (!Idle())
            StartAcquireWithPossibleUserInput(Message.WParam == 1);
        break;
    default: break;
    }
    return 0;
}

void TfrmCustomAcqCtrlr::OnCaptureErrors() {
    if (Idle())
        return;
    // Drains the stored records; each goes to the monitor and the error log file.
    for (const TStringArray& record : FContineousCaptureErrors->TakeLastFirst()) {
        FMonitor.AppendErrorLines(record);
        AppendErrorLogFile(record);
    }
}

// ---- info dialogs

void TfrmCustomAcqCtrlr::ShowInfoDialog(const std::string& Text, std::int32_t Seconds, const std::string& Caption,
                                        bool ShowCopyButton) {
    // One dialog is reused; ShowCopyButton matters only when it is created. CloseInfoDialog, on
    // WM_INFO_DIALOG_CLOSED, makes the next call create a new one.
    if (!FInfoDialog)
        FInfoDialog = FView.CreateInfoDialog(Window(), ShowCopyButton);
    FInfoDialog->SetInfoMessage(Caption, Text, Seconds);
}

void TfrmCustomAcqCtrlr::ShowTransientInfoDialog(const std::string& Caption, const std::string& Text,
                                                 std::int32_t Seconds) {
    FView.ShowTransientInfoDialog(Caption, Text, Seconds);
}

void TfrmCustomAcqCtrlr::CloseInfoDialog() { FInfoDialog.reset(); }

// ---- monitor

void TfrmCustomAcqCtrlr::ShowMonitor() { FView.ShowMonitor(); }

// Hiding the monitor switches the decay display off, so the thread stops handing decays over.
void TfrmCustomAcqCtrlr::HideMonitor() {
    FView.HideMonitor();
    FMonitor.SetShowAllDecays(false);
}

void TfrmCustomAcqCtrlr::ShowAcquiredDecay(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (!CapItem || Idle())
        return;
    const TKRSeriesMeasData& data = CapItem->MeasData;
    // Index 0 gives overtone 1 and index 2 gives overtone 5.
    const std::int32_t overtone = 2 * CapItem->ResIndexInXtal() + 1;
    FMonitor.ShowDecay(CapItem->XtalIndex(), overtone, data.DecayCurveX, data.DecayCurveY,
                       data.FirstGoodDecayPoint, data.LastGoodDecayPoint);
    // Cleared before a possible wait, so WaitForRunAfterShowDecay starts from a paused state.
    FResumeAfterShowDecayCurve = false;
    if (FMonitor.StopAfterShowDecay())
        WaitForRunAfterShowDecay();
}

// ---- hardware parameters

void TfrmCustomAcqCtrlr::ShowHardwareParamsForm() {
    std::unique_ptr<IHardwareParametersView> form = FView.CreateHardwareParamsForm();
    // Shift shows the measurement file's parameters; otherwise the instrument's, with the Ctrl
    // state passed on.
    if (Desktop().IsKeyDown(TModifierKey::mkShift))
        form->SetCurrentMeasFile(false);
    else
        form->SetCurrentInstr(Desktop().IsKeyDown(TModifierKey::mkCtrl));  // only a service user's Ctrl modifies
    form->ShowModal();
}

// ---- properties and queries

bool TfrmCustomAcqCtrlr::Connected() {
    TKCommonInstr* instr = Instrument();
    return InstrumentDllLoaded() && instr && instr->Connected();
}

bool TfrmCustomAcqCtrlr::ConnectedAndThreadsRunning() {
    return Connected() && FMeasureCapItemsThreadRunning && FProcessMeasuredCapItemsThreadRunning;
}

bool TfrmCustomAcqCtrlr::AcquisitionRunning() const {
    // While a stop is in progress, this reports false even though a running flag is still set.
    return (FAcqWithLiqHndlrPgrmRunning || FContineousAcquisitionRunning) && !FStoppingAcquisitionProcesses;
}

std::string TfrmCustomAcqCtrlr::InstrumentSerialNumber() {
    TKCommonInstr* instr = Instrument();
    return instr ? instr->InstrumentSerialNumber() : "No instrument initialized";
}

std::shared_ptr<IAcqDataCntnrWindow> TfrmCustomAcqCtrlr::CurrentAcqDataForm() {
    TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
    if (!CurrentAcqDataCntnr)
        return nullptr;
    return std::dynamic_pointer_cast<IAcqDataCntnrWindow>(CurrentAcqDataCntnr->Form());
}

std::int32_t TfrmCustomAcqCtrlr::IncludedResCount() {
    TCurrentAcqDataCntnrGuard guard(1101, true);
    return guard.Container() ? guard.Container()->IncludedResCount() : 0;
}

std::int32_t TfrmCustomAcqCtrlr::FoundInclResCount() {
    TCurrentAcqDataCntnrGuard guard(1102, true);
    return guard.Container() ? guard.Container()->IncludedResFoundCount() : 0;
}

bool TfrmCustomAcqCtrlr::MeasurementProcessRunning() {
    return FSetupMeasShowing || FInitiatingSetupMeasument || AcquisitionRunning() || FCalibrateRunning ||
           FAdvInstrumentCtrlrRunning;
}

bool TfrmCustomAcqCtrlr::CanShowSetupMeasurement() {
    return ConnectedAndThreadsRunning() && !MeasurementProcessRunning() && !FClosing &&
           !FStoppingAcquisitionProcesses;
}

bool TfrmCustomAcqCtrlr::CanShowSettingsDuringAcq() {
    return ConnectedAndThreadsRunning() && MeasurementProcessRunning();
}

bool TfrmCustomAcqCtrlr::CanShowAdvInstrumentCtrlrForm() {
    return ConnectedAndThreadsRunning() && !MeasurementProcessRunning();
}

bool TfrmCustomAcqCtrlr::CanShowHardwareParamsForm() {
    if (MeasurementProcessRunning())
        return false;
    // When not connected, the form opens only with Shift held and only if the current data form's
    // container has system parameters.
    if (Connected())
        return true;
    if (!Desktop().IsKeyDown(TModifierKey::mkShift))
        return false;
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    return form && form->AcqDataCntnr() && ContainerHasSystemParams(*form->AcqDataCntnr());
}

bool TfrmCustomAcqCtrlr::CanShowPreAcqDataForm() { return ConnectedAndThreadsRunning() && !AcquisitionRunning(); }

bool TfrmCustomAcqCtrlr::CanShowChangeTsetMax() { return CanShowPreAcqDataForm(); }

bool TfrmCustomAcqCtrlr::CanShowSetvsActTempCalib() {
    TKCommonInstr* instr = Instrument();
    return ConnectedAndThreadsRunning() && !AcquisitionRunning() && instr && instr->TemperatureControlOn() &&
           PreacquisitionAcqDataFormShowing();
}

bool TfrmCustomAcqCtrlr::PreacquisitionAcqDataFormShowing() {
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    return form && form->ShowingPreAcquisition();
}

bool TfrmCustomAcqCtrlr::UnsavedAcqData() { return FAcqCntnrForms && FAcqCntnrForms->UnsavedData(); }

bool TfrmCustomAcqCtrlr::UserModified() { return FAcqCntnrForms && FAcqCntnrForms->UserModified(); }

void TfrmCustomAcqCtrlr::DeleteAllBackupFiles() {
    if (FAcqCntnrForms)
        FAcqCntnrForms->DeleteAllBackupFiles();
}

void TfrmCustomAcqCtrlr::CloseCurrentAcqDataForm() {
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    if (form && FAcqCntnrForms)
        FAcqCntnrForms->CloseFormContainer(form);
}

// ---- liquid handler (none in the base)

void TfrmCustomAcqCtrlr::StopLiqHndlrPrgrm() {
    // Logs, then throws, since the base has no liquid handler.
    FLogFiler.Error("StopLiqHndlrPrgrm executed but there is no liquid handler to stop");
    throw EAcqCtrlrError("No liquid handler program to stop");
}

bool TfrmCustomAcqCtrlr::AutoLiqHndlrAvailable(TStringArray* ErrorList) {
    // Always false, with a reason when ErrorList is given; the four-sensor controller overrides
    // it.
    if (ErrorList)
        ErrorList->push_back("Acquisition controller not compatible with liquid handler.");
    return false;
}

void TfrmCustomAcqCtrlr::ShowAutoLiqHndlrCtrlr() {
    throw EAcqCtrlrError("Cannot do liquid handling with this acquisition controller");
}

// ---- setup window

void TfrmCustomAcqCtrlr::ShowSetupMeasurementForm() {
    // Re-entry guard: a second call while the window is being created or showing returns at once.
    if (FSetupMeasShowing || FInitiatingSetupMeasument)
        return;
    // Clears FInitiatingSetupMeasument on every exit, including a throw from
    // CreateSetupMeasurementForm such as the entry model's locked check; FSetupMeasShowing then
    // stays false.
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FInitiatingSetupMeasument};
    FInitiatingSetupMeasument = true;
    if (FBackgroundXtalCheckRunning)
        StopBackgroundXtalCheck();
    auto thread = MeasureCapItemsThread();
    // Background instrument checking is off while the window is created and back on after it.
    if (thread)
        thread->SetCheckInstrumentInBackground(false);
    CreateSetupMeasurementForm();
    if (thread)
        thread->SetCheckInstrumentInBackground(true);
    FSetupMeasShowing = true;
}

// ---- service window

void TfrmCustomAcqCtrlr::ShowAdvInstrumentCtrlrForm() {
    // The background crystal check is stopped before the service window opens.
    StopBackgroundXtalCheck();
    FAdvInstrumentCtrlrRunning = true;
    DoShowAdvInstrumentCtrlrForm();
}

void TfrmCustomAcqCtrlr::CloseAdvInstrumentCtrlrForm(bool CheckConnectionThreadsAndStartBackgroundXtalCheck) {
    KeepResponsive(0);
    // The flag is cleared only if the window was open; resuming background activity is up to the
    // caller.
    if (FAdvInstrumentCtrlrRunning) {
        DoCloseAdvInstrumentCtrlrForm();
        FAdvInstrumentCtrlrRunning = false;
    }
    if (CheckConnectionThreadsAndStartBackgroundXtalCheck)
        ResumeBackgroundActivity();
}

// ---- closing

void TfrmCustomAcqCtrlr::PrepareToDie(const std::string& DisplayMessage) {
    // Order: settings and activity first, then processes, then the objects those processes used.
    TBusyCursor busy;
    KeepResponsive(0);
    SaveSettingsAndStopActivity(DisplayMessage);
    StopProcessesForClosing();
    FreeMeasurementObjects();
}

void TfrmCustomAcqCtrlr::SaveSettingsAndStopActivity(const std::string& DisplayMessage) {
    FView.HideMonitor();
    FInitialized = false;
    FClosing = true;
    FStatusTimerAlive = false;
    // Destroying the timer stops ticks, so no status poll runs during teardown.
    FStatusTimer.reset();
    // A text that sorts after a single blank is not empty.
    if (DisplayMessage > " ")
        ShowInfoDialog(DisplayMessage, 0, "Information", false);
    WriteAcqInitSettings();
    // Freed after writing, so a later WriteAcqInitSettings does nothing.
    FAcqInitSettingsFiler.reset();
    if (FEstablishingConnectionRunning)
        StopEstablishConnection();
    if (FBackgroundXtalCheckRunning)
        StopBackgroundXtalCheck();
    // A running acquisition is left to StopProcessesForClosing, which follows: halting it here
    // would end the measuring without marking the container stopped or stopping the liquid
    // handler, and the full stop after it would find nothing running.
}

void TfrmCustomAcqCtrlr::StopProcessesForClosing() { StopAllMeasurementProcesses(false); }

bool TfrmCustomAcqCtrlr::StopAllMeasurementProcesses(bool AskForConfirmation) {
    // The user is asked only when confirmation is wanted and an acquisition runs; any answer but
    // Yes returns false with nothing stopped.
    if (AskForConfirmation && AcquisitionRunning() &&
        AskQuestion(TMsgDlgType::mtConfirmation, "Are you sure you want to stop current measurement?",
                    mbYes | mbCancel, mbCancel) != mrYes)
        return false;
    // The close calls come before stopping the acquisition, and the pre-acquisition form closes
    // after it.
    CloseSetupMeasurementForm(false);
    CloseAdvInstrumentCtrlrForm(false);
    if (AcquisitionRunning())
        StopAcquire(AskForConfirmation, true, false);
    if (PreacquisitionAcqDataFormShowing())
        CloseCurrentAcqDataForm();
    StopBackgroundXtalCheck();
    return true;
}

// The monitor created in FormCreate is released here.
TfrmCustomAcqCtrlr::~TfrmCustomAcqCtrlr() { FView.ReleaseMonitor(); }

void TAcqCtrlrDeleter::operator()(TfrmCustomAcqCtrlr* Ctrlr) const {
    // Owning the pointer first deletes the controller on every path, including a skipped or failed
    // PrepareToDie.
    std::unique_ptr<TfrmCustomAcqCtrlr> owned(Ctrlr);
    // A controller never created or already prepared is deleted without teardown.
    if (!Ctrlr->FCreated || Ctrlr->FPreparedToDie)
        return;
    try {
        Ctrlr->PrepareToDie("Closing acquisition controller....");
    } catch (const std::exception& E) {
        Ctrlr->FLogFiler.Exception(E, "PrepareToDie at destruction");
    }
}

} // namespace pellion
