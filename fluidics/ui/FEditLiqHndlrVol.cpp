/*
 * Two dialogs over a liquid handler. The first loads its probe-to-sensor volume settings with
 * VolFormOf, fills in a total volume on Calculate through CalculateTotalVol, and writes back to
 * the handler only on OK through ApplyVolForm. On any error it shows the message and stays open.
 * The second lets the user pick a rinse rack and row, keeping the choice in FModel and rebuilding
 * the row list each time the rack changes.
 */
#include "fluidics/ui/FEditLiqHndlrVol.h"

#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UQtText.h"
#include "fluidics/ui/UGuardedSlot.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace pellion {

namespace {

// Editable combos take typed values that are not in Items, which the tube sizes need; a null Hint
// leaves the combo without a tool tip.
QComboBox* VolCombo(const TStringArray& Items, bool Editable, const char* Hint, QWidget* Parent) {
    auto* combo = new QComboBox(Parent);
    combo->setEditable(Editable);
    for (const std::string& item : Items)
        combo->addItem(QStr(item));
    if (Hint)
        combo->setToolTip(QString::fromUtf8(Hint));
    return combo;
}

} // namespace

TfrmEditLiqHndlrVol::TfrmEditLiqHndlrVol(TGX274LiqHndlr& LiqHndlr, QWidget* Parent)
    : QDialog(Parent), FLiqHndlr(LiqHndlr) {
    setWindowTitle(QStringLiteral("Probe to sensor volume"));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cbProbe = VolCombo(ProbeTypeItems(), false, "Probe tips installed on the liquid handler", this);
    cbModule = VolCombo(ModuleTypeItems(), false, nullptr, this);
    cbTubeID = VolCombo(TubeIDItems(), true, "Inner diameter of the tube from probe to module", this);
    cbTubeLength = VolCombo(TubeLengthItems(), true, "Length of the tube from probe to module", this);
    form->addRow(QStringLiteral("Probe type"), cbProbe);
    form->addRow(QStringLiteral("Module"), cbModule);
    form->addRow(QStringLiteral("Tube ID (mm)"), cbTubeID);
    form->addRow(QStringLiteral("Tube length (mm)"), cbTubeLength);
    btnCalculate = new TColorButton(QStringLiteral("Calculate"), this);
    btnCalculate->setToolTip(
        QStringLiteral("Calculate new volume based on configuration. Result is entered in the edit box below."));
    form->addRow(btnCalculate);
    edtTotalVol = new QLineEdit(this);
    edtTotalVol->setToolTip(QStringLiteral("Enter new volume or click Calculate"));
    form->addRow(QStringLiteral("Total volume (ul)"), edtTotalVol);
    outer->addLayout(form);
    auto* buttons = new QHBoxLayout;
    btnOK = new TColorButton(QStringLiteral("OK"), this);
    btnCancel = new TColorButton(QStringLiteral("Cancel"), this);
    btnHelp = new TColorButton(QStringLiteral("Help"), this);
    buttons->addStretch();
    for (QWidget* b : {static_cast<QWidget*>(btnOK), static_cast<QWidget*>(btnCancel), static_cast<QWidget*>(btnHelp)})
        buttons->addWidget(b);
    outer->addLayout(buttons);

    // Editable combos get setEditText, so a stored tube size that is missing from the item list
    // still shows as it is.
    const TLiqHndlrVolForm shown = VolFormOf(FLiqHndlr);
    cbProbe->setCurrentIndex(shown.Probe);
    cbModule->setCurrentIndex(shown.Module);
    cbTubeID->setEditText(QStr(shown.TubeID));
    cbTubeLength->setEditText(QStr(shown.TubeLength));
    edtTotalVol->setText(QStr(shown.TotalVol));

    connect(btnCalculate, &QPushButton::clicked, this, GuardedSlot([this] { CalculateClicked(); }));
    connect(btnOK, &QPushButton::clicked, this, GuardedSlot([this] { OkClicked(); }));
    connect(btnCancel, &QPushButton::clicked, this, GuardedSlot([this] { reject(); }));
    connect(btnHelp, &QPushButton::clicked, this, GuardedSlot([] { UserPrompts().ShowHelp(TLiqHndlrVolForm::HelpContext); }));
}

