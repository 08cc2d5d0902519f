/*
 * Tests DynLib's mapping of Windows library names to Linux file names, its refusal of any path
 * that is not absolute, its failure with a reason on a non-library or missing file, and the shape
 * of ProgramLibraryFolder.
 */
#include "platform/DynLib.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pellion;

TEST(DynLib, MapsWindowsLibraryNamesToLinuxOnes) {
    struct Case { const char* windows; const char* linux; };
    // Each case shows one rule: "kslnk01" gains "lib" and ".so", ".dll" is dropped in any case,
    // and "ESI-USB-APIx32.dll" also loses "x32".
    for (const Case& c : {Case{"kslnk01", "libkslnk01.so"}, Case{"kslnk02.dll", "libkslnk02.so"},
                          Case{"ESI-USB-APIx32.dll", "libESI-USB-API.so"}, Case{"ljackuw.DLL", "libljackuw.so"},
                          Case{"PellionSharedMem.dll", "libPellionSharedMem.so"}}) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(LinuxLibraryFileName(c.windows), c.linux);
    }
}

TEST(DynLib, LoadsOnlyByAbsolutePath) {
    DynLib lib;
    EXPECT_FALSE(lib.load("libc.so.6"));  // a bare name would be searched for
    EXPECT_FALSE(lib.loaded());
    EXPECT_NE(lib.error().find("absolute"), std::string::npos);
    // A relative path with "./" is refused like a bare name, and an unloaded library yields no
    // symbol.
    EXPECT_FALSE(lib.load("./libc.so.6"));
    EXPECT_EQ(lib.symbol("strlen"), nullptr);
}

TEST(DynLib, AFileThatIsNoLibraryFailsWithAReason) {
    pellion::testing::TTempFolder folder;
    // The file exists but holds plain text, so it is no loadable library.
    std::ofstream(folder.Path("libfake.so")) << "text";
    DynLib lib;
    EXPECT_FALSE(lib.load(folder.Path("libfake.so")));
    EXPECT_FALSE(lib.error().empty());
    EXPECT_FALSE(lib.load(folder.Path("libmissing.so")));
}

TEST(DynLib, ProgramLibraryFolderIsLibBesideTheProgramFolder) {
    const std::string folder = ProgramLibraryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    // The folder is absolute and ends in "/lib/", with a trailing slash.
    EXPECT_EQ(folder.substr(folder.size() - 5), "/lib/");
}
