/*
 * Builds and drives the auto-program window: a tab widget whose first page edits the
 * liquid-handling program in grids (its steps, the vials of the shown rack, the prime row) and
 * whose second embeds the pump and liquid-handler panels. Grid edits, toolbar actions, vial drops
 * and Ctrl-clicks go to the model FModel, and ShowProgram then refills the grids from it. When a
 * main event loop exists, a tick every AutoStatusIntervalMs runs UpdateStatus, which colours the
 * active row and sets the status texts and action states. FFilling is raised while the window
 * writes cells itself, so the cellChanged handlers skip those writes.
 */
#include "fluidics/ui/FAutoCtrl.h"

#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "common/ui/UQtColor.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/ui/FLiqHndlrCtrlPanel.h"
#include "fluidics/ui/FPumpCtrlr.h"
#include "fluidics/ui/FEditLiqHndlrVol.h"
#include "fluidics/ui/UGuardedSlot.h"
#include "fluidics/ui/UStatusPanel.h"
#include "fluidics/ui/UVialGrids.h"
#include "platform/Messages.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Period of the status tick that runs UpdateStatus.
constexpr int AutoStatusIntervalMs = 200;
// Help contexts: the window's own is opened by aHelp; the other two go on the pump and
// liquid-handler groups as their "helpContext" property.
constexpr int HelpAutoCtrl = 10011;
constexpr int HelpPump = 10018;
constexpr int HelpLiqHndlr = 10020;
// Description and pattern split by '|', shared by the open and the save dialog.
constexpr const char* AutoProgramFilter = "Auto Program Files|*.apf";

// A grid with no rows and one column per header, without row numbers, that selects one whole row
// at a time.
QTableWidget* NewAutoGrid(QWidget* Parent, const QStringList& Headers) {
    auto* grid = new QTableWidget(0, int(Headers.size()), Parent);
    grid->setHorizontalHeaderLabels(Headers);
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    FitAutoGridLayout(*grid);
    return grid;
}

// Each cell is enabled, selectable and drag-enabled; Editable only adds editing. The new item
// replaces any item already at the cell.
void SetAutoCell(QTableWidget& Grid, int Row, int Col, const std::string& Text, bool Editable) {
    auto* item = new QTableWidgetItem(QString::fromStdString(Text));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (Editable)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    Grid.setItem(Row, Col, item);
}

// A cell with no item reads as an empty text.
std::string AutoCellText(const QTableWidget& Grid, int Row, int Col) {
    const QTableWidgetItem* item = Grid.item(Row, Col);
    return item ? item->text().toStdString() : std::string();
}

// Whether a view's editor is open (committing included); the view keeps its state to itself.
struct TViewState : QAbstractItemView {
    // state() is protected; its member pointer, taken through this derived type, is called on any
    // view without subclassing it.
    static bool Editing(const QAbstractItemView& View) { return (View.*(&TViewState::state))() == EditingState; }
};

// A panel shown inside a group without its own frame.
void EmbedInGroup(QWidget& Panel, QGroupBox& Group) {
    // With its flags set to Qt::Widget the panel becomes a plain child, laid out inside the group.
    Panel.setWindowFlags(Qt::Widget);
    Group.layout()->addWidget(&Panel);
    Panel.show();
}

} // namespace

