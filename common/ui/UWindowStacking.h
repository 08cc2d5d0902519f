#pragma once
// Keeps the program's windows where the user can reach them, with or without a window manager:
// a box or dialog opens above every other window of the program, those that stay on top (the
// acquisition monitor, the slope tools) included. Without a window manager, which would keep
// them so, when a window that owns others comes to the front (the main window, raised by a
// second start's hand-over) the windows it owns are put back above it: its own windows, then
// those that stay on top, then its boxes.
// GUI thread only.

#include <QObject>

class QWidget;

namespace pellion {

// A box or dialog: a dialog, or a window that is modal. Not a window the main window owns that
// is no dialog (the setup window): it stays below the boxes.
bool IsBoxWindow(const QWidget& Window);

class TWindowStacking : public QObject {
public:
    // Watches every window of the application from now on, for the life of this object.
    // RaiseOwnedOnActivation: no window manager keeps owned windows above their owner.
    explicit TWindowStacking(bool RaiseOwnedOnActivation, QObject* Parent = nullptr);
    ~TWindowStacking() override;

    // Owner's shown windows raised above it in that order, the modal box last.
    static void RaiseOwnedWindows(const QWidget& Owner);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool FRaiseOwnedOnActivation;
};

} // namespace pellion
