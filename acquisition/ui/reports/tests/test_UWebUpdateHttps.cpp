/*
 * Tests TWebUpdateHttps against a local HTTPS server whose certificate only the fixture's
 * transport trusts. Each case sets up answers, redirects or slowed bodies, then checks the Ok
 * flag, the error text, what reached Body or the download callback, and, for refused addresses,
 * that nothing connected. The fixture's Fetch clears Body first and uses a 1000-byte limit with a
 * long time, so only the case's own condition decides the outcome.
 */
#include "acquisition/ui/reports/UWebUpdateHttps.h"

#include "testing/LocalHttpsServer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace pellion;
using pellion::testing::TLocalHttpsServer;

namespace {

class WebUpdateHttpsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.Ready()) << Server.Error().toStdString(); }

    TWebTransfer Fetch(const QString& Path, std::size_t Limit = 1000) {
        Body.clear();
        return Transport.Fetch(Server.Url(Path), Limit, Body, Long);
    }

    static constexpr std::int64_t Long = 120000;  // no time-out on a loaded machine
    TLocalHttpsServer Server;
    // Built from the server's client configuration so the test certificate is trusted; Server is
    // declared first, so it exists before this is constructed.
    TWebUpdateHttps Transport{Server.ClientConfiguration()};
    std::string Body;
};

// A port that nothing listens on.
quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST_F(WebUpdateHttpsTest, FetchesFromTheTrustedServer) {
    Server.Serve("/a.inf", "[Update]\nVersion=1\n");
    const TWebTransfer r = Fetch("/a.inf");
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Body, "[Update]\nVersion=1\n");
    EXPECT_TRUE(Transport.ConnectionPossible(Server.Url("/a.inf"), Long));
    EXPECT_TRUE(Transport.ConnectionPossible(Server.Url("/missing"), Long));  // any answer is a connection
}

// Certificate checks stay on: the system's trust does not know the test's certificate.
TEST_F(WebUpdateHttpsTest, RefusesAServerItDoesNotTrust) {
    Server.Serve("/a.inf", "x");
    // Default construction uses the system's trust, which lacks the test certificate.
    TWebUpdateHttps untrusting;
    std::string body;
    EXPECT_FALSE(untrusting.Fetch(Server.Url("/a.inf"), 1000, body, Long).Ok);
    EXPECT_FALSE(untrusting.ConnectionPossible(Server.Url("/a.inf"), Long));
    EXPECT_TRUE(body.empty());
}

TEST_F(WebUpdateHttpsTest, RefusesAnHttpAddressBeforeConnecting) {
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const std::string url = QStringLiteral("http://127.0.0.1:%1/a.inf").arg(plain.serverPort()).toStdString();
    std::string body;
    const TWebTransfer r = Transport.Fetch(url, 1000, body, Long);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("only https"), std::string::npos);
    EXPECT_FALSE(Transport.ConnectionPossible(url, Long));
    EXPECT_FALSE(Transport.Download(url, 1000, Long, [](std::string_view) { return true; }).Ok);
    EXPECT_FALSE(plain.waitForNewConnection(0));
}

TEST_F(WebUpdateHttpsTest, FollowsRedirectsOnlyWithinTheSameOrigin) {
    Server.Serve("/b.inf", "moved here");
    // A relative target resolves to the same scheme, host and port, so it is followed.
    Server.Redirect("/a.inf", "/b.inf");
    EXPECT_TRUE(Fetch("/a.inf").Ok);
    EXPECT_EQ(Body, "moved here");

    struct Case { const char* what; QByteArray target; };
    const QByteArray http = "http://127.0.0.1:" + QByteArray::number(Server.Port()) + "/b.inf";
    // The same scheme and host with another port still counts as another origin.
    const QByteArray otherPort = "https://127.0.0.1:" + QByteArray::number(ClosedPort()) + "/b.inf";
    for (const Case& c : {Case{"to http", http}, Case{"to another port", otherPort}}) {
        SCOPED_TRACE(c.what);
        Server.Redirect("/c.inf", c.target);
        const TWebTransfer r = Fetch("/c.inf");
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find("redirect"), std::string::npos) << r.Error;
        EXPECT_TRUE(Body.empty());
        EXPECT_TRUE(Transport.ConnectionPossible(Server.Url("/c.inf"), Long));  // the server did answer
    }
    // b.inf was requested once, by the allowed redirect; neither refused redirect reached it.
    EXPECT_EQ(Server.Requests().count("GET /b.inf"), 1);
}

