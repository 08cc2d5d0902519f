/*
 * Moves export choices between widgets and TExportGridDataDialogModel in both directions.
 * ControlsToModel reads every widget into the model. ModelToControls writes the model back, adding
 * any new format entries, and then reapplies the enabling. The public setters first read the
 * controls, then change the model, then redraw, so choices already made are not overwritten. OK
 * asks the model for a modal result and closes only when that result is not mrNone; Cancel and
 * Escape close with mrCancel. RunExportGridDataDialog wraps one modal run on the stack.
 */
#include "acquisition/ui/datawindow/FExportGridDataDialog.h"

#include "common/UUserPrompts.h"
#include "common/ui/UDialogButtons.h"
#include "common/ui/UDialogPlacement.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

namespace {

// All button descendants of the group. AddRadioItems takes the last one as the button it has just
// added.
QList<QAbstractButton*> RadiosOf(const TRadioGroupBox& Group) { return Group.findChildren<QAbstractButton*>(); }

} // namespace

TfrmExportGridDataDialog::TfrmExportGridDataDialog(QWidget* Parent)
    : QDialog(Parent),
      rgFileFormat(new TRadioGroupBox(this)),
      gbTextFileOptions(new QGroupBox(QStringLiteral("Text file options"), this)),
      rgDelimiter(new TRadioGroupBox(gbTextFileOptions)),
      ledtDelimiter(new QLineEdit(gbTextFileOptions)),
      cbDecimalCount(new QComboBox(gbTextFileOptions)),
      chbInclColNames(new QCheckBox(QStringLiteral("Include column names"), this)),
      btnOK(new QPushButton(QStringLiteral("OK"), this)),
      btnCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      btnHelp(new QPushButton(QStringLiteral("Help"), this)) {
    setWindowTitle(QStringLiteral("Export data"));
    BuildControls();
    ConnectControls();
    ModelToControls();
    CentreOnWidget(*this, Parent);
}

void TfrmExportGridDataDialog::BuildControls() {
    rgFileFormat->setTitle(QStringLiteral("File format"));
    AddRadioItems(*rgFileFormat, FModel.FormatItems());
    rgDelimiter->setTitle(QStringLiteral("Delimiter"));
    AddRadioItems(*rgDelimiter, TExportGridDataDialogModel::DelimiterItems());
    for (const std::string& item : TExportGridDataDialogModel::DecimalItems())
        cbDecimalCount->addItem(QStr(item));

    auto* decimals = new QFormLayout;
    decimals->addRow(new QLabel(QStringLiteral("Number of decimals"), gbTextFileOptions), cbDecimalCount);
    auto* textOptions = new QVBoxLayout(gbTextFileOptions);
    textOptions->addWidget(rgDelimiter);
    textOptions->addWidget(ledtDelimiter);
    textOptions->addLayout(decimals);

    auto* groups = new QHBoxLayout;
    groups->addWidget(rgFileFormat, 0, Qt::AlignTop);
    groups->addWidget(gbTextFileOptions, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addWidget(chbInclColNames);
    layout->addLayout(HelpOkCancelRow(btnHelp, btnOK, btnCancel));
}

// Every click in either group updates the enabling; the other controls are read when needed.
void TfrmExportGridDataDialog::AddRadioItems(TRadioGroupBox& Group, const TStringArray& Items) {
    // Only entries beyond the current count are added. Calling again with the same list, as
    // ModelToControls does, adds nothing and connects no second handler. If the list grows from 2
    // to 3 items, one button is added.
    while (Group.ItemCount() < std::int32_t(Items.size())) {
        Group.AddItem(QStr(Items[Group.ItemCount()]));
        QAbstractButton* radio = RadiosOf(Group).back();
        radio->show();  // an entry added to a shown dialog is not shown with it
        connect(radio, &QAbstractButton::clicked, this, Guarded([this] {
                    ControlsToModel();
                    ShowEnabling();
                }));
    }
}

void TfrmExportGridDataDialog::ConnectControls() {
    connect(btnOK, &QPushButton::clicked, this, Guarded([this] { OkClicked(); }));
    // The dialog's result codes are TModalResult values, so exec() returns mrCancel here.
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { done(mrCancel); }));
    connect(btnHelp, &QPushButton::clicked, this,
            Guarded([] { UserPrompts().ShowHelp(TExportGridDataDialogModel::HelpContext); }));
}

