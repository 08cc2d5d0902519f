#include "fluidics/ui/FAutoContainer.h"

#include "common/ui/UHandlerGuard.h"
#include "fluidics/ui/FAutoCtrl.h"

#include <QCloseEvent>
#include <QLayout>
#include <QTimer>

namespace pellion {

TfrmLiqHndlrContainer::TfrmLiqHndlrContainer(TfrmAutoCtrl* AutoCtrl, QWidget* Parent) : QMdiSubWindow(Parent) {
    setWindowTitle(QStringLiteral("Sampliq  Liquid handling program and instrument control"));
    setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    setWidget(AutoCtrl);
    AutoCtrl->ReparentControls();
    // The client area starts at its classic size, or larger where the content needs more (a
    // larger font), and may be made larger: never smaller than what shows every control whole.
    AutoCtrl->setMinimumSize(AutoCtrl->minimumSizeHint().expandedTo(QSize(ClientWidth, ClientHeight)));
    if (layout())
        layout()->setSizeConstraint(QLayout::SetMinimumSize);  // the frame never squeezes it
    adjustSize();
}

void TfrmLiqHndlrContainer::closeEvent(QCloseEvent* Event) {
    Event->ignore();
    if (FOnCloseRequest)
        QTimer::singleShot(0, this, [this] { RunGuarded(FOnCloseRequest); });
}

} // namespace pellion
