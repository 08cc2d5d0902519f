#pragma once
// Line breaks in a caption that does not wrap by itself (a check box), so that no line is wider
// than the room a narrow window gives it.
// GUI thread only.

#include <QFontMetrics>
#include <QString>

namespace pellion {

// Line breaks between words so that no line is wider than Width (a single longer word stays whole).
QString WrapCaption(const QString& Caption, const QFontMetrics& Metrics, int Width);

} // namespace pellion