// Actions come before the pages, since BuildProgramPage puts their toolbar on the program page,
// and the pages come before any loading, since ShowProgram and UpdateStatus write into their grids
// and panels.
TfrmAutoCtrl::TfrmAutoCtrl(QWidget* Parent) : QWidget(Parent) {
    setWindowTitle(QStringLiteral("Liquid handling program and instrumentation control"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    apcAuto = new QTabWidget(this);
    outer->addWidget(apcAuto);
    auto* program = new QWidget;
    auto* devices = new QWidget;
    apcAuto->addTab(program, QStringLiteral("Program "));
    apcAuto->addTab(devices, QStringLiteral("Pump and liquid handler"));
    MakeActions();
    BuildProgramPage(program);
    BuildDevicePage(devices);

    // A default program that fails to load is reported, and the window still opens with what the
    // model holds.
    if (const std::string error = FModel.LoadDefaultProgram(); !error.empty())
        ShowError(error);
    FModel.Rebuild();
    FillRackChoice();
    chbUseRinse->setChecked(FModel.Program().UseRinse());
    // Button id 1 is air and 0 is primer, the ids BuildProgramPage gave the radio buttons.
    FAfterLastButtons->button(FModel.Program().PumpAirAfterLastSample() ? 1 : 0)->setChecked(true);
    ShowProgram();
    apcAuto->setCurrentIndex(0);
    // Every tab switch goes to PageChanging, which may switch back during a run.
    connect(apcAuto, &QTabWidget::currentChanged, this, GuardedSlot([this] { PageChanging(apcAuto->currentIndex()); }));
    // A pause's, a resume's and a run's end's pump commands wait for the pump on the pump
    // window's thread, as its own commands do.
    FModel.SetPumpCommandQueue([this](std::function<void()> Command, std::function<void()> Done) {
        // The command and its Done go through the pump window's model queue, so they run in that
        // window's order.
        FPumpCtrlrForm->Model().QueueForPump(std::move(Command), std::move(Done));
    });
    FModel.StartLiqHndlrConnect();
    if (EventLoop* loop = MainEventLoop()) {
        // Without a main event loop there is no tick, and the status is refreshed only by the
        // explicit calls to UpdateStatus.
        FStatusTick = std::make_unique<PeriodicTick>(*loop, AutoStatusIntervalMs, [this] { RunGuarded([this] { UpdateStatus(); }); });
        FStatusTick->setEnabled(true);
    }
    // The first status shows at once, not a tick later.
    UpdateStatus();
}

TfrmAutoCtrl::~TfrmAutoCtrl() {
    // The tick goes first, so UpdateStatus cannot run on a window being taken apart; the model
    // shuts down before its data is saved.
    FStatusTick.reset();
    FModel.Shutdown();
    RunGuarded([this] { FModel.SaveAll(); });
    // The embedded windows wait for their threads while running the loop: they go while this
    // window is still whole, the liquid handler's first (a Connect on its way there goes on to
    // the pump's).
    delete FLiqHndlrForm;
    FLiqHndlrForm = nullptr;
    delete FPumpCtrlrForm;  // runs the end of a program run still waiting for the pump
    FPumpCtrlrForm = nullptr;
    // The queue's lambda reaches FPumpCtrlrForm, which is gone by now, so the model is given an
    // empty queue.
    FModel.SetPumpCommandQueue({});
}

bool TfrmAutoCtrl::CommunicationPortsAvailable() const { return UsbSerialPortsAvailable(); }

// ---- building

void TfrmAutoCtrl::MakeActions() {
    actProgramLines = new QToolBar(this);
    // FActions holds one QAction per TAutoAction, indexed by its value. The aUseRinse action is
    // made but neither put on the toolbar nor connected; UpdateActions still sets it.
    for (std::int32_t i = 0; i < AutoActionCount; ++i) {
        const auto a = TAutoAction(i);
        auto* action = new QAction(this);
        FActions[std::size_t(i)] = action;
        if (a == TAutoAction::aUseRinse)
            continue;  // the check box "Rinse" stands for it
        actProgramLines->addAction(action);
        connect(action, &QAction::triggered, this, GuardedSlot([this, a] { Execute(a); }));
    }
}

void TfrmAutoCtrl::BuildProgramPage(QWidget* Page) {
    auto* page = new QVBoxLayout(Page);
    page->addWidget(actProgramLines);
    auto* grids = new QHBoxLayout;
    page->addLayout(grids, 1);

    asgProgList = NewAutoGrid(Page, {QStringLiteral("Step"), QStringLiteral("Duration"), QStringLiteral("Speed"),
                                 QStringLiteral("Volume")});
    asgProgList->setItemDelegate(new TProgramRowDelegate(FModel, asgProgList));
    grids->addWidget(asgProgList, 3);
    // Every cell change reaches ProgCellChanged, which skips the ones made while FFilling is
    // raised.
    connect(asgProgList, &QTableWidget::cellChanged, this, [this](int r, int c) { RunGuarded([&] { ProgCellChanged(r, c); }); });
    // Selecting a sample step brings its vial into view: a rack within 1..MaxRackCount is shown,
    // and the vial's row is selected if it lies within the rows of the sample grid.
    connect(asgProgList, &QTableWidget::currentCellChanged, this, GuardedSlot([this] {
                UpdateActions();
                const std::int32_t d = SelectedIndex();
                if (d >= 0 && FModel.Rows().Items(d)->ProcType() == ptDoSample) {
                    const auto& s = static_cast<const TAutoDoSample&>(*FModel.Rows().Items(d)->Proc());
                    if (s.Rack() != FCurrentRack && s.Rack() >= 1 && s.Rack() <= TGX274Racks::MaxRackCount)
                        ShowRack(s.Rack());
                    if (s.Rack() == FCurrentRack && s.Row() >= 1 && s.Row() <= asgSamples->rowCount())
                        asgSamples->selectRow(s.Row() - 1);
                }
            }));

    // The grid asks for the rack through a callback, so it always sees FCurrentRack as it stands
    // at that moment.
    auto* vials = new TVialGrid(FModel, [this] { return FCurrentRack; }, Page);
    vials->SetOnCtrlClick([this](std::int32_t Row) { CtrlClickVial(Row); });
    asgSamples = vials;
    asgSamples->setColumnCount(3);
    asgSamples->setHorizontalHeaderLabels({QStringLiteral("Row"), QStringLiteral("Name"), QStringLiteral("Rqrd vol.")});
    grids->addWidget(asgSamples, 2);
    // Only column 1, the sample name, is an edit; ShowSamples makes no other column editable.
    connect(asgSamples, &QTableWidget::cellChanged, this, [this](int r, int c) {
        if (c == 1)
            RunGuarded([&] { SampleNameChanged(r); });
    });
    connect(asgSamples, &QTableWidget::cellDoubleClicked, this,
            [this](int r, int c) { RunGuarded([&] { SamplesCellDoubleClicked(r, c); }); });

    rgActiveRack = new QGroupBox(QStringLiteral("Rack"), Page);
    rgActiveRack->setToolTip(QStringLiteral("Of the installed racks, chose which one to display"));
    // The layout is made here so that FillRackChoice can add its radio buttons through
    // rgActiveRack->layout().
    new QVBoxLayout(rgActiveRack);
    FRackButtons = new QButtonGroup(this);
    // A button's id is its rack number, as FillRackChoice adds them.
    connect(FRackButtons, &QButtonGroup::idClicked, this, [this](int id) { RunGuarded([&] { ShowRack(id); }); });
    grids->addWidget(rgActiveRack);

    auto* bottom = new QHBoxLayout;
    page->addLayout(bottom);
    auto* rinse = new QGroupBox(QStringLiteral("Rinse"), Page);
    auto* rinseLayout = new QVBoxLayout(rinse);
    chbUseRinse = new QCheckBox(QStringLiteral("Rinse probes before new sample"), rinse);
    btnRinse = new QPushButton(QStringLiteral("Set rinse pos..."), rinse);
    rinseLayout->addWidget(chbUseRinse);
    rinseLayout->addWidget(btnRinse);
    connect(chbUseRinse, &QCheckBox::clicked, this, GuardedSlot([this] { Execute(TAutoAction::aUseRinse); }));
    connect(btnRinse, &QPushButton::clicked, this, GuardedSlot([this] { Execute(TAutoAction::aSetRinsePos); }));
    bottom->addWidget(rinse);

    asgPrime = NewAutoGrid(Page, {QStringLiteral("Primer"), QStringLiteral("Pump speed")});
    asgPrime->setRowCount(1);
    asgPrime->setMaximumHeight(60);
    connect(asgPrime, &QTableWidget::cellChanged, this, [this](int, int c) { RunGuarded([&] { PrimeCellChanged(c); }); });
    bottom->addWidget(asgPrime, 1);

    rgAfterLastSample = new QGroupBox(QStringLiteral("End pgrm by fillg tubes with"), Page);
    rgAfterLastSample->setToolTip(
        QStringLiteral("While the last sample is pumped to the sensor, should the tubes be filled with primer or air"));
    auto* after = new QVBoxLayout(rgAfterLastSample);
    FAfterLastButtons = new QButtonGroup(this);
    const char* afterItems[] = {"Primer (from prime position)", "Air (lift probes)"};
    // The ids 0 and 1 follow afterItems; the handler below sets air for id 1.
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(afterItems[i]), rgAfterLastSample);
        FAfterLastButtons->addButton(radio, i);
        after->addWidget(radio);
    }
    connect(FAfterLastButtons, &QButtonGroup::idClicked, this,
            [this](int id) { RunGuarded([&] { FModel.SetPumpAirAfterLastSample(id == 1); }); });
    bottom->addWidget(rgAfterLastSample);

    auto* status = new QHBoxLayout;
    page->addLayout(status);
    sbPanel0 = new TStatusPanel(Page);
    sbPanel0->setToolTip(QStringLiteral("Shows communication status of pump and liquid handler"));
    sbPanel1 = new QLabel(Page);
    sbPanel1->setToolTip(QStringLiteral(
        "Shows total program approximate duration. Time it takes for probes to move between samples is not included."));
    // Room for the longest time from the start, so the panel never waits for a relayout to
    // show the unit ("10 min") of a time that grew from "0 s".
    sbPanel1->setMinimumWidth(sbPanel1->fontMetrics().horizontalAdvance(QStringLiteral("Pgrm time: 000:00:00")) + 8);
    sbPanel2 = new QLabel(Page);
    status->addWidget(sbPanel0);
    status->addWidget(sbPanel1);
    status->addWidget(sbPanel2, 1);

    // Drag events go to a table's viewport, so the filter sits there; eventFilter hands them on to
    // HandleDrop.
    for (QTableWidget* target : {asgProgList, asgPrime})
        target->viewport()->installEventFilter(this);
    // The drop settings are made here at once, not only when a container reparents the window.
    ReparentControls();
}

