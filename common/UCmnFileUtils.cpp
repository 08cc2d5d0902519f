#include "common/UCmnFileUtils.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

namespace fs = std::filesystem;

std::string DateText(const std::string& DateFormat, TDateTime Today) { return FormatDateTime(DateFormat, Today); }

template <typename Taken>
std::string FirstFreeCandidate(const std::string& Stem, const std::string& Ext, Taken IsTaken) {
    for (std::int64_t n = 1;; ++n) {
        std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
        if (!IsTaken(Stem + suffix, Ext))
            return Stem + suffix + Ext;
    }
}

// Closes the source of a copy.
class TSourceFile {
public:
    explicit TSourceFile(int Fd) : FFd(Fd) {}
    ~TSourceFile() { ::close(FFd); }
    TSourceFile(const TSourceFile&) = delete;
    TSourceFile& operator=(const TSourceFile&) = delete;

private:
    int FFd;
};

} // namespace

std::string IncludeTrailingPathDelimiter(const std::string& Folder) {
    return !Folder.empty() && Folder.back() == '/' ? Folder : Folder + "/";
}

bool FileExists(const std::string& FileName) {
    std::error_code ec;
    return fs::exists(FileName, ec) && !fs::is_directory(FileName, ec);
}

std::string GetUniqueDatedFileName(const std::string& Prefix, const std::string& Ext, const std::string& DateFormat) {
    return GetUniqueDatedFileName(Prefix, Ext, DateFormat, Date());
}

std::string GetUniqueDatedFileName(const std::string& Prefix, const std::string& Ext, const std::string& DateFormat,
                                   TDateTime Today) {
    return FirstFreeCandidate(Prefix + DateText(DateFormat, Today), "." + Ext,
                              [](const std::string& stem, const std::string& ext) { return FileExists(stem + ext); });
}

std::string GetUniqueFileName(const std::string& Stem, const std::string& Ext) {
    return FirstFreeCandidate(Stem, Ext, [](const std::string& stem, const std::string& ext) { return FileExists(stem + ext); });
}

std::string GetUniqueLogFileName(const std::string& Prefix, const std::string& DateFormat) {
    return GetUniqueLogFileName(Prefix, DateFormat, Date());
}

// The log writer numbers the parts of a file "_1", "_2", ... before the extension.
std::string GetUniqueLogFileName(const std::string& Prefix, const std::string& DateFormat, TDateTime Today) {
    return FirstFreeCandidate(Prefix + DateText(DateFormat, Today), ".csl",
                              [](const std::string& stem, const std::string& ext) {
                                  return FileExists(stem + ext) || FileExists(stem + "_1" + ext);
                              });
}

std::string ExtractFileBaseName(const std::string& FileName) {
    std::string name = FileName.substr(FileName.find_last_of('/') == std::string::npos
                                           ? 0
                                           : FileName.find_last_of('/') + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string RemoveFileExt(const std::string& Path) {
    for (std::size_t i = Path.size(); i-- > 0;) {
        if (Path[i] == '/')
            return Path;
        if (Path[i] == '.')
            return i == 0 ? Path : Path.substr(0, i);
    }
    return Path;
}

void ListFiles(TStringArray& List, const std::string& Folder, const std::string& Mask) {
    List.clear();
    std::string mask = Mask == "*.*" ? "*" : Mask;
    DIR* dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            List.push_back(Folder + name);
    }
    ::closedir(dir);
}

// Goes the way of every save (a file of its own beside Dest, flushed, then put in place), so a
// copy cut short leaves Dest as it was, and copies side by side never share a file. With
// FailIfExists the final link refuses an existing Dest itself: no writer can slip in between.
bool CopyFileTo(const std::string& Source, const std::string& Dest, bool FailIfExists) {
    int fd = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    TSourceFile source(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::error_code ec;
    if (FailIfExists && fs::exists(Dest, ec))
        return false;  // the early answer; the commit below is the one that counts
    try {
        TAtomicFile copy(Dest, st.st_mode & 07777);
        if (::fchmod(copy.Handle(), st.st_mode & 07777) != 0)  // the source's, not less the umask
            RaiseLastOSError("Could not set the permissions of \"" + Dest + "\"");
        ReadChunks(fd, Source, [&](std::string_view Chunk) { copy.Write(Chunk); });
        if (FailIfExists)
            return copy.CommitIfAbsent();
        copy.Commit(false);
        return true;
    } catch (const EOSError&) {
        return false;  // as the system's copy says it: the caller asks errno or gives its own message
    }
}

} // namespace pellion
