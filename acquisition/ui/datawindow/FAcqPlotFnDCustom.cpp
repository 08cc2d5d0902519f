/*
 * Builds the sensor plot's pop-up menu and binds the plot to one sensor's resonance lines. SetXtal
 * detaches the previous series under the chart lock and attaches each resonance's series. The menu
 * actions and their shortcuts then act on those lines, mostly under the chart lock, and end with a
 * refresh. PrepareMenu rereads the event-mark and grid state into visibility and captions each
 * time the menu opens. FScrolled is cleared on each mouse press and set on a pan, so a pan keeps
 * the menu shut. The offset dialog and the curve tools are held in guarded pointers. The curve
 * tools close when the sensor changes or the focus leaves the view, and the offset dialog closes
 * once a line click applies its offset.
 */
#include "acquisition/ui/datawindow/FAcqPlotFnDCustom.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/ui/datawindow/FOffsetFnD.h"
#include "acquisition/ui/datawindow/FResSlopeTools.h"
#include "common/UCmnLocks.h"
#include "common/UCmnUtil.h"
#include "common/ui/UHandlerGuard.h"
#include "rtl/UCmnTypes.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QScreen>

#include <string>

namespace pellion {

namespace {

// SetXtal refuses any sensor whose index lies outside 0 to 7.
constexpr std::int32_t plotFnDSensorCount = 8;

// The form a control belongs to: its window, or the sub-window of the data window around it.
QWidget* FormOf(QWidget* Control) {
    // A null control gives null. Otherwise the climb stops at the first window or sub-window, and
    // since a parentless widget is a window, it always ends on a widget.
    while (Control && !Control->isWindow() && Control->windowType() != Qt::SubWindow)
        Control = Control->parentWidget();
    return Control;
}

// The plain F line and the compensated one: whichever shows, the switch reaches it, and a
// switch back between them carries the state over.
void SetFLinesActive(TResSeries& Series, bool Value) {
    Series.FreqSeries()->SetActive(Value);
    Series.GetY3Series(0)->SetActive(Value);
}

} // namespace

TfrmCustomAcqPlotFnD::TfrmCustomAcqPlotFnD(QWidget* Parent, EventLoop* Loop)
    : TfrmAcqPlotChild(Parent, Loop), FPopupMenu(new QMenu(this)) {
    setVisible(false);
    FY1Incr = 10;  // Hz
    FY2Incr = 2;   // D units
    FXInfoLabel = "T";
    FY1InfoLabel = "F";
    FY2InfoLabel = "D";
    // BuildMenu also adds the shortcut actions to this view, so F3 to F8 work before the menu has
    // ever opened.
    BuildMenu();
    TVtChartWidget& c = TheChart();
    // The filter clears FScrolled on each press in the chart; see eventFilter.
    c.installEventFilter(this);
    // A pan sets FScrolled, so the context-menu request that follows it is dropped.
    QObject::connect(&c, &TVtChartWidget::scrolled, this, [this] { FScrolled = true; });
    QObject::connect(&c, &TVtChartWidget::contextMenuRequested, this,
                     [this](const QPoint& GlobalPos) { ChartContextMenu(GlobalPos); });
    QObject::connect(&c, &TVtChartWidget::lineClicked, this,
                     [this](TLineSeries* Line, int, const QPoint& At) { ChartLineClicked(Line, At); });
    // The connection is kept so that the destructor can cut it before the base classes are
    // destroyed.
    FFocusConnection = QObject::connect(qApp, &QApplication::focusChanged, this,
                                        [this](QWidget*, QWidget* Now) { FocusChanged(Now); });
}

// The tools leave the chart while it still exists. The focus moves of the view's own
// destruction reach this part no more.
TfrmCustomAcqPlotFnD::~TfrmCustomAcqPlotFnD() {
    QObject::disconnect(FFocusConnection);
    if (FfrmSlopeTools)
        FfrmSlopeTools->close();
    // data() is null once the tools are gone, and deleting null does nothing.
    delete FfrmSlopeTools.data();
}

// Name becomes the object name that MenuItem searches for. A shortcut is scoped to this view and
// its children.
QAction* TfrmCustomAcqPlotFnD::AddMenuItem(const char* Name, const char* Caption, QKeySequence Shortcut) {
    auto* item = FPopupMenu->addAction(QString::fromUtf8(Caption));
    item->setObjectName(QString::fromUtf8(Name));
    if (!Shortcut.isEmpty()) {
        item->setShortcut(Shortcut);
        item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(item);  // the shortcut works while the plot has the focus, menu closed
    }
    return item;
}

void TfrmCustomAcqPlotFnD::BuildMenu() {
    FPopupMenu->setObjectName(QStringLiteral("pumAcpPlot"));
    // Each entry pairs an object name, a caption, a line switch and an optional key.
    struct TLineItem { const char* Name; const char* Caption; TFnDLineSwitch Item; QKeySequence Key; };
    for (const TLineItem& l : {TLineItem{"miHideAllFnD", "Hide all F and D", TFnDLineSwitch::lsHideAllFnD, Qt::Key_F3},
                               TLineItem{"miHideAllF", "Hide all F", TFnDLineSwitch::lsHideAllF, {}},
                               TLineItem{"miHideAlllD", "Hide all D", TFnDLineSwitch::lsHideAllD, {}},
                               TLineItem{"miShowAllFnD", "Show all F and D", TFnDLineSwitch::lsShowAllFnD, Qt::Key_F4},
                               TLineItem{"miShowAllF", "Show all F", TFnDLineSwitch::lsShowAllF, {}},
                               TLineItem{"miShowAllD", "Show all D", TFnDLineSwitch::lsShowAllD, {}}}) {
        // The switch is copied into the lambda, so each action carries its own value.
        const TFnDLineSwitch which = l.Item;
        QObject::connect(AddMenuItem(l.Name, l.Caption, l.Key), &QAction::triggered, this, [this, which] { SwitchLines(which); });
    }
    // The caption starts with compensated F off, matching the initial FShowingCompensatedF.
    QAction* compensated = AddMenuItem("miShowCompensatedF", AcqPlotFnDCompensatedCaption(false).c_str());
    compensated->setVisible(false);  // until the data window sees pressure
    QObject::connect(compensated, &QAction::triggered, this, [this] { SwitchCompensatedF(); });
    QObject::connect(AddMenuItem("miToggleAbsDValues", "Toggle absolute D values", Qt::Key_F5), &QAction::triggered, this,
                     [this] { ToggleAbsDValues(); });
    FPopupMenu->addSeparator();
    QObject::connect(AddMenuItem("miOffsetFandDToZeroAtCursor", "Offset F and D...", Qt::Key_F6), &QAction::triggered,
                     this, [this] { ShowOffsetDialog(); });
    QObject::connect(AddMenuItem("miResetOffsets", "Reset offsets", Qt::Key_F7), &QAction::triggered, this,
                     [this] { ResetOffsets(); });
    FPopupMenu->addSeparator();
    QObject::connect(AddMenuItem("miCurveTools", "Curve tools...", Qt::Key_F8), &QAction::triggered, this,
                     Guarded([this] { ShowCurveTools(); }));
    FPopupMenu->addSeparator();
    QObject::connect(AddMenuItem("miShowXGrid", "Show X grid"), &QAction::triggered, this, [this] {
        // The toggle reads the grid's current state, so the action flips whichever way it stands;
        // PrepareMenu relabels it at the next opening.
        SetShowXGrid(!ShowXGrid());
        ForceRefresh();
    });
    QObject::connect(AddMenuItem("miShowYGrid", "Show Y grid"), &QAction::triggered, this, [this] {
        SetShowYGrid(!ShowYGrid());
        ForceRefresh();
    });
    // The separator is kept so that PrepareMenu can hide it together with the event items.
    FLiqHndlrDivisor = FPopupMenu->addSeparator();
    FLiqHndlrDivisor->setObjectName(QStringLiteral("miLiqHndlrDivisor"));
    QObject::connect(AddMenuItem("miShowLiqHndlrEvents", "Show liquid handler events"), &QAction::triggered, this, [this] {
        // The setters and getters are pure virtual here; the implementation decides what a missing
        // event series means.
        SetShowLiqHndlrEventMarkers(!GetShowLiqHndlrEventMarkers());
        ForceRefresh();
    });
    QObject::connect(AddMenuItem("miShowLiqHndlrMarkerCaptions", "Show liquid handler captions"), &QAction::triggered,
                     this, [this] {
                         SetShowLiqHndlrEventMarkerCaptions(!GetShowLiqHndlrEventMarkerCaptions());
                         ForceRefresh();
                     });
}

// This is a linear search over the menu's actions. An unknown name throws, so every name passed
// must be one given in BuildMenu.
QAction& TfrmCustomAcqPlotFnD::MenuItem(const char* ObjectName) const {
    for (QAction* a : FPopupMenu->actions())
        if (a->objectName() == QLatin1String(ObjectName))
            return *a;
    throw Exception(std::string("No menu item ") + ObjectName);
}

void TfrmCustomAcqPlotFnD::PrepareMenu() {
    // Visibility and captions are recomputed from the live state on every opening; nothing is
    // cached between openings.
    const TAcqPlotFnDMenuLook look = AcqPlotFnDMenuLook(
        {HasLiqHndlrEvents(), GetShowLiqHndlrEventMarkers(), GetShowLiqHndlrEventMarkerCaptions(), ShowXGrid(), ShowYGrid()});
    FLiqHndlrDivisor->setVisible(look.DivisorVisible);
    QAction& events = MenuItem("miShowLiqHndlrEvents");
    events.setVisible(look.EventsVisible);
    events.setText(QString::fromStdString(look.EventsCaption));
    QAction& captions = MenuItem("miShowLiqHndlrMarkerCaptions");
    captions.setVisible(look.CaptionsVisible);
    captions.setText(QString::fromStdString(look.CaptionsCaption));
    MenuItem("miShowXGrid").setText(QString::fromStdString(look.XGridCaption));
    MenuItem("miShowYGrid").setText(QString::fromStdString(look.YGridCaption));
}

// The widget asks for the menu only after a right click that did not pan; the flag guards
// against a pan reported between press and release all the same.
void TfrmCustomAcqPlotFnD::ChartContextMenu(const QPoint& GlobalPos) {
    // The flag is read and cleared together, so a pan suppresses only the one request that follows
    // it.
    const bool scrolled = FScrolled;
    FScrolled = false;
    if (scrolled)
        return;
    PrepareMenu();
    FPopupMenu->popup(GlobalPos);
}

bool TfrmCustomAcqPlotFnD::eventFilter(QObject* Watched, QEvent* Event) {
    // The base's answer is returned, so the press still reaches the chart.
    if (Watched == &TheChart() && Event->type() == QEvent::MouseButtonPress)
        FScrolled = false;
    return TfrmAcqPlotChild::eventFilter(Watched, Event);
}

// ---- The sensor

void TfrmCustomAcqPlotFnD::DetachXtal() {
    TVtChart& chart = TheChart().Chart();
    // Only series still on this chart are unparented. The list is cleared either way, so series
    // whose chart is another one are left where they are.
    TCSGuardEx guard(chart.CSLock(), ChartLockReportMs);
    for (TFastVtSeries* s : FFastVtSeries)
        if (s->Chart() == &chart)
            s->SetParentChart(nullptr, {});
    FFastVtSeries.Clear();
}

void TfrmCustomAcqPlotFnD::SetXtal(TXtal* AnXtal) {
    // Null is allowed and leaves the plot without series; a non-null sensor needs an index from 0
    // to 7.
    if (AnXtal && (AnXtal->Index() < 0 || AnXtal->Index() >= plotFnDSensorCount))
        throw Exception("Unimplemented sensor index");
    if (FfrmSlopeTools)
        FfrmSlopeTools->close();  // they work on the sensor that leaves
    // The list empties even for a null sensor, so the plot then holds no data.
    DetachXtal();
    FXtal = AnXtal;
    if (!AnXtal)
        return;
    {
        // Every line but the first (the event line, when there is one) leaves the chart.
        TVtChart& chart = TheChart().Chart();
        TCSGuardEx guard(chart.CSLock(), ChartLockReportMs);
        // Counting down means each removal leaves the lower indices in place, and index 0 is never
        // touched.
        for (std::int32_t i = chart.SeriesCount() - 1; i >= 1; --i)
            chart.Series(i)->SetParentChart(nullptr);
    }
    // Every resonance's series joins, whether or not it is included.
    for (const auto& res : AnXtal->Resonances())
        AttachSeries(&res->Series());
    // Index 0 shows as "1"; that number is the background text, the action tag and the title's
    // suffix.
    const std::string number = std::to_string(AnXtal->Index() + 1);
    FBackgroundText = number;
    FShowBackgroundText = true;
    FActionTag = AnXtal->Index() + 1;
    setWindowTitle(QString::fromStdString("Sensor " + number));
    // Marking the plot dirty lets the data window's tick refresh it with the new lines.
    SetDirty(true);
}

bool TfrmCustomAcqPlotFnD::GetIncluded() const {
    // A missing, excluded or hidden sensor, or one without any included resonance, leaves this
    // view out.
    if (!FXtal || !FXtal->Include() || FHideXtalInForm)
        return false;
    for (const auto& res : FXtal->Resonances())
        if (res->Include())
            return true;
    return false;
}

void TfrmCustomAcqPlotFnD::ShowCompensatedFSwitch() {
    MenuItem("miShowCompensatedF").setVisible(true);
}

void TfrmCustomAcqPlotFnD::DeselectFundamental() {
    // With one included overtone or none, or no resonances at all, nothing changes. With, for
    // example, two included overtones, item 0's F, compensated F and D lines all go off.
    if (!FXtal || FXtal->IncludedResCount() <= 1 || FXtal->Resonances().Count() == 0)
        return;
    TCSGuardEx guard(TheChart().Chart().CSLock(), ChartLockReportMs);  // the lines are the chart's
    TResSeries& fundamental = FXtal->Resonances().Items(0).Series();
    SetFLinesActive(fundamental, false);
    fundamental.DisSeries()->SetActive(false);
    ForceRefresh();
}

template <typename TAction>
void TfrmCustomAcqPlotFnD::ForEachIncludedSeries(TAction&& Action) {
    if (!FXtal)
        return;
    for (const auto& res : FXtal->Resonances())
        if (res->Include())
            Action(res->Series());
}

void TfrmCustomAcqPlotFnD::SetNewOffset(double NewXValueForZero) {
    ForEachIncludedSeries([NewXValueForZero](TResSeries& s) { s.OffsetToZero(NewXValueForZero); });
    ForceRefresh();
}

void TfrmCustomAcqPlotFnD::ResetOffsets() {
    ForEachIncludedSeries([](TResSeries& s) { s.ResetOffsets(); });
    ForceRefresh();
}

// The event marks keep their own time offset.
void TfrmCustomAcqPlotFnD::SetTimeOffset(double NewTimeOffset) {
    ForEachIncludedSeries([NewTimeOffset](TResSeries& s) { s.SetXOffset(NewTimeOffset); });
    ForceRefresh();
}

// The grid settings are read straight off the chart's axes, so there is no separate state to keep
// in step.
bool TfrmCustomAcqPlotFnD::ShowXGrid() const { return TheChart().xAxis->grid()->visible(); }
void TfrmCustomAcqPlotFnD::SetShowXGrid(bool Value) { TheChart().xAxis->grid()->setVisible(Value); }
bool TfrmCustomAcqPlotFnD::ShowYGrid() const { return TheChart().yAxis->grid()->visible(); }
void TfrmCustomAcqPlotFnD::SetShowYGrid(bool Value) { TheChart().yAxis->grid()->setVisible(Value); }

// ---- Menu operations

void TfrmCustomAcqPlotFnD::SwitchLines(TFnDLineSwitch Item) {
    // The switch reaches every resonance, included or not, so an excluded overtone's lines change
    // as well.
    if (!FXtal)
        return;
    // The item maps to the line kinds it changes and to on or off. F switches both F lines, while
    // D switches only the dissipation line.
    const TFnDLineChange change = FnDLineChangeOf(Item);
    TCSGuardEx guard(TheChart().Chart().CSLock(), ChartLockReportMs);  // the lines are the chart's
    for (const auto& res : FXtal->Resonances()) {
        TResSeries& s = res->Series();
        if (change.SwitchesF)
            SetFLinesActive(s, change.On);
        if (change.SwitchesD)
            s.DisSeries()->SetActive(change.On);
    }
    ChartClickLegend();  // redraws every line as a legend click does
}

void TfrmCustomAcqPlotFnD::SwitchCompensatedF() {
    // The flag flips first, and the caption is then built from the new value.
    FShowingCompensatedF = !FShowingCompensatedF;
    MenuItem("miShowCompensatedF").setText(QString::fromStdString(AcqPlotFnDCompensatedCaption(FShowingCompensatedF)));
    if (FXtal) {
        TCSGuardEx guard(TheChart().Chart().CSLock(), ChartLockReportMs);  // the lines are the chart's
        for (const auto& res : FXtal->Resonances()) {
            TResSeries& s = res->Series();
            // Each series swaps its own F line, then rebuilds its points and its properties. With
            // no sensor, only the flag and the caption change.
            s.SwitchCompensatedF();
            s.UpdateSeries();
            s.UpdateSeriesProperties();
        }
    }
    ForceRefresh();
}

void TfrmCustomAcqPlotFnD::ToggleAbsDValues() {
    // Only included resonances toggle.
    ForEachIncludedSeries([](TResSeries& s) { s.ToggleAbsDValues(); });
    ForceRefresh();
}

// Out of line: QPointer needs the dialog's class, which the header only names.
TfrmOffsetFnD* TfrmCustomAcqPlotFnD::OffsetDialog() const { return FfrmOffsetFnD.data(); }

void TfrmCustomAcqPlotFnD::ShowOffsetDialog() {
    // One dialog is reused while it lives. The QPointer becomes null once the dialog is deleted,
    // and a new one is then made.
    if (!FfrmOffsetFnD)
        FfrmOffsetFnD = new TfrmOffsetFnD(this);
    FfrmOffsetFnD->show();
    FfrmOffsetFnD->raise();
}

// ---- Curve tools

void TfrmCustomAcqPlotFnD::ShowCurveTools() {
    // An open window is only raised and activated, so at most one set of tools exists per plot.
    if (FfrmSlopeTools) {
        FfrmSlopeTools->raise();
        FfrmSlopeTools->activateWindow();
        return;
    }
    if (!FXtal)
        return;
    // If Shift is held while the tools open, they are told to show noise.
    const bool showNoise = IsShiftDown();
    FfrmSlopeTools = new TfrmResSlopeTools(this, &Handle().lock()->Loop());
    FfrmSlopeTools->SetAllowSlopeAdjust(FAllowSlopeAdjust);
    PlaceCurveTools(*FfrmSlopeTools);
    FfrmSlopeTools->Initiate(Handle(), *FXtal, showNoise, TheChart());
    PlaceCurveTools(*FfrmSlopeTools);  // again with its frame, known once it shows
}

TfrmResSlopeTools* TfrmCustomAcqPlotFnD::SlopeTools() const { return FfrmSlopeTools.data(); }

void TfrmCustomAcqPlotFnD::PlaceCurveTools(TfrmResSlopeTools& Tools) const {
    // The plot's top-left corner on screen, its size and the screen's free area go to
    // PlaceSlopeTools, which returns the tools' corner through left and top.
    const QPoint at = mapToGlobal(QPoint(0, 0));
    const QRect screenArea = screen()->availableGeometry();
    std::int32_t left = 0, top = 0;
    const QSize size = Tools.frameGeometry().size();
    PlaceSlopeTools({at.x(), at.y(), width(), height()}, size.width(), size.height(),
                    {screenArea.left(), screenArea.top(), screenArea.width(), screenArea.height()}, left, top);
    Tools.move(left, top);
}

void TfrmCustomAcqPlotFnD::FormMessage(const TMessage& Message) {
    // Only WParam 1 of the tools' message clears the pointer; any other value leaves it set.
    if (Message.Msg == WM_SLOPE_TOOLS_EVENT && Message.WParam == 1)
        FfrmSlopeTools = nullptr;
}

// The tools close when the data window's focus leaves this view for another of its controls;
// focus moving into the tools, to another data window or to another window leaves them open.
void TfrmCustomAcqPlotFnD::FocusChanged(QWidget* Now) {
    // Focus moving into another window or another data window leaves FFocusInside unchanged.
    if (!Now || FormOf(Now) != FormOf(this))
        return;
    const bool inside = Now == this || isAncestorOf(Now);
    // The tools close only on a move from inside to outside, such as focus passing from the chart
    // to a sibling view in the same window.
    const bool left = FFocusInside && !inside;
    FFocusInside = inside;
    if (left && FfrmSlopeTools)
        FfrmSlopeTools->close();
}

// Both F lines and the D line of every resonance count, included or not; a null line never
// matches.
bool TfrmCustomAcqPlotFnD::IsOwnFnDLine(const TLineSeries* Line) const {
    if (!FXtal || !Line)
        return false;
    for (const auto& res : FXtal->Resonances()) {
        TResSeries& s = res->Series();
        if (Line == s.FreqSeries() || Line == s.DisSeries() || Line == s.GetY3Series(0))
            return true;
    }
    return false;
}

// While the offset dialog shows, a click on an F or D line offsets every line to zero there.
void TfrmCustomAcqPlotFnD::ChartLineClicked(TLineSeries* Line, const QPoint& At) {
    // Clicks made while the dialog is hidden or absent, or on lines that are not this sensor's
    // (such as event marks), do nothing.
    if (!FfrmOffsetFnD || !FfrmOffsetFnD->isVisible() || !IsOwnFnDLine(Line))
        return;
    FfrmOffsetFnD->close();  // and gone: it deletes itself on close
    FfrmOffsetFnD = nullptr;
    // The click's pixel x becomes a time on the bottom axis, and every included resonance's lines
    // are zeroed at that time.
    SetNewOffset(TheChart().xAxis->pixelToCoord(At.x()));
}

} // namespace pellion
