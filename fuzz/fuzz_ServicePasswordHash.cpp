// Reads the input as the service password's hash setting. Whatever the text, the cost check
// reads only what is there; a text it refuses never verifies, and a cheap one that it takes goes
// through libsodium's own reader without harm. An expensive one is not verified here: the
// program refuses those above its limits, and the fuzzer must stay fast.

#include "fuzz/FuzzSupport.h"

#include "acquisition/control/service/UServicePassword.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string hash(reinterpret_cast<const char*>(Data), Size);
    std::uint32_t memory = 0, passes = 0;
    const bool readable = ServicePasswordHashCost(hash, memory, passes);
    if (!readable) {
        if (VerifyServicePassword(hash, "fuzz"))
            Fail("a hash the cost check cannot read verified");
        return 0;
    }
    if (memory <= 64 && passes <= 2 && VerifyServicePassword(hash, "fuzz"))
        Fail("a fuzzed hash verified the word fuzz");
    return 0;
}
