#pragma once
// Whether a window manager runs on the program's display: one that maximizes the main window
// when asked and keeps a dialog above its owner. Without one (a bare X server, a kiosk) the
// program places its windows itself. GUI thread only; needs the QGuiApplication.

namespace pellion {

// On X11 the manager's EWMH check window on the root; other platforms always have one (the
// offscreen platform maximizes by itself).
bool WindowManagerRuns();

} // namespace pellion
