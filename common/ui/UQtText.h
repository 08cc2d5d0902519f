#pragma once
// Our UTF-8 texts to Qt's and back, for the windows.

#include <QString>

#include <string>

namespace pellion {

inline QString QStr(const std::string& Text) { return QString::fromStdString(Text); }
inline std::string StdStr(const QString& Text) { return Text.toStdString(); }

} // namespace pellion
