/*
 * Builds the arm calibration dialog as two tabs, Setup and Calibration, over a TLiqHndlrCalibModel
 * that is handed the window's own TLiqHndlrMover. Clicks go to the model. The model's change
 * callback repaints the offset labels, and the mover's busy callback re-runs UpdateControls. That
 * disables Set and start, Save, the move to the calibration site, Close and tab switching while a
 * move runs. The Calibration tab stays hidden until SetAndStart succeeds, and is hidden again
 * whenever the user returns to Setup.
 */
#include "fluidics/ui/FLiqHndlrCalibration.h"

#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UQtText.h"
#include "fluidics/ui/UGuardedSlot.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pellion {

namespace {

constexpr int SetupPage = 0, CalibrationPage = 1;  // of the calibration window

struct TNudgeButton {
    TNudge Nudge;
    const char* Caption;
    const char* Hint;
};
// MakeCalibrationPage reads this table in pairs: entries 2r and 2r+1 go on grid row r+1, so X gets
// Left/Right, Y gets Back/Forward and Z gets Up/Down. Reordering the table moves buttons onto
// other axes.
constexpr TNudgeButton NudgeButtonTable[] = {
    {TNudge::nLeft, "Left", "Nudge arm left"},
    {TNudge::nRight, "Right", "Nudge arm right"},
    {TNudge::nBack, "Back", "Nudge arm backwards (towards back side of liquid handler)"},
    {TNudge::nForward, "Forward", "Nudge arm forward (towards front of liquid handler)"},
    {TNudge::nUp, "Up", "Nudge arm up"},
    {TNudge::nDown, "Down", "Nudge arm down"},
};

TColorButton* CalibButton(const char* Caption, const char* Hint, QWidget* Parent) {
    auto* button = new TColorButton(QString::fromUtf8(Caption), Parent);
    if (Hint)
        button->setToolTip(QString::fromUtf8(Hint));
    return button;
}

} // namespace

TfrmLiqHnldrCalib::TfrmLiqHnldrCalib(TGX274LiqHndlr& LiqHndlr, QWidget* Parent)
    : QDialog(Parent), FModel(LiqHndlr, FMover) {
    setWindowTitle(QStringLiteral("Liquid handler arm (probe tip) calibration"));
    auto* outer = new QVBoxLayout(this);
    pcCalib = new QTabWidget(this);
    pcCalib->addTab(MakeSetupPage(), QStringLiteral("Setup"));
    pcCalib->addTab(MakeCalibrationPage(), QStringLiteral("Calibration"));
    outer->addWidget(pcCalib);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnClose = CalibButton("Close", "Home arm and close this window", this);
    btnHelp = CalibButton("Help", nullptr, this);
    buttons->addWidget(btnClose);
    buttons->addWidget(btnHelp);
    outer->addLayout(buttons);

    // Only a switch back to Setup does anything: the model gets ShowSetup and the Calibration tab
    // is hidden, so reaching it again needs Set and start.
    connect(pcCalib, &QTabWidget::currentChanged, this, GuardedSlot([this] {
        if (pcCalib->currentIndex() == SetupPage) {
            FModel.ShowSetup();
            ShowCalibrationPage(false);
        }
    }));
    // The dialog is accepted only when the model calls back, so the model decides whether and when
    // the window closes.
    connect(btnClose, &QPushButton::clicked, this, GuardedSlot([this] { FModel.Close([this] { accept(); }); }));
    connect(btnHelp, &QPushButton::clicked, this,
            GuardedSlot([] { UserPrompts().ShowHelp(TLiqHndlrCalibModel::HelpContext); }));
    FMover.SetOnBusyChanged([this](bool) { UpdateControls(); });
    FModel.SetOnChanged([this] { ShowOffsets(); });
    // These calls run after both pages exist because they reach widgets created by MakeSetupPage
    // and MakeCalibrationPage.
    ShowCalibrationPage(false);
    ShowOffsets();
    UpdateControls();
}

// The callbacks are cleared before the wait, so a move that ends during destruction cannot call
// UpdateControls or ShowOffsets on widgets being torn down.
TfrmLiqHnldrCalib::~TfrmLiqHnldrCalib() {
    FMover.SetOnBusyChanged(nullptr);
    FModel.SetOnChanged(nullptr);
    FMover.WaitFinished();
}

QWidget* TfrmLiqHnldrCalib::MakeSetupPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    cbClampHeight = new QComboBox(page);
    cbClampHeight->setEditable(true);
    for (const std::string& item : TLiqHndlrCalibModel::ClampHeightItems())
        cbClampHeight->addItem(QStr(item));
    cbClampHeight->setEditText(QStr(FModel.ClampHeightText()));
    form->addRow(QStringLiteral("Clamp height (mm)"), cbClampHeight);
    cbOffsetTool = new QComboBox(page);
    for (const std::string& item : TLiqHndlrCalibModel::OffsetToolItems())
        cbOffsetTool->addItem(QStr(item));
    // No tool is chosen at first (index -1). That index is what SetAndStartEnabled and SetAndStart
    // receive until the user picks a tool.
    cbOffsetTool->setCurrentIndex(-1);
    form->addRow(QStringLiteral("Offset tool"), cbOffsetTool);
    btnSetAndStart = CalibButton("Set and start", "Store clamp height and move to calibration position", page);
    form->addRow(btnSetAndStart);
    connect(cbClampHeight, &QComboBox::editTextChanged, this, GuardedSlot([this] { UpdateControls(); }));
    connect(cbOffsetTool, &QComboBox::currentIndexChanged, this, GuardedSlot([this] { UpdateControls(); }));
    // The typed clamp text and the tool index go to the model; only a true result reveals the
    // Calibration tab and switches to it.
    connect(btnSetAndStart, &QPushButton::clicked, this, GuardedSlot([this] {
        if (FModel.SetAndStart(StdStr(cbClampHeight->currentText()), cbOffsetTool->currentIndex()))
            ShowCalibrationPage(true);
    }));
    return page;
}

