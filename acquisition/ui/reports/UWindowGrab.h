#pragma once
// The exception report's screenshot: the program's own visible windows, each drawn by itself
// at its place on the screen (never the rest of the desktop), and the picture as PNG bytes.
// GUI thread only.

#include <QByteArray>
#include <QImage>

#include <cstdint>

namespace pellion {

// The visible top-level windows over the rectangle they cover together (white between them);
// a null image when none is visible.
QImage GrabProgramWindows();
// PNG bytes of Image: with Depth 8 in 8-bit indexed colours, with any other depth none at all.
QByteArray ScreenShotPng(const QImage& Image, std::int32_t Depth);

} // namespace pellion
