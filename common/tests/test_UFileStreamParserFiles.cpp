/*
 * Tests the file-backed streams: headered files with a magic text and a version, data files
 * written to a temporary and put in place on Commit, grow-in-place and append files, and the
 * sharing rules between readers and a writer. Each test runs in a TTempHome. The fixture clears
 * the app data folder cache before and after each test, so a folder chosen in one test does not
 * leak into the next. Results are checked by reading the files directly with the standard library.
 */
#include "common/UFileStreamParser.h"

#include "common/UCmnFileUtils.h"
#include "testing/RaisedMessage.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace pellion;
using pellion::testing::RaisedMessage;
using pellion::testing::TTempHome;

namespace {

std::string Contents(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes raw bytes, replacing any file of that name.
void PutFile(const std::string& FileName, const std::string& Bytes) {
    std::ofstream(FileName, std::ios::binary) << Bytes;
}

// Counts directory entries, so tests can show that no temporary file remains.
std::size_t EntriesIn(const std::string& Folder) {
    return std::size_t(std::distance(std::filesystem::directory_iterator(Folder), std::filesystem::directory_iterator()));
}

class FileStreamFiles : public ::testing::Test {
protected:
    void SetUp() override { ClearAppDataFolderCache(); }
    void TearDown() override { ClearAppDataFolderCache(); }
    TTempHome home;
};

} // namespace

TEST_F(FileStreamFiles, HeaderedFileReadsBackAfterCommit) {
    std::string name = home.Path("deep/er/file.bin");
    // Folders missing from the path are created.
    auto out = CreateHeaderedFile(name, "Magic\r\n", 40000);
    WriteBlockHeader(2010, 3, *out);
    WriteAnsiStr("hello", *out);
    out->Commit();
    // The magic is followed by the version 40000 as four little-endian bytes. The explicit length
    // 11 keeps the embedded zero bytes in the string.
    EXPECT_EQ(Contents(name).substr(0, 11), std::string("Magic\r\n\x40\x9C\0\0", 11));

    auto in = OpenHeaderedFile(name, "Magic\r\n", 40000);
    EXPECT_EQ(ReadBlockHeader(2010, 3, *in), 3);
    EXPECT_EQ(ReadAnsiStr(*in), "hello");
    EXPECT_EQ(in->BytesLeft(), 0);
}

TEST_F(FileStreamFiles, ANameWithoutFolderGoesToTheUserDataFolder) {
    // This call has to come first: it fixes the app folder that CreateDataFile uses for a name
    // without a folder.
    GetUserAppDataFolder("TestApp", false);
    auto out = CreateDataFile("plain.bin");
    WriteByte(7, *out);
    out->Commit();
    EXPECT_EQ(Contents(home.Path("data/Veltrix/TestApp/plain.bin")), "\x07");
}

TEST_F(FileStreamFiles, HeaderMismatchesNameTheFile) {
    std::string name = home.Path("h.bin");
    PutFile(name, std::string("Magic\r\n\x41\x9C\0\0", 11));
    // A wrong version with the right magic gives the FileID message, and a wrong magic gives the
    // format message; both quote the file name.
    EXPECT_EQ(RaisedMessage([&] { OpenHeaderedFile(name, "Magic\r\n", 40000); }),
              "\"" + name + "\" does not have the proper FileID");
    EXPECT_EQ(RaisedMessage([&] { OpenHeaderedFile(name, "Magix\r\n", 40001); }),
              "\"" + name + "\" does not have the proper format!");
    // Files shorter than the magic, or than the magic plus the version, raise EReadError rather
    // than a format message.
    PutFile(name, "Mag");
    EXPECT_THROW(OpenHeaderedFile(name, "Magic\r\n", 40000), EReadError);
    PutFile(name, "Magic\r\n\x40\x9C");
    EXPECT_THROW(OpenHeaderedFile(name, "Magic\r\n", 40000), EReadError);
    EXPECT_THROW(OpenHeaderedFile(home.Path("missing.bin"), "Magic\r\n", 40000), EFOpenError);
}

// The previous good copy survives any save that does not reach its commit.
TEST_F(FileStreamFiles, AnAbandonedSaveLeavesTheOldFileByteIdentical) {
    std::string name = home.Path("data/keep.bin");
    std::filesystem::create_directories(home.Path("data"));
    const std::string old = "previous good copy";
    PutFile(name, old);
    try {
        auto out = CreateDataFile(name);
        WriteDoubleArray(TDoubleArray(100000, 1.5), *out);  // past the write buffer: really on disk
        // The stream is destroyed during unwinding without Commit, which must discard its
        // temporary.
        throw EWriteError();
    } catch (const EWriteError&) {
    }
    EXPECT_EQ(Contents(name), old);
    EXPECT_EQ(EntriesIn(home.Path("data")), 1u);  // no temporary file left behind
}

TEST_F(FileStreamFiles, CommitReplacesTheTargetAndKeepsItsPermissions) {
    std::string name = home.Path("perm.bin");
    PutFile(name, "old");
    ::chmod(name.c_str(), 0640);
    auto out = CreateDataFile(name);
    WriteByte('n', *out);
    EXPECT_EQ(Contents(name), "old");  // not yet
    out->Commit();
    EXPECT_EQ(Contents(name), "n");
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // Commit keeps the mode bits of the file it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A new file gets the permissions of any new file (0666 less the umask), not those of a
// private temporary file, so colleagues in the group can open saved data as before.
TEST_F(FileStreamFiles, ANewFileGetsTheUsualPermissions) {
    // A umask of 022 makes the expected mode 0666 & ~022 = 0644. The old mask is restored before
    // any assertion can end the test.
    mode_t old = ::umask(022);
    std::string name = home.Path("fresh.bin");
    auto out = CreateDataFile(name);
    WriteByte('n', *out);
    out->Commit();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileStreamFiles, ATargetThatCannotBeReplacedGivesTheDeleteMessage) {
    std::string name = home.Path("taken");
    // A non-empty directory at the target name cannot be deleted, so Commit fails at the delete
    // step.
    std::filesystem::create_directories(name + "/inside");
    std::size_t entriesBefore = EntriesIn(home.Root());
    auto out = CreateDataFile(name);
    WriteByte(1, *out);
    std::string message = RaisedMessage([&] { out->Commit(); });
    EXPECT_EQ(message.rfind("Could not delete existing file (" + name + ") in order to create a new one. ", 0), 0u)
        << message;
    EXPECT_NE(message.find(". Please delete it manually and try again."), std::string::npos);
    // After the failed commit the directory is untouched. Destroying the stream removes its
    // temporary.
    EXPECT_FALSE(out->Committed());
    EXPECT_TRUE(std::filesystem::is_directory(name + "/inside"));
    out.reset();
    EXPECT_EQ(EntriesIn(home.Root()), entriesBefore);  // no temporary file left behind
}

TEST_F(FileStreamFiles, AGrowingFileIsOnDiskAtOnceAndTakesAppendedRecords) {
    std::string name = home.Path("backup.bin");
    PutFile(name, "stale content that must go");
    {
        // fsmGrowInPlace writes straight to the target: the stale content is truncated and the
        // header is visible after FlushBuffers.
        auto out = CreateHeaderedFile(name, "M", 1, TFileSaveMode::fsmGrowInPlace);
        out->FlushBuffers();
        EXPECT_EQ(Contents(name), std::string("M\x01\0\0\0", 5));
        // No commit: as after a crash, what was written stays.
        WriteInt32(std::int32_t(2), *out);
    }
    // The 5 header bytes plus the 4-byte integer give 9 bytes, even without Commit.
    EXPECT_EQ(Contents(name).size(), 9u);
    {
        auto app = OpenFileForAppend(name);
        EXPECT_EQ(app->Position(), 9);
        TMemoryStream record;
        WriteAnsiStr("rec", record);
        app->WriteBuffer(record.Memory(), record.Size());
        app->FlushBuffers();
        // The record is a 2-byte tag, a 4-byte count and 3 characters, 9 bytes in all, so the file
        // grows from 9 to 18.
        EXPECT_EQ(Contents(name).size(), 18u);
        app->Close();
    }
    auto in = OpenHeaderedFile(name, "M", 1);
    EXPECT_EQ(ReadInt32(*in), 2);
    EXPECT_EQ(ReadAnsiStr(*in), "rec");
    EXPECT_THROW(OpenFileForAppend(home.Path("nothing.bin")), EFOpenError);
}

TEST_F(FileStreamFiles, AFileBeingWrittenCannotBeOpenedTwice) {
    std::string name = home.Path("locked.bin");
    PutFile(name, "x");
    auto reader = OpenFileForRead(name);
    auto reader2 = OpenFileForRead(name);  // readers share
    // Readers share the file, but an appending writer is refused while any reader holds it.
    EXPECT_THROW(OpenFileForAppend(name), EFOpenError);
}

// Position, buffering and large blocks of the file stream agree with a memory stream.
TEST_F(FileStreamFiles, FileStreamMixesSmallAndLargeTransfersAndSeeks) {
    std::string name = home.Path("mix.bin");
    auto out = CreateDataFile(name);
    TDoubleArray big(20000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = double(i);
    WriteInt32(std::int32_t(-1), *out);
    WriteDoubleArray(big, *out);
    WriteInt16(std::int16_t(5), *out);
    // Seeking back into written data and patching it must work through the write buffer.
    out->SetPosition(0);  // patch the first value afterwards
    WriteInt32(std::int32_t(big.size()), *out);
    out->SetPosition(4);
    // Reading at offset 4 sees the tag 11 of the double block, so a read on a write stream returns
    // what was just written.
    EXPECT_EQ(ReadInt16(*out), 11);
    out->Seek(0, TSeekOrigin::soEnd);
    WriteByte(9, *out);
    out->Commit();

    auto in = OpenFileForRead(name);
    EXPECT_EQ(ReadInt32(*in), 20000);
    TDoubleArray back;
    ReadDoubleArray(back, *in);
    EXPECT_EQ(back, big);
    EXPECT_EQ(ReadInt16(*in), 5);
    EXPECT_EQ(ReadByte(*in), 9);
    // Reading past the final byte raises EReadError.
    EXPECT_THROW(ReadByte(*in), EReadError);
}
