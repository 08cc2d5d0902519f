/*
 * Builds and runs the MDI data window of an acquisition container. It holds a notes editor, a
 * temperature chart, one F&D plot per crystal and an absolute F&D table in one panel, placed by
 * ArrangeCharts whenever the views' visibility or the panel's size changes. A tool bar of
 * checkable actions, one per AcqDataActions entry, toggles the views, and the status bar shows the
 * cursor position reported by the plots. During an acquisition a periodic tick refreshes the
 * visible views and the caption, while queued loop messages end the acquisition or align the
 * charts. Its lifetime rests on the shared pointer from CreateAcqDataCntnrForm, whose deleter
 * defers the deletion.
 */
#include "acquisition/ui/datawindow/FAcqDataCntnrPx.h"

#include "acquisition/control/datawindow/UAcqChartsLayout.h"
#include "acquisition/control/datawindow/UAcqDataCntnrActions.h"
#include "acquisition/control/datawindow/UAcqDataCntnrMessages.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/series/ULiqHndlrEventSeries.h"
#include "acquisition/ui/datawindow/FAcqPlotFnD.h"
#include "acquisition/ui/datawindow/FAcqPlotTemperatures.h"
#include "acquisition/ui/datawindow/FAcqShowAbsoluteFnDs.h"
#include "acquisition/ui/datawindow/FExportGridDataDialog.h"
#include "acquisition/ui/datawindow/FNotesEditor.h"
#include "common/UCmnUtilMessages.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtColor.h"
#include "common/ui/UQtText.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace pellion {

namespace {

constexpr TColor FormColour = 14737632;  // light grey
constexpr TColor PanelColour = 0xF0F0F0;
// Widths and hints are indexed by the same i as FStatusPanels in BuildStatusBar, so each entry
// belongs to the panel at that index.
constexpr std::array<int, 4> StatusPanelWidths{100, 100, 100, 50};
constexpr std::array<const char*, 4> StatusPanelHints{
    "Time position of the cursor in the plot", "Frequency position of the cursor in the plot",
    "Dissipation position of the cursor in the plot", "Information panel"};

// Without autoFillBackground the palette's Window colour would not be painted behind the widget.
void SetBackgroundColour(QWidget& Widget, TColor Colour) {
    QPalette pal = Widget.palette();
    pal.setColor(QPalette::Window, TColorToQColor(Colour));
    Widget.setPalette(pal);
    Widget.setAutoFillBackground(true);
}

// The user options where the program has made them; their defaults otherwise.
bool DefaultHideTemperaturePlot() { return UserOptions ? UserOptions->DefaultHideTemperaturePlot : true; }
bool DeselectFundamentalOption() { return UserOptions ? UserOptions->DeselectFundamental : true; }
bool AllowSlopeAdjustOption() { return UserOptions ? UserOptions->AllowSlopeAdjust : false; }

} // namespace

// The window's address in the message kernel; gone with the window, so messages still queued
// for it are dropped.
class TfrmAcqDataCntnr::TTarget : public pellion::MessageTarget {
public:
    // The target is shared with the loop's posts and can outlive the form, so it keeps only a
    // guarded pointer to it.
    TTarget(EventLoop& Loop, TfrmAcqDataCntnr& Form) : pellion::MessageTarget(Loop), FForm(&Form) {}

    // Every message returns 0; only the two window messages reach the form, and anything else is
    // ignored.
    LRESULT handleMessage(const TMessage& Message) override {
        if (!FForm)
            return 0;
        if (Message.Msg == WM_END_ACQUISITION)
            RunGuarded([&] { FForm->OnEndAcquistionEvent(Message.WParam, Message.LParam); });
        else if (Message.Msg == WM_ALIGN_CHARTS)
            RunGuarded([&] { FForm->OnAlignCharts(); });
        return 0;
    }

private:
    // Nulled by Qt when the form is destroyed, which is how messages that arrive late are dropped.
    QPointer<TfrmAcqDataCntnr> FForm;
};

