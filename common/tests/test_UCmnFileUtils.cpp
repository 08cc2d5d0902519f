/*
 * Exercises file helpers through real files in temporary folders. The tests cover unique-name
 * generation that appends " (n)" while a name is taken, path splitting and masked listing. They
 * check that CopyFileTo keeps or replaces a target, leaves no temporary file, copies the source's
 * permissions and stays whole when two copies race. The last test checks that an uncommitted
 * atomic save is reported in the log.
 */
#include "common/UCmnFileUtils.h"

#include "common/ULogFiler.h"
#include "platform/AtomicFile.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace pellion;
using pellion::testing::FileContent;
using pellion::testing::TTempHome;

namespace {

// Only the file's existence matters to the name tests, so one byte is enough.
void Touch(const std::string& Name) { std::ofstream(Name) << "x"; }

} // namespace

// The name is the prefix, then the date in the given format, then the extension.
TEST(CmnFileUtils, DatedNamesCountUpWhileTheFileExists) {
    pellion::testing::TTempFolder dir;
    TDateTime day = EncodeDate(2024, 5, 1);
    std::string prefix = dir.Path("Report ");
    EXPECT_EQ(GetUniqueDatedFileName(prefix, "txt", "yyyy-mm-dd", day), dir.Path("Report 2024-05-01.txt"));
    Touch(dir.Path("Report 2024-05-01.txt"));
    // Once the plain name exists, counting starts at 2, placed before the extension.
    EXPECT_EQ(GetUniqueDatedFileName(prefix, "txt", "yyyy-mm-dd", day), dir.Path("Report 2024-05-01 (2).txt"));
    Touch(dir.Path("Report 2024-05-01 (2).txt"));
    EXPECT_EQ(GetUniqueDatedFileName(prefix, "txt", "yyyy-mm-dd", day), dir.Path("Report 2024-05-01 (3).txt"));
}

TEST(CmnFileUtils, UniqueNamesCountUpWhileTheFileExists) {
    pellion::testing::TTempFolder dir;
    const std::string stem = dir.Path("Pellion backup data 2026-01-02");
    EXPECT_EQ(GetUniqueFileName(stem, ".pld"), stem + ".pld");
    Touch(stem + ".pld");
    Touch(stem + ".~pd");  // another extension takes nothing
    EXPECT_EQ(GetUniqueFileName(stem, ".pld"), stem + " (2).pld");
    Touch(stem + " (2).pld");
    EXPECT_EQ(GetUniqueFileName(stem, ".pld"), stem + " (3).pld");
}

TEST(CmnFileUtils, LogNamesAlsoSkipNamesWhosePartsExist) {
    pellion::testing::TTempFolder dir;
    TDateTime day = EncodeDate(2024, 5, 1);
    std::string prefix = dir.Path("Debug log ");
    // A first log part named with "_1" marks the base name as taken even though the plain name is
    // free, so the result starts at (2).
    Touch(dir.Path("Debug log 2024-05-01_1.csl"));  // the first part of an earlier log
    EXPECT_EQ(GetUniqueLogFileName(prefix, "yyyy-mm-dd", day), dir.Path("Debug log 2024-05-01 (2).csl"));
    Touch(dir.Path("Debug log 2024-05-01 (2).csl"));
    EXPECT_EQ(GetUniqueLogFileName(prefix, "yyyy-mm-dd", day), dir.Path("Debug log 2024-05-01 (3).csl"));
}

TEST(CmnFileUtils, FileNameParts) {
    // Only the last extension is dropped, along with the directory.
    EXPECT_EQ(ExtractFileBaseName("/a/b.c.d"), "b.c");
    EXPECT_EQ(ExtractFileBaseName("/a/b"), "b");
    EXPECT_EQ(ExtractFileBaseName("name.pld"), "name");
    // A dot inside a directory name is not an extension, and neither is the leading dot of a
    // hidden file.
    EXPECT_EQ(RemoveFileExt("/a.b/c"), "/a.b/c");
    EXPECT_EQ(RemoveFileExt("/a/c.txt"), "/a/c");
    EXPECT_EQ(RemoveFileExt(".hidden"), ".hidden");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
}

TEST(CmnFileUtils, ListFilesMatchesTheMaskCaseInsensitively) {
    pellion::testing::TTempFolder dir;
    Touch(dir.Path("a.pld"));
    Touch(dir.Path("B.PLD"));
    Touch(dir.Path("c.txt"));
    // Seeding the list with a stale entry shows ListFiles replaces the contents rather than
    // appending.
    TStringArray list{"stale"};
    ListFiles(list, dir.Root() + "/", "*.pld");
    std::sort(list.begin(), list.end());
    // The listing comes back in no fixed order, so it is sorted; in byte order the upper-case name
    // sorts first.
    EXPECT_EQ(list, (TStringArray{dir.Path("B.PLD"), dir.Path("a.pld")}));
    ListFiles(list, dir.Root() + "/", "*.*");
    EXPECT_EQ(list.size(), 3u);
    // A missing folder yields an empty list rather than an error.
    ListFiles(list, dir.Path("missing/"), "*");
    EXPECT_TRUE(list.empty());
}

