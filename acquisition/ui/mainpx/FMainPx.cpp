/*
 * Builds and runs the application's main window: an MDI area of data windows, menus of named
 * actions and a status bar, all tied to the acquisition controller through an adapter over the
 * controller views. The constructor creates the form factory, the form list and the views in that
 * order, installs the system manager, then posts two messages to its own message target so that
 * the status refresh and the delayed start-up (placement, backup recovery, instrument connection,
 * update check) run only once the event loop turns. Action visibility and enabling are recomputed
 * from a snapshot of inputs by UpdateMainActions and applied by name. A close goes through
 * CloseQuery to ShutDownInOrder, while EndWithoutQuestions first backs up unsaved measurements.
 * Remote-control frames arriving on a local socket are decoded, answered, and replied to on the
 * registered connection.
 */
#include "acquisition/ui/mainpx/FMainPx.h"

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"
#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/data/USaveGridData.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/ui/FPellionPxMDIChildTemplet.h"
#include "acquisition/ui/controllers/UAcqCtrlrViews.h"
#include "acquisition/ui/datawindow/FCondenseAcqData.h"
#include "acquisition/ui/datawindow/FStitchAcqDataFiles.h"
#include "acquisition/ui/datawindow/UAcqDataCntnrFormFactory.h"
#include "acquisition/ui/dialogs/FInfoDialog.h"
#include "acquisition/ui/dialogs/FUserSettingsDialog.h"
#include "acquisition/ui/mainpx/UMainStatusBar.h"
#include "acquisition/ui/mainpx/UWindowManager.h"
#include "acquisition/ui/service/FCalibrateSetVsActTemp.h"
#include "acquisition/ui/setup/FChooseInstrAndChmbr.h"
#include "acquisition/ui/setup/FXtalSettings.h"
#include "common/UCmnUtil.h"
#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"

#include "common/UDesktop.h"
#include "common/ui/TellTail.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UWindowStacking.h"
#include "platform/Clock.h"
#include "rtl/DelphiDateTime.h"

#include <QApplication>
#include <QDataStream>
#include <QLocalSocket>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace pellion {

namespace {

// The controller when it is ready; every controller command goes through here.
TfrmCustomAcqCtrlr* ReadyCtrlr(IMainPxCtrlrQueries& Queries) { return Queries.Ready() ? CurrentAcqCtrlr.get() : nullptr; }

// Copies both flags of a computed state onto an action; used for actions whose visibility and
// enabling both follow the state.
void Apply(QAction* Action, const TMainActionState& State) {
    Action->setVisible(State.Visible);
    Action->setEnabled(State.Enabled);
}

// The acquisition settings in a window of the main window's whose settings scroll where the
// data area is lower than they are (the simulation's fields make them taller than a laptop's),
// their buttons always in sight below; their own close (OK and Cancel) closes the window.
class TXtalSettingsWindow : public QWidget {
public:
    // Puts the form into a scroll area with horizontal scrolling off, and moves its button panel
    // under the scroll area so the buttons stay in sight. The width is fixed to the form's width
    // plus one scroll bar's extent, so a vertical bar never covers fields. The initial height asks
    // for the whole form plus the buttons.
    TXtalSettingsWindow(TfrmXtalSettings* Form, QWidget* Parent) : QWidget(Parent, OwnedWindowFlags), FForm(Form) {
        setWindowTitle(Form->windowTitle());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setWidget(Form);
        layout->addWidget(scroll, 1);
        layout->addWidget(Form->pnlButtons);  // out of the scrolled part
        setFixedWidth(Form->width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        resize(width(), Form->sizeHint().height() + Form->pnlButtons->sizeHint().height());
        // Watching the form's close lets the wrapper hide together with it when OK or Cancel
        // closes the form.
        Form->installEventFilter(this);
    }
    TfrmXtalSettings& Form() const { return *FForm; }

protected:
    // Returning false lets the form still handle its own close event after the wrapper has hidden.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == FForm && Event->type() == QEvent::Close)
            hide();
        return false;
    }

private:
    // Compared against in eventFilter and handed out by Form().
    TfrmXtalSettings* FForm;  // the scroll area's
};

} // namespace

// Lets the event loop deliver posted TMessages to the main window by forwarding each one to
// HandleMessage. It holds only a reference, so the main window must outlive it; the destructor
// releases it first.
class TfrmMain::TTarget : public MessageTarget {
public:
    TTarget(EventLoop& Loop, TfrmMain& Owner) : MessageTarget(Loop), FOwner(Owner) {}
    LRESULT handleMessage(const TMessage& Message) override { return FOwner.HandleMessage(Message); }

private:
    TfrmMain& FOwner;
};

