/*
 * Implements the software updater's window as the IWebUpdateView of a TWebUpdateModel that makes
 * the decisions: the model calls the private view methods to fill the labels, the what's-new box
 * and the progress bar, and HandOverPackage to pass on a verified file. The window owns both the
 * HTTPS transport and the model, built in that order because the model is given the transport.
 * ShowWebUpdate and WebUpdateConnectionPossible drive it: InitWebUpdater runs the check, then the
 * caller reads the verdict. Every way of closing goes through done, which lets the model end a
 * download first.
 */
#include "acquisition/ui/reports/FWebUpdate.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/ui/reports/UWebUpdateHttps.h"
#include "common/ULogFiler.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace pellion {

namespace {

// Server texts may use \r\n line ends; they are folded to \n before they reach the labels.
QString ToQt(const std::string& Text) {
    QString s = QString::fromStdString(Text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// Example: an empty DownloadFolder gives UserDataFolder() followed by "Updates/"; a set one is
// used as given, so it has to end with a slash.
std::string DownloadFolderOf(const TWebUpdateSetup& Setup) {
    return Setup.DownloadFolder.empty() ? UserDataFolder() + "Updates/" : Setup.DownloadFolder;
}

} // namespace

// A window that is never shown is built just to run the check; any std::exception from building it
// or from the check is logged and counts as no connection. The auto-check flag goes to a local
// that is then dropped.
bool WebUpdateConnectionPossible(const std::string& InfFileURL, const TWebUpdateSetup& Setup) {
    try {
        bool unused = false;
        TfrmWebUpdate window(Setup);
        window.InitWebUpdater(InfFileURL, unused);
        return window.ConnectionPossible();
    } catch (const std::exception& e) {
        GlobalLogger().Error(std::string("Update check: ") + e.what());
        return false;
    }
}

// The verdict is read before EndCheck clears the deadline, so the start-up's deadline bounds only
// the check and not the time the user spends in the window. With OnlyIfNewVersion and nothing
// newer, the window is never shown and false is returned.
bool ShowWebUpdate(const std::string& InfFileURL, bool OnlyIfNewVersion, bool& AutomaticallyCheckForUpdates,
                   QWidget* Parent, const TWebUpdateSetup& Setup) {
    TfrmWebUpdate window(Setup, Parent);
    window.InitWebUpdater(InfFileURL, AutomaticallyCheckForUpdates);
    const bool newer = window.NewUpdateAvailable();
    window.EndCheck();
    if (OnlyIfNewVersion && !newer)
        return false;
    // HandedOver is true only when an install click ended with woHandedOver; cancelling or closing
    // leaves it false.
    window.exec();
    return window.HandedOver();
}

// The cast to the privately inherited view is allowed here because it is made inside the class
// itself; the model comes last because it needs both the transport and the view.
TfrmWebUpdate::TfrmWebUpdate(const TWebUpdateSetup& Setup, QWidget* Parent)
    : QDialog(Parent), lblInfo(new QLabel(this)), lblCurrentVersion(new QLabel(this)), redtWhatsNew(new QTextEdit(this)),
      ProgressBar(new QProgressBar(this)), lblProgress(new QLabel(QStringLiteral("Web update download progress"), this)),
      chbAutoCheckForNewVersions(new QCheckBox(QStringLiteral("Automatically check for new versions"), this)),
      btnInstall(new QPushButton(QStringLiteral("Download and install"), this)),
      btnCancel(new QPushButton(QStringLiteral("Cancel"), this)), FSetup(Setup),
      WebUpdate(std::make_unique<TWebUpdateHttps>(Setup.Ssl)),
      FModel(std::make_unique<TWebUpdateModel>(static_cast<IWebUpdateView&>(*this), *WebUpdate, DownloadFolderOf(Setup),
                                               Setup.Key, Setup.ConnectTimeoutMs)) {
    // The start-up's deadline is in place before any check runs; EndCheck clears it once the
    // verdict is known.
    FModel->SetCheckDeadline(Setup.CheckDeadlineMs);
    setWindowTitle(QStringLiteral("Software updater"));
    setObjectName(QStringLiteral("frmWebUpdate"));
    QFont title = lblInfo->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.2);
    lblInfo->setFont(title);
    lblInfo->setWordWrap(true);
    lblCurrentVersion->setFont(title);
    redtWhatsNew->setReadOnly(true);
    redtWhatsNew->setFixedHeight(160);
    ProgressBar->setTextVisible(false);
    chbAutoCheckForNewVersions->setToolTip(QStringLiteral(
        "If checked, each time the application starts it will check for a newer version (if there is an internet connection)"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCurrentVersion);
    layout->addWidget(lblInfo);
    layout->addWidget(redtWhatsNew);
    layout->addWidget(lblProgress);
    layout->addWidget(ProgressBar);
    layout->addWidget(chbAutoCheckForNewVersions);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnInstall);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Single border: the window takes the size of what it shows, and follows the what's-new box.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The fixed width makes a long verdict wrap instead of widening the fixed-size window.
    lblInfo->setFixedWidth(420);

    connect(btnInstall, &QPushButton::clicked, this, [this] { btnInstallClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    btnInstall->setDefault(true);
}

TfrmWebUpdate::~TfrmWebUpdate() = default;

// Centring follows adjustSize so the check's final texts set the size; with no primary screen the
// window stays where Qt puts it.
void TfrmWebUpdate::InitWebUpdater(const std::string& InfFileURL, bool& AutomaticallyCheckForUpdates) {
    FModel->InitWebUpdater(InfFileURL, AutomaticallyCheckForUpdates);
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// DownloadAndInstall runs to its end inside this click. woCancelled means Cancel or a close has
// already gone through done, so accept must not run a second time; any other outcome closes with
// accept and records whether the package was handed over.
void TfrmWebUpdate::btnInstallClick() {
    const TWebUpdateOutcome outcome = FModel->DownloadAndInstall();
    if (outcome == TWebUpdateOutcome::woCancelled)
        return;  // Cancel or closing has ended the window already
    FHandedOver = outcome == TWebUpdateOutcome::woHandedOver;
    accept();
}

// The model stops a running download before reject, which then passes through done and Close as
// well.
void TfrmWebUpdate::btnCancelClick() {
    FModel->Cancel();
    reject();
}

// Every way of closing ends a running download and writes the check box back.
void TfrmWebUpdate::done(int Result) {
    // Close comes first, while the window and its check box still exist.
    FModel->Close();
    QDialog::done(Result);
}

void TfrmWebUpdate::SetInfo(const std::string& Text) { lblInfo->setText(ToQt(Text)); }

void TfrmWebUpdate::SetCurrentVersion(const std::string& Text) { lblCurrentVersion->setText(ToQt(Text)); }

// The lines are joined with \n; an empty list gives an empty box whether or not Visible shows it.
void TfrmWebUpdate::SetWhatsNewVisible(bool Visible, const TStringArray& Lines) {
    QStringList lines;
    for (const std::string& line : Lines)
        lines << QString::fromStdString(line);
    redtWhatsNew->setPlainText(lines.join(QLatin1Char('\n')));
    redtWhatsNew->setVisible(Visible);
}

// Install is disabled as well as hidden; with nothing to install, Cancel only dismisses and so
// reads Close.
void TfrmWebUpdate::HideInstallControls() {
    lblProgress->hide();
    ProgressBar->hide();
    btnInstall->hide();
    btnInstall->setEnabled(false);
    btnCancel->setText(QStringLiteral("Close"));
}

void TfrmWebUpdate::SetAutoCheck(bool Checked) { chbAutoCheckForNewVersions->setChecked(Checked); }

bool TfrmWebUpdate::AutoCheck() const { return chbAutoCheckForNewVersions->isChecked(); }

// During a download only Cancel can be pressed, and focus moves to it so the keyboard reaches it
// at once.
void TfrmWebUpdate::SetDownloading() {
    btnCancel->setEnabled(true);
    btnInstall->setEnabled(false);
    btnCancel->setFocus();
}

// The installer is at most WebUpdateInstallerLimit (1 GiB): its sizes fit the bar's int.
void TfrmWebUpdate::SetProgress(std::uint64_t Size, std::uint64_t Position) {
    ProgressBar->setMaximum(static_cast<int>(std::min<std::uint64_t>(Size, WebUpdateInstallerLimit)));
    // Position is clamped to Size, so a server that sends past its declared size shows a full bar:
    // Size 1000 with Position 1200 sets the value to 1000.
    ProgressBar->setValue(static_cast<int>(std::min(Position, Size)));
}

// A setup's OpenPackage takes the place of the desktop; the result of either is returned as it is.
bool TfrmWebUpdate::HandOverPackage(const std::string& FileName) {
    if (FSetup.OpenPackage)
        return FSetup.OpenPackage(FileName);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(FileName)));
}

} // namespace pellion
