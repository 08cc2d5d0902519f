#pragma once
// A laptop-sized main window with a menu bar and an MDI area, shown: what the windows that open
// over the main window are placed against.

#include <QCoreApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QRect>
#include <QString>

namespace pellion::testing {

struct TMainWindowWithArea {
    QMainWindow Window;
    QMdiArea* Area = new QMdiArea(&Window);

    TMainWindowWithArea() {
        Window.setCentralWidget(Area);
        Window.menuBar()->addMenu(QStringLiteral("&File"));
        Window.setGeometry(0, 0, 1366, 740);
        Window.show();
        QCoreApplication::processEvents();
    }
    // The MDI area in screen coordinates.
    QRect AreaOnScreen() const { return QRect(Area->mapToGlobal(QPoint(0, 0)), Area->size()); }
};

inline QString RectText(const QRect& R) {
    return QStringLiteral("%1,%2 %3x%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
}

} // namespace pellion::testing
