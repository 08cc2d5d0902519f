#pragma once
// The layering of the source tree, checked on its #include lines and on the libraries its CMake
// files link: a folder uses only its own layer and those below it. From the bottom: rtl,
// platform, then common and beside it instrument_link; the core's root (acquisition/core) and
// its rooms instrument, series, data and capture, in that order; fluidics; the program's logic
// (acquisition/control: its root, then the rooms dialogs, datawindow, setup and service side by
// side, controllers, reports, mainpx); the Qt layers common/ui, fluidics/ui, acquisition/ui (its
// root, then chart and the same rooms as the logic's, in the same order); the programs
// (fluidics_apps); and on top testing, bench and fuzz. Qt headers appear only in folders named
// ui, the programs, testing, bench and fuzz. Paths are relative to the source root, with "/".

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

// Why From may not include the header <Header> that is not the tree's (Qt's, say), or nothing
// when it may.
std::optional<std::string> CheckSystemInclude(const std::string& From, const std::string& Header);

// Every include of every source file under Root: one that names a file of the tree (quoted, or
// in angle brackets from the source root) by its layer, any one by where Qt may be used. An
// include that names no file of the tree (a generated header) is not judged by layer.
std::vector<TIncludeViolation> CheckIncludesOfTree(const std::string& Root);

// Every library of ours (made by pellion_library) that a library or program of the tree links
// (pellion_library's and pellion_tests' LIBS, target_link_libraries; also when named through a
// variable of the same file or a generator expression), judged as an include of its folder
// would be; a test program ("*_tests") as an include of its folder's tests.
std::vector<TIncludeViolation> CheckLinksOfTree(const std::string& Root);

} // namespace pellion::testing