// The loop falls back to the main event loop when none is given. The refresh tick calls
// RefreshTimerTick every RefreshIntervalMs but is switched on only by an acquisition or a
// pre-acquisition. The layout stacks tool bar, chart panel and status bar.
TfrmAcqDataCntnr::TfrmAcqDataCntnr(QWidget* Parent, EventLoop* Loop, Clock& TheClock)
    : TfrmPellionPxMDIChildTemplet(Parent),
      FLoop(LoopOrMainEventLoop(Loop, "TfrmAcqDataCntnr")),
      FExportDialog([this](std::string& FileName, TExportOptions& Options) {
          return RunExportGridDataDialog(this, FileName, Options, false);
      }),
      FToolBar(new QToolBar(QStringLiteral("atbAcqData"), this)),
      FpnlCharts(new QWidget(this)),
      FStatusBar(new QStatusBar(this)),
      FTarget(std::make_shared<TTarget>(FLoop, *this)),
      tmrRefresh(std::make_unique<PeriodicTick>(FLoop, RefreshIntervalMs, [this] { RunGuarded([this] { RefreshTimerTick(); }); },
                                                TheClock)) {
    setWindowTitle(QString::fromLatin1(AcqDataFormCaption));
    SetBackgroundColour(*this, FormColour);
    setMinimumSize(200, 200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildToolBar();
    layout->addWidget(FToolBar);
    FpnlCharts->setObjectName(QStringLiteral("pnlCharts"));
    SetBackgroundColour(*FpnlCharts, PanelColour);
    // The filter lets a resize of the panel rearrange the views (see eventFilter).
    FpnlCharts->installEventFilter(this);
    // Stretch 1 gives the chart panel all the height the two bars leave.
    layout->addWidget(FpnlCharts, 1);
    BuildStatusBar();
    layout->addWidget(FStatusBar);
}

// Releases the tick, views and container link, unless Release already did so.
TfrmAcqDataCntnr::~TfrmAcqDataCntnr() { ReleaseWork(); }

void TfrmAcqDataCntnr::BuildToolBar() {
    FToolBar->setObjectName(QStringLiteral("atbAcqData"));
    SetBackgroundColour(*FToolBar, PanelColour);
    FToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // One action per entry, keyed by its Tag; the tag is copied into the handler so each action
    // toggles the views carrying that tag.
    for (const TAcqDataAction& a : AcqDataActions()) {
        auto* action = new QAction(QString::fromLatin1(a.Caption), this);
        action->setObjectName(QString::fromLatin1(a.Name));
        action->setData(a.Tag);
        action->setCheckable(true);
        action->setVisible(false);  // until its view shows
        const std::int32_t tag = a.Tag;
        connect(action, &QAction::triggered, this, Guarded([this, tag] { aShowHideFormExecute(tag); }));
        FToolBar->addAction(action);
    }
}

void TfrmAcqDataCntnr::BuildStatusBar() {
    FStatusBar->setObjectName(QStringLiteral("sbMouseChartPosition"));
    SetBackgroundColour(*FStatusBar, PanelColour);
    FStatusBar->setToolTip(QStringLiteral("Messages"));
    FStatusBar->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < FStatusPanels.size(); ++i) {
        auto* panel = new QLabel(FStatusBar);
        panel->setFixedWidth(StatusPanelWidths[i]);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setToolTip(QString::fromLatin1(StatusPanelHints[i]));
        FStatusBar->addWidget(panel);
        FStatusPanels[i] = panel;
    }
}

// Looks the action up by the object name set in BuildToolBar; UpdateActions relies on every
// AcqDataActions name having been built there.
QAction* TfrmAcqDataCntnr::Action(const char* Name) const {
    return findChild<QAction*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly);
}

// ---- The container

void TfrmAcqDataCntnr::SetAcqDataCntnr(const std::shared_ptr<TAcqDataContainer>& Value) {
    Assert(Value != nullptr, "Cannot assign NIL to frmAcqDataCntnr");
    // Assigning the current container again does nothing, so its views are not rebuilt.
    if (Value == FAcqDataCntnr)
        return;
    // The old container's views go while it still holds their series, and it is told it has no
    // form before the switch.
    if (FAcqDataCntnr) {
        ReleaseForms();
        FAcqDataCntnr->SetHasNoForm();
    }
    FAcqDataCntnr = Value;
    // FSelf is set only by CreateAcqDataCntnrForm before it calls this; otherwise the lock fails
    // and the container is not given the form.
    if (auto self = FSelf.lock())
        FAcqDataCntnr->SetForm(self);
    SetupForAcqDataCntnr(*FAcqDataCntnr, true);
    if (!FAcqDataCntnr->FileName().empty())
        SetCaption(FAcqDataCntnr->FileName());
    // From here on, resizes of the panel rearrange the views.
    FInitialized = true;
}

