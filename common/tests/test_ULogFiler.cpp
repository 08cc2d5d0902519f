#include "common/ULogFiler.h"

#include "common/ULogFileParts.h"
#include "rtl/DelphiDateTime.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "platform/FatalSignalNote.h"
#include "platform/SpecialFolders.h"

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace pellion;
using pellion::testing::FileContent;

namespace {

// Each test logs into a fresh file under its own temporary home.
class LogFiler : public ::testing::Test {
protected:
    LogFiler() { CloseLogDestination(); }
    ~LogFiler() override { CloseLogDestination(); }
    pellion::testing::TTempHome FHome;
};

} // namespace

TEST_F(LogFiler, WritesUnderTheUserLogFolderWithTheDatedName) {
    GlobalLogger().InfoMsg("hello");
    FlushLog();
    const std::string name = LogFileName();
    EXPECT_EQ(name.rfind(FHome.Root() + "/state/Veltrix/", 0), 0u) << name;
    const std::string file = name.substr(name.find_last_of('/') + 1);
    EXPECT_EQ(file, "Debug log " + FormatDateTime("yyyy-mm-dd", Date()) + ".csl");
    EXPECT_NE(FileContent(name).find("Info [General] hello"), std::string::npos);
}

// A process that logs nothing (a start that only hands its files over) leaves no file, and no
// folder; its first line makes both.
TEST_F(LogFiler, NothingLoggedLeavesNoFile) {
    namespace fs = std::filesystem;
    FlushLog();
    EXPECT_FALSE(fs::exists(FHome.Path("state")));
    const std::string name = LogFileName();  // the destination made, with its name
    FlushLog();
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(FHome.Path("state")));
    GlobalLogger().InfoMsg("first");
    FlushLog();
    EXPECT_NE(FileContent(name).find("Info [General] first"), std::string::npos);
}

// The application name fixed before anything is logged names the log's folder.
TEST_F(LogFiler, TheFixedApplicationNameNamesTheFolder) {
    FixApplicationName("Pellion");
    GlobalLogger().InfoMsg("early");
    FlushLog();
    EXPECT_EQ(LogFileName().rfind(FHome.Root() + "/state/Veltrix/Pellion/Debug log ", 0), 0u) << LogFileName();
    ClearAppDataFolderCache();
}

TEST_F(LogFiler, PercentAndBracesInATextAreLoggedAsText) {
    TCmnLogFiler log("CapItem", 0xFFFF00);
    log.Error("100% done, %s %d {} {0}");
    log.InfoMsg("value {} of {}", 3, "four");
    FlushLog();
    const std::string text = FileContent(LogFileName());
    EXPECT_NE(text.find("Error [CapItem] 100% done, %s %d {} {0}"), std::string::npos) << text;
    EXPECT_NE(text.find("Info [CapItem] value 3 of four"), std::string::npos) << text;
}

TEST_F(LogFiler, EightThreadsLoggingAtOnceWriteWholeLines) {
    constexpr int threads = 8, perThread = 100;  // about 80 KB: less than three parts
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            TCmnLogFiler log("ContCapThreads", 0xC0C0C0);
            for (int i = 0; i < perThread; ++i)
                log.InfoMsg("writer " + std::to_string(t) + " line " + std::to_string(i) + " end");
        });
    for (auto& w : writers)
        w.join();
    FlushLog();
    // A whole line: the time stamp first, one message, its own end; nothing of another line.
    auto whole = [](const std::string& line) {
        const auto at = line.find("] Info [ContCapThreads] writer ");
        return line.size() > 24 && std::isdigit(static_cast<unsigned char>(line[0])) && at != std::string::npos &&
               line.find(" end") == line.size() - 4 && line.find("writer ", at + 31) == std::string::npos;
    };
    int lines = 0;
    for (int part = 0; part < LogFileMaxParts; ++part) {  // the file may have rotated meanwhile
        std::ifstream in(LogFilePartName(LogFileName(), part));
        for (std::string line; std::getline(in, line); ++lines)
            ASSERT_TRUE(whole(line)) << line;
    }
    EXPECT_EQ(lines, threads * perThread);
}

