#pragma once
// The software updater's flow without its window: the check for a newer version and what the
// window then says, the download of the installer with progress and cancel, its verification
// and the hand-over to the desktop's package installer, and the option written back when the
// window closes. Nothing fetched is ever run. GUI thread only.

#include "acquisition/control/reports/UWebUpdateManifest.h"
#include "acquisition/control/reports/UWebUpdateRules.h"
#include "acquisition/control/reports/UWebUpdateTransport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellion {

// What the flow shows and asks; the window implements it, tests record it.
class IWebUpdateView {
public:
    virtual ~IWebUpdateView() = default;

    virtual void SetInfo(const std::string& Text) = 0;            // lblInfo
    virtual void SetCurrentVersion(const std::string& Text) = 0;  // lblCurrentVersion
    virtual void SetWhatsNewVisible(bool Visible, const TStringArray& Lines) = 0;  // the window's height follows
    // Progress label, bar and install button hidden, install disabled; Cancel becomes "Close".
    virtual void HideInstallControls() = 0;
    virtual void SetAutoCheck(bool Checked) = 0;  // chbAutoCheckForNewVersions
    virtual bool AutoCheck() const = 0;
    // During a download: Cancel enabled and focused, Install disabled.
    virtual void SetDownloading() = 0;
    virtual void SetProgress(std::uint64_t Size, std::uint64_t Position) = 0;
    // Gives the verified package to the desktop's package installer; false when none took it.
    virtual bool HandOverPackage(const std::string& FileName) = 0;

protected:
    IWebUpdateView() = default;
    IWebUpdateView(const IWebUpdateView&) = default;
    IWebUpdateView& operator=(const IWebUpdateView&) = default;
};

// How a download and install ended.
enum class TWebUpdateOutcome {
    woNothingToInstall,  // the only file was a "What is new" file
    woFailed,            // a status of interest says why; nothing handed over
    woCancelled,
    woDeclined,          // the user did not want the restart; the download is removed
    woHandedOver,        // the package installer has it (or the user was shown its path): close the program
};

class TWebUpdateModel {
public:
    // DownloadFolder ends with "/"; Key verifies the update information; ConnectTimeoutMs bounds
    // the question whether the server answers (longer in tests on a loaded machine).
    TWebUpdateModel(IWebUpdateView& View, IWebUpdateTransport& Transport, std::string DownloadFolder,
                    const TWebUpdateKey& Key = WebUpdateReleaseKey,
                    std::int64_t ConnectTimeoutMs = WebUpdateConnectTimeoutMs);

    void InitWebUpdater(const std::string& InfFileURL, bool& AutomaticallyCheckForUpdates);
    // Until cleared, every step of a check ends by DeadlineMs (CurrentClock), and a step that
    // would begin later is not begun: the start-up's check is bounded in all.
    void SetCheckDeadline(std::optional<std::int64_t> DeadlineMs) { FCheckDeadline = DeadlineMs; }
    // Whether the update server answers; any exception gives false.
    bool ConnectionPossible();
    bool NewUpdateAvailable();
    TWebUpdateOutcome DownloadAndInstall();
    // The Cancel button: a running download ends.
    void Cancel();
    // The window closes: a running download ends; the check box goes back into the option.
    void Close();

    // A status report; those of interest become StatusString.
    void Status(std::int32_t Code, const std::string& Text);
    const std::string& StatusString() const { return FStatusString; }
    bool Cancelled() const { return FCancelled; }
    bool Running() const { return FRunning; }
    // The verified update information of the last check.
    const std::optional<TWebUpdateInfo>& Info() const { return FInfo; }

private:
    bool ReadUpdateInfo();
    // Usual, or less when the check's deadline comes first; 0 or less when it has passed.
    std::int64_t StepTimeout(std::int64_t Usual) const;
    std::string DownloadInstaller();  // the verified file; empty when it failed or was cancelled
    void ShowWhatsNew();

    IWebUpdateView& FView;
    IWebUpdateTransport& FTransport;
    std::string FDownloadFolder;
    TWebUpdateKey FKey;
    std::int64_t FConnectTimeoutMs;
    std::optional<std::int64_t> FCheckDeadline;
    std::string FInfFileURL;
    std::string FStatusString;
    bool FCancelled = false;
    bool FRunning = false;
    bool* FPointerToAutomaticallyCheckForUpdates = nullptr;  // the caller's option, written back at close
    std::optional<TWebUpdateInfo> FInfo;
};

} // namespace pellion
