#pragma once
// Whole-file reads and crash-safe whole-file saves of the settings stores.
// A save writes a temporary file beside the target, flushes it to disk and renames it over
// the target, so a crash at any moment leaves either the old content or the new, never a mix.
// Thread-safe (no shared state).

#include <string>
#include <string_view>

namespace pellion {

// False when the file does not exist; any other failure raises EOSError.
bool ReadWholeFile(const std::string& FileName, std::string& Content);

// Replaces FileName by Content; an existing file keeps its permission bits, a new one gets
// NewFileMode (less the umask). Failures raise EOSError and leave the old file untouched.
void WriteFileAtomically(const std::string& FileName, std::string_view Content, unsigned NewFileMode = 0666);

// The two steps every replacing save shares (the settings stores above, the data files of the
// tagged stream): a fresh hidden temporary file in the target's folder, opened read-write
// (-1 with errno set when it cannot be made), and, after the rename, the folder entry flushed
// so that the rename itself survives a crash.
int CreateTempFileBeside(const std::string& Target, std::string& TempName, unsigned NewFileMode = 0666);
void SyncFolderOf(const std::string& FileName);

} // namespace pellion
