// The main of a fuzz target in the test trees: runs LLVMFuzzerTestOneInput once over every file
// of the folders (or the files) named on the command line, so that every target builds with
// the suite and its corpus runs under the sanitizers in CI. A target that breaks an invariant
// aborts; a folder that is missing or holds no input fails, so a corpus cannot vanish unseen.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);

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

bool Run(const fs::path& Input) {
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
    LLVMFuzzerTestOneInput(exact.empty() ? &none : exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder or input file>...\n", argv[0]);
        return 2;
    }
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> inputs = InputsOf(argv[i]);
        if (inputs.empty()) {
            std::fprintf(stderr, "%s: no input there\n", argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs) {
            if (!Run(input)) {
                std::fprintf(stderr, "%s: cannot be read\n", input.string().c_str());
                return 1;
            }
            ++runs;
        }
    }
    std::printf("%zu inputs ran\n", runs);
    return 0;
}
