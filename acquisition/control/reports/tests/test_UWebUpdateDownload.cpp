/*
 * Checks the installer download. The package is streamed into a temporary file inside a folder and
 * given its final name only when its size and checksum match the parsed update info. A refused
 * download leaves no file once the object is destroyed. Append takes the pieces and Commit checks
 * them and names the file. Clearing removes only packages and partial downloads.
 */
#include "acquisition/control/reports/UWebUpdateDownload.h"

#include "testing/TempHome.h"
#include "testing/WebUpdateSigning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pellion;
using namespace pellion::testing;
namespace fs = std::filesystem;

namespace {

// Builds signed update info for this package and parses it, so the expected size and checksum are
// the ones of Package.
TWebUpdateInstaller InstallerOf(const std::string& Package) {
    const std::string text = TTestUpdateInfo{.Package = Package}.Text();
    return ParseWebUpdateInfo(text).Installer;
}

// Counts the entries in the folder. directory_iterator throws when the folder does not exist.
std::size_t FilesIn(const std::string& Folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()));
}

// Reads in binary mode, so the comparison sees the bytes exactly as written.
std::string ReadAll(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(InstallerDownload, NamesTheFileOnlyWhenSizeAndChecksumMatch) {
    TTempFolder folder;
    // The updates folder does not exist beforehand; right after construction it holds one
    // temporary file.
    const std::string dir = folder.Root() + "/updates/";
    const std::string package(100000, 'p');
    std::string path;
    {
        TInstallerDownload d(dir, InstallerOf(package));
        EXPECT_EQ(FilesIn(dir), 1u);  // the temporary file
        // The package goes in 4096-byte pieces. The last substr is clamped to the 1696 bytes that
        // remain of 100000.
        for (std::size_t at = 0; at < package.size(); at += 4096)
            ASSERT_TRUE(d.Append(std::string_view(package).substr(at, 4096)));
        // Commit returns the final path. The inner block then ends, so the object's destructor
        // runs before the checks.
        path = d.Commit();
    }
    EXPECT_EQ(path, dir + "pellionpx_4.1.2_amd64.deb");
    EXPECT_EQ(ReadAll(path), package);
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(InstallerDownload, RefusesAndLeavesNothing) {
    TTempFolder folder;
    const std::string dir = folder.Root() + "/";
    const std::string package = "the real package";
    struct Case { const char* what; std::string sent; bool appendFails; };
    // One byte changed at the same length fails only the checksum. A short body fails the size.
    // One byte too many makes Append return false at once.
    for (const Case& c : {Case{"changed byte", "the reel package", false}, Case{"short", "the real", false},
                          Case{"one byte more", package + "x", true}}) {
        SCOPED_TRACE(c.what);
        {
            TInstallerDownload d(dir, InstallerOf(package));
            EXPECT_EQ(!d.Append(c.sent), c.appendFails);
            if (!c.appendFails) {
                EXPECT_THROW(d.Commit(), EWebUpdateInfoError);
            }
            // Even after a refused Append, the position never passes the declared size.
            EXPECT_LE(d.Position(), package.size());
        }
        // Destroying a download that was not committed removes its temporary file.
        EXPECT_EQ(FilesIn(dir), 0u);
    }
}

TEST(InstallerDownload, ClearingRemovesOnlyPackagesAndPartialDownloads) {
    TTempFolder folder;
    const std::string dir = folder.Root() + "/";
    // One package, one partial download and one unrelated file.
    for (const char* name : {"old.deb", "x.deb.abc123.part", "notes.txt"})
        std::ofstream(dir + name) << "x";
    ClearInstallerDownloads(dir);
    // Only the text file survives, so both the package and the partial download were removed.
    EXPECT_TRUE(fs::exists(dir + "notes.txt"));
    EXPECT_EQ(FilesIn(dir), 1u);
}
