/*
 * Builds the modal choice of instrument and chamber over a TChooseInstrAndChmbrModel. The default
 * constructor takes that model from the current instrument. Both radio groups are filled from the
 * model's item lists, and clicking any of their radios moves the focus to OK. OK, Cancel and
 * Escape end with mrOk or mrCancel. Get copies the controls into the model before answering, and
 * Set writes the model and then the controls, so both always reflect what is on screen.
 */
#include "acquisition/ui/setup/FChooseInstrAndChmbr.h"

#include "common/UUserPrompts.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

TfrmChooseInstrAndChmbr::TfrmChooseInstrAndChmbr(QWidget* Parent)
    : TfrmChooseInstrAndChmbr(TChooseInstrAndChmbrModel::FromCurrentInstrument(), Parent) {}

// The members are initialised in the order they are declared, the model first and then the
// widgets.
TfrmChooseInstrAndChmbr::TfrmChooseInstrAndChmbr(TChooseInstrAndChmbrModel Model, QWidget* Parent)
    : QDialog(Parent),
      FModel(std::move(Model)),
      rgInstr(new TAdvOfficeRadioGroupEx(this)),
      rgChamber(new TAdvOfficeRadioGroupEx(this)),
      chbUseAsDefault(new TAdvOfficeCheckBoxEx(QStringLiteral("Use as default"), this)),
      btnOk(new QPushButton(QStringLiteral("Ok"), this)),
      btnCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      btnHelp(new QPushButton(QStringLiteral("Help"), this)) {
    setWindowTitle(QStr(FModel.Caption()));
    rgInstr->setTitle(QStringLiteral("Instrument"));
    rgChamber->setTitle(QStringLiteral("Chamber"));
    // The items must exist before the radio connections below, since findChildren only finds
    // radios already created.
    for (const std::string& item : FModel.InstrItems())
        rgInstr->AddItem(QStr(item));
    for (const std::string& item : FModel.ChamberItems())
        rgChamber->AddItem(QStr(item));
    chbUseAsDefault->SetOfficeHint({"",
                                    {"If checked, Pellion will use these settings as default even if user does not "
                                     "press the Ctrl key at startup."}});
    auto* groups = new QHBoxLayout;
    groups->addWidget(rgInstr, 0, Qt::AlignTop);
    groups->addWidget(rgChamber, 0, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addWidget(chbUseAsDefault);
    layout->addLayout(buttons);
    btnOk->setDefault(true);
    // Only radios present now are connected. Items added later would not move the focus.
    for (TAdvOfficeRadioGroupEx* group : {rgInstr, rgChamber})
        for (QAbstractButton* radio : group->findChildren<QAbstractButton*>())
            connect(radio, &QAbstractButton::clicked, this, Guarded([this] { FocusOk(); }));
    connect(btnOk, &QPushButton::clicked, this, Guarded([this] { done(mrOk); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { done(mrCancel); }));
    connect(btnHelp, &QPushButton::clicked, this,
            Guarded([] { UserPrompts().ShowHelp(TChooseInstrAndChmbrModel::HelpContext); }));
    // When the instrument may not be changed, its group is hidden and the dialog is narrowed to
    // the fixed chamber-only width.
    if (!FModel.AllowChangeInstr()) {
        rgInstr->hide();
        setFixedWidth(TChooseInstrAndChmbrModel::ChamberOnlyWidth);
        adjustSize();
    }
    // Runs last so the model's initial selection is shown in the finished controls.
    ModelToControls();
}

void TfrmChooseInstrAndChmbr::GetInstrAndChamberType(std::int32_t& Instr, std::int32_t& Chamber,
                                                     bool& UseDefaultInstrAndChamber) {
    // The answer comes from the controls as they are now, not from the last Set.
    ControlsToModel();
    FModel.GetInstrAndChamberType(Instr, Chamber, UseDefaultInstrAndChamber);
}

void TfrmChooseInstrAndChmbr::SetInstrAndChamberType(std::int32_t Instr, std::int32_t Chamber,
                                                     bool UseDefaultInstrAndChamber) {
    FModel.SetInstrAndChamberType(Instr, Chamber, UseDefaultInstrAndChamber);
    ModelToControls();
}

void TfrmChooseInstrAndChmbr::reject() { done(mrCancel); }

void TfrmChooseInstrAndChmbr::ControlsToModel() {
    FModel.InstrIndex = rgInstr->ItemIndex();
    FModel.ChamberIndex = rgChamber->ItemIndex();
    FModel.UseAsDefault = chbUseAsDefault->isChecked();
}

void TfrmChooseInstrAndChmbr::ModelToControls() {
    rgInstr->SetItemIndex(FModel.InstrIndex);
    rgChamber->SetItemIndex(FModel.ChamberIndex);
    chbUseAsDefault->setChecked(FModel.UseAsDefault);
}

void TfrmChooseInstrAndChmbr::FocusOk() {
    // Does nothing while the dialog or its OK button is hidden.
    if (isVisible() && btnOk->isVisible())
        btnOk->setFocus();
}

} // namespace pellion