void TfrmAutoCtrl::BuildDevicePage(QWidget* Page) {
    auto* layout = new QHBoxLayout(Page);
    grpPump = new QGroupBox(QStringLiteral("Pump"), Page);
    grpPump->setProperty("helpContext", HelpPump);
    new QVBoxLayout(grpPump);
    grpLiqHndlr = new QGroupBox(QStringLiteral("Liquid handler"), Page);
    grpLiqHndlr->setProperty("helpContext", HelpLiqHndlr);
    new QVBoxLayout(grpLiqHndlr);
    layout->addWidget(grpPump);
    layout->addWidget(grpLiqHndlr);
    FPumpCtrlrForm = new TfrmPumpCtrl(grpPump);
    FPumpCtrlrForm->SetDefaultColorScheme(true);
    EmbedInGroup(*FPumpCtrlrForm, *grpPump);
    FLiqHndlrForm = new TfrmLiqHnldrCtrlPnl(grpLiqHndlr);
    EmbedInGroup(*FLiqHndlrForm, *grpLiqHndlr);
}

// Runs at build time and again after a container takes the window. DropOnly lets the two grids
// take drops without starting drags of their own.
void TfrmAutoCtrl::ReparentControls() {
    // A new parent may leave the drop targets without their acceptance.
    for (QTableWidget* target : {asgProgList, asgPrime}) {
        target->setAcceptDrops(true);
        target->viewport()->setAcceptDrops(true);
        target->setDragDropMode(QAbstractItemView::DropOnly);
    }
}

