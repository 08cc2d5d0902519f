#pragma once
// The software updater's window ("Software updater"): the running version, the check's verdict,
// what is new, the download's progress and the install and cancel buttons, over
// TWebUpdateModel and the HTTPS transport it owns. GUI thread only.

#include "acquisition/control/reports/UWebUpdateModel.h"
#include "acquisition/ui/reports/UWebUpdateHttps.h"

#include <QDialog>
#include <QSslConfiguration>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace pellion {

// Where the updater fetches from and how it hands over; the program uses the defaults.
struct TWebUpdateSetup {
    std::optional<QSslConfiguration> Ssl;  // tests: a configuration trusting their own server only
    std::string DownloadFolder;            // ends with "/"; empty: "Updates/" in the user's data folder
    TWebUpdateKey Key = WebUpdateReleaseKey;
    // Gives the verified package to the package installer; empty: the desktop's handler of the file.
    std::function<bool(const std::string&)> OpenPackage;
    std::int64_t ConnectTimeoutMs = WebUpdateConnectTimeoutMs;  // tests: longer on a loaded machine
    std::int64_t StartupCheckMs = WebUpdateStartupCheckMs;      // the start-up's check in all
    // When set (CurrentClock's milliseconds), the checks made with this setup end by then: the
    // start-up's. A download is bounded by its own size, never by this.
    std::optional<std::int64_t> CheckDeadlineMs;
};

// Whether the update server answers (any failure gives false).
bool WebUpdateConnectionPossible(const std::string& InfFileURL, const TWebUpdateSetup& Setup = {});
// Shows the updater modally when OnlyIfNewVersion is false or a newer version exists. True when
// a verified package went to the package installer: the program then closes.
bool ShowWebUpdate(const std::string& InfFileURL, bool OnlyIfNewVersion, bool& AutomaticallyCheckForUpdates,
                   QWidget* Parent = nullptr, const TWebUpdateSetup& Setup = {});

class TfrmWebUpdate : public QDialog, private IWebUpdateView {
public:
    explicit TfrmWebUpdate(const TWebUpdateSetup& Setup = {}, QWidget* Parent = nullptr);
    ~TfrmWebUpdate() override;

    void InitWebUpdater(const std::string& InfFileURL, bool& AutomaticallyCheckForUpdates);
    bool NewUpdateAvailable() { return FModel->NewUpdateAvailable(); }
    bool ConnectionPossible() { return FModel->ConnectionPossible(); }
    // The check is over: what the user then does in the window has no check deadline.
    void EndCheck() { FModel->SetCheckDeadline(std::nullopt); }
    const TWebUpdateModel& Model() const { return *FModel; }
    // The last download ended with the package handed over.
    bool HandedOver() const { return FHandedOver; }

    QLabel* lblInfo;
    QLabel* lblCurrentVersion;
    QTextEdit* redtWhatsNew;
    QProgressBar* ProgressBar;
    QLabel* lblProgress;
    QCheckBox* chbAutoCheckForNewVersions;
    QPushButton* btnInstall;
    QPushButton* btnCancel;

    void done(int Result) override;

private:
    void btnInstallClick();
    void btnCancelClick();

    void SetInfo(const std::string& Text) override;
    void SetCurrentVersion(const std::string& Text) override;
    void SetWhatsNewVisible(bool Visible, const TStringArray& Lines) override;
    void HideInstallControls() override;
    void SetAutoCheck(bool Checked) override;
    bool AutoCheck() const override;
    void SetDownloading() override;
    void SetProgress(std::uint64_t Size, std::uint64_t Position) override;
    bool HandOverPackage(const std::string& FileName) override;

    TWebUpdateSetup FSetup;
    std::unique_ptr<TWebUpdateHttps> WebUpdate;
    std::unique_ptr<TWebUpdateModel> FModel;
    bool FHandedOver = false;
};

} // namespace pellion
