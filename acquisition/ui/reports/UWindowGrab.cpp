/*
 * Gathers the program's visible, unminimized top-level widgets other than tooltips and the
 * desktop, with plain windows moved ahead of dialogs and tool windows. It paints each one's own
 * grab onto a white RGB32 image spanning their united geometry, and encodes such an image as 8-bit
 * indexed PNG bytes.
 */
#include "acquisition/ui/reports/UWindowGrab.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace pellion {

namespace {

// Main windows first, then the dialogs and tool windows that stand over them.
std::vector<QWidget*> ProgramWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && !w->isMinimized() && type != Qt::ToolTip && type != Qt::Desktop)
            windows.push_back(w);
    }
    // The stable partition keeps the original order within each group; because windows are painted
    // in this order, dialogs land over the main windows.
    std::stable_partition(windows.begin(), windows.end(), [](QWidget* w) { return w->windowType() == Qt::Window; });
    return windows;
}

} // namespace

QImage GrabProgramWindows() {
    const std::vector<QWidget*> windows = ProgramWindows();
    QRect covered;
    for (QWidget* w : windows)
        covered |= w->geometry();
    if (covered.isEmpty())
        return {};
    QImage image(covered.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (QWidget* w : windows)
        painter.drawPixmap(w->geometry().topLeft() - covered.topLeft(), w->grab());
    return image;
}

QByteArray ScreenShotPng(const QImage& Image, std::int32_t Depth) {
    if (Depth != 8 || Image.isNull())
        return {};
    const QImage indexed = Image.convertToFormat(QImage::Format_Indexed8);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!indexed.save(&buffer, "PNG"))
        return {};
    return bytes;
}

} // namespace pellion