// FCtrlr starts null and becomes the adapter over the views' controller view once the views exist.
TfrmMain::TfrmMain(EventLoop& Loop, TMainPxStart Start, QWidget* Parent)
    : QMainWindow(Parent), FLoop(Loop), FStart(std::move(Start)), FMdiArea(new QMdiArea(this)),
      FStatusBar(new TMainStatusBar(this)), FCaptionTimer(new QTimer(this)), FCtrlr(nullptr) {
    setWindowTitle(QStringLiteral("Main form"));
    setCentralWidget(FMdiArea);
    // The size the delayed start-up gives it: a data window opened before (a file named on the
    // command line, while a box is open) is placed for the area it will have.
    setGeometry(screen()->availableGeometry());
    statusBar()->addWidget(FStatusBar, 1);
    // Files named at start are not opened here: AppIdle opens them after the delayed start-up has
    // run.
    FLoadFileWhenIdle = !FStart.Files.empty();
    FTarget = std::make_shared<TTarget>(FLoop, *this);
    // The order matters: the factory needs the MDI area, the form list needs the factory and the
    // message target, the views need the form list, and the adapter needs the views.
    FFormFactory = std::make_unique<TAcqDataCntnrMdiFactory>(*FMdiArea, &FLoop);
    FForms = std::make_unique<TAcqCntnrForms>(*FFormFactory, FTarget);
    FViews = std::make_unique<TAcqCtrlrViews>(FLoop, this, FForms.get(), FForms.get());
    FCtrlr = TMainPxCtrlrAdapter(&FViews->AcqCtrlrView());
    InstallSystemMngr(TSystemMngrSetup{FViews.get()});
    BuildActions();
    BuildMenus();
    // BuildActions must already have run, because Action returns null for a name that is not
    // registered.
    FViews->Windows().SetSharedActions({Action("acSetupMeasurement"), Action("acStartMeasurement"), Action("acStop"),
                                        Action("actAcqCtrlrWindow")});
    // Owned through its Qt parent; its argument is true only when no window manager runs.
    new TWindowStacking(!WindowManagerRuns(), this);
    FStatusBar->SetIcon(TAcqPanelIcon::apiStart, style()->standardIcon(QStyle::SP_MediaPlay));
    FStatusBar->SetIcon(TAcqPanelIcon::apiStop, style()->standardIcon(QStyle::SP_MediaStop));
    FStatusBar->SetIcon(TAcqPanelIcon::apiSetup, style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    FStatusBar->OnPanelClick = [this](int Panel) { StatusPanelClicked(Panel); };
    // Every 500 ms the caption is refreshed until the controller reports ready. The controller
    // then gets the message target and the timer stops. ChooseInstrumentAndChamber restarts the
    // timer after a chamber change.
    FCaptionTimer->setInterval(500);
    QObject::connect(FCaptionTimer, &QTimer::timeout, this, [this] {
        UpdateMainCaption();
        if (FCtrlr.Ready()) {
            // From now on the controller's status tick repaints the status bar.
            CurrentAcqCtrlr->SetMainWindow(FTarget);
            FCaptionTimer->stop();
        }
    });
    FCaptionTimer->start();
    UpdateMainCaption();
    UpdateMainActions();
    // Both messages go through the loop, so they are handled after the constructor returns. If
    // either post fails, an error is shown and the close is deferred with a zero timer so that it
    // happens once the event loop runs.
    if (!FLoop.post(FTarget, TMessage(WM_UPDATE_MAIN_STATUS, 0, 0)) ||
        !FLoop.post(FTarget, TMessage(WM_DELAYED_STARTUP, 0, 0))) {
        ShowError("Could not start application properly. The message queue is full. Please try again");
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

TfrmMain::~TfrmMain() {
    // The teardown order is target, system manager, views, then forms; the views were built on the
    // forms and are released before them.
    FTarget.reset();  // a message still queued for this window is dropped
    // The program shuts the system down before (the close, or its end); the views go with us.
    ResetSystemMngr();
    FViews.reset();
    FForms.reset();
}

// Returns null for an unknown name. UpdateMainActions and the constructor use the result directly,
// so every name they use must be registered by BuildActions or BuildMenus.
QAction* TfrmMain::Action(const std::string& Name) const {
    const auto it = FActions.find(Name);
    return it == FActions.end() ? nullptr : it->second;
}

// Creates the action as a child of the window, names it, and registers it in FActions. A repeated
// name replaces the map entry, but the earlier action stays a child of the window.
QAction* TfrmMain::AddAction(const char* Name, const QString& Caption, const QKeySequence& Keys,
                             void (TfrmMain::*Handler)()) {
    auto* action = new QAction(Caption, this);
    action->setObjectName(QString::fromLatin1(Name));
    action->setShortcut(Keys);
    // Inside the handler guard, as every window handler: an exception is reported, not lost in Qt.
    QObject::connect(action, &QAction::triggered, this, Guarded([this, Handler] { (this->*Handler)(); }));
    FActions[Name] = action;
    return action;
}

void TfrmMain::BuildActions() {
    AddAction("acSaveAcqData", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), &TfrmMain::acSaveAcqDataExecute);
    AddAction("acExportData", "&Export data...", QKeySequence(Qt::CTRL | Qt::Key_E), &TfrmMain::acExportDataExecute);
    AddAction("acOpenAcqData", "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O), &TfrmMain::acOpenAcqDataExecute);
    AddAction("acCondenseAcqData", "&Condense...", {}, &TfrmMain::acCondenseAcqDataExecute)
        ->setStatusTip("Condenses a measurement to a smaller file size by stepwise averaging");
    AddAction("acStitchDataFiles", "S&titch Data Files...", {}, &TfrmMain::acStitchDataFilesExecute);
    AddAction("acPreferences", "&Preferences...", {}, &TfrmMain::acPreferencesExecute);
    // Exit, the window arrangements and close-window get NoEffect as their guarded handler and do
    // their real work through a second connection.
    AddAction("acFileExit", "E&xit", {}, &TfrmMain::NoEffect);
    QObject::connect(Action("acFileExit"), &QAction::triggered, this, &QWidget::close);
    AddAction("acCascade", "&Cascade", {}, &TfrmMain::NoEffect);
    QObject::connect(Action("acCascade"), &QAction::triggered, this, [this] { CascadeMDIChildren(*FMdiArea); });
    AddAction("acTileHorizontally", "Tile &Horizontally", {}, &TfrmMain::NoEffect);
    QObject::connect(Action("acTileHorizontally"), &QAction::triggered, this,
                     [this] { TileMDIChildren(*FMdiArea, TMdiTile::mtHorizontally); });
    AddAction("acTileVertically", "&Tile Vertically", {}, &TfrmMain::NoEffect);
    QObject::connect(Action("acTileVertically"), &QAction::triggered, this,
                     [this] { TileMDIChildren(*FMdiArea, TMdiTile::mtVertically); });
    // Hidden at first; UpdateMainActions sets its visibility from the computed state.
    AddAction("acSetupMeasurement", "S&etup Measurement", QKeySequence(Qt::CTRL | Qt::Key_F), &TfrmMain::acSetupMeasurementExecute)
        ->setVisible(false);
    AddAction("acStartMeasurement", "S&tart Measurement", QKeySequence(Qt::CTRL | Qt::Key_R), &TfrmMain::acStartMeasurementExecute);
    AddAction("acRestartMeasurement", "&Restart Measurement", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
              &TfrmMain::acRestartMeasurementExecute);
    AddAction("acStop", "&Stop", QKeySequence(Qt::CTRL | Qt::Key_Q), &TfrmMain::acStopExecute);
    AddAction("acShowSampliq", "S&how Sampliq", QKeySequence(Qt::CTRL | Qt::Key_L), &TfrmMain::acShowSampliqExecute);
    AddAction("acShowPreAcqData", "S&how preacquisition form", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
              &TfrmMain::acShowPreAcqDataExecute);
    AddAction("acClearChamberTempTrace", "&Clear preacq. temperature trace", {}, &TfrmMain::acClearChamberTempTraceExecute);
    AddAction("acCalibrateSetVsActTemp", "Ca&librate set vs actual temperature...", {}, &TfrmMain::acCalibrateSetVsActTempExecute);
    AddAction("acSettings", "&Acquisition settings", {}, &TfrmMain::acSettingsExecute);
    AddAction("acInstrChmbrConfig", "S&elect chamber...", {}, &TfrmMain::acInstrChmbrConfigExecute);
    // Its keys belong to acShowCalibrationForm, which does the same.
    AddAction("acCalibrate", "Ca&librate", {}, &TfrmMain::acShowCalibrationFormExecute)->setVisible(false);
    AddAction("acShowSystemParams", "S&ystem parameters...", {}, &TfrmMain::acShowSystemParamsExecute);
    // Hidden, and NoEffect as its handler: its keys are taken but do nothing.
    AddAction("acPlotSettings", "&Plot settings", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_P), &TfrmMain::NoEffect)
        ->setVisible(false);
    AddAction("actAcqCtrlrWindow", "&Show acquisition monitor", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
              &TfrmMain::actAcqCtrlrWindowExecute);
    AddAction("acCustomizeActionBars", "&Customize...", {}, &TfrmMain::NoEffect)->setVisible(false);
    AddAction("acHelpContents", "&Help", {}, &TfrmMain::acHelpContentsExecute)->setStatusTip("Open PellionPx Help");
    AddAction("acBrowseVeltrix", "&Veltrix support page", {}, &TfrmMain::acBrowseVeltrixExecute);
    AddAction("acOpenAppDataFolder", "&Open data folder", {}, &TfrmMain::acOpenAppDataFolderExecute);
    AddAction("acCheckForUpdates", "&Check for updates...", {}, &TfrmMain::acCheckForUpdatesExecute);
    // Ctrl+F4 closes the active data window wherever the focus is, as it closes an MDI child on
    // Windows. A sub-window's own Ctrl+F4 works only with the focus inside it, and beside this
    // one would make the key ambiguous: it is taken off each sub-window as it becomes active.
    AddAction("acCloseDataWindow", "Close window", QKeySequence(Qt::CTRL | Qt::Key_F4), &TfrmMain::NoEffect);
    QObject::connect(Action("acCloseDataWindow"), &QAction::triggered, FMdiArea, &QMdiArea::closeActiveSubWindow);
    addAction(Action("acCloseDataWindow"));
    // On each activation, Ctrl+F4 is stripped from every action in the sub-window's system menu.
    // removeAll returns the number of entries removed, so shortcuts are rewritten only where the
    // key was present.
    QObject::connect(FMdiArea, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* Sub) {
        if (Sub && Sub->systemMenu())
            for (QAction* a : Sub->systemMenu()->actions()) {
                QList<QKeySequence> keys = a->shortcuts();
                if (keys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_F4)) > 0)
                    a->setShortcuts(keys);
            }
    });
    // Reachable by their keys only: added to the window, not to a menu.
    for (QAction* a : {AddAction("acShowAdvInstrumentCtrlr", "Show Adv Controler", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
                                 &TfrmMain::acShowAdvInstrumentCtrlrExecute),
                       AddAction("acShowCalibrationForm", "Show Calibration Form", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                                 &TfrmMain::acShowCalibrationFormExecute),
                       AddAction("acLooseContact", "Loose Contact", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
                                 &TfrmMain::acLooseContactExecute),
                       AddAction("acSpeed", "Speed", {}, &TfrmMain::NoEffect),
                       AddAction("acSaveRawDecays", "Save raw decays", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                                 &TfrmMain::NoEffect)})
        addAction(a);
}

