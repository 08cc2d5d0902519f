/*
 * Decides what the main window shows and does, as functions over the controller queries and the
 * inputs the window gathers. It covers the caption, the state of each action, the five status bar
 * panels, what a panel click means, the replies to remote control requests, the startup
 * connection, whether closing is allowed, and the window's placement. Each function asks Ready
 * before any other controller query and treats a null controller as not ready. MainStatusPanels
 * and MainStatusPanelClick take the action states from UpdateMainActions, so those states must be
 * computed first. No state is kept between calls.
 */
#include "acquisition/control/mainpx/UMainPxModel.h"

#include <cmath>

namespace pellion {

namespace {

// A null controller counts as not ready, so callers may pass the pointer as they have it.
bool Ready(IMainPxCtrlrQueries* Ctrlr) { return Ctrlr && Ctrlr->Ready(); }

// Models not listed add nothing to the caption; some suffixes start with two spaces and others
// with one.
std::string ChamberSuffix(std::int32_t ChamberModel) {
    switch (ChamberModel) {
    case 0: return "  Scout";
    case 3: return "  Surveyor";
    case 5: return "  Surveyor (service mode)";
    case 6: return " Extreme temperature chamber";
    case 100: return " Novix";
    case -1: return "  Unknown";
    default: return "";
    }
}

// Always visible, and enabled as Value says.
TMainActionState EnabledIf(bool Value) { return {true, Value}; }

void UpdateControllerActions(TMainActionStates& a, IMainPxCtrlrQueries& c, bool SetupWindowShown) {
    // A shown setup window can be lost behind the main window (a hand-over raises it): its
    // command brings it forward again.
    const bool setup = c.CanShowSetupMeasurement() || SetupWindowShown;
    // Setup is shown and enabled together. It stays available while its window is shown, even if
    // the controller says no.
    a.SetupMeasurement = {setup, setup};
    a.Settings.Visible = c.CanShowSettingsDuringAcq();
    a.StartMeasurement = EnabledIf(c.CanStartAcquire(nullptr));
    a.ShowAdvInstrumentCtrlr = EnabledIf(c.CanShowAdvInstrumentCtrlrForm());
    a.ShowCalibrationForm = EnabledIf(c.CanShowCalibrationForm());
    a.Stop = EnabledIf(c.AcquisitionRunning());
    // Restart follows Stop exactly: both need a running acquisition.
    a.RestartMeasurement = a.Stop;
    a.ShowPreAcqData = EnabledIf(c.CanShowPreAcqDataForm());
    a.ShowSystemParams = EnabledIf(c.CanShowHardwareParamsForm());
    a.CalibrateSetVsActTemp = EnabledIf(c.CanShowSetvsActTempCalib());
    // Once the controller is ready, the monitor window command is always available; its caption
    // changes only while the monitor is visible.
    a.AcqCtrlrWindow = EnabledIf(true);
    if (c.MonitorVisible())
        a.AcqCtrlrWindowCaption = "Close Acquisition Monitor";
}

} // namespace

// For example, with simulation on and chamber model 3 the caption is "PellionPx " + FullVersion +
// "  (Simulation mode)  Surveyor".
std::string MainCaption(const std::string& FullVersion, bool Simulation, std::int32_t ChamberModel) {
    std::string caption = "PellionPx " + FullVersion;
    if (Simulation)
        caption += "  (Simulation mode)";
    return caption + ChamberSuffix(ChamberModel);
}

TMainActionStates UpdateMainActions(const TMainActionInputs& Inputs, IMainPxCtrlrQueries* Ctrlr) {
    TMainActionStates a;
    // Without a ready controller, only the input-driven actions below are set. Measuring is then
    // false, so the data actions depend on the open forms alone.
    const bool ready = Ready(Ctrlr);
    if (ready)
        UpdateControllerActions(a, *Ctrlr, Inputs.SetupWindowShown);
    const bool measuring = ready && Ctrlr->MeasurementProcessRunning();

    // The instrument/chamber choice appears only with the library loaded and more than one
    // compatible chamber, and it is locked while measuring.
    a.InstrChmbrConfig.Visible = Inputs.LibraryLoaded && Inputs.CompatibleChamberCount > 1;
    a.InstrChmbrConfig.Enabled = a.InstrChmbrConfig.Visible && !measuring;

    // Sampliq's visibility and its enabling are decided separately: enabled follows the controller
    // alone.
    a.ShowSampliq.Visible = !Inputs.DisableKtAuto && ready && Inputs.LibraryLoaded &&
                            (Inputs.ChamberCapability == 3 || Inputs.ChamberCapability == 4);
    a.ShowSampliq.Enabled = ready && Ctrlr->CanShowAutoLiqHndlr();
    if (ready && Ctrlr->AutoCtrlrShowing())
        a.ShowSampliqCaption = "Hide Sampliq";

    a.ClearChamberTempTrace = EnabledIf(ready && Inputs.CurrentContainerHasForm && Ctrlr->CanShowPreAcqDataForm());
    // Data can be saved or exported while any data form is open, unless the active form is the
    // current acquisition's form during a measurement.
    const bool saveable = Inputs.DataFormCount > 0 && !(Inputs.ActiveIsCurrentAcqDataForm && measuring);
    a.SaveAcqData = EnabledIf(saveable);
    a.ExportData = EnabledIf(saveable);
    a.CondenseAcqData = EnabledIf(!measuring && saveable && Inputs.DataFormCount > 0);
    // Stitching needs at least two data forms and no measurement.
    a.StitchDataFiles = EnabledIf(!measuring && Inputs.DataFormCount >= 2);
    a.CheckForUpdates = EnabledIf(!measuring);
    return a;
}

TMainStatusPanels MainStatusPanels(const TMainActionStates& Actions, IMainPxCtrlrQueries* Ctrlr) {
    TMainStatusPanels s;
    auto& p = s.Panels;
    p[0].Title = "Temperature control status";
    p[1].Title = "Set temperature";
    p[2].Title = "Actual temperature";
    p[3].Title = "Sensor acquisition";
    p[4].Title = "General status messages";
    // Before the controller is ready, only the titles and the connecting texts are filled in.
    if (!Ready(Ctrlr)) {
        p[3].Notes = "Initializing...";
        p[4].Text = "Trying to establish connection with instrument...";
        return s;
    }
    IMainPxCtrlrQueries& c = *Ctrlr;
    if (c.TemperatureControlerOverheated()) {
        p[0].Text = "OVERHEATED";
        p[0].Bold = p[0].Red = true;
        p[0].Notes = "The temperature controller is too hot and has been turned off to prevent permanent damage.";
    } else {
        p[0].Text = c.TemperatureControlerActive() ? "Temp Ctrl : ON" : "Temp Ctrl : OFF";
        p[0].Notes = "Click to change set temperature and to turn temperature controller off or on.";
    }
    p[1].Text = c.GetDesiredSetTempString();
    p[2].Text = c.GetActTempString();
    p[4].Text = c.GetStatusString();
    // A failing backup puts BackupFailingStatusText and two spaces ahead of the normal status, in
    // bold red, with the hint as the note.
    if (std::string hint; c.BackupFailing(hint)) {
        p[4].Text = BackupFailingStatusText + std::string("  ") + p[4].Text;
        p[4].Bold = p[4].Red = true;
        p[4].Notes = hint;
    }

    // The icon prefers Start, then Stop, then setup.
    if (Actions.StartMeasurement.Enabled)
        p[3].Icon = TAcqPanelIcon::apiStart;
    else if (Actions.Stop.Enabled)
        p[3].Icon = TAcqPanelIcon::apiStop;
    else
        p[3].Icon = TAcqPanelIcon::apiSetup;
    // With no container the note says the controller is still initialising, whatever the actions
    // say.
    if (!c.HasCurrentContainer()) {
        p[3].Notes = "Initializing...";
    } else if (Actions.StartMeasurement.Enabled) {
        p[3].Notes = "Click to start measurement";
    } else if (Actions.Stop.Enabled) {
        p[3].Notes = "Click to stop measurement";
    } else {
        // When neither start nor stop is possible, the note lists the reasons one per line:
        // reasons {A, B} give "Cannot start measurement: \r\nA\r\nB". The text then shows found
        // over included resonances, e.g. "2/5".
        TStringArray reasons;
        c.CanStartAcquire(&reasons);
        p[3].Notes = "Cannot start measurement: \r\n";
        for (std::size_t i = 0; i < reasons.size(); ++i)
            p[3].Notes += (i ? "\r\n" : "") + reasons[i];
        if (Actions.SetupMeasurement.Enabled)
            p[3].Notes += "\r\nClick to setup measurement";
        p[3].Text = std::to_string(c.FoundInclResCount()) + "/" + std::to_string(c.IncludedResCount());
    }
    return s;
}

// Only the temperature panel (0) and the acquisition panel (3) react. On panel 3, Start wins, then
// Setup, then Stop.
TPanelClick MainStatusPanelClick(int Panel, const TMainActionStates& Actions, IMainPxCtrlrQueries* Ctrlr) {
    if (!Ready(Ctrlr))
        return TPanelClick::pcNone;
    if (Panel == 0)
        return TPanelClick::pcTemperatureControl;
    if (Panel != 3)
        return TPanelClick::pcNone;
    if (Actions.StartMeasurement.Enabled)
        return TPanelClick::pcStart;
    if (Actions.SetupMeasurement.Enabled)
        return TPanelClick::pcSetup;
    if (Actions.Stop.Enabled)
        return TPanelClick::pcStop;
    return TPanelClick::pcNone;
}

// Takes the fraction of the day past the whole part, scales it by 10,000,000 and rounds it: a time
// ending in .5 gives 5000000.
std::int64_t TimeOfDayTicks(TDateTime Time) {
    const double fraction = Time - std::floor(Time);
    return static_cast<std::int64_t>(std::nearbyint(fraction * 10000000.0));
}

namespace {

TRemoteReply Reply(std::int64_t WParam, std::int64_t LParam) {
    TRemoteReply r;
    r.Send = true;
    r.WParam = WParam;
    r.LParam = LParam;
    return r;
}

// Every error reply beeps and carries RemoteReplyError, with the error number as LParam.
TRemoteReply Error(std::int64_t Number) {
    TRemoteReply r = Reply(RemoteReplyError, Number);
    r.Beep = true;
    return r;
}

// Returns error 1 when the start is refused beforehand and error 4 when the start call left no
// measurement running. Success replies 1 with the ticks of the start time.
TRemoteReply RemoteStart(IMainPxCtrlrQueries* Ctrlr, bool AllIncludedFound) {
    if (!Ready(Ctrlr) || !Ctrlr->CanStartAcquire(nullptr) || !AllIncludedFound)
        return Error(1);
    Ctrlr->StartMeasurement();
    if (!Ctrlr->MeasurementProcessRunning())
        return Error(4);
    return Reply(1, TimeOfDayTicks(Ctrlr->AcquisitionStartTime()));
}

// Returns error 2 when nothing is acquiring and error 3 if stopping throws. Both error 3 and the
// success reply (2 with the ticks of Now) raise the window.
TRemoteReply RemoteStop(IMainPxCtrlrQueries* Ctrlr, TDateTime Now) {
    if (!Ready(Ctrlr) || !Ctrlr->AcquisitionRunning())
        return Error(2);
    try {
        Ctrlr->StopAcquire();
    } catch (const std::exception&) {
        TRemoteReply r = Error(3);
        r.RaiseWindow = true;
        return r;
    }
    TRemoteReply r = Reply(2, TimeOfDayTicks(Now));
    r.RaiseWindow = true;
    return r;
}

// Needs a running measurement process, not just an acquisition; the reply is 3 with the ticks of
// the start time read after the restart.
TRemoteReply RemoteRestart(IMainPxCtrlrQueries* Ctrlr) {
    if (!Ready(Ctrlr) || !Ctrlr->MeasurementProcessRunning())
        return Error(1);
    Ctrlr->RestartAcquireWithoutAsking();
    return Reply(3, TimeOfDayTicks(Ctrlr->AcquisitionStartTime()));
}

} // namespace

TRemoteReply RemoteControl(std::int64_t Request, IMainPxCtrlrQueries* Ctrlr, bool AllIncludedFound, TDateTime Now) {
    switch (Request) {
    // Request 0 sets only Register, so the window registers the caller.
    case 0: {
        TRemoteReply r;
        r.Register = true;
        return r;
    }
    case 1: return RemoteStart(Ctrlr, AllIncludedFound);
    case 2: return RemoteStop(Ctrlr, Now);
    case 3: return RemoteRestart(Ctrlr);
    // Unknown requests get error 0.
    default: return Error(0);
    }
}

// Simulation always connects to SimulatedInstrFamily with the stored chamber, and an existing
// connection needs nothing. Otherwise the stored family is used only when the user-defined option
// is on, and family 4 still searches rather than connects.
TStartupChoice StartupConnection(bool Simulate, bool ChoiceConnected, const TStartupOptions& Options) {
    if (Simulate)
        return {TStartupConnect::scConnect, SimulatedInstrFamily, true, Options.UserDefinedChamber};
    if (ChoiceConnected)
        return {TStartupConnect::scNone, 0, false, 0};
    if (!Options.UseUserDefinedDIZUInstrAndChamber)
        return {TStartupConnect::scSearch, 0, false, 0};
    const std::int32_t family = Options.UserDefinedInstrFamily;
    return {family == 4 ? TStartupConnect::scSearch : TStartupConnect::scConnect, family, true, Options.UserDefinedChamber};
}

// The checks run in order. A close already under way is refused, and a running measurement refuses
// even with Shift held. Shift then skips the unsaved-data questions. Unsaved acquisition data is
// asked about before user modifications, and both come before open data windows.
TCloseQuery MainCloseQuery(bool Closing, bool ShiftDown, IMainPxCtrlrQueries* Ctrlr, bool DataWindowsUnsaved) {
    if (Closing)
        return {TCloseAnswer::caRefuse, ""};
    const bool ready = Ready(Ctrlr);
    if (ready && Ctrlr->MeasurementProcessRunning())
        return {TCloseAnswer::caRefuseError, CloseWhileMeasuringError};
    if (ShiftDown)
        return {TCloseAnswer::caAllow, ""};
    if (ready && Ctrlr->UnsavedAcqData())
        return {TCloseAnswer::caAsk,
                "There is unsaved acquisition data that will be lost if you close. Do you want to proceed?"};
    if (ready && Ctrlr->UserModified())
        return {TCloseAnswer::caAsk,
                "There is modified acquisition data/notes that will be lost if you close. Do you want to proceed?"};
    if (DataWindowsUnsaved)
        return {TCloseAnswer::caCloseDataWindows, ""};
    return {TCloseAnswer::caAllow, ""};
}

TMainPlacement MainWindowPlacement(bool DebuggerAttached, bool StoredMaximized, bool WindowManagerRuns) {
    // Under a debugger, a window not stored as maximized keeps its stored placement. Otherwise it
    // is maximized, or sized to the available area when no window manager runs.
    if (DebuggerAttached && !StoredMaximized)
        return TMainPlacement::mpStored;
    return WindowManagerRuns ? TMainPlacement::mpMaximized : TMainPlacement::mpAvailableArea;
}

// Turns the wanted client rect into the outer frame rect relative to the available area, fits
// that, then converts back. For example, Available {100, 0, 1000, 800}, Wanted {150, 50, 400, 300}
// and a frame of 8 left and right, 30 top and 8 bottom give outer {42, 20, 416, 338}. If the fit
// keeps that rect, the result is Wanted again.
TMdiChildRect MainWindowNormalRect(const TMdiChildRect& Available, const TMdiChildRect& Wanted, TFrameMargins Frame) {
    const std::int32_t frameWidth = Frame.Left + Frame.Right, frameHeight = Frame.Top + Frame.Bottom;
    TMdiChildRect outer{Wanted.Left - Frame.Left - Available.Left, Wanted.Top - Frame.Top - Available.Top,
                        Wanted.Width + frameWidth, Wanted.Height + frameHeight};
    outer = FitMdiChildIntoArea(outer, Available.Width, Available.Height);
    // Sizes are clamped at zero in case the fitted rect is smaller than the frame.
    return TMdiChildRect{outer.Left + Available.Left + Frame.Left, outer.Top + Available.Top + Frame.Top,
                         std::max(outer.Width - frameWidth, 0), std::max(outer.Height - frameHeight, 0)};
}

} // namespace pellion
