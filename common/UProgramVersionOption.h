#pragma once
// The programs' "--version" argument: answered before any window, folder or device is touched,
// so that an installation (or a package test) can ask a program its version anywhere.
// Thread-safe: reads only its arguments and the build's version.

#include <ostream>
#include <string>

namespace pellion {

// "<AppName> <major.minor.release.build>" of the running program.
std::string ProgramVersionLine(const std::string& AppName);

// True, with the version line written to Out, when one of argv[1..argc-1] is "--version";
// the program then ends with exit code 0.
bool PrintVersionIfAsked(int argc, const char* const* argv, const std::string& AppName, std::ostream& Out);

} // namespace pellion