// Qt::Widget makes the view a borderless child of the panel; it stays hidden until ArrangeCharts
// places it, and a double click leaves only that view shown.
void TfrmAcqDataCntnr::PrepareView(TfrmAcqFormChild& View) {
    View.setWindowFlags(Qt::Widget);  // borderless, inside the panel
    View.SetOnDoubleClickForm([this](TfrmAcqFormChild& Sender) { ShowOnlyForm(Sender); });
    View.hide();
}

void TfrmAcqDataCntnr::PreparePlot(TfrmAcqPlotChild& Plot) {
    PrepareView(Plot);
    Plot.SetOnChartMouseMove([this](TfrmAcqPlotChild&, const std::string& XText, const std::string& ExtraText,
                                    const std::string& Y2Text, const std::string& Y1Text) {
        ChartMouseMove(XText, ExtraText, Y2Text, Y1Text);
    });
}

// The notes, temperature and table views are made once and reused across containers; each call
// rebinds them to this container's xtals and series. The temperature plot's option-driven
// visibility is applied only when the container has a file name.
void TfrmAcqDataCntnr::SetupForAcqDataCntnr(TAcqDataContainer& Container, bool Arrange) {
    if (!FNotesForm) {
        FNotesForm = new TfrmNotesEditor(FpnlCharts, &FLoop);
        PrepareView(*FNotesForm);
        Container.Notes().SetNotesEditorForm(FNotesForm->NotesEditor());
    }
    if (!FTemperatureChart) {
        FTemperatureChart = new TfrmAcqPlotTemperatures(FpnlCharts, &FLoop);
        PreparePlot(*FTemperatureChart);
        if (!Container.FileName().empty())
            FTemperatureChart->SetUserVisibility(!DefaultHideTemperaturePlot());
    }
    // Example: 2 plots and a container with 4 xtals: all 2 are deleted and 4 are made; with equal
    // counts the plots are kept and only rebound.
    if (FXtalCharts.size() != std::size_t(Container.Xtals().Count()))
        CreateXtalCharts(Container);
    if (!FAbsFDTable) {
        FAbsFDTable = new TfrmAcqAbsFnDs(FpnlCharts, &FLoop);
        PrepareView(*FAbsFDTable);
        FAbsFDTable->SetUserVisibility(false);
    }
    SetupXtalCharts(Container);
    FAbsFDTable->SetXtals(&Container.Xtals());
    FTemperatureChart->SetTemperatureSeries(&Container.ActTemperatureSeries(), &Container.SetTemperatureSeries());
    if (Arrange) {
        // The panel takes its size from the window's layout before the views are placed in it.
        layout()->activate();
        ArrangeCharts();
    }
}

void TfrmAcqDataCntnr::CreateXtalCharts(TAcqDataContainer& Container) {
    for (TfrmAcqPlotFnD* plot : FXtalCharts)
        delete plot;
    FXtalCharts.clear();
    // A container without that kind of event series gets plots without liquid-handler events.
    auto* events = dynamic_cast<TLiqHndlrEventSeries*>(Container.LiqHndlrEventSeries());
    for (std::int32_t i = 0; i < Container.Xtals().Count(); ++i) {
        auto* plot = new TfrmAcqPlotFnD(FpnlCharts, &FLoop);
        PreparePlot(*plot);
        if (Container.ShowPressure())
            plot->ShowCompensatedFSwitch();
        if (events)
            plot->SetLiqHndrEventsSeries(events);
        FXtalCharts.push_back(plot);
    }
}

void TfrmAcqDataCntnr::SetupXtalCharts(TAcqDataContainer& Container) {
    TXtals& xtals = Container.Xtals();
    // Slope adjusting needs both the user option and the xtals to allow it; plot i is bound to
    // xtal i.
    const bool allowSlopeAdjust = AllowSlopeAdjustOption() && xtals.AllowSlopeAdjust();
    for (std::size_t i = 0; i < FXtalCharts.size(); ++i) {
        TfrmAcqPlotFnD& plot = *FXtalCharts[i];
        plot.SetXtal(&xtals.Items(std::int32_t(i)));
        if (DeselectFundamentalOption())
            plot.DeselectFundamental();
        plot.SetAllowSlopeAdjust(allowSlopeAdjust);
    }
}

