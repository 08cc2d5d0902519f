// The real PellionPx in a child process (offscreen, the simulated instrument, its clock at 50
// times real time, 20 in a sanitized build): a second start from another kind of session hands
// its command line over and leaves the measuring program running; SIGTERM, SIGHUP and SIGINT
// end a measuring program the orderly way, its data in the backup the next start recovers and
// its log written out; and they end it the same way in every state a user can leave it in.
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/ui/mainpx/tests/PellionPxRemote.h"
#include "common/ui/TellTail.h"
#include "platform/EndSignals.h"
#include "platform/FatalSignalNote.h"
#include "testing/ChildProgram.h"
#include "testing/Sanitizers.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

using namespace pellion;

namespace {

constexpr const char* PellionGuardName = "{761B040A-FCAE-4B51-A0CD-52813DAD2730}";
constexpr int EndMinuteMs = 60 * 1000;

std::size_t PointsOf(const TAcqDataContainer& Container) {
    std::size_t points = 0;
    for (const auto& resonance : Container.Xtals().Resonances())
        points += std::size_t(resonance->Series().Count());  // the arrays' size is their capacity
    return points;
}

// The points of a backup, read as the next start reads it; nothing when it cannot be read.
std::optional<std::size_t> BackupPoints(const std::string& FileName) {
    std::unique_ptr<TAcqDataContainer> backup;
    if (!ReadBackupFile(FileName, backup) || !backup)
        return std::nullopt;
    return PointsOf(*backup);
}

class TPellionPxEndBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FProgramLock.Held()) << "another test kept the real programs' lock for 20 minutes";
        // One sensor with two overtones keeps the search short.
        pellion::testing::PrepareSimulatedFourSensorRun([](std::int32_t Xtal) { return Xtal == 0; });
    }

    // The test's own home for the child; Extra on top.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("SESSION_MANAGER");
        env.insert("PELLION_TEST_CLOCK_RATE", QString::number(pellion::testing::TestClockRate));
        env.insert("PELLION_TEST_FIND_RESONANCES", "1");
        return env;
    }

    std::string States() const { return pellion::testing::FileContent(FHome.Path("states")); }
    // The points of the stopped, unsaved measurements, as the program counted them at the stop.
    std::optional<std::size_t> StoppedPoints() const {
        const std::string states = States();
        const std::size_t at = states.find("stopped ");
        if (at == std::string::npos)
            return std::nullopt;
        return std::size_t(std::stoull(states.substr(at + 8)));
    }
    bool Reached(const std::string& State) const { return States().find(State) != std::string::npos; }

    // The program started in the test's home with Args and Env, its output on the test's.
    void Launch(QProcess& Program, const QStringList& Args, const QProcessEnvironment& Env) {
        Program.setProcessEnvironment(Env);
        Program.setWorkingDirectory(QString::fromStdString(FHome.Root()));
        Program.setProcessChannelMode(QProcess::ForwardedChannels);
        Program.start(QFile::decodeName(pellion::testing::TestPath("PellionPx")), Args);
        ASSERT_TRUE(Program.waitForStarted(EndMinuteMs));
    }

    // The program started with Args and the state hooks (Action as PELLION_TEST_ACTION), the
    // environment changed by Change.
    void StartWithStates(QProcess& Program, const QStringList& Args, const std::string& Action,
                         const std::function<void(QProcessEnvironment&)>& Change = {}) {
        QProcessEnvironment env = Environment();
        env.remove("PELLION_TEST_FIND_RESONANCES");
        env.insert("PELLION_TEST_STATE_FILE", QString::fromStdString(FHome.Path("states")));
        env.insert("PELLION_TEST_ACTION", QString::fromStdString(Action));
        if (Change)
            Change(env);
        Launch(Program, Args, env);
    }

    // Signal to Program, then its end awaited for LimitMs of real time (else it is killed); the
    // milliseconds it took, nothing when it did not end.
    std::optional<std::int64_t> EndBy(QProcess& Program, int Signal, int LimitMs = EndMinuteMs) {
        const std::int64_t sent = pellion::testing::SteadyMs();
        EXPECT_EQ(::kill(Program.processId(), Signal), 0);
        const bool ended = pellion::testing::WaitFor([&] { return Program.state() == QProcess::NotRunning; }, LimitMs);
        EXPECT_TRUE(ended) << "still running " << LimitMs << " ms after " << EndSignalName(Signal) << "; states: "
                           << States();
        if (!ended) {
            Program.kill();
            Program.waitForFinished(EndMinuteMs);
            return std::nullopt;
        }
        return pellion::testing::SteadyMs() - sent;
    }

    std::vector<std::string> Backups() const { return pellion::testing::FilesEndingWith(FHome.Path("data"), ".~pd"); }
    std::string LogText() const {
        std::string text;
        for (const std::string& f : pellion::testing::FilesEndingWith(FHome.Path("state"), ".csl"))
            text += pellion::testing::FileContent(f);
        return text;
    }

    // Started, its resonances found (the hook clicks "Find all") and its measurement started by
    // remote control, as the remote program does.
    void StartMeasuring(QProcess& Program, pellion::testing::TRemote& Remote) {
        ASSERT_NO_FATAL_FAILURE(Launch(Program, {"--simulate"}, Environment()));
        StartByRemote(Remote);
    }

    // The measurement started by remote control once the resonances are found.
    void StartByRemote(pellion::testing::TRemote& Remote) {
        ASSERT_TRUE(Remote.Connect(PellionGuardName));
        Remote.Send(0);
        std::optional<std::pair<std::int64_t, std::int64_t>> started;
        ASSERT_TRUE(pellion::testing::WaitFor(
            [&] {
                Remote.Send(1);
                started = Remote.Reply();
                if (started && started->first == RemoteReplyError)
                    pellion::testing::WaitFor([] { return false; }, 1000);  // still searching
                return started && started->first != RemoteReplyError;
            },
            3 * EndMinuteMs))
            << "not started";
        EXPECT_EQ(started->first, 1);
    }

    // A box or question is open: remote control is answered all the same.
    void ExpectRemoteServed() {
        pellion::testing::TRemote remote;
        ASSERT_TRUE(remote.Connect(PellionGuardName));
        remote.Send(0);
        remote.Send(3);  // nothing to restart: an error reply, at once
        const auto reply = remote.Reply(EndMinuteMs / 2);
        ASSERT_TRUE(reply) << "no reply while the box is open; states: " << States();
        EXPECT_EQ(reply->first, RemoteReplyError);
    }

    // Another start of the program with Args and the environment changed by Change; its exit
    // code.
    int SecondStart(const QStringList& Args, const std::function<void(QProcessEnvironment&)>& Change) {
        QProcess second;
        QProcessEnvironment env = Environment();
        Change(env);
        Launch(second, Args, env);
        EXPECT_TRUE(pellion::testing::WaitFor([&] { return second.state() == QProcess::NotRunning; }, 2 * EndMinuteMs));
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // The program's log tells what it did when the test went wrong.
    void TearDown() override {
        if (HasFailure())
            std::printf("The program's log:\n%s\n", LogText().c_str());
    }

    pellion::testing::TRealProgramLock FProgramLock;
    pellion::testing::TTempHome FHome;
};

