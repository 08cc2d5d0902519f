#include "common/ui/TellTail.h"

#include "platform/Clock.h"
#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using namespace pellion;

namespace {

// ---- The bytes on the socket ----

TEST(TellTailFrames, AHandOverGoesThroughFramingAndBack) {
    THandOver h;
    h.Restore = false;
    h.CommandTail = u"\"a b\" c";
    h.WorkingDir = u"/home/ä";
    h.Data = QByteArray("\0\1\2", 3);
    QByteArray stream = EncodeTellTailFrame(tkHandOver, EncodeHandOver(h)) + EncodeTellTailFrame(101, "rc");
    std::uint16_t kind = 0;
    QByteArray payload;
    QByteArray part = stream.left(5);  // a frame arrives in pieces
    EXPECT_EQ(TakeTellTailFrame(part, kind, payload), TFrameResult::frIncomplete);
    ASSERT_EQ(TakeTellTailFrame(stream, kind, payload), TFrameResult::frComplete);
    EXPECT_EQ(kind, tkHandOver);
    THandOver back;
    ASSERT_TRUE(DecodeHandOver(payload, 2040, back));
    EXPECT_FALSE(back.Restore);
    EXPECT_EQ(back.CommandTail, h.CommandTail);
    EXPECT_EQ(back.WorkingDir, h.WorkingDir);
    EXPECT_EQ(back.Data, h.Data);
    ASSERT_EQ(TakeTellTailFrame(stream, kind, payload), TFrameResult::frComplete);
    EXPECT_EQ(kind, 101);
    EXPECT_EQ(payload, "rc");
    EXPECT_TRUE(stream.isEmpty());
}

TEST(TellTailFrames, APeersBadBytesAreRefused) {
    QByteArray huge = EncodeTellTailFrame(tkHandOver, {});
    huge[2] = char(0xFF), huge[3] = char(0xFF), huge[4] = char(0xFF), huge[5] = char(0x7F);
    std::uint16_t kind = 0;
    QByteArray payload;
    EXPECT_EQ(TakeTellTailFrame(huge, kind, payload), TFrameResult::frBad);

    THandOver h;
    h.CommandTail = u"x";
    const QByteArray good = EncodeHandOver(h);
    THandOver longTail;
    longTail.CommandTail = std::u16string(512, u'a');
    THandOver bigData;
    bigData.Data = QByteArray(41, 'd');
    struct Case {
        const char* name;
        QByteArray payload;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"restore flag 2", QByteArray(1, 2) + good.mid(1)},
        {"cut short", good.left(good.size() - 1)},
        {"trailing bytes", good + "x"},
        {"tail of 512 units", EncodeHandOver(longTail)},
        {"data beyond the limit", EncodeHandOver(bigData)},
        {"text count beyond the bytes", QByteArray("\1\xFF\xFF\xFF\x0F", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THandOver out;
        EXPECT_FALSE(DecodeHandOver(c.payload, 40, out));
    }
}

// Each argument goes whole; a payload of an older start (no arguments after its data) is still
// read, as one that handed over its tail alone.
TEST(TellTailFrames, ArgumentsGoWholeAndAnOlderPayloadHasNone) {
    THandOver h;
    h.CommandTail = u"\"a b\" c\"d";
    h.Arguments = {u"/d/a b.pld", u"/d/c\"d.pld", u"", u"/d/-e.pld"};
    THandOver back;
    ASSERT_TRUE(DecodeHandOver(EncodeHandOver(h), 40, back));
    EXPECT_TRUE(back.HasArguments);
    EXPECT_EQ(back.Arguments, h.Arguments);

    THandOver older = h;
    older.HasArguments = false;
    const QByteArray olderPayload = EncodeHandOver(older);
    ASSERT_TRUE(DecodeHandOver(olderPayload, 40, back));
    EXPECT_FALSE(back.HasArguments);
    EXPECT_TRUE(back.Arguments.empty());
    EXPECT_EQ(back.CommandTail, h.CommandTail);

    struct Case {
        const char* name;
        QByteArray payload;
    };
    const QByteArray good = EncodeHandOver(h);
    const Case cases[] = {
        {"a count cut short", olderPayload + QByteArray(2, 0)},
        {"a count beyond the bytes", olderPayload + QByteArray("\x05\0\0\0\0\0\0\0", 8)},
        {"an argument cut short", good.left(good.size() - 1)},
        {"bytes behind the arguments", good + "x"},
        {"an argument beyond its limit", olderPayload + QByteArray("\1\0\0\0\x01\x10\0\0", 8) + QByteArray(2 * 4097, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THandOver out;
        EXPECT_FALSE(DecodeHandOver(c.payload, 40, out));
    }

    // Arguments beyond one frame: those that fit go, in their order.
    THandOver many;
    many.Arguments.assign(100, std::u16string(MaxArgumentUnits, u'x'));
    const QByteArray payload = EncodeHandOver(many);
    EXPECT_LE(std::size_t(payload.size()), TellTailMaxPayload);
    ASSERT_TRUE(DecodeHandOver(payload, 40, back));
    EXPECT_EQ(back.Arguments.size(), 7u);  // 7 of 8 KiB each fit into 64 KiB
}

TEST(TellTailCommandTail, ArgumentsWithABlankAreQuoted) {
    struct Case {
        std::vector<std::string> args;
        std::string tail;
    };
    const Case cases[] = {
        {{}, ""},
        {{"x.pld"}, "x.pld"},
        {{"/data/My data/x.pld", "-s"}, "\"/data/My data/x.pld\" -s"},
        {{"a", "b", "c"}, "a b c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTellTail::BuildCommandTail(c.args), c.tail);
}

// ---- One process ----

class TellTail : public ::testing::Test {
protected:
    TellTail() {
        const QString id = QUuid::createUuid().toString();
        FMap = ("{map-" + id.mid(1, 8) + "}").toStdString();
        FMutex = ("{mutex-" + id.mid(1, 8) + "}").toStdString();
    }

    // Holds the guard's lock as another start would: its file locked.
    struct THeldLock {
        int Fd = -1;
        explicit THeldLock(const std::string& Path) {
            Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(Fd);
                Fd = -1;
            }
        }
        ~THeldLock() {
            if (Fd >= 0)
                ::close(Fd);
        }
    };
    std::string LockName() const { return TTellTail::GuardName(FMutex) + ".lock"; }

    // Another start of the program with these arguments; waits (pumping our own events, which
    // serve the socket) until it ends or says it is the first.
    struct TPeer {
        std::unique_ptr<QProcess> Process = std::make_unique<QProcess>();
        QString Output;
    };
    std::unique_ptr<TPeer> StartPeer(const QStringList& Args, const QProcessEnvironment& Extra = {}) {
        auto peer = std::make_unique<TPeer>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TELL_TAIL_MAP", QString::fromStdString(FMap));
        env.insert("TELL_TAIL_MUTEX", QString::fromStdString(FMutex));
        for (const QString& key : Extra.keys())
            env.insert(key, Extra.value(key));
        peer->Process->setProcessEnvironment(env);
        peer->Process->setWorkingDirectory(QString::fromStdString(FHome.Root()));
        peer->Process->start(QString::fromUtf8(pellion::testing::TestPath("TellTailPeer")), Args);
        EXPECT_TRUE(peer->Process->waitForStarted(60000));
        return peer;
    }
    void WaitForPeer(TPeer& Peer) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                Peer.Output += QString::fromUtf8(Peer.Process->readAllStandardOutput());
                return Peer.Process->state() == QProcess::NotRunning || Peer.Output.contains("first");
            },
            120000));
    }
    QString RunPeer(const QStringList& Args, const QProcessEnvironment& Extra = {}) {
        auto peer = StartPeer(Args, Extra);
        WaitForPeer(*peer);
        EXPECT_EQ(peer->Process->exitCode(), 0) << peer->Output.toStdString();
        return peer->Output.trimmed();
    }

    pellion::testing::TTempHome FHome;
    std::string FMap, FMutex;
};

TEST_F(TellTail, DisabledOrUnnamedItFailsWithItsCode) {
    TTellTail disabled(FMap, FMutex);
    disabled.SetEnabled(false);
    EXPECT_FALSE(disabled.Execute());
    EXPECT_EQ(disabled.GetErrorCode(), TTellTail::ErrDisabled);
    EXPECT_FALSE(disabled.CopyData());
    EXPECT_EQ(disabled.GetErrorCode(), TTellTail::ErrDisabled);

    int mapFailures = 0, mutexFailures = 0;
    TTellTail unnamed;
    unnamed.OnMapFileFailure = [&](TTellTail&) { ++mapFailures; };
    unnamed.OnMutexFailure = [&](TTellTail&) { ++mutexFailures; };
    EXPECT_FALSE(unnamed.Execute());
    EXPECT_EQ(unnamed.GetErrorCode(), TTellTail::ErrEmptyName);
    EXPECT_EQ(mapFailures, 1);
    EXPECT_FALSE(unnamed.Execute(FMap, ""));
    EXPECT_EQ(unnamed.GetErrorCode(), TTellTail::ErrEmptyName);
    EXPECT_EQ(mutexFailures, 1);
    EXPECT_EQ(unnamed.GetCommandTail(), "(empty)");
    EXPECT_EQ(unnamed.GetWorkingDir(), "(unknown)");
}

// The lock held elsewhere for longer than MutexTimeOut: the start gives up with the code; the
// time passes on the fake clock.
TEST_F(TellTail, AMutexHeldElsewhereTimesOut) {
    const THeldLock held(LockName());
    ASSERT_GE(held.Fd, 0);

    TTellTail other(FMap + "x", FMutex);
    other.SetArguments({});
    other.SetMutexTimeOut(0);
    EXPECT_FALSE(other.Execute());
    EXPECT_EQ(other.GetErrorCode(), TTellTail::ErrMutexTimeout);

    FakeClock fake;
    ScopedClock use(fake);
    std::jthread later([&] {
        fake.waitForWaiters(1);
        fake.advance(100);
        fake.waitForWaiters(1);
        fake.advance(200);
    });
    other.SetMutexTimeOut(250);
    EXPECT_FALSE(other.Execute(FMap + "y", ""));
    EXPECT_EQ(other.GetErrorCode(), TTellTail::ErrMutexTimeout);
    EXPECT_GE(fake.now(), 250);
    later.join();
}

// A holder that dies with the lock never leaves it taken: the kernel frees the name with it.
TEST_F(TellTail, ALockHolderThatDiesLeavesTheLockFree) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const THeldLock held(LockName());
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    TTellTail tail(FMap, FMutex);
    tail.SetArguments({});
    tail.SetMutexTimeOut(0);
    EXPECT_TRUE(tail.Execute());
    EXPECT_EQ(tail.GetErrorCode(), 0);
    EXPECT_TRUE(tail.InMainInstance());
}