TEST_F(WebUpdateHttpsTest, RefusesABodyLargerThanTheLimit) {
    const QByteArray big(1001, 'x');
    Server.Serve("/with-length", big);
    TLocalHttpsServer::TAnswer unsized = TLocalHttpsServer::TAnswer::Of(200, big);
    // With no length header, the limit can only be hit while the body is being read.
    unsized.WithLength = false;
    Server.Serve("/without-length", unsized);
    for (const QString& path : {QStringLiteral("/with-length"), QStringLiteral("/without-length")}) {
        SCOPED_TRACE(path.toStdString());
        const TWebTransfer r = Fetch(path);
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find("larger than 1000"), std::string::npos) << r.Error;
        EXPECT_TRUE(Body.empty());
    }
    // The limit is inclusive: a 1001-byte body passes with a limit of 1001.
    EXPECT_TRUE(Fetch("/with-length", 1001).Ok);
}

TEST_F(WebUpdateHttpsTest, AnErrorPageIsNotTheFile) {
    // A 404 for a path that is not served fails, and its error page does not reach Body.
    const TWebTransfer r = Fetch("/missing");
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(Body.empty());
}

TEST_F(WebUpdateHttpsTest, DownloadStreamsAndStopsAtTheLimit) {
    const QByteArray package(300000, 'p');
    TLocalHttpsServer::TAnswer unsized = TLocalHttpsServer::TAnswer::Of(200, package);
    unsized.WithLength = false;
    Server.Serve("/p.deb", unsized);
    std::string got;
    auto keep = [&](std::string_view Data) {
        got.append(Data);
        return true;
    };
    EXPECT_TRUE(Transport.Download(Server.Url("/p.deb"), package.size(), Long, keep).Ok);
    EXPECT_EQ(got.size(), package.size());
    got.clear();
    // One byte under the size fails, and the callback never receives the whole body.
    const TWebTransfer r = Transport.Download(Server.Url("/p.deb"), package.size() - 1, Long, keep);
    EXPECT_FALSE(r.Ok);
    EXPECT_LT(got.size(), package.size());
}

TEST_F(WebUpdateHttpsTest, AbortEndsAStalledDownload) {
    TLocalHttpsServer::TAnswer stalled = TLocalHttpsServer::TAnswer::Of(200, QByteArray(5000, 'p'));
    stalled.SendFirst = 1000;
    Server.Serve("/p.deb", stalled);
    std::size_t got = 0;
    const TWebTransfer r = Transport.Download(Server.Url("/p.deb"), 5000, Long, [&](std::string_view Data) {
        got += Data.size();
        // Abort is called at the point where the server stops sending, so only Abort can end the
        // call, and it does so with the error cancelled.
        if (got == 1000)
            Transport.Abort();  // what the Cancel button does, from within the running call
        return true;
    });
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "cancelled");
    EXPECT_EQ(got, 1000u);
}

// A server that keeps sending, a byte at a time, never stalls: only the call's own time in all
// ends it, for a small file as for a download, with what came so far handed over.
TEST_F(WebUpdateHttpsTest, ATricklingServerIsCutAtTheCallsTime) {
    TLocalHttpsServer::TAnswer trickle = TLocalHttpsServer::TAnswer::Of(200, QByteArray(100000, 'p'));
    trickle.TrickleMs = 20;  // 2000 s for the whole body
    Server.Serve("/p.deb", trickle);
    Server.Serve("/a.inf", trickle);
    std::size_t got = 0;
    // The 1500 ms total is far below the 30000 ms stall time-out, and data keeps arriving, so only
    // the total time ends the call.
    const TWebTransfer r = Transport.Download(Server.Url("/p.deb"), 100000, 1500, [&](std::string_view Data) {
        got += Data.size();
        return true;
    });
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "not done within 1500 ms");
    EXPECT_LT(got, 100000u);
    std::string body = "before";
    const TWebTransfer f = Transport.Fetch(Server.Url("/a.inf"), 100000, body, 1000);
    EXPECT_FALSE(f.Ok);
    EXPECT_EQ(f.Error, "not done within 1000 ms");
    // A Fetch that fails leaves Body as it was.
    EXPECT_EQ(body, "before");
}

TEST(WebUpdateHttpsNoServer, NoServerMeansNoConnection) {
    TWebUpdateHttps transport;
    // With no server on the port and the default transport, the probe fails within the long time.
    EXPECT_FALSE(transport.ConnectionPossible(
        QStringLiteral("https://127.0.0.1:%1/PellionUpdateInfo.inf").arg(ClosedPort()).toStdString(), 120000));
}
