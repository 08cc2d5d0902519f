#include "common/UCmnFileUtils.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace pellion;
using pellion::testing::TTempHome;

namespace {

void Touch(const std::string& Name) { std::ofstream(Name) << "x"; }

} // namespace

TEST(CmnFileUtils, DatedNamesCountUpWhileTheFileExists) {
    pellion::testing::TTempFolder dir;
    TDateTime day = EncodeDate(2024, 5, 1);
    std::string prefix = dir.Path("Report ");
    EXPECT_EQ(GetUniqueDatedFileName(prefix, "txt", "yyyy-mm-dd", day), dir.Path("Report 2024-05-01.txt"));
    Touch(dir.Path("Report 2024-05-01.txt"));
    EXPECT_EQ(GetUniqueDatedFileName(prefix, "txt", "yyyy-mm-dd", day), dir.Path("Report 2024-05-01 (2).txt"));
    Touch(dir.Path("Report 2024-05-01 (2).txt"));
    EXPECT_EQ(GetUniqueDatedFileName(prefix, "txt", "yyyy-mm-dd", day), dir.Path("Report 2024-05-01 (3).txt"));
}

TEST(CmnFileUtils, LogNamesAlsoSkipNamesWhosePartsExist) {
    pellion::testing::TTempFolder dir;
    TDateTime day = EncodeDate(2024, 5, 1);
    std::string prefix = dir.Path("Debug log ");
    Touch(dir.Path("Debug log 2024-05-01_1.csl"));  // the first part of an earlier log
    EXPECT_EQ(GetUniqueLogFileName(prefix, "yyyy-mm-dd", day), dir.Path("Debug log 2024-05-01 (2).csl"));
    Touch(dir.Path("Debug log 2024-05-01 (2).csl"));
    EXPECT_EQ(GetUniqueLogFileName(prefix, "yyyy-mm-dd", day), dir.Path("Debug log 2024-05-01 (3).csl"));
}

TEST(CmnFileUtils, FileNameParts) {
    EXPECT_EQ(ExtractFileBaseName("/a/b.c.d"), "b.c");
    EXPECT_EQ(ExtractFileBaseName("/a/b"), "b");
    EXPECT_EQ(ExtractFileBaseName("name.pld"), "name");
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
    TStringArray list{"stale"};
    ListFiles(list, dir.Root() + "/", "*.pld");
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (TStringArray{dir.Path("B.PLD"), dir.Path("a.pld")}));
    ListFiles(list, dir.Root() + "/", "*.*");
    EXPECT_EQ(list.size(), 3u);
    ListFiles(list, dir.Path("missing/"), "*");
    EXPECT_TRUE(list.empty());
}

TEST(CmnFileUtils, CopyKeepsTheTargetWhenAskedAndNeverLeavesHalfFiles) {
    pellion::testing::TTempFolder dir;
    std::ofstream(dir.Path("src")) << "new";
    std::ofstream(dir.Path("dst")) << "old";
    EXPECT_FALSE(CopyFileTo(dir.Path("src"), dir.Path("dst"), true));
    std::string text;
    std::ifstream(dir.Path("dst")) >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(CopyFileTo(dir.Path("src"), dir.Path("dst"), false));
    std::ifstream(dir.Path("dst")) >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(CopyFileTo(dir.Path("nothing"), dir.Path("dst2"), false));
    TStringArray list;
    ListFiles(list, dir.Root() + "/", "*");
    EXPECT_EQ(list.size(), 2u);  // no temporary file left behind
}
