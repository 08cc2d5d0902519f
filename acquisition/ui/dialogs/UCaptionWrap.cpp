/*
 * Inserts line breaks into captions that do not wrap by themselves.
 */
#include "acquisition/ui/dialogs/UCaptionWrap.h"

#include <QStringList>

namespace pellion {

// Greedy wrap: each word joins the current line unless that makes it wider than Width, and then
// the line ends with '\n'. A line's first word is never measured. Runs of spaces collapse.
QString WrapCaption(const QString& Caption, const QFontMetrics& Metrics, int Width) {
    QString wrapped, line;
    for (const QString& word : Caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && Metrics.horizontalAdvance(longer) > Width) {
            wrapped += line + QLatin1Char('\n');
            line = word;
        } else {
            line = longer;
        }
    }
    return wrapped + line;
}

} // namespace pellion
