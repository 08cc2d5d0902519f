/*
 * Checks PrintVersionIfAsked, which looks for the exact argument "--version" anywhere after
 * argv[0]. When it finds it, it prints the name and build version with a newline to the given
 * stream and returns true; otherwise it writes nothing.
 */
#include "common/UProgramVersionOption.h"

#include "PellionVersion.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace pellion;

namespace {

// The build's one version, spelled out here from its four numbers.
std::string BuildVersion() {
    return std::to_string(PELLION_VERSION_MAJOR) + "." + std::to_string(PELLION_VERSION_MINOR) + "." +
           std::to_string(PELLION_VERSION_RELEASE) + "." + std::to_string(PELLION_VERSION_BUILD);
}

// Asked is whether the version must be printed; only the exact lower-case "--version" counts.
struct TVersionCase {
    std::vector<const char*> Args;  // after the program's own name
    bool Asked;
};

} // namespace

TEST(ProgramVersionOption, AnswersOnlyTheExactArgumentAnywhereAfterTheProgramName) {
    const TVersionCase cases[] = {
        {{}, false},
        {{"--version"}, true},
        {{"data.vtd", "--version"}, true},
        {{"-version"}, false},
        {{"--versions"}, false},
        {{"--Version"}, false},
        {{"version"}, false},
        {{"--simulate"}, false},
    };
    for (const TVersionCase& c : cases) {
        // The program-name slot itself holds "--version" to show that argv[0] is never scanned.
        std::vector<const char*> argv{"--version"};  // argv[0] is the program, never an option
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        // A null terminator, as in a real argv; the count passed below leaves it out.
        argv.push_back(nullptr);
        std::ostringstream out;
        const bool asked = PrintVersionIfAsked(static_cast<int>(argv.size() - 1), argv.data(), "Sampliq", out);
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        EXPECT_EQ(asked, c.Asked);
        // Nothing may be written when the option is absent.
        EXPECT_EQ(out.str(), c.Asked ? "Sampliq " + BuildVersion() + "\n" : std::string());
    }
}

// The line has no trailing newline; PrintVersionIfAsked adds it.
TEST(ProgramVersionOption, TheLineNamesTheProgramAndTheFullVersion) {
    EXPECT_EQ(ProgramVersionLine("Flowdeck"), "Flowdeck " + BuildVersion());
    EXPECT_EQ(ProgramVersionLine("PellionPx"), "PellionPx " + BuildVersion());
}