// ---- Two processes ----

TEST_F(TellTail, ASecondStartHandsOverAQuotedTailOnce) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    EXPECT_TRUE(first.InMainInstance());
    first.SetMutexTimeOut(0);
    EXPECT_FALSE(first.CopyData());
    EXPECT_EQ(RunPeer({"/data/My data/x.pld"}), "handed over");
    ASSERT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetCommandTail(), "\"/data/My data/x.pld\"");
    EXPECT_EQ(first.GetWorkingDir(), FHome.Root());
    EXPECT_FALSE(first.CopyData());  // once per hand-over
    EXPECT_EQ(RunPeer({"y.pld"}), "handed over");
    EXPECT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetCommandTail(), "y.pld");
}

TEST_F(TellTail, AStartWithoutArgumentsHandsOverAnEmptyTail) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({"ignored", "in the first"});
    ASSERT_TRUE(first.Execute());
    EXPECT_EQ(RunPeer({}), "handed over");
    ASSERT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetCommandTail(), "(empty)");
}

TEST_F(TellTail, ALongTailIsCutTo511AndExtraDataArrives) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    ASSERT_EQ(first.GetMaxDataSize(), std::uint32_t(::sysconf(_SC_PAGESIZE)) - 2056);
    QProcessEnvironment extra;
    extra.insert("TELL_TAIL_DATA", "extra bytes");
    EXPECT_EQ(RunPeer({QString(600, 'a')}, extra), "handed over");
    std::vector<char> buffer(16, 'x');
    std::uint32_t maxSeen = 0;
    first.OnReadSharedData = [&](TTellTail&, void*& Ptr, std::uint32_t& Size, std::uint32_t Max) {
        Ptr = buffer.data();
        Size = std::uint32_t(buffer.size());
        maxSeen = Max;
    };
    ASSERT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetCommandTail(), std::string(511, 'a'));
    EXPECT_EQ(maxSeen, first.GetMaxDataSize());
    EXPECT_EQ(std::string(buffer.data(), 11), "extra bytes");
    EXPECT_EQ(std::string(buffer.data() + 11, 5), std::string(5, '\0'));  // the page behind the data
}

