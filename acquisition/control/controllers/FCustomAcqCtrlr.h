#pragma once
// The base of the acquisition controller: the one object that drives a measurement. It owns the
// capture pipeline (the measuring and processing threads with their queues and semaphores),
// connects the instrument through a connection thread, keeps the stored choices of the
// measurement setup window, and is the address the threads post their messages to. Its
// windows (the acquisition monitor, information dialogs, the system parameters window) are
// reached through IAcqCtrlrView, the user through IUserPrompts.
// Life in two phases: MakeAcqCtrlr constructs and runs the creation steps (which call
// overridden methods); the system manager then calls Initialize, and PrepareToDie before it
// releases the controller (the owner pointer runs it when nobody did).
// GUI thread only, except what the pipeline threads call: the capture error records (under
// their own lock) and the thread references the test runner reads (under FThreadsLock).

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/control/controllers/UAcqCtrlrView.h"
#include "acquisition/control/controllers/UAcqMonitorModel.h"
#include "acquisition/control/controllers/UCaptureErrorRecords.h"
#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "acquisition/control/datawindow/UAcqDataCntnrWindow.h"
#include "acquisition/control/setup/USetupMeasMessages.h"  // WM_START_ACQUIRE_REQUEST, WM_CLOSE_SETUP_MEAS_FORM
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/capture/UContineousCaptureThreads.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UConnectInstrThread.h"
#include "common/UCmnLocks.h"
#include "common/UCmnUtil.h"
#include "common/ULogFiler.h"
#include "common/USettingsFiler.h"
#include "platform/Messages.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pellion {

class TAcqDataContainer;
class TResonance;

// The thermistor types of the chamber sensors (the type byte of the Beta conversions).
enum TThermistorType : std::uint8_t { tr1k, tr2k, tr5k, tr10k, tr30k, tr50k };

// To the main window every status tick (WParam 0, LParam 0).
constexpr std::uint32_t WM_UPDATE_MAIN_STATUS = 0x8655;

// The result of a connection thread: WParam 1 firmware file missing, 3 thread ended, 99 connected.
constexpr std::uint32_t WM_CONNECTION_DONE = 0x90B1;

// To itself at a backup's first failure: the warning is shown from the loop, not from inside
// the handling of the result that found the failure.
constexpr std::uint32_t WM_BACKUP_FAILED = 0x90B8;

// How long FreeMeasurementObjects waits for each pipeline thread before the keeper takes it.
constexpr std::int64_t PipelineThreadStopWaitMs = 2000;
// The bound of the GUI thread's waits for the pipeline (ClearMeasQueue and the one-item
// measurement): past it the wait is logged and the queues are emptied.
constexpr std::int64_t PipelineWaitLimitMs = 60000;
// The semaphores' maximum counts.
constexpr std::int32_t CapItemsSemaphoreMax = 100;

