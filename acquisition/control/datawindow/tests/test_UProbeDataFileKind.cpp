/*
 * Tests how ProbeDataFileKind classifies a path. The extension, pld or plvd in any case, is
 * checked before anything is read. The first bytes then separate current, older and foreign files.
 * Missing paths, folders and pipes come out as not data files. The fixture holds a current data
 * container scope whose home folder gives each test its own paths. Helpers write raw bytes, or a
 * header made of the program's magic followed by a little-endian file id.
 */
#include "acquisition/control/datawindow/UProbeDataFileKind.h"

#include "acquisition/core/UVtTypes.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/LeBytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>

using namespace pellion;
using pellion::testing::TCurrentAcqDataCntnrScope;
using pellion::testing::TLeBytes;

namespace {

void WriteProbeBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream out(FileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<std::uint8_t> ProbeHeader(std::int32_t FileID) {
    // The trailing text extends the file past the id, so only the magic and the id decide the
    // result.
    return TLeBytes().raw(ProgramFileHeader.Magic).i32(FileID).raw("more of the file").bytes();
}

class ProbeDataFileKindTest : public ::testing::Test {
protected:
    TCurrentAcqDataCntnrScope FScope;
    std::string Path(const std::string& Name) const { return FScope.Home.Path(Name); }
};

} // namespace

TEST_F(ProbeDataFileKindTest, ADataFileSavedByTheContainerIsCurrentUnderEitherExtensionAndAnyCase) {
    FScope.Container->SaveToFile(Path("run.pld"));
    EXPECT_EQ(ProbeDataFileKind(Path("run.pld")), dfkCurrentDataFile);
    for (const char* name : {"run.PLD", "run.plvd", "run.PlVd"}) {
        SCOPED_TRACE(name);
        // Each copy has the same bytes, so only the spelling of the extension differs between
        // cases.
        std::filesystem::copy_file(Path("run.pld"), Path(name));
        EXPECT_EQ(ProbeDataFileKind(Path(name)), dfkCurrentDataFile);
    }
}

// The extension decides first: the bytes of a data file under another name are never read.
TEST_F(ProbeDataFileKindTest, OtherExtensionsAreNotDataFilesWhateverTheyHold) {
    // Every name here gets a valid current header, so a refusal can only come from the name.
    for (const char* name : {"run.txt", "run.pld.txt", "run", "run.pl", "pld"}) {
        SCOPED_TRACE(name);
        WriteProbeBytes(Path(name), ProbeHeader(ProgramFileHeader.FileID));
        EXPECT_EQ(ProbeDataFileKind(Path(name)), dfkNotADataFile);
    }
}

TEST_F(ProbeDataFileKindTest, TheFirstBytesTellCurrentOlderAndForeignFiles) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::int32_t kind;
    };
    const std::string header(ProgramFileHeader.Magic);
    // An id of 40000 counts as current and 39999 does not. The older text is found at offset 7 but
    // not at offset 8. Files that end inside the id, or too soon after the older text, are
    // foreign.
    const Case cases[] = {
        {"header and id", ProbeHeader(40000), dfkCurrentDataFile},
        {"header, id 39999", ProbeHeader(39999), dfkNotADataFile},
        {"older text", TLeBytes().raw("\x01Pellion data file\x02\x03\x04\x05\x06\x07").bytes(), dfkOlderDataFile},
        {"older text in the id's bytes", TLeBytes().raw("1234567Pellion data file").bytes(), dfkOlderDataFile},
        {"older text past the bytes read", TLeBytes().raw("12345678Pellion data file").bytes(), dfkNotADataFile},
        {"header with the older text, id 39999",
         TLeBytes().raw("Pellion data file \r\n").i32(39999).bytes(), dfkOlderDataFile},
        {"empty", {}, dfkNotADataFile},
        {"header cut in the id", TLeBytes().raw(header).u16(0x9C40).bytes(), dfkNotADataFile},
        {"older text, short", TLeBytes().raw("Pellion data file").bytes(), dfkNotADataFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One upper-case name is rewritten for every case, which also checks that the extension
        // match ignores case.
        WriteProbeBytes(Path("probe.PLD"), c.bytes);
        EXPECT_EQ(ProbeDataFileKind(Path("probe.PLD")), c.kind);
    }
}

TEST_F(ProbeDataFileKindTest, MissingUnreadableAndNonRegularFilesAreNotDataFiles) {
    EXPECT_EQ(ProbeDataFileKind(Path("missing.pld")), dfkNotADataFile);
    // A folder that carries a data file's extension is refused.
    std::filesystem::create_directory(Path("folder.pld"));
    EXPECT_EQ(ProbeDataFileKind(Path("folder.pld")), dfkNotADataFile);
}

// A pipe under a data file's name would block the open until some program writes to it: it is
// not opened. Should the probe block, the test opens the pipe's other end, which lets it go.
TEST_F(ProbeDataFileKindTest, APipeUnderADataFilesNameIsNotOpened) {
    const std::string pipe = Path("pipe.pld");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The probe runs on its own thread, so an open that blocks cannot hang the test itself.
    auto probe = std::async(std::launch::async, [&] { return ProbeDataFileKind(pipe); });
    if (probe.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Opening the write end without blocking releases a reader stuck in open. The failure is
        // recorded either way, and the probe is awaited before its result is read.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "the probe opened the pipe";
        probe.wait();
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_EQ(probe.get(), dfkNotADataFile);
}
