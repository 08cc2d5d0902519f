/*
 * Maps a name the build recorded to an absolute path beside the running program. The first call
 * resolves every TestPathTable entry against the folder of /proc/self/exe, and later calls only
 * look the name up. An unreadable own location or an unknown name aborts.
 */
#include "testing/TestPaths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pellion::testing {

const char* TestPath(const char* Name)
{
    // Kept in table order, so Index here matches TestPathTable; it is never changed afterwards, so
    // the returned c_str pointers stay valid.
    static const std::vector<std::string> Resolved = [] {
        std::error_code Error;
        const std::filesystem::path Program = std::filesystem::read_symlink("/proc/self/exe", Error);
        if (Error) {
            std::fprintf(stderr, "%s cannot find its own folder: %s\n", TestPathProgram, Error.message().c_str());
            std::abort();
        }
        std::vector<std::string> Out;
        for (unsigned Index = 0; Index < TestPathCount; ++Index) {
            std::string Path = (Program.parent_path() / TestPathTable[Index].Relative).lexically_normal().string();
            // Drops the trailing '/' that lexically_normal keeps for a folder entry, so 'bin/'
            // gives '/x/bin'; a bare '/' stays as it is.
            if (Path.size() > 1 && Path.back() == '/')
                Path.pop_back();
            Out.push_back(std::move(Path));
        }
        return Out;
    }();
    for (unsigned Index = 0; Index < TestPathCount; ++Index)
        if (std::strcmp(TestPathTable[Index].Name, Name) == 0)
            return Resolved[Index].c_str();
    std::fprintf(stderr, "The build gave %s no path named %s\n", TestPathProgram, Name);
    std::abort();
}

} // namespace pellion::testing
