#pragma once
// Where the programs keep their files: the Windows special folders mapped to the XDG folders,
// with the layout below them kept: <special folder>/Veltrix/<application name>/. Paths use
// "/"; folders end with "/". Also the path of the running program, which names the default
// application folder and the program's library folder. Thread-safe.

#include <string>

namespace pellion {

constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_COMMON_APPDATA = 35;
constexpr int CSIDL_LOCAL_APPDATA = 28;  // logs and crash reports
constexpr int CSIDL_PERSONAL = 5;        // the user's documents

extern const char* const MakerFolderName;  // "Veltrix"

// $XDG_DATA_HOME (26), the shared folder (35), $XDG_STATE_HOME (28), the documents folder (5);
// empty for any other value or when HOME is unknown.
std::string GetSpecialFolderPath(int CSIDL);
// Raises EOSError when Create is set and the folder cannot be made.
std::string GetAppDataFolderFor(int CSIDL, const std::string& AppName, bool Create);
std::string GetUserAppDataFolder(const std::string& AppName = std::string(), bool Create = false);
std::string GetCommonAppDataFolder(const std::string& AppName = std::string(), bool Create = false);
// Per-user configuration: $XDG_CONFIG_HOME (or ~/.config) with a trailing "/"; empty when HOME
// is unknown. The registry store lives below it.
std::string GetUserConfigFolder();
// Logs and crash reports: $XDG_STATE_HOME/Veltrix/<the application name fixed at start-up>/.
std::string GetUserLogFolder(bool Create);
// Fixes the application name of the folders before the first of them is asked for, so that a
// line logged early in a start goes where the rest of the run's do (the data folder's choice
// fixes it again, to the same name).
void FixApplicationName(const std::string& AppName);
// Forgets the cached folders (module shutdown; tests that move HOME).
void ClearAppDataFolderCache();

// $HOME, else the user's home in the password database; empty when neither is known.
std::string HomeFolder();
// A start without $XDG_RUNTIME_DIR (sudo, cron, ssh without a login session): the toolkit would
// make a runtime folder of its own in the shared /tmp and leave it there. The variable is set
// for this process to the user's login runtime folder when one exists (/run/user/<uid>, ours,
// mode 0700), else to a private folder below the user's cache ($XDG_CACHE_HOME or ~/.cache,
// "Veltrix/runtime", made with mode 0700). A set variable is left as it is. Call before the
// toolkit starts and before any thread.
void EnsureRuntimeFolderVariable();

std::string GetExePath();  // absolute path of the running program; empty when unreadable

} // namespace pellion
