#pragma once
// The signals that ask a program to end (SIGTERM, SIGHUP, SIGINT: a logout, a shutdown without
// session management, kill, Ctrl+C in the terminal that started it) as bytes on a pipe. Their
// handler only writes the signal's number there; the GUI thread reads it and ends the program
// its orderly way. Install and uninstall from the main thread; the handler runs on any thread.

namespace pellion {

// Installs the handlers; raises EOSError when the pipe cannot be made. A second call keeps the
// first pipe.
void InstallEndSignals();
// Puts back the handlers found at install and closes the pipe.
void UninstallEndSignals();
// The pipe's reading end (non-blocking, close-on-exec); -1 when not installed.
int EndSignalsReadFd();
// The next signal that arrived, 0 when none waits.
int TakeEndSignal();
// "SIGTERM", "SIGHUP", "SIGINT", else "signal".
const char* EndSignalName(int Signal);

} // namespace pellion
