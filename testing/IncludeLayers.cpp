#include "testing/IncludeLayers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace pellion::testing {

namespace {

namespace fs = std::filesystem;

struct TLayer {
    std::string_view Folder;
    int Rank;  // a layer includes only lower ranks and itself; equal ranks are side by side
};

constexpr int TopRank = 27;  // testing and above: may include every layer

// The core's rooms are layers of their own: the root's shared vocabulary, then the instrument,
// the plot series, what a measurement holds, and the capture pipeline on top. The program's logic
// and its windows stand in rooms of the same names, one floor apart: what a user works with, from
// the small dialogs up to the main window; the measurement setup and the service window side by
// side, and the chart widget under every window.
constexpr std::array<TLayer, 33> Layers{{
    {"rtl", 0},
    {"platform", 1},
    {"common", 2},
    {"instrument_link", 2},
    {"acquisition/core", 3},
    {"acquisition/core/instrument", 4},
    {"acquisition/core/series", 5},
    {"acquisition/core/data", 6},
    {"acquisition/core/capture", 7},
    {"fluidics", 8},
    {"acquisition/control", 9},
    {"acquisition/control/dialogs", 10},
    {"acquisition/control/datawindow", 11},
    {"acquisition/control/setup", 12},
    {"acquisition/control/service", 12},
    {"acquisition/control/controllers", 13},
    {"acquisition/control/reports", 14},
    {"acquisition/control/mainpx", 15},
    {"common/ui", 16},
    {"fluidics/ui", 17},
    {"acquisition/ui", 18},
    {"acquisition/ui/chart", 19},
    {"acquisition/ui/dialogs", 20},
    {"acquisition/ui/datawindow", 21},
    {"acquisition/ui/setup", 22},
    {"acquisition/ui/service", 22},
    {"acquisition/ui/controllers", 23},
    {"acquisition/ui/reports", 24},
    {"acquisition/ui/mainpx", 25},
    {"fluidics_apps", 26},
    {"testing", TopRank},
    {"bench", TopRank + 1},
    {"fuzz", TopRank + 1},
}};

// Qt belongs to the windows (any folder named ui), the programs and what sits on top; the logic
// below them is tested headless.
constexpr std::array<std::string_view, 4> QtFolders{"fluidics_apps", "testing", "bench", "fuzz"};

// The program binds the link library at run time: below the top it sees only the public C
// header and the wire records, and its tests also the test stand's control header.
constexpr std::string_view LinkFolder = "instrument_link";
constexpr std::array<std::string_view, 2> LinkPublicHeaders{"instrument_link/kslnk01.h",
                                                             "instrument_link/InstrWireRecords.h"};
constexpr std::string_view LinkTestStandHeader = "instrument_link/driver/sim/kslnk01_sim.h";

// Layers a folder's tests may use beyond its own, because its test program links them.
struct TTestExtra {
    std::string_view Folder;
    std::string_view Uses;
};
constexpr std::array<TTestExtra, 1> TestExtras{{{"instrument_link", "common"}}};

bool IsBelowFolder(std::string_view Path, std::string_view Folder) {
    return Path.size() > Folder.size() && Path.substr(0, Folder.size()) == Folder && Path[Folder.size()] == '/';
}

// The deepest layer folder that holds Path: common/ui/X.h is in common/ui, not in common.
const TLayer* LayerOf(std::string_view Path) {
    const TLayer* found = nullptr;
    for (const TLayer& layer : Layers)
        if (IsBelowFolder(Path, layer.Folder) && (!found || layer.Folder.size() > found->Folder.size()))
            found = &layer;
    return found;
}

bool IsTestFile(std::string_view Path) {
    return Path.substr(0, 6) == "tests/" || Path.find("/tests/") != std::string_view::npos;
}

bool TestMayUse(const TLayer& From, const TLayer& To) {
    for (const TTestExtra& extra : TestExtras)
        if (extra.Folder == From.Folder && extra.Uses == To.Folder)
            return true;
    return To.Folder == "testing";
}

bool IsLinkPublicHeader(std::string_view Included, bool FromTest) {
    for (std::string_view header : LinkPublicHeaders)
        if (Included == header)
            return true;
    return FromTest && Included == LinkTestStandHeader;
}

std::string Name(const TLayer& Layer) { return std::string(Layer.Folder); }

// Every file below Root but in hidden folders and build trees (named build*, or any folder that
// CMake configured, whatever a developer called it).
template <class F>
void ForEachFile(const fs::path& Root, F Visit) {
    for (auto it = fs::recursive_directory_iterator(Root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory() &&
            (leaf.starts_with(".") || leaf.starts_with("build") || fs::exists(it->path() / "CMakeCache.txt")))
            it.disable_recursion_pending();
        else if (it->is_regular_file())
            Visit(it->path());
    }
}

struct TCMakeCall {
    std::string File;
    int Line = 0;
    std::string Command;  // pellion_library, pellion_tests or target_link_libraries
    std::string Target;
    std::vector<std::string> Libraries;
};

struct TIncludeLine {
    std::string Name;
    bool Angled = false;  // <name> rather than "name"
};

// The name in `#include "name"` or `#include <name>`, spaces allowed around the "#".
std::optional<TIncludeLine> IncludeOfLine(std::string_view Line) {
    auto skipSpace = [&Line] {
        while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t'))
            Line.remove_prefix(1);
    };
    skipSpace();
    if (!Line.starts_with('#'))
        return std::nullopt;
    Line.remove_prefix(1);
    skipSpace();
    if (!Line.starts_with("include"))
        return std::nullopt;
    Line.remove_prefix(7);
    skipSpace();
    if (Line.empty() || (Line.front() != '"' && Line.front() != '<'))
        return std::nullopt;
    const bool angled = Line.front() == '<';
    const std::size_t end = Line.find(angled ? '>' : '"', 1);
    if (end == std::string_view::npos || end == 1)
        return std::nullopt;
    return TIncludeLine{std::string(Line.substr(1, end - 1)), angled};
}

// Qt's class headers (<QWidget>), module headers (<QtCore/QTimer>) and the chart widget's.
bool IsQtHeader(std::string_view Name) {
    if (Name.starts_with("Qt"))
        return true;
    if (Name.size() > 1 && Name[0] == 'Q' && std::isupper(static_cast<unsigned char>(Name[1])))
        return true;
    return Name == "qcustomplot.h";
}

bool IsInUiFolder(std::string_view Path) {
    return Path.starts_with("ui/") || Path.find("/ui/") != std::string_view::npos;
}

bool IsNameChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

// Where Command( is called in Text at or after From, or npos; the offset is that of the "(".
std::size_t FindCall(const std::string& Text, std::string_view Command, std::size_t From) {
    for (std::size_t at = Text.find(Command, From); at != std::string::npos; at = Text.find(Command, at + 1)) {
        if (at > 0 && IsNameChar(Text[at - 1]))
            continue;
        std::size_t open = at + Command.size();
        while (open < Text.size() && std::isspace(static_cast<unsigned char>(Text[open])))
            ++open;
        if (open < Text.size() && Text[open] == '(')
            return open;
    }
    return std::string::npos;
}

using TCMakeVariables = std::map<std::string, std::string>;

// The words of the call that opens at Open in Text (up to the first ")").
std::vector<std::string> CallWords(const std::string& Text, std::size_t Open) {
    const std::size_t close = Text.find(')', Open);
    std::istringstream in(Text.substr(Open + 1, close == std::string::npos ? std::string::npos : close - Open - 1));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The file's set(NAME values...) calls, each value list joined by ";" as CMake keeps it.
TCMakeVariables ReadVariables(const std::string& Text) {
    TCMakeVariables variables;
    for (std::size_t open = FindCall(Text, "set", 0); open != std::string::npos; open = FindCall(Text, "set", open)) {
        std::vector<std::string> words = CallWords(Text, open);
        if (words.empty())
            continue;
        std::string value;
        for (std::size_t i = 1; i < words.size(); ++i)
            value += (i > 1 ? ";" : "") + words[i];
        variables[words[0]] = value;
    }
    return variables;
}

// The library names in one word of a link call: variables of the file put in (a few levels
// deep), then generator expressions ($<LINK_ONLY:x>, $<$<BOOL:..>:x>) taken apart, so that a
// library named through either is still seen. Names that are not ours are dropped later.
std::vector<std::string> LibrariesOfWord(std::string Word, const TCMakeVariables& Variables) {
    for (int depth = 0; depth < 4; ++depth) {
        const std::size_t open = Word.find("${");
        if (open == std::string::npos)
            break;
        const std::size_t close = Word.find('}', open);
        if (close == std::string::npos)
            break;
        auto found = Variables.find(Word.substr(open + 2, close - open - 2));
        Word.replace(open, close - open + 1, found == Variables.end() ? std::string() : found->second);
    }
    for (char& c : Word)
        if (c == '$' || c == '<' || c == '>' || c == ':' || c == ',' || c == ';')
            c = ' ';
    std::istringstream in(Word);
    std::vector<std::string> names;
    for (std::string name; in >> name;)
        names.push_back(name);
    return names;
}

// The calls that link libraries, with comments dropped. Our CMake files put no parenthesis
// inside these calls, so a call ends at the first ")".
void ReadLinkCalls(const fs::path& Path, const std::string& File, std::vector<TCMakeCall>& Calls) {
    std::ifstream in(Path);
    std::string text, line;
    std::vector<int> lineOfOffset;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        text += line + "\n";
        lineOfOffset.resize(text.size(), number);
    }
    const TCMakeVariables variables = ReadVariables(text);
    for (std::string_view command : {"pellion_library", "pellion_tests", "target_link_libraries"}) {
        for (std::size_t open = FindCall(text, command, 0); open != std::string::npos;
             open = FindCall(text, command, open)) {
            if (text.find(')', open) == std::string::npos)
                break;
            const std::vector<std::string> words = CallWords(text, open);
            if (words.empty())
                continue;
            TCMakeCall call{File, lineOfOffset[open], std::string(command), words[0], {}};
            bool libraries = command == "target_link_libraries";
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string& word = words[i];
                if (word == "LIBS")
                    libraries = true;
                else if (libraries && word != "PUBLIC" && word != "PRIVATE" && word != "INTERFACE")
                    for (std::string& library : LibrariesOfWord(word, variables))
                        call.Libraries.push_back(std::move(library));
            }
            Calls.push_back(std::move(call));
        }
    }
}

} // namespace