// ---- showing

void TfrmAutoCtrl::FillRackChoice() {
    // The old buttons are removed and deleted, so each fill starts empty and a rack taken away
    // leaves no button.
    for (QAbstractButton* b : FRackButtons->buttons()) {
        FRackButtons->removeButton(b);
        delete b;
    }
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    std::int32_t first = 0;
    // One button per position from 1 to MaxRackCount that holds a rack; none at all without a
    // liquid handler.
    for (std::int32_t p = 1; liq && p <= TGX274Racks::MaxRackCount; ++p) {
        if (!liq->Racks().GetRack(p))
            continue;
        auto* radio = new QRadioButton(QString::number(p), rgActiveRack);
        radio->setMinimumHeight(40);
        FRackButtons->addButton(radio, p);
        rgActiveRack->layout()->addWidget(radio);
        if (first == 0)
            first = p;
    }
    // The shown rack stays if it still has a button, else the first installed one is shown: with
    // racks at 2 and 4 and rack 3 shown before, rack 2. With no racks it is 0, and ShowSamples
    // then shows no rows.
    if (FCurrentRack == 0 || !FRackButtons->button(FCurrentRack))
        FCurrentRack = first;
    ShowRack(FCurrentRack);
}

void TfrmAutoCtrl::ShowRack(std::int32_t Rack) {
    FCurrentRack = Rack;
    // A rack with no button leaves the checked button as it was.
    if (QAbstractButton* b = FRackButtons->button(Rack))
        b->setChecked(true);
    ShowSamples();
}

