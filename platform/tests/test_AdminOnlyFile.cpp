// The administrator's files: taken only from a folder and as a file that nobody but their owner
// may write, and never through a link. The owner is this test's user (root in the programs), so
// the rules run without root; the folders are the test's own.

#include "platform/AdminOnlyFile.h"

#include "testing/TempHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace pellion {
namespace {

// Each test starts from a file that passes every rule: the folder at 0755 and ServiceUnlock
// holding yes at 0644, both owned by this user.
class AdminOnlyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs again for each case below: create_directory then only reports that the folder
        // is there, and the chmod and Write put back the good state.
        std::filesystem::create_directory(FolderPath());
        ::chmod(FolderPath().c_str(), 0755);
        Write("ServiceUnlock", "yes", 0644);
    }
    std::string FolderPath() const { return FTemp.Path("etc-pellion"); }
    std::string Folder() const { return FolderPath() + "/"; }
    // The chmod after writing sets the exact mode, which the umask would otherwise narrow when the
    // stream creates the file.
    void Write(const std::string& Name, const std::string& Text, mode_t Mode) const {
        std::ofstream(Folder() + Name) << Text;
        ::chmod((Folder() + Name).c_str(), Mode);
    }
    // A Limit of 100 makes the 101-byte case below one byte too large.
    TAdminFileResult Read(std::string& Content, uid_t Owner = ::getuid(), const std::string& Name = "ServiceUnlock",
                          std::size_t Limit = 100) const {
        return ReadAdminOnlyFile(Folder(), Name, Owner, Content, Limit);
    }

    testing::TTempFolder FTemp;
};

TEST_F(AdminOnlyFileTest, TheOwnersFileInTheOwnersFolderIsRead) {
    std::string content;
    const TAdminFileResult r = Read(content);
    EXPECT_EQ(r.State, TAdminFileState::afsRead) << r.Why;
    EXPECT_EQ(content, "yes");
    // The folder's name may come without its "/".
    EXPECT_EQ(ReadAdminOnlyFile(FolderPath(), "ServiceUnlock", ::getuid(), content, 100).State,
              TAdminFileState::afsRead);
}

TEST_F(AdminOnlyFileTest, NothingThereIsMissingNotRefused) {
    std::string content = "before";
    // A missing file and a missing folder both answer afsMissing and leave Content as it was.
    EXPECT_EQ(Read(content, ::getuid(), "ServicePasswordHash").State, TAdminFileState::afsMissing);
    EXPECT_EQ(ReadAdminOnlyFile(FTemp.Path("nowhere/"), "ServiceUnlock", ::getuid(), content, 100).State,
              TAdminFileState::afsMissing);
    EXPECT_EQ(content, "before");
}

// Each way someone else could have put the file there or changed it is refused, and nothing is read.
TEST_F(AdminOnlyFileTest, WhatOthersCouldHaveWrittenIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> make;
        uid_t owner;
    };
    const uid_t me = ::getuid();
    const std::string folder = FolderPath();
    const std::string parent = FTemp.Root();
    // The case of another owner changes nothing on disk: the files stay this user's, and the read
    // is told to expect me + 1 instead.
    const std::vector<Case> cases{
        {"file writable by the group", [&] { Write("ServiceUnlock", "yes", 0664); }, me},
        {"file writable by all", [&] { Write("ServiceUnlock", "yes", 0646); }, me},
        {"folder writable by the group", [&] { ::chmod(folder.c_str(), 0775); }, me},
        {"folder writable by all, even sticky", [&] { ::chmod(folder.c_str(), 01777); }, me},
        {"folder above writable by the group", [&] { ::chmod(parent.c_str(), 0770); }, me},
        {"file and folder of another owner", [] {}, me + 1},
        {"file is a link to a good file",
         [&] {
             Write("real", "yes", 0644);
             // The name must be removed first, since create_symlink fails on a name that exists.
             std::filesystem::remove(Folder() + "ServiceUnlock");
             std::filesystem::create_symlink(Folder() + "real", Folder() + "ServiceUnlock");
         },
         me},
        {"file is a pipe", [&] {
             std::filesystem::remove(Folder() + "ServiceUnlock");
             ::mkfifo((Folder() + "ServiceUnlock").c_str(), 0644);
         },
         me},
        {"file is larger than the limit", [&] { Write("ServiceUnlock", std::string(101, 'x'), 0644); }, me},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.make();
        std::string content = "before";
        const TAdminFileResult r = Read(content, c.owner);
        // A refusal must give a reason and must leave Content untouched.
        EXPECT_EQ(r.State, TAdminFileState::afsRefused);
        EXPECT_FALSE(r.Why.empty());
        EXPECT_EQ(content, "before");
        ::chmod(folder.c_str(), 0755);
        ::chmod(parent.c_str(), 0700);
        // Removing the name before the next SetUp matters: writing through a leftover link would
        // change real, and opening a leftover pipe for writing would wait for a reader.
        std::filesystem::remove(Folder() + "ServiceUnlock");
    }
}

// Even a link to the good folder is refused, though the same folder reached without the link reads
// fine.
TEST_F(AdminOnlyFileTest, AFolderThatIsALinkIsRefused) {
    const std::string link = FTemp.Path("linked");
    std::filesystem::create_directory_symlink(FolderPath(), link);
    std::string content;
    EXPECT_EQ(ReadAdminOnlyFile(link + "/", "ServiceUnlock", ::getuid(), content, 100).State,
              TAdminFileState::afsRefused);
}

} // namespace
} // namespace pellion
