#pragma once
// HOME and the XDG folders in a fresh temporary folder for the life of the object, so that
// what a benchmark's instruments and containers store (settings on shutdown, data files,
// backups) never lands in the real home; the environment is put back and the folder removed
// at the end.

#include "platform/SpecialFolders.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pellion::bench {

class TBenchHome {
public:
    TBenchHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellion-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot make a temporary folder");
        FRoot = pattern;
        Set("HOME", FRoot);
        Set("XDG_DATA_HOME", FRoot + "/data");
        Set("XDG_CONFIG_HOME", FRoot + "/config");
        Set("XDG_STATE_HOME", FRoot + "/state");
        Set("XDG_CACHE_HOME", FRoot + "/cache");
        ClearAppDataFolderCache();
    }
    ~TBenchHome() {
        for (const auto& [name, value] : FSaved)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        ClearAppDataFolderCache();
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
    }
    TBenchHome(const TBenchHome&) = delete;
    TBenchHome& operator=(const TBenchHome&) = delete;

    const std::string& Root() const { return FRoot; }
    std::string Path(const std::string& Name) const { return FRoot + "/" + Name; }

private:
    void Set(const std::string& Name, const std::string& Value) {
        const char* old = std::getenv(Name.c_str());
        FSaved[Name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(Name.c_str(), Value.c_str(), 1);
    }

    std::string FRoot;
    std::map<std::string, std::optional<std::string>> FSaved;
};

} // namespace pellion::bench
