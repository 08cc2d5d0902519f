#pragma once
// The PellionPx main window: an MDI frame holding the data windows, the program's commands as
// actions in the main menu, the five painted status panels, and the start-up that lets the
// system manager find or connect the instrument. Every rule is in UMainPxModel; this class
// shows its answers and runs the commands. GUI thread only.

#include "acquisition/control/mainpx/UMainPxCtrlrAdapter.h"
#include "acquisition/control/mainpx/UMainPxModel.h"
#include "acquisition/ui/reports/FWebUpdate.h"
#include "platform/Messages.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QLocalSocket;
class QMdiArea;
class QTimer;

namespace pellion {

class TAcqCntnrForms;
class TAcqCtrlrViews;
class TAcqDataCntnrMdiFactory;
class TMainStatusBar;

inline constexpr std::uint32_t WM_DELAYED_STARTUP = 0x86B8;
inline constexpr std::int32_t MainHelpContext = 10000;
// Remote control's frame on the single-instance socket: WParam and LParam as little-endian
// 64-bit integers.
inline constexpr std::uint16_t WM_REMOTE_CONTROL_FRAME = 100;
inline constexpr int RemoteFrameSize = 16;

// How this run was started.
struct TMainPxStart {
    std::vector<std::string> Files;  // to open at the first idle moment
    bool Simulate = false;           // family 5 with the stored chamber; nothing stored
    bool AskInstrument = false;      // Ctrl was down: ask for instrument and chamber
    std::string UpdateInfoURL;       // the update information; empty: no update check at start-up
    TWebUpdateSetup WebUpdate;       // how the updater fetches (tests: their own server)
};

class TfrmMain : public QMainWindow {
public:
    TfrmMain(EventLoop& Loop, TMainPxStart Start, QWidget* Parent = nullptr);
    ~TfrmMain() override;

    QMdiArea* MdiArea() const { return FMdiArea; }
    TAcqCntnrForms& AcqCntnrForms() const { return *FForms; }
    QAction* Action(const std::string& Name) const;
    TMainStatusBar* StatusPanels() const { return FStatusBar; }
    bool Initialized() const { return FInitialized; }
    // Whether the update server answered at start-up (the crash report's send options follow it).
    bool UpdateServerReachable() const { return FUpdateServerReachable; }
    // The close was accepted and the system shut down.
    bool Closing() const { return FClosing; }
    TargetRef Target() const { return FTarget; }

    void UpdateMainCaption();
    void UpdateMainActions();
    // The steps after the first show; posted to itself by the constructor.
    void DelayedStartup();
    // Opens what the start named, once.
    void AppIdle();
    // A second start's command tail (a start that handed over no arguments of their own).
    void HandOver(const std::string& Tail);
    // Files named on a command line, this one's or a later start's: each that is a file opens
    // in a data window, and one message names every name that is none.
    void OpenFiles(const std::vector<std::string>& Files);
    bool ChooseInstrumentAndChamber(bool Connect);
    // Start-up's update check: whether the server answers, and the updater when something is
    // newer; the check takes at most the setup's StartupCheckMs in all, the user's input live.
    void CheckForUpdatesAtStartup();
    void OpenAcqData(const std::string& FileName);
    void StatusPanelClicked(int Panel);
    // A remote-control frame from Sender; another kind or size is ignored (logged).
    void RemoteControlFrame(std::uint16_t Kind, const QByteArray& Payload, QPointer<QLocalSocket> Sender);
    // logind is about to suspend: during an acquisition the user is told afterwards, in a notice
    // of this window's own that stays until closed.
    void PrepareForSleep(bool Start);
    QDialog* SuspendNotice() const { return FSuspendNotice.data(); }
    bool RemoteRegistered() const { return !FRemoteHndl.isNull(); }
    // A signal to end (a logout, a shutdown, kill, Ctrl+C): the way the close takes, without its
    // questions. A running acquisition is stopped as the Stop command does, and its data go
    // whole into its backup, which the next start recovers. Nothing is deleted.
    void EndWithoutQuestions();
    QLocalSocket* RemoteConnection() const;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    class TTarget;
    QAction* AddAction(const char* Name, const QString& Caption, const QKeySequence& Keys, void (TfrmMain::*Handler)());
    void BuildActions();
    void BuildMenus();
    bool CloseQuery();
    bool Ending() const;
    void ShutDownInOrder();
    void StorePlacement();
    // The window's frame as the window manager draws it (a typical one while it has not told).
    TFrameMargins FrameMargins() const;
    // Wanted (without the frame) moved and cut so that with its frame it lies on the screen.
    void SetNormalPlace(const TMdiChildRect& Wanted);
    void ConnectInstrument();
    void RunWebUpdate(bool OnlyIfNewVersion, const TWebUpdateSetup& Setup);
    TMainActionInputs ActionInputs() const;
    LRESULT HandleMessage(const TMessage& Message);

    void acSaveAcqDataExecute();
    void acExportDataExecute();
    void acOpenAcqDataExecute();
    void acCondenseAcqDataExecute();
    void acStitchDataFilesExecute();
    void acPreferencesExecute();
    void acSetupMeasurementExecute();
    void acStartMeasurementExecute();
    void acRestartMeasurementExecute();
    void acStopExecute();
    void acShowSampliqExecute();
    void acShowPreAcqDataExecute();
    void acClearChamberTempTraceExecute();
    void acCalibrateSetVsActTempExecute();
    void acSettingsExecute();
    void acInstrChmbrConfigExecute();
    void acShowSystemParamsExecute();
    void actAcqCtrlrWindowExecute();
    void acHelpContentsExecute();
    void acBrowseVeltrixExecute();
    void acOpenAppDataFolderExecute();
    void acCheckForUpdatesExecute();
    void acShowAdvInstrumentCtrlrExecute();
    void acShowCalibrationFormExecute();
    void acLooseContactExecute();
    void NoEffect() {}

    EventLoop& FLoop;
    TMainPxStart FStart;
    bool FClosing = false;
    bool FInitialized = false;
    bool FUpdateServerReachable = false;
    bool FWebUpdateRunning = false;  // a check or the updater is open: input stays live, no second one
    bool FLoadFileWhenIdle = false;
    QMdiArea* FMdiArea;
    TMainStatusBar* FStatusBar;
    QTimer* FCaptionTimer;
    std::map<std::string, QAction*> FActions;
    std::unique_ptr<TAcqDataCntnrMdiFactory> FFormFactory;
    std::unique_ptr<TAcqCntnrForms> FForms;
    std::unique_ptr<TAcqCtrlrViews> FViews;
    TMainPxCtrlrAdapter FCtrlr;
    std::shared_ptr<MessageTarget> FTarget;
    QWidget* FXtalSettingsForm = nullptr;  // made on first use, a window of this window's, scrolling
    TMainActionStates FActionStates;
    QPointer<QLocalSocket> FRemoteHndl;  // the registered remote; null when none or closed
    QPointer<QDialog> FSuspendNotice;    // frees itself when the user closes it
};

} // namespace pellion