class PellionPxEnd : public TPellionPxEndBase, public ::testing::WithParamInterface<int> {};

// A measuring program: second starts from sessions without its runtime folder hand over and
// end; then the signal ends it, its points in the backup.
TEST_P(PellionPxEnd, ASignalEndsAMeasuringProgramWithItsDataInTheBackup) {
    const int signal = GetParam();
    QProcess program;
    pellion::testing::TRemote remote;
    StartMeasuring(program, remote);
    ASSERT_FALSE(HasFatalFailure());

    if (signal == SIGTERM) {  // once is enough: sudo, cron and ssh have no or another runtime folder
        const pellion::testing::TTempFolder otherRuntime, sharedTmp;
        EXPECT_EQ(SecondStart({"no-runtime.pld"},
                              [&](QProcessEnvironment& Env) {
                                  Env.remove("XDG_RUNTIME_DIR");
                                  Env.insert("TMPDIR", QString::fromStdString(sharedTmp.Root()));
                              }),
                  0);
        EXPECT_TRUE(std::filesystem::is_empty(sharedTmp.Root())) << "the start left something in the shared folder";
        EXPECT_EQ(SecondStart({"other-runtime.pld"},
                              [&](QProcessEnvironment& Env) {
                                  Env.insert("XDG_RUNTIME_DIR", QString::fromStdString(otherRuntime.Root()));
                              }),
                  0);
        EXPECT_EQ(program.state(), QProcess::Running);
    }

    // SIGTERM, what systemd and a logout send, once measured for a while: the end appends to the
    // periodic backup. The other two take the same way out, sent as soon as the measurement runs
    // (before its first backup, ten minutes of the program's clock away): the end writes it.
    // Under the sanitizers SIGTERM takes the short way too: the ten minutes cost a sanitized
    // program some 40 s of processor time, for a path the plain tree's run and the controller's
    // tests under the sanitizers already take.
    const bool afterPeriodicBackup = signal == SIGTERM && !PELLION_UNDER_SANITIZER;
    std::string backup;
    std::optional<std::size_t> before;
    std::uintmax_t sizeBefore = 0;
    if (afterPeriodicBackup) {
        ASSERT_TRUE(pellion::testing::WaitFor(
            [&] {
                const std::vector<std::string> found = Backups();
                if (found.empty())
                    return false;
                backup = found.front();
                const std::string copy = FHome.Path("backup-copy.~pd");
                std::filesystem::copy_file(backup, copy, std::filesystem::copy_options::overwrite_existing);
                before = BackupPoints(copy);
                return before && *before > 0;
            },
            3 * EndMinuteMs))
            << "no backup";
        sizeBefore = std::filesystem::file_size(FHome.Path("backup-copy.~pd"));
    }

    const std::optional<std::int64_t> tookMs = EndBy(program, signal, 2 * EndMinuteMs);
    ASSERT_TRUE(tookMs);
    RecordProperty("MillisecondsToExit", std::to_string(*tookMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 128 + signal);

    // The end appended the points since the periodic backup (or wrote the first); the next
    // start reads them all.
    if (!afterPeriodicBackup) {
        const std::vector<std::string> written = Backups();
        ASSERT_EQ(written.size(), 1u) << "the end wrote no backup";
        backup = written.front();
    }
    ASSERT_TRUE(std::filesystem::exists(backup));
    EXPECT_GT(std::filesystem::file_size(backup), sizeBefore);
    const std::optional<std::size_t> after = BackupPoints(backup);
    ASSERT_TRUE(after) << "the next start cannot read the backup the end left";
    if (before) {  // the points measured since the periodic backup reached it
        EXPECT_GT(*after, *before);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("PellionPx ended by ") + EndSignalName(signal)), std::string::npos) << log;

    // The next start offers the backup; a signal that answers the question keeps it, and the
    // log says who answered.
    if (signal == SIGTERM) {
        QProcess next;
        StartWithStates(next, {"--simulate"}, "");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pellion::testing::WaitFor([&] { return Reached("modal "); }, EndMinuteMs)) << States();
        ExpectRemoteServed();
        const std::optional<std::int64_t> questionTookMs = EndBy(next, SIGTERM);
        ASSERT_TRUE(questionTookMs);
        RecordProperty("RecoveryQuestionMillisecondsToExit", std::to_string(*questionTookMs));
        EXPECT_EQ(next.exitCode(), 128 + SIGTERM);
        EXPECT_TRUE(std::filesystem::exists(backup));
        const std::string nextLog = LogText();
        EXPECT_NE(nextLog.find("The program is ending: the backup"), std::string::npos) << nextLog;
        EXPECT_EQ(nextLog.find("The user kept the backup"), std::string::npos) << nextLog;
    }
}

