#pragma once
// The exception report's part of the program's start: the previous run's fatal-signal note is
// reported (the user is told where it was saved), then this run's note is made ready.
// Main thread, at start.

#include <string>

namespace pellion {

// The note of this program, beside its logs: $XDG_STATE_HOME/Veltrix/<application>/.
std::string FatalSignalNoteFileName();
// A note the previous run left goes into a report in ReportFileName and an information box
// names the archive; when that fails it is logged and the note stays for the next start. Then
// the handlers are installed for this run (a failure is logged: the program runs without).
void StartFatalSignalNote(const std::string& NoteFileName, const std::string& ReportFileName);

} // namespace pellion