// The order here (notes, temperature, xtals in turn, table) is the order in which views are placed
// and in which action states are computed.
std::vector<TfrmAcqFormChild*> TfrmAcqDataCntnr::AllCharts() const {
    std::vector<TfrmAcqFormChild*> all;
    if (FNotesForm)
        all.push_back(FNotesForm);
    if (FTemperatureChart)
        all.push_back(FTemperatureChart);
    all.insert(all.end(), FXtalCharts.begin(), FXtalCharts.end());
    if (FAbsFDTable)
        all.push_back(FAbsFDTable);
    return all;
}

// The notes view goes back to the notes (which keep its text); the plots leave their series
// now, while the container still holds them.
void TfrmAcqDataCntnr::ReleaseForms() {
    // Cleared first: it holds raw pointers to the views deleted below, and the tick and refresh
    // methods walk it.
    FVisibleCharts.clear();
    if (FNotesForm && FAcqDataCntnr && FAcqDataCntnr->Notes().HasForm())
        FAcqDataCntnr->Notes().CloseNotesEditorForm();
    else
        delete FNotesForm;
    FNotesForm = nullptr;
    for (TfrmAcqPlotFnD* plot : FXtalCharts)
        delete plot;
    FXtalCharts.clear();
    delete FTemperatureChart;
    FTemperatureChart = nullptr;
    delete FAbsFDTable;
    FAbsFDTable = nullptr;
}

// ---- Arrangement and the user's choice of views

void TfrmAcqDataCntnr::ArrangeCharts() {
    // Views not included or not meant to show are hidden; places[i] is the rectangle for the i-th
    // remaining view, computed from the panel's current size.
    std::vector<TfrmAcqFormChild*> visible;
    for (TfrmAcqFormChild* view : AllCharts()) {
        if (view->IncludedAndShouldShow())
            visible.push_back(view);
        else
            view->hide();
    }
    const std::vector<TChartPlace> places = ArrangeChartPlaces(std::int32_t(visible.size()), FpnlCharts->width(),
                                                               FpnlCharts->height());
    FVisibleCharts = visible;
    // When ChartsGetBevel is false for this count, every placed view draws as a single form.
    const bool single = !ChartsGetBevel(std::int32_t(visible.size()));
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const TChartPlace& p = places[i];
        visible[i]->setGeometry(p.Left, p.Top, p.Width, p.Height);
        visible[i]->SetDisplayAsSingleForm(single);
        visible[i]->show();
    }
    // Only an arrangement passes true, so action visibility changes here and never on a tick.
    UpdateActions(true);
    for (TfrmAcqFormChild* view : FVisibleCharts)
        view->ForceRefresh();
}

// An empty QSize (invalid) when no view is shown. Otherwise the height is the visible bars plus
// ChartsPanelHeight for the view count and the tallest readable view. Example: a tool bar hinting
// 26 but wrapped to 52 counts 52, plus a status bar of 20, gives 72 plus the panel's height.
QSize TfrmAcqDataCntnr::ReadableMinimumSize() const {
    if (FVisibleCharts.empty())
        return {};
    int viewHeight = 0;
    for (const TfrmAcqFormChild* view : FVisibleCharts)
        viewHeight = std::max(viewHeight, view->ReadableHeight());
    // As high as they ask to be: a narrow window squeezes its tool bar's row, a wide one not.
    int bars = 0;
    for (const QWidget* bar : {static_cast<const QWidget*>(FToolBar), static_cast<const QWidget*>(FStatusBar)})
        if (bar->isVisibleTo(this))
            bars += std::max(bar->sizeHint().height(), bar->height());
    return QSize(minimumWidth(), bars + ChartsPanelHeight(std::int32_t(FVisibleCharts.size()), viewHeight));
}

// Only the other views are turned off; the sender keeps its own user visibility.
void TfrmAcqDataCntnr::ShowOnlyForm(TfrmAcqFormChild& Sender) {
    for (TfrmAcqFormChild* view : AllCharts())
        if (view != &Sender)
            view->SetUserVisibility(false);
    ArrangeCharts();
}

