#pragma once
// Paths of the source and build trees that a test program needs: the build's own libraries,
// stand-ins and the source tree. Their table is one small generated unit per program
// (pellion_build_paths in cmake/PellionTargets.cmake), so no other unit's compile command
// carries an absolute path, and a clone in another folder reuses the compiler cache. The
// lookup (testing/paths/TestPaths.cpp, a folder of its own so that the testing library does not
// take it too) is compiled once per tree and linked into each program.

namespace pellion::testing {

// The path the build gave under Name. A name the build never gave ends the program with a
// message: no test can run on a path that does not exist.
const char* TestPath(const char* Name);

// The generated table: each name with its path relative to the program's own folder, so the
// program's bytes do not depend on where the tree was cloned.
struct TTestPathEntry {
    const char* Name;
    const char* Relative;
};
extern const TTestPathEntry TestPathTable[];
extern const unsigned TestPathCount;
extern const char* const TestPathProgram;  // the program's target, for messages

} // namespace pellion::testing
