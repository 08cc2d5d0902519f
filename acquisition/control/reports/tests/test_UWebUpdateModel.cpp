/*
 * Drives TWebUpdateModel through a fake view that records what it is shown and a fake transport
 * that serves files from a map. The fake transport logs each call with its timeout and can move a
 * FakeClock to act as a slow server. The fixture publishes a signed manifest, its ".sig" file and
 * the package under the addresses the model reads. Start calls InitWebUpdater, NewUpdateAvailable
 * then runs the check, and DownloadAndInstall fetches, verifies, asks through scripted prompts and
 * hands the file to the view. The tests cover verdicts, deadlines, the https-only rule, signature
 * failures, download checks, cancelling and closing.
 */
#include "acquisition/control/reports/UWebUpdateModel.h"

#include "acquisition/control/reports/UWebUpdateRules.h"
#include "common/UCmnUtil.h"
#include "platform/Clock.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/WebUpdateSigning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace pellion;
using namespace pellion::testing;
namespace fs = std::filesystem;

namespace {

const std::string InfUrl = "https://updates.test/veltrix/PellionPx/PellionUpdateInfo.inf";

class FakeWebUpdateView : public IWebUpdateView {
public:
    void SetInfo(const std::string& Text) override { Info = Text; }
    void SetCurrentVersion(const std::string& Text) override { CurrentVersion = Text; }
    void SetWhatsNewVisible(bool Visible, const TStringArray& Lines) override {
        WhatsNewVisible = Visible;
        WhatsNew = Lines;
    }
    void HideInstallControls() override { InstallHidden = true; }
    void SetAutoCheck(bool Checked) override { AutoCheckBox = Checked; }
    bool AutoCheck() const override { return AutoCheckBox; }
    void SetDownloading() override { Downloading = true; }
    void SetProgress(std::uint64_t Size, std::uint64_t Position) override {
        ProgressSize = Size;
        Progress.push_back(Position);
        if (OnProgress)
            OnProgress();
    }
    // The file size is read at hand-over, so a test sees how many bytes were really on disk when
    // the installer was given the file.
    bool HandOverPackage(const std::string& FileName) override {
        HandedOver.push_back(FileName);
        HandedOverBytes = fs::file_size(FileName);
        return InstallerOpens;
    }

    std::string Info, CurrentVersion;
    bool WhatsNewVisible = true;  // the start hides it
    TStringArray WhatsNew;
    bool InstallHidden = false, AutoCheckBox = false, Downloading = false, InstallerOpens = true;
    std::uint64_t ProgressSize = 0;
    std::uintmax_t HandedOverBytes = 0;
    std::vector<std::uint64_t> Progress;
    std::vector<std::string> HandedOver;
    // Called from SetProgress after the position is recorded, so a test can cancel or close at a
    // chosen piece.
    std::function<void()> OnProgress;
};

// Files by address; a download comes in pieces of ChunkSize. Each call notes the time it was
// given; with a trickling server (Trickles) a fetch takes all of it and fails, as a server that
// answers but sends its bytes slowly would make it, on the clock the test runs.
class FakeWebUpdateTransport : public IWebUpdateTransport {
public:
    // The clock moves by at most the timeout given, so a call with little time left never
    // overshoots the deadline.
    bool ConnectionPossible(const std::string& Url, std::int64_t TimeoutMs) override {
        Calls.push_back({"answers " + Url, TimeoutMs});
        if (Clock)
            Clock->advance(std::min<std::int64_t>(AnswerMs, TimeoutMs));
        return Reachable;
    }
    TWebTransfer Fetch(const std::string& Url, std::size_t Limit, std::string& Body, std::int64_t TimeoutMs) override {
        Calls.push_back({"fetch " + Url, TimeoutMs});
        // A trickling fetch needs Clock to be set, because it is dereferenced here.
        if (Trickles) {
            Clock->advance(TimeoutMs);
            return {false, "not done in time"};
        }
        auto it = Files.find(Url);
        if (it == Files.end())
            return {false, "404 Not Found"};
        // The manifest and signature fetches do honour Limit, unlike Download.
        if (it->second.size() > Limit)
            return {false, "too large"};
        Body = it->second;
        return {true, {}};
    }
    // Leaves the size limit to the receiver, whose own check is under test.
    TWebTransfer Download(const std::string& Url, std::uint64_t, std::int64_t TimeoutMs,
                          const std::function<bool(std::string_view)>& Received) override {
        Downloads.push_back(Url);
        Calls.push_back({"download " + Url, TimeoutMs});
        auto it = Files.find(Url);
        if (it == Files.end())
            return {false, "404 Not Found"};
        // The abort flag is reset for each download, so an earlier Cancel does not stop the next
        // one.
        FAborted = false;
        const std::string& body = it->second;
        for (std::size_t at = 0; at < body.size(); at += ChunkSize) {
            // Received runs before the flag is read, so an Abort raised during a piece still stops
            // after that piece. With ChunkSize 1000, 4500 bytes arrive as 1000, 1000, 1000, 1000
            // and 500.
            if (!Received(std::string_view(body).substr(at, ChunkSize)) || FAborted)
                return {false, "stopped"};
        }
        return {true, {}};
    }
    void Abort() override {
        FAborted = true;
        ++Aborts;
    }

