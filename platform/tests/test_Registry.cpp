#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pellion;

namespace {

std::string StoreText() {
    std::string text;
    ReadWholeFile(TRegistry::StoreFileName(), text);
    return text;
}

// Holds the store's lock as another program in the middle of its save would.
class TStoreLockHolder {
public:
    TStoreLockHolder() {
        std::filesystem::create_directories(std::filesystem::path(TRegistry::StoreFileName()).parent_path());
        FFd = ::open((TRegistry::StoreFileName() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(FFd, 0);
        EXPECT_EQ(::flock(FFd, LOCK_EX), 0);
    }
    ~TStoreLockHolder() { Release(); }
    void Release() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

struct TLockedRun {
    bool Hung = false;         // still waiting after the watchdog's real time
    std::int64_t Elapsed = 0;  // fake time the call took
};

// Runs Call on a thread of its own while the fake clock moves in 50 ms steps whenever the call
// sleeps on it, releasing the lock at ReleaseAtMs of fake time. A call that waits for the lock
// without the clock would never end: after 5 s of real time the lock is released to free it,
// and the run counts as hung.
template <class F>
TLockedRun RunAgainstTheLock(FakeClock& Fake, TStoreLockHolder& Holder, F Call, std::int64_t ReleaseAtMs) {
    TLockedRun run;
    std::atomic<bool> done{false};
    const std::int64_t start = Fake.now();
    const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::jthread caller([&] {
        Call();
        done = true;
    });
    while (!done) {
        if (Fake.now() - start >= ReleaseAtMs)
            Holder.Release();
        if (Fake.waitForSleepers(1, 2)) {
            Fake.advance(50);
        } else if (std::chrono::steady_clock::now() > realLimit) {
            run.Hung = true;
            Holder.Release();
        }
    }
    caller.join();
    run.Elapsed = Fake.now() - start;
    return run;
}

constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(Registry, StoreLivesInTheUsersConfigFolder) {
    pellion::testing::TTempHome home;
    EXPECT_EQ(TRegistry::StoreFileName(), home.Path("config/veltrix/registry.ini"));
}

TEST(Registry, EveryKindRoundTripsThroughTheFile) {
    pellion::testing::TTempHome home;
    const std::string awkward = " lead=ing;[x]%41\nsecond line\ttab\r ";
    const TBytesArray bytes{0x00, 0xFF, 0x10, 0x0A};
    const double nanBits = std::bit_cast<double>(std::uint64_t(0xFFF8000000000001ULL));
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Veltrix\\Pellion\\", true));
        reg.WriteInteger("Neg", -2);
        reg.WriteInteger("Colour", std::bit_cast<std::int32_t>(0xFF00000FU));
        reg.WriteString(awkward, awkward);
        reg.WriteString("", "unnamed");
        reg.WriteExpandString("Path", "$HOME/x");
        reg.WriteBinaryData("Bytes", bytes);
        reg.WriteBinaryData("Empty", {});
        reg.WriteFloat("Pi", 3.14159265358979312);
        reg.WriteFloat("Nan", nanBits);
        ASSERT_TRUE(reg.CreateKey("Sub\\Deeper"));
        reg.CloseKey();
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\software\\VELTRIX\\pellion"));
    EXPECT_EQ(reg.ReadInteger("neg"), -2);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(reg.ReadInteger("Colour")), 0xFF00000FU);
    EXPECT_EQ(reg.ReadString(awkward), awkward);
    EXPECT_EQ(reg.ReadString(""), "unnamed");
    EXPECT_EQ(reg.GetDataType("Path"), TRegDataType::rdExpandString);
    EXPECT_EQ(reg.ReadString("Path"), "$HOME/x");
    EXPECT_EQ(reg.ReadBinaryData("Bytes"), bytes);
    EXPECT_TRUE(reg.ReadBinaryData("Empty").empty());
    EXPECT_EQ(reg.ReadFloat("Pi"), 3.14159265358979312);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(reg.ReadFloat("Nan")), 0xFFF8000000000001ULL);
    TStringArray keys;
    reg.GetKeyNames(keys);
    EXPECT_EQ(keys, TStringArray{"Sub"});
    EXPECT_TRUE(reg.KeyExists("Sub\\Deeper"));
    EXPECT_THROW(reg.WriteInteger("Neg", 1), ERegistryException);
}

TEST(Registry, ReadErrorsNameTheValue) {
    pellion::testing::TTempHome home;
    TRegistry reg;
    reg.OpenKey("\\Software\\T", true);
    reg.WriteString("Text", "12");
    reg.WriteBinaryData("Short", {1, 2});
    try {
        reg.ReadInteger("Missing");
        FAIL();
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to get data for 'Missing'");
    }
    try {
        reg.ReadInteger("Text");
        FAIL();
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Text'");
    }
    EXPECT_THROW(reg.ReadFloat("Short"), ERegistryException);
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_FALSE(reg.OpenKey("\\Software\\Nope", false));
}

TEST(Registry, DeleteKeyTakesItsSubkeysAndKeepsSiblings) {
    pellion::testing::TTempHome home;
    TRegistry reg;
    reg.CreateKey("\\A\\B\\C");
    reg.CreateKey("\\A\\BB");
    EXPECT_TRUE(reg.DeleteKey("\\A\\b"));
    EXPECT_FALSE(reg.KeyExists("\\A\\B\\C"));
    EXPECT_TRUE(reg.KeyExists("\\A\\BB"));
    EXPECT_FALSE(reg.DeleteKey("\\A\\B"));
}

// Two programs save side by side: each save replays its own changes on the file as it is now.
TEST(Registry, SavesSideBySideKeepEachOthersValues) {
    pellion::testing::TTempHome home;
    TRegistry first, second;
    first.OpenKey("\\K", true);
    second.OpenKey("\\K", true);
    first.WriteInteger("One", 1);
    second.WriteInteger("Two", 2);
    first.UpdateFile();
    second.UpdateFile();
    TRegistry reader;
    reader.OpenKey("\\K", false);
    EXPECT_EQ(reader.ReadInteger("One"), 1);
    EXPECT_EQ(reader.ReadInteger("Two"), 2);
}

// The child is killed by the file-size limit while it writes the new content: the store must
// still hold the old content, byte for byte, and no temporary file may remain readable as it.
TEST(Registry, CrashInTheMiddleOfASaveLeavesTheOldContent) {
    pellion::testing::TTempHome home;
    {
        TRegistry reg;
        reg.OpenKey("\\Software\\Veltrix\\Pellion", true);
        reg.WriteString("Value", "old");
        reg.CloseKey();
    }
    const std::string before = StoreText();
    ASSERT_FALSE(before.empty());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TRegistry reg;
        reg.OpenKey("\\Software\\Veltrix\\Pellion", true);
        reg.WriteString("Value", std::string(200000, 'n'));
        rlimit limit{16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            reg.CloseKey();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save did not crash";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(StoreText(), before);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Veltrix\\Pellion", false));
    EXPECT_EQ(reg.ReadString("Value"), "old");
}

// The store file keeps a byte-order mark that is not the file's first as an ordinary
// character: a key line behind a second mark stays no key, save after save, and never comes
// back over a value written since.
TEST(Registry, OnlyTheFirstByteOrderMarkOfTheStoreIsDropped) {
    const std::string bom = "\xEF\xBB\xBF";
    pellion::testing::TTempHome home;
    std::filesystem::create_directories(std::filesystem::path(TRegistry::StoreFileName()).parent_path());
    WriteFileAtomically(TRegistry::StoreFileName(), bom + bom + "[K]\nV=sz:old\n");
    {
        TRegistry reg;
        EXPECT_FALSE(reg.KeyExists("\\K"));
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteString("V", "new");
        reg.CloseKey();
    }
    for (int save = 0; save < 2; ++save) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\K", false));
        EXPECT_EQ(reg.ReadString("V"), "new");
        reg.OpenKey("\\Other", true);
        reg.WriteInteger("I", save);
        reg.CloseKey();
    }
    EXPECT_EQ(StoreText().substr(0, 9), bom + bom + "[K]");

