#pragma once
// A zip archive made in memory (libzip), so that it reaches the disk only whole, through the
// atomic file save. Entries are stored deflated under their names, in the order given.
// Any thread.

#include "rtl/UCmnTypes.h"

#include <string>
#include <vector>

namespace pellion {

class EZipArchiveError : public Exception {
public:
    using Exception::Exception;
};

struct TArchiveEntry {
    std::string Name;     // UTF-8, no folder
    std::string Content;  // bytes
};

// The archive's bytes; EZipArchiveError without entries or when libzip refuses (a name given
// twice included).
std::string MakeZipArchive(const std::vector<TArchiveEntry>& Entries);

} // namespace pellion