    struct TCall {
        std::string What;
        std::int64_t TimeoutMs;
        // Defaulted equality lets whole call logs be compared as vectors.
        bool operator==(const TCall&) const = default;
    };
    bool Reachable = true;
    bool Trickles = false;
    FakeClock* Clock = nullptr;  // moved by the calls' time when set
    std::int64_t AnswerMs = 100;
    std::vector<TCall> Calls;
    std::map<std::string, std::string> Files;
    std::vector<std::string> Downloads;
    std::size_t ChunkSize = 1000;
    int Aborts = 0;

private:
    bool FAborted = false;
};

// std::stoi reads only the leading number of the version, so "4.1.2" gives "5,0,0,0": always newer
// than the running program.
std::string NextMajorVersion() { return std::to_string(std::stoi(GetAppVersionStr()) + 1) + ",0,0,0"; }

class WebUpdateModelTest : public ::testing::Test {
protected:
    // The server publishes Info signed with Key.
    void Publish(const TTestUpdateInfo& Info, const std::string& Text = {}) {
        const std::string text = Text.empty() ? Info.Text() : Text;
        Transport.Files[InfUrl] = text;
        Transport.Files[InfUrl + ".sig"] = Key.Sign(text);
        Transport.Files[Info.Url] = Info.Package;
    }
    TWebUpdateModel& Start() {
        Model.InitWebUpdater(InfUrl, Option);
        return Model;
    }
    std::size_t FilesInDownloads() const {
        std::error_code e;
        // The error_code form of the iterator does not throw; a missing folder counts as empty.
        return fs::exists(Downloads) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(Downloads, e),
                                                                              fs::directory_iterator()))
                                     : 0;
    }

    // Member order matters: Downloads uses Folder, and Model is built from View, Transport,
    // Downloads and Key, all declared above it.
    TTempFolder Folder;
    std::string Downloads = Folder.Root() + "/updates/";
    TTestReleaseKey Key;
    FakeWebUpdateView View;
    FakeWebUpdateTransport Transport;
    TScriptedUserPrompts Prompts;
    TFakeDesktop Desktop;
    // InitWebUpdater is handed this bool; the closing test shows Close writes the check box back
    // into it.
    bool Option = true;
    TWebUpdateModel Model{View, Transport, Downloads, Key.Public()};
    TTestUpdateInfo Newer{.Version = NextMajorVersion(), .Package = std::string(4500, 'q')};
};

} // namespace

TEST_F(WebUpdateModelTest, StartShowsTheVersionAndTheOption) {
    Option = false;
    Start();
    EXPECT_EQ(View.CurrentVersion, "This is version " + GetAppVersionStrFull());
    EXPECT_FALSE(View.WhatsNewVisible);
    EXPECT_FALSE(View.AutoCheckBox);
}

TEST_F(WebUpdateModelTest, SameVersionOffersOnlyClose) {
    TTestUpdateInfo same;
    // Adds a fourth part and turns points into commas, so "4.1.2" becomes the manifest form
    // "4,1,2,0". Normalising it drops the zero again, making it equal.
    same.Version = GetAppVersionStr() + ".0";
    std::replace(same.Version.begin(), same.Version.end(), '.', ',');
    Publish(same);
    EXPECT_FALSE(Start().NewUpdateAvailable());
    EXPECT_EQ(View.Info, "There is no newer version available.");
    EXPECT_TRUE(View.InstallHidden);
    EXPECT_FALSE(View.WhatsNewVisible);
    // A busy depth of zero shows that every busy start during the check was matched by an end.
    EXPECT_EQ(Desktop.BusyDepth, 0);
}