void TfrmAutoCtrl::ShowSamples() {
    // Raised so that the cellChanged from these writes is not taken by SampleNameChanged as a
    // user's edit.
    FFilling = true;
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    // A rack below 1, as the 0 set when none is installed, gives an empty grid.
    TCustomRack* rack = liq && FCurrentRack >= 1 ? liq->Racks().GetRack(FCurrentRack) : nullptr;
    const int rows = rack ? rack->RowCount() : 0;
    const bool running = FModel.PgrmRunning();
    asgSamples->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        // Grid row r is model row r + 1. A name is editable only while no program runs and the
        // vial is not the rinse vial, whose name shows in bold.
        const bool rinse = FModel.SampleIsRinseVial(FCurrentRack, r + 1);
        for (int c = 0; c < 3; ++c)
            SetAutoCell(*asgSamples, r, c, FModel.SampleCellText(FCurrentRack, r + 1, c), c == 1 && !running && !rinse);
        if (rinse) {
            QFont bold = asgSamples->font();
            bold.setBold(true);
            asgSamples->item(r, 1)->setFont(bold);
        }
    }
    FFilling = false;
}

void TfrmAutoCtrl::ShowProgram() {
    FFilling = true;
    const std::int32_t keep = SelectedIndex();
    const TDispAutoProcList& rows = FModel.Rows();
    asgProgList->setRowCount(rows.Count());
    for (std::int32_t d = 0; d < rows.Count(); ++d)
        for (int c = 0; c < 4; ++c)
            SetAutoCell(*asgProgList, d, c, FModel.ProgCellText(d, c), FModel.ProgCellEditable(d, c));
    SetAutoCell(*asgPrime, 0, 0, FModel.PrimeNameText(), false);
    SetAutoCell(*asgPrime, 0, 1, FModel.PrimeSpeedText(), !FModel.PgrmRunning());
    FFilling = false;
    // The last row is the End row, so the kept selection comes back at most on Count() - 2, and on
    // 0 when none was kept: with 6 rows a kept 5 becomes 4 and a kept -1 becomes 0. With a single
    // row the index is -1 and SelectIndex ignores it.
    SelectIndex(std::min(std::max(keep, 0), rows.Count() - 2));
    sbPanel1->setText(QString::fromStdString(FModel.ProgramTimeText()));
    // Whether a name is editable depends on a program running, so the samples are refilled with
    // the program.
    ShowSamples();
    UpdateActions();
}

// -1 before the program grid is built or when no row is current.
std::int32_t TfrmAutoCtrl::SelectedIndex() const { return asgProgList ? asgProgList->currentRow() : -1; }

void TfrmAutoCtrl::SelectIndex(std::int32_t Index) {
    // An index out of range is ignored, so callers may pass -1 or a clamped value.
    if (Index >= 0 && Index < asgProgList->rowCount())
        asgProgList->setCurrentCell(Index, 0);
}

void TfrmAutoCtrl::UpdateActions() {
    // The model works out every action's state from the selected row, whether the program grid has
    // focus, and FEvents.
    const TAutoCtrlState state = FModel.ActionInput(SelectedIndex(), asgProgList && asgProgList->hasFocus(), FEvents);
    for (std::int32_t i = 0; i < AutoActionCount; ++i) {
        const TActionState a = AutoActionState(TAutoAction(i), state);
        QAction* action = FActions[std::size_t(i)];
        action->setText(QString::fromStdString(a.Caption));
        action->setToolTip(QString::fromStdString(a.Hint));
        action->setEnabled(a.Enabled);
        action->setVisible(a.Visible);
    }
    // The check box exists only once the program page is built.
    if (chbUseRinse) {
        const TActionState rinse = AutoActionState(TAutoAction::aUseRinse, state);
        chbUseRinse->setEnabled(rinse.Enabled);
        chbUseRinse->setChecked(rinse.Checked);
        chbUseRinse->setToolTip(QString::fromStdString(rinse.Hint));
        // The rinse position cannot be set while a program runs.
        btnRinse->setEnabled(!state.Running);
    }
}