TEST_F(TellTail, AHandOverRestoresTheMinimisedFirstWindowUnlessTheStartSaysNo) {
    QWidget window;
    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 5000));
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    first.SetMainWindow(&window);
    ASSERT_TRUE(first.Execute());
    QProcessEnvironment noRestore;
    noRestore.insert("TELL_TAIL_NO_RESTORE", "1");
    EXPECT_EQ(RunPeer({"a"}, noRestore), "handed over");
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(RunPeer({"b"}), "handed over");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 5000));
}

// A first instance killed outright leaves nothing that stops the next start.
TEST_F(TellTail, AFirstInstanceKilledWithSigkillIsReplaced) {
    auto peer = StartPeer({});
    WaitForPeer(*peer);
    ASSERT_EQ(peer->Output.trimmed(), "first");
    peer->Process->kill();  // SIGKILL
    ASSERT_TRUE(peer->Process->waitForFinished(60000));
    TTellTail next(FMap, FMutex);
    next.SetArguments({});
    EXPECT_TRUE(next.Execute());
    EXPECT_TRUE(next.InMainInstance());
    EXPECT_EQ(RunPeer({"z"}), "handed over");
    EXPECT_TRUE(next.CopyData());
}

TEST_F(TellTail, TwoSimultaneousStartsNeverBothBecomeFirst) {
    // The default 250 ms wait for the lock is short on a loaded machine: the loser would fail
    // with a time-out instead of handing over, which is not what this test is about.
    QProcessEnvironment patient;
    patient.insert("TELL_TAIL_MUTEX_TIMEOUT", "60000");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto a = StartPeer({"a"}, patient);
        auto b = StartPeer({"b"}, patient);
        WaitForPeer(*a);
        WaitForPeer(*b);
        const QString outputs = a->Output.trimmed() + "|" + b->Output.trimmed();
        EXPECT_TRUE(outputs == "first|handed over" || outputs == "handed over|first") << outputs.toStdString();
        a->Process->kill();
        b->Process->kill();
        a->Process->waitForFinished(60000);
        b->Process->waitForFinished(60000);
    }
}