TEST_F(WebUpdateModelTest, NewerVersionShowsWhatIsNew) {
    Publish(Newer);
    EXPECT_TRUE(Start().NewUpdateAvailable());
    EXPECT_EQ(View.Info, "Version " + NormalizeUpdateVersion(Newer.Version) + " is available for download.");
    EXPECT_TRUE(View.WhatsNewVisible);
    EXPECT_EQ(View.WhatsNew, Newer.WhatsNew);
    EXPECT_FALSE(View.InstallHidden);
}

TEST_F(WebUpdateModelTest, AnErrorPageIsNotShownAsWhatIsNew) {
    // Lines like these mark a server error page; the update still counts, but its notes are
    // hidden.
    Newer.WhatsNew = {"<html>", "<h1>Page Not Found</h1>"};
    Publish(Newer);
    EXPECT_TRUE(Start().NewUpdateAvailable());
    EXPECT_FALSE(View.WhatsNewVisible);
}

TEST_F(WebUpdateModelTest, NoConnectionSaysSo) {
    Transport.Reachable = false;
    Publish(Newer);
    EXPECT_FALSE(Start().NewUpdateAvailable());
    EXPECT_EQ(View.Info, "Operation failed: could not establish an internet connection.");
    EXPECT_TRUE(View.InstallHidden);
}

// The start-up's check against a server that answers at once but trickles its files: one deadline
// for the whole check, each step given only what is left, and no step begun after it.
TEST_F(WebUpdateModelTest, AStartUpCheckIsBoundedInAllAgainstATricklingServer) {
    FakeClock clock(1000000);
    ScopedClock use(clock);
    Transport.Clock = &clock;
    Transport.Trickles = true;
    Publish(Newer);
    Start().SetCheckDeadline(clock.now() + WebUpdateStartupCheckMs);
    const std::int64_t started = clock.now();
    EXPECT_TRUE(Model.ConnectionPossible());  // WebUpdateConnectionPossible's question
    EXPECT_FALSE(Model.NewUpdateAvailable());
    EXPECT_EQ(clock.now() - started, WebUpdateStartupCheckMs);
    using TCall = FakeWebUpdateTransport::TCall;
    // The explicit question uses 100 ms of the 5000. The check's own question gets the remaining
    // 4900 and also uses 100. The fetch gets the last 4800 and uses all of it, so the signature is
    // never fetched.
    EXPECT_EQ(Transport.Calls, (std::vector<TCall>{{"answers " + InfUrl, 5000},
                                                   {"answers " + InfUrl, 4900},
                                                   {"fetch " + InfUrl, 4800}}));
    EXPECT_TRUE(View.InstallHidden);

    // Past the deadline nothing more is asked.
    Transport.Calls.clear();
    EXPECT_FALSE(Model.ConnectionPossible());
    EXPECT_TRUE(Transport.Calls.empty());

    // Once the check is over (the window shown), the user's own check has the usual times.
    Model.SetCheckDeadline(std::nullopt);
    EXPECT_FALSE(Model.NewUpdateAvailable());
    // With the deadline cleared, each step gets its fixed timeout again instead of a remainder.
    EXPECT_EQ(Transport.Calls, (std::vector<TCall>{{"answers " + InfUrl, WebUpdateConnectTimeoutMs},
                                                   {"fetch " + InfUrl, WebUpdateFetchTimeoutMs}}));
}

// A download may take its time, but not for ever: its deadline follows its declared size.
TEST_F(WebUpdateModelTest, TheDownloadsDeadlineFollowsItsDeclaredSize) {
    Publish(Newer);
    ASSERT_TRUE(Start().NewUpdateAvailable());
    Transport.Calls.clear();
    Prompts.Answer(mrOk);
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woHandedOver);
    ASSERT_EQ(Transport.Calls.size(), 1u);
    // The single call is the download itself: no further manifest request happens between the
    // check and the download.
    EXPECT_EQ(Transport.Calls[0].TimeoutMs, WebUpdateDownloadTimeoutMs(Newer.Package.size()));

    struct Case {
        std::uint64_t size;
        std::int64_t ms;
    };
    // The timeout is 60000 ms plus 1000 ms per 32768 bytes: 100 MiB is 3200 such pieces, giving
    // 60000 + 3200000.
    for (const Case& c : {Case{0, 60000}, Case{32768, 61000}, Case{100ull << 20, 60000 + 3200000},
                          Case{WebUpdateInstallerLimit, 60000 + 32768000}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(WebUpdateDownloadTimeoutMs(c.size), c.ms);
    }
}