std::optional<std::string> CheckInclude(const std::string& From, const std::string& Included) {
    const TLayer* from = LayerOf(From);
    if (!from)
        return "the including file is in no layer";
    const TLayer* to = LayerOf(Included);
    if (!to)
        return "the included file is in no layer";
    const bool fromTest = IsTestFile(From);
    if (IsTestFile(Included) && !fromTest)
        return "code outside the tests includes a test file";
    if (from == to)
        return std::nullopt;
    if (fromTest && TestMayUse(*from, *to))
        return std::nullopt;
    if (to->Rank > from->Rank)
        return "goes up from " + Name(*from) + " to " + Name(*to);
    if (to->Rank == from->Rank)
        return "goes sideways from " + Name(*from) + " to " + Name(*to);
    if (to->Folder == LinkFolder && from->Rank < TopRank && !IsLinkPublicHeader(Included, fromTest))
        return "reaches past the link library's public headers";
    return std::nullopt;
}

std::optional<std::string> CheckSystemInclude(const std::string& From, const std::string& Header) {
    if (!IsQtHeader(Header) || IsInUiFolder(From))
        return std::nullopt;
    for (std::string_view folder : QtFolders)
        if (IsBelowFolder(From, folder))
            return std::nullopt;
    return "includes Qt outside the windows, the programs, the tests' tools, benchmarks and fuzz targets";
}

