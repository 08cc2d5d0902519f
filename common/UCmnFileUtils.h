#pragma once
// Where the programs keep their files (the special-folder mapping of the platform, included
// here for every caller of the file helpers), unique dated file names, and small file-name
// helpers. Paths use "/"; folders end with "/". Thread-safe.

#include "platform/SpecialFolders.h"
#include "rtl/DelphiDateTime.h"
#include "rtl/UCmnTypes.h"

#include <string>

namespace pellion {

std::string GetUniqueDatedFileName(const std::string& Prefix, const std::string& Ext, const std::string& DateFormat);
std::string GetUniqueDatedFileName(const std::string& Prefix, const std::string& Ext, const std::string& DateFormat,
                                   TDateTime Today);
// Stem + Ext, else Stem + " (2)" + Ext, " (3)" and on: the first name no file has.
std::string GetUniqueFileName(const std::string& Stem, const std::string& Ext);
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