// A name of "-" stands for a separator; every other name must be registered by BuildActions.
void TfrmMain::BuildMenus() {
    auto add = [this](QMenu* Menu, std::initializer_list<const char*> Names) {
        for (const char* name : Names) {
            if (std::string(name) == "-")
                Menu->addSeparator();
            else
                Menu->addAction(Action(name));
        }
    };
    add(menuBar()->addMenu("&File"), {"acSaveAcqData", "acExportData", "acOpenAcqData", "-", "acCondenseAcqData",
                                      "acStitchDataFiles", "-", "acPreferences", "-", "acFileExit"});
    add(menuBar()->addMenu("&Window"), {"acCascade", "acTileHorizontally", "acTileVertically"});
    QMenu* acquisition = menuBar()->addMenu("&Acquisition");
    add(acquisition, {"acSetupMeasurement", "acStartMeasurement", "acRestartMeasurement", "acStop"});
    // The separator before the Sampliq item is stored in FActions under its own name, so that
    // UpdateMainActions can hide it together with that item.
    QAction* divider = acquisition->addSeparator();
    divider->setObjectName("dividerSampliq");
    FActions["dividerSampliq"] = divider;
    add(acquisition, {"acShowSampliq"});
    add(menuBar()->addMenu("&Tools"), {"acShowPreAcqData", "acClearChamberTempTrace", "acCalibrateSetVsActTemp", "-",
                                       "acSettings", "acInstrChmbrConfig", "acCalibrate", "acShowSystemParams",
                                       "acPlotSettings", "-", "actAcqCtrlrWindow", "acCustomizeActionBars"});
    add(menuBar()->addMenu("&Help"), {"acHelpContents", "acBrowseVeltrix", "-", "acOpenAppDataFolder", "-", "acCheckForUpdates"});
}

