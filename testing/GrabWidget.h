#pragma once
// Window tests keep a picture of what they drew: the widget is grabbed offscreen to
// screenshots/<Name>.png below the test's working folder (the test program's build folder), so
// a reviewer can look at a window without a display.

#include <QColor>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

namespace pellion::testing {

// The saved file's path; empty when the widget drew nothing or the file could not be written.
inline QString GrabWidgetToPng(QWidget& Widget, const QString& Name)
{
    if (!Widget.isVisible())
        Widget.show();
    const QPixmap Picture = Widget.grab();
    if (Picture.isNull())
        return {};
    QDir Folder(QDir::currentPath());
    if (!Folder.mkpath(QStringLiteral("screenshots")))
        return {};
    const QString Path = Folder.filePath(QStringLiteral("screenshots/") + Name + QStringLiteral(".png"));
    return Picture.save(Path, "PNG") ? Path : QString();
}

// The widget as it stands on a screen of Screen pixels (a laptop's 1366 x 768): its picture at
// the screen's top left corner over the desktop's grey, cut where the screen ends. Saved as
// GrabWidgetToPng does, with the screen's size added to Name.
inline QString GrabOnScreenToPng(QWidget& Widget, QSize Screen, const QString& Name)
{
    if (!Widget.isVisible())
        Widget.show();
    const QPixmap Picture = Widget.grab();
    if (Picture.isNull())
        return {};
    QPixmap Shown(Screen);
    Shown.fill(QColor(0x80, 0x80, 0x80));
    {
        QPainter Painter(&Shown);
        Painter.drawPixmap(0, 0, Picture);
    }
    QDir Folder(QDir::currentPath());
    if (!Folder.mkpath(QStringLiteral("screenshots")))
        return {};
    const QString Path = Folder.filePath(QStringLiteral("screenshots/%1_%2x%3.png").arg(Name).arg(Screen.width()).arg(Screen.height()));
    return Shown.save(Path, "PNG") ? Path : QString();
}

} // namespace pellion::testing