void TfrmAutoCtrl::UpdateStatus() {
    const TAutoCtrlStatus s = FModel.Status();
    // A run counts as running while the model has a runner; FShownRunning is what the previous
    // call saw.
    const bool running = FModel.Runner() != nullptr;
    if (FShownRunning && !running)
        ShowProgram();  // the run has ended: edits are open again
    FShownRunning = running;
    // Only a colour that changes is set, and none while the grid's editor is open: setting a
    // cell then puts the cell's text back into the editor, undoing what the user is typing.
    auto paint = [](QTableWidget& Grid, int Row, TColor Color) {
        if (TViewState::Editing(Grid))
            return;
        const QBrush brush(TColorToQColor(Color));
        for (int c = 0; c < Grid.columnCount(); ++c)
            if (QTableWidgetItem* item = Grid.item(Row, c); item && item->background() != brush)
                item->setBackground(brush);
    };
    // Setting a background changes the item's data and is reported as cellChanged; FFilling keeps
    // those handlers from taking the paint for an edit.
    FFilling = true;
    if (s.RunnerDisplayIndex >= 0)
        SelectIndex(s.RunnerDisplayIndex);
    // During a run the runner's row is selected and coloured; otherwise the selected row gets the
    // active colour and every other row white.
    const std::int32_t active = s.RunnerDisplayIndex >= 0 ? s.RunnerDisplayIndex : SelectedIndex();
    for (int r = 0; r < asgProgList->rowCount(); ++r)
        paint(*asgProgList, r, r == active ? s.ActiveRowColor : 0xFFFFFF);
    paint(*asgPrime, 0, s.PrimeRowColor);
    FFilling = false;
    sbPanel2->setText(QString::fromStdString(s.StatusText));
    sbPanel2->setToolTip(QString::fromStdString(s.StatusHint));
    const bool connected = FModel.Connected();
    sbPanel0->SetStatus({connected ? StatusImageConnected : StatusImageError, FModel.ConnectionText()});
    UpdateActions();
    // A run that ended on a failure says why (once); the status keeps the reason.
    if (const std::string error = FModel.TakeRunEndErrorToShow(); !error.empty())
        ShowError("The program ended: " + error);
}

// ---- actions

void TfrmAutoCtrl::Execute(TAutoAction A) {
    const std::int32_t d = SelectedIndex();
    std::int32_t select = -1;
    // Run actions go to the model with FEvents; row edits return the row to select afterwards, -1
    // if none.
    switch (A) {
    case TAutoAction::aStartPgrmPrime:
        apcAuto->setCurrentIndex(0);
        // Starting from prime shows the program page first, then goes on as the other run actions
        // do.
        [[fallthrough]];
    case TAutoAction::aStopPrimeStartPgrm:
    case TAutoAction::aPausePgrm:
    case TAutoAction::aPausePumpAndPgrm:
    case TAutoAction::aStopPgrm:
    case TAutoAction::aResetFnD:
        FModel.ExecuteRunAction(A, FEvents);
        break;
    case TAutoAction::aDelete:
        select = FModel.DeleteRow(d);
        break;
    case TAutoAction::aMoveUp:
        select = FModel.MoveUp(d);
        break;
    case TAutoAction::aMoveDown:
        select = FModel.MoveDown(d);
        break;
    case TAutoAction::aAddLoop:
        select = FModel.AddLoop(d);
        break;
    case TAutoAction::aClearAllPrgm:
        FModel.ClearProgram();
        break;
    case TAutoAction::aClearRcks:
        FModel.ClearRacks();
        break;
    case TAutoAction::aConnect:
        ConnectDevices();
        break;
    case TAutoAction::aOpenPgrm:
        OpenProgram();
        break;
    case TAutoAction::aSavePgrm:
        SaveProgram();
        break;
    case TAutoAction::aSetRinsePos:
        SetRinsePos();
        break;
    case TAutoAction::aUseRinse:
        FModel.SetUseRinse(chbUseRinse->isChecked());
        break;
    case TAutoAction::aHelp:
        UserPrompts().ShowHelp(HelpAutoCtrl);
        break;
    }
    // Every action refills the grids and the status; the returned row is selected after
    // ShowProgram, whose own selection would otherwise replace it.
    ShowProgram();
    if (select >= 0)
        SelectIndex(select);
    UpdateStatus();
}

// The liquid handler first, then the pump, each on the thread of its own window's commands.
void TfrmAutoCtrl::ConnectDevices() {
    // FConnecting blocks a second chain while one runs; it is cleared when the pump's connect is
    // done, or at once without a pump or pump window.
    if (FConnecting)
        return;
    FConnecting = true;
    auto connectPump = [this] {
        const std::shared_ptr<TCustomPump> pump = CurrentPump();
        if (!pump || !FPumpCtrlrForm) {
            FConnecting = false;
            return;
        }
        FPumpCtrlrForm->Model().QueueForPump([pump] { pump->Connect(); }, [this] { FConnecting = false; });
    };
    // connectPump runs as the liquid handler's Done, so the pump connects only after it; without a
    // liquid handler it is called directly.
    if (TGX274LiqHndlr* liq = CurrentLiqHndlr())
        FLiqHndlrForm->Mover().Queue([liq](std::stop_token) { liq->Connect(); }, connectPump);
    else
        connectPump();
}

