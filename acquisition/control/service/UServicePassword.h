#pragma once
// The service password that lets the service window write the instrument's parameter records.
// Only an Argon2id hash is kept: the first line of the file "ServicePasswordHash" in the service
// folder (UGlobals.h: root's, written by nobody else) when an administrator put one there, else
// a built-in hash of the default word.
// Any thread.

#include <cstdint>
#include <string>

namespace pellion {

inline constexpr const char* ServicePasswordHashName = "ServicePasswordHash";
// The service folder + "ServicePasswordHash".
std::string ServicePasswordHashFileName();
// The stored hash when the file holds one, else the built-in one.
std::string ServicePasswordHash();
// True when Password verifies against ServicePasswordHash(); a malformed stored hash refuses.
bool ServicePasswordAccepted(const std::string& Password);
// The cost an Argon2id hash text asks for: false unless it reads
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$..." with numbers that fit 32 bits.
bool ServicePasswordHashCost(const std::string& Hash, std::uint32_t& MemoryKiB, std::uint32_t& Passes);
// Password against Hash; a hash that asks more than 1 GiB or 16 passes is refused unverified,
// so a planted file cannot make the check take the machine's memory or minutes.
bool VerifyServicePassword(const std::string& Hash, const std::string& Password);
// The password or the service-unlock marker file.
bool ServiceWriteAllowed(const std::string& Password);
// ServiceWriteAllowed, and when it is not, the error "Wrong password, cannot update parameters".
bool CheckServiceWriteAllowed(const std::string& Password);

} // namespace pellion
