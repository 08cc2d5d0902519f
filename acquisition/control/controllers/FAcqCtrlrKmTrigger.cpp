// The one-sensor controller's trigger output: a pulse on the RTS line of a USB-serial adapter,
// its time noted in the running measurement, and the developer's time-stamp trace.
#include "acquisition/control/controllers/FAcqCtrlrKm.h"

#include "acquisition/core/UTimeStamp.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UCmnUtilMessages.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

namespace pellion {

namespace {

// Used as both the read and the write timeout of each port.
constexpr std::uint32_t TriggerPortTimeOutMs = 500;
constexpr std::uint32_t TriggerBaudRate = 19200;
// How long RTS stays raised for one pulse.
constexpr std::int64_t TriggerPulseMs = 10;
constexpr const char* TriggerPulseFailed = "Could not send RS232 trigger pulse";

} // namespace

void TfrmAcqCtrlrKm::WireChamberControls() {
    TAcqChamberControls& controls = Monitor().ChamberControls;
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    // Each click locks the weak pointer and downcasts it. A click does nothing once the controller
    // is gone, or when it is not a TfrmAcqCtrlrKm.
    auto km = [self]() { return std::dynamic_pointer_cast<TfrmAcqCtrlrKm>(self.lock()); };
    controls.OnOpenPortClick = [km] {
        if (auto ctrlr = km())
            ctrlr->OpenTriggerPort();
    };
    controls.OnSendClick = [km] {
        if (auto ctrlr = km())
            ctrlr->SendTriggerPulse();
    };
    controls.OnTimeStampsClick = [km](bool Checked) {
        if (auto ctrlr = km())
            ctrlr->TimeStampsClick(Checked);
    };
}

// Every listed adapter is opened and set to 19200 8N1 with a reset; the last one handled
// decides whether "Send" can be used.
bool TfrmAcqCtrlrKm::OpenTriggerPort() {
    if (!D2xxLoaded())
        return false;
    SetD2xxErrorDialogs(false);
    // The device list is refreshed on every click; a failed query leaves the Send state unchanged.
    if (GetFTDeviceList(FT_Descriptors, FT_DevCount) != FT_OK)
        return false;
    bool result = false;
    for (TFT_Descriptor& row : FT_Descriptors) {
        // Rows without a serial number are skipped and do not affect the result.
        if (row.SerNumbers.empty())
            continue;
        // Only rows without a handle are opened. FT_KmHandle receives the new handle, and
        // already-open rows keep theirs.
        if (row.Handle == 0 && Open_USB_Device_By_Serial_Number(FT_KmHandle, row.SerNumbers) == FT_OK)
            row.Handle = FT_KmHandle;
        // A port opened just now is set up at once, so one click makes "Send" usable.
        result = row.Handle != 0 && D2xxSetTimeouts(row.Handle, TriggerPortTimeOutMs, TriggerPortTimeOutMs) == FT_OK &&
                 D2xxSetBaudRate(row.Handle, TriggerBaudRate) == FT_OK &&
                 D2xxSetDataCharacteristics(row.Handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) == FT_OK &&
                 D2xxResetDevice(row.Handle) == FT_OK;
        // SendTriggerPulse pulses FT_KmHandle, which ends up as the handle of the last row that
        // had one.
        if (row.Handle != 0)
            FT_KmHandle = row.Handle;
    }
    // D2XX error dialogs are turned back on only when the last port was set up successfully.
    SetD2xxErrorDialogs(result);
    TAcqChamberControls& controls = Monitor().ChamberControls;
    controls.SendEnabled = result;
    controls.Changed();
    return result;
}

void TfrmAcqCtrlrKm::SendTriggerPulse() {
    if (!D2xxLoaded())
        return;
    TKCommonInstr& instr = *Instrument();
    std::shared_ptr<TAcqDataContainer> cntnr;
    {
        TCSGuardEx guard(AcqDataCntnrCriticalSection(), AcqDataCntnrLockWaitMs);
        cntnr = CurrentAcqDataCntnr;
    }
    // A trigger time is noted only while the current container is acquiring.
    const bool acquiring = cntnr && cntnr->AcqRunning();
    // The time is taken before RTS is raised, unless TrigOnClear retakes it after the clear.
    TDateTime time = acquiring ? instr.AcqTimer().Now() : 0;
    const bool raised = D2xxSetRts(FT_KmHandle) == FT_OK;
    DelayMs(TriggerPulseMs);
    const bool cleared = D2xxClrRts(FT_KmHandle) == FT_OK;
    TAcqChamberControls& controls = Monitor().ChamberControls;
    if (acquiring) {
        if (controls.TrigOnClear)
            time = instr.AcqTimer().Now();
        if (cleared) {
            TCurrentAcqDataCntnrGuard guard(1161, true);
            if (guard.Container())
                guard.Container()->Notes().AddTriggerTime((time - instr.AcqTimer().StartTime()) * 86400);
        }
    }
    // When the raise or the clear fails, Send is disabled and Open port enabled, so the port has
    // to be opened again.
    if (raised && cleared)
        return;
    DebugOutput(TriggerPulseFailed);
    Beep();
    ShowError(TriggerPulseFailed);
    controls.SendEnabled = false;
    controls.OpenPortEnabled = true;
    controls.Changed();
}

// Checking starts the trace. Unchecking stops it and appends the trace to the monitor's error
// lines.
void TfrmAcqCtrlrKm::TimeStampsClick(bool Checked) {
    Monitor().ChamberControls.TimeStamps = Checked;
    if (Checked) {
        StartTimeStamps();
        return;
    }
    StopTimeStamps();
    std::string text;
    TimeStampsToText(text);
    TStringArray lines;
    std::string line;
    // Splits on LF and drops CR; "a\r\n\r\nb" gives {"a","","b"}, so empty lines stay.
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // A last line without a trailing newline is kept.
    if (!line.empty())
        lines.push_back(line);
    Monitor().AppendErrorLines(lines);
}

// While a liquid-handler program could start, the trigger group stays out of the way.
void TfrmAcqCtrlrKm::tmrStatusTimer() {
    // The base timer runs first. Once hidden here, the trigger group is not shown again by this
    // timer.
    TfrmCustomAcqCtrlr::tmrStatusTimer();
    TAcqChamberControls& controls = Monitor().ChamberControls;
    if (controls.TriggerVisible && CanStartAutoLiqHndlr(nullptr)) {
        controls.TriggerVisible = false;
        controls.Changed();
    }
}

} // namespace pellion