// Gathers everything UpdateMainActions needs into one plain struct, so the state computation works
// on values only. Chamber data is read only when the instrument library is loaded and an
// instrument exists, and controller data only when the controller is ready. Otherwise the struct's
// defaults stand.
TMainActionInputs TfrmMain::ActionInputs() const {
    TMainActionInputs in;
    in.LibraryLoaded = InstrumentDllLoaded();
    if (TKSeriesInstr* instr = SystemInstrument(); instr && in.LibraryLoaded) {
        try {
            in.CompatibleChamberCount = instr->CompatibleChamberCount();
        } catch (const std::exception&) {
            in.CompatibleChamberCount = 0;  // an unknown capability offers no choice
        }
        in.ChamberCapability = instr->ChamberCapability();
    }
    in.DisableKtAuto = UserOptions && UserOptions->DisableKtAuto;
    in.DataFormCount = FForms->Count();
    // True only when the setup window exists and is visible.
    in.SetupWindowShown = FViews->Windows().SetupWindow() && FViews->Windows().SetupWindow()->isVisible();
    if (auto* ctrlr = CurrentAcqCtrlr.get(); ctrlr && FCtrlr.Ready()) {
        const auto current = ctrlr->CurrentAcqDataForm();
        // True only when the controller's current form is also the active MDI form; a null current
        // form gives false.
        in.ActiveIsCurrentAcqDataForm = current && current == FForms->ActiveDataForm();
        in.CurrentContainerHasForm = current != nullptr;
    }
    return in;
}

void TfrmMain::UpdateMainCaption() {
    const bool simulation = InstrumentDllLoaded() && CurrentInstrument.load() &&
                            CurrentInstrument.load()->InstrumentFamily() == 5;
    std::int32_t model = NoChamberModel;
    // Without a current data container, the caption is built with NoChamberModel.
    if (CurrentAcqDataCntnrExists() && CurrentAcqDataCntnr)
        model = CurrentAcqDataCntnr->ChamberModel();
    setWindowTitle(QString::fromStdString(MainCaption(GetAppVersionStrFull(), simulation, model)));
}

// Recomputes every action's state and keeps the result in FActionStates, which the status panels
// and panel clicks read afterwards. acSettings takes only its visibility, and acCalibrate only the
// enabling of the calibration form, so neither goes through Apply.
void TfrmMain::UpdateMainActions() {
    FActionStates = pellion::UpdateMainActions(ActionInputs(), &FCtrlr);
    const TMainActionStates& a = FActionStates;
    Apply(Action("acSetupMeasurement"), a.SetupMeasurement);
    Action("acSettings")->setVisible(a.Settings.Visible);
    Apply(Action("acStartMeasurement"), a.StartMeasurement);
    Apply(Action("acShowAdvInstrumentCtrlr"), a.ShowAdvInstrumentCtrlr);
    Apply(Action("acShowCalibrationForm"), a.ShowCalibrationForm);
    Action("acCalibrate")->setEnabled(a.ShowCalibrationForm.Enabled);
    Apply(Action("acStop"), a.Stop);
    Apply(Action("acRestartMeasurement"), a.RestartMeasurement);
    Apply(Action("acInstrChmbrConfig"), a.InstrChmbrConfig);
    Apply(Action("acShowSampliq"), a.ShowSampliq);
    // The divider follows the Sampliq item, so no stray separator is left when the item is hidden.
    Action("dividerSampliq")->setVisible(a.ShowSampliq.Visible);
    Action("acShowSampliq")->setText(QString::fromStdString(a.ShowSampliqCaption));
    Apply(Action("acShowPreAcqData"), a.ShowPreAcqData);
    Apply(Action("acShowSystemParams"), a.ShowSystemParams);
    Apply(Action("acCalibrateSetVsActTemp"), a.CalibrateSetVsActTemp);
    Apply(Action("acClearChamberTempTrace"), a.ClearChamberTempTrace);
    Apply(Action("acSaveAcqData"), a.SaveAcqData);
    Apply(Action("acExportData"), a.ExportData);
    Apply(Action("acCondenseAcqData"), a.CondenseAcqData);
    Apply(Action("acStitchDataFiles"), a.StitchDataFiles);
    Apply(Action("acCheckForUpdates"), a.CheckForUpdates);
    Apply(Action("actAcqCtrlrWindow"), a.AcqCtrlrWindow);
    Action("actAcqCtrlrWindow")->setText(QString::fromStdString(a.AcqCtrlrWindowCaption));
}

// Dispatches the messages posted to this window's target. Every case returns 0, including unknown
// messages. The status case refreshes the actions before the panels, because the panels are
// computed from the fresh states.
LRESULT TfrmMain::HandleMessage(const TMessage& Message) {
    switch (Message.Msg) {
    case WM_UPDATE_MAIN_STATUS:
        UpdateMainActions();
        FStatusBar->SetPanels(MainStatusPanels(FActionStates, &FCtrlr));
        return 0;
    case WM_DELAYED_STARTUP:
        DelayedStartup();
        return 0;
    case WM_ASK_STOP_ACQUISITION:
        if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr))
            c->AskToStopCurrentAcquisition();
        return 0;
    case WM_CLOSE_CNTNR_FORM:
        FForms->CloseFormOfMessage(Message);
        return 0;
    default:
        return 0;
    }
}

// Closed, or the end has begun: a step that returns from a nested loop starts nothing more.
bool TfrmMain::Ending() const { return FClosing || ApplicationShuttingDown.load() || EndWithoutQuestionsBegun(); }

