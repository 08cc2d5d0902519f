#pragma once
// Where the programs keep their files, unique dated file names, and small file-name helpers.
// The Windows special folders map to the XDG folders; the layout below them is kept:
// <special folder>/Veltrix/<application name>/. Paths use "/"; folders end with "/".
// Thread-safe.

#include "common/DelphiDateTime.h"
#include "common/UCmnTypes.h"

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
std::string GetAppDataFolderFor(int CSIDL, const std::string& AppName, bool Create);
std::string GetUserAppDataFolder(const std::string& AppName = std::string(), bool Create = false);
std::string GetCommonAppDataFolder(const std::string& AppName = std::string(), bool Create = false);
// Per-user configuration: $XDG_CONFIG_HOME (or ~/.config) with a trailing "/"; empty when HOME
// is unknown. The registry store lives below it.
std::string GetUserConfigFolder();
// Logs and crash reports: $XDG_STATE_HOME/Veltrix/<the application name fixed at start-up>/.
std::string GetUserLogFolder(bool Create);
// Forgets the cached folders (module shutdown; tests that move HOME).
void ClearAppDataFolderCache();

std::string GetUniqueDatedFileName(const std::string& Prefix, const std::string& Ext, const std::string& DateFormat);
std::string GetUniqueDatedFileName(const std::string& Prefix, const std::string& Ext, const std::string& DateFormat,
                                   TDateTime Today);
std::string GetUniqueLogFileName(const std::string& Prefix, const std::string& DateFormat);
std::string GetUniqueLogFileName(const std::string& Prefix, const std::string& DateFormat, TDateTime Today);

std::string ExtractFileBaseName(const std::string& FileName);
std::string RemoveFileExt(const std::string& Path);
// Folder + name of every entry matching Mask ("*" and "?" wildcards, case-insensitive),
// "." and ".." left out.
void ListFiles(TStringArray& List, const std::string& Folder, const std::string& Mask);
bool CopyFileTo(const std::string& Source, const std::string& Dest, bool FailIfExists);
bool FileExists(const std::string& FileName);
std::string IncludeTrailingPathDelimiter(const std::string& Folder);

} // namespace pellion
