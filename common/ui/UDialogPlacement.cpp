/*
 * Centres a dialog by moving its frame so that the frame's middle lands on the middle of a
 * screen's free area or of another widget's frame.
 */
#include "common/ui/UDialogPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace pellion {

namespace {

void CentreOn(QWidget& Dialog, const QRect& Area) {
    const QSize size = Dialog.frameGeometry().size();
    // A 400x300 frame centred on (960,540) moves to (760,390).
    Dialog.move(Area.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace

void CentreOnScreen(QWidget& Dialog) {
    // Nothing moves when no screen is found at all.
    QScreen* screen = Dialog.screen() ? Dialog.screen() : QGuiApplication::primaryScreen();
    if (screen)
        CentreOn(Dialog, screen->availableGeometry());
}

void CentreOnWidget(QWidget& Dialog, const QWidget* Over) {
    if (Over)
        CentreOn(Dialog, Over->frameGeometry());
    else
        CentreOnScreen(Dialog);
}

} // namespace pellion
