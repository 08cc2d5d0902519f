#include "acquisition/ui/service/FCalibrateSetVsActTemp.h"

#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

TfrmCalibrateSetVsActTemp::TfrmCalibrateSetVsActTemp(TKSeriesInstr& Instr, IAcqCtrlrTemperature& Ctrlr,
                                                     QWidget* Parent)
    : QDialog(Parent),
      FModel(Instr, Ctrlr),
      Label1(new QLabel(this)),
      btnCalibrate(new QPushButton(QStringLiteral("Calibrate"), this)),
      btnApply(new QPushButton(QStringLiteral("Apply"), this)),
      btnCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
    setWindowTitle(QStringLiteral("Calibrate set to actual temperature"));
    setModal(true);
    Label1->setWordWrap(true);
    Label1->setMinimumWidth(360);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCalibrate);
    buttons->addWidget(btnApply);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(buttons);
    // The model's waits pump the GUI: the window shows its texts and disabled buttons meanwhile.
    FModel.SetOnChange([this] { Refresh(); });
    Refresh();
    connect(btnCalibrate, &QPushButton::clicked, this, Guarded([this] { CalibrateClicked(); }));
    connect(btnApply, &QPushButton::clicked, this, Guarded([this] { ApplyClicked(); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { CancelClicked(); }));
}

// "Cancel" pressed while it read ends the dialog once the readings have stopped.
void TfrmCalibrateSetVsActTemp::CalibrateClicked() {
    FModel.Calibrate();
    if (FModel.CancelRequested())
        done(FModel.Cancel());
}

// During "Calibrate" this only asks the readings to stop; CalibrateClicked closes.
void TfrmCalibrateSetVsActTemp::CancelClicked() {
    const TModalResult result = FModel.Cancel();
    if (result != mrNone)
        done(result);
}

void TfrmCalibrateSetVsActTemp::Refresh() {
    Label1->setText(QStr(FModel.LabelText()));
    btnCalibrate->setEnabled(FModel.CalibrateEnabled());
    btnApply->setEnabled(FModel.ApplyEnabled());
    btnCancel->setEnabled(FModel.CancelEnabled());
}

void TfrmCalibrateSetVsActTemp::ApplyClicked() {
    const TModalResult result = FModel.Apply();
    if (result != mrNone)
        done(result);
}

void TfrmCalibrateSetVsActTemp::done(int Result) {
    if (!FModel.CanClose())
        return;
    if (isVisible())
        FModel.Closed();
    QDialog::done(Result);
}

void TfrmCalibrateSetVsActTemp::reject() {
    if (FModel.CancelEnabled())
        CancelClicked();
}

// The close box is not "Cancel": a tried offset stays in the instrument until its next read.
void TfrmCalibrateSetVsActTemp::closeEvent(QCloseEvent* Event) {
    if (!FModel.CanClose()) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (isVisible())
        done(mrCancel);
}

} // namespace pellion
