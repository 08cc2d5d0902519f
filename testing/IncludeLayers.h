#pragma once
// The layering of the source tree, checked on its #include "…" lines and on the libraries its
// CMake files link: a folder uses only its own layer and those below it. From the bottom: rtl, platform, then common and beside it
// instrument_link, acquisition/core, fluidics, the Qt layers common/ui, fluidics/ui,
// acquisition/ui, the programs (fluidics_apps), and on top testing, bench and fuzz.
// Paths are relative to the source root, with "/".

#include <optional>
#include <string>
#include <vector>

namespace pellion::testing {

struct TIncludeViolation {
    std::string File;      // the including file (or CMake file)
    int Line = 0;          // 1-based
    std::string Included;  // as resolved against the source root (or the library linked)
    std::string Reason;
};

// Why From may not include Included, or nothing when it may.
std::optional<std::string> CheckInclude(const std::string& From, const std::string& Included);

// Every quoted include of every source file under Root. An include that names no file of the
// tree (a generated header) is not judged.
std::vector<TIncludeViolation> CheckIncludesOfTree(const std::string& Root);

// Every library of ours (made by pellion_library) that a library or program of the tree links
// (pellion_library's LIBS, target_link_libraries), judged as an include of its folder would be.
// Test programs (targets "*_tests", pellion_tests) link what their tests include and are left out.
std::vector<TIncludeViolation> CheckLinksOfTree(const std::string& Root);

} // namespace pellion::testing
