/*
 * Builds the manual-move dialog: a Sample tab for choosing an installed rack and a row, and an XYZ
 * tab with target coordinates, nudge buttons and a nudge step. Widgets write straight into the
 * model's fields or call its methods. The model's change callback runs ShowPosition, and the
 * mover's busy callback runs UpdateControls. SetLiquidHandler must be called after construction
 * and before exec: it creates the rack buttons, fills the rows, picks the starting tab and sets
 * the first enables.
 */
#include "fluidics/ui/FLiqHndlrGoto.h"

#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UQtText.h"
#include "fluidics/ui/UGuardedSlot.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Tab indexes in pcGoto, in the order the constructor adds the pages.
constexpr int SamplePage = 0, XyzPage = 1;
// Minimum height per rack radio button: three racks ask for 120 px, and none still asks for 40.
constexpr int RackItemHeight = 40;

struct TGotoNudge {
    TNudge Nudge;
    const char* Caption;
};
// MakeXyzPage pairs these as entries 2r and 2r+1 for grid row r: X gets Left/Right, Y gets
// Back/Forward and Z gets Up/Down.
constexpr TGotoNudge GotoNudges[] = {{TNudge::nLeft, "Left"}, {TNudge::nRight, "Right"}, {TNudge::nBack, "Back"},
                                     {TNudge::nForward, "Forward"}, {TNudge::nUp, "Up"}, {TNudge::nDown, "Down"}};

} // namespace

TfrmLiqHnldrGoto::TfrmLiqHnldrGoto(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QStringLiteral("Move probes manually"));
    auto* outer = new QVBoxLayout(this);
    pcGoto = new QTabWidget(this);
    pcGoto->addTab(MakeSamplePage(), QStringLiteral("Sample"));
    pcGoto->addTab(MakeXyzPage(), QStringLiteral("XYZ"));
    outer->addWidget(pcGoto);
    auto* buttons = new QHBoxLayout;
    btnMove = new TColorButton(QStringLiteral("Move"), this);
    btnClose = new TColorButton(QStringLiteral("Close"), this);
    btnClose->setToolTip(QStringLiteral("Close this window"));
    btnHelp = new TColorButton(QStringLiteral("Help"), this);
    btnHelp->setToolTip(QStringLiteral("Get help"));
    buttons->addWidget(btnMove);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    buttons->addWidget(btnHelp);
    outer->addLayout(buttons);
    connect(btnMove, &QPushButton::clicked, this, GuardedSlot([this] { MoveClicked(); }));
    connect(btnClose, &QPushButton::clicked, this, GuardedSlot([this] { accept(); }));
    connect(btnHelp, &QPushButton::clicked, this, GuardedSlot([] { UserPrompts().ShowHelp(0); }));
    connect(pcGoto, &QTabWidget::currentChanged, this, GuardedSlot([this] { UpdateControls(); }));
    FMover.SetOnBusyChanged([this](bool) { UpdateControls(); });
    FModel.SetOnChanged([this] { ShowPosition(); });
}

// The callbacks are cleared before the wait, so a finishing move cannot reach widgets being
// destroyed.
TfrmLiqHnldrGoto::~TfrmLiqHnldrGoto() {
    FMover.SetOnBusyChanged(nullptr);
    FModel.SetOnChanged(nullptr);
    FMover.WaitFinished();
}

QWidget* TfrmLiqHnldrGoto::MakeSamplePage() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    rgRack = new QGroupBox(QStringLiteral("Rack"), page);
    rgRack->setToolTip(QStringLiteral("Installed racks, choose which one to go to."));
    FRackLayout = new QVBoxLayout(rgRack);
    FRackButtons = new QButtonGroup(this);
    layout->addWidget(rgRack);
    auto* right = new QFormLayout;
    cbRows = new QComboBox(page);
    cbRows->setToolTip(QStringLiteral("Specify rack row for probe to move to."));
    right->addRow(QStringLiteral("Row"), cbRows);
    chbKeepProbesUp = new QCheckBox(QStringLiteral("Keep probes up"), page);
    chbKeepProbesUp->setChecked(true);
    chbKeepProbesUp->setToolTip(
        QStringLiteral("If checked, probes are move to Rack and Row but is not lowered downto the tubes."));
    right->addRow(chbKeepProbesUp);
    layout->addLayout(right);
    // Button ids are indexes into RackPositions, not position numbers. The row list is refilled
    // for the newly chosen rack.
    connect(FRackButtons, &QButtonGroup::idClicked, this, Guarded([this](int Id) {
        FModel.ChooseRack(Id);
        FillRows();
        UpdateControls();
    }));
    // The combo is 0-based and rows are 1-based, so index 2 chooses row 3.
    connect(cbRows, &QComboBox::currentIndexChanged, this, Guarded([this](int Index) { FModel.ChooseRow(Index + 1); }));
    connect(chbKeepProbesUp, &QCheckBox::toggled, this, Guarded([this](bool On) { FModel.KeepProbesUp = On; }));
    return page;
}

