/*
 * Checks the signed update manifest reader against keys made by the test signing helpers. A
 * manifest signed by a test release key is read into its version, notes and installer fields. Any
 * change to the text, the signature or the key makes both the validity check and the reader refuse
 * it. A correctly signed manifest with an unsound field is still refused by the parser. Digests
 * survive a hex round trip in either letter case.
 */
#include "acquisition/control/reports/UWebUpdateManifest.h"

#include "testing/WebUpdateSigning.h"

#include <gtest/gtest.h>

using namespace pellion;
using namespace pellion::testing;

// The expected strings are those of a default TTestUpdateInfo; size and checksum are compared with
// the package bytes it carries, so the manifest's declared values must describe that exact
// package.
TEST(WebUpdateManifest, ReadsSignedInformation) {
    TTestReleaseKey key;
    TTestUpdateInfo sample;
    const std::string text = sample.Text();
    // Signature and public key come from the same TTestReleaseKey, so this is the one pairing that
    // must verify.
    const TWebUpdateInfo info = ReadSignedWebUpdateInfo(text, key.Sign(text), key.Public());
    EXPECT_EQ(info.Version, "4,1,2,0");
    EXPECT_EQ(info.WhatsNew, sample.WhatsNew);
    EXPECT_EQ(info.Installer.URL, sample.Url);
    EXPECT_EQ(info.Installer.FileName, "pellionpx_4.1.2_amd64.deb");
    EXPECT_EQ(info.Installer.Size, sample.Package.size());
    // The digest is held as bytes; comparing through DigestToHex and Sha256Hex requires both to
    // write hex in the same letter case.
    EXPECT_EQ(DigestToHex(info.Installer.SHA256), Sha256Hex(sample.Package));
    EXPECT_EQ(info.Installer.Description, "PellionPx installer");
}

// The text is never read unless the release key signed exactly it.
TEST(WebUpdateManifest, RefusesWhatTheReleaseKeyDidNotSign) {
    TTestReleaseKey key, other;
    const std::string text = TTestUpdateInfo().Text();
    const std::string signature = key.Sign(text);
    std::string changed = text;
    // The replacement has the same seven characters' length, so only the content differs from what
    // was signed.
    changed.replace(changed.find("4,1,2,0"), 7, "9,1,2,0");
    std::string flipped = signature;
    // Flipping the lowest bit of one byte keeps the signature's length but breaks the match.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case { const char* what; std::string text, signature; const TWebUpdateKey* key; };
    // The last case shows that a signature made by a test key does not verify against the built-in
    // WebUpdateReleaseKey.
    const Case cases[] = {
        {"changed text", changed, signature, &key.Public()},
        {"changed signature", text, flipped, &key.Public()},
        {"missing signature", text, "", &key.Public()},
        {"short signature", text, signature.substr(0, 63), &key.Public()},
        {"another key", text, signature, &other.Public()},
        {"the built-in key", text, signature, &WebUpdateReleaseKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(WebUpdateSignatureValid(c.text, c.signature, *c.key));
        // The reader throws rather than returning a partly filled TWebUpdateInfo.
        EXPECT_THROW(ReadSignedWebUpdateInfo(c.text, c.signature, *c.key), EWebUpdateInfoError);
    }
}

// Signed is not the same as sound: every field is still checked.
TEST(WebUpdateManifest, RefusesSignedInformationWithUnsoundFields) {
    // An empty size or sha means the real value is used; a non-empty one replaces what is
    // rendered.
    struct Case { const char* what; TTestUpdateInfo info; std::string size = ""; std::string sha = ""; };
    std::vector<Case> cases;
    // Each case starts from a default TTestUpdateInfo and has exactly one thing spoiled by its
    // lambda.
    auto add = [&](const char* what, auto change) {
        Case c{what, TTestUpdateInfo()};
        change(c);
        cases.push_back(c);
    };
    add("http address", [](Case& c) { c.info.Url = "http://updates.test/p/pellionpx.deb"; });
    add("not a package", [](Case& c) { c.info.Url = "https://updates.test/p/setup.exe"; });
    add("no host", [](Case& c) { c.info.Url = "https:///p/pellionpx.deb"; });
    add("query", [](Case& c) { c.info.Url = "https://updates.test/p/pellionpx.deb?x=1"; });
    add("hidden name", [](Case& c) { c.info.Url = "https://updates.test/p/.deb"; });
    add("escaping name", [](Case& c) { c.info.Url = "https://updates.test/p/..%2f.deb"; });
    add("no version", [](Case& c) { c.info.Version = ""; });
    add("text version", [](Case& c) { c.info.Version = "4.1.beta"; });
    add("empty part", [](Case& c) { c.info.Version = "4..1"; });
    // The huge size has 20 digits, beyond what an unsigned 64-bit value holds.
    add("zero size", [](Case& c) { c.size = "0"; });
    add("negative size", [](Case& c) { c.size = "-5"; });
    add("huge size", [](Case& c) { c.size = "99999999999999999999"; });
    add("short checksum", [](Case& c) { c.sha = "abcd"; });
    add("non-hex checksum", [](Case& c) { c.sha = std::string(64, 'g'); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.info.TextFor(c.info.Package.size(), c.sha.empty() ? Sha256Hex(c.info.Package) : c.sha);
        if (!c.size.empty())
            text.replace(text.find("Size=") + 5, std::to_string(c.info.Package.size()).size(), c.size);
        // The parser is called without any signature, so only the field checks are tested here.
        EXPECT_THROW(ParseWebUpdateInfo(text), EWebUpdateInfoError);
    }
    // A text one byte over WebUpdateInfoFileLimit is refused whatever it contains.
    EXPECT_THROW(ParseWebUpdateInfo(std::string(WebUpdateInfoFileLimit + 1, ';')), EWebUpdateInfoError);
}

TEST(WebUpdateManifest, DigestHexRoundTrips) {
    std::array<unsigned char, 32> d{};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<unsigned char>(i * 9);
    std::array<unsigned char, 32> back{};
    // ASSERT stops the test if parsing fails, before a half-filled array is compared.
    ASSERT_TRUE(HexToDigest(DigestToHex(d), back));
    EXPECT_EQ(back, d);
    std::string upper = DigestToHex(d);
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(HexToDigest(upper, back));
    EXPECT_EQ(back, d);
}