void TfrmAutoCtrl::InitProgramAndStartPrime() {
    apcAuto->setCurrentIndex(0);
    FModel.InitProgramAndStartPrime();
    UpdateStatus();
}

void TfrmAutoCtrl::OpenProgram() {
    TFileChoice choice;
    choice.Title = "Open an Auto Program";
    choice.Filter = AutoProgramFilter;
    // A cancelled dialog leaves everything as it was.
    if (!UserPrompts().OpenFile(choice))
        return;
    try {
        FModel.OpenProgram(choice.FileName);
    } catch (const std::exception& e) {
        ShowError(e.what());  // the program stays as it was
        return;
    }
    // Only a program that opened sets the check box from its rinse setting.
    chbUseRinse->setChecked(FModel.Program().UseRinse());
}

void TfrmAutoCtrl::SaveProgram() {
    TFileChoice choice;
    choice.Title = "Save Current Auto Program As";
    choice.Filter = AutoProgramFilter;
    choice.DefaultExt = "apf";
    if (UserPrompts().SaveFile(choice))
        FModel.SaveProgram(choice.FileName);
}

void TfrmAutoCtrl::SetRinsePos() {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    if (!liq)
        return;
    TfrmSetRinsePos dialog(*liq, this);
    // A rejected dialog, or one without a positive rack and row, leaves the rinse position
    // unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.Rack() <= 0 || dialog.Row() <= 0)
        return;
    liq->SetRinseRack(dialog.Rack());
    liq->SetRinseRow(dialog.Row());
    // The model is rebuilt from the new rinse position before Execute refills the grids.
    FModel.Rebuild();
}

// ---- edits in the grids

// An edit arrives while the grid's editor is still being committed: the grids are filled anew
// only once it has closed, for new cells and a new current cell would take the editor from
// under the view (and put the old text back into it).
void TfrmAutoCtrl::ShowProgramAfterEdit(const QTableWidget& Grid) {
    if (!TViewState::Editing(Grid)) {
        ShowProgram();
        return;
    }
    // Queued, it runs once the current event, and with it the commit, has returned.
    QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { ShowProgram(); }); }, Qt::QueuedConnection);
}

void TfrmAutoCtrl::ProgCellChanged(int GridRow, int Col) {
    // Writes made while filling are not edits.
    if (FFilling)
        return;
    // A refused text beeps; either way the grid is refilled from the model, which puts back what
    // the model holds.
    if (!FModel.SetProgCell(GridRow, Col, AutoCellText(*asgProgList, GridRow, Col)))
        Beep();
    ShowProgramAfterEdit(*asgProgList);
}

void TfrmAutoCtrl::PrimeCellChanged(int Col) {
    // Only column 1, the pump speed, takes edits; the name cell is read only.
    if (FFilling || Col != 1)
        return;
    if (!FModel.SetPrimeSpeedText(AutoCellText(*asgPrime, 0, 1)))
        Beep();
    ShowProgramAfterEdit(*asgPrime);
}

void TfrmAutoCtrl::SampleNameChanged(int GridRow) {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    // No renaming while a program runs or without a liquid handler.
    if (FFilling || !liq || FModel.PgrmRunning())
        return;
    if (TCustomRack* rack = liq->Racks().GetRack(FCurrentRack))
        rack->SetSampleName(GridRow + 1, AutoCellText(*asgSamples, GridRow, 1));
    ShowProgramAfterEdit(*asgSamples);
}

void TfrmAutoCtrl::SamplesCellDoubleClicked(int GridRow, int Col) {
    TGX274LiqHndlr* liq = CurrentLiqHndlr();
    // Only a double-click on the required volume moves the probes, and only with an operational
    // handler, no run and an idle mover.
    if (Col != 2 || !liq || FModel.PgrmRunning() || !liq->Operational() || FLiqHndlrForm->Mover().Busy())
        return;
    const std::int32_t rack = FCurrentRack, row = GridRow + 1;
    // The user confirms first, No being the default; the move runs on the mover, which hands it
    // its stop token.
    if (AskQuestion(TMsgDlgType::mtConfirmation,
                    "Do you want to move probes to Rack " + std::to_string(rack) + ", Row " + std::to_string(row) + "?",
                    mbYesNo, mbNo) == mrYes)
        FLiqHndlrForm->Mover().Start([liq, rack, row](std::stop_token Stop) { liq->MoveTo(rack, row, false, Stop); });
}

