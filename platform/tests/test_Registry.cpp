#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellion;

namespace {

std::string StoreText() {
    std::string text;
    ReadWholeFile(TRegistry::StoreFileName(), text);
    return text;
}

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