// Every view with that tag flips on its own, so views sharing a tag each invert their state.
void TfrmAcqDataCntnr::aShowHideFormExecute(std::int32_t ActionTag) {
    for (TfrmAcqFormChild* view : AllCharts())
        if (view->ActionTag() == ActionTag)
            view->SetUserVisibility(!view->UserVisibility());
    ArrangeCharts();
}

bool TfrmAcqDataCntnr::ShowTemperatureChart() const { return FTemperatureChart && FTemperatureChart->UserVisibility(); }

// Arranges even without a temperature chart, so the actions are updated either way.
void TfrmAcqDataCntnr::SetShowTemperatureChart(bool Value) {
    if (FTemperatureChart)
        FTemperatureChart->SetUserVisibility(Value);
    ArrangeCharts();
}

// Checks and captions follow the views; an action shows or hides only with an arrangement.
void TfrmAcqDataCntnr::UpdateActions(bool Visibility) {
    std::vector<TAcqDataViewState> views;
    for (TfrmAcqFormChild* view : AllCharts())
        views.push_back({view->ActionTag(), view->Included(), view->UserVisibility(), StdStr(view->windowTitle())});
    for (const TAcqDataAction& a : AcqDataActions()) {
        QAction* action = Action(a.Name);
        const TAcqDataActionState state = AcqDataActionState(a, views);
        action->setChecked(state.Checked);
        action->setText(QStr(state.Caption));
        if (Visibility)
            action->setVisible(state.Visible);
    }
}

bool TfrmAcqDataCntnr::eventFilter(QObject* Watched, QEvent* Event) {
    // Ignored before a container is set and after ReleaseWork; the event always goes on to the
    // base filter.
    if (Watched == FpnlCharts && Event->type() == QEvent::Resize && FInitialized)
        RunGuarded([this] { ArrangeCharts(); });
    return TfrmPellionPxMDIChildTemplet::eventFilter(Watched, Event);
}

// ---- Status bar

void TfrmAcqDataCntnr::ChartMouseMove(const std::string& XText, const std::string& ExtraText, const std::string& Y2Text,
                                      const std::string& Y1Text) {
    // The panels follow the hints' order, not the parameters': the extra text goes last.
    FStatusPanels[0]->setText(QStr(XText));
    FStatusPanels[1]->setText(QStr(Y1Text));
    FStatusPanels[2]->setText(QStr(Y2Text));
    FStatusPanels[3]->setText(QStr(ExtraText));
}

// ---- Refresh

bool TfrmAcqDataCntnr::RefreshTimerEnabled() const { return tmrRefresh->enabled(); }

// No work at shutdown. The caption carries the elapsed time, or 0 without a timer, and is reset
// only when its text changes. An exception turns the caption into an error text, and the next tick
// tries again.
void TfrmAcqDataCntnr::RefreshTimerTick() {
    if (ApplicationShuttingDown)
        return;
    try {
        const std::string caption = FTicker.TickCaption(FAcqTimer ? FAcqTimer->ElapsedTime() : 0.0);
        if (caption != Caption())
            SetCaption(caption);
        for (TfrmAcqFormChild* view : FVisibleCharts)
            view->RefreshForm();
        UpdateActions(false);
    } catch (const std::exception& e) {
        SetCaption(TAcqDataCaptionTicker::ErrorCaption(e.what()));
    }
}

void TfrmAcqDataCntnr::RefreshAllCharts(bool ForceRefresh) {
    for (TfrmAcqFormChild* view : FVisibleCharts) {
        if (ForceRefresh)
            view->ForceRefresh();
        else
            view->RefreshForm();
    }
}

void TfrmAcqDataCntnr::ResetDataCharts() {
    for (TfrmAcqFormChild* view : FVisibleCharts)
        view->ResetForm();
}

void TfrmAcqDataCntnr::ShowCompensatedFSwitch() {
    for (TfrmAcqPlotFnD* plot : FXtalCharts)
        plot->ShowCompensatedFSwitch();
}

// ---- The acquisition

