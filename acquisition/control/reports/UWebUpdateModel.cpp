/*
 * Drives the updater window through IWebUpdateView and the network through IWebUpdateTransport. A
 * check runs NewUpdateAvailable, then ConnectionPossible, then ReadUpdateInfo, which leaves
 * verified information in FInfo. DownloadAndInstall needs that FInfo: it streams the installer
 * into a TInstallerDownload, commits it and offers it to the desktop's package installer. Every
 * failure goes through Status, whose kept text FStatusString later explains the failure in the
 * window or the error dialog. FCancelled and FRunning are shared with Cancel and Close, which the
 * window calls while a download runs.
 */
#include "acquisition/control/reports/UWebUpdateModel.h"

#include "acquisition/control/reports/UWebUpdateDownload.h"
#include "acquisition/control/reports/UWebUpdateRules.h"
#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"
#include "platform/Clock.h"

#include <algorithm>
#include <filesystem>

namespace pellion {

namespace {

constexpr std::size_t SignatureLimit = 1024;

} // namespace

// View and Transport are kept as references, so both must outlive the model.
TWebUpdateModel::TWebUpdateModel(IWebUpdateView& View, IWebUpdateTransport& Transport, std::string DownloadFolder,
                                 const TWebUpdateKey& Key, std::int64_t ConnectTimeoutMs)
    : FView(View), FTransport(Transport), FDownloadFolder(std::move(DownloadFolder)), FKey(Key),
      FConnectTimeoutMs(ConnectTimeoutMs) {}

void TWebUpdateModel::InitWebUpdater(const std::string& InfFileURL, bool& AutomaticallyCheckForUpdates) {
    FView.SetCurrentVersion("This is version " + GetAppVersionStrFull());
    FView.SetWhatsNewVisible(false, {});
    FInfFileURL = InfFileURL;
    FView.SetAutoCheck(AutomaticallyCheckForUpdates);
    // Close writes the check box back through this pointer, so the caller's flag must stay alive
    // until then.
    FPointerToAutomaticallyCheckForUpdates = &AutomaticallyCheckForUpdates;
    FCancelled = false;
}

void TWebUpdateModel::Status(std::int32_t Code, const std::string& Text) {
    // Only codes of interest overwrite FStatusString, so wusConnecting or wusInfoFileRead leave
    // the last failure text in place.
    if (IsStatusOfInterest(Code))
        FStatusString = Text;
}

std::int64_t TWebUpdateModel::StepTimeout(std::int64_t Usual) const {
    if (!FCheckDeadline)
        return Usual;
    // The step gets what is left of the deadline: with the deadline 1200 ms away and Usual 5000,
    // it gets 1200. Once the deadline has passed the result is 0 or negative, and callers then do
    // not begin the step.
    return std::min(Usual, *FCheckDeadline - CurrentClock().now());
}

// Only an https address is asked: another is refused before anything connects.
bool TWebUpdateModel::ConnectionPossible() {
    try {
        if (!IsHttpsAddress(FInfFileURL)) {
            Status(wusConnectFailed, "The update address is not an https address");
            return false;
        }
        const std::int64_t timeout = StepTimeout(FConnectTimeoutMs);
        if (timeout <= 0) {
            Status(wusConnectFailed, "The update check ran out of time");
            return false;
        }
        Status(wusConnecting, "Connecting to the update server");
        if (FTransport.ConnectionPossible(FInfFileURL, timeout))
            return true;
        Status(wusConnectFailed, "The update server did not answer");
    } catch (const std::exception& e) {
        Status(wusConnectFailed, e.what());
    }
    return false;
}

bool TWebUpdateModel::NewUpdateAvailable() {
    TBusyCursor busy;
    // This is checked here as well as in ConnectionPossible, so the window shows NotHttpsInfo
    // instead of the generic failure verdict.
    if (!IsHttpsAddress(FInfFileURL)) {
        Status(wusConnectFailed, "The update address is not an https address");
        FView.SetInfo(NotHttpsInfo(FInfFileURL));
        FView.HideInstallControls();
        return false;
    }
    const bool connected = ConnectionPossible();
    // ReadUpdateInfo runs only when connected. An empty version means nothing verified was read,
    // and the verdict turns that into a failure naming FStatusString.
    const std::string version = connected && ReadUpdateInfo() ? NormalizeUpdateVersion(FInfo->Version) : std::string();
    const TUpdateCheckVerdict verdict = UpdateCheckVerdict(connected, version, FStatusString, GetAppVersionStr());
    FView.SetInfo(verdict.Info);
    if (verdict.HideInstallControls)
        FView.HideInstallControls();
    // Newer needs a non-empty version, which only a successful ReadUpdateInfo yields, so FInfo is
    // set when ShowWhatsNew reads it.
    if (verdict.Newer)
        ShowWhatsNew();
    return verdict.Newer;
}

// The update information and its signature; the text is read only when the signature verifies.
bool TWebUpdateModel::ReadUpdateInfo() {
    // Cleared first, so a failed check leaves no earlier information for DownloadAndInstall to act
    // on.
    FInfo.reset();
    std::string text, signature;
    const auto fetch = [this](const std::string& Url, std::size_t Limit, std::string& Body) {
        // Each fetch gets its own timeout, cut down to what is left of the check's deadline.
        const std::int64_t timeout = StepTimeout(WebUpdateFetchTimeoutMs);
        if (timeout <= 0)
            return TWebTransfer{false, "the update check ran out of time"};
        return FTransport.Fetch(Url, Limit, Body, timeout);
    };
    TWebTransfer r = fetch(FInfFileURL, WebUpdateInfoFileLimit, text);
    if (!r.Ok) {
        Status(wusInfoFileFailed, "Could not read the update information (" + r.Error + ")");
        return false;
    }
    // The signature is fetched from the information's address plus ".sig". Its limit allows far
    // more than the 64 bytes that can verify.
    r = fetch(FInfFileURL + WebUpdateSignatureExtension, SignatureLimit, signature);
    if (!r.Ok) {
        Status(wusSignatureRefused, "Could not read the signature of the update information (" + r.Error + ")");
        return false;
    }
    if (!WebUpdateSignatureValid(text, signature, FKey)) {
        Status(wusSignatureRefused, "The update information is not signed with the release key");
        return false;
    }
    try {
        FInfo = ParseWebUpdateInfo(text);
    } catch (const EWebUpdateInfoError& e) {
        Status(wusInfoFileRefused, e.Message());
        return false;
    }
    Status(wusInfoFileRead, "Update information read");
    return true;
}

void TWebUpdateModel::ShowWhatsNew() {
    const TStringArray& lines = FInfo->WhatsNew;
    // A single "Page Not Found" line means the server's error page came back, so the whole list
    // stays hidden.
    if (std::none_of(lines.begin(), lines.end(), IsPageNotFoundLine))
        FView.SetWhatsNewVisible(true, lines);
}

TWebUpdateOutcome TWebUpdateModel::DownloadAndInstall() {
    if (!FInfo) {
        Status(wusUnexpected, "No update information has been read");
        return TWebUpdateOutcome::woFailed;
    }
    FView.SetDownloading();
    FCancelled = false;
    std::string package;
    {
        TBusyCursor busy;
        if (IsWhatIsNewFile(FInfo->Installer.Description))
            return TWebUpdateOutcome::woNothingToInstall;
        // FRunning brackets only the download, so Cancel aborts the transport only while it runs.
        FRunning = true;
        package = DownloadInstaller();
        FRunning = false;
    }
    if (package.empty()) {
        // A cancel ends quietly; any other failure shows the last status of interest.
        if (FCancelled)
            return TWebUpdateOutcome::woCancelled;
        ShowError("The update could not be installed: " + FStatusString + ".");
        return TWebUpdateOutcome::woFailed;
    }
    if (AskQuestion(TMsgDlgType::mtConfirmation,
                    "All files have been downloaded. The application will be shut down and the installer will "
                    "start momentarily.",
                    mbOKCancel, mbOK) != mrOk) {
        // The error_code overload of remove does not throw, so a failed removal cannot turn the
        // declined outcome into an exception.
        std::error_code error;
        std::filesystem::remove(package, error);
        return TWebUpdateOutcome::woDeclined;
    }
    if (!FView.HandOverPackage(package)) {
        Status(wusHandOverFailed, "No package installer opened " + package);
        ShowInformation("No package installer could be started for the update. It is saved as\r\n" + package +
                        "\r\nPlease install it with the system's software installer.");
    }
    // Also reached when the hand-over failed, because the user has then been shown the package's
    // path and the program is to close.
    return TWebUpdateOutcome::woHandedOver;
}

// The installer to a temporary file, verified and named; empty when it failed or was cancelled.
std::string TWebUpdateModel::DownloadInstaller() {
    const TWebUpdateInstaller& installer = FInfo->Installer;
    // Leftovers of an earlier update are removed before the new temporary file is made.
    ClearInstallerDownloads(FDownloadFolder);
    // Held in an optional so that a constructor failure can be caught while the object still lives
    // to the end of the function. Its destructor removes the temporary file on every return before
    // Commit.
    std::optional<TInstallerDownload> download;
    try {
        download.emplace(FDownloadFolder, installer);
    } catch (const EWebUpdateInfoError& e) {
        Status(wusDownloadFailed, e.Message());
        return {};
    }
    Status(wusDownloading, "Downloading " + installer.FileName);
    const bool showProgress = FollowsFileProgress(installer.FileName);
    bool refused = false;
    // A server that trickles does not hold the download open: its size sets its deadline.
    const std::int64_t deadline = WebUpdateDownloadTimeoutMs(installer.Size);
    const TWebTransfer r = FTransport.Download(installer.URL, installer.Size, deadline, [&](std::string_view Data) {
        if (FCancelled)
            return false;
        // Append refuses data that would pass the declared size. refused records that this, and
        // not the network, made the callback answer false.
        if (!download->Append(Data)) {
            refused = true;
            return false;
        }
        if (showProgress)
            FView.SetProgress(download->Size(), download->Position());
        return !FCancelled;
    });
    // Cancel and refusal are checked before r.Ok, so a transfer they ended is reported by its
    // cause rather than as a broken download.
    if (FCancelled) {
        Status(wusCancelled, "The download was cancelled");
        return {};
    }
    if (refused) {
        Status(wusDownloadRefused, "The installer is larger than the update information says");
        return {};
    }
    if (!r.Ok) {
        Status(wusDownloadFailed, "The download failed (" + r.Error + ")");
        return {};
    }
    try {
        // Commit checks size and SHA-256 and then renames. A mismatch raises and is reported as a
        // refused download.
        std::string package = download->Commit();
        Status(wusDownloaded, "Downloaded " + installer.FileName);
        return package;
    } catch (const EWebUpdateInfoError& e) {
        Status(wusDownloadRefused, e.Message());
        return {};
    }
}

void TWebUpdateModel::Cancel() {
    // The flag is set before the transport is aborted, so a callback that runs afterwards already
    // sees it.
    FCancelled = true;
    if (FRunning)
        FTransport.Abort();
}

void TWebUpdateModel::Close() {
    if (FRunning)
        Cancel();
    // The option is written back only when InitWebUpdater gave a flag to write to.
    if (FPointerToAutomaticallyCheckForUpdates)
        *FPointerToAutomaticallyCheckForUpdates = FView.AutoCheck();
}

} // namespace pellion
