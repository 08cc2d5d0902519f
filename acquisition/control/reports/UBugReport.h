#pragma once
// The exception report: its text appended to the run's bug report file, and the archive beside
// it ("PellionPx bug files.zip") with that file, the controller's error log and the screenshot.
// The controller's facts come in as plain values, so that the writer needs no controller.
// A previous run's fatal-signal note is reported the same way at the next start.
// Any thread (the program writes from the GUI thread).

#include "rtl/DelphiDateTime.h"

#include <string>

namespace pellion {

inline constexpr const char* BugArchiveFileName = "PellionPx bug files.zip";
inline constexpr const char* BugReportScreenShotEntry = "screenshot.png";
inline constexpr const char* FatalSignalNoteEntry = "fatal signal note.txt";

// What the report says of the instrument (the current controller's facts when it is ready).
struct TBugReportController {
    bool Ready = false;
    std::string InstrumentSerialNumber;
    std::string ErrorLogFileName;  // attached when the controller is ready and the file exists
};

struct TBugReport {
    std::string Message;
    std::string ExceptionClass;
    std::string ThreadStacks;    // the named threads' stacks (GetNamedThreadsStackTraces)
    std::string ProgramVersion;  // "PellionPx " + the full version
    TDateTime Time = 0;
    TBugReportController Controller;
    std::string ScreenShotPng;    // empty: no screenshot
    std::string FatalSignalNote;  // a previous run's note, packed as an entry of its own
    std::string FatalSignalNoteEntryName = FatalSignalNoteEntry;  // free in the archive it goes to
};

struct TBugReportFiles {
    std::string ReportFileName;
    std::string ArchiveFileName;
};

// "Instrument serial:" + the trimmed serial of a ready controller, else "Instrument not initialized".
std::string BugReportInstrumentLine(const TBugReportController& Controller);
// The report's text, lines ended by CR LF.
std::string BugReportText(const TBugReport& Report);

// The archive a report goes to, beside ReportFileName: "PellionPx bug files.zip" with what it
// holds; when that one cannot be read or is no archive, it stays as it is for whoever wants to
// look, and the report goes into a new "PellionPx bug files (2).zip" (or the first free number).
struct TBugArchiveTarget {
    std::string FileName;
    std::string Earlier;  // the archive's bytes; empty for a new one
};
TBugArchiveTarget ChooseBugArchive(const std::string& ReportFileName);

// Appends the text to ReportFileName (made when missing) and replaces the archive Target, whole
// or not at all. A failure raises (EOSError, EZipArchiveError); an earlier archive then stays as
// it was.
TBugReportFiles WriteBugReport(const std::string& ReportFileName, const TBugReport& Report,
                               const TBugArchiveTarget& Target);
TBugReportFiles WriteBugReport(const std::string& ReportFileName, const TBugReport& Report);

// A mailto: address to the support address whose message asks to attach the archive.
std::string BugReportMailTo(const std::string& ArchiveFileName);

// At start: when the previous run left a fatal-signal note in NoteFileName, it goes into a
// report (its message says so) and the note is emptied; true with the files written. A note
// that cannot be written stays for the next start (the error leaves here).
bool ReportPreviousFatalSignal(const std::string& NoteFileName, const std::string& ReportFileName,
                               const std::string& ProgramVersion, TDateTime Time, TBugReportFiles& Files);

} // namespace pellion
