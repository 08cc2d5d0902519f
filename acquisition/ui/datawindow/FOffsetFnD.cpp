/*
 * Builds the offset tool window: a stay-on-top tool window with a word-wrapped instruction label
 * over a Cancel button that closes it, sized and then centred on the active window or, when there
 * is none, on its owner.
 */
#include "acquisition/ui/datawindow/FOffsetFnD.h"

#include "common/ui/UColorButton.h"
#include "common/ui/UDialogPlacement.h"
#include "common/ui/UQtColor.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace pellion {

TfrmOffsetFnD::TfrmOffsetFnD(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::WindowStaysOnTopHint), FbtnCancel(new TColorButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("frmOffsetFnD"));
    setWindowTitle(QStringLiteral("Offset F and D"));
    // Any close, Cancel's included, also deletes the window.
    setAttribute(Qt::WA_DeleteOnClose);
    // Background filling is switched on so the window color set in the palette below actually
    // shows.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, TColorToQColor(14737632));
    setPalette(p);
    auto* label = new QLabel(
        QStringLiteral("Click on an F or D series. All series will be offset to zero at the time clicked."), this);
    label->setWordWrap(true);
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    FbtnCancel->setToolTip(QStringLiteral("Cancel this operation."));
    QObject::connect(FbtnCancel, &QPushButton::clicked, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(FbtnCancel, 0, Qt::AlignHCenter);
    resize(260, 110);
    CentreOnWidget(*this, QApplication::activeWindow() ? QApplication::activeWindow() : Owner);
}

} // namespace pellion
