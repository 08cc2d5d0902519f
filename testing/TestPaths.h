#pragma once
// Paths of the source and build trees that a test program needs: the build's own libraries,
// stand-ins and the source tree. They are compiled into one small generated unit per program
// (pellion_build_paths in cmake/PellionTargets.cmake), so no other unit's compile command
// carries an absolute path, and a clone in another folder reuses the compiler cache.

namespace pellion::testing {

// The path the build gave under Name. A name the build never gave ends the program with a
// message: no test can run on a path that does not exist.
const char* TestPath(const char* Name);

} // namespace pellion::testing
