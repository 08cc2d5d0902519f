/*
 * Drives the web update window against a local HTTPS server that publishes a signed information
 * file and a package. The fixture sets the information to a version one above the program's and a
 * 200000-byte package, and fills the setup with the server's certificates, the test key, a
 * download folder and a package opener that records what it is handed. Publish serves the text,
 * its signature and the package. The tests check the window after InitWebUpdater, ShowWebUpdate
 * from the menu and at start-up, refused addresses, the install path, each kind of tampering, and
 * Cancel during a download.
 */
#include "acquisition/ui/reports/FWebUpdate.h"

#include "common/UCmnUtil.h"
#include "testing/GrabWidget.h"
#include "testing/LocalHttpsServer.h"
#include "testing/ModalWatch.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/WebUpdateSigning.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pellion;
using namespace pellion::testing;
namespace fs = std::filesystem;

namespace {

const QString InfPath = QStringLiteral("/veltrix/PellionPx/PellionUpdateInfo.inf");
const QString PackagePath = QStringLiteral("/veltrix/PellionPx/pellionpx_amd64.deb");

// Takes the leading number of the program's version, adds one and pads it with zero parts: a
// version starting with 7 gives 8,0,0,0.
std::string UpdaterNextVersion() { return std::to_string(std::stoi(GetAppVersionStr()) + 1) + ",0,0,0"; }

class WebUpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Ready()) << Server.Error().toStdString();
        Info.Version = UpdaterNextVersion();
        Info.Url = Server.Url(PackagePath);
        // This length, 200000, is what the progress bar's maximum and final value are checked
        // against.
        Info.Package = std::string(200000, 'd');
        Setup.Ssl = Server.ClientConfiguration();
        Setup.ConnectTimeoutMs = 120000;  // a loaded machine's handshake is not the check's time-out
        Setup.DownloadFolder = Folder.Root() + "/Updates/";
        Setup.Key = Key.Public();
        // The opener reads back the whole file it is handed, records its bytes and reports
        // success, so tests can compare what reached the installer with the published package.
        Setup.OpenPackage = [this](const std::string& FileName) {
            std::ifstream in(FileName, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            HandedOver.push_back(s.str());
            return true;
        };
    }
    // Publishes Info signed, and Served as the package's body.
    void Publish(const std::string& Served = {}) {
        // The signature covers exactly these bytes, so any change to the served text afterwards
        // breaks it.
        const std::string text = Info.Text();
        Server.Serve(InfPath, QByteArray::fromStdString(text));
        Server.Serve(InfPath + ".sig", QByteArray::fromStdString(Key.Sign(text)));
        // An empty Served means the published package itself; anything else serves a body that
        // differs from the one the information describes.
        Server.Serve(PackagePath, QByteArray::fromStdString(Served.empty() ? Info.Package : Served));
    }
    std::string InfUrl() const { return Server.Url(InfPath); }
    // Counts the entries in the download folder, and gives zero when the folder does not exist
    // yet; the error code keeps a missing folder from throwing.
    std::size_t FilesInDownloads() const {
        std::error_code e;
        if (!fs::exists(Setup.DownloadFolder, e))
            return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(Setup.DownloadFolder, e), fs::directory_iterator()));
    }
    // Runs the check before showing and keeps its result in Newer, so a test sees the window as
    // the user would.
    std::unique_ptr<TfrmWebUpdate> CheckedWindow() {
        auto window = std::make_unique<TfrmWebUpdate>(Setup);
        window->InitWebUpdater(InfUrl(), Option);
        Newer = window->NewUpdateAvailable();
        window->show();
        return window;
    }

    // Act runs when the next window is shown, which lets a test work the modal window from inside
    // ShowWebUpdate.
    void WhenShown(std::function<void(TfrmWebUpdate&)> Act) { FWatch.WhenShown(std::move(Act)); }

    TModalWatch FWatch;
    TLocalHttpsServer Server;
    TTempFolder Folder;
    TTestReleaseKey Key;
    TTestUpdateInfo Info;
    TWebUpdateSetup Setup;
    TScriptedUserPrompts Prompts;
    TFakeDesktop Desktop;
    std::vector<std::string> HandedOver;
    bool Option = true;
    bool Newer = false;
};

} // namespace

TEST_F(WebUpdateWindowTest, ANewerVersionShowsWhatIsNewAndOffersTheInstall) {
    Publish();
    auto window = CheckedWindow();
    ASSERT_TRUE(Newer);
    EXPECT_EQ(window->windowTitle(), "Software updater");
    EXPECT_EQ(window->lblCurrentVersion->text(), QString::fromStdString("This is version " + GetAppVersionStrFull()));
    // The four-part version appears with three dotted parts: 8,0,0,0 reads as 8.0.0.
    EXPECT_EQ(window->lblInfo->text().toStdString(),
              "Version " + std::to_string(std::stoi(GetAppVersionStr()) + 1) + ".0.0 is available for download.");
    EXPECT_TRUE(window->redtWhatsNew->isVisible());
    EXPECT_EQ(window->redtWhatsNew->toPlainText(), "Faster resonance search\nNotes keep their colours");
    EXPECT_TRUE(window->btnInstall->isVisible());
    EXPECT_EQ(window->btnCancel->text(), "Cancel");
    EXPECT_EQ(window->lblProgress->text(), "Web update download progress");
    EXPECT_TRUE(window->chbAutoCheckForNewVersions->isChecked());
    EXPECT_FALSE(GrabWidgetToPng(*window, "FWebUpdate_WhatsNew").isEmpty());
}

