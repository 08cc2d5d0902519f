#pragma once
// The note a fatal signal leaves behind. A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// cannot run the exception report: the process is in an unknown state. Its handler therefore
// only writes a short note (signal, thread, stack frames) into a file opened at start, using
// nothing but system calls, and then lets the signal take its default course (a core dump
// where the system keeps them). The next start reads the note and reports it.
// Install and uninstall from one thread (the main thread, at start and end); the handler runs
// on any thread.

#include <cstddef>
#include <string>

namespace pellion {

// The most of a note the next start reads (the rest is cut; a note is a few KiB).
inline constexpr std::size_t MaxFatalSignalNoteBytes = 1 << 20;

// Opens NoteFileName for appending (created with mode 0600; an older note stays until it is
// cleared) and installs the handlers. Header (a line such as program, version and start time)
// opens every note written in this run. The main thread gets an alternate signal stack, so that
// a stack overflow there still writes its note. Raises EOSError when the file cannot be
// opened; a second call replaces file and header.
void InstallFatalSignalNote(const std::string& NoteFileName, const std::string& Header);
// Called by the handler after the note is written, before the default action: what can be
// written out safely from inside a signal handler (the log's queue). It must use nothing but
// lock-free atomics and system calls, and return within about a second. Null: none.
using TFatalSignalFlush = void (*)() noexcept;
void SetFatalSignalFlush(TFatalSignalFlush Flush);
// Puts back the handlers and the signal stack found at install and closes the file.
void UninstallFatalSignalNote();
bool FatalSignalNoteInstalled();

// The note a previous run left, as opaque bytes (at most MaxFatalSignalNoteBytes); false when
// there is none (no file, or empty). A read error raises EOSError.
bool ReadFatalSignalNote(const std::string& NoteFileName, std::string& Note);
// Empties the note once it has been reported; a missing file is fine.
void ClearFatalSignalNote(const std::string& NoteFileName);

} // namespace pellion
