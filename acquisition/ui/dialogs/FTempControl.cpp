/*
 * A modal dialog for entering the set temperature, backed by a model. SetTemperatures fills the
 * edit from the model's text and updates OK. OK passes the raw text and the box state to the
 * model, which returns a modal result. The dialog ends only when that result is not mrNone.
 * Cancel, Escape and the title bar all end with mrCancel.
 */
#include "acquisition/ui/dialogs/FTempControl.h"

#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

TfrmTempControl::TfrmTempControl(QWidget* Parent)
    : QDialog(Parent),
      ledtSetTemp(new QLineEdit(this)),
      chbTempControlOn(new QCheckBox(QStringLiteral("Temperature control active"), this)),
      btnOk(new QPushButton(QStringLiteral("OK"), this)),
      btnCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
    setWindowTitle(QStringLiteral("Temperature control"));
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Set temperature (C)"), ledtSetTemp);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(chbTempControlOn);
    layout->addLayout(buttons);
    // Before SetTemperatures the model keeps OK disabled; the test checks this.
    btnOk->setEnabled(FModel.OkEnabled());
    // Enter in the edit triggers OK.
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, Guarded([this] { OkClicked(); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { done(mrCancel); }));
}

void TfrmTempControl::SetTemperatures(double MaxAllowedTemp, double MinAllowedTemp, double SetTemp) {
    FModel.SetTemperatures(MaxAllowedTemp, MinAllowedTemp, SetTemp);
    ledtSetTemp->setText(QStr(FModel.SetTempText()));
    btnOk->setEnabled(FModel.OkEnabled());
}

// Parsing is left to the model. The test shows that "abc" keeps the old set point and beeps,
// "12,5" gives 12.5, and "NAN" gives NaN.
double TfrmTempControl::GetNewSetTemp() const { return FModel.GetNewSetTemp(StdStr(ledtSetTemp->text())); }

bool TfrmTempControl::TempControlOn() const { return chbTempControlOn->isChecked(); }

void TfrmTempControl::SetTempControlOn(bool Value) { chbTempControlOn->setChecked(Value); }

// Ends with mrCancel directly rather than through the base reject.
void TfrmTempControl::reject() { done(mrCancel); }

void TfrmTempControl::OkClicked() {
    const TModalResult result = FModel.OkClicked(StdStr(ledtSetTemp->text()), chbTempControlOn->isChecked());
    // mrNone means the model refused the input, for example "70" against 4 - 65 with control on.
    // The dialog then stays open after the model's message.
    if (result != mrNone)
        done(result);
}

} // namespace pellion