void TfrmAcqDataCntnr::SetupFormForAcquisition(const std::string& AcquisitionCaption,
                                               const THighPerformanceStopWatch& AnAcqTimer) {
    // Only a pointer to the stopwatch is kept; it must outlive the acquisition until
    // AcquisitionStopped or ReleaseWork clears it.
    FTicker.SetBaseCaption(AcquisitionCaption);
    FTicker.SetElapsedTimeInCaption(true);
    FAcqTimer = &AnAcqTimer;
    if (FAcqDataCntnr) {
        FAcqDataCntnr->SetAcqStartTime(AnAcqTimer.StartTime());
        // With pressure shown, the temperature chart is relabelled and given the pressure series
        // as well.
        if (FAcqDataCntnr->ShowPressure() && FTemperatureChart) {
            FTemperatureChart->SetBackgroundText("T&P");
            FTemperatureChart->setWindowTitle(QStringLiteral("Chamber temperature & Pump Pressure"));
            FTemperatureChart->SetPressureSeries(&FAcqDataCntnr->ActPressureSeries());
        }
    }
    if (FNotesForm)
        FNotesForm->EnableTimeStamp(&AnAcqTimer);
    tmrRefresh->setEnabled(true);
    UpdateActions(false);
}

void TfrmAcqDataCntnr::AcquisitionStopped() {
    FTicker.SetElapsedTimeInCaption(false);
    if (FNotesForm)
        FNotesForm->DisableTimeStamp();
    tmrRefresh->setEnabled(false);
    FAcqTimer = nullptr;
    SetCaption(FTicker.BaseCaption());
}

bool TfrmAcqDataCntnr::ShowingPreAcquisition() const { return FAcqDataCntnr && FAcqDataCntnr->PreAcqRunning(); }

// False only clears the container's flag: the tick, caption and hidden crystal plots stay until
// changed elsewhere. True starts the tick, sets the pre-acquisition caption and hides the crystal
// plots.
void TfrmAcqDataCntnr::SetShowingPreAcquisition(bool Value) {
    if (FAcqDataCntnr)
        FAcqDataCntnr->SetPreAcqRunning(Value);
    if (!Value)
        return;
    tmrRefresh->setEnabled(true);
    FTicker.SetBaseCaption(PreacquisitionCaption);
    SetCaption(PreacquisitionCaption);
    SetXtalChartsVisible(false);
}

void TfrmAcqDataCntnr::SetXtalChartsVisible(bool Value) {
    // Each plot hides its crystal when the charts are not to be visible, then the views are
    // rearranged.
    for (TfrmAcqPlotFnD* plot : FXtalCharts)
        plot->SetHideXtalInForm(!Value);
    FXtalChartsVisible = Value;
    ArrangeCharts();
}

void TfrmAcqDataCntnr::SetFindFandDStarting() { FTicker.SetResUpForFandDFinding(true); }

void TfrmAcqDataCntnr::SetFindFandDStopping() {
    FTicker.SetResUpForFandDFinding(false);
    // Posted rather than called, so OnAlignCharts runs later from the loop through TTarget, and
    // not at all if the window is gone.
    FLoop.post(FTarget, TMessage(WM_ALIGN_CHARTS, 0, 0));
}

void TfrmAcqDataCntnr::SetTemperatureSeries(const TAcqDataContainer& Container) {
    if (FTemperatureChart)
        FTemperatureChart->SetTemperatureSeries(&Container.ActTemperatureSeries(), &Container.SetTemperatureSeries());
}

void TfrmAcqDataCntnr::SetPressureSeries(const TAcqDataContainer& Container) {
    if (FTemperatureChart)
        FTemperatureChart->SetPressureSeries(&Container.ActPressureSeries());
}

void TfrmAcqDataCntnr::SetNotModifiedNotes() {
    if (FNotesForm)
        FNotesForm->SetNotModified();
}

// WParam 1 asks the user to save. With any other value, or when no save happens, the caption
// becomes the unsaved caption built from LParam.
void TfrmAcqDataCntnr::OnEndAcquistionEvent(WPARAM WParam, LPARAM LParam) {
    tmrRefresh->setEnabled(false);
    const bool saved = WParam == 1 && AskToSave(false);
    if (!saved)
        SetCaption(TAcqDataCaptionTicker::UnsavedCaption(LParam));
}

// ---- Caption, file, save and export