// Takes the controls' raw text with no checks; CalculateTotalVol and ApplyVolForm judge whether it
// is valid.
TLiqHndlrVolForm TfrmEditLiqHndlrVol::Form() const {
    TLiqHndlrVolForm form;
    form.Probe = cbProbe->currentIndex();
    form.Module = cbModule->currentIndex();
    form.TubeID = StdStr(cbTubeID->currentText());
    form.TubeLength = StdStr(cbTubeLength->currentText());
    form.TotalVol = StdStr(edtTotalVol->text());
    return form;
}

// On failure the total volume box keeps its old text; on success only TotalVol is copied back, and
// the other fields stay as the user typed them.
void TfrmEditLiqHndlrVol::CalculateClicked() {
    TLiqHndlrVolForm form = Form();
    std::string error;
    if (!CalculateTotalVol(form, error)) {
        ShowError(error);
        return;
    }
    edtTotalVol->setText(QStr(form.TotalVol));
}

// The handler changes only through ApplyVolForm, and accept runs only after it succeeds, so a
// rejected value keeps the dialog open for correction.
void TfrmEditLiqHndlrVol::OkClicked() {
    std::string error;
    if (!ApplyVolForm(FLiqHndlr, Form(), error)) {
        ShowError(error);
        return;
    }
    accept();
}

// The handler is taken as const; the rack and row choice is kept in FModel, for the caller to read
// after accept.
TfrmSetRinsePos::TfrmSetRinsePos(const TGX274LiqHndlr& LiqHndlr, QWidget* Parent) : QDialog(Parent), FModel(LiqHndlr) {
    setWindowTitle(QStringLiteral("Select rinse position"));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cbRack = new QComboBox(this);
    for (std::int32_t pos : FModel.RackPositions())
        cbRack->addItem(QString::number(pos));
    // The rack index is set before the signals are connected, so this first selection does not go
    // to ChooseRack.
    cbRack->setCurrentIndex(FModel.RackIndex());
    cbRow = new QComboBox(this);
    form->addRow(QStringLiteral("Rack"), cbRack);
    form->addRow(QStringLiteral("Row"), cbRow);
    outer->addLayout(form);
    auto* buttons = new QHBoxLayout;
    btnOK = new TColorButton(QStringLiteral("OK"), this);
    btnCancel = new TColorButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    FillRows();
    // ChooseRack has to run before FillRows, because the row count and the selected row come from
    // the chosen rack.
    connect(cbRack, &QComboBox::currentIndexChanged, this, Guarded([this](int Index) {
        FModel.ChooseRack(Index);
        FillRows();
    }));
    connect(cbRow, &QComboBox::currentIndexChanged, this, Guarded([this](int Index) { FModel.ChooseRow(Index); }));
    connect(btnOK, &QPushButton::clicked, this, GuardedSlot([this] { accept(); }));
    connect(btnCancel, &QPushButton::clicked, this, GuardedSlot([this] { reject(); }));
}

void TfrmSetRinsePos::FillRows() {
    // Without the blocker, clear and setCurrentIndex would emit currentIndexChanged and pass a
    // passing index such as -1 to ChooseRow, replacing the model's row before RowIndex is read.
    const QSignalBlocker block(cbRow);
    cbRow->clear();
    // Rows are listed from 1, so combo index 0 shows row "1" and index i shows row i+1.
    for (std::int32_t row = 1; row <= FModel.RowCount(); ++row)
        cbRow->addItem(QString::number(row));
    cbRow->setCurrentIndex(FModel.RowIndex());
}

} // namespace pellion
