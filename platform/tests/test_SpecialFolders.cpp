/*
 * Checks how the special-folder functions map folder codes onto folders under a temporary home,
 * how the application folder is fixed by the first named call and then cached, how the config
 * folder treats a relative value, and where the running program is found. Each test builds its own
 * TTempHome, whose Path gives the expected locations; the expectations show data, state and config
 * folders at data, state and config below it, and HOME at its root.
 */
#include "platform/SpecialFolders.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace pellion;
using pellion::testing::TTempHome;

TEST(SpecialFolders, SpecialFoldersMapToTheXdgFolders) {
    TTempHome home;
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), home.Path("data"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), home.Path("state"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), home.Path("Documents"));
    // A code the mapping does not know gives an empty path.
    EXPECT_EQ(GetSpecialFolderPath(999), "");
    // The common folder is expected below the user's data folder only when /var/lib/Veltrix is
    // absent, so the check is skipped on a machine that has it.
    if (!std::filesystem::exists("/var/lib/Veltrix")) {
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), home.Path("data/common"));
    }

    ::unsetenv("XDG_DATA_HOME");  // falls back below HOME
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), home.Path(".local/share"));
}

TEST(SpecialFolders, TheFirstNamedCallFixesTheApplicationFolder) {
    TTempHome home;
    // Before any named call an empty name gives the folder named after the program file.
    std::string program = std::filesystem::path(GetExePath()).stem().string();
    EXPECT_EQ(GetUserAppDataFolder("", false), home.Path("data/Veltrix/" + program + "/"));
    // Asking with false creates nothing, so the Veltrix tree must still be missing.
    EXPECT_FALSE(std::filesystem::exists(home.Path("data/Veltrix")));

    std::string folder = GetUserAppDataFolder("PellionPx", true);
    EXPECT_EQ(folder, home.Path("data/Veltrix/PellionPx/"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(GetUserAppDataFolder(), folder);  // later empty names get the cached folder
    // The log folder takes the name fixed by the first named call, but under state rather than
    // data.
    EXPECT_EQ(GetUserLogFolder(false), home.Path("state/Veltrix/PellionPx/"));

    std::string common = GetCommonAppDataFolder("Sampliq", true);
    EXPECT_TRUE(std::filesystem::is_directory(common));
    EXPECT_EQ(GetCommonAppDataFolder(), common);
}

TEST(SpecialFolders, ConfigFolderEndsWithASlashAndIgnoresRelativeValues) {
    TTempHome home;
    EXPECT_EQ(GetUserConfigFolder(), home.Path("config/"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is ignored and the fallback below HOME is used, with the trailing
    // slash kept.
    EXPECT_EQ(GetUserConfigFolder(), home.Path(".config/"));
}

TEST(SpecialFolders, ExePathIsThisTestProgram) {
    std::string exe = GetExePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
}
