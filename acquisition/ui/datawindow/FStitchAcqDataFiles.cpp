/*
 * Builds and wires the stitch dialog's controls: each user action is handed to the model, and
 * FormUpdated, reached through the IDialogFormView interface, copies the model's lists, choices,
 * times, captions, colours and gap text back into the controls. FModel is declared after every
 * control in the class, so it is constructed only once all the widgets it reports to exist. Every
 * handler is wrapped in Guarded before it is connected. The dialog holds no state of its own
 * beyond its widgets; everything it shows comes from the model.
 */
#include "acquisition/ui/datawindow/FStitchAcqDataFiles.h"

#include "acquisition/ui/datawindow/UDialogControls.h"
#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"
#include "common/ui/UDialogButtons.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

// Each control is created with this dialog as its Qt parent, so Qt deletes it together with the
// dialog. FModel is initialized last because it is declared last, and it receives this dialog as
// its view.
TfrmStitchAcqDataFiles::TfrmStitchAcqDataFiles(TOpenAcqDataFile OpenFile, QWidget* Parent, EventLoop* Loop)
    : QDialog(Parent),
      Label1(new QLabel(QStringLiteral("First data file"), this)),
      cbDataFile1(new QComboBox(this)),
      Label2(new QLabel(QStringLiteral("Appended data file"), this)),
      cbDataFile2(new QComboBox(this)),
      lblFirstFileStartTime(new QLabel(QStringLiteral("First file start time : "), this)),
      lblFirstFileStopTime(new QLabel(QStringLiteral("First file stop time : "), this)),
      lblSecondFileStartTime(new QLabel(QStringLiteral("Second file start time : "), this)),
      lblSecondFileStopTime(new QLabel(QStringLiteral("Second file stop time : "), this)),
      lblNewTimeStep(new QLabel(QStringLiteral("Actual time between data files:"), this)),
      lblActualDeltaTime(new QLabel(QStringLiteral("Actual time (s)"), this)),
      lblNewTimeDiff(new QLabel(QStringLiteral("New time difference between data files (optional): "), this)),
      asgPrereredTimeDifference(new QLineEdit(this)),
      Label4(new QLabel(QStringLiteral("(s)"), this)),
      cbOpenStitchedDataFile(new QCheckBox(QStringLiteral("Open stitched data file"), this)),
      btnStitch(new QPushButton(QStringLiteral("Stitch..."), this)),
      btnClose(new QPushButton(QStringLiteral("Close"), this)),
      btnHelp(new QPushButton(QStringLiteral("Help"), this)),
      FModel(LoopOrMainEventLoop(Loop, "TfrmStitchAcqDataFiles"), std::move(OpenFile), this) {
    setWindowTitle(QStringLiteral("Stitch measurement runs"));
    // The controls must exist and be laid out before ConnectControls can connect their signals.
    BuildControls();
    ConnectControls();
}

