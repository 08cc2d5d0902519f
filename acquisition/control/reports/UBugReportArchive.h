#pragma once
// A zip archive made in memory (libzip), so that it reaches the disk only whole, through the
// atomic file save. Entries are stored deflated under their names, in the order given, each
// marked for its owner alone (0600), so that unpacking makes no file others may read or write.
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
    // The file only grows (a report file appended to): added to an archive that holds its name,
    // it replaces that entry. Otherwise it is added beside it as "name (2).ext", "name (3).ext"...
    bool Grows = false;
};

// The archive's bytes; EZipArchiveError without entries, with a name given twice, or when
// libzip refuses.
std::string MakeZipArchive(const std::vector<TArchiveEntry>& Entries);
// Earlier (an archive's bytes) with Entries added as TArchiveEntry::Grows says; every entry of
// the result, the earlier ones included, is marked 0600. EZipArchiveError when Earlier is not
// an archive libzip reads, or as MakeZipArchive.
std::string AddToZipArchive(const std::string& Earlier, const std::vector<TArchiveEntry>& Entries);
// The name an entry Name that does not grow gets when added to Earlier: Name itself, or the
// first free "name (2).ext", "name (3).ext"... EZipArchiveError when Earlier is not an archive
// libzip reads.
std::string FreeEntryName(const std::string& Earlier, const std::string& Name);

} // namespace pellion
