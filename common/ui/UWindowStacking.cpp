#include "common/ui/UWindowStacking.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace pellion {

namespace {

bool StaysOnTop(const QWidget& Window) {
    const QWindow* handle = Window.windowHandle();
    return Window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) ||
           (handle && handle->flags().testFlag(Qt::WindowStaysOnTopHint));
}

bool AnotherShownStaysOnTop(const QWidget& Window) {
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != &Window && w->isVisible() && !IsBoxWindow(*w) && StaysOnTop(*w))
            return true;
    return false;
}

// A window manager stacks a window that stays on top above every other: a box opened while
// one shows goes up there with it, and shows above it as the newest there. The native window
// takes the flag (the widget's own flags would have to make it anew, in the middle of showing).
void KeepBoxAboveStayOnTop(QWidget& Box) {
    QWindow* handle = Box.windowHandle();
    if (!handle)
        return;
    const bool wanted = Box.windowFlags().testFlag(Qt::WindowStaysOnTopHint) || AnotherShownStaysOnTop(Box);
    if (handle->flags().testFlag(Qt::WindowStaysOnTopHint) != wanted)
        handle->setFlags(wanted ? handle->flags() | Qt::WindowStaysOnTopHint : handle->flags() & ~Qt::WindowStaysOnTopHint);
}

// The window Owner is for Window: the top-level window of its parent.
bool OwnedBy(const QWidget& Window, const QWidget& Owner) {
    for (const QWidget* p = Window.parentWidget(); p; p = p->parentWidget())
        if (p->window() == &Owner)
            return true;
    return false;
}

void RaiseShownBoxes() {
    std::vector<QWidget*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && IsBoxWindow(*w) && w != QApplication::activeModalWidget())
            boxes.push_back(w);
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        boxes.push_back(modal);
    for (QWidget* w : boxes)
        w->raise();
}

} // namespace

bool IsBoxWindow(const QWidget& Window) {
    return Window.isWindow() && (qobject_cast<const QDialog*>(&Window) || Window.isModal());
}

TWindowStacking::TWindowStacking(bool RaiseOwnedOnActivation, QObject* Parent)
    : QObject(Parent), FRaiseOwnedOnActivation(RaiseOwnedOnActivation) {
    qApp->installEventFilter(this);
}

TWindowStacking::~TWindowStacking() { qApp->removeEventFilter(this); }

void TWindowStacking::RaiseOwnedWindows(const QWidget& Owner) {
    std::vector<QWidget*> own, onTop;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == &Owner || !w->isVisible() || IsBoxWindow(*w) || !OwnedBy(*w, Owner))
            continue;
        (StaysOnTop(*w) ? onTop : own).push_back(w);
    }
    for (QWidget* w : own)
        w->raise();
    for (QWidget* w : onTop)
        w->raise();
    RaiseShownBoxes();
}

bool TWindowStacking::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::Show && Event->type() != QEvent::WindowActivate)
        return false;
    auto* window = qobject_cast<QWidget*>(Watched);
    if (!window || !window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
        return false;
    if (Event->type() == QEvent::Show) {
        if (IsBoxWindow(*window))
            KeepBoxAboveStayOnTop(*window);  // before it maps
        else if (StaysOnTop(*window))
            // Raised when it is shown, it went over the boxes already open (without a window
            // manager nothing else stacks them): they go above it again once it maps.
            QTimer::singleShot(0, this, [] { RaiseShownBoxes(); });
        return false;
    }
    // A window that owns others came to the front: without a window manager it went above them.
    if (FRaiseOwnedOnActivation && !window->parentWidget()) {
        QPointer<QWidget> owner(window);
        QTimer::singleShot(0, this, [owner] {
            if (owner)
                RaiseOwnedWindows(*owner);
        });
    }
    return false;
}

} // namespace pellion
