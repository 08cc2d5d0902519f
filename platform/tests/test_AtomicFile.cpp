/*
 * Tests saving a file through a temporary file that a commit puts in the target's place. They
 * check what a killed, dropped or failed save leaves behind, which mode a commit gives, how
 * CommitIfAbsent behaves against a second writer, and how stale named temporary files are removed.
 * Most tests run once for each placement: an unnamed temporary file where the file system allows
 * one, and a named one. TReportCapture hooks the layer's error reports for the length of a test,
 * and the last test checks the reports kept while no hook is set.
 */
#include "platform/AtomicFile.h"

#include "rtl/UCmnTypes.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellion;
using pellion::testing::FileContent;
using pellion::testing::TTempFolder;

namespace {

// Every entry of the folder, sorted, hidden ones included.
std::vector<std::string> Entries(const std::string& Folder) {
    // directory_iterator skips . and .. but lists hidden names, which the named temporary files
    // have; sorting makes the comparisons independent of directory order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs Save in a child process that the file-size limit kills half-way through its write.
void KilledInTheMiddle(const std::function<void()>& Save) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past 16384 bytes a write raises SIGXFSZ, whose default action kills the child, so a
        // 200000-byte save is cut in the middle. _exit skips the exit handlers and static
        // destructors the child inherited from the test program. Exit code 3 marks an exception,
        // which the parent counts as not killed.
        rlimit limit{16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Save();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

// A process id that no process has now: a child that has ended and been reaped.
pid_t EndedPid() {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Collects the file layer's reports while it lives.
class TReportCapture {
public:
    TReportCapture() {
        SetFileErrorReport([this](const std::string& Msg) { Messages.push_back(Msg); });
        Messages.clear();  // what was kept from before this test
    }
    // The hook is cleared so that a later report does not reach this object after it is gone.
    ~TReportCapture() { SetFileErrorReport({}); }
    std::vector<std::string> Messages;
};

const TTempPlacement Placements[] = {TTempPlacement::tpUnnamedWherePossible, TTempPlacement::tpNamed};

const char* NameOf(TTempPlacement P) { return P == TTempPlacement::tpNamed ? "named" : "unnamed"; }

} // namespace

TEST(AtomicFile, AKilledSaveLeavesNoTemporaryFileBehind) {
    TTempFolder folder;
    const std::string target = folder.Path("big.dat");
    WriteFileAtomically(target, "old");
    KilledInTheMiddle([&] { WriteFileAtomically(target, std::string(200000, 'n')); });
    EXPECT_EQ(Entries(folder.Root()), std::vector<std::string>{"big.dat"});
    EXPECT_EQ(FileContent(target), "old");
}

// Where a temporary file needs a name, the next save in the folder removes it once its
// process has ended, and only then: other processes' saves and other files stay.
TEST(AtomicFile, TheNextSaveRemovesTheTemporaryFilesOfEndedProcesses) {
    TTempFolder folder;
    const std::string target = folder.Path("big.dat");
    WriteFileAtomically(target, "old");
    KilledInTheMiddle([&] {
        // tpNamed forces a temporary file with a name, which the kill leaves in the folder.
        TAtomicFile save(target, 0666, TTempPlacement::tpNamed);
        save.Write(std::string(200000, 'n'));
        save.Commit();
    });
    ASSERT_EQ(Entries(folder.Root()).size(), 2u) << "a named save leaves its file when killed";

    const std::string ended = std::to_string(EndedPid());
    // The parent of this process still runs while this process does, so its pid counts as living.
    const std::string living = std::to_string(::getppid());
    const std::string ours = std::to_string(::getpid());
    // Each of these is written by a save in this folder, so the clean-up runs at every one of
    // those saves and must still keep them all.
    const std::vector<std::string> kept = {
        ".a.dat.tmp-" + living + "-0",   // a save of a process that still runs
        ".a.dat.tmp-" + ours + "-99",    // one of our own, in progress on another thread
        "a.dat.tmp-" + ended + "-0",     // not hidden: not our pattern
        ".a.dat.tmp-" + ended + "-x",    // no counter
        ".a.dat.tmp-" + ended,           // no counter
        ".tmp-" + ended + "-0",          // no file name
        ".a.dat.tmp-" + ended + "-0.bak",
    };
    for (const std::string& name : kept)
        WriteFileAtomically(folder.Path(name), "x");
    // Files of this stale form are removed by a later save in the folder, whatever target they
    // belong to.
    for (const std::string& name : {".b.dat.tmp-" + ended + "-0", ".big.dat.tmp-" + ended + "-12"})
        WriteFileAtomically(folder.Path(name), "stale");

    // A save of an unrelated target is enough: its clean-up also removes the stale files of b.dat
    // and big.dat.
    WriteFileAtomically(folder.Path("other.dat"), "new");

    // The killed save's temporary file and the two stale ones are the entries missing from this
    // list.
    std::vector<std::string> expected = kept;
    expected.push_back("other.dat");
    expected.push_back("big.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(folder.Root()), expected);
    EXPECT_EQ(FileContent(target), "old");
}

TEST(AtomicFile, AnUnnamedSaveShowsNothingInTheFolderBeforeItsCommit) {
    TTempFolder folder;
    TAtomicFile save(folder.Path("a.txt"));
    // Named() is true when the save had to fall back to a named temporary file.
    if (save.Named())
        GTEST_SKIP() << "the file system of the temporary folder has no O_TMPFILE";
    save.Write("content");
    // Before the commit the folder is empty; not even a.txt shows.
    EXPECT_TRUE(Entries(folder.Root()).empty());
    save.Commit();
    EXPECT_EQ(Entries(folder.Root()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(FileContent(folder.Path("a.txt")), "content");
}

TEST(AtomicFile, CommitReplacesAndKeepsTheTargetsPermissions) {
    for (TTempPlacement placement : Placements) {
        SCOPED_TRACE(NameOf(placement));
        TTempFolder folder;
        const std::string target = folder.Path("t");
        WriteFileAtomically(target, "old", 0600);
        // The target's mode, 0640, differs from both the 0600 it was created with and the 0666
        // asked for, so keeping it is visible.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        {
            TAtomicFile save(target, 0666, placement);
            save.Write("new");
            EXPECT_EQ(FileContent(target), "old");  // nothing shows before the commit
            save.Commit();
            EXPECT_TRUE(save.Committed());
            EXPECT_EQ(save.Handle(), -1);
        }
        EXPECT_EQ(FileContent(target), "new");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        TAtomicFile own(target, 0600, placement);
        own.Write("own");
        // Commit(false) does not keep the target's mode: the file gets the 0600 asked for here,
        // less the umask, not the 0640 the target had.
        own.Commit(false);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // umask can only be read by setting it, so it is set to 0 and put back at once.
        mode_t umask = ::umask(0);
        ::umask(umask);
        EXPECT_EQ(st.st_mode & 07777, 0600u & ~umask);
        EXPECT_EQ(Entries(folder.Root()), std::vector<std::string>{"t"});
    }
}

// The target appears between our look and our commit: the commit must see it.
TEST(AtomicFile, CommitIfAbsentNeverOvertakesAnotherWriter) {
    for (TTempPlacement placement : Placements) {
        SCOPED_TRACE(NameOf(placement));
        TTempFolder folder;
        const std::string target = folder.Path("t");
        // Both saves are made before the target exists, so a look taken before the commit would
        // let each of them go ahead.
        TAtomicFile first(target, 0666, placement), second(target, 0666, placement);
        first.Write("first");
        second.Write("second");
        ASSERT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(first.CommitIfAbsent());
        EXPECT_FALSE(second.CommitIfAbsent());
        EXPECT_FALSE(second.Committed());
        EXPECT_EQ(FileContent(target), "first");
        // This is checked while second still lives: its refused commit has already removed its
        // temporary file.
        EXPECT_EQ(Entries(folder.Root()), std::vector<std::string>{"t"});
    }
}

TEST(AtomicFile, AFailedCommitLeavesTheTargetAndNoTemporaryFile) {
    for (TTempPlacement placement : Placements) {
        SCOPED_TRACE(NameOf(placement));
        TTempFolder folder;
        const std::string target = folder.Path("dir");
        // A folder in the target's place makes the commit fail.
        std::filesystem::create_directory(target);
        WriteFileAtomically(folder.Path("dir/inside"), "kept");
        TReportCapture reports;
        {
            TAtomicFile save(target, 0666, placement);
            save.Write("a file cannot replace a folder");
            EXPECT_THROW(save.Commit(), EOSError);
            EXPECT_FALSE(save.Committed());
        }
        EXPECT_TRUE(reports.Messages.empty());  // the caller has had the exception
        EXPECT_EQ(Entries(folder.Root()), std::vector<std::string>{"dir"});
        EXPECT_EQ(FileContent(folder.Path("dir/inside")), "kept");
        // A save in a folder that does not exist fails as soon as it is made.
        EXPECT_THROW(TAtomicFile(folder.Path("missing/x"), 0666, placement), EOSError);
    }
}

// A save dropped without a commit is reported when it held data, unless an exception is on
// its way to the caller already.
TEST(AtomicFile, ADroppedSaveIsReportedUnlessAnExceptionTellsIt) {
    struct Case { const char* name; std::function<void(const std::string&)> act; bool reported, saved = false; };
    const Case cases[] = {
        {"written, dropped", [](const std::string& t) { TAtomicFile(t).Write("data"); }, true},
        {"written through the handle",
         [](const std::string& t) {
             TAtomicFile save(t, 0666, TTempPlacement::tpNamed);
             // Bytes written past the class through Handle() count as held data too.
             ASSERT_EQ(::write(save.Handle(), "x", 1), 1);
         },
         true},
        {"nothing written", [](const std::string& t) { TAtomicFile save(t); }, false},
        {"committed",
         [](const std::string& t) {
             TAtomicFile save(t);
             save.Write("data");
             save.Commit();
         },
         false, true},
        {"dropped while unwinding",
         [](const std::string& t) {
             try {
                 TAtomicFile save(t);
                 save.Write("data");
                 throw std::runtime_error("the caller's own failure");
             } catch (const std::runtime_error&) {
             }
         },
         false},
        {"a save inside a destructor that runs while unwinding",
         [](const std::string& t) {
             struct TSavesOnExit {
                 std::string Target;
                 // This save is made and dropped within a destructor that runs during unwinding,
                 // so the number of exceptions in flight is the same at both ends. A check that
                 // only asked whether any exception is in flight would stay silent here.
                 ~TSavesOnExit() { TAtomicFile(Target).Write("data"); }  // not unwinding itself
             };
             try {
                 TSavesOnExit onExit{t};
                 throw std::runtime_error("unwinding");
             } catch (const std::runtime_error&) {
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        const std::string target = folder.Path("dropped.ini");
        TReportCapture reports;
        c.act(target);
        if (c.reported) {
            ASSERT_EQ(reports.Messages.size(), 1u);
            EXPECT_NE(reports.Messages[0].find(target), std::string::npos) << reports.Messages[0];
        } else {
            // front() is evaluated only when the expectation fails, which is when a message is
            // there.
            EXPECT_TRUE(reports.Messages.empty()) << reports.Messages.front();
        }
        EXPECT_EQ(std::filesystem::exists(target), c.saved);
        // A dropped save leaves nothing, not even its temporary file.
        EXPECT_EQ(Entries(folder.Root()).size(), c.saved ? 1u : 0u);
    }
}

TEST(AtomicFile, ReportsWithoutAHookWaitForTheNextHook) {
    SetFileErrorReport({});
    for (int i = 0; i < 70; ++i)
        ReportFileError("report " + std::to_string(i));
    std::vector<std::string> got;
    SetFileErrorReport([&](const std::string& Msg) { got.push_back(Msg); });
    ReportFileError("live");
    // The hook is cleared so that later reports do not reach got after this test ends.
    SetFileErrorReport({});
    // The oldest are given up for the newest, and that is said too.
    ASSERT_EQ(got.size(), 66u);
    // Of the 70 reports, the newest 64 are kept (reports 6 to 69), and 70 - 64 = 6 are counted as
    // dropped; with this note first and live last, that makes 66.
    EXPECT_EQ(got.front(), "6 earlier reports of the file layer were dropped");
    EXPECT_EQ(got[1], "report 6");
    EXPECT_EQ(got[64], "report 69");
    EXPECT_EQ(got.back(), "live");
}
