#include "acquisition/control/reports/UBugReportStart.h"

#include "acquisition/control/reports/UBugReport.h"
#include "platform/AtomicFile.h"
#include "platform/FatalSignalNote.h"
#include "platform/SpecialFolders.h"
#include "testing/ChildProgram.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"
#include "testing/ZipEntries.h"

#include <gtest/gtest.h>

#include <csignal>

namespace pellion {
namespace {

using testing::TScriptedUserPrompts;

class BugReportStartTest : public ::testing::Test {
protected:
    ~BugReportStartTest() override {
        UninstallFatalSignalNote();
        ClearAppDataFolderCache();
    }
    testing::TTempHome FHome;
    TScriptedUserPrompts FPrompts;
};

// The start after a crash: the user is told where the report is, the note is reported once,
// and this run's note is ready for its own crash.
TEST_F(BugReportStartTest, AStartAfterACrashTellsWhereTheReportIsAndArmsTheNoteAgain) {
    const std::string note = FatalSignalNoteFileName();
    EXPECT_EQ(note, GetUserLogFolder(false) + "fatal signal note.txt");
    const int status = testing::RunChildProgram(testing::TestPath("FatalSignalHelper"), {note, "abort"});
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string report = FHome.Path("PellionPx bug report.mbr");
    const std::string archive = FHome.Path("PellionPx bug files.zip");

    EXPECT_EQ(StartFatalSignalNote(note, report),
              "PellionPx ended on a fatal error the last time it ran. A bug report about it was saved in " + archive);
    EXPECT_TRUE(FPrompts.Prompts().empty()) << "the program shows the text once it serves its signals";
    EXPECT_NE(testing::ZipEntry(archive, FatalSignalNoteEntry).find("(SIGABRT)"), std::string::npos);
    EXPECT_TRUE(FatalSignalNoteInstalled());
    std::string left;
    EXPECT_FALSE(ReadFatalSignalNote(note, left));

    UninstallFatalSignalNote();
    EXPECT_EQ(StartFatalSignalNote(note, report), "");  // nothing new to tell
    EXPECT_TRUE(FatalSignalNoteInstalled());
}

// Neither a report that cannot be written nor a note that cannot be opened stops the start.
TEST_F(BugReportStartTest, AFailingNoteOrReportOnlyLogs) {
    EXPECT_NO_THROW(StartFatalSignalNote(FHome.Path("missing folder/note.txt"), FHome.Path("r.mbr")));
    EXPECT_FALSE(FatalSignalNoteInstalled());
    const std::string note = FHome.Path("note.txt");
    testing::RunChildProgram(testing::TestPath("FatalSignalHelper"), {note, "segv"});
    WriteFileAtomically(FHome.Path("a file"), "x");
    std::string tell = "unset";
    EXPECT_NO_THROW(tell = StartFatalSignalNote(note, FHome.Path("a file/r.mbr")));  // no folder can be made there
    EXPECT_EQ(tell, "");
    std::string kept;
    EXPECT_TRUE(ReadFatalSignalNote(note, kept));  // for the next start
    EXPECT_TRUE(FatalSignalNoteInstalled());
}

} // namespace
} // namespace pellion
