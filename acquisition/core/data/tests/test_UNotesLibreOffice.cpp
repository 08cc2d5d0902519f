// Notes after a stitch and the system's edits as LibreOffice shows them: its HTML conversion of
// the notes before and after, reduced to what a reader sees of lists (kind, number, depth, text)
// and tables (cell text and font). Skipped where LibreOffice is not installed.

#include "acquisition/core/data/UNotes.h"

#include "common/UStreams.h"
#include "platform/RichText.h"
#include "testing/ChildProgram.h"
#include "testing/RichTextSamples.h"
#include "testing/TempHome.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace pellion;

namespace {

// One list item as the reader sees it. Depth is the count of lists open around it, Number is the
// list's running counter (0 in a "ul"), and the defaulted equality lets EXPECT_EQ compare whole
// vectors. The stream operator indents by depth so that a failing comparison prints the outline
// readably.
struct TLoItem {
    std::string Kind;  // "ol" or "ul"
    int Number = 0;    // of an "ol" item
    int Depth = 0;     // 1: a list of the text's own
    std::string Text;
    friend bool operator==(const TLoItem&, const TLoItem&) = default;
    friend std::ostream& operator<<(std::ostream& Out, const TLoItem& Item) {
        return Out << std::string(std::size_t(Item.Depth) * 2, ' ') << Item.Kind << " " << Item.Number << " " << Item.Text;
    }
};

// One table cell: its collapsed text and the font face in force where its first text appears.
struct TLoCell {
    std::string Text;
    std::string Font;
    friend bool operator==(const TLoCell&, const TLoCell&) = default;
    friend std::ostream& operator<<(std::ostream& Out, const TLoCell& Cell) { return Out << Cell.Text << " in " << Cell.Font; }
};

struct TLoShown {
    std::vector<TLoItem> Items;
    std::vector<TLoCell> Cells;
};

// Turns every run of spaces, tabs and line breaks into a single space and drops leading and
// trailing ones, so "  a\n\n b " becomes "a b". Text that is only whitespace gives an empty
// string, which the caller skips.
std::string Collapsed(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space && (out.empty() || out.back() == ' '))
            continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Finds Name="value" anywhere in a tag's attribute text and returns the quoted value, or an empty
// string when no such attribute is present.
std::string Attribute(const std::string& Attributes, const std::string& Name) {
    std::smatch match;
    const std::regex pattern(Name + "=\"([^\"]*)\"");
    return std::regex_search(Attributes, match, pattern) ? match[1].str() : std::string();
}

// The lists and table cells of LibreOffice's HTML, in the order it shows them.
TLoShown ShownInHtml(const std::string& Html) {
    TLoShown shown;
    // An open list. Next is the number its next "li" will take, so an "ol" keeps counting after a
    // nested list closes.
    struct TList {
        std::string Kind;
        int Next = 1;
    };
    std::vector<TList> lists;
    // Starts with an empty face so back() always has a value; closing tags never pop this first
    // entry.
    std::vector<std::string> fonts{""};  // the face in force, innermost last
    // These point into shown's vectors and are re-aimed right after each push, so a reallocation
    // never leaves them pointing at a moved element.
    TLoItem* item = nullptr;
    TLoCell* cell = nullptr;
    bool cellFontSeen = false;
    // Scanning starts at the body so that text in the head (title, style) is never taken for list
    // or cell text.
    const std::size_t body = Html.find("<body");
    const std::regex tag("<(/?)([a-zA-Z0-9]+)([^>]*)>");
    std::size_t at = body == std::string::npos ? 0 : body;
    for (std::sregex_iterator it(Html.begin() + std::ptrdiff_t(at), Html.end(), tag), end; it != end; ++it) {
        const std::smatch& match = *it;
        // The text between the previous tag and this one, which belongs to whatever item or cell
        // is still open.
        const std::string text = Collapsed(match.prefix().str());
        if (!text.empty()) {
            // A cell takes precedence over an item, so a list inside a table cell adds its text to
            // the cell only. The cell's font is fixed at its first non-empty text, not at its
            // opening tag.
            if (cell != nullptr) {
                if (!cellFontSeen)
                    cell->Font = fonts.back();
                cellFontSeen = true;
                cell->Text += (cell->Text.empty() ? "" : " ") + text;
            } else if (item != nullptr) {
                item->Text += (item->Text.empty() ? "" : " ") + text;
            }
        }
        const bool closing = match[1] == "/";
        const std::string name = match[2];
        const std::string attributes = match[3];
        if (name == "ol" || name == "ul") {
            // Opening or closing a list ends the current item, so text after a nested list is not
            // appended to the outer item.
            item = nullptr;
            if (closing && !lists.empty())
                lists.pop_back();
            else if (!closing)
                lists.push_back({name, attributes.empty() || Attribute(attributes, "start").empty()
                                           ? 1
                                           : std::stoi(Attribute(attributes, "start"))});
        } else if (name == "li" && !closing && !lists.empty()) {
            // Depth is the number of open lists, so a top-level item has depth 1. The
            // post-increment hands out 1, 2, … in order within one "ol".
            TLoItem added{lists.back().Kind, lists.back().Kind == "ol" ? lists.back().Next++ : 0, int(lists.size()), {}};
            shown.Items.push_back(added);
            item = &shown.Items.back();
        } else if (name == "td") {
            if (!closing) {
                shown.Cells.emplace_back();
                cell = &shown.Cells.back();
                cellFontSeen = false;
            } else {
                cell = nullptr;
            }
        } else if (name == "font") {
            if (closing && fonts.size() > 1) {
                fonts.pop_back();
            } else if (!closing) {
                const std::string face = Attribute(attributes, "face");
                // Keeps only the first family of a list such as "Arial, sans-serif" → "Arial". A
                // font tag without a face repeats the outer face, so every closing tag still pops
                // exactly one entry.
                fonts.push_back(face.empty() ? fonts.back() : face.substr(0, face.find(',')));
            }
        }
    }
    return shown;
}

template <class T>
std::vector<T> Joined(std::vector<T> First, const std::vector<T>& Second) {
    First.insert(First.end(), Second.begin(), Second.end());
    return First;
}

bool LibreOfficeInstalled() {
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty, which makes the search find nothing and the test skip.
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && std::filesystem::exists(std::filesystem::path(folder) / "soffice"))
            return true;
    return false;
}