void TfrmAutoCtrl::CtrlClickVial(std::int32_t Row) {
    // No insert during a run or with no rack shown; the vial goes below the selected step.
    if (FModel.PgrmRunning() || FCurrentRack < 1)
        return;
    const std::int32_t select = FModel.InsertSampleBelow(SelectedIndex(), FCurrentRack, Row);
    ShowProgram();
    if (select >= 0)
        SelectIndex(select);
}

bool TfrmAutoCtrl::DropVialOnProgram(std::int32_t GridRow, std::int32_t Rack, std::int32_t Row) {
    // A negative row is no place in the program.
    if (FModel.PgrmRunning() || GridRow < 0)
        return false;
    const std::int32_t select = FModel.InsertSampleBelow(GridRow, Rack, Row);
    ShowProgram();
    if (select < 0)
        return false;
    // After the drop the selection moves one row further down, unless on the last row.
    SelectIndex(std::min(select + 1, FModel.Rows().Count() - 2));
    return true;
}

bool TfrmAutoCtrl::DropVialOnPrime(std::int32_t Rack, std::int32_t Row) {
    if (FModel.PgrmRunning())
        return false;
    FModel.SetPrimeVial(Rack, Row);
    ShowProgram();
    return true;
}

bool TfrmAutoCtrl::eventFilter(QObject* Watched, QEvent* Event) {
    // Events that HandleDrop does not take go on to the base filter.
    bool handled = false;
    RunGuarded([&] { handled = HandleDrop(Watched, Event); });
    return handled || QWidget::eventFilter(Watched, Event);
}

bool TfrmAutoCtrl::HandleDrop(QObject* Watched, QEvent* Event) {
    const auto type = Event->type();
    // Only drag enter, drag move and drop are handled here; other events pass.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto* drop = static_cast<QDropEvent*>(Event);
    std::int32_t rack = 0, row = 0;
    // A drag that is no vial, or any drag during a run, is ignored yet consumed, so the view does
    // not act on it either.
    if (!ParseVialMime(drop->mimeData(), rack, row) || FModel.PgrmRunning()) {
        drop->ignore();
        return true;
    }
    // A vial may come in anywhere (over empty space, over the End row): Qt sends a widget that
    // ignores the enter nothing more of the drag, so the enter is taken and each move and the
    // drop say whether the row under the cursor may take the vial.
    if (type == QEvent::DragEnter) {
        drop->acceptProposedAction();
        return true;
    }
    const bool onPrime = Watched == asgPrime->viewport();
    QTableWidget& grid = onPrime ? *asgPrime : *asgProgList;
    // rowAt gives -1 over the empty space below the last row.
    const int target = grid.rowAt(drop->position().toPoint().y());
    // The prime grid takes a vial only on row 0, the program grid on any row but the End row: with
    // 5 rows, rows 0 to 3.
    const bool accept = onPrime ? target == 0 : target >= 0 && target < asgProgList->rowCount() - 1;
    // Only an accepted drop changes the program; the drop methods' result is not needed, since
    // acceptance is already decided.
    if (type == QEvent::Drop && accept)
        (void)(onPrime ? DropVialOnPrime(rack, row) : DropVialOnProgram(target, rack, row));
    if (accept)
        drop->acceptProposedAction();
    else
        drop->ignore();
    // Returning true keeps the grid's own drop handling out of it.
    return true;
}

void TfrmAutoCtrl::PageChanging(int Index) {
    // A switch during a run is undone; the signal blocker keeps the switch back from reaching
    // PageChanging again.
    if (Index != FShownPage && FModel.PgrmRunning()) {
        QSignalBlocker block(apcAuto);
        apcAuto->setCurrentIndex(FShownPage);  // no page switch while a program runs
        return;
    }
    FShownPage = Index;
    // Each entry to the program page rebuilds the model, the rack buttons and the grids.
    if (Index == 0) {
        FModel.Rebuild();
        FillRackChoice();
        ShowProgram();
    }
}

} // namespace pellion
