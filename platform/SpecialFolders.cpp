/*
 * Maps folder identifiers to XDG locations below the home folder and builds per-application
 * folders beneath them as special folder, maker folder, then application name, creating them on
 * request. A process-wide cache guarded by one mutex holds the last user and common app-data
 * folders and an application name. A call with a name refreshes the cache, FixApplicationName sets
 * the name the log folder uses, and ClearAppDataFolderCache empties all three.
 */
#include "platform/SpecialFolders.h"

#include "rtl/UCmnTypes.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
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

// A function-local static is built on first use, whatever the order of static initialization.
TFolderCache& Cache() {
    static TFolderCache cache;
    return cache;
}

// A relative value is ignored, as the XDG rules say.
std::string XdgFolder(const char* Variable, const char* DefaultBelowHome) {
    const char* value = std::getenv(Variable);
    if (value && *value == '/')
        return value;
    // An empty result, when no home folder is known, tells callers that no folder exists.
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/" + DefaultBelowHome;
}

std::string ProgramName() { return fs::path(GetExePath()).stem().string(); }

// An administrator shares the all-users settings by creating /var/lib/Veltrix for the lab.
std::string CommonFolder() {
    // Returning /var/lib lets GetAppDataFolderFor append the maker folder, so the shared folder is
    // that directory's per-application subfolder. Without write and search access, each user falls
    // back to a folder of their own.
    if (::access("/var/lib/Veltrix", W_OK | X_OK) == 0)
        return "/var/lib";
    std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? std::string() : data + "/common";
}

// Only a call without AppName can use the cache, and a hit skips creation. A named call always
// rebuilds the folder and overwrites the slot, so later unnamed calls return that application's
// folder.
std::string CachedFolder(std::string TFolderCache::*Slot, int CSIDL, const std::string& AppName, bool Create) {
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

} // namespace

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
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string GetAppDataFolderFor(int CSIDL, const std::string& AppName, bool Create) {
    // With no name given, the executable's file name without extension is used.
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

std::string GetUserAppDataFolder(const std::string& AppName, bool Create) {
    return CachedFolder(&TFolderCache::UserFolder, CSIDL_APPDATA, AppName, Create);
}

std::string GetCommonAppDataFolder(const std::string& AppName, bool Create) {
    return CachedFolder(&TFolderCache::CommonFolder, CSIDL_COMMON_APPDATA, AppName, Create);
}

// The name is copied under the lock and the folder is built after releasing it, because
// GetAppDataFolderFor can throw. An empty cached name means the program name.
std::string GetUserLogFolder(bool Create) {
    std::string name;
    {
        TFolderCache& cache = Cache();
        std::lock_guard<std::mutex> guard(cache.Lock);
        name = cache.AppName;
    }
    return GetAppDataFolderFor(CSIDL_LOCAL_APPDATA, name, Create);
}

void FixApplicationName(const std::string& AppName) {
    TFolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.Lock);
    cache.AppName = AppName;
}

void ClearAppDataFolderCache() {
    TFolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.Lock);
    cache.UserFolder.clear();
    cache.CommonFolder.clear();
    cache.AppName.clear();
}

std::string GetExePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// An empty HOME counts as unset, so the password database entry is used instead.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return std::string();
}

// An existing non-empty value is kept. /run/user/<uid> is taken only if lstat, which does not
// follow a symlink, shows a directory owned by this user with mode exactly 0700.
void EnsureRuntimeFolderVariable() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set)
        return;
    const std::string login = "/run/user/" + std::to_string(::getuid());
    struct stat info {};
    if (::lstat(login.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) == 0700) {
        ::setenv("XDG_RUNTIME_DIR", login.c_str(), 1);
        return;
    }
    const std::string cache = XdgFolder("XDG_CACHE_HOME", ".cache");
    if (cache.empty())
        return;
    const std::string own = cache + "/" + MakerFolderName + "/runtime";
    std::error_code ec;
    // A failure here is not checked separately: chmod and lstat then fail, and the variable stays
    // unset.
    fs::create_directories(own, ec);
    if (::chmod(own.c_str(), 0700) == 0 && ::lstat(own.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid())
        ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
}

} // namespace pellion