INSTANTIATE_TEST_SUITE_P(EachEndSignal, PellionPxEnd, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             return std::string(EndSignalName(Info.param));
                         });

// A signal in the first steps of a start, here while it waits for a first instance to answer its
// hand-over (long before the window), ends it as a later one does: in order, 128 + the signal,
// and the log says so.
class PellionPxEndAtStart : public TPellionPxEndBase {};

TEST_F(PellionPxEndAtStart, ASignalWhileTheStartWaitsForTheFirstInstanceEndsItInOrder) {
    // A first instance that takes the hand-over and never answers.
    QLocalServer first;
    ASSERT_TRUE(first.listen(TTellTail::ServerName(PellionGuardName))) << first.errorString().toStdString();
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(Launch(program, {"--simulate", "handed-over.pld"}, Environment()));
    QLocalSocket* start = nullptr;
    ASSERT_TRUE(pellion::testing::WaitFor(
        [&] {
            first.waitForNewConnection(50);
            if (!start)
                start = first.nextPendingConnection();
            return start && (start->bytesAvailable() > 0 || start->waitForReadyRead(50));
        },
        EndMinuteMs))
        << "the start did not hand over";

    ASSERT_EQ(::kill(program.processId(), SIGTERM), 0);
    start->abort();  // no answer will come: the start goes on at once
    ASSERT_TRUE(pellion::testing::WaitFor([&] { return program.state() == QProcess::NotRunning; }, EndMinuteMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
    EXPECT_EQ(program.exitCode(), 128 + SIGTERM);
    const std::string log = LogText();
    EXPECT_NE(log.find("PellionPx ended by SIGTERM"), std::string::npos) << log;
}

// ---- later starts

class PellionPxStarts : public TPellionPxEndBase {
protected:
    // The user's options without the first run's box, the program started with the state hooks;
    // awaited until it runs.
    void StartFirst(QProcess& Program, const std::string& StateFile) {
        CreateUserOptions();
        UserOptions->HaveShownNewPreferenceDialog = true;
        FreeUserOptions();
        QProcessEnvironment env = Environment();
        env.remove("PELLION_TEST_FIND_RESONANCES");
        env.insert("PELLION_TEST_STATE_FILE", QString::fromStdString(StateFile));
        Launch(Program, {"--simulate"}, env);
        ASSERT_TRUE(pellion::testing::WaitFor(
            [&] { return pellion::testing::FileContent(StateFile).find("started") != std::string::npos; },
            2 * EndMinuteMs))
            << "not started";
    }

    // Every file below the state folder (the logs), relative.
    std::set<std::string> StateFiles() const {
        std::set<std::string> files;
        const std::string root = FHome.Path("state");
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_directory())
                files.insert(it->path().string().substr(root.size()));
        return files;
    }
};

// A running PellionPx is handed every file of a later start, each whole (blanks, quotes, a
// leading "-"), and the start that only hands over writes no log; the program's own log is
// where the manual page says.
TEST_F(PellionPxStarts, EveryFileIsHandedOverWholeAndAHandOverWritesNoLog) {
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(StartFirst(program, FHome.Path("states")));
    // Its log file is made by the log's writer at its first line, which may come after the start.
    ASSERT_TRUE(pellion::testing::WaitFor([&] { return !LogText().empty(); }, EndMinuteMs));
    const std::set<std::string> before = StateFiles();
    ASSERT_FALSE(before.empty());
    for (const std::string& f : before)
        EXPECT_EQ(f.rfind("/Veltrix/Pellion/", 0), 0u) << f;

    const std::string d = FHome.Path("data files");
    std::filesystem::create_directories(d);
    const std::vector<std::vector<std::string>> table = {
        {d + "/one.pld"},
        {d + "/two a.pld", d + "/two b.pld"},
        {d + "/with space.pld", d + "/q\"uote.pld", d + "/-dash.pld"},
        {d + "/missing.pld"},
        {d},
    };
    for (const std::vector<std::string>& row : table) {
        QStringList args{"--"};
        std::string named;
        for (const std::string& f : row) {
            args << QString::fromStdString(f);
            named += (named.empty() ? "\"" : ", \"") + f + "\"";
            if (f != d && f.find("missing") == std::string::npos)
                pellion::testing::WriteBytes(f, {1, 2, 3});  // no data file: named in a message
        }
        SCOPED_TRACE(named);
        // Without the test clock, whose hook logs its rate in every start: as a user starts it.
        EXPECT_EQ(SecondStart(args, [](QProcessEnvironment& Env) { Env.remove("PELLION_TEST_CLOCK_RATE"); }), 0);
        const std::string line = "A later start handed over " + std::to_string(row.size()) + " file(s): " + named;
        EXPECT_TRUE(pellion::testing::WaitFor([&] { return LogText().find(line) != std::string::npos; }, EndMinuteMs))
            << line;
    }
    EXPECT_EQ(StateFiles(), before) << "a hand-over left a file in the state folder";
    EXPECT_EQ(program.state(), QProcess::Running);
    ASSERT_TRUE(EndBy(program, SIGTERM));
    EXPECT_EQ(program.exitCode(), 128 + SIGTERM);
}

// A PellionPx that runs without its guard (the guard's folder was another user's) is no
// left-over: a next start takes the guard and leaves it running.
TEST_F(PellionPxStarts, AStartNeverEndsAnInstanceThatLostItsGuard) {
    const std::string folder = FHome.Path(".cache/Veltrix/guard");
    std::filesystem::create_directories(folder);
    if (::chown(folder.c_str(), 54321, 54321) != 0)
        GTEST_SKIP() << "this user cannot give a folder to another user";
    if (TTellTail::GuardFolder().rfind("/run/user/", 0) == 0)
        GTEST_SKIP() << "the login runtime folder holds the guard here";
    QProcess unguarded;
    ASSERT_NO_FATAL_FAILURE(StartFirst(unguarded, FHome.Path("states")));
    EXPECT_TRUE(pellion::testing::WaitFor(
        [&] { return LogText().find("The single-instance guard failed") != std::string::npos; }, EndMinuteMs));
    ASSERT_EQ(::chown(folder.c_str(), ::getuid(), ::getgid()), 0);

    QProcess guarded;
    ASSERT_NO_FATAL_FAILURE(StartFirst(guarded, FHome.Path("states 2")));
    EXPECT_EQ(unguarded.state(), QProcess::Running);
    EXPECT_EQ(SecondStart({}, [](QProcessEnvironment&) {}), 0);  // handed to the guarded one
    EXPECT_EQ(unguarded.state(), QProcess::Running);
    EXPECT_EQ(LogText().find("left-over process"), std::string::npos) << LogText();
    for (QProcess* p : {&guarded, &unguarded}) {
        ASSERT_TRUE(EndBy(*p, SIGTERM));
        EXPECT_EQ(p->exitCode(), 128 + SIGTERM);
    }
}

// ---- every state a user can leave the program in

// What comes before the state, besides the program's start.
enum class TBefore {
    bNothing,
    bFirstRun,            // the first run's information box comes at start-up
    bCrash,               // the previous run left a fatal-signal note: its box comes first
    bFullDisk,            // no file can grow any more once the state is reached
    bUpdateCheck,         // the start-up's update check waits for a server that never answers
    bStoppedMeasurement,  // a measurement started and stopped by remote control
    bStoppedAfterBackup,  // the same, stopped once its first periodic backup is on the disk
};

bool StoppedBefore(TBefore Before) {
    return Before == TBefore::bStoppedMeasurement || Before == TBefore::bStoppedAfterBackup;
}

struct TEndState {
    const char* Name;
    bool Simulate;        // else without an instrument: no link library in the test's tree
    const char* Action;   // PELLION_TEST_ACTION
    const char* Reached;  // the line of the state file that says the state is there
    int Signal;
    TBefore Before = TBefore::bNothing;
};

void PrintTo(const TEndState& State, std::ostream* Out) { *Out << State.Name; }

class PellionPxEndState : public TPellionPxEndBase, public ::testing::WithParamInterface<TEndState> {};

// Reached, signalled: the exit code of the signal, the log's last word, nothing left for the
// next start to report, and the time it took.
TEST_P(PellionPxEndState, EndsInOrderWithoutQuestions) {
    const TEndState& row = GetParam();
    CreateUserOptions();
    UserOptions->HaveShownNewPreferenceDialog = row.Before != TBefore::bFirstRun;
    UserOptions->UseUserDefinedDIZUInstrAndChamber = row.Simulate;  // else it searches the bus
    FreeUserOptions();
    // Where the program keeps its note (this test program's application name is another).
    const std::string note = FHome.Path("state/Veltrix/Pellion/fatal signal note.txt");
    std::filesystem::create_directories(FHome.Path("state/Veltrix/Pellion"));
    if (row.Before == TBefore::bCrash) {
        ASSERT_TRUE(WIFSIGNALED(pellion::testing::RunChildProgram(pellion::testing::TestPath("FatalSignalHelper"),
                                                                  {note, "segv"})));
    }
    // The update server: it takes the connection and never says a word.
    QTcpServer silentServer;
    ASSERT_TRUE(silentServer.listen(QHostAddress::LocalHost));
    const auto change = [&](QProcessEnvironment& Env) {
        if (StoppedBefore(row.Before))
            Env.insert("PELLION_TEST_FIND_RESONANCES", "1");
        if (row.Before == TBefore::bUpdateCheck) {
            Env.insert("PELLION_TEST_UPDATE_URL",
                       QStringLiteral("https://127.0.0.1:%1/PellionPx.inf").arg(silentServer.serverPort()));
            Env.remove("PELLION_TEST_CLOCK_RATE");  // the check's 5 s in real time: the signal comes inside
        }
    };
    // A file that may not grow past the limit fails with EFBIG instead of ending the program.
    const auto oldXfsz = std::signal(SIGXFSZ, SIG_IGN);
    QProcess program;
    StartWithStates(program, row.Simulate ? QStringList{"--simulate"} : QStringList{}, row.Action, change);
    std::signal(SIGXFSZ, oldXfsz);
    ASSERT_FALSE(HasFatalFailure());

    if (StoppedBefore(row.Before)) {
        pellion::testing::TRemote remote;
        StartByRemote(remote);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pellion::testing::WaitFor([&] { return Reached("measuring"); }, EndMinuteMs)) << States();
        // Ten minutes of the program's clock; a sanitized program stops before them (see above).
        if (row.Before == TBefore::bStoppedAfterBackup && !PELLION_UNDER_SANITIZER) {
            ASSERT_TRUE(pellion::testing::WaitFor([&] { return !Backups().empty(); }, 3 * EndMinuteMs))
                << "no periodic backup";
        }
        remote.Send(2);
        const auto stopped = remote.Reply();
        ASSERT_TRUE(stopped) << "no reply to the stop";
        EXPECT_NE(stopped->first, RemoteReplyError);
    }
    // The row's state line; for the update check its connection at the server too, held there.
    const auto reached = [&] {
        return Reached(row.Reached) && (row.Before != TBefore::bUpdateCheck || silentServer.hasPendingConnections());
    };
    ASSERT_TRUE(pellion::testing::WaitFor(reached, 2 * EndMinuteMs)) << States();

    if (row.Before == TBefore::bCrash) {  // the box holds up neither the log nor remote control
        EXPECT_NE(LogText().find("PellionPx started"), std::string::npos);
        ExpectRemoteServed();
    }
    if (row.Before == TBefore::bFullDisk) {
        const rlimit full{0, 0};
        ASSERT_EQ(::prlimit(program.processId(), RLIMIT_FSIZE, &full, nullptr), 0);
    }

    const std::optional<std::int64_t> tookMs = EndBy(program, row.Signal);
    ASSERT_TRUE(tookMs);
    RecordProperty("MillisecondsToExit", std::to_string(*tookMs));
    if (row.Before == TBefore::bUpdateCheck) {  // the line comes only when the check ended before the signal
        EXPECT_EQ(States().find("update check over"), std::string::npos) << "the check was over before the signal";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 128 + row.Signal);
    const std::string log = LogText();
    if (row.Before != TBefore::bFullDisk) {  // the log lies on the full disk too
        EXPECT_NE(log.find(std::string("PellionPx ended by ") + EndSignalName(row.Signal)), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Fatal signal"), std::string::npos) << log;
    std::string left;
    EXPECT_FALSE(ReadFatalSignalNote(note, left)) << "the next start would report a crash:\n" << left;
    EXPECT_EQ(pellion::testing::FilesEndingWith(FHome.Path("state"), ".mbr").size(),
              row.Before == TBefore::bCrash ? 1u : 0u)
        << "an exception report was written";

    // The stopped measurement was never saved: its backup, which the next start offers, holds
    // every point of it, not only those up to its last periodic backup.
    if (StoppedBefore(row.Before)) {
        const std::optional<std::size_t> measured = StoppedPoints();
        ASSERT_TRUE(measured) << States();
        EXPECT_GT(*measured, 0u);
        const std::vector<std::string> backups = Backups();
        ASSERT_EQ(backups.size(), 1u) << "the end left no backup of the stopped measurement";
        EXPECT_EQ(BackupPoints(backups.front()), measured);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachState, PellionPxEndState,
    ::testing::Values(TEndState{"ServiceWindow", true, "acShowAdvInstrumentCtrlr", "action ", SIGTERM},
                      TEndState{"ServiceWindowAfterAStoppedMeasurement", true, "stopped:acShowAdvInstrumentCtrlr",
                                "action ", SIGINT, TBefore::bStoppedMeasurement},
                      TEndState{"StoppedByRemoteNotSaved", true, "stopped:", "stopped ", SIGTERM,
                                TBefore::bStoppedAfterBackup},
                      TEndState{"SaveDialogOfAStoppedMeasurement", true, "stopped:acSaveAcqData", "action ", SIGHUP,
                                TBefore::bStoppedMeasurement},
                      TEndState{"SaveDialogEscapedAfterAStop", true, "stopped:acSaveAcqData+escape", "escaped ", SIGINT,
                                TBefore::bStoppedMeasurement},
                      TEndState{"ExportDialogOfAStoppedMeasurement", true, "stopped:acExportData", "action ", SIGTERM,
                                TBefore::bStoppedMeasurement},
                      TEndState{"CalibrationSetUp", true, "acShowCalibrationForm", "action ", SIGHUP},
                      TEndState{"ModifiedPreacquisitionNotes", true, "acShowPreAcqData+notes", "action ", SIGTERM},
                      TEndState{"OpenFileDialog", true, "acOpenAcqData", "modal ", SIGINT},
                      TEndState{"PreacquisitionOnAFullDisk", true, "acShowPreAcqData", "action ", SIGTERM,
                                TBefore::bFullDisk},
                      TEndState{"NoInstrument", false, "", "started", SIGTERM},
                      TEndState{"UpdateCheckAtStart", false, "", "update check", SIGHUP, TBefore::bUpdateCheck},
                      TEndState{"FirstRunQuestion", false, "", "modal ", SIGHUP, TBefore::bFirstRun},
                      TEndState{"CrashReportBoxAtStart", true, "", "modal ", SIGTERM, TBefore::bCrash}),
    [](const ::testing::TestParamInfo<TEndState>& Info) { return std::string(Info.param.Name); });

} // namespace