void TfrmStitchAcqDataFiles::BuildControls() {
    lblNewTimeStep->setToolTip(QStringLiteral(
        "Number of seconds the second data files started after the end of the first data acquisition"));
    asgPrereredTimeDifference->setToolTip(
        QStringLiteral("If you want, you can enter the number of seconds the second data files should start after "
                       "the end of the first data acquisition"));
    cbOpenStitchedDataFile->setToolTip(
        QStringLiteral("If checked, the new stitched file will be opened automatically"));
    btnStitch->setToolTip(QStringLiteral("Click to stitch to new file"));

    // Two columns: captions in column 0 and chosen values in column 1. Rows 2 and 3 set the first
    // file's times on the left against the second file's times on the right.
    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(cbDataFile1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(cbDataFile2, 1, 1);
    grid->addWidget(lblFirstFileStartTime, 2, 0);
    grid->addWidget(lblSecondFileStartTime, 2, 1);
    grid->addWidget(lblFirstFileStopTime, 3, 0);
    grid->addWidget(lblSecondFileStopTime, 3, 1);
    grid->addWidget(lblNewTimeStep, 4, 0);
    grid->addWidget(lblActualDeltaTime, 4, 1);
    grid->addWidget(lblNewTimeDiff, 5, 0);
    // The gap edit and its "(s)" unit share one cell, so the unit stays right beside the edit.
    auto* cell = new QHBoxLayout;
    cell->addWidget(asgPrereredTimeDifference);
    cell->addWidget(Label4);
    grid->addLayout(cell, 5, 1);
    // Only column 1 stretches, so the combos and the edit take any extra width and the captions
    // keep theirs.
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(cbOpenStitchedDataFile);
    // Stitch takes the OK place and Close the Cancel place. No button is a default, so Return in
    // the gap edit ends the edit, which triggers editingFinished and validation, instead of
    // starting a stitch.
    layout->addLayout(HelpOkCancelRow(btnHelp, btnStitch, btnClose));
    KeepReturnForTheEdits({btnStitch, btnClose, btnHelp});
}

void TfrmStitchAcqDataFiles::ConnectControls() {
    // activated is emitted only when the user picks an item, not when ShowItems sets the index
    // from the model, so the model hears only the user's own choices.
    connect(cbDataFile1, &QComboBox::activated, this, Guarded([this](int Index) { FModel.SelectFirst(Index); }));
    connect(cbDataFile2, &QComboBox::activated, this, Guarded([this](int Index) { FModel.SelectSecond(Index); }));
    // editingFinished fires on Return or when the edit loses focus. The model then checks the
    // text, and FormUpdated writes back whatever the model keeps.
    connect(asgPrereredTimeDifference, &QLineEdit::editingFinished, this, Guarded([this] {
                FModel.ValidateTimeDifferenceText(StdStr(asgPrereredTimeDifference->text()));
            }));
    connect(cbOpenStitchedDataFile, &QCheckBox::toggled, this,
            Guarded([this](bool Checked) { FModel.SetOpenStitchedDataFile(Checked); }));
    connect(btnStitch, &QPushButton::clicked, this, Guarded([this] { FModel.Stitch(); }));
    // Close only closes the dialog; nothing is stitched.
    connect(btnClose, &QPushButton::clicked, this, Guarded([this] { close(); }));
    connect(btnHelp, &QPushButton::clicked, this,
            Guarded([] { UserPrompts().ShowHelp(TStitchAcqDataFilesModel::HelpContext); }));
}

void TfrmStitchAcqDataFiles::SetOpenAcqDataForms(const TAcqDataCntnrWindows& CurrentOpenAcqDataForms) {
    FModel.SetOpenAcqDataForms(CurrentOpenAcqDataForms);
}

// Both the actual delta and the new-gap caption take the model's one delta-time colour, so they
// always change colour together. The edit is overwritten with the model's text, so typed text the
// model does not keep is replaced.
void TfrmStitchAcqDataFiles::FormUpdated() {
    ShowItems(*cbDataFile1, FModel.FirstItems(), FModel.FirstIndex());
    ShowItems(*cbDataFile2, FModel.SecondItems(), FModel.SecondIndex());
    lblFirstFileStartTime->setText(QStr(FModel.FirstFileStartTimeText()));
    lblFirstFileStopTime->setText(QStr(FModel.FirstFileStopTimeText()));
    lblSecondFileStartTime->setText(QStr(FModel.SecondFileStartTimeText()));
    lblSecondFileStopTime->setText(QStr(FModel.SecondFileStopTimeText()));
    lblActualDeltaTime->setText(QStr(FModel.ActualDeltaTimeText()));
    lblNewTimeDiff->setText(QStr(FModel.NewTimeDiffCaption()));
    lblNewTimeDiff->setToolTip(QStr(FModel.NewTimeDiffHint()));
    SetTextColor(*lblActualDeltaTime, FModel.DeltaTimeColor());
    SetTextColor(*lblNewTimeDiff, FModel.DeltaTimeColor());
    asgPrereredTimeDifference->setText(QStr(FModel.TimeDifferenceText()));
}

} // namespace pellion