    // Inside names and values a mark is a character like any other.
    {
        TRegistry reg;
        reg.OpenKey("\\" + bom + "Key", true);
        reg.WriteString(bom + "Name", bom + "value" + bom);
        reg.CloseKey();
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + bom + "Key", false));
    EXPECT_EQ(reg.ReadString(bom + "Name"), bom + "value" + bom);
}

// Another program that holds the store's lock (hung, or stopped in a debugger) must not hang
// ours: a save waits 10 s for it, then fails, and keeps its changes for the next try.
TEST(Registry, ASaveGivesUpOnALockHeldForTenSecondsAndKeepsItsChanges) {
    pellion::testing::TTempHome home;
    TRegistry reg;
    reg.OpenKey("\\K", true);
    reg.WriteString("V", "mine");
    TStoreLockHolder other;
    FakeClock fake;
    ScopedClock use(fake);
    std::string message;
    TLockedRun run = RunAgainstTheLock(
        fake, other,
        [&] {
            try {
                reg.UpdateFile();
            } catch (const EOSError& e) {
                message = e.Message();
            }
        },
        Never);
    ASSERT_FALSE(run.Hung) << "the save waited for the lock without a bound";
    EXPECT_GE(run.Elapsed, 10000);
    EXPECT_LE(run.Elapsed, 10100);
    EXPECT_NE(message.find(TRegistry::StoreFileName()), std::string::npos) << message;
    EXPECT_EQ(StoreText(), "");

    other.Release();
    reg.UpdateFile();
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey("\\K", false));
    EXPECT_EQ(reader.ReadString("V"), "mine");
}