// The arguments arrive each whole, with blanks, quotes and a leading "-" as they were.
TEST_F(TellTail, EveryArgumentIsHandedOverWhole) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    const QStringList args{"a.pld", "/data/My data/b.pld", "c\"d.pld", "-e.pld"};
    EXPECT_EQ(RunPeer(args), "handed over");
    ASSERT_TRUE(first.CopyData());
    ASSERT_TRUE(first.ArgumentsHandedOver());
    EXPECT_EQ(first.GetArguments(), (std::vector<std::string>{"a.pld", "/data/My data/b.pld", "c\"d.pld", "-e.pld"}));
    EXPECT_EQ(RunPeer({}), "handed over");
    ASSERT_TRUE(first.CopyData());
    EXPECT_TRUE(first.ArgumentsHandedOver());
    EXPECT_TRUE(first.GetArguments().empty());
}

// Every kind of start of the same user finds the first: sudo, ssh, cron and a second session
// differ in $XDG_RUNTIME_DIR or have none.
TEST_F(TellTail, AStartWithAnotherOrNoRuntimeFolderHandsOver) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    const pellion::testing::TTempFolder otherRun;
    QProcessEnvironment other;
    other.insert("XDG_RUNTIME_DIR", QString::fromStdString(otherRun.Root()));
    EXPECT_EQ(RunPeer({"other.pld"}, other), "handed over");
    ASSERT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetCommandTail(), "other.pld");
    QProcessEnvironment none;
    none.insert("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(RunPeer({"none.pld"}, none), "handed over");
    ASSERT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetCommandTail(), "none.pld");
}

// The guard leaves no file in a shared folder, in the runtime folder or anywhere in the home,
// during a run, after hand-overs and after a first instance killed outright.
TEST_F(TellTail, TheGuardLeavesNoFileBehind) {
    const pellion::testing::TTempFolder tmp;
    QProcessEnvironment noRuntime;
    noRuntime.insert("XDG_RUNTIME_DIR", "");
    noRuntime.insert("TMPDIR", QString::fromStdString(tmp.Root()));
    auto peer = StartPeer({}, noRuntime);
    WaitForPeer(*peer);
    ASSERT_EQ(peer->Output.trimmed(), "first");
    EXPECT_EQ(RunPeer({"a"}, noRuntime), "handed over");
    peer->Process->kill();
    ASSERT_TRUE(peer->Process->waitForFinished(60000));
    {
        TTellTail first(FMap, FMutex);
        first.SetArguments({});
        ASSERT_TRUE(first.Execute());
        EXPECT_EQ(RunPeer({"b"}, noRuntime), "handed over");
    }
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& root : {tmp.Root(), FHome.Root()})
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            if (!it->is_directory())
                files.push_back(it->path().string());
    EXPECT_TRUE(files.empty()) << files.front();
}

