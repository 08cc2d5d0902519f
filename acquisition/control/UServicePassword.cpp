/*
 * Checks a service password against an Argon2id hash string from libsodium. The hash is read from
 * the first line of a file in the common data folder, or the built-in one is used when that line
 * is empty or missing.
 */
#include "acquisition/control/UServicePassword.h"

#include "acquisition/core/UGlobals.h"
#include "rtl/DelphiRtl.h"

#include <sodium.h>

#include <fstream>

namespace pellion {

namespace {

// Argon2id (64 MiB, 2 passes) of the default service word.
const char* const BuiltInHash =
    "$argon2id$v=19$m=65536,t=2,p=1$ZAJ2Dt1yBSPjlXbsKS11zw$SM8Vn5rRm0D2M1RAxPEoJeinxdqyd9cQv/8/TYyzH3A";

std::string StoredHash() {
    std::ifstream file(ServicePasswordHashFileName());
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    // Surrounding whitespace is trimmed, so a trailing space or CR in the file does not break the
    // hash string.
    return Trim(line);
}

} // namespace

std::string ServicePasswordHashFileName() { return CommonDataFolder() + "ServicePasswordHash"; }

std::string ServicePasswordHash() {
    std::string stored = StoredHash();
    return stored.empty() ? std::string(BuiltInHash) : stored;
}

bool ServicePasswordAccepted(const std::string& Password) {
    // sodium_init fails only on a negative result; later calls return without redoing setup.
    if (sodium_init() < 0)
        return false;
    const std::string hash = ServicePasswordHash();
    // A hash string that does not fit libsodium's buffer with its terminating zero is refused
    // instead of being verified.
    if (hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), Password.data(), Password.size()) == 0;
}

// When the unlock file exists, the password is not checked at all.
bool ServiceWriteAllowed(const std::string& Password) {
    return ServiceUnlockFileExists() || ServicePasswordAccepted(Password);
}

} // namespace pellion