TEST(Registry, ASaveTakesTheLockOnceItIsFree) {
    pellion::testing::TTempHome home;
    TRegistry reg;
    reg.OpenKey("\\K", true);
    reg.WriteInteger("I", 5);
    TStoreLockHolder other;
    FakeClock fake;
    ScopedClock use(fake);
    bool saved = false;
    TLockedRun run = RunAgainstTheLock(
        fake, other,
        [&] {
            reg.UpdateFile();
            saved = true;
        },
        3000);
    ASSERT_FALSE(run.Hung) << "the save waited for the lock without a bound";
    EXPECT_TRUE(saved);
    EXPECT_GE(run.Elapsed, 3000);
    EXPECT_LE(run.Elapsed, 3200);
    EXPECT_NE(StoreText().find("I=dword:00000005"), std::string::npos);
}

// A destructor cannot raise: the lost save is reported instead, with what it lost.
TEST(Registry, ADestructorThatCannotSaveReportsItAndReturns) {
    pellion::testing::TTempHome home;
    std::vector<std::string> reports;
    SetFileErrorReport([&](const std::string& Msg) { reports.push_back(Msg); });
    reports.clear();
    auto reg = std::make_unique<TRegistry>();
    reg->OpenKey("\\K", true);
    reg->WriteString("A", "1");
    reg->WriteString("B", "2");
    TStoreLockHolder other;
    FakeClock fake;
    ScopedClock use(fake);
    TLockedRun run = RunAgainstTheLock(fake, other, [&] { reg.reset(); }, Never);
    SetFileErrorReport({});
    ASSERT_FALSE(run.Hung) << "the destructor waited for the lock without a bound";
    EXPECT_GE(run.Elapsed, 10000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(TRegistry::StoreFileName()), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("3 changes"), std::string::npos) << reports[0];  // the key and two values
}

TEST(RegistryIniFile, SectionsAreSubkeysAndIntegersKeepAStringType) {
    pellion::testing::TTempHome home;
    {
        TRegistry reg;
        reg.OpenKey("\\Software\\P\\Opts", true);
        reg.WriteString("AsText", "41");
        reg.CloseKey();
    }
    TRegistryIniFile ini("Software\\P");
    EXPECT_EQ(ini.ReadInteger("Opts", "AsText", 0), 41);
    ini.WriteInteger("Opts", "AsText", 42);
    ini.WriteInteger("Opts", "AsNumber", 43);
    ini.WriteBool("", "Flag", true);
    ini.WriteFloat("Opts", "F", 2.5);
    ini.UpdateFile();

    TRegistry reg;
    reg.OpenKey("\\Software\\P\\Opts", false);
    EXPECT_EQ(reg.GetDataType("AsText"), TRegDataType::rdString);
    EXPECT_EQ(reg.ReadString("AsText"), "42");
    EXPECT_EQ(reg.GetDataType("AsNumber"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataType("F"), TRegDataType::rdBinary);
    reg.OpenKey("\\Software\\P", false);
    EXPECT_EQ(reg.ReadString("Flag"), "1");

    EXPECT_TRUE(ini.ReadBool("", "Flag", false));
    EXPECT_EQ(ini.ReadFloat("Opts", "F", 0), 2.5);
    EXPECT_EQ(ini.ReadFloat("Opts", "Missing", -1.5), -1.5);
    EXPECT_EQ(ini.ReadInteger("NoSuchSection", "X", 9), 9);
}
