/*
 * Implements IAcqCtrlrView with Qt windows for the toolkit-free controller. The monitor is owned
 * here; its model's OnChanged is pointed at the monitor's refresh, and ReleaseMonitor clears that
 * hook before the window is freed. PlaceOverWorkspace sizes and moves a top-level window over the
 * main window's MDI area. TUserMoveWatch marks a monitor the user has moved, so ShowMonitor stops
 * placing it. Small adapters turn Qt dialogs into the controller's view interfaces. The
 * liquid-handling container borrows the controller's auto-program window and hands it back before
 * the container is deleted.
 */
#include "acquisition/ui/controllers/UAcqCtrlrWindows.h"

#include "acquisition/control/datawindow/UMdiArrangement.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/ui/controllers/FAcqMonitor.h"
#include "acquisition/ui/dialogs/FInfoDialog.h"
#include "acquisition/ui/dialogs/FShowTempControlTurnedOff.h"
#include "acquisition/ui/dialogs/FSweepFreqUserSelect.h"
#include "acquisition/ui/dialogs/FTempControl.h"
#include "acquisition/ui/service/FAdvKSeriesAnalysis.h"
#include "acquisition/ui/service/FHardwareParameters.h"
#include "acquisition/ui/setup/FSetupMeasurements.h"
#include "fluidics/ui/FAutoContainer.h"
#include "fluidics/ui/FAutoCtrl.h"

#include <QAction>
#include <QEvent>
#include <QMdiArea>
#include <QPointer>

#include <functional>

