#pragma once
// The update information the server publishes: "PellionUpdateInfo.inf", an INI file, and its
// detached Ed25519 signature "PellionUpdateInfo.inf.sig" (the 64 raw bytes). The text is read
// only after the signature verifies against the release key, and even then every field is
// checked, since a signing mistake must not become a download from anywhere.
//
//   [Update]
//   Version=4,1,2,0
//   [WhatsNew]
//   Line1=...            (any keys; their values in order are the lines)
//   [Installer]
//   URL=https://host/path/pellionpx_4.1.2_amd64.deb
//   Size=12345678
//   SHA256=<64 hex digits>
//   Description=PellionPx installer

#include "rtl/UCmnTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

inline constexpr const char* WebUpdateInfoFileName = "PellionUpdateInfo.inf";
inline constexpr const char* WebUpdateSignatureExtension = ".sig";
// The largest update information (and signature) the updater fetches.
inline constexpr std::size_t WebUpdateInfoFileLimit = 64 * 1024;
// The largest installer it downloads.
inline constexpr std::uint64_t WebUpdateInstallerLimit = 1024ull * 1024 * 1024;

using TWebUpdateKey = std::array<unsigned char, 32>;
// The public half of the key the releases are signed with.
extern const TWebUpdateKey WebUpdateReleaseKey;

class EWebUpdateInfoError : public Exception {
public:
    using Exception::Exception;
};

struct TWebUpdateInstaller {
    std::string URL;          // https only
    std::string FileName;     // the last part of the URL's path: a plain name ending ".deb"
    std::uint64_t Size = 0;   // in bytes, 1 .. WebUpdateInstallerLimit
    std::array<unsigned char, 32> SHA256{};
    std::string Description;
};

struct TWebUpdateInfo {
    std::string Version;      // as written ("4,1,2,0"); NormalizeUpdateVersion compares it
    TStringArray WhatsNew;
    TWebUpdateInstaller Installer;
};

// Whether Signature is the release key's detached signature of Text.
bool WebUpdateSignatureValid(std::string_view Text, std::string_view Signature, const TWebUpdateKey& Key);

// Parses signed text; raises EWebUpdateInfoError with what is wrong.
TWebUpdateInfo ParseWebUpdateInfo(std::string_view Text);

// Both steps: raises EWebUpdateInfoError "The update information is not signed with the release key"
// before the text is read when the signature does not verify.
TWebUpdateInfo ReadSignedWebUpdateInfo(std::string_view Text, std::string_view Signature, const TWebUpdateKey& Key);

// Lower-case hex of a digest, and back (false on anything but 64 hex digits).
std::string DigestToHex(const std::array<unsigned char, 32>& Digest);
bool HexToDigest(std::string_view Hex, std::array<unsigned char, 32>& Digest);

} // namespace pellion
