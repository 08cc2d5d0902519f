/*
 * Checks the service password against an Argon2id hash text: the first trimmed line of the
 * service-folder file when that read succeeds and the line is non-empty, else the built-in hash.
 * Before libsodium is called, the hash's own cost fields are parsed and held to at most
 * MostMemoryKiB KiB and MostPasses passes, so the hash text itself cannot set an unbounded
 * verification cost. For writes, the unlock marker file stands in for the password, and the Check
 * variant tells the user when neither is present.
 */
#include "acquisition/control/service/UServicePassword.h"

#include "acquisition/core/UGlobals.h"
#include "common/UUserPrompts.h"
#include "rtl/DelphiRtl.h"

#include <sodium.h>

#include <charconv>
#include <string_view>

namespace pellion {

namespace {

// Argon2id (64 MiB, 2 passes) of the default service word.
const char* const BuiltInHash =
    "$argon2id$v=19$m=65536,t=2,p=1$ZAJ2Dt1yBSPjlXbsKS11zw$SM8Vn5rRm0D2M1RAxPEoJeinxdqyd9cQv/8/TYyzH3A";

constexpr std::uint32_t MostMemoryKiB = 1024 * 1024;
constexpr std::uint32_t MostPasses = 16;

// Digits of Text from At up to the character End, as a 32-bit number; At moves past End.
bool ReadNumber(std::string_view Text, std::size_t& At, char End, std::uint32_t& Value) {
    // The field must hold at least one digit before End: stop == At is an empty field such as
    // "m=,". from_chars fails when the number does not fit 32 bits, and ptr != last rejects
    // trailing non-digits, so "m=64x," is refused.
    const std::size_t stop = Text.find(End, At);
    if (stop == std::string_view::npos || stop == At)
        return false;
    const char* first = Text.data() + At;
    const char* last = Text.data() + stop;
    const auto [ptr, error] = std::from_chars(first, last, Value);
    if (error != std::errc() || ptr != last)
        return false;
    At = stop + 1;
    return true;
}

// A hash text is about 100 characters; anything much longer is not one.
constexpr std::size_t HashFileLimit = 4096;

// A failed read gives an empty string, as does a first line that is blank once trimmed;
// ServicePasswordHash then falls back to the built-in hash.
std::string StoredHash() {
    std::string content;
    if (!ReadServiceFolderFile(ServicePasswordHashName, content, HashFileLimit))
        return {};
    return Trim(content.substr(0, content.find('\n')));
}

} // namespace

std::string ServicePasswordHashFileName() { return ServiceFolder().Path + ServicePasswordHashName; }

std::string ServicePasswordHash() {
    std::string stored = StoredHash();
    return stored.empty() ? std::string(BuiltInHash) : stored;
}

// For "$argon2id$v=19$m=1024,t=3,p=1$...", reading starts after the prefix, takes 1024 up to ',',
// checks "t=", takes 3, checks "p=" and takes 1 up to '$'. The lane count is parsed only to check
// that field and is not returned.
bool ServicePasswordHashCost(const std::string& Hash, std::uint32_t& MemoryKiB, std::uint32_t& Passes) {
    constexpr std::string_view prefix = "$argon2id$v=19$m=";
    const std::string_view text(Hash);
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    std::size_t at = prefix.size();
    std::uint32_t lanes = 0;
    if (!ReadNumber(text, at, ',', MemoryKiB) || text.substr(at, 2) != "t=")
        return false;
    at += 2;
    if (!ReadNumber(text, at, ',', Passes) || text.substr(at, 2) != "p=")
        return false;
    at += 2;
    return ReadNumber(text, at, '$', lanes);
}

bool VerifyServicePassword(const std::string& Hash, const std::string& Password) {
    std::uint32_t memory = 0, passes = 0;
    if (!ServicePasswordHashCost(Hash, memory, passes) || memory > MostMemoryKiB || passes > MostPasses)
        return false;
    // crypto_pwhash_STRBYTES includes the terminating NUL, so a text of that length or longer
    // cannot be a libsodium hash string; sodium_init must succeed before any verification.
    if (Hash.size() >= crypto_pwhash_STRBYTES || sodium_init() < 0)
        return false;
    return crypto_pwhash_str_verify(Hash.c_str(), Password.data(), Password.size()) == 0;
}

bool ServicePasswordAccepted(const std::string& Password) {
    return VerifyServicePassword(ServicePasswordHash(), Password);
}

bool ServiceWriteAllowed(const std::string& Password) {
    // The marker is checked first: while it exists, no hash is verified and every password is
    // accepted.
    return ServiceUnlockFileExists() || ServicePasswordAccepted(Password);
}

bool CheckServiceWriteAllowed(const std::string& Password) {
    if (ServiceWriteAllowed(Password))
        return true;
    ShowError("Wrong password, cannot update parameters");
    return false;
}

} // namespace pellion
