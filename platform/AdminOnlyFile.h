#pragma once
// Files that only the administrator can have put in place, such as the service password's hash
// and the service-unlock marker: read only from a folder that the administrator owns and nobody
// else may write, below folders nobody else may change either, and only when the file itself is
// the administrator's and nobody else may write it. Checked at every read, on the opened file,
// so that a file swapped in between is not taken. The owner is a parameter (root in the
// programs), so that tests check the rules with their own user's folders.
// Thread-safe (no state).

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace pellion {

enum class TAdminFileState {
    afsRead,     // found and taken
    afsMissing,  // the folder or the file is not there: nothing to take, nothing wrong
    afsRefused,  // there, but someone other than the owner could have written it (Why says how)
};

struct TAdminFileResult {
    TAdminFileState State = TAdminFileState::afsMissing;
    std::string Why;  // for afsRefused
};

// Reads Folder + Name (Folder ends with "/") into Content, at most Limit bytes (a longer file
// is refused). Folder and each folder above it must belong to Owner or root and be writable by
// neither group nor others (a sticky folder such as /tmp may be world-writable above Folder);
// Folder and the file must belong to Owner, the file be a regular file, and neither be a link.
TAdminFileResult ReadAdminOnlyFile(const std::string& Folder, const std::string& Name, uid_t Owner,
                                   std::string& Content, std::size_t Limit);

} // namespace pellion