namespace pellion {

namespace {

// Finds the first QMdiArea below the main window; a null MainWindow gives null.
QMdiArea* Workspace(QWidget* MainWindow) { return MainWindow ? MainWindow->findChild<QMdiArea*>() : nullptr; }

// Tells of a move of a shown window that leaves it farther from where it was put than a window
// manager's frame shifts it: the user moved it.
class TUserMoveWatch : public QObject {
public:
    // Parented to the watched window, so it is deleted with it; FPlacedAt is read at each move, so
    // a placement made after construction still counts.
    TUserMoveWatch(QWidget& Window, std::function<std::optional<QPoint>()> PlacedAt, std::function<void()> OnMoved)
        : QObject(&Window), FPlacedAt(std::move(PlacedAt)), FOnMoved(std::move(OnMoved)) {
        Window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        auto* window = static_cast<QWidget*>(Watched);
        // Moves of a hidden window, including placement before the first show, are ignored.
        if (Event->type() != QEvent::Move || !window->isVisible())
            return false;
        // With no recorded placement there is nothing to compare a move with.
        const std::optional<QPoint> placed = FPlacedAt();
        if (!placed)
            return false;
        // The frame is the outer size minus the client size. Example: 8 px borders and a 30 px
        // title give a frame of 16 x 38, so the threshold is 16 + 38 + 2 = 56. A shift of 20 right
        // and 30 down (50) is ignored; a shift of 100 counts as the user's move.
        const QSize frame = window->frameGeometry().size() - window->size();
        if ((window->frameGeometry().topLeft() - *placed).manhattanLength() > frame.width() + frame.height() + 2)
            FOnMoved();
        // Returning false lets the move event still reach the window.
        return false;
    }

private:
    std::function<std::optional<QPoint>()> FPlacedAt;
    std::function<void()> FOnMoved;
};

} // namespace

bool PlaceOverWorkspace(QWidget& Window, QWidget* MainWindow) {
    QMdiArea* area = Workspace(MainWindow);
    // The caller keeps the window where it is when there is no area or the area is hidden.
    if (!area || !area->isVisible())
        return false;
    // Global coordinates, because the placed window is top-level and moves in screen coordinates.
    const QRect inside(area->mapToGlobal(QPoint(0, 0)), area->size());
    // The frame that a window manager adds is known only once a window showed; the main
    // window's own tells its size.
    const QSize frame = MainWindow->frameGeometry().size() - MainWindow->geometry().size();
    // OnTopWindowRect works with outer sizes. Example: a 400 x 300 window whose minimum hint is
    // 360 x 200, with a 16 x 38 frame, asks for 416 x 338; the frame is taken off again at resize.
    const QSize wanted = Window.size().expandedTo(Window.minimumSizeHint()) + frame;
    const TMdiChildRect r = OnTopWindowRect(TMdiChildRect{inside.x(), inside.y(), inside.width(), inside.height()},
                                            TMdiChildSize{wanted.width(), wanted.height()});
    Window.resize(QSize(r.Width, r.Height) - frame);
    Window.move(r.Left, r.Top);  // the frame's corner
    return true;
}

namespace {

// The controller's one dialog: the controller releases it when it was told of the close.
class TInfoDialogWindow : public IInfoDialogView {
public:
    // The dialog belongs to this adapter and is destroyed with it.
    TInfoDialogWindow(QWidget* Parent, TargetRef CloseHandler, bool ShowCopyButton)
        : FDialog(std::make_unique<TfrmInfoDialog>(Parent)) {
        FDialog->Initialize(std::move(CloseHandler), ShowCopyButton);
    }
    void SetInfoMessage(const std::string& Caption, const std::string& Text, std::int32_t Seconds) override {
        FDialog->SetInfoMessage(Caption, Text, Seconds);
    }

private:
    std::unique_ptr<TfrmInfoDialog> FDialog;
};

// Lives as long as the window's close handler: the window frees itself after it.
class TSweepFreqWindow : public ISweepFreqUserSelectView {
public:
    // QPointer turns null once the window is freed, so a late DisplayFreq does nothing.
    explicit TSweepFreqWindow(TfrmSweepFreqUserSelect* Window) : FWindow(Window) {}
    void DisplayFreq(double Freq) override {
        if (FWindow)
            FWindow->DisplayFreq(Freq);
    }

private:
    QPointer<TfrmSweepFreqUserSelect> FWindow;
};

class TTempWarningWindow : public ITempControlTurnedOffView {
public:
    // The warning window belongs to the adapter; BringToFront shows it, raises it and gives it the
    // keyboard.
    TTempWarningWindow(QWidget* Parent, TargetRef Handler)
        : FWindow(std::make_unique<TfrmShowTempControlTurnedOff>(Parent)) {
        FWindow->SetMessageHandler(std::move(Handler));
    }
    void SetMessage(const std::string& Message) override { FWindow->SetMessage(Message); }
    void BringToFront() override {
        FWindow->show();
        FWindow->raise();
        FWindow->activateWindow();
    }

private:
    std::unique_ptr<TfrmShowTempControlTurnedOff> FWindow;
};

} // namespace

TAcqCtrlrWindows::TAcqCtrlrWindows(QWidget* MainWindow, IDataFormSystemParams* DataForms)
    : FMainWindow(MainWindow), FDataForms(DataForms) {}

TAcqCtrlrWindows::~TAcqCtrlrWindows() {
    // Released first, so the model's OnChanged no longer points at the monitor that is about to
    // go.
    ReleaseMonitor();
    // The auto-program window inside is the controller's: it leaves before the frame goes.
    if (FLiqHndlrContainer) {
        // The content is taken out and unparented, so deleting the container does not delete the
        // controller's auto-program window.
        if (QWidget* content = FLiqHndlrContainer->widget()) {
            FLiqHndlrContainer->setWidget(nullptr);
            content->setParent(nullptr);
        }
        // Reached only while the QPointer still holds the container, so a container deleted
        // elsewhere is not deleted twice.
        delete FLiqHndlrContainer.data();
    }
}

void TAcqCtrlrWindows::CreateMonitor(TAcqMonitorModel& Model) {
    // A second call is ignored while a monitor exists, even for a different model.
    if (FMonitor)
        return;
    FMonitorModel = &Model;
    FMonitor = std::make_unique<TfrmAcqMonitor>(Model, FMainWindow);
    TfrmAcqMonitor* monitor = FMonitor.get();
    // Captures the raw window pointer; ReleaseMonitor clears this hook before the window is
    // destroyed.
    Model.OnChanged = [monitor] { monitor->ModelToControls(); };
    // Only the actions known now are added; later ones arrive through SetSharedActions.
    monitor->addActions(FSharedActions);
    new TUserMoveWatch(
        *monitor, [this] { return FMonitorPlacedAt; }, [this] { FMonitorMovedByUser = true; });
}

void TAcqCtrlrWindows::ReleaseMonitor() {
    if (FMonitorModel)
        FMonitorModel->OnChanged = nullptr;
    FMonitor.reset();
    // Cleared so a monitor created later is placed afresh.
    FMonitorPlacedAt.reset();
    FMonitorMovedByUser = false;
    FMonitorModel = nullptr;
}

void TAcqCtrlrWindows::ShowMonitor() {
    if (!FMonitor)
        return;
    FMonitor->setWindowTitle(QString::fromUtf8(AcqMonitorCaption));
    // By the main window's area as it is now (it may have moved since), until the user puts
    // the monitor somewhere himself.
    if (!FMonitor->isVisible() && !FMonitorMovedByUser && PlaceOverWorkspace(*FMonitor, FMainWindow))
        FMonitorPlacedAt = FMonitor->pos();
    // Shown after placement, so the frame shift a window manager makes at first show stays under
    // TUserMoveWatch's threshold.
    FMonitor->show();
    FMonitor->raise();
}

void TAcqCtrlrWindows::HideMonitor() {
    if (FMonitor)
        FMonitor->hide();
}

// False when no monitor was created.
bool TAcqCtrlrWindows::MonitorVisible() const { return FMonitor && FMonitor->isVisible(); }

std::unique_ptr<IInfoDialogView> TAcqCtrlrWindows::CreateInfoDialog(TargetRef CloseHandler, bool ShowCopyButton) {
    return std::make_unique<TInfoDialogWindow>(FMainWindow, std::move(CloseHandler), ShowCopyButton);
}

void TAcqCtrlrWindows::ShowTransientInfoDialog(const std::string& Caption, const std::string& Text,
                                               std::int32_t Seconds) {
    auto* dialog = new TfrmInfoDialog(FMainWindow);  // frees itself when it closes
    // An empty TargetRef and no copy button; the dialog frees itself on close.
    dialog->Initialize(TargetRef(), false);
    dialog->SetInfoMessage(Caption, Text, Seconds);
}

std::unique_ptr<IHardwareParametersView> TAcqCtrlrWindows::CreateHardwareParamsForm() {
    // DataForms may be null and is passed on as it is.
    return std::make_unique<TfrmHardwareParameters>(FMainWindow, FDataForms);
}

ISweepFreqUserSelectView* TAcqCtrlrWindows::ShowSweepFreqUserSelect(TSweepFreqChoiceCallback OnClose) {
    auto* window = new TfrmSweepFreqUserSelect(FMainWindow);
    auto adapter = std::make_shared<TSweepFreqWindow>(window);
    // The lambda holds the adapter's shared_ptr, so the adapter lives as long as the window keeps
    // this close handler.
    window->SetOnClose([adapter, OnClose = std::move(OnClose)](bool HasFreq, double Freq) { OnClose(HasFreq, Freq); });
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->show();
    window->raise();
    window->activateWindow();
    // The raw pointer stays usable while the window holds the lambda.
    return adapter.get();
}

std::unique_ptr<ITempControlTurnedOffView> TAcqCtrlrWindows::CreateTempControlTurnedOff(TargetRef MessageHandler) {
    return std::make_unique<TTempWarningWindow>(FMainWindow, std::move(MessageHandler));
}

TModalResult TAcqCtrlrWindows::ShowTempControlDialog(TTempControlDialogData& Data) {
    // The dialog lives on the stack and runs modally in exec. Only on mrOk are Data's on/off state
    // and set temperature written back; the allowed limits are left as they were.
    TfrmTempControl dialog(FMainWindow);
    dialog.SetTempControlOn(Data.TempControlOn);
    dialog.SetTemperatures(Data.MaxAllowedTemp, Data.MinAllowedTemp, Data.SetTemp);
    const auto result = static_cast<TModalResult>(dialog.exec());
    if (result == mrOk) {
        Data.TempControlOn = dialog.TempControlOn();
        Data.SetTemp = dialog.GetNewSetTemp();
    }
    return result;
}

// ---- the chamber models' windows

std::unique_ptr<ISetupMeasurementsForm> TAcqCtrlrWindows::CreateSetupMeasurementsForm(IFindResonancesCtrlr& Ctrlr,
                                                                                      IAcqCtrlrTemperature* TempCtrlr) {
    auto form = std::make_unique<TfrmSetupMeasurements>(Ctrlr, TempCtrlr, FMainWindow);
    // The controller owns it, so it is a window of its own rather than an MDI child; made only
    // when the user asks for it, it shows at once (the controller prepares it before the
    // first paint). A window the main window owns, which a window manager keeps above it.
    form->setWindowFlags(OwnedWindowFlags);
    form->addActions(FSharedActions);
    // The result is ignored: without a shown area the form keeps its default position.
    PlaceOverWorkspace(*form, FMainWindow);
    form->show();
    // FSetupWindow becomes null by itself when the controller deletes the form.
    FSetupWindow = form.get();
    return form;
}

void TAcqCtrlrWindows::SetSharedActions(const QList<QAction*>& Actions) {
    FSharedActions = Actions;
    // The cast gives the braced list one element type; windows not yet made are skipped.
    for (QWidget* window : {static_cast<QWidget*>(FMonitor.get()), FSetupWindow.data()})
        if (window)
            window->addActions(Actions);
}

bool TAcqCtrlrWindows::BringSetupWindowForward() {
    if (!FSetupWindow || !FSetupWindow->isVisible())
        return false;
    // A minimized window is restored first, because raise alone would leave it minimized.
    if (FSetupWindow->isMinimized())
        FSetupWindow->showNormal();
    FSetupWindow->raise();
    FSetupWindow->activateWindow();
    return true;
}

IAdvKSeriesAnalysisView* TAcqCtrlrWindows::CreateAdvKSeriesAnalysis(IAcqCtrlrServiceMeasure& Measure,
                                                                    IAcqCtrlrTemperature& Temperature) {
    // With no current instrument, or one that is not a TKSeriesInstr, there is no window and the
    // result is null.
    auto* instr = dynamic_cast<TKSeriesInstr*>(CurrentInstrument.load());
    if (!instr)
        return nullptr;
    if (QMdiArea* area = Workspace(FMainWindow))
        return AdvKSeriesAnalysisFactory(*area, *instr)(Measure, Temperature);
    // Without a workspace the window is a window of its own, freed by its Release.
    auto* window = new TfrmAdvKSeriesAnalysis(*instr, Measure, Temperature, FMainWindow);
    // Makes the window top-level although it has a parent.
    window->setWindowFlag(Qt::Window);
    return window;
}

std::unique_ptr<IAutoCtrlWindow> TAcqCtrlrWindows::CreateAutoCtrlWindow() {
    // Returned hidden; the caller owns it, and ShowLiqHndlrContainer shows it.
    auto window = std::make_unique<TfrmAutoCtrl>();
    window->hide();
    return window;
}

void TAcqCtrlrWindows::ShowLiqHndlrContainer(IAutoCtrlWindow& Window, std::function<void()> OnCloseQuery) {
    // A reference dynamic_cast throws std::bad_cast unless Window is a TfrmAutoCtrl, such as one
    // from CreateAutoCtrlWindow.
    auto& autoCtrl = dynamic_cast<TfrmAutoCtrl&>(Window);
    // The container is made on the first show and reused until ReleaseLiqHndlrContainer deletes
    // it.
    if (!FLiqHndlrContainer) {
        FLiqHndlrContainer = new TfrmLiqHndlrContainer(&autoCtrl);
        // The area takes the sub-window. Without an area, delete-on-close is turned off, so
        // closing does not free the container.
        if (QMdiArea* area = Workspace(FMainWindow))
            area->addSubWindow(FLiqHndlrContainer);
        else
            FLiqHndlrContainer->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // The close callback is replaced at each show.
    FLiqHndlrContainer->SetOnCloseRequest(std::move(OnCloseQuery));
    autoCtrl.show();
    FLiqHndlrContainer->show();
    FLiqHndlrContainer->raise();
}

void TAcqCtrlrWindows::ReleaseLiqHndlrContainer(IAutoCtrlWindow& Window) {
    if (!FLiqHndlrContainer)
        return;
    auto& autoCtrl = dynamic_cast<TfrmAutoCtrl&>(Window);
    // Hidden, taken out of the container and unparented, so the window survives the container's
    // deletion.
    autoCtrl.hide();
    FLiqHndlrContainer->setWidget(nullptr);
    autoCtrl.setParent(nullptr);
    TfrmLiqHndlrContainer* container = FLiqHndlrContainer.data();
    // Cleared before deletion, so the destructor and the next show see no container.
    FLiqHndlrContainer = nullptr;
    // Taken out of the area's sub-window list before it is deleted.
    if (QMdiArea* area = container->mdiArea())
        area->removeSubWindow(container);
    delete container;
}

} // namespace pellion
