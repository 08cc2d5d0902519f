// The controller's continuous acquisition: the checks before a start, the start, the walk of
// the two alternating items over the included resonances, storing each result, the reaction to
// each error code, the stop, and the capture error log file.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"

#include "acquisition/control/controllers/UBackupAlarm.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtilMessages.h"
#include "common/UFileStreamParser.h"
#include "common/USystemRequired.h"
#include "common/UUserPrompts.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

namespace pellion {

namespace {

// TDateTime values count days, so a time difference multiplied by this gives minutes and by the
// next constant gives seconds; for example 0.002 days is 2.88 minutes.
constexpr double AcqMinutesPerDay = 1440;
constexpr double AcqSecondsPerDay = 86400;
// A resonance whose fit stays bad is searched again only after this long.
constexpr double ResearchAfterMinutes = 1;
// A resonance fully searched this recently gets a quick search.
constexpr double QuickSearchWithinSeconds = 300;
// Number of seconds the measurement-error dialogs in HandleMeasurementError stay open.
constexpr std::int32_t ErrorDialogSeconds = 10;
constexpr std::int32_t TransientWarningSeconds = 20;
// Poll step of WaitForRunAfterShowDecay: the Run button and the stop conditions are checked every
// 20 ms.
constexpr std::int64_t ShowDecayWaitStepMs = 20;
// The note that backups work again closes itself after this long.
constexpr std::int32_t BackupRestoredNoteSeconds = 60;

// Codes in this list, and every code from -200 to -100, make HandleMeasurementError treat the
// connection as lost: the instrument is marked disconnected and a reconnect starts. Any other code
// returns false.
bool LostContactCode(std::int32_t Code) {
    switch (Code) {
    case 0: case -1: case -3: case -4: case -8: case -10: case -11: case -14: case -19: case -25: case -28:
    case -29: return true;
    default: return Code >= -200 && Code <= -100;
    }
}

// Clears the stopping flag on every way out of StopAcquire.
class TFlagGuard {
public:
    // The flag is set here and cleared in the destructor, so it stays raised for exactly the
    // guard's scope, even when a step throws. Copying is deleted so that no second object can
    // clear it early.
    explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
};

} // namespace

// ---- checks before a start

bool TfrmCustomAcqCtrlr::CanStartAcquire(bool UseLiqHndlr, TStringArray* ErrorList) {
    // The result starts true, and the lambda both clears it and records the reason, so ErrorList
    // may be null when only the yes/no answer is wanted.
    bool result = true;
    const auto problem = [&](const std::string& Text) {
        result = false;
        if (ErrorList)
            ErrorList->push_back(Text);
    };
    TCurrentAcqDataCntnrGuard guard(1121, true);
    const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
    // At most one of these first three problems is reported: without a connection the rest are not
    // checked. A running measurement is no obstacle only while the setup measurement window shows
    // and every included resonance is found.
    if (!ConnectedAndThreadsRunning() || !cntnr) {
        problem("No connection to instrument");
    } else if (FInitiatingSetupMeasument) {
        problem("Initiating Setup Measurement window");
    } else if (MeasurementProcessRunning() && !(FSetupMeasShowing && cntnr->AllIncludedResAreFound())) {
        problem("A measurement is already running");
    } else {
        // Only the first failing resonance check is listed, in this order: none included, then any
        // outside the frequency bounds, then the found count, e.g. "3/5 resonances found".
        if (cntnr->IncludedResCount() == 0)
            problem("No resonances are included in the measurement");
        else if (!cntnr->AllIncludedResWithinFreqLimits())
            problem("At least one resonance outside min/max frequency bounds");
        else if (!cntnr->AllIncludedResAreFound())
            problem(std::to_string(cntnr->IncludedResFoundCount()) + "/" + std::to_string(cntnr->IncludedResCount()) +
                    " resonances found");
        // The liquid handler is checked only when everything else passed. Its answer replaces the
        // result and may add its own entries to ErrorList.
        if (UseLiqHndlr && result)
            result = CanStartAutoLiqHndlr(ErrorList);
    }
    return result;
}

bool TfrmCustomAcqCtrlr::CanAcquireAfterPossibleUserInput() {
    // The two values are copied inside the block, so the container guard is released before any
    // question or dialog waits for the user.
    bool allFound = false, useProgram = false;
    {
        TCurrentAcqDataCntnrGuard guard(1122, true);
        const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
        if (!cntnr || cntnr->IncludedResCount() == 0) {
            ShowError("No included resonances to measure. Please select at least one resonance to measure");
            return false;
        }
        allFound = cntnr->AllIncludedResAreFound();
        useProgram = cntnr->UseTemperatureProgram();
    }
    // This path always returns false, even when the user agrees: the search is only started on the
    // setup measurement form, and the start has to be requested again.
    if (!allFound) {
        if (AskQuestion(TMsgDlgType::mtError,
                        "Cannot start acquistion as not all included resonances are found. Do you want to find them "
                        "now?",
                        mbYesNo, mbYes) == mrYes) {
            ShowSetupMeasurementForm();
            DoFindAllResOnSetupMeasurementsForm();
        }
        return false;
    }
    TKCommonInstr* instr = Instrument();
    const bool controlOn = instr && instr->TemperatureControlOn();
    // Without a temperature program, control being off only gives a warning. With a program,
    // control has to be on or the start is refused.
    if (!useProgram) {
        if (!controlOn)
            ShowTransientInfoDialog("Warning", "Note, temperature control is turned off.", TransientWarningSeconds);
        return true;
    }
    if (!controlOn) {
        ShowError("Temperature ramping is active but temperature control is not turned on. Please turn on "
                  "temperature control before starting acquisition.");
        return false;
    }
    ShowTransientInfoDialog("Warning", "Note, temperature ramping is active during this measurement.",
                            TransientWarningSeconds);
    return true;
}

bool TfrmCustomAcqCtrlr::StartAcquireWithPossibleUserInput(bool StartPrimingWhenStartingAcq) {
    if (!CanAcquireAfterPossibleUserInput())
        return false;
    return StartAcquire(StartPrimingWhenStartingAcq);
}

bool TfrmCustomAcqCtrlr::StartAcquireWithPossibleUserInput() {
    // The priming default is read under the container lock, waiting at most
    // AcqDataCntnrLockWaitMs; with no current container priming stays off.
    bool priming = false;
    {
        TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
        priming = CurrentAcqDataCntnr && CurrentAcqDataCntnr->AutostartPrimingDefault();
    }
    return StartAcquireWithPossibleUserInput(priming);
}

// ---- the start

void TfrmCustomAcqCtrlr::ApplyTemperatureProgramSetting() {
    // When the program is in use, its temperature series is also handed to the open window, if
    // there is one. Otherwise any running program is stopped.
    std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
    TCurrentAcqDataCntnrGuard guard(1123, true);
    if (guard.Container() && guard.Container()->UseTemperatureProgram()) {
        StartTemperatureProgram();
        if (form)
            form->SetTemperatureSeries(*guard.Container());
    } else {
        StopTemperatureProgram();
    }
}

void TfrmCustomAcqCtrlr::StartTemperatureProgram() {
    TKCommonInstr* instr = Instrument();
    TCurrentAcqDataCntnrGuard guard(1124, true);
    if (!instr || !guard.Container())
        return;
    // The program is timed on the instrument's acquisition clock. Without an instrument or
    // container nothing starts, and FTempProgRunning keeps its value.
    guard.Container()->TemperatureProgram().StartProgram(instr->AcqTimer());
    FTempProgRunning = true;
}

// Only the flag is cleared here; the program object in the container is left as it is.
void TfrmCustomAcqCtrlr::StopTemperatureProgram() { FTempProgRunning = false; }

void TfrmCustomAcqCtrlr::StartContineousAcquisition() {
    TCurrentAcqDataCntnrGuard guard(1125, true);
    const std::shared_ptr<TAcqDataContainer>& cntnr = guard.Container();
    if (!cntnr || cntnr->IncludedResCount() == 0)
        throw EAcqCtrlrError("No included resonances to measure");
    FContineousAcquisitionRunning = true;
    // Both capture items are set up and queued before the container is told to start. Item 0
    // restarts the walk from the first usable resonance, and item 1 walks on from item 0's
    // resonance. If either item fails to set up, an exception is thrown.
    for (std::int32_t i = 0; i < 2; ++i) {
        const std::shared_ptr<TCaptureItem>& item = FCaptureItems[i];
        if (!SetNextResToMeasure(item, i == 0))
            throw EAcqCtrlrError("Could not set up instrument settings for all capture items");
        // Only a decay has settings to size its record by; a search sets up its own, and an
        // item that waits has none.
        if (item->MeasCommand == TMeasurementCommand::mcGetTemperaturesAndDecayCurve)
            Instrument()->PrepareMeasData(item->MeasData, item->DecayMeasSettings, true);
        PutInMeasQueue(item);
    }
    cntnr->InitiateAcquisition();
    FLogFiler.InfoMsg(fmt::format("Measurement started: {} resonances; its backups go to \"{}\"",
                                  cntnr->IncludedResCount(), UserDataFolder()));
}

// ---- the walk

// Two passes over the flat list, each from the one after Start round to Start itself: first
// the resonances with a good fit or not searched for a minute, then any included one.
std::shared_ptr<TResonance> TfrmCustomAcqCtrlr::FindNextResonance(const TResonances& Flat, std::int32_t Start) {
    // The index (Start + k) mod n, kept non-negative, visits every entry once. With n = 4 and
    // Start = -1 it gives 0,1,2,3; with Start = 2 it gives 3,0,1,2. An empty list returns null.
    const std::int32_t n = Flat.Count();
    TKCommonInstr* instr = Instrument();
    const TDateTime now = instr ? instr->AcqTimer().Now() : 0;
    for (const bool strict : {true, false}) {
        for (std::int32_t k = 1; k <= n; ++k) {
            const std::shared_ptr<TResonance>& res = Flat.Item(((Start + k) % n + n) % n);
            if (!res->IncludedWithXtal())
                continue;
            // The later of the two search times counts. For example, a resonance with a bad fit
            // last searched 0.0005 days ago is 0.72 minutes old, so the strict pass skips it; the
            // second pass takes the first included resonance in walk order.
            const double minutes =
                (now - std::max(res->LastFullSearchTime(), res->LastQuickSearchTime())) * AcqMinutesPerDay;
            if (!strict || res->FitParamsOK() || minutes > ResearchAfterMinutes)
                return res;
        }
    }
    return nullptr;
}

bool TfrmCustomAcqCtrlr::SetNextResToMeasure(const std::shared_ptr<TCaptureItem>& CapItem, bool Restart) {
    try {
        TCurrentAcqDataCntnrGuard guard(1126, true);
        if (!guard.Container())
            return false;
        // A restart, or a current resonance that no longer exists, makes the walk start from -1,
        // that is from the first entry.
        std::shared_ptr<TResonance> current = FCurrentRes.lock();
        if (Restart || !current) {
            current.reset();
            FCurrentRes.reset();
        }
        const std::int32_t start = current ? current->ResIndex() : -1;
        std::shared_ptr<TResonance> found = FindNextResonance(guard.Container()->Xtals().Resonances(), start);
        if (!found)
            return false;
        // Lapped is true when the walk came round past the end of the list, or back to the same
        // resonance. For example, current 3 and found 0 gives true; current 1 and found 2 gives
        // false.
        const bool lapped = current && current->ResIndex() >= found->ResIndex();
        SetupCapItemWithNewIncludedRes(*CapItem, found, lapped, true);
        FCurrentRes = found;
        return true;
    } catch (const std::exception& E) {
        // Only the first exception in the process is logged, so a walk that fails on every item
        // does not fill the log; every failure still returns false.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            FLogFiler.Exception(E, "SetNextResToMeasureException");
        return false;
    }
}

void TfrmCustomAcqCtrlr::SetupCapItemWithNewIncludedRes(TCaptureItem& CapItem, const std::shared_ptr<TResonance>& NewRes,
                                                        bool Lapped, bool CommitAveragedResult) {
    // A good fit leads to a decay measurement using settings taken from the resonance, and clears
    // its search mark. A resonance already marked as being searched is logged as an error and its
    // item gets mcNone. Any other resonance is marked, and this item starts a search on it.
    if (NewRes->FitParamsOK()) {
        CapItem.InitializeWithNewResonance(NewRes);
        CapItem.SetSaveDecay(DecayDueForSaving(CapItem));
        CapItem.SetupDecayMeasSettingsFromRes();
        NewRes->SetFindingFandDInProgress(false);
    } else if (NewRes->FindingFandDInProgress()) {
        FLogFiler.Error(fmt::format("SetupCapItemWithNewIncludedRes but NewRes.FindingFandDInProgress = True for "
                                    "Xtal {} Res {}",
                                    NewRes->Xtal() ? NewRes->Xtal()->Index() : 0, NewRes->Overtone()));
        CapItem.MeasCommand = TMeasurementCommand::mcNone;
    } else {
        CapItem.InitializeWithNewResonance(NewRes);
        NewRes->SetFindingFandDInProgress(true);
        TKCommonInstr* instr = Instrument();
        // Without an instrument the age is set just past the limit, which forces a full search.
        // Example: a resonance fully searched 120 s ago gets a quick search with the search drive
        // gain; one searched 400 s ago, or never fully searched, gets a full search.
        const double secondsSinceFull =
            instr ? (instr->AcqTimer().Now() - NewRes->LastFullSearchTime()) * AcqSecondsPerDay : QuickSearchWithinSeconds + 1;
        if (NewRes->FullSearched() && secondsSinceFull <= QuickSearchWithinSeconds) {
            CapItem.MeasCommand = TMeasurementCommand::mcQuickFindFandD;
            SetSearchDriveGain(CapItem, *NewRes);
        } else {
            CapItem.MeasCommand = TMeasurementCommand::mcFindFandD;
        }
    }
    CapItem.SetResIndexLapped(Lapped);
    CapItem.CommitAveragedResult = CommitAveragedResult;
}

bool TfrmCustomAcqCtrlr::DecayDueForSaving(const TCaptureItem& CapItem) {
    // A decay is saved only when saving is on, the save time has come, and the item matches the
    // chosen crystal and resonance (or "All" for either).
    if (!FSaveDecayCurves)
        return false;
    TKCommonInstr* instr = Instrument();
    const double now = instr ? instr->AcqTimer().Now() : 0;
    // Box index 0 is "All": -1 after taking one off.
    const std::int32_t xtal = FMonitor.XtalToSaveIndex - 1;
    const std::int32_t res = FMonitor.ResToSaveIndex - 1;
    const bool due = now >= FNextDecayCurveSaveTime && (xtal == -1 || xtal == CapItem.XtalIndex()) &&
                     (res == -1 || res == CapItem.ResIndexInXtal());
    // The in-progress flag follows the latest answer. Each saved decay moves the next save time
    // one interval on from now, so at most one decay is saved per interval.
    FSavingDecaysInProgress = due;
    if (due)
        FNextDecayCurveSaveTime = now + FDecayCurveSaveInterval;
    return due;
}

// ---- results

void TfrmCustomAcqCtrlr::StoreAcquisitionResult(TCaptureItem& CapItem) {
    try {
        TCurrentAcqDataCntnrGuard guard(1127, true);
        // The fit result is added to the crystal before anything else. The backup, its event
        // report and the decay save need the container and are skipped without one. Any exception
        // is logged and not passed on.
        CapItem.AddAcqFitResultToXtal();
        if (guard.Container()) {
            guard.Container()->SaveBackupDataIfTime();
            ReportBackupEvent(*guard.Container());
            if (CapItem.SaveDecay())
                guard.Container()->SaveDecay(CapItem);
        }
    } catch (const std::exception& E) {
        FLogFiler.Exception(E, "Exception in HandleProcessedCapItemAndStartNextMeasurement");
    }
}

void TfrmCustomAcqCtrlr::ReportBackupEvent(TAcqDataContainer& Container) {
    // On a failure the warning text is kept for ShowBackupWarning and WM_BACKUP_FAILED is posted
    // to the window; no prompt is shown from here. The save period appears in the text in minutes.
    // A restored backup shows a note that closes after 60 s.
    switch (Container.TakeBackupEvent()) {
    case TBackupEvent::beFailed:
        FBackupWarningText = BackupFailedWarningText(Container.BackupHealth(), Container.BackupDataSavePeriod() * AcqMinutesPerDay);
        SafePostMessage(Window(), WM_BACKUP_FAILED, 0, 0);
        break;
    case TBackupEvent::beRestored:
        ShowTransientInfoDialog(BackupRestoredCaption, BackupRestoredText(Container.BackupHealth()),
                                BackupRestoredNoteSeconds);
        break;
    case TBackupEvent::beNone: break;
    }
}

void TfrmCustomAcqCtrlr::ShowBackupWarning() {
    TMessageBox box;
    box.Kind = TMsgDlgType::mtWarning;
    box.Caption = BackupWarningCaption;
    box.Text = FBackupWarningText;
    UserPrompts().MessageDlg(box);
}

// Returns false, leaving Hint untouched, when there is no container or backups are not failing.
bool TfrmCustomAcqCtrlr::BackupFailing(std::string& Hint) {
    TCurrentAcqDataCntnrGuard guard(1130, true);
    if (!guard.Container() || !guard.Container()->BackupHealth().Failing)
        return false;
    Hint = BackupFailingHint(guard.Container()->BackupHealth());
    return true;
}

void TfrmCustomAcqCtrlr::QueueNextAcquisitionItem(const std::shared_ptr<TCaptureItem>& CapItem) {
    // Does nothing once acquisition has stopped. When no resonance qualifies, acquisition is
    // stopped (asking to save, stopping the liquid handler, starting the background crystal
    // check), and then the user is told.
    if (!AcquisitionRunning())
        return;
    if (SetNextResToMeasure(CapItem, false)) {
        PutInMeasQueue(CapItem);
        return;
    }
    StopAcquire(true, true, true);
    ShowError("No valid resonance to measure found. Acquisition terminated.");
}

// ---- errors

void TfrmCustomAcqCtrlr::HandleMeasurementError(const std::shared_ptr<TCaptureItem>& CapItem) {
    // The item's search mark is cleared first, even when idle, so a failed item does not leave it
    // set.
    if (CapItem)
        CapItem->SetFindingFandDInProgress(false);
    if (Idle() || !CapItem)
        return;
    const std::int32_t code = CapItem->ErrorCode;
    TKCommonInstr* instr = Instrument();
    const auto resumeWithReset = [&] {
        ResumeMeasurementAfterError();
        ShowInfoDialog("An error occured (" + DeviceErrorText(code) +
                           "). Instrument has been reset and Pellion is attempting to acquire data again.",
                       ErrorDialogSeconds, "Measurement error", false);
    };
    // Cases are tried in order: lost-contact codes, a single measurement still pending (resume if
    // connected, else reconnect), a command not handled, then an abort of the pending measurement.
    // An abort answer of 1 gives the reset message; anything else gives the time-out message.
    // Every branch except reconnecting resumes measuring.
    if (LostContactCode(code)) {
        if (instr)
            instr->SetDisconnected();
        ReconnectAfterLostContact();
    } else if (code == CapItemSingleMeasPending) {
        if (Connected())
            ResumeMeasurementAfterError();
        else
            ReconnectAfterLostContact();
    } else if (code == CapItemCommandNotHandled) {
        resumeWithReset();
    } else if (instr && instr->AbortPendingMeasurement() == 1) {
        resumeWithReset();
    } else {
        ResumeMeasurementAfterError();
        ShowInfoDialog("An error occured (" + DeviceErrorText(code) +
                           "). USB connection timed out but Pellion is attempting to acquire data again. If error "
                           "persists, please restart instrument and Pellion.",
                       ErrorDialogSeconds, "Measurement error", false);
    }
}

void TfrmCustomAcqCtrlr::ReconnectAfterLostContact() {
    // A reconnect already under way is left alone. The info dialog is given 0 as its time.
    if (FEstablishingConnectionRunning)
        return;
    ShowInfoDialog("Lost contact to the instrument. Make sure the instrument is turned on. Trying to reconnect...", 0,
                   "Measurement error", false);
    StartEstablishConnection();
}

// ---- the stop

void TfrmCustomAcqCtrlr::StopAcquire(bool AskToSave, bool StopLiqHndlr, bool StartBackgroundXtalCheck) {
    // A nested call during the stop returns at once; the guard clears the flag even if a step
    // throws.
    if (FStoppingAcquisitionProcesses)
        return;
    TFlagGuard stopping(FStoppingAcquisitionProcesses);
    // The status tick runs while the stop waits for the queue and the window: the stopping
    // container gets no temperatures from it.
    TFlagGuard noTemperatures(FDisableTempsToBeAddToCurrentAcq);
    // Whether to stop the liquid handler is decided before the continuous acquisition is stopped.
    const bool stopLiqHndlr = StopLiqHndlr && AcqWithLiqHndlrPgrmRunning();
    StopContineousAcquisition(StartBackgroundXtalCheck);
    {
        std::shared_ptr<IAcqDataCntnrWindow> form = CurrentAcqDataForm();
        TCurrentAcqDataCntnrGuard guard(1128, true);
        // Under the container guard, the container is marked stopped and its backup file is
        // logged, then the window and the form list are told. Only after the guard ends is a new
        // current container started and the system-required state released.
        if (guard.Container()) {
            guard.Container()->SetAcqStopped();
            const std::string backup = guard.Container()->BackupDataFile();
            FLogFiler.InfoMsg(fmt::format("Measurement stopped; its backup is {}",
                                          backup.empty() ? std::string("not written yet") : "\"" + backup + "\""));
        }
        StopTemperatureProgram();
        if (stopLiqHndlr)
            StopLiqHndlrPrgrm();
        if (form)
            form->AcquisitionStopped();
        if (FAcqCntnrForms)
            FAcqCntnrForms->OnStopAcquisition(form, AskToSave);
        FAcqWithLiqHndlrPgrmRunning = false;
    }
    StartNewCurrentAcqDataCntnr();
    SetSystemRequired(false);
}

bool TfrmCustomAcqCtrlr::AskToStopCurrentAcquisition() {
    // Returns false on Cancel. On Yes, returns whether acquisition really stopped.
    if (AskQuestion(TMsgDlgType::mtConfirmation, "Are you sure you want to stop current measurement?",
                    mbYes | mbCancel, mbCancel) != mrYes)
        return false;
    StopAcquire(true, true, true);
    return !AcquisitionRunning();
}

void TfrmCustomAcqCtrlr::RestartAcquireWithoutAsking() {
    // Stops without asking to save, without stopping the liquid handler and without the background
    // check. It then starts again with the liquid handler setting of the container that is current
    // after the stop.
    StopAcquire(false, false, false);
    TCurrentAcqDataCntnrGuard guard(1129, true);
    StartAcquire(guard.Container() && guard.Container()->AcqWithAutoLiqHndlr());
}

// ---- the capture error log file

void TfrmCustomAcqCtrlr::AppendErrorLogFile(const TStringArray& Record) {
    std::string text;
    for (const std::string& line : Record)
        text += line + "\r\n";
    // The flag is set before writing, so only the first call creates the file and every later call
    // appends, even if that first write failed. Each line ends in CRLF; a write error is logged
    // and dropped.
    const bool first = !FErrorLogFileAppended;
    FErrorLogFileAppended = true;
    try {
        if (first) {
            std::unique_ptr<TDataFileStream> file = CreateProgramFile(FErrorLogFileName);
            file->Write(text.data(), std::int64_t(text.size()));
            file->Commit();
        } else {
            std::unique_ptr<TFileStream> file = OpenFileForAppend(FErrorLogFileName);
            file->Write(text.data(), std::int64_t(text.size()));
            file->FlushBuffers();
        }
    } catch (const std::exception& E) {
        FLogFiler.Exception(E, "AppendErrorLogFile");
    }
}

// ---- the decay display

void TfrmCustomAcqCtrlr::WaitForRunAfterShowDecay() {
    // Run is reset and enabled, then polled until it is pressed, the monitor is hidden, the form
    // closes, or the measuring thread is gone or terminated. Only a press means resume, and Run is
    // disabled again afterwards.
    FMonitor.SetRunPressed(false);
    FMonitor.SetRunEnabled(true);
    const auto stopped = [&] {
        auto thread = MeasureCapItemsThread();
        return !thread || thread->Terminated();
    };
    while (!FMonitor.RunPressed() && FView.MonitorVisible() && !FClosing && !stopped())
        DelayMs(ShowDecayWaitStepMs);
    FResumeAfterShowDecayCurve = FMonitor.RunPressed();
    FMonitor.SetRunEnabled(false);
}

} // namespace pellion
