#pragma once
// The programs' command line, answered before any window, folder or device is touched: "--help"
// and "--version" print and end the program, an unknown option is refused, and what remains is
// what the program runs with. One parser for PellionPx (which also takes "--simulate" and data
// files) and the fluidics programs (which take no files).
// Thread-safe: reads only its arguments and the build's version.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pellion {

// What a program accepts besides "--help" and "--version".
struct TProgramCommandLine {
    std::string AppName;
    std::string Purpose;           // one line for the help
    bool TakesFiles = false;       // "--simulate" and data files to open (PellionPx)
};

enum class TCommandLineAnswer { caRun, caHelp, caVersion, caRefuse };

struct TParsedCommandLine {
    TCommandLineAnswer Answer = TCommandLineAnswer::caRun;
    bool Simulate = false;
    std::vector<std::string> Files;  // in their order; one that starts with "-" only after "--"
    std::string Refused;             // the first unknown option
};

// "--help" or "--version" anywhere before EndOfOptions wins (the first of them); else the first
// argument before EndOfOptions starting with "-" that is no option of the program is refused;
// else the program runs. Every argument after EndOfOptions is a file. A program that takes no
// files ignores its other arguments.
inline constexpr const char* EndOfOptions = "--";
TParsedCommandLine ParseProgramCommandLine(const TProgramCommandLine& Program, const std::vector<std::string>& Args);

// "<AppName> <major.minor.release.build>" of the running program.
std::string ProgramVersionLine(const std::string& AppName);
std::string ProgramHelpText(const TProgramCommandLine& Program);

inline constexpr int ExitRefusedCommandLine = 2;

// Prints the help or the version to Out, a refusal to Err; the exit code then (0, or
// ExitRefusedCommandLine), nothing when the program is to run.
std::optional<int> AnswerCommandLine(const TProgramCommandLine& Program, const TParsedCommandLine& Parsed,
                                     std::ostream& Out, std::ostream& Err);

// argv[1..argc-1] as texts.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

} // namespace pellion