// The guard's socket and lock lie in a folder that only this user can enter: made so when it
// is ours, refused when it is another user's (no guard then, and nothing handed to anybody).
TEST_F(TellTail, TheGuardsFolderIsPrivateAndAnotherUsersIsRefused) {
    namespace fs = std::filesystem;
    {
        TTellTail first(FMap, FMutex);
        first.SetArguments({});
        ASSERT_TRUE(first.Execute());
        const std::string socket = TTellTail::ServerName(FMap).toStdString();
        ASSERT_FALSE(socket.empty());
        EXPECT_TRUE(fs::is_socket(socket)) << socket;
        struct stat info {};
        ASSERT_EQ(::lstat(TTellTail::GuardFolder().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    if (TTellTail::GuardFolder().rfind("/run/user/", 0) == 0)
        GTEST_SKIP() << "the login runtime folder holds the guard here; the fallback below the home is not used";
    const std::string folder = FHome.Path(".cache/Veltrix/guard");
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(TTellTail::GuardFolder(), folder + "/");  // ours: made private again
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    if (::chown(folder.c_str(), 54321, 54321) != 0)
        GTEST_SKIP() << "this user cannot give a folder to another user";
    EXPECT_EQ(TTellTail::GuardFolder(), "");
    int failures = 0;
    TTellTail refused(FMap, FMutex);
    refused.SetArguments({"x.pld"});
    refused.OnMapFileFailure = [&](TTellTail&) { ++failures; };
    EXPECT_FALSE(refused.Execute());
    EXPECT_EQ(refused.GetErrorCode(), EACCES);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(refused.FoundMainInstance());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(::chown(folder.c_str(), ::getuid(), ::getgid()), 0);
}

// Another user can neither take the guard's names nor reach the first instance: a process of
// another uid (root's child, where the machine allows it) fails to bind a socket beside the
// guard's, to remove the guard's, and to connect to it; the first instance stays the first and
// a later start of ours hands over to it.
TEST_F(TellTail, AnotherUserCanNeitherTakeNorReachTheGuard) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    const std::string socket = TTellTail::ServerName(FMap).toStdString();
    const std::string beside = TTellTail::GuardName(FMap + "x") + ".sock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(54321, 54321, 54321) != 0 || ::setresuid(54321, 54321, 54321) != 0)
            ::_exit(77);
        auto bindOrConnect = [](const std::string& Path, bool Bind) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, Path.data(), std::min(Path.size(), sizeof address.sun_path - 1));
            const auto* a = reinterpret_cast<const sockaddr*>(&address);
            return (Bind ? ::bind(fd, a, sizeof address) : ::connect(fd, a, sizeof address)) == 0;
        };
        int reached = 0;
        if (bindOrConnect(beside, true))
            reached |= 1;
        if (::unlink(socket.c_str()) == 0)
            reached |= 2;
        if (bindOrConnect(socket, false))
            reached |= 4;
        ::_exit(reached);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine lets no process of ours become another user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "what another user reached (1 bind, 2 unlink, 4 connect)";
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    EXPECT_EQ(RunPeer({"y.pld"}), "handed over");
    ASSERT_TRUE(first.CopyData());
    EXPECT_EQ(first.GetArguments(), std::vector<std::string>{"y.pld"});
}

// A handler that runs a nested event loop (a modal box) while the peer closes: the socket goes
// inside that loop, and the frames behind it are not served to a connection that is gone.
TEST_F(TellTail, APeerThatClosesDuringANestedLoopIsLeftAlone) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    QLocalSocket client;
    int handled = 0;
    bool senderGone = false;
    first.OnMessage = [&](std::uint16_t, const QByteArray&, QPointer<QLocalSocket> Sender) {
        ++handled;
        client.abort();  // the peer closes while the box is open
        QEventLoop modal;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!Sender)
                modal.quit();
        });
        poll.start(5);
        QTimer::singleShot(60000, &modal, &QEventLoop::quit);
        modal.exec();
        senderGone = Sender.isNull();
    };
    TTellTail::ConnectToServer(client, FMap);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(EncodeTellTailFrame(101, "one") + EncodeTellTailFrame(102, "two"));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled > 0; }, 60000));
    EXPECT_TRUE(senderGone);
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 1);
}

