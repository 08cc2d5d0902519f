#pragma once
// The rules of the web update that do not depend on how files are fetched: the version text of
// the update information, whether it is newer than the running program, what the updater's
// window says after a check, which status reports are kept and which downloads it shows.

#include <cstdint>
#include <string>

namespace pellion {

// Status reports of the updater. The kept ones (IsStatusOfInterest) are those a failed check
// names to the user.
enum TWebUpdateStatus : std::int32_t {
    wusConnectFailed = 1,      // no answer from the update server
    wusInfoFileFailed = 2,     // the update information could not be fetched
    wusConnecting = 3,
    wusInfoFileRead = 4,
    wusDownloading = 5,
    wusDownloaded = 6,
    wusSignatureRefused = 8,   // the update information is not signed with the release key
    wusInfoFileRefused = 9,    // signed, but not readable as update information
    wusDownloadFailed = 10,    // the installer download broke off
    wusDownloadRefused = 11,   // the installer does not match its size or checksum
    wusCancelled = 16,
    wusHandOverFailed = 17,    // no package installer took the file
    wusUnexpected = 255,
};

// ---- times
// Whether the server answers; a small file, whole.
inline constexpr std::int64_t WebUpdateConnectTimeoutMs = 5000;
inline constexpr std::int64_t WebUpdateFetchTimeoutMs = 30000;
// The start-up's whole check (whether the server answers, then the newer version), in all: the
// program waits for nothing longer before it is ready.
inline constexpr std::int64_t WebUpdateStartupCheckMs = 5000;
// The slowest line a download is allowed: the deadline of a download follows its declared size.
inline constexpr std::uint64_t WebUpdateSlowestBytesPerSecond = 32 * 1024;
inline constexpr std::int64_t WebUpdateDownloadBaseMs = 60000;
// WebUpdateDownloadBaseMs and the declared size at the slowest allowed line.
std::int64_t WebUpdateDownloadTimeoutMs(std::uint64_t DeclaredSize);

// ---- addresses
// Whether Url is an https address with a host ("https://host/..."), the only kind fetched.
bool IsHttpsAddress(const std::string& Url);
// What the window says when the update address is not one.
std::string NotHttpsInfo(const std::string& Url);

// Codes 1, 2, 8, 9, 10, 11, 16, 17 and 255: their text becomes the last status of interest.
bool IsStatusOfInterest(std::int32_t Code);

// The update information's version text as compared: every "," becomes ".", and one trailing
// ".0" is removed ("4,1,2,0" gives "4.1.2").
std::string NormalizeUpdateVersion(const std::string& VersionText);

// Whether VersionText names a later version than AppVersion, part by part as numbers. A text
// with fewer parts counts its missing parts as 0 (and an empty part is 0), so "4.2" against
// "4.1.2" is an answer, not an error.
bool IsNewerVersion(const std::string& VersionText, const std::string& AppVersion);

// What the window shows after a check for a new version.
struct TUpdateCheckVerdict {
    bool Newer = false;                // offer the download; show what is new
    std::string Info;                  // lblInfo
    bool HideInstallControls = false;  // progress and install hidden, Cancel becomes "Close"
};

// Connected: the server answered. VersionText: the normalized version of verified update
// information, empty when none was read. StatusString: the last status of interest.
TUpdateCheckVerdict UpdateCheckVerdict(bool Connected, const std::string& VersionText,
                                       const std::string& StatusString, const std::string& AppVersion);

// Whether the download progress of FileName is shown: the installer package, whose upper-cased
// name contains ".DEB" after its first character.
bool FollowsFileProgress(const std::string& FileName);

// A file whose description contains "What is new" is never downloaded.
bool IsWhatIsNewFile(const std::string& Description);

// Whether a what's-new line is the server's error page instead of a line of the notes.
bool IsPageNotFoundLine(const std::string& Line);

} // namespace pellion
