/*
 * Tests TLogindPower against a fake logind on a private dbus-daemon that each test starts. The
 * fixture reads the daemon's address, then takes the login1 service name and puts TFakeLogind at
 * the login1 path on its own connection, while the code under test gets a separate "client"
 * connection to the same bus. The fake answers Inhibit with a pipe's write end and keeps the read
 * end, so a test can see when every copy is closed. Replies and signals arrive only through the
 * event loop, so tests pump it in bounded rounds. The last test gives an address with no bus
 * behind it.
 */
#include "acquisition/ui/mainpx/ULogindPower.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

using namespace pellion;

namespace logind_tests {

// logind's two parts the program uses, on a private bus: Inhibit hands out the write end of a
// pipe (its read end sees EOF once every copy is closed), PrepareForSleep is sent on demand.
class TFakeLogind : public QDBusVirtualObject {
public:
    ~TFakeLogind() override {
        if (FReadEnd >= 0)
            ::close(FReadEnd);
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
        if (Message.member() != QStringLiteral("Inhibit"))
            return false;
        // Kept so a test can check the call's first and fourth arguments.
        Args = Message.arguments();
        int fds[2];
        // If the pipe fails, returning false leaves the call unanswered by this object.
        if (::pipe(fds) != 0)
            return false;
        FReadEnd = fds[0];
        // The descriptor object keeps its own copy, so closing ours next leaves the reply and its
        // receiver as the only holders.
        QDBusMessage reply = Message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])));
        ::close(fds[1]);
        Connection.send(reply);
        return true;
    }
    // Every holder of the inhibitor closed it.
    bool Released() const {
        pollfd p{FReadEnd, POLLIN, 0};
        // A zero timeout makes this a check that never waits: nothing readable yet means some
        // holder still has the write end open.
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        // A read of 0 is EOF, meaning every write end is closed; a readable byte would return 1
        // and count as not released.
        return ::read(FReadEnd, &c, 1) == 0;
    }
    QVariantList Args;
    int FReadEnd = -1;
};

class LogindPower : public ::testing::Test {
protected:
    LogindPower() {
        FDaemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        // If no address comes within 10 s, FAddress stays empty and each bus test stops at its
        // first assertion.
        if (!FDaemon.waitForReadyRead(10000))
            return;
        // With --print-address, the bus address is the first line the daemon prints.
        FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
        FServer = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(FAddress, "fake-logind"));
        FServer->registerService(QStringLiteral("org.freedesktop.login1"));
        FServer->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &FLogind);
    }
    ~LogindPower() override {
        FServer.reset();
        QDBusConnection::disconnectFromBus("fake-logind");
        QDBusConnection::disconnectFromBus("client");
        FDaemon.terminate();
        FDaemon.waitForFinished(5000);
    }
    QDBusConnection Client() { return QDBusConnection::connectToBus(FAddress, "client"); }
    // Runs the event loop until Done, each round ending on the next event or a tick; bounded.
    template <class Pred>
    static bool PumpUntil(Pred Done) {
        // At most 1000 rounds of about 10 ms each, so roughly 10 s before the test gives up.
        for (int i = 0; i < 1000 && !Done(); ++i) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return Done();
    }
    void SendPrepareForSleep(bool Start) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << Start;
        FServer->send(signal);
    }

    QProcess FDaemon;
    QString FAddress;
    TFakeLogind FLogind;
    std::unique_ptr<QDBusConnection> FServer;
};

} // namespace logind_tests

using namespace logind_tests;

TEST_F(LogindPower, TheInhibitorIsHeldFromTheStartToTheStop) {
    ASSERT_FALSE(FAddress.isEmpty()) << "dbus-daemon did not start";
    TLogindPower power(Client());
    power.SetSystemRequired(true);
    ASSERT_TRUE(PumpUntil([&] { return power.Inhibiting(); }));
    EXPECT_EQ(FLogind.Args.value(0).toString(), QStringLiteral("sleep:idle"));
    EXPECT_EQ(FLogind.Args.value(3).toString(), QStringLiteral("block"));
    EXPECT_FALSE(FLogind.Released());
    power.SetSystemRequired(false);
    // The flag drops at once, but the pipe only reports the release after further pumping.
    EXPECT_FALSE(power.Inhibiting());
    // The answer's watcher holds a copy until the event loop deletes it, as the program's does.
    EXPECT_TRUE(PumpUntil([&] { return FLogind.Released(); }));
}

TEST_F(LogindPower, PrepareForSleepReachesTheProgram) {
    ASSERT_FALSE(FAddress.isEmpty()) << "dbus-daemon did not start";
    TLogindPower power(Client());
    std::vector<bool> told;
    power.OnPrepareForSleep = [&](bool Start) { told.push_back(Start); };
    SendPrepareForSleep(true);
    ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
    EXPECT_TRUE(told.front());
}

TEST(LogindPowerNoBus, WithoutABusNothingHappens) {
    // No socket exists at this path, so the connection never connects and both calls must pass
    // without any reply.
    TLogindPower power(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nobus"));
    power.SetSystemRequired(true);
    EXPECT_FALSE(power.Inhibiting());
    power.SetSystemRequired(false);
    QDBusConnection::disconnectFromBus("nobus");
}
