/*
 * Builds Sampliq's fixed-size main frame, centred on the primary screen, and on its first show
 * fills its margin-free vertical layout with the auto-program window, which is made inside a
 * handler guard.
 */
#include "fluidics_apps/sampliq/FMainSetupAuto.h"

#include "common/ui/UHandlerGuard.h"
#include "fluidics/ui/FAutoCtrl.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <filesystem>

namespace pellion::sampliq {

TfrmMain::TfrmMain(const std::string& ExePath, QWidget* Parent)
    : QWidget(Parent),
      FHelpFile((std::filesystem::path(ExePath).parent_path() / "PellionPx help.chm").string()) {
    setWindowTitle(QStringLiteral("Sampliq  Liquid handling program and instrument control"));
    setFixedSize(ClientWidth, ClientHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Only the first show makes the auto-program window: a restore after a minimise shows again.
void TfrmMain::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (FAutoCtrl)
        return;
    RunGuarded([this] {
        FAutoCtrl = new TfrmAutoCtrl(this);
        // Plain widget flags make the auto window a child embedded in the layout instead of a
        // separate top-level window.
        FAutoCtrl->setWindowFlags(Qt::Widget);
        layout()->addWidget(FAutoCtrl);
        FAutoCtrl->show();
        FAutoCtrl->ReparentControls();
    });
}

} // namespace pellion::sampliq
