/*
 * Turns the published update information into checked values. The detached Ed25519 signature is
 * verified with libsodium, and only then is the INI text parsed field by field. Each bad field is
 * refused with an EWebUpdateInfoError that names what is wrong. The anonymous helpers bound
 * lengths, limit the version to digits and separators, and reduce the installer address to a plain
 * .deb file name. The hex helpers carry the installer's SHA-256 between its 64-digit text and its
 * 32 bytes.
 */
#include "acquisition/control/reports/UWebUpdateManifest.h"

#include "platform/IniFile.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace pellion {

// No release key has been made yet: this placeholder's secret half was never kept, so until the
// release key replaces it no update information verifies and every check says it failed.
const TWebUpdateKey WebUpdateReleaseKey = {
    0x3b, 0x5d, 0xee, 0xda, 0x30, 0xb2, 0xc5, 0x5b, 0x22, 0x88, 0xef, 0x31, 0x53, 0x46, 0xfd, 0x68,
    0x1e, 0x5a, 0xef, 0x25, 0x48, 0xd5, 0xb5, 0xe8, 0x5c, 0xa1, 0xc8, 0xa8, 0xa6, 0xe4, 0x1f, 0xd7,
};

namespace {

// Caps on what a signed file may carry, so a field that is signed but too large is still refused
// rather than stored or shown.
constexpr std::size_t MostWhatsNewLines = 500;
constexpr std::size_t MostVersionLength = 40;
constexpr std::size_t MostUrlLength = 2000;
constexpr std::size_t MostDescriptionLength = 500;

// Every message continues "The update information ...", so each What reads as the rest of that
// sentence.
[[noreturn]] void Refuse(const std::string& What) { throw EWebUpdateInfoError("The update information " + What); }

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() &&
           std::equal(Prefix.begin(), Prefix.end(), Text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool EndsWithNoCase(std::string_view Text, std::string_view Suffix) {
    // Compares the last Suffix.size() characters through StartsWithNoCase, so Suffix must be lower
    // case too.
    return Text.size() >= Suffix.size() && StartsWithNoCase(Text.substr(Text.size() - Suffix.size()), Suffix);
}

// Digits with "." or "," between them: the only version texts a release names.
bool IsVersionText(const std::string& Text) {
    if (Text.empty() || Text.size() > MostVersionLength)
        return false;
    // Records whether the last character was a digit. A separator needs a digit before it, and the
    // text must end on one, so "4,1,2,0" passes while ".4", "4..1" and "4." fail.
    bool digitBefore = false;
    for (char c : Text) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if ((c == '.' || c == ',') && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

// A name that is safe as a file name in the download folder: letters, digits and "._+-~",
// not starting with ".".
bool IsPlainFileName(std::string_view Name) {
    if (Name.empty() || Name.front() == '.' || Name.size() > 200)
        return false;
    return std::all_of(Name.begin(), Name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '+' || c == '-' || c == '~';
    });
}

// "https://host[:port]/path/name.deb" without query, fragment, user or blanks; the file name.
std::string InstallerFileName(const std::string& Url) {
    constexpr std::string_view scheme = "https://";
    if (Url.size() > MostUrlLength || !StartsWithNoCase(Url, scheme))
        Refuse("names an installer address that is not https");
    // The search starts past the scheme, so it covers host and path alike.
    if (Url.find_first_of("?#@\\ \t\r\n", scheme.size()) != std::string::npos)
        Refuse("names an installer address with parts an installer address does not have");
    const std::size_t pathStart = Url.find('/', scheme.size());
    if (pathStart == std::string::npos || pathStart == scheme.size())
        Refuse("names an installer address without host or path");
    // Everything after the last "/" is the name: ".../pellionpx_4.1.2_amd64.deb" gives
    // "pellionpx_4.1.2_amd64.deb". A trailing "/" gives an empty name, which IsPlainFileName
    // refuses.
    const std::string name = Url.substr(Url.rfind('/') + 1);
    if (!IsPlainFileName(name) || !EndsWithNoCase(name, ".deb"))
        Refuse("names an installer that is not a Debian package");
    return name;
}

std::uint64_t InstallerSize(const std::string& Text) {
    std::uint64_t size = 0;
    // from_chars takes no sign, blank or hex prefix, and the end check refuses trailing text. So
    // "12x" and "+5" are refused, as are 0, anything past WebUpdateInstallerLimit, and a value
    // that overflows and sets error.
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), size);
    if (Text.empty() || error != std::errc() || end != Text.data() + Text.size() || size == 0 ||
        size > WebUpdateInstallerLimit)
        Refuse("names no valid installer size");
    return size;
}

} // namespace

