/*
 * Temporary folders for tests, plus helpers that read, write and list files. Both classes make
 * their folder with mkdtemp, so each object gets a folder of its own. TTempHome saves each
 * variable it overrides before setting it. On destruction it puts back what it found and unsets
 * the variables that were absent.
 */
#include "testing/TempHome.h"

#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pellion::testing {

namespace {

std::string MakeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellion-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern names the folder it made. A
    // failure throws rather than hand back the unreplaced pattern.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

const char* const Variables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

} // namespace

TTempFolder::TTempFolder() : FRoot(MakeTempFolder()) {}

TTempFolder::~TTempFolder() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FRoot, ec);
}

TTempHome::TTempHome() : FRoot(MakeTempFolder()) {
    for (const char* name : Variables) {
        const char* old = std::getenv(name);
        FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("HOME", FRoot.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (FRoot + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (FRoot + "/run").c_str(), 1);
    // Only the runtime folder is made; the data, config and state folders do not exist until
    // something creates them.
    std::filesystem::create_directories(FRoot + "/run");
    ClearAppDataFolderCache();
}

TTempHome::~TTempHome() {
    for (const auto& [name, value] : FSaved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ClearAppDataFolderCache();
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
}

std::string FileContent(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> FileBytes(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<std::string> FolderEntries(const std::string& Folder) {
    std::vector<std::string> names;
    // directory_iterator without an error code throws when Folder is missing. The sort gives a
    // fixed order, since iteration order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace pellion::testing