class TfrmCustomAcqCtrlr : public MessageTarget,
                           public IAcqCtrlrTemperature,
                           public std::enable_shared_from_this<TfrmCustomAcqCtrlr> {
public:
    ~TfrmCustomAcqCtrlr() override;

    // ---- virtual operations, in slot order
    virtual void tmrStatusTimer();
    virtual bool QuickFindInBackground() = 0;
    virtual std::string GetSettingsRegistryKey() = 0;
    virtual void InitializeSetupMeasurementForm() = 0;
    virtual bool SetupMeasurementFormExists() = 0;
    virtual double CelsiusToSensorValue(double Celsius);
    virtual double SensorValueToCelsius(double Value);
    virtual void MeasureNextBackgroundResonance(const std::shared_ptr<TCaptureItem>& CapItem);
    virtual void StartBackgroundXtalCheck();
    virtual bool AcquisitionRunning() const;
    virtual void CreateCaptureItems();
    virtual bool AutoCtrlrShowing() const { return false; }
    virtual void SetAutoCtrlrShowing(bool) {}
    virtual void StartMeasureCapItemsThread();
    virtual void DoShowAdvInstrumentCtrlrForm() = 0;
    virtual void DoCloseAdvInstrumentCtrlrForm() = 0;
    virtual void ShowCurrentAcqDataForm() = 0;
    virtual void AddActTemperatureToAcqData();
    virtual void CreateSetupMeasurementForm() = 0;
    virtual void OnConnectionEstablished(bool InitContainer);
    virtual bool LoadCalibrationParameterFile();
    virtual void ResumeBackgroundActivity();
    virtual std::int32_t ChamberType() const = 0;
    virtual void SetChamberSetTempLimits() = 0;
    virtual void StopLiqHndlrPrgrm();
    virtual bool StartAcquire(bool StartLiqHandlingProgramToo) = 0;
    virtual void StartContineousAcquisition();
    virtual bool SetupMeasurementFormNotBusy() = 0;
    virtual bool CanStartAutoLiqHndlr(TStringArray* ErrorList) { (void)ErrorList; return false; }
    virtual void SaveSettingsAndStopActivity(const std::string& DisplayMessage);
    virtual void StopProcessesForClosing();
    virtual void FreeMeasurementObjects();
    virtual void PrepareToDie(const std::string& DisplayMessage);
    virtual void Initialize();
    virtual void InitializeCurrentAcqDataCntnr();
    virtual void OnFindFAndDFinished(const std::shared_ptr<TCaptureItem>& CapItem);
    virtual void AddNewSweepValueToSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) = 0;
    virtual void AddSweepPeakValueToSetupMeasurementForm(double Amplitude, double Freq) = 0;
    virtual void PlotDecayFitOnSetupMeasurementForm(const std::shared_ptr<TCaptureItem>& CapItem) = 0;
    virtual void InitiateSetupMeasurementsFormForNewSearch(std::int32_t ResToFind) = 0;
    virtual bool CanShowSetupMeasurement();
    virtual bool CanShowSettingsDuringAcq();
    virtual bool CanShowAutoLiqHndlr() { return false; }
    virtual void CloseSetupMeasurementForm(bool StartBackgroundXtalCheckAfterClosingMeasForm) = 0;
    virtual bool SetupMeasurementFormShowing() = 0;
    virtual void DoFindAllResOnSetupMeasurementsForm() = 0;
    virtual bool AutoLiqHndlrAvailable(TStringArray* ErrorList);
    virtual void ShowAutoLiqHndlrCtrlr();
    virtual bool CanStartAcquire(bool UseLiqHndlr, TStringArray* ErrorList);
    virtual bool CanStartAcquire(TStringArray* ErrorList) = 0;
    virtual bool StartAcquireWithPossibleUserInput(bool StartPrimingWhenStartingAcq);
    virtual bool StartAcquireWithPossibleUserInput();
    virtual void StopAcquire(bool AskToSave, bool StopLiqHndlr, bool StartBackgroundXtalCheck);
    virtual void RestartAcquireWithoutAsking();
    virtual std::string GetStatusString();
    virtual void ShowPreAcqDataForm() = 0;

    // ---- interfaces
    void StartEstablishConnection();
    void StopEstablishConnection();
    // Puts one item in the measuring queue, starting the measuring thread when it does not run.
    void MeasureOneCaptureItem(const std::shared_ptr<TCaptureItem>& CapItem);
    // The same, and waits (pumping) until the item is ready, the measuring thread has ended, or
    // PipelineWaitLimitMs passed on the clock; true when the item came back.
    bool MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem);
    bool StopAllMeasurementProcesses(bool AskForConfirmation);
    bool MeasurementProcessRunning();
    bool CanSuspendPower() { return !Connected(); }
    bool UnsavedAcqData();
    bool UserModified();
    void DeleteAllBackupFiles();
    // The current measurement's backups fail; Hint then says why and what is at risk.
    bool BackupFailing(std::string& Hint);
    // Through the list, which asks about unsaved data first.
    void CloseCurrentAcqDataForm();
    void ShowSetupMeasurementForm();
    // ---- the user's search (the setup window's buttons)
    // ResToFind: a flat resonance index, -1 all included ones anew, -2 all included ones with a
    // good fit only quick-checked.
    void StartFindResonancesWithFeedback(std::int32_t ResToFind);
    void InitializeFindResonances(std::int32_t ResIndex);
    void FindSingleResInArray(std::int32_t Position);
    const TIntArray& ResonancesToFind() const { return FResonancesToFind; }
    // A click on the setup window's sweep chart.
    void ShowClickedSweepFreq(double Freq);
    // The good fits, for the service window.
    void GetFoundResonances(std::vector<TFoundResonance>& FoundRes);
    void ShowAdvInstrumentCtrlrForm();
    void CloseAdvInstrumentCtrlrForm(bool CheckConnectionThreadsAndStartBackgroundXtalCheck);
    // Empties the pipeline: returns once the measuring thread has passed a marker item, or it
    // ended, or PipelineWaitLimitMs passed.
    void ClearMeasQueue();
    void StopBackgroundXtalCheck();
    bool StopFindResonances();
    void StopContineousAcquisition(bool StartBackgroundXtalCheck);
    bool CanAcquireAfterPossibleUserInput();
    // Confirmed by the user: stops the acquisition of CurrentAcqCtrlr; true when it stopped.
    bool AskToStopCurrentAcquisition();
    void ApplyTemperatureProgramSetting();
    void StartTemperatureProgram() override;
    void StopTemperatureProgram() override;
    bool TemperatureProgramRunning() const override { return FTempProgRunning; }

    // ---- temperatures (IAcqCtrlrTemperature and the main window's status panel)
    double DesiredSetTemp() const override;
    void SetDesiredSetTemp(double Value) override;
    bool TemperatureControlerActive() const override;
    void SetTemperatureControlerActive(bool Value) override;
    bool EnableBackgroundTemperatureMeasurement() const override;
    void SetEnableBackgroundTemperatureMeasurement(bool Value) override;
    bool MeasuredTempAveragesAvailable() const;
    double ActualTemp() const;
    double RecievedSetTemp() const;
    bool TemperatureControlerOverheated() const;
    std::string GetActTempString() const;
    std::string GetActTempStringJustTemp() const;
    std::string GetDesiredSetTempString() const;
    bool TemperatureSensorsOutOfBound(std::string& ErrorStr);
    std::string GetInstrumentSerialNumber() { return InstrumentSerialNumber(); }
    void ShowTemperatureControlFormIfOK();
    void ShowTempControlTurnedOff(const std::string& Text);
    // Where WM_UPDATE_MAIN_STATUS goes every tick; held weakly, so nothing goes while none.
    void SetMainWindow(TargetRef Value) { FMainWindow = std::move(Value); }
    void HaltMeasuring();
    void ResumeMeasurementAfterError();
    void ShowInfoDialog(const std::string& Text, std::int32_t Seconds, const std::string& Caption,
                        bool ShowCopyButton);
    void ShowTransientInfoDialog(const std::string& Caption, const std::string& Text, std::int32_t Seconds);
    void CloseInfoDialog();
    // The system parameters window, modally: for the data file with Shift held, else for the
    // instrument; the records may be changed only while Ctrl is held.
    void ShowHardwareParamsForm();
    // The monitor window ("Acquisition monitor"), shown by the main window's debug action.
    void ShowMonitor();
    void HideMonitor();
    // Called by the measuring thread (in the GUI thread) after a good decay measurement.
    void ShowAcquiredDecay(const std::shared_ptr<TCaptureItem>& CapItem);

    // ---- queries of the main window's actions
    bool CanShowAdvInstrumentCtrlrForm();
    bool CanShowHardwareParamsForm();
    bool CanShowPreAcqDataForm();
    bool CanShowChangeTsetMax();
    bool CanShowSetvsActTempCalib();
    bool PreacquisitionAcqDataFormShowing();

    // ---- properties
    bool Initialized() const { return FInitialized; }
    bool Closing() const { return FClosing; }
    bool PreparedToDie() const { return FPreparedToDie; }
    bool Connected();
    bool ConnectedAndThreadsRunning();
    bool SetupMeasShowing() const { return FSetupMeasShowing; }
    bool AcqWithLiqHndlrPgrmRunning() const { return FAcqWithLiqHndlrPgrmRunning; }
    std::shared_ptr<IAcqDataCntnrWindow> CurrentAcqDataForm();
    std::int32_t IncludedResCount();
    std::int32_t FoundInclResCount();
    const std::shared_ptr<TCapItemFifoList>& MeasuredCapItems() const { return FMeasuredCapItems; }
    const std::string& ErrorLogFileName() const { return FErrorLogFileName; }
    TMultiReadExclusiveWriteSynchronizer& TemperaturesLock() override { return FTemperaturesLock; }
    std::string InstrumentSerialNumber();
    bool EstablishingConnection() const { return FEstablishingConnectionRunning; }
    bool BackgroundXtalCheckEnabled() const { return FBackgroundXtalCheckEnabled; }
    bool BackgroundXtalCheckRunning() const { return FBackgroundXtalCheckRunning; }
    bool MeasureCapItemsThreadRunning() const { return FMeasureCapItemsThreadRunning; }
    bool ProcessMeasuredCapItemsThreadRunning() const { return FProcessMeasuredCapItemsThreadRunning; }
    TAcqMonitorModel& Monitor() { return FMonitor; }
    TCaptureErrorRecords& CaptureErrors() const { return *FContineousCaptureErrors; }
    std::shared_ptr<TCaptureItem> CaptureItem(std::int32_t Index) const { return FCaptureItems[Index]; }
    std::size_t UnmeasuredCount() const { return FUnmeasuredCapItems->Count(); }
    std::int32_t UnmeasuredSemaphoreCount() const { return FUnmeasuredCapItemsSemaphore->count(); }

    // The stored choices of the measurement setup window.
    bool FAcqInitSettingsOnlySweepUnfoundRes = true;
    bool FAutostartMeasurementDefault = false;
    std::int32_t FAcqInitSettingsSpecificXtalToFindItemIndex = 0;
    std::int32_t FAcqInitSettingsSpecificResToFindItemIndex = 1;
    bool FAcqInitSettingsPlotFoundResValues = false;
    void WriteAcqInitSettings();

    // The status timer ticks (its thread waits on the clock); any thread.
    bool StatusTimerRunning() const { return FStatusTimerAlive.load(); }
    // The pipeline's threads (null when none), for diagnostics and the test runner; any thread.
    std::shared_ptr<TMeasureCapItemsFifoThread> MeasureCapItemsThread() const;
    std::shared_ptr<TProcessMeasuredCapItemsFifoThread> ProcessMeasCapItemsThread() const;

    LRESULT handleMessage(const TMessage& Message) override;

    // Constructs a controller and runs its creation steps.
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);

