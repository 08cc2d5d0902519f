/*
 * Checks the shared command-line handling through two program descriptions that differ in their
 * third constructor argument. ParseProgramCommandLine turns the arguments after argv[0] into a
 * TParsedCommandLine: one answer (run, help, version or refuse), the simulate flag, the kept file
 * names and the first refused argument. AnswerCommandLine then acts on that result. It writes help
 * or the version to the output stream, or a refusal to the error stream, and returns the exit
 * code, or no code when the program should go on and run. ProgramArguments, ProgramHelpText and
 * ProgramVersionLine are also checked on their own.
 */
#include "common/UProgramCommandLine.h"

#include "PellionVersion.h"

#include <gtest/gtest.h>

#include <optional>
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

// The cases show what the flag means: the description built with true accepts --simulate and keeps
// file names, while the one built with false refuses --simulate and keeps no files.
const TProgramCommandLine PellionPx{"PellionPx", "The QCM-D acquisition program.", true};
const TProgramCommandLine Sampliq{"Sampliq", "Automated liquid-handling programs.", false};

// One row of the parse table: the program, its arguments, and the four fields the parse must
// return; Refused stays empty unless the answer is a refusal.
struct TCase {
    const TProgramCommandLine* Program;
    std::vector<std::string> Args;  // after the program's own name
    TCommandLineAnswer Answer;
    bool Simulate;
    std::vector<std::string> Files;
    std::string Refused;
};

// Short aliases keep each table row on a single line.
constexpr auto Runs = TCommandLineAnswer::caRun;
constexpr auto Help = TCommandLineAnswer::caHelp;
constexpr auto Version = TCommandLineAnswer::caVersion;
constexpr auto Refuse = TCommandLineAnswer::caRefuse;

} // namespace

TEST(ProgramCommandLine, OptionsFilesAndRefusalsOfEachProgram) {
    // The rows show the rules together: the first of --help or --version decides, even after an
    // unknown option. Otherwise the first unknown argument is refused and no files are kept. After
    // "--" everything is a file. A program that takes no files keeps none, even after "--".
    const TCase cases[] = {
        {&PellionPx, {}, Runs, false, {}, ""},
        {&PellionPx, {"--simulate"}, Runs, true, {}, ""},
        {&PellionPx, {"/d/a.pld", "--simulate", "/d/b c.pld"}, Runs, true, {"/d/a.pld", "/d/b c.pld"}, ""},
        {&PellionPx, {"--help"}, Help, false, {}, ""},
        {&PellionPx, {"/d/a.pld", "--help"}, Help, false, {}, ""},
        {&PellionPx, {"--bogus", "--help"}, Help, false, {}, ""},  // asking for help is never refused
        {&PellionPx, {"--version"}, Version, false, {}, ""},
        {&PellionPx, {"data.pld", "--version"}, Version, false, {}, ""},
        {&PellionPx, {"--version", "--help"}, Version, false, {}, ""},  // the first of the two
        {&PellionPx, {"-h"}, Refuse, false, {}, "-h"},
        {&PellionPx, {"-version"}, Refuse, false, {}, "-version"},
        {&PellionPx, {"--versions"}, Refuse, false, {}, "--versions"},
        {&PellionPx, {"--Version"}, Refuse, false, {}, "--Version"},
        {&PellionPx, {"--simulate=yes"}, Refuse, false, {}, "--simulate=yes"},
        {&PellionPx, {"-"}, Refuse, false, {}, "-"},
        {&PellionPx, {"a.pld", "--bogus", "-x"}, Refuse, false, {}, "--bogus"},  // the first, and no file kept
        {&PellionPx, {"version"}, Runs, false, {"version"}, ""},  // a file name like any other
        // "--" ends the options: what follows is a file, whatever it begins with.
        {&PellionPx, {"--", "-file.pld"}, Runs, false, {"-file.pld"}, ""},
        {&PellionPx, {"--simulate", "a.pld", "--", "--help", "--", "-"}, Runs, true, {"a.pld", "--help", "--", "-"}, ""},
        {&PellionPx, {"--", "--version"}, Runs, false, {"--version"}, ""},
        {&PellionPx, {"--"}, Runs, false, {}, ""},
        {&PellionPx, {"-x", "--", "a.pld"}, Refuse, false, {}, "-x"},  // before it, options as always
        {&PellionPx, {"--", "a.pld", "--help"}, Runs, false, {"a.pld", "--help"}, ""},
        {&Sampliq, {"--", "-style", "--help"}, Runs, false, {}, ""},
        {&Sampliq, {}, Runs, false, {}, ""},
        {&Sampliq, {"--help"}, Help, false, {}, ""},
        {&Sampliq, {"--version"}, Version, false, {}, ""},
        {&Sampliq, {"--simulate"}, Refuse, false, {}, "--simulate"},  // only PellionPx simulates
        {&Sampliq, {"-style", "fusion"}, Refuse, false, {}, "-style"},
        {&Sampliq, {"program.apg"}, Runs, false, {}, ""},  // takes no files: left alone as before
    };
    for (const TCase& c : cases) {
        // All rows share one body, so the trace labels each failure with the program name and its
        // arguments.
        SCOPED_TRACE(c.Program->AppName + " " + ::testing::PrintToString(c.Args));
        // The arguments passed already exclude the program's own name.
        const TParsedCommandLine p = ParseProgramCommandLine(*c.Program, c.Args);
        EXPECT_EQ(p.Answer, c.Answer);
        EXPECT_EQ(p.Simulate, c.Simulate);
        EXPECT_EQ(p.Files, c.Files);
        EXPECT_EQ(p.Refused, c.Refused);
    }
}

