/*
 * Tests of the main window's web-update checks, run against a local HTTPS server that serves
 * signed update information. The fixture sets the main event loop and creates the user options
 * before any window exists, and tears them down in reverse, window first. Publish serves an info
 * file and its signature made with the test release key, whose public half Window hands to the
 * window together with the server's SSL client settings. A test then calls
 * CheckForUpdatesAtStartup or triggers acCheckForUpdates, and the modal watch answers the
 * TfrmWebUpdate window if it appears. Results are read from UpdateServerReachable, the watch's
 * Acted count, the user options and the server's request log.
 */
#include "acquisition/ui/mainpx/FMainPx.h"

#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/ui/mainpx/UPellionPxApp.h"
#include "common/UCmnUtil.h"
#include "testing/LocalHttpsServer.h"
#include "testing/ModalWatch.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/WebUpdateSigning.h"

#include <QAction>
#include <QTcpServer>
#include <QLabel>
#include <QPushButton>
#include <QCheckBox>

#include <gtest/gtest.h>

using namespace pellion;
using namespace pellion::testing;

namespace mainpx_update_tests {

// The main window with the update address on a local server; the start-up's other steps are
// not run (they connect the instrument).
class MainPxUpdate : public AcqDataCntnrTest {
protected:
    MainPxUpdate() {
        SetMainEventLoop(&FLoop);
        CreateUserOptions();
    }
    // The window is destroyed first, while the user options and the event loop it was built with
    // still exist.
    ~MainPxUpdate() override {
        FWindow.reset();
        UserOptions.reset();
        SetMainEventLoop(nullptr);
    }
    // Every test needs the server listening; its error text explains a failed start.
    void SetUp() override { ASSERT_TRUE(FServer.Ready()) << FServer.Error().toStdString(); }

    // Publishes update information of Version, signed.
    void Publish(const std::string& Version) {
        // The signature is made over exactly the text served, so the window can verify it with the
        // public key that Window passes in.
        TTestUpdateInfo info;
        info.Version = Version;
        info.Url = FServer.Url("/veltrix/PellionPx/pellionpx.deb");
        const std::string text = info.Text();
        FServer.Serve("/veltrix/PellionPx/PellionUpdateInfo.inf", QByteArray::fromStdString(text));
        FServer.Serve("/veltrix/PellionPx/PellionUpdateInfo.inf.sig", QByteArray::fromStdString(FKey.Sign(text)));
    }
    // Each call replaces FWindow, destroying any earlier window; WithAddress false leaves
    // UpdateInfoURL empty, the default, as the last test checks.
    TfrmMain& Window(bool WithAddress, bool Simulate = false) {
        TMainPxStart start;
        start.Simulate = Simulate;
        if (WithAddress)
            start.UpdateInfoURL = FServer.Url("/veltrix/PellionPx/PellionUpdateInfo.inf");
        start.WebUpdate.Ssl = FServer.ClientConfiguration();
        start.WebUpdate.ConnectTimeoutMs = 120000;
        start.WebUpdate.StartupCheckMs = 240000;  // a loaded machine's handshakes are not the bound under test
        start.WebUpdate.Key = FKey.Public();
        start.WebUpdate.DownloadFolder = FFolder.Root() + "/";
        FWindow = std::make_unique<TfrmMain>(FLoop, start);
        return *FWindow;
    }
    // std::stoi reads only the leading number, so a version of 7.3.0 gives 8.1.2, newer in its
    // first part.
    static std::string Newer() { return std::to_string(std::stoi(GetAppVersionStr()) + 1) + ".1.2"; }

    EventLoop FLoop;
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
    TLocalHttpsServer FServer;
    TTestReleaseKey FKey;
    TTempFolder FFolder;
    TModalWatch FWatch;
    std::unique_ptr<TfrmMain> FWindow;
};

} // namespace mainpx_update_tests

using namespace mainpx_update_tests;

TEST_F(MainPxUpdate, StartUpShowsTheUpdaterOnlyWhenOnAndNewer) {
    Publish(Newer());
    UserOptions->AutomaticWebUpdate = true;
    QString info;
    FWatch.WhenShown<TfrmWebUpdate>([&](TfrmWebUpdate& w) {
        info = w.lblInfo->text();
        // The box is unchecked before Cancel; the expectation below finds the option off
        // afterwards.
        w.chbAutoCheckForNewVersions->setChecked(false);  // the user turns the check off
        w.btnCancel->click();
    });
    TfrmMain& main = Window(true);
    main.CheckForUpdatesAtStartup();
    EXPECT_TRUE(main.UpdateServerReachable());
    EXPECT_EQ(info.toStdString(), "Version " + Newer() + " is available for download.");
    EXPECT_FALSE(UserOptions->AutomaticWebUpdate);

    // Now off: the server is still noted, and nothing is shown.
    main.CheckForUpdatesAtStartup();
    EXPECT_TRUE(main.UpdateServerReachable());
    EXPECT_EQ(FWatch.Acted(), 1);
    // Across both start-up checks the info file is requested with HEAD three times.
    EXPECT_EQ(FServer.Requests().count("HEAD /veltrix/PellionPx/PellionUpdateInfo.inf"), 3);
}