// Runs once from the message posted by the constructor: it places the window, recovers backups,
// connects the instrument, shows the one-time settings notice, checks for updates, and stores the
// options.
void TfrmMain::DelayedStartup() {
    // Closed before the start-up came round (the shutdown pumps the queue): nothing to start.
    if (Ending())
        return;
    try {
        // The placement is chosen from plain flags: the stored rectangle, maximized, or the whole
        // available area.
        switch (MainWindowPlacement(UserOptions && IsDebuggerAttached(), UserOptions && UserOptions->MainFormMaximized,
                                    WindowManagerRuns())) {
        case TMainPlacement::mpStored:
            SetNormalPlace(TMdiChildRect{UserOptions->MainFormLeft, UserOptions->MainFormTop, UserOptions->MainFormWidth,
                                         UserOptions->MainFormHeight});
            break;
        case TMainPlacement::mpMaximized:
            // Restored, it lies where it lies now, inside the screen with its frame.
            SetNormalPlace(TMdiChildRect{geometry().x(), geometry().y(), width(), height()});
            showMaximized();
            break;
        case TMainPlacement::mpAvailableArea: setGeometry(screen()->availableGeometry()); break;
        }
        RecoverBackupFiles(*FForms);  // its questions run nested loops
        // Ending is checked after each step that can run a nested loop, because the user may have
        // closed the window in the meantime.
        if (Ending())
            return;
        ConnectInstrument();
        UpdateMainCaption();
        // A one-time notice: the flag is set after the dialog and saved below, so later starts
        // skip it.
        if (UserOptions && !UserOptions->HaveShownNewPreferenceDialog && !FStart.Simulate) {
            ShowInformation("PellionPx now has a number of user settings. Please review these settings as they now "
                            "are set to default values \r\nand you might disagree. The settings dialog will open after "
                            "you click OK\r\n\r\nYou can review your settings any time under the File menu.");
            acPreferencesExecute();
            UserOptions->HaveShownNewPreferenceDialog = true;
        }
        CheckForUpdatesAtStartup();
        if (Ending())
            return;  // closed by the user while the update check ran: the close has done the rest
        if (UserOptions && !FStart.Simulate)
            UserOptions->SaveToRegistry();
        // Set only after a complete start-up. StorePlacement checks it, so the moves and resizes
        // made during start-up are not stored as the user's placement.
        FInitialized = true;
    } catch (const std::exception& e) {
        GlobalLogger().Error(std::string("Start-up: ") + e.what());
        if (!Ending())
            ReportCurrentException();  // the exception report where the program installed it
    }
    // The idle step runs on the next loop turn, after the start-up has fully returned; it opens
    // the files named at start.
    if (!Ending())
        QTimer::singleShot(0, this, [this] { AppIdle(); });
}

// A simulated run asks nothing of the user at start-up, and a start without an update address
// has nothing to check.
// The whole check has one deadline: a server that answers but trickles holds nobody up. The user
// may work (or close the program) meanwhile.
void TfrmMain::CheckForUpdatesAtStartup() {
    // FWebUpdateRunning also keeps out a second check while one is under way.
    if (FStart.Simulate || FStart.UpdateInfoURL.empty() || FWebUpdateRunning)
        return;
    TWebUpdateSetup setup = FStart.WebUpdate;
    // An absolute deadline: with now at 10000 ms and StartupCheckMs at 5000, the check must finish
    // by 15000 ms.
    setup.CheckDeadlineMs = CurrentClock().now() + setup.StartupCheckMs;
    {
        // The rollback restores the flag when the scope ends, even on an exception. It is released
        // before RunWebUpdate, which would return at once if the flag were still set.
        const QScopedValueRollback<bool> running(FWebUpdateRunning, true);
        FUpdateServerReachable = WebUpdateConnectionPossible(FStart.UpdateInfoURL, setup);
    }
    if (Ending())
        return;
    if (FUpdateServerReachable && UserOptions && UserOptions->AutomaticWebUpdate)
        RunWebUpdate(true, setup);
}

// A package handed to the installer ends the program the normal way, so the installer can replace it.
void TfrmMain::RunWebUpdate(bool OnlyIfNewVersion, const TWebUpdateSetup& Setup) {
    // Guards against re-entry from the nested loop of the update dialog.
    if (FWebUpdateRunning)
        return;
    const QScopedValueRollback<bool> running(FWebUpdateRunning, true);
    // Without stored options the update counts as automatic. The dialog may change the choice, and
    // the result is written back to the options.
    bool automatic = UserOptions ? UserOptions->AutomaticWebUpdate : true;
    const bool handedOver = ShowWebUpdate(FStart.UpdateInfoURL, OnlyIfNewVersion, automatic, this, Setup);
    if (UserOptions)
        UserOptions->AutomaticWebUpdate = automatic;
    if (handedOver)
        QTimer::singleShot(0, this, [this] { close(); });
}

// The start-up choice of instrument: asked for, stored, or searched.
void TfrmMain::ConnectInstrument() {
    // Asks only when not simulating and when the start asked for it; a cancelled dialog also
    // leaves chosen false.
    const bool chosen = !FStart.Simulate && FStart.AskInstrument && ChooseInstrumentAndChamber(true);
    TStartupOptions options;
    if (UserOptions) {
        options.UseUserDefinedDIZUInstrAndChamber = UserOptions->UseUserDefinedDIZUInstrAndChamber;
        options.UserDefinedInstrFamily = UserOptions->UserDefinedInstrFamily;
        options.UserDefinedChamber = UserOptions->UserDefinedChamber;
    }
    // StartupConnection makes the decision from plain values. A result other than connect or
    // search does nothing here.
    const TStartupChoice c = StartupConnection(FStart.Simulate, chosen, options);
    if (c.Action == TStartupConnect::scConnect)
        CreateAndConnectInstrument(c.Family, c.UseUserDefinedChamber, c.Chamber);
    else if (c.Action == TStartupConnect::scSearch)
        StartFindAttachedInstrument(c.UseUserDefinedChamber, c.Chamber);
}

// Shows the chooser preset with the stored options and, on OK, stores the choice. With Connect it
// creates and connects that instrument. Without it, the options keep the running instrument's
// family and only the chamber is selected, after which the caption timer restarts. The caption is
// refreshed on OK and on cancel.
bool TfrmMain::ChooseInstrumentAndChamber(bool Connect) {
    TfrmChooseInstrAndChmbr dialog(this);
    dialog.SetInstrAndChamberType(UserOptions->UserDefinedInstrFamily, UserOptions->UserDefinedChamber,
                                  UserOptions->UseUserDefinedDIZUInstrAndChamber);
    // exec returns 1 when the dialog is accepted.
    const bool ok = dialog.exec() == 1;
    if (ok) {
        std::int32_t family = 0, chamber = 0;
        bool useDefault = false;
        dialog.GetInstrAndChamberType(family, chamber, useDefault);
        UserOptions->UserDefinedInstrFamily = family;
        UserOptions->UserDefinedChamber = chamber;
        UserOptions->UseUserDefinedDIZUInstrAndChamber = useDefault;
        if (Connect) {
            CreateAndConnectInstrument(family, true, chamber);
        } else {
            if (CurrentInstrument.load())
                UserOptions->UserDefinedInstrFamily = CurrentInstrument.load()->InstrumentFamily();
            SelectChamber(chamber);
            FCaptionTimer->start();  // the new controller gets its main window once ready
        }
    }
    UpdateMainCaption();
    return ok;
}

