/*
 * Lets the user pick the starting frequency of a sweep. The owner passes each clicked frequency to
 * DisplayFreq, and the model formats the label and decides whether OK is enabled. Both buttons
 * close the window, and closeEvent hands the model's HasFreq and Freq to the owner's callback.
 * WA_DeleteOnClose then frees the dialog, so the owner should hold it only through something like
 * a QPointer.
 */
#include "acquisition/ui/dialogs/FSweepFreqUserSelect.h"

#include "common/ui/UDialogPlacement.h"
#include "common/ui/UHandlerGuard.h"
#include "common/ui/UQtText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellion {

// There is no parent, so this is a free top-level window kept above others; MainWindow is used
// only to place it.
TfrmSweepFreqUserSelect::TfrmSweepFreqUserSelect(QWidget* MainWindow)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint),
      lblSelectedFreq(new QLabel(this)),
      btnCancel(new QPushButton(QStringLiteral("Use max peak"), this)),
      btnOk(new QPushButton(QStringLiteral("OK"), this)) {
    setWindowTitle(QStringLiteral("Select resonance frequency"));
    setAttribute(Qt::WA_DeleteOnClose);
    btnCancel->setToolTip(QStringLiteral("Let Pellion choose the maximum peak as initial resonance frequency estimate"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Click on a frequency value in the sweep chart"), this));
    layout->addWidget(new QLabel(QStringLiteral("and then OK to select initial frequency estimate."), this));
    layout->addWidget(lblSelectedFreq);
    layout->addLayout(buttons);
    // Filled from the empty model, so OK starts disabled and the label shows the model's
    // no-frequency text.
    lblSelectedFreq->setText(QStr(FModel.SelectedFreqText()));
    btnOk->setEnabled(FModel.OkEnabled());
    connect(btnOk, &QPushButton::clicked, this, Guarded([this] { close(); }));
    // UseMaxPeak runs before close, so the callback sees HasFreq false.
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] {
                FModel.UseMaxPeak();
                close();
            }));
    // Sized before centring so the centre comes from the final size.
    adjustSize();
    CentreOnWidget(*this, MainWindow);
}

void TfrmSweepFreqUserSelect::DisplayFreq(double AFreq) {
    FModel.DisplayFreq(AFreq);
    lblSelectedFreq->setText(QStr(FModel.SelectedFreqText()));
    btnOk->setEnabled(FModel.OkEnabled());
}

void TfrmSweepFreqUserSelect::closeEvent(QCloseEvent* Event) {
    // Runs on every close path: OK, "Use max peak" or the title bar. Without a callback the close
    // still goes ahead.
    if (FOnClose)
        RunGuarded([this] { FOnClose(FModel.HasFreq(), FModel.Freq()); });
    Event->accept();
}

} // namespace pellion
