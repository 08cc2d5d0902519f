// Reads the input as an INI file. Whatever the text, every section and key the file lists must
// be found again by its name and read as the value it lists; the content saved and loaded again
// must hold the same sections, keys and values; and saving is stable: what a save wrote saves
// as the same text again (the first save may tidy kept lines, never more).

#include "fuzz/FuzzSupport.h"

#include "platform/IniFile.h"
#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

void CheckLookups(const TMemIniFile& Ini) {
    TStringArray sections;
    Ini.ReadSections(sections);
    for (const std::string& section : sections) {
        if (!Ini.SectionExists(section))
            Fail("a listed section is not found: [" + section + "]");
        TStringArray keys;
        Ini.ReadSection(section, keys);
        for (const std::string& key : keys) {
            if (!Ini.ValueExists(section, key))
                Fail("a listed key is not found: " + key);
            const std::string value = Ini.ReadString(section, key, "\x01");
            std::int32_t number = 0;
            const bool isNumber = TryStrToInt(value, number);
            if (Ini.ReadInteger(section, key, 7) != (isNumber ? number : 7))
                Fail("ReadInteger disagrees with the text " + value);
            Ini.ReadBool(section, key, true);
        }
    }
}

// Every section (in upper case, as names compare) with its keys and values, in file order.
std::vector<std::string> Values(const TMemIniFile& Ini) {
    std::vector<std::string> values;
    TStringArray sections;
    Ini.ReadSections(sections);
    for (const std::string& section : sections) {
        values.push_back("[" + UpperCase(section) + "]");
        TStringArray keys;
        Ini.ReadSection(section, keys);
        for (const std::string& key : keys)
            values.push_back(UpperCase(key) + "=" + Ini.ReadString(section, key, std::string()));
    }
    return values;
}

// The text UpdateFile writes, line ends and all: a line that ends in CR keeps it and gets CR LF.
std::string SavedText(const TMemIniFile& Ini) { return Ini.Text(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    try {
        const TMemIniFile ini(pellion::fuzz::WriteInputFile("input.ini", Data, Size));
        CheckLookups(ini);
        const TMemIniFile once(pellion::fuzz::WriteInputFile("once.ini", SavedText(ini)));
        if (Values(once) != Values(ini))
            Fail("a save changed the sections, keys or values");
        const std::string saved = SavedText(once);
        const TMemIniFile twice(pellion::fuzz::WriteInputFile("twice.ini", saved));
        if (SavedText(twice) != saved)
            Fail("a saved file saves otherwise again");
    } catch (const EOSError&) {
        // The file could not be read: a clean refusal.
    }
    return 0;
}