protected:
    // View: the controller's windows; Forms: the main window's list of data windows (null in
    // a program without data windows). Both outlive the controller.
    TfrmCustomAcqCtrlr(IAcqCtrlrView& View, TAcqCntnrForms* Forms, EventLoop& Loop);

    // The window creation handler: runs once, after construction, before Initialize. A
    // subclass extends it (calling this first).
    virtual void FormCreate();

    // Under the measuring thread's instrument and window: the queue of the measuring thread.
    void PutInMeasQueue(const std::shared_ptr<TCaptureItem>& CapItem);
    void StartProcessMeasCapItemsThread();
    void OnMeasureCapItemsThreadTerminate(const TMeasureCapItemsFifoThread* Thread);
    void OnProcessMeasCapItemsThreadTerminate(const TProcessMeasuredCapItemsFifoThread* Thread);
    void CheckInstrumentAfterConnect();
    void OnConnectionDone(WPARAM ResultCode);
    void OnCaptureErrors();
    void OnTemperatureEvent(WPARAM Kind);
    void RecordTemperatures();
    void RecordSetTemperature();
    void ApplyProgramSetTemperature();
    void OnInstrumentThread(const TMessage& Message);
    void OnFindFAndDStart(const std::shared_ptr<TCaptureItem>& CapItem);
    void OnFindFAndDNewAmp(const std::shared_ptr<TCaptureItem>& CapItem);
    void OnFindFAndDNewPeakAmp(const std::shared_ptr<TCaptureItem>& CapItem);
    void OnFindFAndDNewDecay(const std::shared_ptr<TCaptureItem>& CapItem);
    void OnSelectSweepFreq();
    void OnCloseUserSweepFreqClickForm(bool FreqChosen, double Freq);
    void OnCloseSetupMeasForm(WPARAM Kind);
    // ---- the acquisition's walk over the resonances and its results
    bool SetNextResToMeasure(const std::shared_ptr<TCaptureItem>& CapItem, bool Restart);
    void SetupCapItemWithNewIncludedRes(TCaptureItem& CapItem, const std::shared_ptr<TResonance>& NewRes,
                                        bool Lapped, bool CommitAveragedResult);
    bool DecayDueForSaving(const TCaptureItem& CapItem);
    void QueueNextAcquisitionItem(const std::shared_ptr<TCaptureItem>& CapItem);
    void HandleMeasurementError(const std::shared_ptr<TCaptureItem>& CapItem);
    void ReconnectAfterLostContact();
    void AppendErrorLogFile(const TStringArray& Record);
    void HandleProcessedCapItem(const std::shared_ptr<TCaptureItem>& CapItem);
    bool CanRunBackgroundXtalCheck();
    // The conversions the instrument calls (from the measuring thread): they capture what they
    // use by value, so an instrument that outlives the controller never reaches into it.
    virtual TThermistorCallBack CelsiusToSensorValueConversion() const;
    virtual TThermistorCallBack SensorValueToCelsiusConversion() const;
    // The debugger output of the queue's complaints (a test listens here).
    virtual void DebugOutput(const std::string& Text) { OutputDebugMsg(Text, false); }
    // Nothing runs once closing or while the system shuts down.
    bool Idle() const;
    TargetRef Window() { return std::weak_ptr<MessageTarget>(weak_from_this()); }
    IAcqCtrlrView& View() { return FView; }
    TAcqCntnrForms* AcqCntnrForms() const { return FAcqCntnrForms; }
    const TCmnLogFiler& Log() const { return FLogFiler; }
    TKCommonInstr* Instrument() const { return CurrentInstrument.load(); }

    // Fields, in the order of the data model.
    TCmnLogFiler FLogFiler{"AcqCtrlr", 0xFFFFFF};
    bool FErrorLogFileAppended = false;
    std::string FErrorLogFileName;
    bool FPreparedToDie = false;
    std::uint8_t FThermistor = 0;
    double FThermistorBetaCoeff = 0;
    TMultiReadExclusiveWriteSynchronizer FTemperaturesLock;
    bool FBackgroundXtalCheckEnabled = false;
    std::string FAcqInitSettingsRegSection = "Acquisition_Init_Settings";
    std::unique_ptr<TVariablesFiler> FAcqInitSettingsFiler;
    TDoubleArray FtmpTempArray;
    bool FBackgroundXtalCheckRunning = false;
    std::shared_ptr<TCaptureItem> FBackgroundCapItem;
    bool FInitialized = false;
    bool FClosing = false;
    bool FMeasureCapItemsThreadRunning = false;
    bool FProcessMeasuredCapItemsThreadRunning = false;
    bool FSetupMeasShowing = false;
    bool FInitiatingSetupMeasument = false;
    bool FContineousAcquisitionRunning = false;
    bool FAdvInstrumentCtrlrRunning = false;
    bool FEstablishingConnectionRunning = false;
    bool FCalibrateRunning = false;
    bool FTempProgRunning = false;
    TMeasurementCommand FIdleMeasurementCommand = TMeasurementCommand::mcUpdateMeasSettings;
    bool FAcqWithLiqHndlrPgrmRunning = false;
    std::unique_ptr<IInfoDialogView> FInfoDialog;
    TAcqMonitorModel FMonitor;  // holds flsDecay, flsFit and flsResidual
    bool FDisableTempsToBeAddToCurrentAcq = false;
    bool FSaveDecayCurves = false;
    bool FSavingDecaysInProgress = false;
    double FDecayCurveSaveInterval = 1.0 / 86400;
    double FNextDecayCurveSaveTime = 0;
    std::string FDecaySaveFileBaseName;
    std::weak_ptr<TResonance> FCurrentRes;
    bool FStoppingAcquisitionProcesses = false;
    bool FClearingContAcqQueues = false;
    std::int32_t FCurrentInclResIndex = -1;
    std::shared_ptr<TCaptureItem> FCaptureItems[2];
    std::shared_ptr<TEstablishInstrConnectionThread> FEstablishConnectionThread;
    std::shared_ptr<TCapItemFifoList> FUnmeasuredCapItems;
    std::shared_ptr<TCapItemFifoList> FMeasuredCapItems;
    std::shared_ptr<TMeasureCapItemsFifoThread> FMeasureCapItemsThread;          // under FThreadsLock
    std::shared_ptr<TProcessMeasuredCapItemsFifoThread> FProcessMeasCapItemsThread;  // under FThreadsLock
    std::shared_ptr<Semaphore> FUnmeasuredCapItemsSemaphore;
    std::shared_ptr<Semaphore> FMeasuredCapItemsSemaphore;
    std::shared_ptr<Semaphore> FStopSemaphore;
    std::shared_ptr<Semaphore> FSingleMeasurementSemaphore;
    bool FResumeAfterShowDecayCurve = false;
    std::shared_ptr<TCaptureItem> FFindResCapItem;
    TIntArray FResonancesToFind;
    std::int32_t FCurrentResToFindIndex = 0;
    bool FSweepOnlyIfFitNotOk = false;
    ISweepFreqUserSelectView* FfrmSweepFreqUserSelect = nullptr;  // frees itself; cleared by its close
    std::function<void(bool, double)> FOnFinishedGetUserFreqCallback;
    std::shared_ptr<TCaptureErrorRecords> FContineousCaptureErrors;