// Notes as a data file gives them.
void LoadNotes(TNotes& Notes, const std::string& Rtf) {
    TMemoryStream stream;
    // The RTF is written as a notes block and the stream is rewound before reading; without
    // SetPosition(0), ReadFromStream would start at the end.
    WriteNotesBlock(SplitTextLines(Rtf), stream, 0);
    stream.SetPosition(0);
    Notes.ReadFromStream(stream);
}

// A file of notes LibreOffice converts, and what it should show compared with the others'.
struct TLoCase {
    std::string Name;
    std::string Rtf;
    std::vector<std::string> Expected;  // the cases whose lists and cells it shows, one after another
};

} // namespace

TEST(NotesInLibreOffice, StitchesAndEditsShowTheListsAndTablesOfTheNotesTheyJoin) {
    if (!LibreOfficeInstalled())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    TUserLocale locale('.');
    namespace s = pellion::testing;
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"nested", s::LibreOfficeNestedList},     {"libreoffice", s::LibreOfficeNumberedList},
        {"word", s::WordNumberedList},            {"richedit", s::RichEditNumberedList},
        {"table", s::LibreOfficeTableNotes},      {"symbol", s::SymbolFontNotes}};
    // Loads both RTFs, stitches the second onto the first under the two headings, and returns the
    // notes' lines joined back into one text.
    auto stitched = [](const std::string& First, const std::string& Second) {
        TNotes notes;
        LoadNotes(notes, First);
        TNotes other;
        LoadNotes(other, Second);
        notes.StitchNotes("Notes from a.pld", other, "Notes from b.pld");
        return JoinTextLines(notes.Strings());
    };
    auto edited = [](const std::string& Rtf, const std::function<void(TNotes&)>& Edit) {
        TNotes notes;
        LoadNotes(notes, Rtf);
        Edit(notes);
        return JoinTextLines(notes.Strings());
    };
    std::vector<TLoCase> cases;
    // Each sample converted on its own is the baseline that the stitched and edited cases are
    // compared with.
    for (const auto& [name, rtf] : samples)
        cases.push_back({name, rtf, {name}});
    for (const auto& [name, rtf] : samples) {
        cases.push_back({name + "-with-itself", stitched(rtf, rtf), {name, name}});
        // Symbol stitched with itself is already covered by "symbol-with-itself", which would
        // otherwise produce a second case with the same content.
        if (name != "symbol")
            cases.push_back({"symbol-with-" + name, stitched(s::SymbolFontNotes, rtf), {"symbol", name}});
        // Edits that add no lists or tables must leave what LibreOffice shows of lists and cells
        // exactly as in the untouched sample.
        cases.push_back({name + "-trigger", edited(rtf, [](TNotes& N) { N.AddTriggerTime(1.5); }), {name}});
        // A header of its own line: at the start of an item it would be the item's text.
        cases.push_back({name + "-header", edited(rtf, [](TNotes& N) { N.AddHeader("Run 7\r\n", false); }), {name}});
        cases.push_back({name + "-text", edited(rtf, [](TNotes& N) { N.AddText("\r\nrinsed", -1, {}, 0); }), {name}});
    }

    pellion::testing::TTempFolder folder;
    // The child program is "timeout" with a 240 s limit around soffice. A private profile folder
    // keeps the conversion apart from any LibreOffice profile the user has, and all files are
    // converted in one soffice run into the html folder.
    std::vector<std::string> args = {"240", "soffice", "-env:UserInstallation=file://" + folder.Path("profile"),
                                     "--headless", "--convert-to", "html:HTML (StarWriter)", "--outdir",
                                     folder.Path("html")};
    for (const TLoCase& c : cases) {
        // Written in binary mode so the RTF's line breaks reach LibreOffice unchanged.
        std::ofstream(folder.Path(c.Name + ".rtf"), std::ios::binary) << c.Rtf;
        args.push_back(folder.Path(c.Name + ".rtf"));
    }
    const int status = pellion::testing::RunChildProgram("timeout", args);
    // The status is a wait status. A run stopped by the timeout or a failing soffice ends here
    // before any HTML is read.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "soffice ended with wait status " << status;

    std::map<std::string, TLoShown> shown;
    for (const TLoCase& c : cases) {
        // LibreOffice names each output after its input, so "x.rtf" becomes "html/x.html".
        std::ifstream file(folder.Path("html/" + c.Name + ".html"), std::ios::binary);
        ASSERT_TRUE(file) << c.Name << ": no HTML";
        shown[c.Name] = ShownInHtml(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    // The samples show what they are meant to.
    EXPECT_EQ(shown["nested"].Items, (std::vector<TLoItem>{{"ol", 1, 1, "prepare"}, {"ul", 0, 2, "tube"},
                                                          {"ul", 0, 2, "chip"}, {"ol", 2, 1, "measure"}}));
    EXPECT_EQ(shown["table"].Cells.size(), 2u);
    for (const TLoCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoShown expected;
        // A stitched case expects its parts' items and cells one after another; a single-part case
        // compares a sample with itself.
        for (const std::string& part : c.Expected) {
            expected.Items = Joined(expected.Items, shown[part].Items);
            expected.Cells = Joined(expected.Cells, shown[part].Cells);
        }
        EXPECT_EQ(shown[c.Name].Items, expected.Items);
        EXPECT_EQ(shown[c.Name].Cells, expected.Cells);
    }
}
