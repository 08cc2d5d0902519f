/*
 * Hands a local file to the desktop's default program through QDesktopServices and throws
 * Exception naming the file when the desktop refuses.
 */
#include "common/ui/UOpenDocument.h"

#include "rtl/UCmnTypes.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace pellion {

void OpenDocumentWithDesktop(const std::string& FileName) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(FileName))))
        throw Exception("Could not open " + FileName + " with the program the desktop uses for it.");
}

} // namespace pellion