QWidget* TfrmLiqHnldrGoto::MakeXyzPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    // Grid row r holds the axis name, the target edit, the current-position label and two nudge
    // buttons, in columns 0 to 4.
    QLineEdit** edits[] = {&edtX, &edtY, &edtZ};
    QLabel** currents[] = {&lblCx, &lblCy, &lblCz};
    std::string* texts[] = {&FModel.XText, &FModel.YText, &FModel.ZText};
    const char* axes[] = {"X", "Y", "Z"};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(QString::fromUtf8(axes[r]), page), r, 0);
        *edits[r] = new QLineEdit(page);
        *currents[r] = new QLabel(page);
        grid->addWidget(*edits[r], r, 1);
        grid->addWidget(*currents[r], r, 2);
        for (int k = 0; k < 2; ++k) {
            const TGotoNudge& n = GotoNudges[2 * r + k];
            auto* b = new TColorButton(QString::fromUtf8(n.Caption), page);
            NudgeButtons[n.Nudge] = b;
            grid->addWidget(b, r, 3 + k);
            const TNudge nudge = n.Nudge;
            connect(b, &QPushButton::clicked, this, GuardedSlot([this, nudge] { FModel.Nudge(nudge); }));
        }
        std::string* text = texts[r];
        // textEdited fires only for user typing, not for setText, so ShowPosition's refresh does
        // not write back into the model. UpdateControls then re-evaluates XyzMoveEnabled.
        connect(*edits[r], &QLineEdit::textEdited, this, Guarded([this, text](const QString& Text) {
            *text = StdStr(Text);
            UpdateControls();
        }));
    }
    grid->addWidget(new QLabel(QStringLiteral("Nudge"), page), 3, 0);
    edtNudge = new QLineEdit(QStr(FModel.NudgeText), page);
    grid->addWidget(edtNudge, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("mm"), page), 3, 2);
    connect(edtNudge, &QLineEdit::textEdited, this, Guarded([this](const QString& Text) { FModel.NudgeText = StdStr(Text); }));
    return page;
}

void TfrmLiqHnldrGoto::SetLiquidHandler(TGX274LiqHndlr* LiqHndlr) {
    FModel.SetLiquidHandler(LiqHndlr);
    // Old radio buttons are taken out of the group before deletion, so a second call starts from
    // an empty group.
    for (QAbstractButton* b : FRackButtons->buttons()) {
        FRackButtons->removeButton(b);
        delete b;
    }
    const std::vector<std::int32_t>& positions = FModel.RackPositions();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        auto* radio = new QRadioButton(QString::number(positions[i]), rgRack);
        FRackLayout->addWidget(radio);
        FRackButtons->addButton(radio, int(i));
    }
    rgRack->setMinimumHeight(std::max<int>(RackItemHeight, RackItemHeight * int(positions.size())));
    // A negative chosen index leaves every radio unchecked.
    if (FModel.ChosenRackIndex() >= 0)
        FRackButtons->button(FModel.ChosenRackIndex())->setChecked(true);
    FillRows();
    pcGoto->setCurrentIndex(FModel.StartsOnXyzPage() ? XyzPage : SamplePage);
    ShowPosition();
}

void TfrmLiqHnldrGoto::FillRows() {
    // The blocker keeps clear, addItem and setCurrentIndex from reaching ChooseRow. Example:
    // RowCount 8 and ChosenRow 3 select index 2, shown as "3"; with no rows the index is -1.
    const QSignalBlocker block(cbRows);
    cbRows->clear();
    for (std::int32_t row = 1; row <= FModel.RowCount(); ++row)
        cbRows->addItem(QString::number(row));
    cbRows->setCurrentIndex(FModel.RowCount() > 0 ? FModel.ChosenRow() - 1 : -1);
}

// The edits and the current labels get the same model texts. A user's typing changes only the
// edits until the model next reports a change.
void TfrmLiqHnldrGoto::ShowPosition() {
    edtX->setText(QStr(FModel.XText));
    edtY->setText(QStr(FModel.YText));
    edtZ->setText(QStr(FModel.ZText));
    lblCx->setText(QStr(FModel.XText));
    lblCy->setText(QStr(FModel.YText));
    lblCz->setText(QStr(FModel.ZText));
    UpdateControls();
}

// The visible tab decides which model move runs.
void TfrmLiqHnldrGoto::MoveClicked() {
    if (pcGoto->currentIndex() == SamplePage)
        FModel.MoveToSample();
    else
        FModel.MoveToXyz();
}

// Move follows the model's enable for the visible tab. Nudges need an idle mover and a liquid
// handler. Close and the tabs lock while busy, and Help stays usable.
void TfrmLiqHnldrGoto::UpdateControls() {
    const bool idle = !FMover.Busy();
    btnMove->setEnabled(pcGoto->currentIndex() == SamplePage ? FModel.SampleMoveEnabled() : FModel.XyzMoveEnabled());
    for (auto& [nudge, button] : NudgeButtons)
        button->setEnabled(idle && FModel.LiquidHandler());
    btnClose->setEnabled(idle);
    pcGoto->setEnabled(idle);
}

// Accept and reject both end here, so closing blocks until the running move finishes.
void TfrmLiqHnldrGoto::done(int Result) {
    FMover.WaitFinished();
    QDialog::done(Result);
}

} // namespace pellion
