/*
 * Builds the liquid-handler control panel: a three-row rack grid whose cells are edited through
 * TRacksDelegate, a read-only probe-to-sensor volume with a Change button, and the arm buttons.
 * Handlers fetch the liquid handler from CurrentLiqHndlr on each call and mostly skip their work
 * when it is null. Grid editors pass their result to ChooseRackType or EnterElevation, which
 * change the liquid handler and redraw the grid from it. Homing and connecting run through FMover;
 * its busy callback and a 250 ms timer both re-run UpdateControls to refresh the enables, the
 * volume and the status bar.
 */
#include "fluidics/ui/FLiqHndlrCtrlPanel.h"

#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UQtText.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/ULiqHndlrPanelRules.h"
#include "fluidics/ui/FEditLiqHndlrVol.h"
#include "fluidics/ui/FLiqHndlrCalibration.h"
#include "fluidics/ui/FLiqHndlrGoto.h"
#include "fluidics/ui/UGuardedSlot.h"
#include "fluidics/ui/UStatusPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Grid row indexes. Column 0 holds the headings, and column n is rack position n, for n from 1 to
// MaxRackCount.
constexpr int RowPos = 0, RowType = 1, RowElevation = 2;
// Period of the timer that re-runs UpdateControls, so the enables, the volume and the status are
// re-read four times a second even when nothing on this panel changes them.
constexpr int RacksUpdateIntervalMs = 250;

// The racks grid's editors: a list of the supported racks in row 1, an editable list of the
// rack's elevation texts in row 2; closing either goes to the panel.
class TRacksDelegate : public QStyledItemDelegate {
public:
    explicit TRacksDelegate(TfrmLiqHnldrCtrlPnl& Panel) : QStyledItemDelegate(&Panel), FPanel(Panel) {}

    // No editor opens without a liquid handler, on the heading column, on the Pos row, or on an
    // elevation cell whose position has no rack installed.
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& Index) const override {
        TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
        if (!liqHndlr || Index.column() < 1)
            return nullptr;
        auto* combo = new QComboBox(Parent);
        if (Index.row() == RowType) {
            combo->setMaxVisibleItems(8);
            for (const std::string& name : liqHndlr->SupportedRacks())
                combo->addItem(QStr(name));
        } else if (Index.row() == RowElevation) {
            if (!liqHndlr->Racks().GetRack(Index.column()))
                return nullptr;
            combo->setEditable(true);
            for (const std::string& text : ElevationChoices(*liqHndlr, Index.column()))
                combo->addItem(QStr(text));
        } else {
            delete combo;
            return nullptr;
        }
        return combo;
    }
    // The read-only rack list selects the entry matching the cell text, falling back to entry 0
    // when findText returns -1, for example on an empty cell. The editable elevation list just
    // takes the text.
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
        auto* combo = static_cast<QComboBox*>(Editor);
        const QString shown = Index.data().toString();
        if (combo->isEditable())
            combo->setEditText(shown);
        else
            combo->setCurrentIndex(std::max(0, combo->findText(shown)));
    }
    // The item model is left untouched: the panel changes the liquid handler and ShowRacks writes
    // the cells back, so a rejected entry reverts to the stored value. The column is the rack
    // position, and on the type row the combo index is the index into SupportedRacks.
    void setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex& Index) const override {
        auto* combo = static_cast<QComboBox*>(Editor);
        const std::int32_t position = Index.column();
        RunGuarded([&] {
            if (Index.row() == RowType)
                FPanel.ChooseRackType(position, combo->currentIndex());
            else
                FPanel.EnterElevation(position, StdStr(combo->currentText()));
        });
    }

private:
    TfrmLiqHnldrCtrlPnl& FPanel;
};

} // namespace