// An http address is refused before anything connects, and the window says why.
TEST_F(WebUpdateModelTest, AnHttpAddressIsRefusedAndSaidSo) {
    const std::string plain = "http://updates.test/veltrix/PellionPx/PellionUpdateInfo.inf";
    for (const std::string& url : {plain, std::string("HTTP://updates.test/x.inf"), std::string("https:///x.inf"),
                                   std::string("ftp://updates.test/x.inf")}) {
        SCOPED_TRACE(url);
        Model.InitWebUpdater(url, Option);
        // Reset before each address, so every one of them has to hide the controls again.
        View.InstallHidden = false;
        EXPECT_FALSE(Model.NewUpdateAvailable());
        EXPECT_FALSE(Model.ConnectionPossible());
        EXPECT_TRUE(Transport.Calls.empty());
        EXPECT_TRUE(View.InstallHidden);
        EXPECT_EQ(View.Info, NotHttpsInfo(url));
    }
    EXPECT_EQ(NotHttpsInfo(plain), "Operation failed: the update address \"" + plain +
                                       "\" is not an https address. Updates are fetched over https only.");
    // The scheme is matched regardless of case, so upper-case HTTPS passes while upper-case HTTP
    // does not.
    EXPECT_TRUE(IsHttpsAddress("HTTPS://updates.test/x.inf"));
}

TEST_F(WebUpdateModelTest, UnverifiedInformationIsAFailedCheckWithItsReason) {
    struct Case { const char* what; std::function<void()> spoil; const char* reason; };
    const Case cases[] = {
        {"missing signature", [&] { Transport.Files.erase(InfUrl + ".sig"); },
         "Could not read the signature of the update information (404 Not Found)"},
        {"bad signature", [&] { Transport.Files[InfUrl + ".sig"][5] ^= 1; },
         "The update information is not signed with the release key"},
        {"changed information", [&] { Transport.Files[InfUrl] += "[Extra]\n"; },
         "The update information is not signed with the release key"},
        {"missing information", [&] { Transport.Files.erase(InfUrl); },
         "Could not read the update information (404 Not Found)"},
        {"signed but http installer", [&] {
             TTestUpdateInfo bad = Newer;
             bad.Url = "http://updates.test/p/pellionpx.deb";
             // Re-signed in full, so this failure comes from the field check and not from the
             // signature.
             Publish(bad);
         },
         "The update information names an installer address that is not https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh view and a freshly published, valid manifest before it is
        // spoiled.
        View = FakeWebUpdateView();
        Publish(Newer);
        c.spoil();
        EXPECT_FALSE(Start().NewUpdateAvailable());
        EXPECT_EQ(View.Info, std::string("Failed to check for new version. ") + c.reason + ".\r\nPlease try later.");
        EXPECT_TRUE(View.InstallHidden);
        EXPECT_FALSE(Model.Info().has_value());
        EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woFailed);
    }
    EXPECT_TRUE(Transport.Downloads.empty());
}

TEST_F(WebUpdateModelTest, DownloadVerifiesThenHandsOverAfterTheQuestion) {
    Publish(Newer);
    ASSERT_TRUE(Start().NewUpdateAvailable());
    Prompts.Answer(mrOk);
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woHandedOver);
    EXPECT_TRUE(View.Downloading);
    ASSERT_EQ(View.HandedOver.size(), 1u);
    EXPECT_EQ(View.HandedOver[0], Downloads + "pellionpx_4.1.2_amd64.deb");
    EXPECT_EQ(View.HandedOverBytes, Newer.Package.size());
    EXPECT_EQ(View.ProgressSize, Newer.Package.size());
    // Progress follows the 1000-byte pieces up to the declared 4500.
    EXPECT_EQ(View.Progress, (std::vector<std::uint64_t>{1000, 2000, 3000, 4000, 4500}));
    ASSERT_EQ(Prompts.MessageTexts().size(), 1u);
    EXPECT_EQ(Prompts.MessageTexts()[0], "All files have been downloaded. The application will be shut down and the "
                                         "installer will start momentarily.");
    EXPECT_EQ(Prompts.Prompts()[0].Box.Buttons, mbOKCancel);
    EXPECT_EQ(Desktop.BusyDepth, 0);
}

