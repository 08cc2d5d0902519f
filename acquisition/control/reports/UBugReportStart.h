#pragma once
// The exception report's part of the program's start: the previous run's fatal-signal note is
// reported (the user is told where it was saved), then this run's note is made ready.
// Main thread, at start.

#include <string>

namespace pellion {

// The note of this program, beside its logs: $XDG_STATE_HOME/Veltrix/<application>/.
std::string FatalSignalNoteFileName();
// A note the previous run left goes into a report in ReportFileName; the answer is the text that
// tells the user where (empty when there was none, or when the report failed: that is logged and
// the note stays for the next start). The caller shows it once the program serves its end
// signals and remote control, so that the box holds up neither. Then the handlers are installed
// for this run (a failure is logged: the program runs without).
std::string StartFatalSignalNote(const std::string& NoteFileName, const std::string& ReportFileName);

} // namespace pellion