TfrmLiqHnldrCtrlPnl::TfrmLiqHnldrCtrlPnl(QWidget* Parent) : QWidget(Parent) {
    setWindowTitle(QStringLiteral("Liquid handler control panel"));
    auto* outer = new QVBoxLayout(this);

    auto* config = new QGroupBox(QStringLiteral("Configuration"), this);
    auto* configLayout = new QVBoxLayout(config);
    auto* racksBox = new QGroupBox(QStringLiteral("Installed racks"), config);
    auto* racksLayout = new QVBoxLayout(racksBox);
    asgRacks = new QTableWidget(3, 1 + TGX274LiqHndlr::MaxRackCount, racksBox);
    asgRacks->horizontalHeader()->setVisible(false);
    asgRacks->verticalHeader()->setVisible(false);
    asgRacks->setItemDelegate(new TRacksDelegate(*this));
    // AllEditTriggers opens an editor on any click or key. Cells without ItemIsEditable (the
    // headings and the Pos row) and the delegate's null editors keep the rest read-only.
    asgRacks->setEditTriggers(QAbstractItemView::AllEditTriggers);
    const char* rowNames[] = {"Pos", "Rack", "Vial elevation"};
    for (int row = 0; row < 3; ++row) {
        auto* head = new QTableWidgetItem(QString::fromUtf8(rowNames[row]));
        head->setFlags(Qt::ItemIsEnabled);
        head->setToolTip(QStr(RackGridHint(row)));
        asgRacks->setItem(row, 0, head);
        for (int col = 1; col <= TGX274LiqHndlr::MaxRackCount; ++col) {
            auto* cell = new QTableWidgetItem(row == RowPos ? QString::number(col) : QString());
            cell->setFlags(row == RowPos ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            cell->setToolTip(QStr(RackGridHint(row)));
            asgRacks->setItem(row, col, cell);
        }
    }
    asgRacks->setColumnWidth(0, 105);
    for (int col = 1; col <= TGX274LiqHndlr::MaxRackCount; ++col)
        asgRacks->setColumnWidth(col, 48);
    // Every row always shows: the grid's height keeps room for the horizontal scroll bar that a
    // narrow window gives it, so the bar never takes a row's place.
    asgRacks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Example: with 30 px rows, a 1 px frame and a 17 px scroll bar hint, the height is 90 + 2 +
    // 17 = 109 px.
    const int frame = 2 * asgRacks->frameWidth();
    asgRacks->setFixedHeight(asgRacks->rowHeight(0) * 3 + frame + asgRacks->horizontalScrollBar()->sizeHint().height());
    racksLayout->addWidget(asgRacks);
    configLayout->addWidget(racksBox);

    auto* volBox = new QGroupBox(QStringLiteral("Probe to sensor volume (ul)"), config);
    volBox->setToolTip(QStringLiteral("The volume from tip of a probe to sensor. This volume is used to calculate when "
                                      "sample reaches sensor. "));
    auto* volLayout = new QHBoxLayout(volBox);
    edtProbeToSensorVol = new QLineEdit(volBox);
    edtProbeToSensorVol->setReadOnly(true);
    btnChangeVol = new TColorButton(QStringLiteral("Change..."), volBox);
    btnChangeVol->setToolTip(QStringLiteral("Estimate volume from instrument configuration"));
    volLayout->addWidget(edtProbeToSensorVol);
    volLayout->addWidget(btnChangeVol);
    configLayout->addWidget(volBox);
    outer->addWidget(config);

    grpArm = new QGroupBox(QStringLiteral("Arm (probe tip) position"), this);
    auto* armLayout = new QHBoxLayout(grpArm);
    btnHome = new TColorButton(QStringLiteral("Home arm"), grpArm);
    btnHome->setToolTip(QStringLiteral("Move arm to its home position"));
    btnCalibrate = new TColorButton(QStringLiteral("Calibrate..."), grpArm);
    btnCalibrate->setToolTip(QStringLiteral("Calibrate arm XYZ offsets"));
    btnGoto = new TColorButton(QStringLiteral("Goto..."), grpArm);
    btnGoto->setToolTip(QStringLiteral("Manually make arm move to a position"));
    for (QWidget* b : {static_cast<QWidget*>(btnHome), static_cast<QWidget*>(btnCalibrate), static_cast<QWidget*>(btnGoto)})
        armLayout->addWidget(b);
    outer->addWidget(grpArm);

    // These three widgets are laid out but hidden. btnConnect still gets its click handler, and
    // UpdateControls still sets its caption and enabled state.
    auto* hidden = new QHBoxLayout;
    btnLowLevel = new TColorButton(QStringLiteral("Low level..."), this);
    chbSimulate = new QCheckBox(QStringLiteral("Simulate"), this);
    btnConnect = new TColorButton(QStringLiteral("Connect"), this);
    for (QWidget* w : {static_cast<QWidget*>(btnLowLevel), static_cast<QWidget*>(chbSimulate), static_cast<QWidget*>(btnConnect)}) {
        hidden->addWidget(w);
        w->hide();
    }
    outer->addLayout(hidden);
    outer->addStretch();
    StatusBar1 = new TStatusPanel(this);
    outer->addWidget(StatusBar1);

    connect(btnChangeVol, &QPushButton::clicked, this, GuardedSlot([this] { ChangeVolClicked(); }));
    connect(btnHome, &QPushButton::clicked, this, GuardedSlot([this] { HomeClicked(); }));
    connect(btnCalibrate, &QPushButton::clicked, this, GuardedSlot([this] { CalibrateClicked(); }));
    connect(btnGoto, &QPushButton::clicked, this, GuardedSlot([this] { GotoClicked(); }));
    connect(btnConnect, &QPushButton::clicked, this, GuardedSlot([this] { ConnectClicked(); }));
    // Busy changes and timer ticks both lead to UpdateControls, which disables the arm buttons
    // while a move runs.
    FMover.SetOnBusyChanged([this](bool) { UpdateControls(); });
    FUpdateTimer = new QTimer(this);
    connect(FUpdateTimer, &QTimer::timeout, this, GuardedSlot([this] { UpdateControls(); }));
    FUpdateTimer->start(RacksUpdateIntervalMs);
    ShowRacks();
    UpdateControls();
}

// Clearing the callback before the wait keeps a finishing move from calling UpdateControls on a
// panel being destroyed.
TfrmLiqHnldrCtrlPnl::~TfrmLiqHnldrCtrlPnl() {
    FMover.SetOnBusyChanged(nullptr);
    FMover.WaitFinished();
}

// SetRack takes the type index first and the position second. The grid is redrawn either way; with
// no liquid handler ShowRacks returns at once and the cells keep their old text.
void TfrmLiqHnldrCtrlPnl::ChooseRackType(std::int32_t Position, std::int32_t TypeIndex) {
    if (TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr())
        liqHndlr->SetRack(TypeIndex, Position);
    ShowRacks();
}

// Beeps when there is no liquid handler or ApplyElevationText rejects the text. The redraw then
// replaces the typed text with the stored elevation. Returns whether the text was taken.
bool TfrmLiqHnldrCtrlPnl::EnterElevation(std::int32_t Position, const std::string& Text) {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    const bool taken = liqHndlr && ApplyElevationText(*liqHndlr, Position, Text);
    if (!taken)
        Beep();
    ShowRacks();
    return taken;
}

// Only the Rack and Vial elevation rows are rewritten; the Pos row keeps the numbers set in the
// constructor.
void TfrmLiqHnldrCtrlPnl::ShowRacks() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr)
        return;
    for (int pos = 1; pos <= TGX274LiqHndlr::MaxRackCount; ++pos) {
        asgRacks->item(RowType, pos)->setText(QStr(RackTypeCellText(*liqHndlr, pos)));
        asgRacks->item(RowElevation, pos)->setText(QStr(ElevationCellText(*liqHndlr, pos)));
    }
}

