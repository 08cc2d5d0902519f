/*
 * Gives the "Condense data" window its widgets and forwards every user action to
 * TCondenseAcqDataModel; it keeps no state of its own. The constructor builds the controls,
 * connects them, then calls FormUpdated once so the widgets start with the model's values. Each
 * handler is wrapped in Guarded and only calls into the model. FormUpdated, the IDialogFormView
 * override, copies the model's chamber list and selection, time-step text, T_act choice and the
 * three size texts back into the widgets. SetNewTimeStep redraws directly, while
 * SetOpenAcqDataForms and UpdateForm go through the model's UpdateForm.
 */
#include "acquisition/ui/datawindow/FCondenseAcqData.h"

#include "acquisition/ui/datawindow/UDialogControls.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"
#include "common/ui/UDialogButtons.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellion {

TfrmCondenseAcqData::TfrmCondenseAcqData(QWidget* Parent, EventLoop* Loop)
    : QDialog(Parent),
      Label1(new QLabel(QStringLiteral("Data to condense"), this)),
      cbChambers(new QComboBox(this)),
      lblNewTimeStep(new QLabel(QStringLiteral("New time step (s)"), this)),
      asgNewTimeStep(new QLineEdit(this)),
      chbCondenseActTemp(new QCheckBox(QStringLiteral("Condense T_act also"), this)),
      lblCurrentFileSize(new QLabel(QStringLiteral("Current file size : "), this)),
      lblCondensedFileSize(new QLabel(QStringLiteral("Condensed file size : "), this)),
      lblCondensedFileRowCount(new QLabel(QStringLiteral("Condensed file row count : "), this)),
      btnCondense(new QPushButton(QStringLiteral("Condense..."), this)),
      btnClose(new QPushButton(QStringLiteral("Close"), this)),
      btnHelp(new QPushButton(QStringLiteral("Help"), this)),
      btnDebug(new QPushButton(QStringLiteral("Debug"), this)),
      FModel(LoopOrMainEventLoop(Loop, "TfrmCondenseAcqData"), this) {
    setWindowTitle(QStringLiteral("Condense data"));
    BuildControls();
    ConnectControls();
    // Filling the widgets here means the dialog never shows empty fields before the first model
    // update.
    FormUpdated();
}

void TfrmCondenseAcqData::BuildControls() {
    const QString stepHint = QStringLiteral(
        "Specify the new time interval. E.g., if you specify 10, the new data file will have time step of 10 seconds");
    lblNewTimeStep->setToolTip(stepHint);
    asgNewTimeStep->setToolTip(stepHint);
    chbCondenseActTemp->setToolTip(QStringLiteral("If checked, measured actual temperature is also included"));
    btnCondense->setToolTip(QStringLiteral("Start condensing data to a new file"));
    btnDebug->setVisible(false);

    auto* inputs = new QFormLayout;
    inputs->addRow(Label1, cbChambers);
    inputs->addRow(lblNewTimeStep, asgNewTimeStep);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(inputs);
    layout->addWidget(chbCondenseActTemp);
    layout->addWidget(lblCurrentFileSize);
    layout->addWidget(lblCondensedFileSize);
    layout->addWidget(lblCondensedFileRowCount);
    QHBoxLayout* buttons = HelpOkCancelRow(btnHelp, btnCondense, btnClose);
    // Position 1 of the row, right after the first button, holds the hidden Debug button.
    buttons->insertWidget(1, btnDebug);
    layout->addLayout(buttons);
    KeepReturnForTheEdits({btnCondense, btnClose, btnHelp, btnDebug});
}

void TfrmCondenseAcqData::ConnectControls() {
    // activated fires only on a user's choice. The ShowItems call in FormUpdated therefore does
    // not feed the index back into SelectChamber.
    connect(cbChambers, &QComboBox::activated, this, Guarded([this](int Index) { FModel.SelectChamber(Index); }));
    connect(chbCondenseActTemp, &QCheckBox::toggled, this,
            Guarded([this](bool Checked) { FModel.SetCondenseActTemp(Checked); }));
    // editingFinished fires on Return or when the focus leaves. The model gets the raw text, and
    // the field later shows whatever TimeStepText returns.
    connect(asgNewTimeStep, &QLineEdit::editingFinished, this,
            Guarded([this] { FModel.ValidateTimeStepText(StdStr(asgNewTimeStep->text())); }));
    connect(btnCondense, &QPushButton::clicked, this, Guarded([this] { FModel.Condense(); }));
    // Runs the same condensing as btnCondense, with the debug flag set.
    connect(btnDebug, &QPushButton::clicked, this, Guarded([this] { FModel.Condense(true); }));
    connect(btnClose, &QPushButton::clicked, this, Guarded([this] { close(); }));
    connect(btnHelp, &QPushButton::clicked, this,
            Guarded([] { UserPrompts().ShowHelp(TCondenseAcqDataModel::HelpContext); }));
}

void TfrmCondenseAcqData::SetOpenAcqDataForms(const TAcqDataCntnrWindows& Windows, std::int32_t ActiveIndex) {
    FModel.SetOpenAcqDataForms(Windows, ActiveIndex);
    FModel.UpdateForm();
}

void TfrmCondenseAcqData::SetNewTimeStep(double Value) {
    FModel.SetNewTimeStep(Value);
    FormUpdated();
}

void TfrmCondenseAcqData::FormUpdated() {
    ShowItems(*cbChambers, FModel.ChamberItems(), FModel.ChamberIndex());
    // Unlike the check box, setText on the line edit does not emit editingFinished, so it needs no
    // blocker.
    asgNewTimeStep->setText(QStr(FModel.TimeStepText()));
    {
        // setChecked would emit toggled and pass the value back into SetCondenseActTemp. The
        // blocker keeps a redraw from acting like a click.
        const QSignalBlocker blocker(chbCondenseActTemp);
        chbCondenseActTemp->setChecked(FModel.CondenseActTemp());
    }
    lblCurrentFileSize->setText(QStr(FModel.CurrentFileSizeText()));
    lblCondensedFileSize->setText(QStr(FModel.CondensedFileSizeText()));
    lblCondensedFileRowCount->setText(QStr(FModel.CondensedRowCountText()));
}

} // namespace pellion
