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
    // The client area is fixed; the frame takes the size its content and title need.
    AutoCtrl->setFixedSize(ClientWidth, ClientHeight);
    if (layout())
        layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmLiqHndlrContainer::closeEvent(QCloseEvent* Event) {
    Event->ignore();
    if (FOnCloseRequest)
        QTimer::singleShot(0, this, [this] { RunGuarded(FOnCloseRequest); });
}

} // namespace pellion