void TfrmMain::AppIdle() {
    if (!FLoadFileWhenIdle)
        return;
    // Cleared before opening, so a nested loop inside OpenFiles that reaches AppIdle again opens
    // nothing twice.
    FLoadFileWhenIdle = false;
    OpenFiles(FStart.Files);
}

// Classifies each path with the two lambdas and gets back the files to open and the refusal lines.
// All refusals are shown in one error, one per line. Each file is then opened on its own, so one
// failure does not stop the rest.
void TfrmMain::OpenFiles(const std::vector<std::string>& Files) {
    const TFilesToOpen files = FilesToOpen(
        Files,
        [](const std::string& f) {
            // The error_code overload does not throw; a failed status call counts as a missing
            // path.
            std::error_code ec;
            const std::filesystem::file_status status = std::filesystem::status(f, ec);
            if (ec || !std::filesystem::exists(status))
                return TPathKind::pkMissing;
            if (std::filesystem::is_directory(status))
                return TPathKind::pkFolder;
            return std::filesystem::is_regular_file(status) ? TPathKind::pkFile : TPathKind::pkOther;
        },
        [](const std::string& f) { return IsPellionUltraDataFile(f); });
    std::string refused;
    for (const std::string& line : files.Refusals)
        refused += (refused.empty() ? "" : "\n") + line;
    if (!refused.empty())
        ShowError(refused);
    for (const std::string& file : files.Open) {
        try {
            FForms->OpenFile(file);
        } catch (const std::exception& e) {
            ShowError("\"" + file + "\": " + e.what());
        }
    }
    UpdateMainActions();
}

// Parses a handed-over command tail. An error is shown; otherwise a named file is opened; an empty
// name with no error does nothing.
void TfrmMain::HandOver(const std::string& Tail) {
    const TFileHandOver h = HandOverCommandTail(
        Tail, [](const std::string& f) { return std::filesystem::is_regular_file(f); },
        [](const std::string& f) { return IsPellionUltraDataFile(f); });
    if (!h.Error.empty())
        ShowError(h.Error);
    else if (!h.FileName.empty())
        OpenAcqData(h.FileName);
}

void TfrmMain::OpenAcqData(const std::string& FileName) {
    try {
        std::string name = FileName;
        // An empty name asks the user for a file; a cancel returns without refreshing the actions.
        if (name.empty()) {
            TFileChoice choice;
            choice.Title = "Open acquistion data";
            choice.Filter = "Pellion Data Files|*.pld";
            choice.DefaultExt = "pld";
            if (!UserPrompts().OpenFile(choice))
                return;
            name = choice.FileName;
        }
        FForms->OpenFile(name);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    // Reached after a successful open and after a reported error alike.
    UpdateMainActions();
}

void TfrmMain::StatusPanelClicked(int Panel) {
    // The states are refreshed first, so the click is judged on what the panels show now.
    UpdateMainActions();
    switch (MainStatusPanelClick(Panel, FActionStates, &FCtrlr)) {
    case TPanelClick::pcTemperatureControl: CurrentAcqCtrlr->ShowTemperatureControlFormIfOK(); break;
    case TPanelClick::pcStart: acStartMeasurementExecute(); break;
    case TPanelClick::pcSetup: acSetupMeasurementExecute(); break;
    case TPanelClick::pcStop: acStopExecute(); break;
    case TPanelClick::pcNone: break;
    }
}

namespace {

// Packs the reply as two little-endian 64-bit integers, 16 bytes in all, the layout
// RemoteControlFrame reads back.
QByteArray EncodeRemoteFrame(std::int64_t WParam, std::int64_t LParam) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << qint64(WParam) << qint64(LParam);
    return payload;
}

} // namespace

// Acts only when a sleep begins while an acquisition is running. The notice dialog is created once
// while FSuspendNotice still holds it, and later events only replace its message.
void TfrmMain::PrepareForSleep(bool Start) {
    if (!Start)
        return;
    TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr);
    if (!c || !c->AcquisitionRunning())
        return;
    // Not the controller's reusable dialog: the next capture result would close that one, and
    // the user would never read that a gap is in the measurement.
    if (!FSuspendNotice) {
        auto* notice = new TfrmInfoDialog(this, &FLoop);
        notice->Initialize({}, false);  // no close handler: it frees itself when closed
        FSuspendNotice = notice;
    }
    static_cast<TfrmInfoDialog*>(FSuspendNotice.data())
        ->SetInfoMessage("Power Event",
                         "The system suspended power and thereby stopped measurement during the time power was off!", 0);
}

QLocalSocket* TfrmMain::RemoteConnection() const { return FRemoteHndl.data(); }

void TfrmMain::RemoteControlFrame(std::uint16_t Kind, const QByteArray& Payload, QPointer<QLocalSocket> Sender) {
    // A frame of the wrong kind or size is logged and dropped before any decoding.
    if (Kind != WM_REMOTE_CONTROL_FRAME || Payload.size() != RemoteFrameSize) {
        GlobalLogger().InfoMsg("Remote control: a frame of kind " + std::to_string(Kind) + " and " +
                               std::to_string(Payload.size()) + " bytes is ignored");
        return;
    }
    QDataStream in(Payload);
    in.setByteOrder(QDataStream::LittleEndian);
    qint64 wParam = 0, lParam = 0;
    in >> wParam >> lParam;
    (void)lParam;  // the requester's window on Windows; here the connection itself
    UpdateMainActions();
    // True only when the controller is ready, has a current container, and every included result
    // is found: 3 included and 3 found gives true, while 0 included gives false.
    const bool allFound = FCtrlr.Ready() && FCtrlr.HasCurrentContainer() && FCtrlr.IncludedResCount() > 0 &&
                          FCtrlr.FoundInclResCount() == FCtrlr.IncludedResCount();
    const TRemoteReply reply = RemoteControl(wParam, &FCtrlr, allFound, Now());
    // Registering keeps the sender as the connection every later reply goes to.
    if (reply.Register)
        FRemoteHndl = Sender;
    if (reply.RaiseWindow) {
        raise();
        activateWindow();
    }
    if (!reply.Send)
        return;
    if (reply.Beep)
        Beep();
    // The reply goes to the registered connection, which is the earlier one (or none) when this
    // frame did not register.
    TTellTail::SendFrame(FRemoteHndl.data(), WM_REMOTE_CONTROL_FRAME, EncodeRemoteFrame(reply.WParam, reply.LParam));
}