TEST_F(WebUpdateWindowTest, FromTheMenuTheSameVersionSaysSoAndOffersOnlyClose) {
    // Appending a zero part keeps the version equal to the program's.
    Info.Version = GetAppVersionStr() + ",0";
    Publish();
    QString info, cancel, png;
    bool installVisible = true, whatsNewVisible = true;
    WhenShown([&](TfrmWebUpdate& w) {
        info = w.lblInfo->text();
        cancel = w.btnCancel->text();
        installVisible = w.btnInstall->isVisible();
        whatsNewVisible = w.redtWhatsNew->isVisible();
        png = GrabWidgetToPng(w, "FWebUpdate_NothingNewer");
        w.chbAutoCheckForNewVersions->setChecked(false);
        w.btnCancel->click();
    });
    // A false second argument is the menu case, where the window is shown even with nothing newer;
    // the call's result is false here.
    EXPECT_FALSE(ShowWebUpdate(InfUrl(), false, Option, nullptr, Setup));
    EXPECT_EQ(info, "There is no newer version available.");
    EXPECT_EQ(cancel, "Close");
    EXPECT_FALSE(installVisible);
    EXPECT_FALSE(whatsNewVisible);
    EXPECT_FALSE(png.isEmpty());
    EXPECT_FALSE(Option);  // the check box went back into the option
}

TEST_F(WebUpdateWindowTest, AtStartUpNothingIsShownUnlessNewer) {
    // At start-up (second argument true), an equal version shows no window and leaves the option
    // as it was.
    Info.Version = GetAppVersionStr();
    Publish();
    bool shown = false;
    WhenShown([&](TfrmWebUpdate& w) {
        shown = true;
        w.close();
    });
    // The server does answer, so only the version comparison keeps the window hidden.
    EXPECT_TRUE(WebUpdateConnectionPossible(InfUrl(), Setup));
    EXPECT_FALSE(ShowWebUpdate(InfUrl(), true, Option, nullptr, Setup));
    EXPECT_FALSE(shown);
    EXPECT_TRUE(Option);
}

// "Check for updates..." with an http address: nothing connects, and the window says why.
TEST_F(WebUpdateWindowTest, AnHttpAddressIsRefusedWithItsOwnMessage) {
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    // This is a plain TCP listener on a free port; waitForNewConnection(0) afterwards proves that
    // nothing connected to it.
    const std::string url = QStringLiteral("http://127.0.0.1:%1/PellionUpdateInfo.inf").arg(plain.serverPort()).toStdString();
    EXPECT_FALSE(WebUpdateConnectionPossible(url, Setup));
    TfrmWebUpdate window(Setup);
    window.InitWebUpdater(url, Option);
    EXPECT_FALSE(window.NewUpdateAvailable());
    EXPECT_EQ(window.lblInfo->text().toStdString(), NotHttpsInfo(url));
    EXPECT_EQ(window.btnCancel->text(), "Close");
    EXPECT_FALSE(plain.waitForNewConnection(0));
}

TEST_F(WebUpdateWindowTest, NoServerSaysThereIsNoConnection) {
    QTcpServer probe;
    // Listening and then closing gives a local port that nothing listens on.
    probe.listen(QHostAddress::LocalHost, 0);
    const std::string url = QStringLiteral("https://127.0.0.1:%1/PellionUpdateInfo.inf").arg(probe.serverPort()).toStdString();
    probe.close();
    EXPECT_FALSE(WebUpdateConnectionPossible(url, Setup));
    TfrmWebUpdate window(Setup);
    window.InitWebUpdater(url, Option);
    EXPECT_FALSE(window.NewUpdateAvailable());
    EXPECT_EQ(window.lblInfo->text(), "Operation failed: could not establish an internet connection.");
    EXPECT_EQ(window.btnCancel->text(), "Close");
}

TEST_F(WebUpdateWindowTest, InstallDownloadsVerifiesAndHandsOverAfterTheQuestion) {
    Publish();
    auto window = CheckedWindow();
    ASSERT_TRUE(Newer);
    // The scripted answer OK goes to the question asked before the download.
    Prompts.Answer(mrOk);
    window->btnInstall->click();
    EXPECT_TRUE(window->HandedOver());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    ASSERT_EQ(HandedOver.size(), 1u);
    EXPECT_EQ(HandedOver[0], Info.Package);
    // The bar's range is the package's 200000 bytes, and the bar ends full.
    EXPECT_EQ(window->ProgressBar->maximum(), 200000);
    EXPECT_EQ(window->ProgressBar->value(), 200000);
    EXPECT_EQ(Prompts.MessageTexts(), std::vector<std::string>{"All files have been downloaded. The application will be "
                                                               "shut down and the installer will start momentarily."});
    EXPECT_EQ(FilesInDownloads(), 1u);  // the package, for the installer
}

