#pragma once
// Test fixture: a release key pair of the test's own, and update information signed with it,
// so the updater's checks run on real signatures and checksums.

#include "acquisition/control/reports/UWebUpdateManifest.h"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellion::testing {

class TTestReleaseKey {
public:
    TTestReleaseKey() {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium did not start");
        crypto_sign_keypair(FPublic.data(), FSecret.data());
    }
    const TWebUpdateKey& Public() const { return FPublic; }
    // The detached signature of Text: 64 raw bytes.
    std::string Sign(std::string_view Text) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(Text.data()), Text.size(), FSecret.data());
        return signature;
    }

private:
    TWebUpdateKey FPublic{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> FSecret{};
};

inline std::string Sha256Hex(std::string_view Data) {
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
    return DigestToHex(digest);
}

// Update information for an installer at Url with the body Package.
struct TTestUpdateInfo {
    std::string Version = "4,1,2,0";
    std::vector<std::string> WhatsNew = {"Faster resonance search", "Notes keep their colours"};
    std::string Url = "https://updates.test/veltrix/PellionPx/pellionpx_4.1.2_amd64.deb";
    std::string Package = "!<arch>\ndebian-binary   a package's bytes";
    std::string Description = "PellionPx installer";

    std::string Text() const { return TextFor(Package.size(), Sha256Hex(Package)); }
    std::string TextFor(std::size_t Size, const std::string& Sha) const {
        std::string t = "[Update]\nVersion=" + Version + "\n[WhatsNew]\n";
        for (std::size_t i = 0; i < WhatsNew.size(); ++i)
            t += "Line" + std::to_string(i + 1) + "=" + WhatsNew[i] + "\n";
        t += "[Installer]\nURL=" + Url + "\nSize=" + std::to_string(Size) + "\nSHA256=" + Sha +
             "\nDescription=" + Description + "\n";
        return t;
    }
};

} // namespace pellion::testing