// Decides whether the window may close and, when it may, starts the ordered shutdown before
// returning true.
bool TfrmMain::CloseQuery() {
    if (EndWithoutQuestionsBegun())
        return false;  // the end closes the system itself, once every loop has been left
    // Unsaved data and user edits both count as unsaved.
    bool dataWindowsUnsaved = FForms->UnsavedData() || FForms->UserModified();
    // MainCloseQuery decides from plain values: whether a close is already under way, the Shift
    // key, the controller's state, and unsaved windows.
    const TCloseQuery q = MainCloseQuery(FClosing, IsShiftDown(), &FCtrlr, dataWindowsUnsaved);
    switch (q.Answer) {
    case TCloseAnswer::caRefuse: return false;
    case TCloseAnswer::caRefuseError: ShowError(q.Text); return false;
    case TCloseAnswer::caAsk:
        // Anything but Yes refuses the close. On Yes the backup files are deleted before the
        // shutdown.
        if (AskQuestion(TMsgDlgType::mtWarning, q.Text, mbYesNo, mbNo) != mrYes)
            return false;
        CurrentAcqCtrlr->DeleteAllBackupFiles();
        break;  // and then end in order like the other way out
    case TCloseAnswer::caCloseDataWindows:
        // Closing the forms lets each one ask about its own data; if any unsaved data remains, the
        // user kept it and the close is refused.
        FForms->CloseAllForms();
        if (FForms->UnsavedData() || FForms->UserModified())
            return false;
        break;
    case TCloseAnswer::caAllow: break;
    }
    ShutDownInOrder();
    return true;
}

// The close accepted: the options stored, then the system taken down in order.
void TfrmMain::ShutDownInOrder() {
    // Set first, so every later Ending check is true and EndWithoutQuestions returns at once.
    FClosing = true;
    if (UserOptions && !FStart.Simulate)
        UserOptions->SaveToRegistry();
    ShutdownSystem();
}

// A running measurement stops; then each measurement not saved since its stop (the one just
// stopped, one whose save dialog was open or cancelled, one stopped by remote control) puts
// every point into its backup, which the next start offers.
void TfrmMain::EndWithoutQuestions() {
    // The shutdown has already begun, so nothing is left to back up.
    if (FClosing)
        return;
    std::vector<std::shared_ptr<TAcqDataContainer>> measurements;
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr); c && c->AcquisitionRunning()) {
        {
            // The guard is released at the end of this block, before StopAcquire runs.
            TCurrentAcqDataCntnrGuard guard(1901, true);
            if (guard.Container())
                measurements.push_back(guard.Container());
        }
        c->StopAcquire(false, true, false);
    }
    // No longer current after the stop: their windows hold them, and no thread writes to them.
    std::vector<TAcqDataCntnrEntry> open;
    FForms->AddAcqDataCntnrsToStrings(open);
    // Adds each open window's container once: one that is already listed, such as the one just
    // stopped, is not added again.
    for (const TAcqDataCntnrEntry& entry : open)
        if (entry.Container && std::find(measurements.begin(), measurements.end(), entry.Container) == measurements.end())
            measurements.push_back(entry.Container);
    for (const std::shared_ptr<TAcqDataContainer>& measurement : measurements)
        measurement->BackUpIfStoppedUnsaved();
    ShutDownInOrder();
}

// Qt's close goes through CloseQuery; a refusal ignores the event and the window stays open.
void TfrmMain::closeEvent(QCloseEvent* Event) {
    if (CloseQuery())
        Event->accept();
    else
        Event->ignore();
}

// Measures the frame as the outer geometry minus the client geometry on each side. Example: frame
// left 0 and client left 4 give 4; frame top 0 and client top 30 give 30; frame right 1009 and
// client right 1005 give 4.
TFrameMargins TfrmMain::FrameMargins() const {
    const QRect frame = frameGeometry(), client = geometry();
    if (frame == client)  // not told yet, or no window manager draws one
        return WindowManagerRuns() ? TypicalFrameMargins : TFrameMargins{};
    return TFrameMargins{client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom()};
}

// MainWindowNormalRect fits the wanted rectangle, with the frame margins, into the screen's
// available area.
void TfrmMain::SetNormalPlace(const TMdiChildRect& Wanted) {
    const QRect a = screen()->availableGeometry();
    const TMdiChildRect r =
        MainWindowNormalRect(TMdiChildRect{a.x(), a.y(), a.width(), a.height()}, Wanted, FrameMargins());
    setGeometry(r.Left, r.Top, r.Width, r.Height);
}

// Stores the placement on every move and resize once the start-up has completed. When the window
// is maximized, only that flag changes, so the last normal rectangle is kept.
void TfrmMain::StorePlacement() {
    if (!FInitialized || !UserOptions || FStart.Simulate)
        return;
    UserOptions->MainFormMaximized = isMaximized();
    if (!isMaximized()) {
        UserOptions->MainFormLeft = x();
        UserOptions->MainFormTop = y();
        UserOptions->MainFormWidth = width();
        UserOptions->MainFormHeight = height();
    }
    UserOptions->SaveToRegistry();
}

void TfrmMain::moveEvent(QMoveEvent* Event) {
    QMainWindow::moveEvent(Event);
    StorePlacement();
}

void TfrmMain::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    StorePlacement();
}

// ---- Action handlers