TEST(ProgramCommandLine, AnswersOnTheRightStreamWithTheExitCode) {
    // An empty Exit means the program is not answered and should carry on running; Out and Err are
    // the exact texts expected on each stream.
    struct TAnswerCase {
        const TProgramCommandLine* Program;
        std::vector<std::string> Args;
        std::optional<int> Exit;
        std::string Out;
        std::string Err;
    };
    // The refusal row fixes the error format: the program name, the quoted option, then a line
    // pointing to that program's --help.
    const TAnswerCase cases[] = {
        {&PellionPx, {"a.pld"}, std::nullopt, "", ""},
        {&PellionPx, {"--version"}, 0, "PellionPx " + BuildVersion() + "\n", ""},
        {&Sampliq, {"--version"}, 0, "Sampliq " + BuildVersion() + "\n", ""},
        {&PellionPx, {"--help"}, 0, ProgramHelpText(PellionPx), ""},
        {&Sampliq, {"--bogus"}, ExitRefusedCommandLine, "",
         "Sampliq: unknown option \"--bogus\"\nTry \"Sampliq --help\" for the options.\n"},
    };
    for (const TAnswerCase& c : cases) {
        SCOPED_TRACE(c.Program->AppName + " " + ::testing::PrintToString(c.Args));
        // Separate streams let the test prove that help and version go to the output and a refusal
        // goes only to the error stream.
        std::ostringstream out, err;
        // The parse result is passed straight in, so a change in parsing also shows up here.
        EXPECT_EQ(AnswerCommandLine(*c.Program, ParseProgramCommandLine(*c.Program, c.Args), out, err), c.Exit);
        EXPECT_EQ(out.str(), c.Out);
        EXPECT_EQ(err.str(), c.Err);
    }
}

TEST(ProgramCommandLine, HelpNamesEveryOptionOfTheProgramAndNoOther) {
    const std::string px = ProgramHelpText(PellionPx);
    // The last text, a new line, two spaces and a bare "--", must appear in every program's help,
    // as the Sampliq check below also requires.
    for (const char* option : {"--simulate", "--version", "--help", "FILE.pld", "Usage: PellionPx", "\n  --  "})
        EXPECT_NE(px.find(option), std::string::npos) << option;
    const std::string sampliq = ProgramHelpText(Sampliq);
    EXPECT_NE(sampliq.find("\n  --  "), std::string::npos);
    // A program that refuses --simulate and keeps no files must not mention either in its help.
    EXPECT_EQ(sampliq.find("--simulate"), std::string::npos);
    EXPECT_EQ(sampliq.find("FILE"), std::string::npos);
    EXPECT_NE(sampliq.find("Automated liquid-handling programs."), std::string::npos);
}

// The line has no trailing newline; the answer test above shows that the printed form ends with
// one.
TEST(ProgramCommandLine, TheVersionLineNamesTheProgramAndTheFullVersion) {
    EXPECT_EQ(ProgramVersionLine("Flowdeck"), "Flowdeck " + BuildVersion());
    EXPECT_EQ(ProgramVersionLine("PellionPx"), "PellionPx " + BuildVersion());
}

TEST(ProgramCommandLine, ArgumentsAfterTheProgramName) {
    const char* argv[] = {"--version", "a b", "--help", nullptr};  // argv[0] is the program, never an option
    // A count of 3 takes only elements 1 and 2; the null terminator is never reached.
    EXPECT_EQ(ProgramArguments(3, argv), (std::vector<std::string>{"a b", "--help"}));
    // A count of 1 means there is nothing after the program name.
    EXPECT_TRUE(ProgramArguments(1, argv).empty());
}