TEST_F(LogFiler, ErrorWithStackTraceCarriesTheTrace) {
    GlobalLogger().ErrorWStackTrace("broken");
    FlushLog();
    const std::string text = FileContent(LogFileName());
    const auto at = text.find("Error [General] broken\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(text.size(), at + 30);  // frames follow the message
}

TEST(LogFileParts, PartsAreNumberedBeforeTheExtensionAndOnlyThreeAreKept) {
    pellion::testing::TTempFolder folder;
    const std::string name = folder.Path("Debug log 2024-05-01.csl");
    EXPECT_EQ(LogFilePartName(name, 1), folder.Path("Debug log 2024-05-01_1.csl"));
    {
        auto sink = std::make_shared<TLogFilePartsSink>(name, 100, 3);
        spdlog::logger log("t", sink);
        log.set_pattern("%v");
        for (int i = 0; i < 10; ++i)
            log.info(std::string(40, char('a' + i)));  // two lines fit a part
        log.flush();
    }
    EXPECT_EQ(FileContent(name), std::string(40, 'i') + "\n" + std::string(40, 'j') + "\n");
    EXPECT_EQ(FileContent(LogFilePartName(name, 1)), std::string(40, 'g') + "\n" + std::string(40, 'h') + "\n");
    EXPECT_TRUE(std::ifstream(LogFilePartName(name, 2)).good());
    EXPECT_FALSE(std::ifstream(LogFilePartName(name, 3)).good());
}

namespace {

// A child process of this test that logs and then waits to be killed, or crashes at once.
// Fork happens before this process logs anything, so the child starts its own writer thread.
pid_t ForkLoggingChild(const std::function<void()>& Body) {
    const pid_t child = ::fork();
    if (child == 0) {
        Body();
        for (;;)
            ::pause();
    }
    return child;
}

int Reap(pid_t Child) {
    int status = 0;
    ::waitpid(Child, &status, 0);
    return status;
}

// Whatever a test leaves running goes with the test.
struct TKillAtEnd {
    pid_t Child;
    ~TKillAtEnd() {
        if (Child > 0 && ::waitpid(Child, nullptr, WNOHANG) == 0) {
            ::kill(Child, SIGKILL);
            Reap(Child);
        }
    }
};

std::string LogFilesText(const std::string& Folder) {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            text += FileContent(it->path().string());
    return text;
}

} // namespace

// A program that is killed outright: its last information line is in the file already.
TEST_F(LogFiler, AKilledProgramsLogHoldsItsLines) {
    const std::string logFolder = FHome.Path("state");
    const pid_t child = ForkLoggingChild([] { GlobalLogger().InfoMsg("the line before the kill"); });
    ASSERT_GT(child, 0);
    const TKillAtEnd killer{child};
    bool found = false;
    for (int i = 0; i < 3000 && !found; ++i) {  // the writer thread takes it within milliseconds
        found = LogFilesText(logFolder).find("the line before the kill") != std::string::npos;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    Reap(child);
    EXPECT_TRUE(found);
}

// A crash while the queue is full of lines: the fatal signal's handler lets the writer take
// them all before the process ends.
TEST_F(LogFiler, ACrashWritesOutTheQueuedLines) {
    constexpr int Lines = 5000;
    const std::string note = FHome.Path("note.txt");
    const pid_t child = ForkLoggingChild([&] {
        InstallFatalSignalNote(note, "log test");
        for (int i = 0; i < Lines; ++i)
            GlobalLogger().InfoMsg("queued line " + std::to_string(i) + " of a crash");
        ::raise(SIGABRT);
    });
    ASSERT_GT(child, 0);
    const int status = Reap(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string text = LogFilesText(FHome.Path("state"));
    EXPECT_NE(text.find("queued line " + std::to_string(Lines - 1) + " of a crash"), std::string::npos);
}
