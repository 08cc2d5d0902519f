#include "common/UCmnFileUtils.h"

#include "common/DelphiRtl.h"
#include "common/UCmnUtil.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fnmatch.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace pellion {

const char* const MakerFolderName = "Veltrix";

namespace {

namespace fs = std::filesystem;

struct TFolderCache {
    std::mutex Lock;
    std::string UserFolder;
    std::string CommonFolder;
    std::string AppName;  // the name the cached folders were made for
};

TFolderCache& Cache() {
    static TFolderCache cache;
    return cache;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return std::string();
}

std::string XdgFolder(const char* Variable, const char* DefaultBelowHome) {
    const char* value = std::getenv(Variable);
    if (value && *value == '/')
        return value;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/" + DefaultBelowHome;
}

std::string ProgramName() { return ExtractFileBaseName(GetExePath()); }

// An administrator shares the all-users settings by creating /var/lib/Veltrix for the lab.
std::string CommonFolder() {
    if (::access("/var/lib/Veltrix", W_OK | X_OK) == 0)
        return "/var/lib";
    std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? std::string() : data + "/common";
}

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

std::string GetSpecialFolderPath(int CSIDL) {
    switch (CSIDL) {
    case CSIDL_APPDATA: return XdgFolder("XDG_DATA_HOME", ".local/share");
    case CSIDL_COMMON_APPDATA: return CommonFolder();
    case CSIDL_LOCAL_APPDATA: return XdgFolder("XDG_STATE_HOME", ".local/state");
    case CSIDL_PERSONAL: {
        std::string home = HomeFolder();
        return home.empty() ? std::string() : home + "/Documents";
    }
    default: return std::string();
    }
}

std::string GetUserConfigFolder() {
    std::string folder = XdgFolder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
}

std::string GetAppDataFolderFor(int CSIDL, const std::string& AppName, bool Create) {
    std::string name = AppName.empty() ? ProgramName() : AppName;
    std::string folder = GetSpecialFolderPath(CSIDL) + "/" + MakerFolderName + "/" + name + "/";
    if (Create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw EOSError("Cannot create folder " + folder + ": " + ec.message(), ec.value());
    }
    return folder;
}

static std::string CachedFolder(std::string TFolderCache::*Slot, int CSIDL, const std::string& AppName,
                                bool Create) {
    TFolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.Lock);
    if (AppName.empty() && !(cache.*Slot).empty())
        return cache.*Slot;
    std::string folder = GetAppDataFolderFor(CSIDL, AppName, Create);
    cache.*Slot = folder;
    if (!AppName.empty())
        cache.AppName = AppName;
    return folder;
}

std::string GetUserAppDataFolder(const std::string& AppName, bool Create) {
    return CachedFolder(&TFolderCache::UserFolder, CSIDL_APPDATA, AppName, Create);
}

std::string GetCommonAppDataFolder(const std::string& AppName, bool Create) {
    return CachedFolder(&TFolderCache::CommonFolder, CSIDL_COMMON_APPDATA, AppName, Create);
}

std::string GetUserLogFolder(bool Create) {
    std::string name;
    {
        TFolderCache& cache = Cache();
        std::lock_guard<std::mutex> guard(cache.Lock);
        name = cache.AppName;
    }
    return GetAppDataFolderFor(CSIDL_LOCAL_APPDATA, name, Create);
}

void ClearAppDataFolderCache() {
    TFolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.Lock);
    cache.UserFolder.clear();
    cache.CommonFolder.clear();
    cache.AppName.clear();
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
