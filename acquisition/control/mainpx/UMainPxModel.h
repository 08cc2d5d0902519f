#pragma once
// The main window's rules without a toolkit: its caption, the state of every action, the texts
// and icons of the status panels, the hand-over of a file from a second start, remote control's
// answers and the close query. The Qt window (FMainPx) only shows what these return.
// GUI thread only.

#include "acquisition/control/datawindow/UMdiArrangement.h"
#include "acquisition/control/mainpx/UMainPxCtrlrQueries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

// ---- Caption
// ChamberModel of the current container; NoChamberModel when there is none.
inline constexpr std::int32_t NoChamberModel = -1000;
std::string MainCaption(const std::string& FullVersion, bool Simulation, std::int32_t ChamberModel);

// ---- Actions
struct TMainActionInputs {
    bool LibraryLoaded = false;
    std::int32_t CompatibleChamberCount = 0;
    bool DisableKtAuto = false;
    std::int32_t ChamberCapability = 0;
    std::int32_t DataFormCount = 0;
    // The active data window is the controller's current one.
    bool ActiveIsCurrentAcqDataForm = false;
    // The current container has a window.
    bool CurrentContainerHasForm = false;
    // The measurement setup window is shown: "Setup Measurement" brings it forward.
    bool SetupWindowShown = false;
};

struct TMainActionState {
    bool Visible = true;
    bool Enabled = false;
};

struct TMainActionStates {
    TMainActionState SetupMeasurement{false, false};
    TMainActionState Settings{false, true};
    TMainActionState StartMeasurement, ShowAdvInstrumentCtrlr, ShowCalibrationForm, Stop, RestartMeasurement;
    TMainActionState InstrChmbrConfig, ShowSampliq, ShowPreAcqData, ShowSystemParams, CalibrateSetVsActTemp;
    TMainActionState ClearChamberTempTrace, SaveAcqData, ExportData, CondenseAcqData, StitchDataFiles;
    TMainActionState CheckForUpdates, AcqCtrlrWindow;
    std::string ShowSampliqCaption = "Show Sampliq";
    std::string AcqCtrlrWindowCaption = "Show Acquisition Monitor";
};

// Null or a controller that is not ready: everything the controller decides is off.
TMainActionStates UpdateMainActions(const TMainActionInputs& Inputs, IMainPxCtrlrQueries* Ctrlr);

// ---- Status panels
enum class TAcqPanelIcon { apiNone, apiStart, apiStop, apiSetup };

struct TMainStatusPanel {
    std::string Title;  // the hint's title
    std::string Text;   // drawn in the panel
    std::string Notes;  // the hint's notes
    bool Bold = false;
    bool Red = false;
    TAcqPanelIcon Icon = TAcqPanelIcon::apiNone;
};

inline constexpr int MainStatusPanelCount = 5;
// Leads the general panel, bold and red, while the measurement's backups fail; the hint says
// why, what is at risk and what to do.
inline constexpr const char* BackupFailingStatusText = "BACKUP FAILING";
inline constexpr int MainStatusPanelWidths[MainStatusPanelCount] = {102, 77, 75, 61, 50};

struct TMainStatusPanels {
    TMainStatusPanel Panels[MainStatusPanelCount];
};

TMainStatusPanels MainStatusPanels(const TMainActionStates& Actions, IMainPxCtrlrQueries* Ctrlr);

// What a click on a panel does.
enum class TPanelClick { pcNone, pcTemperatureControl, pcStart, pcSetup, pcStop };
TPanelClick MainStatusPanelClick(int Panel, const TMainActionStates& Actions, IMainPxCtrlrQueries* Ctrlr);

// ---- Hand-over of a second start's command tail
struct TFileHandOver {
    std::string FileName;  // to open; empty: nothing
    std::string Error;     // a refusal to show instead
};
// FileExists and IsSiblingDataFile are the file system's answers (injected for tests).
template <class TExists, class TSibling>
TFileHandOver HandOverCommandTail(std::string Tail, TExists FileExists, TSibling IsSiblingDataFile);

// Files named on the command line or handed over by a later start, each whole: those to open in
// their order, and for each one refused a line that names it. KindOf tells what the name is.
enum class TPathKind { pkMissing, pkFile, pkFolder, pkOther };
struct TFilesToOpen {
    std::vector<std::string> Open;
    std::vector<std::string> Refusals;
};
template <class TKindOf, class TSibling>
TFilesToOpen FilesToOpen(const std::vector<std::string>& Files, TKindOf KindOf, TSibling IsSiblingDataFile);

inline constexpr const char* SiblingDataFileRefusal =
    "PellionPx cannot open PellionUltra data files. Since PellionPx cannot run at the same time as "
    "PellionUltra, please close PellionPx and open the file using PellionUltra.";