TEST_F(MainPxUpdate, StartUpWithNothingNewerShowsNothing) {
    Publish(GetAppVersionStr());
    UserOptions->AutomaticWebUpdate = true;
    FWatch.WhenShown<TfrmWebUpdate>([](TfrmWebUpdate& w) { w.close(); });
    TfrmMain& main = Window(true);
    main.CheckForUpdatesAtStartup();
    EXPECT_TRUE(main.UpdateServerReachable());
    EXPECT_EQ(FWatch.Acted(), 0);
    EXPECT_TRUE(UserOptions->AutomaticWebUpdate);
}

TEST_F(MainPxUpdate, WithoutAConnectionAtStartUpNothingIsShown) {
    UserOptions->AutomaticWebUpdate = true;
    FWatch.WhenShown<TfrmWebUpdate>([](TfrmWebUpdate& w) { w.close(); });
    QTcpServer probe;
    // Port 0 lets the system pick a free port; closing the probe leaves that port without a
    // listener, so the check reaches no server.
    probe.listen(QHostAddress::LocalHost, 0);
    TMainPxStart start;
    start.UpdateInfoURL = QStringLiteral("https://127.0.0.1:%1/PellionUpdateInfo.inf").arg(probe.serverPort()).toStdString();
    probe.close();
    FWindow = std::make_unique<TfrmMain>(FLoop, start);
    FWindow->CheckForUpdatesAtStartup();
    EXPECT_FALSE(FWindow->UpdateServerReachable());
    EXPECT_EQ(FWatch.Acted(), 0);
}

// The start-up's check has one bound in all: with none left, nothing reaches the server.
TEST_F(MainPxUpdate, TheStartUpCheckHasOneBoundInAll) {
    Publish(Newer());
    UserOptions->AutomaticWebUpdate = true;
    FWatch.WhenShown<TfrmWebUpdate>([](TfrmWebUpdate& w) { w.close(); });
    TMainPxStart start;
    start.UpdateInfoURL = FServer.Url("/veltrix/PellionPx/PellionUpdateInfo.inf");
    start.WebUpdate.Ssl = FServer.ClientConfiguration();
    start.WebUpdate.ConnectTimeoutMs = 120000;
    // A zero bound leaves the start-up check no time, so it sends no request at all.
    start.WebUpdate.StartupCheckMs = 0;
    FWindow = std::make_unique<TfrmMain>(FLoop, start);
    FWindow->CheckForUpdatesAtStartup();
    EXPECT_FALSE(FWindow->UpdateServerReachable());
    EXPECT_TRUE(FServer.Requests().isEmpty());
    EXPECT_EQ(FWatch.Acted(), 0);
    // The menu's check is the user's own: it is not held to the start-up's bound.
    FWatch.WhenShown<TfrmWebUpdate>([](TfrmWebUpdate& w) { w.close(); });
    // The menu's check is triggered on the same window, whose start-up bound is still zero.
    FWindow->Action("acCheckForUpdates")->trigger();
    EXPECT_EQ(FWatch.Acted(), 1);
    EXPECT_FALSE(FServer.Requests().isEmpty());
}

TEST_F(MainPxUpdate, NoAddressOrASimulatedRunChecksNothing) {
    Publish(Newer());
    Window(false).CheckForUpdatesAtStartup();
    EXPECT_FALSE(FWindow->UpdateServerReachable());
    // This second window replaces the first; a simulated run skips the check even with an address.
    Window(true, true).CheckForUpdatesAtStartup();
    EXPECT_FALSE(FWindow->UpdateServerReachable());
    EXPECT_TRUE(FServer.Requests().isEmpty());
}

TEST_F(MainPxUpdate, CheckForUpdatesAlwaysShowsTheUpdater) {
    // Appending .0 publishes the running version with one more part, which the updater does not
    // count as newer.
    Publish(GetAppVersionStr() + ".0");
    QString info, close;
    FWatch.WhenShown<TfrmWebUpdate>([&](TfrmWebUpdate& w) {
        info = w.lblInfo->text();
        close = w.btnCancel->text();
        w.btnCancel->click();
    });
    Window(true).Action("acCheckForUpdates")->trigger();
    EXPECT_EQ(info, "There is no newer version available.");
    // With nothing newer to install, the cancel button reads Close.
    EXPECT_EQ(close, "Close");
    EXPECT_TRUE(FPrompts.Prompts().empty());
}

TEST(MainPxUpdateAddress, TheProgramChecksTheUpdateServer) {
    EXPECT_EQ(ParseMainPxArguments({}).UpdateInfoURL,
              "https://updates.veltrix.example/veltrix/PellionPx/PellionUpdateInfo.inf");
    // rfind at position 0 tests that the base address starts with https.
    EXPECT_EQ(std::string(WebUpdateBaseAddress).rfind("https://", 0), 0u);
    EXPECT_TRUE(TMainPxStart{}.UpdateInfoURL.empty());  // tests check nothing unless they say so
    EXPECT_EQ(TMainPxStart{}.WebUpdate.ConnectTimeoutMs, 5000);
}
