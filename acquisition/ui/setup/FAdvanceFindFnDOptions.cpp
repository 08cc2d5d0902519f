/*
 * Builds the advanced find resonance settings dialog over a TAdvanceFindFnDOptionsModel. The
 * constructor builds the controls, fills them from the model and centres the dialog on its parent.
 * OK copies the controls back into the model and closes with mrOk only when the model's Ok()
 * accepts the values. Cancel and Escape close with mrCancel, and Help opens the model's help
 * context. Without a current container, a note is shown and OK stays disabled.
 */
#include "acquisition/ui/setup/FAdvanceFindFnDOptions.h"

#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UDialogButtons.h"
#include "common/ui/UDialogPlacement.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UPredicateValidator.h"
#include "common/ui/UQtText.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

namespace {

using TFindModel = TAdvanceFindFnDOptionsModel;

// Each edit is checked while typing against the given model predicate.
TAdvEditEx* HintedEdit(QWidget* Parent, const char* Hint, TTextRule Rule) {
    auto* edit = new TAdvEditEx(Parent);
    edit->SetOfficeHint({"", {Hint}});
    ValidateWhileTyping(*edit, std::move(Rule));
    return edit;
}

// A row of the grid: the label, the edit and its unit.
void AddRow(QGridLayout& Grid, QWidget* Parent, const char* Label, QWidget* Edit, const char* Unit) {
    const int row = Grid.rowCount();
    Grid.addWidget(new QLabel(QString::fromUtf8(Label), Parent), row, 0);
    Grid.addWidget(Edit, row, 1);
    // Without a unit the row has no label in column 2, as for "Average".
    if (Unit)
        Grid.addWidget(new QLabel(QString::fromUtf8(Unit), Parent), row, 2);
}

} // namespace

TfrmAdvanceFindFnDOptions::TfrmAdvanceFindFnDOptions(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QStringLiteral("Advanced find resonance settings"));
    BuildControls();
    ModelToControls();
    CentreOnWidget(*this, Parent);
}

void TfrmAdvanceFindFnDOptions::BuildControls() {
    rgInitialResonanceEstimate = new TAdvOfficeRadioGroupEx(this);
    rgInitialResonanceEstimate->setTitle(QStringLiteral("Initial resonance estimate"));
    for (const std::string& item : TFindModel::InitialResonanceEstimateItems())
        rgInitialResonanceEstimate->AddItem(QStr(item));
    rgInitialResonanceEstimate->SetOfficeHint({"", {"How the initial resonance should be selected from the sweep."}});

    aedMaxDecayDeviation = HintedEdit(this, "Limit for an acceptable decay curve fit", TFindModel::IsValidMaxDecayDeviation);
    auto* sweep = new QGroupBox(QStringLiteral("Frequency sweep"), this);
    aedtDefaultSweepRange = HintedEdit(sweep, "Size of frequency range to sweep", TFindModel::IsValidDefaultSweepRange);
    aedtMaxSweepStep = HintedEdit(sweep, "Maximum allowable sweep step", TFindModel::IsValidMaxSweepStep);
    cbDecayAverage = new TAdvComboBoxEx(sweep);
    for (const std::string& item : TFindModel::DecayAverageItems())
        cbDecayAverage->addItem(QStr(item));
    cbDecayAverage->SetOfficeHint({"", {"Number of amplitude measurements for each frequency step in the sweep."}});

    // This grid has no parent until addLayout below places it in the dialog's vertical layout.
    auto* residual = new QGridLayout;
    AddRow(*residual, this, "Maximum allowed decay fit residual", aedMaxDecayDeviation, "% of decay amplitude");
    // The sweep rows are laid out inside the group box, so their labels take it as parent.
    auto* sweepRows = new QGridLayout(sweep);
    AddRow(*sweepRows, sweep, "Default sweep range", aedtDefaultSweepRange, "kHz");
    AddRow(*sweepRows, sweep, "Maximum sweep step", aedtMaxSweepStep, "Hz");
    AddRow(*sweepRows, sweep, "Average", cbDecayAverage, nullptr);

    lblNoContainer = new QLabel(this);
    lblNoContainer->setWordWrap(true);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ColorButton2 = new TColorButton(QStringLiteral("Help"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rgInitialResonanceEstimate);
    layout->addLayout(residual);
    layout->addWidget(sweep);
    layout->addWidget(lblNoContainer);
    layout->addLayout(HelpOkCancelRow(ColorButton2, btnOK, btnCancel));

    connect(btnOK, &QPushButton::clicked, this, Guarded([this] { OkClicked(); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { done(mrCancel); }));
    connect(ColorButton2, &QPushButton::clicked, this, Guarded([] { UserPrompts().ShowHelp(TFindModel::HelpContext); }));
}

void TfrmAdvanceFindFnDOptions::ModelToControls() {
    rgInitialResonanceEstimate->SetItemIndex(FModel.InitialResonanceEstimate);
    aedMaxDecayDeviation->setText(QStr(FModel.MaxDecayDeviation));
    aedtDefaultSweepRange->setText(QStr(FModel.DefaultSweepRange));
    aedtMaxSweepStep->setText(QStr(FModel.MaxSweepStep));
    cbDecayAverage->setCurrentIndex(FModel.DecayAverageIndex);
    // The note text is always set, but only shown when the model has no container.
    lblNoContainer->setText(QString::fromUtf8(TFindModel::NoContainerText));
    lblNoContainer->setVisible(!FModel.HasContainer());
    // OK works only with a container, the same condition that hides the note.
    btnOK->setEnabled(FModel.HasContainer());
}

void TfrmAdvanceFindFnDOptions::ControlsToModel() {
    // A stored mode without an entry checks none; it is then kept as it was.
    if (rgInitialResonanceEstimate->ItemIndex() >= 0)
        FModel.InitialResonanceEstimate = rgInitialResonanceEstimate->ItemIndex();
    FModel.MaxDecayDeviation = StdStr(aedMaxDecayDeviation->text());
    FModel.DefaultSweepRange = StdStr(aedtDefaultSweepRange->text());
    FModel.MaxSweepStep = StdStr(aedtMaxSweepStep->text());
    // Unlike the radio group, the combo index is copied as it stands, even -1 for no entry.
    FModel.DecayAverageIndex = cbDecayAverage->currentIndex();
}

// Escape ends the dialog the same way as Cancel.
void TfrmAdvanceFindFnDOptions::reject() { done(mrCancel); }

void TfrmAdvanceFindFnDOptions::OkClicked() {
    ControlsToModel();
    // When the model rejects the values, the dialog stays open with the edited texts in the model
    // and in the controls.
    if (FModel.Ok())
        done(mrOk);
}

} // namespace pellion
