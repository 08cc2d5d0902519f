/*
 * Keeps an INI document in memory as the lines before the first section plus an ordered list of
 * sections, each an ordered list of entries. A map from lower-cased section name to position makes
 * lookup by name fast. Text comes in through SetText, which splits it into lines, and SetStrings,
 * which clears everything and hands each line to ParseLine. It goes out through GetStrings and
 * Text, and UpdateFile writes Text to the file name. An entry with an empty Ident holds a kept
 * line that is not a key, verbatim, and every key lookup skips it.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace pellion {

namespace {

const std::string_view ByteOrderMark = "\xEF\xBB\xBF";

} // namespace

// When ReadWholeFile reports no file, the object stays empty but keeps the name, so a later
// UpdateFile still writes there.
TMemIniFile::TMemIniFile(std::string FileName) : FFileName(std::move(FileName)) {
    std::string text;
    if (ReadWholeFile(FFileName, text))
        SetText(text);
}

// Only the file's first three bytes can be the editor's mark: a mark anywhere else, even at
// the start of the first line behind it, is a character of that line.
void TMemIniFile::SetText(std::string_view Text) {
    if (Text.starts_with(ByteOrderMark))
        Text.remove_prefix(ByteOrderMark.size());
    TStringArray lines;
    while (!Text.empty()) {
        // find gives npos when no newline follows, and the min turns that into the whole rest, so
        // an unended last line is kept. A text ending in "\n" yields no extra empty line: "a\r\nb"
        // gives "a" then "b", and "a\n" gives only "a".
        std::size_t end = std::min(Text.find('\n'), Text.size());
        std::string_view line = Text.substr(0, end);
        // Only one "\r" is dropped, so "x\r\r\n" loads as "x\r"; Text relies on this.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        Text.remove_prefix(std::min(end + 1, Text.size()));
    }
    SetStrings(lines);
}

// Written so that SetText reads every line back as it is: a first line that starts with a mark
// gets one in front, and a line that ends in "\r" one more, as the load drops one of each.
std::string TMemIniFile::Text() const {
    TStringArray lines;
    GetStrings(lines);
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append(line.ends_with('\r') ? "\r\n" : "\n");
    // The mark is only added when the first written line itself starts with one. If GetStrings
    // gives no lines, no mark is added.
    if (text.starts_with(ByteOrderMark))
        text.insert(0, ByteOrderMark);
    return text;
}

// Lower case folds exactly the letters SameText folds: A-Z, nothing beyond ASCII.
const TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& Section) const {
    // EnsureSection and IndexSections build the keys with the same LowerCase, so any spelling of a
    // name finds the one stored position.
    auto it = FSectionIndex.find(LowerCase(Section));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& Section) {
    // The object is non-const in this overload, so the cast drops no constness the object really
    // has.
    return const_cast<TSection*>(std::as_const(*this).FindSection(Section));
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(const TSection& Section, const std::string& Ident) {
    auto it = std::find_if(Section.Entries.begin(), Section.Entries.end(),
                           [&](const TEntry& e) { return !e.Ident.empty() && SameText(e.Ident, Ident); });
    // The pointer points into Entries and is invalidated by any later push_back to that section.
    return it == Section.Entries.end() ? nullptr : &*it;
}

TMemIniFile::TSection& TMemIniFile::EnsureSection(const std::string& Section) {
    if (TSection* existing = FindSection(Section))
        return *existing;
    // The index gets FSections.size() before the push, which is the new section's position. The
    // name keeps the spelling of its first use.
    FSectionIndex.emplace(LowerCase(Section), FSections.size());
    FSections.push_back(TSection{Section, {}});
    // push_back may move every section, so a held TSection pointer is only good until the next new
    // section. ParseLine replaces Current at each section line, so it never holds a stale one.
    return FSections.back();
}

void TMemIniFile::IndexSections() {
    // Rebuilt from scratch because erasing a section shifts the positions of every later one.
    FSectionIndex.clear();
    for (std::size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.emplace(LowerCase(FSections[i].Name), i);
}

void TMemIniFile::AddSection(const std::string& Section) { EnsureSection(Section); }

bool TMemIniFile::SectionExists(const std::string& Section) const { return FindSection(Section) != nullptr; }

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
    const TSection* section = FindSection(Section);
    return section && FindEntry(*section, Ident);
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const {
    const TSection* section = FindSection(Section);
    const TEntry* entry = section ? FindEntry(*section, Ident) : nullptr;
    return entry ? entry->Value : Default;
}

std::int32_t TMemIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                      std::int32_t Default) const {
    std::int32_t value = 0;
    // The missing-key case reads as empty text and goes through the same parse, so Default comes
    // back whenever TryStrToInt rejects the text.
    return TryStrToInt(ReadString(Section, Ident, std::string()), value) ? value : Default;
}

bool TMemIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
    // Default maps to 1 or 0, so an unreadable value returns Default unchanged; any other integer,
    // such as "2" or "-1", is true.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
    TSection& section = EnsureSection(Section);
    // This repeats FindEntry's match but needs a mutable entry, so the key is updated in place and
    // keeps its position.
    for (TEntry& entry : section.Entries)
        if (!entry.Ident.empty() && SameText(entry.Ident, Ident)) {
            entry.Value = Value;
            return;
        }
    // A new key goes after any kept comment lines at the section's end.
    section.Entries.push_back(TEntry{Ident, Value});
}

void TMemIniFile::WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value) {
    WriteString(Section, Ident, IntToStr(Value));
}

void TMemIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TMemIniFile::ReadSections(TStringArray& Sections) const {
    Sections.clear();
    for (const TSection& s : FSections)
        Sections.push_back(s.Name);
}

void TMemIniFile::ReadSection(const std::string& Section, TStringArray& Idents) const {
    Idents.clear();
    if (const TSection* section = FindSection(Section))
        for (const TEntry& e : section->Entries)
            if (!e.Ident.empty())
                Idents.push_back(e.Ident);
}

void TMemIniFile::EraseSection(const std::string& Section) {
    // Every section whose name matches is removed; IndexSections runs only when something was
    // actually erased.
    if (std::erase_if(FSections, [&](const TSection& s) { return SameText(s.Name, Section); }) > 0)
        IndexSections();
}

void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
    if (TSection* section = FindSection(Section))
        std::erase_if(section->Entries, [&](const TEntry& e) { return !e.Ident.empty() && SameText(e.Ident, Ident); });
}

void TMemIniFile::Clear() {
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
}

void TMemIniFile::GetStrings(TStringArray& Lines) const {
    // The preamble comes first, verbatim. Kept entries are emitted verbatim, and keys as
    // "Ident=Value" with no blanks around the "=".
    Lines = FPreamble;
    for (const TSection& s : FSections) {
        Lines.push_back("[" + s.Name + "]");
        for (const TEntry& e : s.Entries)
            Lines.push_back(e.Ident.empty() ? e.Value : e.Ident + "=" + e.Value);
        Lines.push_back(std::string());
    }
}

// Blank lines are dropped (GetStrings puts one after every section); a repeated section adds
// its keys to the first one, and of repeated keys the first one counts, as on Windows.
void TMemIniFile::ParseLine(const std::string& Line, TSection*& Current) {
    // Tests run on the trimmed copy, but a kept line or preamble line stores the original Line
    // with its blanks.
    std::string trimmed = Trim(Line);
    if (trimmed.empty())
        return;
    if (trimmed.front() == '[') {
        std::size_t close = trimmed.find(']');
        // With no "]", the rest of the line is the name; text after "]" is ignored. For example,
        // "[ Main ] x" names the section "Main".
        std::string name = close == std::string::npos ? trimmed.substr(1) : trimmed.substr(1, close - 1);
        Current = &EnsureSection(Trim(name));
        return;
    }
    // Lines before any section header go to the preamble.
    if (!Current) {
        FPreamble.push_back(Line);
        return;
    }
    std::size_t equals = trimmed.find('=');
    // A comment, a line without "=", and a line starting with "=" (an empty name, such as "=x")
    // are all kept as Ident-less entries.
    if (trimmed.front() == ';' || equals == std::string::npos || equals == 0) {
        Current->Entries.push_back(TEntry{std::string(), Line});
        return;
    }
    std::string ident = Trim(trimmed.substr(0, equals));
    // A later duplicate key is dropped outright, not kept as a line, so the next save removes it
    // from the file.
    if (!FindEntry(*Current, ident))
        Current->Entries.push_back(TEntry{ident, Trim(trimmed.substr(equals + 1))});
}

void TMemIniFile::SetStrings(const TStringArray& Lines) {
    // Clear empties the preamble, sections and index, so parsing starts from nothing.
    Clear();
    TSection* current = nullptr;
    for (const std::string& line : Lines)
        ParseLine(line, current);
}

// Const because it only writes the current Text(); NewFileMode is passed through unchanged.
void TMemIniFile::UpdateFile(unsigned NewFileMode) const { WriteFileAtomically(FFileName, Text(), NewFileMode); }

} // namespace pellion
