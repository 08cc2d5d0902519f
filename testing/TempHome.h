#pragma once
// Test fixture: HOME and the XDG folders point into a fresh temporary folder for the life of
// the object, so tests never touch the real home. Restores the environment afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellion::testing {

class TTempHome {
public:
    TTempHome();
    ~TTempHome();
    TTempHome(const TTempHome&) = delete;
    TTempHome& operator=(const TTempHome&) = delete;

    const std::string& Root() const { return FRoot; }       // no trailing "/"
    std::string Path(const std::string& Relative) const { return FRoot + "/" + Relative; }

private:
    std::string FRoot;
    std::map<std::string, std::optional<std::string>> FSaved;
};

// A fresh empty temporary folder, removed with everything in it when the object goes.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Root() const { return FRoot; }
    std::string Path(const std::string& Relative) const { return FRoot + "/" + Relative; }

private:
    std::string FRoot;
};

// The whole content of a file; empty when it cannot be read.
std::string FileContent(const std::string& FileName);
std::vector<std::uint8_t> FileBytes(const std::string& FileName);
// Makes or replaces a file with exactly these bytes.
void WriteBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes);
// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& Folder);

} // namespace pellion::testing
