#pragma once
// The fuzz targets a corpus runner holds. In the test trees the targets are compiled in batches,
// each target's LLVMFuzzerTestOneInput and LLVMFuzzerInitialize renamed after the target, and
// the build generates the table of them; CorpusMain.cpp runs the one named on its command line.

#include <cstddef>
#include <cstdint>

namespace pellion::fuzz {

struct TCorpusTarget {
    const char* Name;
    int (*TestOneInput)(const std::uint8_t* Data, std::size_t Size);
    int (*Initialize)(int* Argc, char*** Argv);   // null for a target that needs none
};

extern const TCorpusTarget CorpusTargets[];
extern const std::size_t CorpusTargetCount;

} // namespace pellion::fuzz