std::string TfrmAcqDataCntnr::Caption() const { return StdStr(windowTitle()); }

void TfrmAcqDataCntnr::SetCaption(const std::string& Value) { setWindowTitle(QStr(Value)); }

std::string TfrmAcqDataCntnr::FileName() const { return FAcqDataCntnr ? FAcqDataCntnr->FileName() : std::string(); }

void TfrmAcqDataCntnr::SetFileName(const std::string& Value) {
    if (FAcqDataCntnr)
        FAcqDataCntnr->SetFileName(Value);
    SetCaption(Value);
}

bool TfrmAcqDataCntnr::UnsavedData() const { return FAcqDataCntnr && FAcqDataCntnr->UnsavedAcqData(); }

bool TfrmAcqDataCntnr::UserModified() const { return FAcqDataCntnr && FAcqDataCntnr->UserModified(); }

// No container: nothing to save, so false. After a save the caption takes the new name and the
// notes are marked not modified.
bool TfrmAcqDataCntnr::AskToSave(bool SuggestBlankFileName) {
    if (!FAcqDataCntnr)
        return false;
    return AskToSaveAcqDataCntnr(*FAcqDataCntnr, SuggestBlankFileName, [this](const std::string& Name) {
        SetCaption(Name);
        SetNotModifiedNotes();
    });
}

bool TfrmAcqDataCntnr::AskToExport(bool SuggestBlankFileName) {
    return FAcqDataCntnr && AskToExportAcqDataCntnr(*FAcqDataCntnr, SuggestBlankFileName, FExportDialog);
}

// ---- Messages, front, close, release

TargetRef TfrmAcqDataCntnr::MessageTarget() const { return FTarget; }

// Inside an MDI area the subwindow is shown and made active; as a top-level window it is shown,
// raised and activated.
void TfrmAcqDataCntnr::BringToFront() {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && sub->mdiArea()) {
        sub->show();
        sub->mdiArea()->setActiveSubWindow(sub);
        return;
    }
    show();
    raise();
    activateWindow();
}

// With a close handler the close is refused and the handler decides; without one the window closes
// as usual.
void TfrmAcqDataCntnr::closeEvent(QCloseEvent* Event) {
    if (!FOnCloseRequest) {
        Event->accept();
        return;
    }
    Event->ignore();
    FOnCloseRequest();
}

// The window stays (hidden) until its last reference goes.
void TfrmAcqDataCntnr::Release() {
    // The subwindow is only hidden; deletion waits for the shared pointer's deleter.
    ReleaseWork();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->hide();
}

// Once: the tick stops, the notes take their text back, the other views go and the container
// learns it has no window.
void TfrmAcqDataCntnr::ReleaseWork() {
    tmrRefresh->setEnabled(false);
    FAcqTimer = nullptr;
    ReleaseForms();
    if (FAcqDataCntnr) {
        FAcqDataCntnr->SetHasNoForm();
        FAcqDataCntnr.reset();
    }
    FInitialized = false;
}

// The form is made without a parent and, given an area, wrapped in a subwindow placed at the
// default spot. The deleter calls deleteLater on the outermost widget, unless Qt has already
// deleted it.
std::shared_ptr<TfrmAcqDataCntnr> CreateAcqDataCntnrForm(const std::shared_ptr<TAcqDataContainer>& Container,
                                                         QMdiArea* Area, EventLoop* Loop, Clock& TheClock) {
    auto* form = new TfrmAcqDataCntnr(nullptr, Loop, TheClock);
    QPointer<QWidget> top = form;
    if (Area) {
        QMdiSubWindow* sub = Area->addSubWindow(form);
        sub->setAttribute(Qt::WA_DeleteOnClose, false);  // the references decide when it goes
        top = sub;
        ShowMDIChildAtDefaultPlace(*Area, *sub);
    }
    // Deferred: the last reference may go inside one of the window's own handlers.
    std::shared_ptr<TfrmAcqDataCntnr> shared(form, [top](TfrmAcqDataCntnr*) {
        if (top)
            top->deleteLater();
    });
    // Must precede SetAcqDataCntnr, which hands this weak reference to the container.
    form->FSelf = shared;
    form->SetAcqDataCntnr(Container);
    return shared;
}

} // namespace pellion
