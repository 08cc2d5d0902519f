/*
 * Turns argv into a parsed command line and answers the help, version and refusal cases before the
 * program starts. Parsing runs two passes over the arguments, both bounded by the first "--".
 * ProgramHelpText and ProgramVersionLine build the texts that AnswerCommandLine prints.
 */
#include "common/UProgramCommandLine.h"

#include "common/UCmnUtil.h"

#include <algorithm>

namespace pellion {

// Options end at the first "--" (the GNU convention): what follows is never an option, so a
// file whose name begins with "-" can be named as it stands.
TParsedCommandLine ParseProgramCommandLine(const TProgramCommandLine& Program, const std::vector<std::string>& Args) {
    TParsedCommandLine parsed;
    // Only the first "--" ends the options; any later "--" is an ordinary argument.
    const auto optionsEnd = std::find(Args.begin(), Args.end(), std::string(EndOfOptions));
    // The help and version requests are looked for before anything is refused, so "-x --help"
    // still prints the help.
    for (auto arg = Args.begin(); arg != optionsEnd; ++arg) {
        if (*arg == "--help" || *arg == "--version") {
            parsed.Answer = *arg == "--help" ? TCommandLineAnswer::caHelp : TCommandLineAnswer::caVersion;
            return parsed;
        }
    }
    for (auto it = Args.begin(); it != Args.end(); ++it) {
        const std::string& arg = *it;
        const bool option = it < optionsEnd && !arg.empty() && arg[0] == '-';
        // This skips the separating "--" itself; with ["a", "--", "-b", "--"] the Files are "a",
        // "-b" and "--".
        if (it == optionsEnd) {
            continue;
        } else if (option && Program.TakesFiles && arg == "--simulate") {
            parsed.Simulate = true;
        } else if (option) {
            // Never opened as a file: a mistyped option would otherwise start a search for a
            // real instrument with a file name that cannot exist.
            parsed.Answer = TCommandLineAnswer::caRefuse;
            parsed.Refused = arg;
            // Whatever was collected before the refusal is dropped, so a refused line never runs
            // with partial settings.
            parsed.Simulate = false;
            parsed.Files.clear();
            return parsed;
        } else if (Program.TakesFiles) {
            parsed.Files.push_back(arg);
        }
    }
    return parsed;
}

std::string ProgramVersionLine(const std::string& AppName) { return AppName + " " + GetAppVersionStrFull(); }

std::string ProgramHelpText(const TProgramCommandLine& Program) {
    const std::string& name = Program.AppName;
    std::string text = "Usage: " + name + (Program.TakesFiles ? " [--simulate] [FILE.pld ...]\n" : "\n");
    text += "       " + name + " --help | --version\n\n" + Program.Purpose + "\n\n";
    if (Program.TakesFiles) {
        text += "  FILE.pld    a data file to open; a running " + name + " opens it instead\n"
                "  --simulate  measure with the simulated instrument instead of looking for a real one\n"
                "  --          end of the options: every argument after it is a file, even one that\n"
                "              begins with \"-\"\n";
    } else {
        text += "  --          end of the options: the arguments after it are not read\n";
    }
    text += "  --version   print the program's version and exit\n"
            "  --help      print this help and exit\n";
    return text;
}

std::optional<int> AnswerCommandLine(const TProgramCommandLine& Program, const TParsedCommandLine& Parsed,
                                     std::ostream& Out, std::ostream& Err) {
    switch (Parsed.Answer) {
    case TCommandLineAnswer::caRun:
        return std::nullopt;
    case TCommandLineAnswer::caHelp:
        Out << ProgramHelpText(Program);
        Out.flush();
        return 0;
    case TCommandLineAnswer::caVersion:
        Out << ProgramVersionLine(Program.AppName) << '\n';
        Out.flush();
        return 0;
    case TCommandLineAnswer::caRefuse:
        Err << Program.AppName << ": unknown option \"" << Parsed.Refused << "\"\nTry \"" << Program.AppName
            << " --help\" for the options.\n";
        Err.flush();
        return ExitRefusedCommandLine;
    }
    // Reached only for a value outside the enumerators, which is treated as a run.
    return std::nullopt;
}

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // Starts at 1 to skip the program's own name, and skips null entries.
    for (int i = 1; i < argc; ++i)
        if (argv[i])
            args.emplace_back(argv[i]);
    return args;
}

} // namespace pellion