std::vector<TIncludeViolation> CheckIncludesOfTree(const std::string& Root) {
    static const std::array<std::string_view, 5> sourceExtensions{".h", ".hpp", ".c", ".cc", ".cpp"};
    const fs::path root(Root);
    std::vector<TIncludeViolation> found;
    ForEachFile(root, [&](const fs::path& Path) {
        const std::string ext = Path.extension().string();
        if (std::find(sourceExtensions.begin(), sourceExtensions.end(), ext) == sourceExtensions.end())
            return;
        const std::string from = Path.lexically_relative(root).generic_string();
        std::ifstream in(Path);
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            const std::optional<TIncludeLine> include = IncludeOfLine(text);
            if (!include)
                continue;
            if (std::optional<std::string> reason = CheckSystemInclude(from, include->Name)) {
                found.push_back({from, line, include->Name, *reason});
                continue;
            }
            // Includes name files from the source root, in quotes or angle brackets
            // (<common/X.h> is ours too); a quoted name beside the file is taken as well.
            const fs::path named = include->Name;
            const fs::path beside = (fs::path(from).parent_path() / named).lexically_normal();
            std::string included;
            if (fs::is_regular_file(root / named) && LayerOf(named.lexically_normal().generic_string()))
                included = named.lexically_normal().generic_string();
            else if (!include->Angled && fs::is_regular_file(root / beside))
                included = beside.generic_string();
            else
                continue;
            if (std::optional<std::string> reason = CheckInclude(from, included))
                found.push_back({from, line, included, *reason});
        }
    });
    return found;
}

std::vector<TIncludeViolation> CheckLinksOfTree(const std::string& Root) {
    const fs::path root(Root);
    std::vector<TCMakeCall> calls;
    ForEachFile(root, [&](const fs::path& Path) {
        if (Path.filename() == "CMakeLists.txt")
            ReadLinkCalls(Path, Path.lexically_relative(root).generic_string(), calls);
    });
    std::map<std::string, std::string> libraryFile;  // pellion_x -> the CMake file that makes it
    for (const TCMakeCall& call : calls)
        if (call.Command == "pellion_library")
            libraryFile[call.Target] = call.File;

    std::vector<TIncludeViolation> found;
    for (const TCMakeCall& call : calls) {
        // A test program is judged as its tests' includes are: it may also link the tools in
        // testing/ (and what its folder's tests may use besides).
        const std::string from = call.Target.ends_with("_tests")
                                     ? (fs::path(call.File).parent_path() / "tests" / "CMakeLists.txt").generic_string()
                                     : call.File;
        for (const std::string& library : call.Libraries) {
            auto made = libraryFile.find(library);
            if (made == libraryFile.end())
                continue;  // not one of our layered libraries
            if (std::optional<std::string> reason = CheckInclude(from, made->second))
                found.push_back({call.File, call.Line, library, *reason});
        }
    }
    return found;
}

} // namespace pellion::testing