void TfrmMain::acSaveAcqDataExecute() { FForms->SaveActiveDataWithUserInput(); }
void TfrmMain::acExportDataExecute() { FForms->ExportActiveDataWithUserInput(); }
void TfrmMain::acOpenAcqDataExecute() { OpenAcqData(std::string()); }

// The dialog gets every open data window and the index of the active one, or -1 when none of them
// is active.
void TfrmMain::acCondenseAcqDataExecute() {
    TAcqDataCntnrWindows windows;
    std::int32_t active = -1;
    for (std::int32_t i = 0; i < FForms->Count(); ++i) {
        windows.push_back(FForms->Items(i));
        if (windows.back() == FForms->ActiveDataForm())
            active = i;
    }
    TfrmCondenseAcqData dialog(this, &FLoop);
    dialog.SetOpenAcqDataForms(windows, active);
    dialog.UpdateForm();
    dialog.exec();
}

void TfrmMain::acStitchDataFilesExecute() {
    TAcqDataCntnrWindows windows;
    for (std::int32_t i = 0; i < FForms->Count(); ++i)
        windows.push_back(FForms->Items(i));
    // The dialog opens its result through OpenAcqData, which also refreshes the actions.
    TfrmStitchAcqDataFiles dialog([this](const std::string& f) { OpenAcqData(f); }, this, &FLoop);
    dialog.SetOpenAcqDataForms(windows);
    dialog.exec();
}

void TfrmMain::acPreferencesExecute() {
    TfrmUserSettingsDialog dialog(*UserOptions, this);
    dialog.exec();
}

void TfrmMain::acSetupMeasurementExecute() {
    // An existing setup window is brought forward instead of opening a second one.
    if (FViews->Windows().BringSetupWindowForward())
        return;
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr); c && c->CanShowSetupMeasurement()) {
        // Disabled while the form opens; UpdateMainActions sets its state again on the next
        // refresh.
        Action("acSetupMeasurement")->setEnabled(false);
        c->ShowSetupMeasurementForm();
    }
}

void TfrmMain::acStartMeasurementExecute() {
    if (FCtrlr.Ready())
        FCtrlr.StartMeasurement();
}

void TfrmMain::acRestartMeasurementExecute() {
    if (FCtrlr.Ready())
        FCtrlr.RestartAcquireWithoutAsking();
}

void TfrmMain::acStopExecute() {
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr))
        c->AskToStopCurrentAcquisition();
}

void TfrmMain::acShowSampliqExecute() {
    // Toggles the automatic controller's visibility.
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr))
        c->SetAutoCtrlrShowing(!c->AutoCtrlrShowing());
}

void TfrmMain::actAcqCtrlrWindowExecute() {
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr)) {
        // Toggles the monitor, then refreshes the actions so the caption computed for the action
        // follows the new visibility.
        if (FCtrlr.MonitorVisible())
            c->HideMonitor();
        else
            c->ShowMonitor();
    }
    UpdateMainActions();
}

// Placed as the setup window is, over the data area below the menu bar, each time it opens.
void TfrmMain::acSettingsExecute() {
    // Created once, on first use, and kept; the form starts without a parent and the scroll area
    // takes it.
    if (!FXtalSettingsForm)
        FXtalSettingsForm = new TXtalSettingsWindow(new TfrmXtalSettings(nullptr, &FLoop), this);
    auto* window = static_cast<TXtalSettingsWindow*>(FXtalSettingsForm);
    TfrmXtalSettings* form = &window->Form();
    // The form is loaded with the current settings each time it opens.
    form->SetXtalSettingsToForm();
    form->show();
    // Placed only when it is not already showing, so an open window the user has moved stays where
    // it is.
    if (!window->isVisible())
        PlaceOverWorkspace(*window, this);
    window->show();
    window->raise();
    window->activateWindow();
}

void TfrmMain::acInstrChmbrConfigExecute() {
    ChooseInstrumentAndChamber(false);
    UpdateMainCaption();
}

void TfrmMain::acShowPreAcqDataExecute() {
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr))
        c->ShowPreAcqDataForm();
}

void TfrmMain::acClearChamberTempTraceExecute() {
    if (CurrentAcqDataCntnr)
        CurrentAcqDataCntnr->ClearTemperatureSeries();
}

void TfrmMain::acCalibrateSetVsActTempExecute() {
    TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr);
    TKSeriesInstr* instr = SystemInstrument();
    // Needs both a ready controller and an instrument; with either missing, nothing opens.
    if (!c || !instr)
        return;
    TfrmCalibrateSetVsActTemp dialog(*instr, *c, this);
    dialog.exec();
}

void TfrmMain::acShowSystemParamsExecute() {
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr))
        c->ShowHardwareParamsForm();
}

void TfrmMain::acHelpContentsExecute() { UserPrompts().ShowHelp(MainHelpContext); }

void TfrmMain::acBrowseVeltrixExecute() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(SupportPageAddress))); }

void TfrmMain::acOpenAppDataFolderExecute() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(UserDataFolder())));
}

// A manual check, so the dialog is not limited to newer versions.
void TfrmMain::acCheckForUpdatesExecute() { RunWebUpdate(false, FStart.WebUpdate); }

void TfrmMain::acShowAdvInstrumentCtrlrExecute() {
    if (TfrmCustomAcqCtrlr* c = ReadyCtrlr(FCtrlr); c && c->CanShowAdvInstrumentCtrlrForm())
        c->ShowAdvInstrumentCtrlrForm();
}

// "Calibrate" and Ctrl+Shift+C: the service window set up for calibration, where the controller
// has one (the one-sensor controller and its descendants).
void TfrmMain::acShowCalibrationFormExecute() {
    if (!FCtrlr.Ready())
        return;
    // Only a controller of this kind offers calibration; for any other, only the actions are
    // refreshed.
    if (TfrmAcqCtrlrKm* km = CurrentKmAcqCtrlr(); km && km->CanShowCalibrationForm())
        km->ShowCalibrationForm();
    UpdateMainActions();
}

// Flips the global loose-contact simulation flag on each press.
void TfrmMain::acLooseContactExecute() { SimulateLooseContact = !SimulateLooseContact.load(); }

} // namespace pellion
