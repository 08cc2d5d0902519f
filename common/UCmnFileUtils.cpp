#include "common/UCmnFileUtils.h"

#include <dirent.h>
#include <filesystem>
#include <fnmatch.h>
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

// Copies through a temporary file beside Dest, so a failed copy never leaves half a file.
bool CopyFileTo(const std::string& Source, const std::string& Dest, bool FailIfExists) {
    std::error_code ec;
    if (FailIfExists && fs::exists(Dest, ec))
        return false;
    if (!fs::is_regular_file(Source, ec))
        return false;
    std::string temp = Dest + ".~cp" + std::to_string(::getpid());
    if (!fs::copy_file(Source, temp, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(temp, ec);
        return false;
    }
    if (FailIfExists && fs::exists(Dest, ec)) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, Dest, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

} // namespace pellion
