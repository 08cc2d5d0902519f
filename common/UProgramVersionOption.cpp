/*
 * Answers "--version" by writing the program name and its full version string to Out.
 */
#include "common/UProgramVersionOption.h"

#include "common/UCmnUtil.h"

#include <string_view>

namespace pellion {

std::string ProgramVersionLine(const std::string& AppName) { return AppName + " " + GetAppVersionStrFull(); }

// Stops at the first "--version" and skips null argv entries; a "--" before it does not end the
// search.
bool PrintVersionIfAsked(int argc, const char* const* argv, const std::string& AppName, std::ostream& Out) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::string_view(argv[i]) == "--version") {
            Out << ProgramVersionLine(AppName) << '\n';
            Out.flush();
            return true;
        }
    }
    return false;
}

} // namespace pellion
