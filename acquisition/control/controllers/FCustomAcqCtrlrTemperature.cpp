// The controller's status and temperatures: the status tick, recording the chamber
// temperatures into the current container, the temperature program's set point, the texts of
// the main window's status panel, the temperature events and the set-temperature dialog.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/USystemRequired.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <atomic>

namespace pellion {

// ---- the status tick

void TfrmCustomAcqCtrlr::tmrStatusTimer() {
    // Keeps status and temperatures current from a timer tick in the GUI thread. Each tick asks
    // the main window to refresh its status, records temperatures while connected with running
    // threads, updates the monitor's HTC and overheat labels, retries an enabled background
    // crystal check and keeps the system awake during acquisition. Recording under
    // FTemperaturesLock adds the actual temperature to the current container. It then applies the
    // temperature program's set point while a program runs in an acquisition, or records the
    // manual set point otherwise. The other methods read or set instrument temperatures, build
    // status texts, and handle temperature events and the set-temperature dialog.
    if (FClosing)
        return;
    // Exceptions are caught so the timer keeps ticking, and only the first is logged, so a fault
    // that repeats on every tick does not flood the log.
    try {
        TKCommonInstr* instr = Instrument();
        if (!instr) {
            // Without an instrument the tick only beeps.
            Beep();
            return;
        }
        SafePostMessage(FMainWindow, WM_UPDATE_MAIN_STATUS, 0, 0);
        if (ConnectedAndThreadsRunning())
            RecordTemperatures();
        if (MeasuredTempAveragesAvailable()) {
            const TSynchedRunningAverage& htc = instr->HtcBlockTemps();
            FMonitor.lblHtcTemp =
                htc.HasValue() ? "HTC temp = " + FloatToStrF(htc.CurrentAverage(), 1) + " C" : "HTC temp not available";
            FMonitor.lblOverheated = TemperatureControlerOverheated() ? "Temp cntrl overheated" : "";
        }
        // Retries, on every tick while the check stays enabled, a background check that
        // StartBackgroundXtalCheck could not start.
        if (FBackgroundXtalCheckEnabled && !FBackgroundXtalCheckRunning)
            StartBackgroundXtalCheck();
        if (AcquisitionRunning())
            SetSystemRequired(true);
    } catch (const std::exception& E) {
        // The flag is static, so one entry is logged per program run, shared by every controller.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            FLogFiler.Exception(E, "exception in tmrStatusTimer");
    }
}

// ---- recording

void TfrmCustomAcqCtrlr::RecordTemperatures() {
    TExclusiveWriteGuard write(FTemperaturesLock);
    if (FDisableTempsToBeAddToCurrentAcq || !InstrumentDllLoaded() || !MeasuredTempAveragesAvailable())
        return;
    AddActTemperatureToAcqData();
    // While the program runs in an acquisition it sets the point; otherwise the manual set point
    // is recorded.
    if (AcquisitionRunning() && FTempProgRunning)
        ApplyProgramSetTemperature();
    else
        RecordSetTemperature();
}

void TfrmCustomAcqCtrlr::AddActTemperatureToAcqData() {
    // Needs an instrument; RecordTemperatures reaches this only after
    // MeasuredTempAveragesAvailable has found one.
    TKCommonInstr& instr = *Instrument();
    const TDateTime time = instr.AcqTimer().Now();
    // Only the first slot of FtmpTempArray is refreshed, and the same time stamp goes to the
    // series and to the live callback.
    FtmpTempArray[0] = ActualTemp();
    {
        TCurrentAcqDataCntnrGuard guard(1151, true);
        if (guard.Container())
            guard.Container()->ActTemperatureSeries().AddActTemperatures(time, FtmpTempArray);
    }
    // SetTemperature is loaded once, so the callback that is called is the one that was checked
    // for null.
    if (TSetTemperatureProc live = SetTemperature.load())
        live(FtmpTempArray[0], time);
}

void TfrmCustomAcqCtrlr::RecordSetTemperature() {
    TKCommonInstr& instr = *Instrument();
    TCurrentAcqDataCntnrGuard guard(1152, true);
    if (guard.Container())
        guard.Container()->SetTemperatureSeries().AddSetTemperature(instr.AcqTimer().Now(), DesiredSetTemp(),
                                                                    TemperatureControlerActive());
}

void TfrmCustomAcqCtrlr::ApplyProgramSetTemperature() {
    TKCommonInstr& instr = *Instrument();
    TCurrentAcqDataCntnrGuard guard(1153, true);
    if (!guard.Container())
        return;
    TTemperatureProgram& program = guard.Container()->TemperatureProgram();
    // The program's temperature for now becomes the instrument's set point, and its current ramp
    // is added to the set series.
    instr.SetDesiredSetTemperature(program.GetProgramTemperature());
    guard.Container()->SetTemperatureSeries().AddTemperatureRamp(program.CurrentRamp(), TemperatureControlerActive());
}

// ---- temperature properties

double TfrmCustomAcqCtrlr::DesiredSetTemp() const {
    TKCommonInstr* instr = Instrument();
    // Returns 0 when there is no instrument.
    return instr ? instr->GetDesiredSetTemperature() : 0;
}

// The program owns the set point while it runs in an acquisition.
void TfrmCustomAcqCtrlr::SetDesiredSetTemp(double Value) {
    TKCommonInstr* instr = Instrument();
    if (!instr || (AcquisitionRunning() && FTempProgRunning))
        return;
    instr->SetDesiredSetTemperature(Value);
}

bool TfrmCustomAcqCtrlr::TemperatureControlerActive() const {
    TKCommonInstr* instr = Instrument();
    return InstrumentDllLoaded() && instr && instr->TemperatureControlOn() && instr->Connected();
}

// Control stays off while the temperature controller's own temperatures are out of range.
void TfrmCustomAcqCtrlr::SetTemperatureControlerActive(bool Value) {
    TKCommonInstr* instr = Instrument();
    if (!instr)
        return;
    instr->SetTemperatureControlOn(Value && !instr->TempCntrlrTempsOutsideRange());
}

bool TfrmCustomAcqCtrlr::EnableBackgroundTemperatureMeasurement() const {
    auto thread = MeasureCapItemsThread();
    return thread && thread->CheckInstrumentInBackground();
}

void TfrmCustomAcqCtrlr::SetEnableBackgroundTemperatureMeasurement(bool Value) {
    if (auto thread = MeasureCapItemsThread())
        thread->SetCheckInstrumentInBackground(Value);
}

bool TfrmCustomAcqCtrlr::MeasuredTempAveragesAvailable() const {
    TKCommonInstr* instr = Instrument();
    return instr && instr->ActTemps().HasValue();
}

// Needs an instrument with averages; the string getters check MeasuredTempAveragesAvailable before
// calling it.
double TfrmCustomAcqCtrlr::ActualTemp() const { return Instrument()->ActTemps().CurrentAverage(); }

double TfrmCustomAcqCtrlr::RecievedSetTemp() const { return Instrument()->SetTemps().CurrentAverage(); }

bool TfrmCustomAcqCtrlr::TemperatureControlerOverheated() const {
    TKCommonInstr* instr = Instrument();
    return instr && instr->Connected() && instr->HtcOverheated();
}

// ---- texts

std::string TfrmCustomAcqCtrlr::GetActTempString() const {
    TKCommonInstr* instr = Instrument();
    if (!instr || !instr->Connected() || !MeasuredTempAveragesAvailable())
        return "Tact : N/A";
    return "Tact : " + FloatToStrF(ActualTemp(), 2);
}

std::string TfrmCustomAcqCtrlr::GetActTempStringJustTemp() const {
    TKCommonInstr* instr = Instrument();
    if (!instr || !instr->Connected() || !MeasuredTempAveragesAvailable())
        return "N/A";
    return FloatToStrF(ActualTemp(), 1) + " \u00B0C";
}

std::string TfrmCustomAcqCtrlr::GetDesiredSetTempString() const {
    if (!InstrumentDllLoaded() || !TemperatureControlerActive() || !MeasuredTempAveragesAvailable())
        return "Tset : N/A";
    return "Tset : " + FloatToStrF(DesiredSetTemp(), 1);
}

bool TfrmCustomAcqCtrlr::TemperatureSensorsOutOfBound(std::string& ErrorStr) {
    TKCommonInstr* instr = Instrument();
    if (!instr || !Connected())
        return false;
    return instr->TemperatureSensorsOutOfBound(ErrorStr);
}

// Parts are joined without separators except the two spaces added for a running measuring thread.
// For example, connected and acquiring gives "  Acquiring f and D".
std::string TfrmCustomAcqCtrlr::GetStatusString() {
    std::string text;
    if (FEstablishingConnectionRunning)
        text = "Trying to establish connection with instrument.";
    else if (!FInitialized)
        text = "Initializing instrument.";
    if (FMeasureCapItemsThreadRunning)
        text += "  ";
    if (FInitiatingSetupMeasument)
        text += "Preparing to show Setup Measurement window";
    if (FSetupMeasShowing)
        text += "Finding f and D.";
    if (AcquisitionRunning()) {
        text += "Acquiring f and D";
        TCurrentAcqDataCntnrGuard guard(1154, true);
        if (guard.Container() && guard.Container()->UseTemperatureProgram())
            text += "  Temperature ramp running";
    }
    return text;
}

// ---- temperature events and the dialog

void TfrmCustomAcqCtrlr::OnTemperatureEvent(WPARAM Kind) {
    if (Idle())
        return;
    // Kinds 0 and 3 show a warning, 1 closes it and 2 beeps. Any other kind is logged and thrown.
    switch (Kind) {
    case 0:
        ShowTempControlTurnedOff("Temperature control has been turned off because chamber temperature is out of "
                                 "bounds. Please check temperature settings and chamber connection.");
        break;
    case 1: FfrmShowTempControlTurnedOff.reset(); break;
    case 2: Beep(); break;
    case 3:
        ShowTempControlTurnedOff("Temperature control is running with reduced capacity due to insufficient cooling. "
                                 "Please make sure instrument is well ventilated and ambient temperature is not too "
                                 "hot.");
        break;
    default:
        FLogFiler.Error("Unknown OnTemperatureEvent Message.WParam=" + std::to_string(Kind));
        throw EAcqCtrlrError("Unknown OnTemperatureEvent");
    }
}

// One warning window: while it is open a later warning only brings it to front.
void TfrmCustomAcqCtrlr::ShowTempControlTurnedOff(const std::string& Text) {
    // The text is set only when the window is created, so a later warning of the other kind keeps
    // the first text.
    if (!FfrmShowTempControlTurnedOff) {
        FfrmShowTempControlTurnedOff = FView.CreateTempControlTurnedOff(Window());
        FfrmShowTempControlTurnedOff->SetMessage(Text);
    }
    FfrmShowTempControlTurnedOff->BringToFront();
}

void TfrmCustomAcqCtrlr::ShowTemperatureControlFormIfOK() {
    TKCommonInstr* instr = Instrument();
    if (!InstrumentDllLoaded() || !instr || !instr->Connected() || !MeasuredTempAveragesAvailable())
        return;
    if (FTempProgRunning) {
        ShowError("Cannot manually change set temperature when temperature program is running");
        return;
    }
    const TMainPcbLimitsAndValues limits = instr->InstrSettings();
    // The dialog starts from the current state, the instrument's set-temperature limits and the
    // current set point.
    TTempControlDialogData data{TemperatureControlerActive(), limits.SetTempMax, limits.SetTempMin, DesiredSetTemp()};
    switch (FView.ShowTempControlDialog(data)) {
    case mrOk:
        // On OK both values go through the setters, which keep control off while the controller's
        // own temperatures are out of range.
        SetTemperatureControlerActive(data.TempControlOn);
        SetDesiredSetTemp(data.SetTemp);
        break;
    // Abort turns control off directly on the instrument.
    case mrAbort: instr->SetTemperatureControlOn(false); break;
    default: break;
    }
}

} // namespace pellion
