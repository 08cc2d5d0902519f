// The main of a corpus runner in the test trees: runs the named target's LLVMFuzzerTestOneInput
// once over every file of the folders (or the files) named after it, so that every target builds
// with the suite and its corpus runs under the sanitizers in CI. A target that breaks an
// invariant aborts; a folder that is missing or holds no input fails, so a corpus cannot vanish
// unseen. One runner holds many targets (CorpusRunner.h): linked once instead of once each.

#include "fuzz/CorpusRunner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const fs::path& Named) {
    std::vector<fs::path> inputs;
    std::error_code ec;
    if (fs::is_directory(Named, ec)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(Named, ec))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
        std::sort(inputs.begin(), inputs.end());   // the same order on every machine
    } else if (fs::is_regular_file(Named, ec)) {
        inputs.push_back(Named);
    }
    return inputs;
}

using pellion::fuzz::TCorpusTarget;

const TCorpusTarget* TargetNamed(const char* Name) {
    for (std::size_t i = 0; i < pellion::fuzz::CorpusTargetCount; ++i)
        if (std::strcmp(pellion::fuzz::CorpusTargets[i].Name, Name) == 0)
            return &pellion::fuzz::CorpusTargets[i];
    return nullptr;
}

bool Run(const TCorpusTarget& Target, const fs::path& Input) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(Input, ec);
    if (ec)
        return false;
    std::vector<std::uint8_t> bytes(size);
    std::ifstream file(Input, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
        return false;
    std::printf("%s (%zu bytes)\n", Input.string().c_str(), bytes.size());
    std::fflush(stdout);   // the last name printed is the input that crashed
    // A copy of exactly the input's size, as libFuzzer gives it: a read past the end is caught.
    // An empty input still comes with a valid pointer.
    static const std::uint8_t none = 0;
    const std::vector<std::uint8_t> exact(bytes);
    Target.TestOneInput(exact.empty() ? &none : exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder or input file>...\n", argv[0]);
        return 2;
    }
    const TCorpusTarget* target = TargetNamed(argv[1]);
    if (target == nullptr) {
        std::fprintf(stderr, "%s: no fuzz target of that name in this runner\n", argv[1]);
        return 2;
    }
    // The target sees the command line as libFuzzer would give it: its own name first.
    argv[1] = argv[0];
    ++argv;
    --argc;
    if (target->Initialize != nullptr)
        target->Initialize(&argc, &argv);
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> inputs = InputsOf(argv[i]);
        if (inputs.empty()) {
            std::fprintf(stderr, "%s: no input there\n", argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs) {
            if (!Run(*target, input)) {
                std::fprintf(stderr, "%s: cannot be read\n", input.string().c_str());
                return 1;
            }
            ++runs;
        }
    }
    std::printf("%zu inputs ran\n", runs);
    return 0;
}