void TfrmExportGridDataDialog::ControlsToModel() {
    FModel.SelectFormat(rgFileFormat->ItemIndex());
    FModel.SelectDelimiter(rgDelimiter->ItemIndex());
    FModel.SetSpecialDelimiter(StdStr(ledtDelimiter->text()));
    FModel.SetDecimalIndex(cbDecimalCount->currentIndex());
    FModel.SetInclColNames(chbInclColNames->isChecked());
}

void TfrmExportGridDataDialog::ModelToControls() {
    AddRadioItems(*rgFileFormat, FModel.FormatItems());
    // Missing format entries are added before the index is set, so the index always has a button
    // to check.
    rgFileFormat->SetItemIndex(FModel.FormatIndex());
    rgDelimiter->SetItemIndex(FModel.DelimiterIndex());
    ledtDelimiter->setText(QStr(FModel.SpecialDelimiter()));
    cbDecimalCount->setCurrentIndex(FModel.DecimalIndex());
    chbInclColNames->setChecked(FModel.InclColNames());
    // Enabling is applied last because it reads only the model, which by now holds every value
    // shown.
    ShowEnabling();
}

void TfrmExportGridDataDialog::ShowEnabling() {
    const QList<QAbstractButton*> formats = RadiosOf(*rgFileFormat);
    // Button i takes the enabling of format item i, in the order the buttons were added.
    for (qsizetype i = 0; i < formats.size(); ++i)
        formats[i]->setEnabled(FModel.FormatItemEnabled(std::int32_t(i)));
    gbTextFileOptions->setEnabled(FModel.TextOptionsEnabled());
    chbInclColNames->setEnabled(FModel.InclColNamesEnabled());
    ledtDelimiter->setEnabled(FModel.SpecialDelimiterEnabled());
}

void TfrmExportGridDataDialog::EnableSorvexExport() {
    // The user's current widget values go into the model first, so the redraw after
    // EnableSorvexExport keeps them.
    ControlsToModel();
    FModel.EnableSorvexExport();
    ModelToControls();
}

void TfrmExportGridDataDialog::SetExportOptions(const TExportOptions& Value) {
    // Options not covered by Value keep the values the widgets showed before the call.
    ControlsToModel();
    FModel.SetExportOptions(Value);
    ModelToControls();
}

void TfrmExportGridDataDialog::GetExportOptions(TExportOptions& Options) {
    // The widgets are read again here, so the options match what was on screen when the dialog
    // closed.
    ControlsToModel();
    FModel.GetExportOptions(Options);
}

void TfrmExportGridDataDialog::reject() { done(mrCancel); }

void TfrmExportGridDataDialog::OkClicked() {
    ControlsToModel();
    // mrNone keeps the dialog open; any other result closes it with that code.
    const TModalResult result = FModel.Ok();
    if (result != mrNone)
        done(result);
}

bool RunExportGridDataDialog(QWidget* Parent, std::string& FileName, TExportOptions& Options, bool WithSorvex) {
    // The dialog lives only for this call: Sorvex is enabled first, then the options are set and
    // the file name is set last, before the modal run.
    TfrmExportGridDataDialog dialog(Parent);
    if (WithSorvex)
        dialog.EnableSorvexExport();
    dialog.SetExportOptions(Options);
    dialog.SetFileName(FileName);
    // Any result other than mrOk counts as cancel and leaves FileName and Options unchanged.
    if (dialog.exec() != mrOk)
        return false;
    dialog.GetExportOptions(Options);
    FileName = dialog.FFileName();
    return true;
}

} // namespace pellion
