// The controller's connection to the instrument: the connection thread, its result, the checks
// after a connection (boot image, calibration parameters) and the return to background work.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

namespace pellion {

namespace {

// Pause after restarting background work, before checking whether an acquisition is running.
constexpr std::int64_t ResumeDelayMs = 300;
constexpr std::int64_t FirstParamsRetryMs = 2000;
constexpr std::int64_t SecondParamsRetryMs = 1000;
// Help context passed with the calibration question for its Help button.
constexpr std::int32_t CalibrationHelpContext = 10029;
// On a cold connect, a set temperature outside 15..40 is replaced by 23.0: for example, 50 becomes
// 23.0 while 30 stays.
constexpr double ColdSetTempMin = 15;
constexpr double ColdSetTempMax = 40;
constexpr double ColdSetTempDefault = 23.0;

std::string ProblemLines(const TStringArray& Problems) {
    // Joins entries with CRLF between them and none after the last; an empty list gives an empty
    // string.
    std::string text;
    for (std::size_t i = 0; i < Problems.size(); ++i)
        text += (i ? "\r\n" : "") + Problems[i];
    return text;
}

TModalResult Ask(TMsgDlgType Kind, const std::string& Text, TMsgDlgButtons Buttons, TMsgDlgBtn Default,
                 std::int32_t HelpContext = 0) {
    return AskQuestion(Kind, Text, Buttons, Default, HelpContext);
}

} // namespace

// ---- the connection thread

void TfrmCustomAcqCtrlr::StartEstablishConnection() {
    // Does nothing when idle or already connecting. The flag is set before the thread starts, and
    // the thread is given the window and WM_CONNECTION_DONE, with whose result code
    // OnConnectionDone is called.
    if (Idle() || FEstablishingConnectionRunning)
        return;
    KeepResponsive(0);
    if (!FInitialized) {
        FLogFiler.Error("StartEstablishConnection");
        throw EAcqCtrlrError("Can only start finding instrument when InstrumentObject has been Initialized");
    }
    FEstablishingConnectionRunning = true;
    FEstablishConnectionThread = EstablishInstrConnection(*Instrument(), Window(), WM_CONNECTION_DONE);
}

void TfrmCustomAcqCtrlr::StopEstablishConnection() {
    // The flag is cleared first, so a result that still arrives only releases the thread in
    // OnConnectionDone and goes no further.
    FEstablishingConnectionRunning = false;
    if (FEstablishConnectionThread)
        KillThread(FEstablishConnectionThread);
}

void TfrmCustomAcqCtrlr::OnConnectionDone(WPARAM ResultCode) {
    if (Idle())
        return;
    TStringArray errors;
    // Errors collected before a successful connection are shown for information only; for other
    // results they are not shown here.
    if (FEstablishConnectionThread)
        errors = FEstablishConnectionThread->ConnectionErrors();
    if (ResultCode == WPARAM(crConnected) && !errors.empty())
        ShowInfoDialog("Instrument was connected successfully but, just as debug information, the following errors "
                       "occurred before being connected: \r\n" + ProblemLines(errors),
                       10, "Measurement error", true);
    FEstablishConnectionThread.reset();
    // A cancelled attempt stops here. Otherwise firmware, thread and unknown codes throw. Only a
    // connection goes on to the checks, and without initializing the container.
    if (!FEstablishingConnectionRunning)
        return;
    FEstablishingConnectionRunning = false;
    switch (ResultCode) {
    case WPARAM(crFirmwareFileUnusable):
        throw EAcqCtrlrError(TKCommonInstr::FirmwareFileMissingText(Instrument()->DefaultFirmwareFile()));
    case WPARAM(crThreadFailed): throw EAcqCtrlrError("EstablishConnectionThread unexpectedly terminated");
    case WPARAM(crConnected): OnConnectionEstablished(false); return;
    default:
        FLogFiler.Error("Unknown connect instrument error code {}", ResultCode);
        throw EAcqCtrlrError("Unknown connect instrument error code");
    }
}

// The flag is cleared even when idle. A lost connection marks the controller uninitialized. The
// container is initialized only when asked and only if the controller is still initialized after
// the checks.
void TfrmCustomAcqCtrlr::OnConnectionEstablished(bool InitContainer) {
    FEstablishingConnectionRunning = false;
    if (Idle())
        return;
    TKCommonInstr* instr = Instrument();
    if (!Connected()) {
        FInitialized = false;
        return;
    }
    CheckInstrumentAfterConnect();
    if (InitContainer && FInitialized)
        InitializeCurrentAcqDataCntnr();
    // A cold connect also turns temperature control on. After that, the measurement settings are
    // sent to the instrument and background work resumes.
    if (instr->DeviceWasConnectedCold()) {
        const double setTemp = instr->GetDesiredSetTemperature();
        if (setTemp < ColdSetTempMin || setTemp > ColdSetTempMax)
            instr->SetDesiredSetTemperature(ColdSetTempDefault);
        instr->SetTemperatureControlOn(true);
    }
    instr->DevDownloadMeasSettings(true);
    ResumeBackgroundActivity();
}

// ---- checks after a connection

void TfrmCustomAcqCtrlr::CheckInstrumentAfterConnect() {
    TKCommonInstr& instr = *Instrument();
    // The connection is checked again after the boot offer, and without it no parameters are
    // checked.
    if (instr.LimitedPortSpeed())
        ShowWarning(instr.LimitedPortSpeedMessage());
    OfferBootFile();
    if (!Connected())
        return;
    TStringArray problems;
    bool oldVersion = false;
    // An old version is updated and stored only when the parameters are good and the update
    // succeeds. Bad parameters are read twice more, and if still bad the user is offered a file.
    // Only good parameters are applied to the instrument.
    bool good = instr.CheckConfigAndCalibParams(problems, oldVersion);
    if (good && oldVersion && instr.UpdateConfigAndCalibParamsToLatestVersion(true))
        StoreUpdatedCalibParams(problems);
    // Good parameters get their safety copy whether or not they needed the update: an
    // instrument that came with current parameters would otherwise never have one.
    if (good)
        DuplicateCalibParamsOnce();
    if (!good)
        good = CheckCalibParamsAgain(problems);
    if (good)
        instr.SetEepromParameters();
    else
        AfterCalibParamsBad(problems);
}

void TfrmCustomAcqCtrlr::OfferBootFile() {
    TKCommonInstr& instr = *Instrument();
    TBootFileVersion current, available;
    const bool improper = instr.ConnectedDeviceHasImproperBootware();
    // Nothing is asked unless a newer boot version is available or the bootware is improper.
    // Declining dismisses the check. The download runs under a busy cursor, and its outcome is
    // reported either way.
    if (!instr.NewBootFileVersionAvailable(current, available) && !improper)
        return;
    std::string text = improper ? "The instrument does not have a valid boot software. "
                                : "The instrument boot software has version " + std::to_string(current.Major) + "." +
                                      std::to_string(current.Minor) + ".";
    text += "\r\nVersion (" + std::to_string(available.Major) + "." + std::to_string(available.Minor) +
            ") is available. Do you want to download that one (recommended)?";
    if (Ask(TMsgDlgType::mtInformation, text, mbYesNo, mbYes) != mrYes) {
        instr.DismissCheckForNewBootFileVersion();
        return;
    }
    ShowInformation("This operation may take up to 1 minute. It is important that the download is not interrupted. "
                    "Please be patient...");
    bool downloaded = false;
    {
        TBusyCursor busy;
        downloaded = instr.DownloadBootFileToEeprom("");
    }
    if (downloaded)
        ShowInformation("Boot image downloaded successfully!");
    else
        ShowError("Boot image download failed. Please contact Veltrix for information how to recover the instrument!");
}

void TfrmCustomAcqCtrlr::StoreUpdatedCalibParams(TStringArray& Problems) {
    TKCommonInstr& instr = *Instrument();
    ShowInformation("Pellion has updated instrument calibration parameters and will save them in instrument "
                    "non-volatile memory. This onetime operation will only take about 5 s. ");
    TStringArray storeProblems;
    // Store failures are shown to the user and appended to Problems for the caller.
    if (instr.SetCalibParamsToEEPROM(storeProblems, true)) {
        ShowInformation("Updated calibration parameters successfully stored");
    } else {
        ShowError("Failed to store update calibration parameters (" + ProblemLines(storeProblems) + "). " +
                  "If this error is repeated next time Pellion is started, please contact Veltrix support.");
        Problems.insert(Problems.end(), storeProblems.begin(), storeProblems.end());
    }
}

void TfrmCustomAcqCtrlr::DuplicateCalibParamsOnce() {
    TKCommonInstr& instr = *Instrument();
    // Skipped when the instrument reports its parameters already duplicated.
    if (instr.EepromParamsDuplicated())
        return;
    ShowInformation("Will now make a safety copy of instrument calibration parameters. This one time operation will "
                    "take about 20 s. Please do not turn off instrument or Pellion.");
    if (instr.DuplicateEepromParams())
        ShowInformation("Calibration parameters successfully copied");
    else
        ShowError("Failed to copy calibration parameters. If this error is repeated next time Pellion is started, "
                  "please contact Veltrix.");
}

// The data memory is read twice more, after 2000 and a further 1000 ms: an instrument that has
// just powered up may not answer its memories at once.
bool TfrmCustomAcqCtrlr::CheckCalibParamsAgain(TStringArray& Problems) {
    TKCommonInstr& instr = *Instrument();
    for (const std::int64_t waitMs : {FirstParamsRetryMs, SecondParamsRetryMs}) {
        DelayMs(waitMs);
        // Problems is cleared before each read, so on failure it holds only the last read's
        // problems.
        Problems.clear();
        if (instr.GetNCheckParamsFromDataEeprom(Problems))
            return true;
    }
    return false;
}

void TfrmCustomAcqCtrlr::AfterCalibParamsBad(const TStringArray& Problems) {
    const TModalResult answer =
        Ask(TMsgDlgType::mtWarning,
            "Error reading factory calibration parameters from instrument. \r\nDo you want Pellion to reload the "
            "parameters from the instrument's .bin file (recommended)? Click on Help for more instructions on how to.",
            mbYes | mbNo | mbHelp, mbYes, CalibrationHelpContext);
    // The uncalibrated warning is skipped only when the user chose Yes and the file routine
    // returned true. Any other answer or outcome ends in the warning with the original problems.
    if (answer == mrYes && LoadCalibrationParameterFile())
        return;
    ShowWarning("The instrument is running uncalibrated. \r\n" + ProblemLines(Problems));
}

bool TfrmCustomAcqCtrlr::LoadCalibrationParameterFile() {
    TFileChoice choice;
    choice.Filter = "Binary data structures|*.bin";
    choice.DefaultExt = "bin";
    choice.Title = "Open instrument calibration parameter file";
    // Returns false if the dialog is cancelled, the file is unreadable (a read counts only when
    // the reader returns 1, and exceptions count as unreadable), the check fails, or the user
    // cancels an older version. Once loading is tried it returns true, even if the load failed,
    // which shows its own error.
    if (!UserPrompts().OpenFile(choice))
        return false;
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    bool read = false;
    try {
        read = ReadEepromParameterFile(config, calib, stat, choice.FileName, boot, priv) == 1;
    } catch (const std::exception& E) {
        FLogFiler.Exception(E, "LoadCalibrationParameterFile");
    }
    if (!read) {
        ShowError("Could not read parameters from calibration file.");
        return false;
    }
    TKCommonInstr& instr = *Instrument();
    TStringArray problems;
    bool oldVersion = false;
    if (!instr.CheckConfigAndCalibParams(config, calib, oldVersion, problems)) {
        ShowError("Calibration parameters do not check out. File seems corrupted.\r\n" + ProblemLines(problems));
        return false;
    }
    if (oldVersion &&
        Ask(TMsgDlgType::mtInformation,
            "Calibration parameters are OK but of an older version. They will still work but if you have a newer "
            "version consider using that instead.\r\n" + ProblemLines(problems),
            mbOKCancel, mbOK) == mrCancel)
        return false;
    // The check's notes are cleared so that only problems from loading are shown.
    problems.clear();
    if (instr.LoadEEPROMParametersFromFile(choice.FileName, problems))
        ShowInformation("Instrument calibration parameters successfully updated");
    else
        ShowError("Failed to update instrument calibration parameters. Please contact Veltrix if problem occurs after "
                  "rebooting instrument and computer.\r\n" + ProblemLines(problems));
    KeepResponsive(0);
    return true;
}

// ---- back to background work

void TfrmCustomAcqCtrlr::ResumeBackgroundActivity() {
    // At most one of these runs: a reconnect when not connected, a resume of a thread that is
    // WaitingForForgivness, or a start of both measuring threads when they are not running. After
    // the 300 ms pause the background crystal check starts unless an acquisition is running.
    if (!Connected()) {
        StartEstablishConnection();
    } else if (auto thread = MeasureCapItemsThread(); thread && thread->WaitingForForgivness()) {
        ResumeMeasurementAfterError();
    } else if (!FMeasureCapItemsThreadRunning) {
        StartProcessMeasCapItemsThread();
        StartMeasureCapItemsThread();
    }
    DelayMs(ResumeDelayMs);
    if (!AcquisitionRunning())
        StartBackgroundXtalCheck();
}

} // namespace pellion
