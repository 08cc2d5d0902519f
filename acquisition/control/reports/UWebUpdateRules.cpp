/*
 * Holds the updater's decisions that need no network: which status codes are kept, how a version
 * text is normalized and compared, and what the window says after a check. It also sets the
 * download deadline and holds the address and file-name tests. Version comparison splits both
 * texts into parts, pads the shorter with zeros and passes the rejoined texts to
 * CompareVersionStrings.
 */
#include "acquisition/control/reports/UWebUpdateRules.h"

#include "common/UCmnUtil.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace pellion {

namespace {

std::vector<std::string> VersionParts(const std::string& Text) {
    // Starts with one part, so "" gives [""] and then ["0"]. Example: "4..2" gives "4","","2" and
    // then "4","0","2".
    std::vector<std::string> parts(1);
    for (char c : Text) {
        if (c == '.' || c == ' ')  // as CompareVersionStrings splits
            parts.emplace_back();
        else
            parts.back() += c;
    }
    for (std::string& part : parts)  // an empty part counts as 0, and keeps the part count
        if (part.empty())
            part = "0";
    return parts;
}

std::string JoinVersionParts(const std::vector<std::string>& Parts) {
    std::string text;
    for (std::size_t i = 0; i < Parts.size(); ++i)
        text += (i ? "." : "") + Parts[i];
    return text;
}

std::string UpperCase(std::string Text) {
    // Goes through unsigned char so toupper never receives a negative value from a high byte.
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return Text;
}

} // namespace

bool IsStatusOfInterest(std::int32_t Code) {
    switch (Code) {
    // These are the kept codes of TWebUpdateStatus; the progress codes 3 to 6 are dropped.
    case 1: case 2: case 8: case 9: case 10: case 11: case 16: case 17: case 255:
        return true;
    default:
        return false;
    }
}

std::string NormalizeUpdateVersion(const std::string& VersionText) {
    std::string text = VersionText;
    std::replace(text.begin(), text.end(), ',', '.');
    // Only one trailing ".0" goes: "4,0,0" gives "4.0", and "0" stays "0" because it is shorter
    // than two characters.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.erase(text.size() - 2);
    return text;
}

bool IsNewerVersion(const std::string& VersionText, const std::string& AppVersion) {
    std::vector<std::string> a = VersionParts(VersionText), b = VersionParts(AppVersion);
    const std::size_t count = std::max(a.size(), b.size());
    // For "4.2" against "4.1.2", the first becomes "4.2.0", so both rejoined texts have three
    // parts at matching positions.
    a.resize(count, "0");
    b.resize(count, "0");
    return CompareVersionStrings(JoinVersionParts(a), JoinVersionParts(b)) > 0;
}

TUpdateCheckVerdict UpdateCheckVerdict(bool Connected, const std::string& VersionText,
                                       const std::string& StatusString, const std::string& AppVersion) {
    TUpdateCheckVerdict v;
    // There are three outcomes. No connection hides the install controls. A newer version offers
    // the download. Otherwise the controls are hidden and the text says either that nothing is
    // newer or that the check failed.
    if (!Connected) {
        v.Info = "Operation failed: could not establish an internet connection.";
        v.HideInstallControls = true;
        return v;
    }
    if (!VersionText.empty() && IsNewerVersion(VersionText, AppVersion)) {
        v.Newer = true;
        v.Info = "Version " + VersionText + " is available for download.";
        return v;
    }
    v.HideInstallControls = true;
    if (!VersionText.empty()) {
        v.Info = "There is no newer version available.";
        return v;
    }
    // Example: when the signature was refused, the text reads "Failed to check for new version.
    // The update information is not signed with the release key." followed by the try-later line.
    v.Info = "Failed to check for new version. ";
    if (!StatusString.empty())
        v.Info += StatusString + ".";
    v.Info += "\r\nPlease try later.";
    return v;
}

std::int64_t WebUpdateDownloadTimeoutMs(std::uint64_t DeclaredSize) {
    // Whole seconds and the remainder are converted apart, so size times 1000 never overflows. For
    // 12345678 bytes: 376 s and 24910 bytes give 376000 + 760 ms, and with 60000 added the
    // deadline is 436760 ms.
    return WebUpdateDownloadBaseMs + std::int64_t(DeclaredSize / WebUpdateSlowestBytesPerSecond * 1000 +
                                                  DeclaredSize % WebUpdateSlowestBytesPerSecond * 1000 /
                                                      WebUpdateSlowestBytesPerSecond);
}

bool IsHttpsAddress(const std::string& Url) {
    constexpr std::string_view scheme = "https://";
    if (Url.size() <= scheme.size() || LowerCase(Url.substr(0, scheme.size())) != scheme)
        return false;
    const char first = Url[scheme.size()];
    return first != '/' && first != ':' && first != '?' && first != '#';
}

std::string NotHttpsInfo(const std::string& Url) {
    return "Operation failed: the update address \"" + Url +
           "\" is not an https address. Updates are fetched over https only.";
}

bool FollowsFileProgress(const std::string& FileName) {
    // The search starts at index 1, so ".deb" at the very start does not count. "a.deb" is
    // followed and ".deb" is not; a name that contains ".deb" anywhere later is followed.
    const std::size_t at = UpperCase(FileName).find(".DEB", 1);
    return !FileName.empty() && at != std::string::npos;
}

// Both this and IsPageNotFoundLine are case-sensitive substring tests.
bool IsWhatIsNewFile(const std::string& Description) { return Description.find("What is new") != std::string::npos; }

bool IsPageNotFoundLine(const std::string& Line) { return Line.find("Page Not Found") != std::string::npos; }

} // namespace pellion