// ---- Remote control
inline constexpr std::int64_t RemoteReplyError = 4;

struct TRemoteReply {
    bool Send = false;          // request 0 registers and answers nothing
    bool Register = false;      // request 0: the sender becomes the remote
    std::int64_t WParam = 0;    // 1, 2, 3, or RemoteReplyError
    std::int64_t LParam = 0;    // the time of day in 1e-7 days, or the error number
    bool Beep = false;          // before an error reply
    bool RaiseWindow = false;   // a stop brings the main window to the front
};

// The time of day of Time as the nearest integer (halves to even) of its day fraction x 1e7.
std::int64_t TimeOfDayTicks(TDateTime Time);

// AllIncludedFound: the current container has included resonances and all of them are found.
TRemoteReply RemoteControl(std::int64_t Request, IMainPxCtrlrQueries* Ctrlr, bool AllIncludedFound, TDateTime Now);

// ---- Start-up: which instrument to connect (after the user's choice, when it was asked)
enum class TStartupConnect { scNone, scSearch, scConnect };
struct TStartupChoice {
    TStartupConnect Action = TStartupConnect::scSearch;
    std::int32_t Family = 0;
    bool UseUserDefinedChamber = false;
    std::int32_t Chamber = 0;
};
struct TStartupOptions {
    bool UseUserDefinedDIZUInstrAndChamber = false;
    std::int32_t UserDefinedInstrFamily = 4;
    std::int32_t UserDefinedChamber = 3;
};
// The simulated family when simulating; nothing more when the user's choice already connected;
// otherwise the stored instrument (family 4 is searched for) or a search.
inline constexpr std::int32_t SimulatedInstrFamily = 5;
TStartupChoice StartupConnection(bool Simulate, bool ChoiceConnected, const TStartupOptions& Options);

// ---- Start-up: where the main window goes
// Under a development debugger the stored place (unless it was maximized); otherwise maximized,
// and where no window manager runs to maximize it, sized to the screen's available area.
enum class TMainPlacement { mpStored, mpMaximized, mpAvailableArea };
TMainPlacement MainWindowPlacement(bool DebuggerAttached, bool StoredMaximized, bool WindowManagerRuns);

// The frame a window manager draws around a window: its title bar above, its borders.
struct TFrameMargins {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// What a window manager commonly draws, for a window whose frame it has not told yet.
inline constexpr TFrameMargins TypicalFrameMargins{4, 28, 4, 4};
// The main window's place when it is not maximized (restored from maximized, or stored):
// Wanted, the window without its frame, moved and then cut so that with its frame it lies
// inside Available, the screen's area left by panels; its title bar never above the screen.
TMdiChildRect MainWindowNormalRect(const TMdiChildRect& Available, const TMdiChildRect& Wanted, TFrameMargins Frame);

// ---- Close query
enum class TCloseAnswer { caRefuse, caRefuseError, caAsk, caCloseDataWindows, caAllow };
struct TCloseQuery {
    TCloseAnswer Answer = TCloseAnswer::caAllow;
    std::string Text;  // the error or the question
};
inline constexpr const char* CloseWhileMeasuringError = "You must close all open windows before quitting!";
TCloseQuery MainCloseQuery(bool Closing, bool ShiftDown, IMainPxCtrlrQueries* Ctrlr, bool DataWindowsUnsaved);

// ---- Templates
template <class TExists, class TSibling>
TFileHandOver HandOverCommandTail(std::string Tail, TExists FileExists, TSibling IsSiblingDataFile) {
    TFileHandOver result;
    if (Tail == "(empty)")
        return result;
    std::erase(Tail, '"');
    if (!(Tail > std::string(" ")) || !FileExists(Tail))
        return result;
    if (IsSiblingDataFile(Tail))
        result.Error = SiblingDataFileRefusal;
    else
        result.FileName = Tail;
    return result;
}

template <class TKindOf, class TSibling>
TFilesToOpen FilesToOpen(const std::vector<std::string>& Files, TKindOf KindOf, TSibling IsSiblingDataFile) {
    TFilesToOpen result;
    for (const std::string& file : Files) {
        if (file.empty())
            continue;
        switch (KindOf(file)) {
        case TPathKind::pkMissing: result.Refusals.push_back("The file \"" + file + "\" does not exist."); break;
        case TPathKind::pkFolder: result.Refusals.push_back("\"" + file + "\" is a folder, not a data file."); break;
        case TPathKind::pkOther: result.Refusals.push_back("\"" + file + "\" is not a data file."); break;
        case TPathKind::pkFile:
            if (IsSiblingDataFile(file))
                result.Refusals.push_back("\"" + file + "\": " + SiblingDataFileRefusal);
            else
                result.Open.push_back(file);
            break;
        }
    }
    return result;
}

} // namespace pellion