TEST_F(WebUpdateModelTest, WithoutAPackageInstallerThePathIsShown) {
    Publish(Newer);
    View.InstallerOpens = false;
    ASSERT_TRUE(Start().NewUpdateAvailable());
    Prompts.Answer(mrOk);
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woHandedOver);
    ASSERT_EQ(Prompts.MessageTexts().size(), 2u);
    // When the view cannot open the package, a second message gives its path and the file is left
    // in place.
    EXPECT_NE(Prompts.MessageTexts()[1].find(Downloads + "pellionpx_4.1.2_amd64.deb"), std::string::npos);
    EXPECT_TRUE(fs::exists(Downloads + "pellionpx_4.1.2_amd64.deb"));
}

TEST_F(WebUpdateModelTest, DecliningTheRestartRemovesTheDownload) {
    Publish(Newer);
    ASSERT_TRUE(Start().NewUpdateAvailable());
    Prompts.Answer(mrCancel);
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woDeclined);
    EXPECT_TRUE(View.HandedOver.empty());
    EXPECT_EQ(FilesInDownloads(), 0u);
}

TEST_F(WebUpdateModelTest, ADownloadThatDoesNotMatchIsRefusedAndRemoved) {
    struct Case { const char* what; std::string served; const char* status; };
    const std::string& good = Newer.Package;
    std::string changed = good;
    // Only byte 3000 differs, so the size matches and only the checksum can reject it.
    changed[3000] = 'x';
    const Case cases[] = {
        {"changed byte", changed, "The downloaded installer does not match its checksum"},
        {"short", good.substr(0, 4000), "The downloaded installer is 4000 bytes instead of 4500"},
        {"oversized", good + std::string(600, 'q'), "The installer is larger than the update information says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Publish(Newer);
        ASSERT_TRUE(Start().NewUpdateAvailable());
        Transport.Files[Newer.Url] = c.served;
        Transport.ChunkSize = 1500;  // the oversized body's last piece crosses the size
        Prompts.Clear();
        EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woFailed);
        EXPECT_EQ(Model.StatusString(), c.status);
        EXPECT_EQ(Prompts.MessageTexts(),
                  std::vector<std::string>{"The update could not be installed: " + std::string(c.status) + "."});
        EXPECT_TRUE(View.HandedOver.empty());
        EXPECT_EQ(FilesInDownloads(), 0u);
    }
}

TEST_F(WebUpdateModelTest, CancelMidDownloadStopsAndRemovesIt) {
    Publish(Newer);
    ASSERT_TRUE(Start().NewUpdateAvailable());
    // Cancel is called inside the second progress report; the transport's abort flag then stops
    // the loop before a third piece.
    View.OnProgress = [&] {
        if (View.Progress.size() == 2)
            Model.Cancel();
    };
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woCancelled);
    EXPECT_EQ(View.Progress.size(), 2u);
    EXPECT_EQ(Transport.Aborts, 1);
    EXPECT_TRUE(Model.Cancelled());
    EXPECT_EQ(Model.StatusString(), "The download was cancelled");
    EXPECT_TRUE(Prompts.Prompts().empty());
    EXPECT_TRUE(View.HandedOver.empty());
    EXPECT_EQ(FilesInDownloads(), 0u);
}

TEST_F(WebUpdateModelTest, AWhatIsNewFileIsNotDownloaded) {
    Newer.Description = "What is new in this version";
    Publish(Newer);
    ASSERT_TRUE(Start().NewUpdateAvailable());
    // A description that IsWhatIsNewFile matches means there is no installer, so nothing is
    // downloaded and no question is asked.
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woNothingToInstall);
    EXPECT_TRUE(Transport.Downloads.empty());
}

TEST_F(WebUpdateModelTest, ClosingWritesTheCheckBoxBackAndStopsADownload) {
    Publish(Newer);
    ASSERT_TRUE(Start().NewUpdateAvailable());
    View.AutoCheckBox = false;
    // Closing during the first progress report both aborts the download and writes the unchecked
    // box into Option.
    View.OnProgress = [&] { Model.Close(); };
    EXPECT_EQ(Model.DownloadAndInstall(), TWebUpdateOutcome::woCancelled);
    EXPECT_FALSE(Option);
    EXPECT_EQ(Transport.Aborts, 1);
    View.AutoCheckBox = true;
    Model.Close();
    EXPECT_TRUE(Option);
}