// A peer that sends many frames at once is served a bounded number per turn: other work of the
// event loop runs between them.
TEST_F(TellTail, AFloodIsServedABoundedNumberOfFramesPerTurn) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    constexpr int Frames = 2000;
    int handled = 0;
    int handledWhenTheLoopCameRound = -1;
    first.OnMessage = [&](std::uint16_t, const QByteArray&, QPointer<QLocalSocket>) {
        if (handled++ == 0)
            QTimer::singleShot(0, [&] { handledWhenTheLoopCameRound = handled; });
    };
    QByteArray flood;
    for (int i = 0; i < Frames; ++i)
        flood += EncodeTellTailFrame(101, "x");
    QLocalSocket client;
    TTellTail::ConnectToServer(client, FMap);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(flood);
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == Frames; }, 60000));
    EXPECT_GT(handledWhenTheLoopCameRound, 0);
    EXPECT_LE(handledWhenTheLoopCameRound, 100);
}

// Peers that flood at once share one turn: the bound holds for all of them together, and they
// are served in turns, none waiting for another to be done.
TEST_F(TellTail, ManyPeersShareOneBoundedTurn) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    constexpr int Peers = 4, Frames = 300;
    int handled = 0;
    std::vector<QLocalSocket*> senders;
    first.OnMessage = [&](std::uint16_t, const QByteArray&, QPointer<QLocalSocket> Sender) {
        ++handled;
        senders.push_back(Sender.data());
    };
    // A beat at every turn of the event loop: the most frames served between two beats.
    int atLastBeat = 0, mostBetweenBeats = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        mostBetweenBeats = std::max(mostBetweenBeats, handled - atLastBeat);
        atLastBeat = handled;
    });
    beat.start(0);
    QByteArray flood;
    for (int i = 0; i < Frames; ++i)
        flood += EncodeTellTailFrame(101, "x");
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int p = 0; p < Peers; ++p) {  // all of them written before the first instance reads
        clients.push_back(std::make_unique<QLocalSocket>());
        TTellTail::ConnectToServer(*clients.back(), FMap);
        ASSERT_TRUE(clients.back()->waitForConnected(5000));
        clients.back()->write(flood);
        ASSERT_TRUE(clients.back()->waitForBytesWritten(5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == Peers * Frames; }, 60000)) << handled;
    EXPECT_LE(mostBetweenBeats, TTellTail::FramesPerTurn);
    // The peers connect one by one, a turn or so apart; once all are there, they take turns
    // frame by frame.
    const std::size_t from = 4 * TTellTail::FramesPerTurn;
    for (std::size_t at = from + 1; at < from + 8 * Peers; ++at)
        ASSERT_NE(senders[at], senders[at - 1]) << "a peer kept the turn at frame " << at;
}

// A peer's connection goes when the peer does: when it closes, and when it is dropped for not
// reading its answers.
TEST_F(TellTail, APeersConnectionGoesWithIt) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    std::vector<QPointer<QLocalSocket>> senders;
    first.OnMessage = [&](std::uint16_t Kind, const QByteArray&, QPointer<QLocalSocket> Sender) {
        senders.push_back(Sender);
        if (Kind == 102)  // answers it never reads, past the limit at once
            for (int i = 0; i < 3 && TTellTail::SendFrame(Sender.data(), 102, QByteArray(30 * 1024, 'a')); ++i) {
            }
    };
    QLocalSocket closing, notReading;
    for (QLocalSocket* client : {&closing, &notReading}) {
        TTellTail::ConnectToServer(*client, FMap);
        ASSERT_TRUE(client->waitForConnected(5000));
    }
    closing.write(EncodeTellTailFrame(101, "x"));
    ASSERT_TRUE(closing.waitForBytesWritten(5000));
    notReading.write(EncodeTellTailFrame(102, "y"));
    ASSERT_TRUE(notReading.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return senders.size() == 2; }, 60000));
    EXPECT_TRUE(senders[0]);
    closing.disconnectFromServer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !senders[0] && !senders[1]; }, 60000))
        << "closed: " << !senders[0] << ", dropped: " << !senders[1];
}

