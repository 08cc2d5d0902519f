// Helper program of the decay-file crash test: appends decays of 20 000 samples (a record of
// about 160 KB) to one decay file as fast as it can, reporting "<k>\n" on stdout once record k
// is on the disk, until it is killed or has written Count records. Decay k has k as its
// first good point, so the test knows which record it reads.
//   DecayCrashHelper <base> <count>

#include "acquisition/core/data/tests/DecayCrashRecord.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace pellion;

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string base = argv[1];
    const int count = std::atoi(argv[2]);
    for (int k = 1; k <= count; ++k) {
        testing::AppendCrashDecay(base, k);
        const std::string line = std::to_string(k) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size()))
            return 1;
    }
    return 0;
}