private:
    friend struct TAcqCtrlrDeleter;
    void CreateSemaphoresAndQueues();
    void RegisterAcqInitSettings();
    void SetThreadErrorLog();
    void StopPipelineThread(std::shared_ptr<TNamedThread> Thread);
    template <class TThread>
    void ConnectThreadEnds(TThread& Thread, void (TfrmCustomAcqCtrlr::*OnTerminate)(const TThread*));
    bool CheckCalibParamsAgain(TStringArray& Problems);
    std::shared_ptr<TResonance> FindNextResonance(const TResonances& Flat, std::int32_t Start);
    void StoreAcquisitionResult(TCaptureItem& CapItem);
    // Tells the user of a backup's first failure and of its end.
    void ReportBackupEvent(TAcqDataContainer& Container);
    void ShowBackupWarning();
    void WaitForRunAfterShowDecay();
    void StoreUpdatedCalibParams(TStringArray& Problems);
    // The safety copy of the parameters in the second memory, unless the instrument has one.
    void DuplicateCalibParamsOnce();
    void AfterCalibParamsBad(const TStringArray& Problems);
    void OfferBootFile();
    void SetMeasureCapItemsThread(std::shared_ptr<TMeasureCapItemsFifoThread> Thread);
    void SetProcessMeasCapItemsThread(std::shared_ptr<TProcessMeasuredCapItemsFifoThread> Thread);
    // Waits (pumping) until Done or the measuring thread no longer runs, up to the bound; false
    // when the bound passed (logged as What).
    bool PumpUntil(const std::function<bool()>& Done, std::int64_t StepMs, const char* What);

    IAcqCtrlrView& FView;
    TAcqCntnrForms* FAcqCntnrForms;
    std::unique_ptr<ITempControlTurnedOffView> FfrmShowTempControlTurnedOff;
    TargetRef FMainWindow;
    std::string FBackupWarningText;  // for WM_BACKUP_FAILED
    std::unique_ptr<PeriodicTick> FStatusTimer;  // tmrStatus
    std::atomic<bool> FStatusTimerAlive{false};
    mutable std::mutex FThreadsLock;
    bool FCreated = false;
};

// Runs PrepareToDie when the owner lets the controller go without it, then frees it.
struct TAcqCtrlrDeleter {
    void operator()(TfrmCustomAcqCtrlr* Ctrlr) const;
};

template <class T, class... Args>
std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments) {
    std::shared_ptr<T> ctrlr(new T(std::forward<Args>(Arguments)...), TAcqCtrlrDeleter{});
    static_cast<TfrmCustomAcqCtrlr&>(*ctrlr).FormCreate();
    return ctrlr;
}

// The drive gain a quick search starts from (it keeps the item's, 0 on a new item), as a full
// sweep takes it: the resonance's own, or 1.0 when it is found automatically.
void SetSearchDriveGain(TCaptureItem& CapItem, const TResonance& Res);

// Drains Semaphore: takes units with a time-out of 0 until none is left.
void DrainSemaphore(Semaphore& ASemaphore);

} // namespace pellion