// Whatever is wrong, nothing reaches the installer and nothing is left behind.
TEST_F(WebUpdateWindowTest, RefusedUpdatesHandOverNothing) {
    // checkFails separates tampering that the check itself catches, so no install is offered, from
    // faults that only show while downloading after Install.
    struct Case { const char* what; std::function<void()> spoil; bool checkFails; };
    std::string changed = Info.Package;
    const Case cases[] = {
        {"wrong hash", [&] { Publish(std::string(Info.Package.size(), 'e')); }, false},
        {"oversized download", [&] {
             Publish();
             TLocalHttpsServer::TAnswer big = TLocalHttpsServer::TAnswer::Of(200, QByteArray::fromStdString(Info.Package + "more"));
             // Without a length header, the four surplus bytes can only be found by counting what
             // arrives.
             big.WithLength = false;
             Server.Serve(PackagePath, big);
         }, false},
        {"package redirected to http", [&] {
             Publish();
             Server.Redirect(PackagePath, "http://127.0.0.1:" + QByteArray::number(Server.Port()) + "/x.deb");
         }, false},
        {"bad signature", [&] {
             Publish();
             std::string sig = Key.Sign(Info.Text());
             // Flipping the lowest bit of the first byte spoils the signature.
             sig[0] = static_cast<char>(sig[0] ^ 1);
             Server.Serve(InfPath + ".sig", QByteArray::fromStdString(sig));
         }, true},
        {"missing signature", [&] {
             Publish();
             Server.Serve(InfPath + ".sig", TLocalHttpsServer::TAnswer::Of(404, "gone"));
         }, true},
        {"changed information", [&] {
             Publish();
             // Appending a section changes the text after it was signed.
             Server.Serve(InfPath, QByteArray::fromStdString(Info.Text() + "[More]\n"));
         }, true},
        {"information redirected to http", [&] {
             Publish();
             Server.Redirect(InfPath, "http://127.0.0.1:" + QByteArray::number(Server.Port()) + InfPath.toLatin1());
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // The prompts are cleared each round because exactly one message is expected per case.
        Prompts.Clear();
        auto window = CheckedWindow();
        if (c.checkFails) {
            EXPECT_FALSE(Newer);
            EXPECT_TRUE(window->lblInfo->text().startsWith("Failed to check for new version. "));
            EXPECT_FALSE(window->btnInstall->isVisible());
        } else {
            ASSERT_TRUE(Newer);
            window->btnInstall->click();
            EXPECT_FALSE(window->HandedOver());
            ASSERT_EQ(Prompts.MessageTexts().size(), 1u);
            // rfind at position 0 checks that the message starts with this text; the reason
            // follows it.
            EXPECT_EQ(Prompts.MessageTexts()[0].rfind("The update could not be installed: ", 0), 0u)
                << Prompts.MessageTexts()[0];
        }
        EXPECT_TRUE(HandedOver.empty());
        // The folder must be empty again after every round, with no partial file left.
        EXPECT_EQ(FilesInDownloads(), 0u);
    }
}

TEST_F(WebUpdateWindowTest, CancelMidDownloadClosesAndLeavesNothing) {
    Publish();
    TLocalHttpsServer::TAnswer stalled = TLocalHttpsServer::TAnswer::Of(200, QByteArray::fromStdString(Info.Package));
    // Only the first 50000 bytes are sent and then the server stalls, which keeps the download
    // running until Cancel.
    stalled.SendFirst = 50000;
    Server.Serve(PackagePath, stalled);
    auto window = CheckedWindow();
    ASSERT_TRUE(Newer);
    // Cancel is clicked from the progress signal, inside the running download's event loop,
    // exactly when 50000 bytes have arrived.
    QObject::connect(window->ProgressBar, &QProgressBar::valueChanged, window.get(), [&](int Value) {
        if (Value == 50000) {
            EXPECT_TRUE(window->btnCancel->isEnabled());
            EXPECT_FALSE(window->btnInstall->isEnabled());
            EXPECT_EQ(FilesInDownloads(), 1u);  // the partial download
            window->btnCancel->click();
        }
    });
    // The click returns only after the download has ended, here by Cancel.
    window->btnInstall->click();
    EXPECT_EQ(window->ProgressBar->value(), 50000);
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->Model().Cancelled());
    EXPECT_FALSE(window->HandedOver());
    EXPECT_TRUE(Prompts.Prompts().empty());
    EXPECT_TRUE(HandedOver.empty());
    // The partial download seen at 50000 bytes has been removed.
    EXPECT_EQ(FilesInDownloads(), 0u);
}