bool WebUpdateSignatureValid(std::string_view Text, std::string_view Signature, const TWebUpdateKey& Key) {
    // A signature of any length other than crypto_sign_BYTES (64) is refused before libsodium sees
    // it. sodium_init answers 0 or 1 once the library is ready and is called on every check, so no
    // earlier set-up is needed.
    if (Signature.size() != crypto_sign_BYTES || sodium_init() < 0)
        return false;
    // libsodium returns 0 only when the signature verifies against Key over exactly these bytes.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(Signature.data()),
                                       reinterpret_cast<const unsigned char*>(Text.data()), Text.size(),
                                       Key.data()) == 0;
}

// Fields are checked in file order: version, what is new, address, size, checksum, description.
// The first failure is the one reported. Missing keys read as "", which fails every required field
// but leaves an empty description allowed.
TWebUpdateInfo ParseWebUpdateInfo(std::string_view Text) {
    if (Text.size() > WebUpdateInfoFileLimit)
        Refuse("is too large");
    TMemIniFile ini;
    ini.SetText(Text);
    TWebUpdateInfo info;
    info.Version = ini.ReadString("Update", "Version", "");
    if (!IsVersionText(info.Version))
        Refuse("names no valid version");
    TStringArray keys;
    ini.ReadSection("WhatsNew", keys);
    if (keys.size() > MostWhatsNewLines)
        Refuse("has too many lines of what is new");
    // Lines keep the order in which ReadSection returned the keys; the key names themselves are
    // dropped.
    for (const std::string& key : keys)
        info.WhatsNew.push_back(ini.ReadString("WhatsNew", key, ""));
    TWebUpdateInstaller& inst = info.Installer;
    inst.URL = ini.ReadString("Installer", "URL", "");
    inst.FileName = InstallerFileName(inst.URL);
    inst.Size = InstallerSize(ini.ReadString("Installer", "Size", ""));
    if (!HexToDigest(ini.ReadString("Installer", "SHA256", ""), inst.SHA256))
        Refuse("names no valid installer checksum");
    inst.Description = ini.ReadString("Installer", "Description", "");
    if (inst.Description.size() > MostDescriptionLength)
        Refuse("has too long an installer description");
    return info;
}

TWebUpdateInfo ReadSignedWebUpdateInfo(std::string_view Text, std::string_view Signature, const TWebUpdateKey& Key) {
    // The signature is checked first, so unsigned text never reaches the INI parser.
    if (!WebUpdateSignatureValid(Text, Signature, Key))
        Refuse("is not signed with the release key");
    return ParseWebUpdateInfo(Text);
}

std::string DigestToHex(const std::array<unsigned char, 32>& Digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : Digest) {
        // The high nibble comes first, so byte 0xAB gives "ab" and 32 bytes give 64 digits.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

bool HexToDigest(std::string_view Hex, std::array<unsigned char, 32>& Digest) {
    // Exactly 64 digits are needed for a 32-byte digest, and both letter cases are accepted. On a
    // bad digit it returns false with the bytes before it already written.
    if (Hex.size() != 2 * Digest.size())
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < Digest.size(); ++i) {
        const int hi = nibble(Hex[2 * i]), lo = nibble(Hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        Digest[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

} // namespace pellion
