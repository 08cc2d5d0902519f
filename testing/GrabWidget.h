#pragma once
// Window tests keep a picture of what they drew: the widget is grabbed offscreen to
// screenshots/<Name>.png below the test's working folder (the test program's build folder), so
// a reviewer can look at a window without a display.

#include <QDir>
#include <QPixmap>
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

} // namespace pellion::testing
