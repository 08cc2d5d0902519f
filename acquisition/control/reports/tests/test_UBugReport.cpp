/*
 * Checks how a bug report is written: the text of one report, the zip archive built beside it, and
 * the recovery of a fatal-signal note left by a killed child process. Each test works in a fresh
 * temporary folder, so the report file and the archive start absent. WriteBugReport appends the
 * report's text to the report file and then rebuilds the archive in the same folder. A later
 * report, or a clashing entry name, gets a " (2)" form of the name. An archive that cannot be read
 * is kept as it is, with a new one made beside it. Small helpers read entry modes with libzip and
 * put a folder or a socket where the archive should be.
 */
#include "acquisition/control/reports/UBugReport.h"

#include "acquisition/control/reports/UBugReportArchive.h"
#include "platform/AtomicFile.h"
#include "platform/FatalSignalNote.h"
#include "rtl/UCmnTypes.h"
#include "testing/ChildProgram.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"
#include "testing/ZipEntries.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

namespace pellion {
namespace {

using testing::FileContent;
using testing::TTempFolder;
using testing::ZipEntry;
using testing::ZipEntryNames;

using TNames = std::vector<std::string>;

// A report with every text field filled and no controller, log or screenshot. Time is half a day
// after midnight of the encoded date, which the text test expects to read as 12:00:00.
TBugReport SampleReport() {
    TBugReport r;
    r.Message = "Cannot start acquisition: no resonance found";
    r.ExceptionClass = "EAcqCtrlrError";
    r.ThreadStacks = "StackTrace for Main thread\r\nframe 1\r\nframe 2";
    r.ProgramVersion = "PellionPx 4.1.2.0";
    r.Time = EncodeDate(2026, 3, 1) + 0.5;
    return r;
}

// The controller value is built as {ready, serial, error log file name}. The log file name is left
// empty because the instrument line does not use it.
TEST(BugReport, TheInstrumentLineNamesTheSerialOfAReadyControllerOnly) {
    struct Case {
        bool ready;
        const char* serial;
        const char* line;
    };
    // A serial that is not ready, empty, or only blanks and tabs gives the not-initialized line. A
    // ready serial is trimmed, so "  KS-1042 " becomes "KS-1042".
    for (const Case& c : {Case{false, "KS-1042", "Instrument not initialized"},
                          Case{true, "", "Instrument not initialized"},
                          Case{true, " \t ", "Instrument not initialized"},
                          Case{true, "  KS-1042 ", "Instrument serial:KS-1042"}}) {
        // The two ready cases with blank serials differ only in the serial, so the trace tells
        // them apart.
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(BugReportInstrumentLine({c.ready, c.serial, ""}), c.line);
    }
}

TEST(BugReport, TheTextHoldsEveryPartOfTheReport) {
    TBugReport r = SampleReport();
    r.Controller = {true, "KS-1042", ""};
    const std::string text = BugReportText(r);
    // Each line is searched as a CRLF-terminated substring, so the test fixes each line's wording
    // and ending but not the order of the lines.
    for (const char* line : {"Date/time         : 2026-03-01 12:00:00\r\n", "Program version   : PellionPx 4.1.2.0\r\n",
                             "Exception class   : EAcqCtrlrError\r\n",
                             "Exception message : Cannot start acquisition: no resonance found\r\n",
                             "\r\nInstrument serial:KS-1042\r\n", "\r\nAdditional info not available\r\n",
                             "\r\nStackTrace for Main thread\r\nframe 1\r\nframe 2\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // With a ready controller, the serial line replaces the not-initialized line rather than
    // adding to it.
    EXPECT_EQ(text.find("Instrument not initialized"), std::string::npos);
}

// The archive beside the report: the report file always; the error log of a ready controller
// when it exists; the screenshot when one was taken.
TEST(BugReport, TheArchiveHoldsWhatTheReportHas) {
    struct Case {
        bool ready, logExists, screenshot;
        TNames entries;
    };
    const std::string reportName = "PellionPx bug report 2026-03-01.mbr";
    // Each row gives whether the controller is ready, whether its log file exists, and whether a
    // screenshot was taken, followed by the entry names expected in archive order.
    const Case cases[] = {
        {true, true, true, {reportName, "Instrument error log 2026-03-01.txt", "screenshot.png"}},
        {true, false, true, {reportName, "screenshot.png"}},
        {true, true, false, {reportName, "Instrument error log 2026-03-01.txt"}},
        {false, true, false, {reportName}},  // no ready controller: its log is not known to be its
        {true, false, false, {reportName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ready << c.logExists << c.screenshot);
        // A new folder for each case keeps an earlier case's report from being appended to.
        TTempFolder folder;
        const std::string log = folder.Path("Instrument error log 2026-03-01.txt");
        if (c.logExists)
            WriteFileAtomically(log, "12:00 decay failed\r\n");
        TBugReport r = SampleReport();
        r.Controller = {c.ready, "KS-1042", log};
        if (c.screenshot)
            r.ScreenShotPng = std::string("\x89PNG\r\n\x1a\n\0binary", 16);
        // The archive name does not follow the report's name; it is a fixed name in the report's
        // folder.
        const TBugReportFiles files = WriteBugReport(folder.Path(reportName), r);
        EXPECT_EQ(files.ReportFileName, folder.Path(reportName));
        EXPECT_EQ(files.ArchiveFileName, folder.Path("PellionPx bug files.zip"));
        EXPECT_EQ(ZipEntryNames(files.ArchiveFileName), c.entries);
        // The report file is new in each case, so its entry holds exactly this one report's text.
        EXPECT_EQ(ZipEntry(files.ArchiveFileName, reportName.c_str()), BugReportText(r));
        if (c.ready && c.logExists) {
            EXPECT_EQ(ZipEntry(files.ArchiveFileName, "Instrument error log 2026-03-01.txt"), "12:00 decay failed\r\n");
        }
        if (c.screenshot) {
            EXPECT_EQ(ZipEntry(files.ArchiveFileName, "screenshot.png"), r.ScreenShotPng);
        }
        // The folder should hold the report and the archive, plus the log file when this case
        // wrote one, even if the log was not packed. Any temporary file left behind would raise
        // the count.
        EXPECT_EQ(testing::FolderEntries(folder.Root()).size(), c.logExists ? 3u : 2u);  // no temporaries left
    }
}

// A run's reports go into one file; the archive then holds all of them.
TEST(BugReport, ALaterReportIsAppendedAndTheArchiveReplaced) {
    TTempFolder folder;
    const std::string report = folder.Path("PellionPx bug report 2026-03-01.mbr");
    TBugReport first = SampleReport();
    TBugReport second = SampleReport();
    second.Message = "Range check error";
    second.ScreenShotPng = "png";
    // The second call reuses the same report file name, so its text is appended. The archive is
    // rebuilt from the whole file.
    WriteBugReport(report, first);
    const TBugReportFiles files = WriteBugReport(report, second);
    const std::string both = BugReportText(first) + BugReportText(second);
    EXPECT_EQ(FileContent(report), both);
    EXPECT_EQ(ZipEntry(files.ArchiveFileName, "PellionPx bug report 2026-03-01.mbr"), both);
    // Only the second report has a screenshot, so the archive holds a single screenshot entry.
    EXPECT_EQ(ZipEntryNames(files.ArchiveFileName),
              (TNames{"PellionPx bug report 2026-03-01.mbr", "screenshot.png"}));
}

// Returns the permission bits, including setuid, setgid and sticky. A failed stat gives 0, so a
// missing file can never pass for 0600.
mode_t FileMode(const std::string& FileName) {
    struct stat st {};
    return ::stat(FileName.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The Unix mode bits each entry of the archive carries, in archive order.
std::vector<mode_t> ZipEntryModes(const std::string& FileName) {
    std::vector<mode_t> modes;
    int err = 0;
    // An archive that cannot be opened gives an empty list, which fails any comparison with
    // expected modes.
    zip_t* archive = zip_open(FileName.c_str(), ZIP_RDONLY, &err);
    if (!archive)
        return modes;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // In a zip entry made on a Unix host, the upper 16 bits of the external attributes hold
        // st_mode, that is, the file type and permission bits.
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
        // An entry recorded from any other host system yields 0.
        modes.push_back(system == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0);
    }
    zip_close(archive);
    return modes;
}

// The report holds stacks, paths and the instrument's serial: the report file, the archive and
// every file unpacked from it are the user's alone, also where an earlier version left them wider.
TEST(BugReport, TheReportFileTheArchiveAndItsEntriesAreTheUsersAlone) {
    TTempFolder folder;
    const std::string report = folder.Path("PellionPx bug report 2026-03-01.mbr");
    const std::string log = folder.Path("Instrument error log 2026-03-01.txt");
    WriteFileAtomically(log, "12:00 decay failed\r\n");
    TBugReport r = SampleReport();
    r.Controller = {true, "KS-1042", log};
    r.ScreenShotPng = "png";
    // Under umask 022, a file created with the default mode would come out 0644. Expecting 0600
    // shows that the writer sets the mode itself.
    const mode_t umaskBefore = ::umask(022);
    TBugReportFiles files = WriteBugReport(report, r);
    EXPECT_EQ(FileMode(report), 0600u);
    EXPECT_EQ(FileMode(files.ArchiveFileName), 0600u);
    // Three entries are expected: the report, the log and the screenshot. Each must be a regular
    // file of mode 0600, so unpacking it yields a file only the user can read.
    EXPECT_EQ(ZipEntryModes(files.ArchiveFileName), std::vector<mode_t>(3, S_IFREG | 0600));

    ::chmod(report.c_str(), 0644);
    ::chmod(files.ArchiveFileName.c_str(), 0644);
    // The report file and the archive were widened to 0644 just before this call, and the writer
    // must narrow both again. The rebuilt archive has one entry more than the first.
    files = WriteBugReport(report, r);
    ::umask(umaskBefore);
    EXPECT_EQ(FileMode(report), 0600u);
    EXPECT_EQ(FileMode(files.ArchiveFileName), 0600u);
    EXPECT_EQ(ZipEntryModes(files.ArchiveFileName), std::vector<mode_t>(4, S_IFREG | 0600));
}

// A second crash, in a later run with a report file of its own: the archive keeps the first
// crash's report and screenshot and adds the second's beside them.
TEST(BugReport, ALaterRunsReportIsAddedToTheArchiveKeepingTheEarlier) {
    TTempFolder folder;
    TBugReport first = SampleReport();
    first.ScreenShotPng = "first png";
    TBugReport second = SampleReport();
    second.Message = "Range check error";
    second.ScreenShotPng = "second png";
    second.FatalSignalNote = "signal 11";
    // The first run's report file. The second report below uses a different file name, as a later
    // run would.
    WriteBugReport(folder.Path("PellionPx bug report 2026-03-01.mbr"), first);
    const TBugReportFiles files = WriteBugReport(folder.Path("PellionPx bug report 2026-03-01 (2).mbr"), second);
    EXPECT_EQ(files.ArchiveFileName, folder.Path("PellionPx bug files.zip"));
    // Entries from the earlier archive keep their places and names; the new ones follow. The new
    // screenshot clashes with the old one, so it is stored as "screenshot (2).png".
    EXPECT_EQ(ZipEntryNames(files.ArchiveFileName),
              (TNames{"PellionPx bug report 2026-03-01.mbr", "screenshot.png", "PellionPx bug report 2026-03-01 (2).mbr",
                      "screenshot (2).png", "fatal signal note.txt"}));
    EXPECT_EQ(ZipEntry(files.ArchiveFileName, "PellionPx bug report 2026-03-01.mbr"), BugReportText(first));
    EXPECT_EQ(ZipEntry(files.ArchiveFileName, "screenshot.png"), "first png");
    EXPECT_EQ(ZipEntry(files.ArchiveFileName, "PellionPx bug report 2026-03-01 (2).mbr"), BugReportText(second));
    EXPECT_EQ(ZipEntry(files.ArchiveFileName, "screenshot (2).png"), "second png");
}

// An archive that cannot be read is left for whoever wants to look; the report goes into a new
// archive beside it.
TEST(BugReport, AnUnreadableArchiveIsKeptAndTheReportGoesIntoANewOne) {
    TTempFolder folder;
    // These bytes cannot be read as an archive, so the writer must leave the file alone.
    WriteFileAtomically(folder.Path("PellionPx bug files.zip"), "PK\x03\x04 not really");
    const TBugReportFiles files = WriteBugReport(folder.Path("r.mbr"), SampleReport());
    // The new archive takes the " (2)" name, placed before the extension.
    EXPECT_EQ(files.ArchiveFileName, folder.Path("PellionPx bug files (2).zip"));
    EXPECT_EQ(FileContent(folder.Path("PellionPx bug files.zip")), "PK\x03\x04 not really");
    EXPECT_EQ(ZipEntryNames(files.ArchiveFileName), TNames{"r.mbr"});
    // AddToZipArchive works on archive bytes. Bytes that do not form a whole archive, and empty
    // bytes, throw instead of starting a new archive.
    EXPECT_THROW(AddToZipArchive("PK\x05\x06", {{"a.txt", "1"}}), EZipArchiveError);
    EXPECT_THROW(AddToZipArchive("", {{"a.txt", "1"}}), EZipArchiveError);
}

// Whether the program can read File; a file it cannot open or read is not readable.
bool Readable(const std::string& File) {
    // ReadWholeFile may return false or throw. Both count as unreadable.
    std::string bytes;
    try {
        return ReadWholeFile(File, bytes);
    } catch (const std::exception&) {
        return false;
    }
}

// What can stand in the archive's place. Root reads a file of mode 000 all the same; a folder
// and a socket nobody can read as a file.
void TakeAwayMode(const std::string& Archive) { ::chmod(Archive.c_str(), 0); }

// Removes the archive and makes a directory of the same name, which cannot be read as a file.
void PutFolder(const std::string& Archive) {
    std::filesystem::remove(Archive);
    std::filesystem::create_directory(Archive);
}

void PutSocket(const std::string& Archive) {
    std::filesystem::remove(Archive);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold a terminating zero, which the zero-initialised address supplies. An
    // ASSERT here only returns from this function; the caller catches that with
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_LT(Archive.size(), sizeof(address.sun_path)) << Archive;
    std::memcpy(address.sun_path, Archive.data(), Archive.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // bind creates the socket file at the archive's path. Closing the descriptor leaves that file
    // in place.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    ::close(fd);  // the socket's file stays
}

// Name labels the test instance and its printout. Spoil replaces the archive at the given path.
// RootReadsIt marks a spoil that root can still read, so the test is skipped instead of failing.
struct TSpoiledArchive {
    const char* Name;
    std::function<void(const std::string& Archive)> Spoil;
    bool RootReadsIt = false;
};

// googletest calls this to print the parameter, so failure messages show the row's name.
void PrintTo(const TSpoiledArchive& Row, std::ostream* Out) { *Out << Row.Name; }

class BugReportSpoiledArchive : public ::testing::TestWithParam<TSpoiledArchive> {};

// An archive that cannot be opened at all is left alone too, as it was.
TEST_P(BugReportSpoiledArchive, IsKeptAndTheReportGoesIntoANewOne) {
    const TSpoiledArchive& row = GetParam();
    TTempFolder folder;
    const std::string report = folder.Path("r.mbr");
    // The first write creates the archive, and that is the file the row then spoils.
    const std::string archive = WriteBugReport(report, SampleReport()).ArchiveFileName;
    ASSERT_NO_FATAL_FAILURE(row.Spoil(archive));
    // Checks that the spoil really made the archive unreadable. Without this, the test would only
    // show an ordinary rebuild of a readable archive.
    const bool readable = Readable(archive);
    if (readable && row.RootReadsIt)
        GTEST_SKIP() << "this user (root) reads an archive of mode 000 all the same: nothing to keep apart";
    ASSERT_FALSE(readable) << "the archive can be read all the same";
    // symlink_status reads the path itself, so a folder or a socket is recorded as such.
    const std::filesystem::file_status spoiled = std::filesystem::symlink_status(archive);

    // The second report is appended to the same report file. The archive must still go to the "
    // (2)" name and hold just that one entry.
    const TBugReportFiles files = WriteBugReport(report, SampleReport());
    EXPECT_EQ(files.ArchiveFileName, folder.Path("PellionPx bug files (2).zip"));
    EXPECT_EQ(ZipEntryNames(files.ArchiveFileName), TNames{"r.mbr"});
    const std::filesystem::file_status kept = std::filesystem::symlink_status(archive);
    // Type and permissions must match what the spoil left, so the old path is neither replaced nor
    // repaired.
    EXPECT_EQ(kept.type(), spoiled.type());
    EXPECT_EQ(kept.permissions(), spoiled.permissions());
}

// The generator returns each row's Name. googletest accepts only letters, digits and underscores
// in such a name.
INSTANTIATE_TEST_SUITE_P(EachSpoil, BugReportSpoiledArchive,
                         ::testing::Values(TSpoiledArchive{"ModeZero", TakeAwayMode, true},
                                           TSpoiledArchive{"AFolder", PutFolder}, TSpoiledArchive{"ASocket", PutSocket}),
                         [](const ::testing::TestParamInfo<TSpoiledArchive>& Info) {
                             return std::string(Info.param.Name);
                         });

// A second crash's note goes in beside the first one's, and its report names its own entry.
TEST(BugReport, TheSecondCrashsReportNamesItsOwnNoteEntry) {
    TTempFolder folder;
    const std::string note = folder.Path("fatal signal note.txt");
    const std::string report = folder.Path("PellionPx bug report 2026-03-01.mbr");
    TBugReportFiles files;
    // The child is killed first by a segmentation fault and then by an abort. Each death is
    // reported into the same report file, so the second note clashes with the first and gets the "
    // (2)" name.
    for (const char* how : {"segv", "abort"}) {
        ASSERT_TRUE(WIFSIGNALED(testing::RunChildProgram(testing::TestPath("FatalSignalHelper"), {note, how})));
        // Returns true when a note was found and reported, and fills files with the paths used.
        ASSERT_TRUE(ReportPreviousFatalSignal(note, report, "PellionPx 4.1.2.0", EncodeDate(2026, 3, 1), files));
    }
    EXPECT_EQ(ZipEntryNames(files.ArchiveFileName),
              (TNames{"PellionPx bug report 2026-03-01.mbr", "fatal signal note.txt", "fatal signal note (2).txt"}));
    EXPECT_NE(ZipEntry(files.ArchiveFileName, "fatal signal note (2).txt").find("(SIGABRT)"), std::string::npos);
    const std::string text = FileContent(report);
    // The second report starts at the last "Exception message : ". Searching from there shows that
    // the " (2)" entry name appears in the second report's text.
    const std::size_t second = text.rfind("Exception message : ");
    // Searched from the start of the file, so this match comes from the first report's text.
    EXPECT_NE(text.find("as \"fatal signal note.txt\"."), std::string::npos) << text;
    EXPECT_NE(text.find("as \"fatal signal note (2).txt\".", second), std::string::npos) << text;
}

// An error log that cannot be read (here a folder in its place) stops the archive: the one
// before stays whole, and no half-written archive or temporary file is left.
TEST(BugReport, AFailedArchiveLeavesTheEarlierOneWhole) {
    TTempFolder folder;
    const std::string report = folder.Path("r.mbr");
    const TBugReportFiles files = WriteBugReport(report, SampleReport());
    const std::string before = FileContent(files.ArchiveFileName);
    // A directory in the log's place makes reading the log fail after the report text is already
    // written.
    std::filesystem::create_directory(folder.Path("log.txt"));
    TBugReport r = SampleReport();
    r.Controller = {true, "KS-1", folder.Path("log.txt")};
    // The read failure comes out as EOSError, and the earlier archive is neither replaced nor
    // truncated.
    EXPECT_THROW(WriteBugReport(report, r), EOSError);
    EXPECT_EQ(FileContent(files.ArchiveFileName), before);
    // Only these three remain: the earlier archive, the log folder and the report file. No
    // temporary file or second archive is left.
    EXPECT_EQ(testing::FolderEntries(folder.Root()), (TNames{"PellionPx bug files.zip", "log.txt", "r.mbr"}));
}

TEST(BugReport, AnArchiveNeedsEntriesWithNamesOfTheirOwn) {
    // An empty entry list and two entries with the same name both throw instead of producing an
    // archive.
    EXPECT_THROW(MakeZipArchive({}), EZipArchiveError);
    EXPECT_THROW(MakeZipArchive({{"a.txt", "1"}, {"a.txt", "2"}}), EZipArchiveError);
}

// Turns each %XX into the byte with that hexadecimal value, for example "%20" into a space. A %
// with fewer than two characters after it is copied as it stands, and stoi throws on digits that
// are not hex.
std::string PercentDecoded(const std::string& Text) {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '%' && i + 2 < Text.size()) {
            out += char(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += Text[i];
        }
    }
    return out;
}

TEST(BugReport, SendOpensAMessageToSupportNamingTheArchive) {
    // The space in the path checks that the path is encoded within the address.
    const std::string archive = "/home/lab user/.local/share/Veltrix/Pellion/PellionPx bug files.zip";
    const std::string url = BugReportMailTo(archive);
    const std::string head = "mailto:support@veltrix.com?subject=PellionPx%20bug%20report&body=";
    // rfind at position 0 tests that the address starts with the fixed head.
    ASSERT_EQ(url.rfind(head, 0), 0u) << url;
    const std::string body = url.substr(head.size());
    // None of these characters may appear raw in the body; a space, & or ? left unencoded would
    // end or split the body.
    EXPECT_EQ(body.find_first_of(" &?/\r\n"), std::string::npos) << body;  // the path cannot break the address
    // Once decoded, the archive path must stand on a line of its own between CRLFs.
    EXPECT_NE(PercentDecoded(body).find("\r\n" + archive + "\r\n"), std::string::npos);
}

// The next start after a crash: the note of the killed process goes into the archive, the
// report says where it came from, and the note is emptied so the start after does not repeat it.
TEST(BugReport, TheNextStartPacksTheNoteOfAProcessKilledBySigsegv) {
    TTempFolder folder;
    const std::string note = folder.Path("fatal signal note.txt");
    // The helper writes its note to this path and then dies, so the note exists only because a
    // killed process wrote it.
    const int status = testing::RunChildProgram(testing::TestPath("FatalSignalHelper"), {note, "segv"});
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string report = folder.Path("PellionPx bug report 2026-03-01.mbr");
    TBugReportFiles files;
    // A note alone has no controller, so the report carries the not-initialized line (checked
    // below).
    ASSERT_TRUE(ReportPreviousFatalSignal(note, report, "PellionPx 4.1.2.0", EncodeDate(2026, 3, 1), files));
    EXPECT_EQ(files.ArchiveFileName, folder.Path("PellionPx bug files.zip"));
    EXPECT_EQ(ZipEntryNames(files.ArchiveFileName),
              (TNames{"PellionPx bug report 2026-03-01.mbr", "fatal signal note.txt"}));
    const std::string packed = ZipEntry(files.ArchiveFileName, "fatal signal note.txt");
    // The packed note names the signal by number and name, and it holds the text
    // FatalSignalHelperCrash that the child wrote.
    EXPECT_NE(packed.find("Fatal signal 11 (SIGSEGV)"), std::string::npos) << packed;
    EXPECT_NE(packed.find("FatalSignalHelperCrash"), std::string::npos) << packed;
    const std::string text = FileContent(report);
    EXPECT_NE(text.find("Exception message : The previous run ended on a fatal signal."), std::string::npos) << text;
    EXPECT_NE(text.find("Instrument not initialized\r\n"), std::string::npos);

    std::string left;
    // After reporting, the note reads as empty. This is what keeps the next start from reporting
    // it again.
    EXPECT_FALSE(ReadFatalSignalNote(note, left));
    const std::string archiveBefore = FileContent(files.ArchiveFileName);
    TBugReportFiles again;
    // With nothing in the note, the call returns false and leaves the archive byte for byte as it
    // was.
    EXPECT_FALSE(ReportPreviousFatalSignal(note, report, "PellionPx 4.1.2.0", EncodeDate(2026, 3, 1), again));
    EXPECT_EQ(FileContent(files.ArchiveFileName), archiveBefore);
    // A note file that does not exist also returns false.
    EXPECT_FALSE(ReportPreviousFatalSignal(folder.Path("no note.txt"), report, "v", 0, again));
}

} // namespace
} // namespace pellion