TEST(CmnFileUtils, CopyKeepsTheTargetWhenAskedAndNeverLeavesHalfFiles) {
    pellion::testing::TTempFolder dir;
    std::ofstream(dir.Path("src")) << "new";
    std::ofstream(dir.Path("dst")) << "old";
    // With FailIfExists set and the target present, the copy fails and the old content stays.
    EXPECT_FALSE(CopyFileTo(dir.Path("src"), dir.Path("dst"), true));
    std::string text;
    std::ifstream(dir.Path("dst")) >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(CopyFileTo(dir.Path("src"), dir.Path("dst"), false));
    std::ifstream(dir.Path("dst")) >> text;
    EXPECT_EQ(text, "new");
    // A missing source fails without creating the target.
    EXPECT_FALSE(CopyFileTo(dir.Path("nothing"), dir.Path("dst2"), false));
    TStringArray list;
    ListFiles(list, dir.Root() + "/", "*");
    EXPECT_EQ(list.size(), 2u);  // no temporary file left behind
}

// Two copies to one target at once: each must write a file of its own, and with FailIfExists
// exactly one may win, whatever the timing. Large sources keep both copies busy together.
TEST(CmnFileUtils, CopiesAtOnceToOneTargetNeitherMixNorOvertake) {
    pellion::testing::TTempFolder dir;
    const std::string sources[2] = {dir.Path("a.src"), dir.Path("b.src")};
    // Each source is 262144 bytes (1 << 18), large enough that the two copies overlap in time.
    const std::string contents[2] = {std::string(1 << 18, 'a'), std::string(1 << 18, 'b')};
    for (int i = 0; i < 2; ++i)
        WriteFileAtomically(sources[i], contents[i]);
    const std::string target = dir.Path("target");
    for (bool failIfExists : {true, false}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(failIfExists ? "FailIfExists" : "replace") + " round " + std::to_string(round));
            // Each round starts with no target, so FailIfExists has exactly one target to race
            // for.
            std::filesystem::remove(target);
            bool result[2] = {false, false};
            // The barrier holds both threads until each is ready, so the two copies start
            // together.
            std::barrier start(2);
            {
                std::jthread first([&] {
                    start.arrive_and_wait();
                    result[0] = CopyFileTo(sources[0], target, failIfExists);
                });
                start.arrive_and_wait();
                result[1] = CopyFileTo(sources[1], target, failIfExists);
            }
            if (failIfExists) {
                EXPECT_NE(result[0], result[1]) << "exactly one copy may create the target";
            } else {
                EXPECT_TRUE(result[0] && result[1]);
            }
            const std::string text = FileContent(target);
            EXPECT_TRUE(text == contents[0] || text == contents[1]) << "a mix of both sources";
            if (failIfExists && result[0] != result[1]) {
                // When exactly one copy succeeded, the target must hold that copy's source.
                EXPECT_TRUE(text == contents[result[0] ? 0 : 1]) << "the loser's content";
            }
            TStringArray list;
            ListFiles(list, dir.Root() + "/", "*");
            // The three files are the two sources and the target.
            ASSERT_EQ(list.size(), 3u) << "a temporary file left behind";
        }
    }
}

TEST(CmnFileUtils, ACopyTakesTheSourcesPermissions) {
    pellion::testing::TTempFolder dir;
    WriteFileAtomically(dir.Path("src"), "data");
    // The source and the existing target get different modes. This shows the result takes the
    // source's mode both when creating a new file and when replacing one.
    ASSERT_EQ(::chmod(dir.Path("src").c_str(), 0640), 0);
    WriteFileAtomically(dir.Path("dst"), "old");
    ASSERT_EQ(::chmod(dir.Path("dst").c_str(), 0604), 0);
    for (const char* target : {"new", "dst"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(CopyFileTo(dir.Path("src"), dir.Path(target), false));
        struct stat st {};
        ASSERT_EQ(::stat(dir.Path(target).c_str(), &st), 0);
        // The mask keeps the permission and special bits and drops the file-type bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(FileContent(dir.Path(target)), "data");
    }
    // A folder as the source is refused.
    EXPECT_FALSE(CopyFileTo(dir.Root(), dir.Path("folder copy"), false));  // only files are copied
}

// The file layer cannot log; the logging facade takes its reports.
TEST(CmnFileUtils, ADroppedSaveReachesTheLog) {
    TTempHome home;
    CloseLogDestination();
    {
        TAtomicFile save(home.Path("dropped.ini"));
        // The file is written but never committed, so its destruction at the end of the block
        // drops the save and reports it.
        save.Write("never committed");
    }
    // The log is flushed before it is read back, so the report is in the file.
    FlushLog();
    std::string log;
    ASSERT_TRUE(ReadWholeFile(LogFileName(), log));
    EXPECT_NE(log.find("Error [General] The save of \"" + home.Path("dropped.ini") + "\" was dropped"),
              std::string::npos)
        << log;
    CloseLogDestination();
}
