#pragma once
// Our colours (TColor: 0x00BBGGRR, blue in the high byte, as the Parts give them) to Qt's.

#include "rtl/UCmnTypes.h"

#include <QColor>

namespace pellion {

inline QColor TColorToQColor(TColor Color) {
    return QColor(int(Color & 0xFF), int((Color >> 8) & 0xFF), int((Color >> 16) & 0xFF));
}

} // namespace pellion
