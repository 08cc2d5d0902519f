#pragma once
// The LabJack U12 driver library, bound by name when it is installed in the program's library
// folder. Nothing in the program calls it; a missing library is silent.
// Not thread-safe: loaded once at start-up.

#include <string>

namespace pellion {

// Loads libljackuw.so from the program's library folder (or AbsolutePath) and looks up its
// functions; true when the library loaded. Missing functions stay null and are not reported.
bool LoadLabJackLibrary();
bool LoadLabJackLibrary(const std::string& AbsolutePath);
bool LabJackLibraryLoaded();
// The address bound for one of the library's functions, null when not bound.
void* LabJackFunction(const std::string& Name);

} // namespace pellion