QWidget* TfrmLiqHnldrCalib::MakeCalibrationPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    tcOffsetType = new QTabBar(page);
    tcOffsetType->addTab(QStringLiteral("X-Y"));
    tcOffsetType->addTab(QStringLiteral("Z"));
    layout->addWidget(tcOffsetType);
    auto* offsets = new QGroupBox(QStringLiteral("Arm offsets (mm)"), page);
    auto* grid = new QGridLayout(offsets);
    // Column 0 holds the axis name, columns 1 and 2 the pair of nudge buttons under one "Nudge"
    // heading, column 3 the new offset and column 4 the current offset. Row 0 holds the headings;
    // rows 1 to 3 are X, Y and Z.
    const char* heads[] = {"", "Nudge", "", "New", "Current"};
    for (int c = 0; c < 5; ++c)
        grid->addWidget(new QLabel(QString::fromUtf8(heads[c]), offsets), 0, c);
    QLabel** news[] = {&lblNx, &lblNy, &lblNz};
    QLabel** currents[] = {&lblCx, &lblCy, &lblCz};
    const char* axes[] = {"X", "Y", "Z"};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(QString::fromUtf8(axes[r]), offsets), r + 1, 0);
        for (int k = 0; k < 2; ++k) {
            const TNudgeButton& n = NudgeButtonTable[2 * r + k];
            TColorButton* b = CalibButton(n.Caption, n.Hint, offsets);
            NudgeButtons[n.Nudge] = b;
            grid->addWidget(b, r + 1, 1 + k);
            // Example: r = 1, k = 1 reads table entry 3, so the Y row's second button is Forward,
            // and its lambda holds nForward by value.
            const TNudge nudge = n.Nudge;
            connect(b, &QPushButton::clicked, this, GuardedSlot([this, nudge] { FModel.Nudge(nudge); }));
        }
        *news[r] = new QLabel(offsets);
        *currents[r] = new QLabel(offsets);
        grid->addWidget(*news[r], r + 1, 3);
        grid->addWidget(*currents[r], r + 1, 4);
    }
    layout->addWidget(offsets);
    auto* row = new QHBoxLayout;
    btnSave = CalibButton("Save", nullptr, page);
    btnMoveToCalibSite = CalibButton("Move to calib site", "Move arm to calibration site", page);
    row->addWidget(btnSave);
    row->addWidget(btnMoveToCalibSite);
    layout->addLayout(row);
    connect(btnSave, &QPushButton::clicked, this, GuardedSlot([this] { FModel.Save(); }));
    connect(btnMoveToCalibSite, &QPushButton::clicked, this, GuardedSlot([this] { FModel.MoveToCalibSite(); }));
    // Tab 0 is X-Y and any other index is Z. Labels and enables are refreshed at once because
    // ShowOffsets hides the new-offset labels of the other axis group.
    connect(tcOffsetType, &QTabBar::currentChanged, this, Guarded([this](int Index) {
        FModel.ChangeTab(Index == 0 ? TLiqHndlrCalibModel::ctXY : TLiqHndlrCalibModel::ctZ);
        ShowOffsets();
        UpdateControls();
    }));
    return page;
}

// Hiding the tab takes it off the tab bar; showing it also makes it current, so a successful
// SetAndStart lands the user on it.
void TfrmLiqHnldrCalib::ShowCalibrationPage(bool Show) {
    pcCalib->setTabVisible(CalibrationPage, Show);
    if (Show)
        pcCalib->setCurrentIndex(CalibrationPage);
}

void TfrmLiqHnldrCalib::ShowOffsets() {
    const TArmPoint& n = FModel.NewOffsets();
    const TArmPoint& c = FModel.CurrentOffsets();
    lblNx->setText(QStr(MmText(n.X)));
    lblNy->setText(QStr(MmText(n.Y)));
    lblNz->setText(QStr(MmText(n.Z)));
    lblCx->setText(QStr(MmText(c.X)));
    lblCy->setText(QStr(MmText(c.Y)));
    lblCz->setText(QStr(MmText(c.Z)));
    // On X-Y only the new X and Y offsets show, and on Z only the new Z; the current offsets stay
    // visible on both.
    const bool xy = FModel.Tab() == TLiqHndlrCalibModel::ctXY;
    lblNx->setVisible(xy);
    lblNy->setVisible(xy);
    lblNz->setVisible(!xy);
}

// Each nudge button follows only the model's NudgeEnabled. Set and start also needs
// SetAndStartEnabled to accept the clamp text and tool index. Help is not touched and stays
// enabled during a move.
void TfrmLiqHnldrCalib::UpdateControls() {
    const bool idle = !FMover.Busy();
    btnSetAndStart->setEnabled(
        idle && TLiqHndlrCalibModel::SetAndStartEnabled(StdStr(cbClampHeight->currentText()), cbOffsetTool->currentIndex()));
    for (auto& [nudge, button] : NudgeButtons)
        button->setEnabled(FModel.NudgeEnabled(nudge));
    btnSave->setEnabled(idle);
    btnMoveToCalibSite->setEnabled(idle);
    btnClose->setEnabled(idle);
    pcCalib->setEnabled(idle);
    tcOffsetType->setEnabled(idle);
}

// Accept and reject both end here, so closing blocks until the running move finishes before exec
// returns.
void TfrmLiqHnldrCalib::done(int Result) {
    FMover.WaitFinished();
    QDialog::done(Result);
}

} // namespace pellion