// The arm buttons need both the rules' enable and an idle mover, while Connect follows the rules
// alone, so it stays usable during a move. The volume text is refreshed only when a liquid handler
// exists; the status bar is set even when it is null.
void TfrmLiqHnldrCtrlPnl::UpdateControls() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    const TLiqHndlrCtrlEnables e = LiqHndlrCtrlEnables(liqHndlr);
    const bool idle = !FMover.Busy();
    btnHome->setEnabled(e.HomeArm && idle);
    btnCalibrate->setEnabled(e.Calibrate && idle);
    btnGoto->setEnabled(e.Goto && idle);
    btnConnect->setEnabled(e.Connect);
    btnConnect->setText(QStr(e.ConnectCaption));
    grpArm->setToolTip(e.NotConnectedHint ? QStringLiteral("Buttons are disabled because liquid handler is not connected")
                                          : QString());
    if (liqHndlr)
        edtProbeToSensorVol->setText(QStr(ProbeToSensorText(*liqHndlr)));
    StatusBar1->SetStatus(LiqHndlrStatus(liqHndlr));
}

// The dialog is modal. UpdateControls runs right after it closes so the new volume shows without
// waiting for the next timer tick.
void TfrmLiqHnldrCtrlPnl::ChangeVolClicked() {
    if (TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr()) {
        TfrmEditLiqHndlrVol dialog(*liqHndlr, this);
        dialog.exec();
    }
    UpdateControls();
}

void TfrmLiqHnldrCtrlPnl::HomeClicked() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr)
        return;
    // The home move runs through FMover with its stop token, and the busy callback disables the
    // arm buttons until it ends. The raw pointer is captured, so the liquid handler must outlive
    // the move; the destructor's wait bounds how long that is.
    FMover.Start([liqHndlr](std::stop_token Stop) { liqHndlr->GoHome(Stop); });
}

void TfrmLiqHnldrCtrlPnl::CalibrateClicked() {
    if (TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr()) {
        // Modal: the panel takes no clicks until the calibration window closes.
        TfrmLiqHnldrCalib dialog(*liqHndlr, this);
        dialog.exec();
    }
}

void TfrmLiqHnldrCtrlPnl::GotoClicked() {
    // The window opens even when CurrentLiqHndlr returns null; the Goto window is then given a
    // null handler.
    TfrmLiqHnldrGoto dialog(this);
    dialog.SetLiquidHandler(CurrentLiqHndlr());
    dialog.exec();
}

void TfrmLiqHnldrCtrlPnl::ConnectClicked() {
    TGX274LiqHndlr* liqHndlr = CurrentLiqHndlr();
    if (!liqHndlr)
        return;
    // The shared_ptr keeps the Connect result alive for both lambdas. The first stores it; the
    // second reads it after the queued work and reports success or failure according to
    // ConnectSucceeded.
    auto result = std::make_shared<std::int32_t>(0);
    FMover.Queue([liqHndlr, result](std::stop_token) { *result = liqHndlr->Connect(); },
                 [this, result] {
                     if (ConnectSucceeded(*result))
                         ShowInformation(LiqHndlrConnectText(*result));
                     else
                         ShowError(LiqHndlrConnectText(*result));
                     UpdateControls();
                 });
}

} // namespace pellion
