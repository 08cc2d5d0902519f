#pragma once
// INI files as the settings stores know them from Windows: "[Section]" lines, then one
// "Key=Value" line per key; section and key names compare case-insensitively; blanks around
// names and values are ignored; ";" starts a comment line. Sections and keys keep the order in
// which they first appeared, so a rewritten file keeps its layout. The whole file lives in
// memory; UpdateFile saves it atomically (old or new content survives a crash, never a mix).
// Not thread-safe: one owner at a time.

#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellion {

class TMemIniFile {
public:
    TMemIniFile() = default;
    // Loads the file when it exists; a missing file is an empty INI. Other failures raise EOSError.
    explicit TMemIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Ident) const;

    std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;
    // Decimal, or hexadecimal after "0x" or "$"; a text that is no integer gives Default.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Ident, std::int32_t Default) const;
    // Read as an integer: non-zero is true, a text that is no integer gives Default.
    bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;

    // A new key goes to the end of its section, a new section to the end of the file; an
    // existing key keeps its place.
    void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value);
    void WriteBool(const std::string& Section, const std::string& Ident, bool Value);  // "1" or "0"

    void AddSection(const std::string& Section);  // an empty section, unless it exists
    void ReadSections(TStringArray& Sections) const;
    void ReadSection(const std::string& Section, TStringArray& Idents) const;  // the keys, in order
    void EraseSection(const std::string& Section);
    void DeleteKey(const std::string& Section, const std::string& Ident);
    void Clear();

    // The content as lines: per section "[Name]", its "Key=Value" lines, then an empty line.
    void GetStrings(TStringArray& Lines) const;
    // Replaces the content by the parsed lines; lines before the first section are kept as they are.
    void SetStrings(const TStringArray& Lines);

    // The content as the file holds it: the lines, each ended by "\n". A UTF-8 byte-order
    // mark counts only as the text's first three bytes (SetText drops it); anywhere else it is
    // an ordinary character. SetText(Text()) gives every line back as it was.
    std::string Text() const;
    void SetText(std::string_view Text);  // lines ended by "\n" or "\r\n"

    // Saves Text() to FileName; raises EOSError when that fails.
    // A new file gets NewFileMode less the umask; an existing one keeps its permissions.
    void UpdateFile(unsigned NewFileMode = 0666) const;

private:
    struct TEntry {
        std::string Ident;  // empty for a line that is kept but holds no key (comments)
        std::string Value;  // the value, or the whole kept line
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
    };

    const TSection* FindSection(const std::string& Section) const;
    TSection* FindSection(const std::string& Section);
    static const TEntry* FindEntry(const TSection& Section, const std::string& Ident);
    TSection& EnsureSection(const std::string& Section);
    void ParseLine(const std::string& Line, TSection*& Current);
    void IndexSections();

    std::string FFileName;
    TStringArray FPreamble;
    std::vector<TSection> FSections;
    // Position in FSections by the name in lower case. The registry's section names share a
    // long common start ("Software\Veltrix\Pellion\..."), and a search that compared them
    // one by one made loading and every write of the settings grow with the square of the
    // number of keys.
    std::unordered_map<std::string, std::size_t> FSectionIndex;
};

} // namespace pellion
