#include "platform/FatalSignalNote.h"

#include "platform/AtomicFile.h"
#include "rtl/UCmnTypes.h"
#include "testing/ChildProgram.h"
#include "testing/Sanitizers.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace pellion {
namespace {

using testing::RunChildProgram;
using testing::TestPath;

std::string NoteOf(const std::string& FileName) {
    std::string note;
    ReadFatalSignalNote(FileName, note);
    return note;
}

constexpr bool UnderThreadSanitizer = PELLION_UNDER_TSAN != 0;

// A real crash of each kind: the process still dies of its signal (core dumps and the parent's
// view unchanged), and the note says which signal, in which function, after the run's header.
TEST(FatalSignalNote, ACrashLeavesANoteAndStillDiesOfItsSignal) {
    struct Case {
        const char* how;
        int signal;
        const char* text;
        const char* frame;  // a function the stack must show
        bool address;       // a fault of the kernel's names its address; a raised signal has none
    };
    for (const Case& c : {Case{"segv", SIGSEGV, "Fatal signal 11 (SIGSEGV)", "FatalSignalHelperCrash", true},
                          Case{"abort", SIGABRT, "Fatal signal 6 (SIGABRT)", "main", false},
                          // The stack is used up: only the alternate signal stack lets the note be written.
                          Case{"overflow", SIGSEGV, "Fatal signal 11 (SIGSEGV)", "FatalSignalHelperRecurse", true}}) {
        SCOPED_TRACE(c.how);
        if (UnderThreadSanitizer && std::string(c.how) == "overflow")
            continue;  // its runtime's signal wrapper needs the stack that is used up: no handler runs
        testing::TTempFolder folder;
        const std::string noteFile = folder.Path("fatal signal note.txt");
        const int status = RunChildProgram(TestPath("FatalSignalHelper"), {noteFile, c.how});
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        const std::string note = NoteOf(noteFile);
        EXPECT_EQ(note.rfind("FatalSignalHelper started\n", 0), 0u) << note;
        EXPECT_NE(note.find(c.text), std::string::npos) << note;
        EXPECT_NE(note.find("Stack:\n"), std::string::npos) << note;
        EXPECT_NE(note.find(c.frame), std::string::npos) << note;
        EXPECT_EQ(note.find(" at address 0x") != std::string::npos, c.address) << note;
    }
}

TEST(FatalSignalNote, ANormalEndLeavesAnEmptyNoteWhichIsNone) {
    testing::TTempFolder folder;
    const std::string noteFile = folder.Path("note.txt");
    const int status = RunChildProgram(TestPath("FatalSignalHelper"), {noteFile, "exit"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string note = "stale";
    EXPECT_FALSE(ReadFatalSignalNote(noteFile, note));
    EXPECT_TRUE(note.empty());
    EXPECT_FALSE(ReadFatalSignalNote(folder.Path("never written.txt"), note));
}

// A note that was not reported yet (the next start failed before packing it) is kept: the next
// crash appends; only clearing empties it.
TEST(FatalSignalNote, NotesOfSeveralCrashesAccumulateUntilCleared) {
    testing::TTempFolder folder;
    const std::string noteFile = folder.Path("note.txt");
    RunChildProgram(TestPath("FatalSignalHelper"), {noteFile, "segv"});
    RunChildProgram(TestPath("FatalSignalHelper"), {noteFile, "abort"});
    const std::string note = NoteOf(noteFile);
    const std::size_t segv = note.find("(SIGSEGV)"), abrt = note.find("(SIGABRT)");
    ASSERT_NE(segv, std::string::npos);
    ASSERT_NE(abrt, std::string::npos);
    EXPECT_LT(segv, abrt);
    ClearFatalSignalNote(noteFile);
    std::string after;
    EXPECT_FALSE(ReadFatalSignalNote(noteFile, after));
    EXPECT_NO_THROW(ClearFatalSignalNote(folder.Path("missing.txt")));
}

TEST(FatalSignalNote, UninstallPutsBackTheHandlersFoundAtInstall) {
    testing::TTempFolder folder;
    struct sigaction before {}, during {}, after {};
    ::sigaction(SIGSEGV, nullptr, &before);
    InstallFatalSignalNote(folder.Path("note.txt"), "header");
    EXPECT_TRUE(FatalSignalNoteInstalled());
    ::sigaction(SIGBUS, nullptr, &during);
    EXPECT_TRUE(during.sa_flags & SA_SIGINFO);
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    UninstallFatalSignalNote();
    EXPECT_FALSE(FatalSignalNoteInstalled());
    ::sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before.sa_handler));
    std::string note;
    EXPECT_FALSE(ReadFatalSignalNote(folder.Path("note.txt"), note));  // made, nothing written
}

TEST(FatalSignalNote, AFileThatCannotBeOpenedRaisesAndInstallsNothing) {
    testing::TTempFolder folder;
    EXPECT_THROW(InstallFatalSignalNote(folder.Path("no such folder/note.txt"), "header"), EOSError);
    EXPECT_FALSE(FatalSignalNoteInstalled());
}

// The note is read as opaque bytes, never more than the bound, whatever the file holds.
TEST(FatalSignalNote, AnOversizedNoteIsReadOnlyToTheBound) {
    testing::TTempFolder folder;
    const std::string noteFile = folder.Path("note.txt");
    WriteFileAtomically(noteFile, std::string(MaxFatalSignalNoteBytes + 100, '\0'));
    std::string note;
    EXPECT_TRUE(ReadFatalSignalNote(noteFile, note));
    EXPECT_EQ(note.size(), MaxFatalSignalNoteBytes);
}

} // namespace
} // namespace pellion