// A remote program that sends its requests and closes at once: they are all served.
TEST_F(TellTail, WhatAPeerSentBeforeItClosedIsServed) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    std::vector<QByteArray> heard;
    first.OnMessage = [&](std::uint16_t, const QByteArray& Payload, QPointer<QLocalSocket>) { heard.push_back(Payload); };
    {
        QLocalSocket client;
        TTellTail::ConnectToServer(client, FMap);
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(EncodeTellTailFrame(101, "register") + EncodeTellTailFrame(101, "stop"));
        ASSERT_TRUE(client.waitForBytesWritten(5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 60000)) << heard.size();
    EXPECT_EQ(heard, (std::vector<QByteArray>{"register", "stop"}));
}

// A remote program that sends and closes while nobody hears it (the handler is gone for a
// while): what it sent waits with its connection, is served in order once somebody hears it,
// and then the connection goes.
TEST_F(TellTail, WhatAPeerSentBeforeItClosedWaitsForTheHandler) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    std::vector<QByteArray> heard;
    QPointer<QLocalSocket> sender;
    first.OnMessage = [&](std::uint16_t, const QByteArray& Payload, QPointer<QLocalSocket> Sender) {
        heard.push_back(Payload);
        sender = Sender;
    };
    QLocalSocket client;
    TTellTail::ConnectToServer(client, FMap);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(EncodeTellTailFrame(101, "register"));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 1; }, 60000));
    first.OnMessage = nullptr;
    client.write(EncodeTellTailFrame(101, "start") + EncodeTellTailFrame(101, "stop"));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    client.disconnectFromServer();
    // The program has seen the close with both frames still waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender || sender->state() == QLocalSocket::UnconnectedState; }, 60000));
    ASSERT_TRUE(sender) << "the connection went with two frames not served";
    first.OnMessage = [&](std::uint16_t, const QByteArray& Payload, QPointer<QLocalSocket>) { heard.push_back(Payload); };
    first.ServeWaitingFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 3; }, 60000)) << heard.size();
    EXPECT_EQ(heard, (std::vector<QByteArray>{"register", "start", "stop"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sender; }, 60000)) << "the closed connection stays";
}

// A turn that starts after its time is gone (a loaded machine ran something else between the
// read and the first frame) still serves a frame and queues the next turn: the frames already
// read are not left waiting for bytes that never come.
TEST_F(TellTail, ATurnWhoseTimeIsGoneStillServesAFrameAndTheRestFollow) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    first.SetTurnBudgetMs(0);
    ASSERT_TRUE(first.Execute());
    constexpr int Frames = 100;
    std::vector<QByteArray> payloads;
    first.OnMessage = [&](std::uint16_t, const QByteArray& Payload, QPointer<QLocalSocket>) { payloads.push_back(Payload); };
    QByteArray all;
    for (int i = 0; i < Frames; ++i)
        all += EncodeTellTailFrame(101, QByteArray::number(i));
    QLocalSocket client;
    TTellTail::ConnectToServer(client, FMap);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(all);
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return payloads.size() == std::size_t(Frames); }, 60000))
        << payloads.size() << " of " << Frames << " frames served";
    for (int i = 0; i < Frames; ++i)
        EXPECT_EQ(payloads[std::size_t(i)], QByteArray::number(i));
}

// A remote program that connects while the program is still starting: its frames wait for the
// handler and are then served in order.
TEST_F(TellTail, FramesBeforeTheHandlerWaitForIt) {
    TTellTail first(FMap, FMutex);
    first.SetArguments({});
    ASSERT_TRUE(first.Execute());
    QLocalSocket client;
    TTellTail::ConnectToServer(client, FMap);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(EncodeTellTailFrame(100, "register") + EncodeTellTailFrame(100, "start"));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    THandOver h;
    QLocalSocket later;  // a hand-over is taken all the same
    TTellTail::ConnectToServer(later, FMap);
    ASSERT_TRUE(later.waitForConnected(5000));
    later.write(EncodeTellTailFrame(tkHandOver, EncodeHandOver(h)));
    ASSERT_TRUE(later.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.CopyData(); }, 60000));
    std::vector<QByteArray> heard;
    first.OnMessage = [&](std::uint16_t, const QByteArray& Payload, QPointer<QLocalSocket>) { heard.push_back(Payload); };
    first.ServeWaitingFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 60000));
    EXPECT_EQ(heard, (std::vector<QByteArray>{"register", "start"}));
}

} // namespace
