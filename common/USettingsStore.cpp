/*
 * Adapts two backing stores, an in-memory INI file and a registry INI wrapper, to TSettingsStore
 * so that callers read and write typed values by section and key without knowing which store they
 * hold. Each store holds its backing object by reference, so it must not outlive that object.
 * Integers, booleans and strings are forwarded unchanged. Floats differ: the INI store keeps them
 * as text written with invariant settings and parsed back through SettingsStrToFloat, while the
 * registry store hands them to the registry object's own float calls.
 */
#include "common/USettingsStore.h"

#include "common/UCmnUtil.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "rtl/DelphiRtl.h"

#include <limits>

namespace pellion {

// Blanks are dropped first, as StrToFloatAnySeparator drops them before it compares "NAN".
double SettingsStrToFloat(std::string_view Text) {
    std::string plain;
    for (char c : Text)
        if (c != ' ')
            plain += c;
    // Only these two exact spellings map to infinities, after blanks are removed: " - INF" becomes
    // "-INF" and gives minus infinity. Anything else, including lower-case "inf", is parsed by
    // StrToFloatAnySeparator from the original Text.
    if (plain == "INF")
        return std::numeric_limits<double>::infinity();
    if (plain == "-INF")
        return -std::numeric_limits<double>::infinity();
    return StrToFloatAnySeparator(Text);
}

// How the INI object encodes these values, and what it returns for a malformed one, is decided
// there and not here.
std::int32_t TIniSettingsStore::ReadInteger(const std::string& Section, const std::string& Key,
                                            std::int32_t Default) {
    return FIni.ReadInteger(Section, Key, Default);
}

void TIniSettingsStore::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) {
    FIni.WriteInteger(Section, Key, Value);
}

bool TIniSettingsStore::ReadBool(const std::string& Section, const std::string& Key, bool Default) {
    return FIni.ReadBool(Section, Key, Default);
}

void TIniSettingsStore::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
    FIni.WriteBool(Section, Key, Value);
}

std::string TIniSettingsStore::ReadString(const std::string& Section, const std::string& Key,
                                          const std::string& Default) {
    return FIni.ReadString(Section, Key, Default);
}

void TIniSettingsStore::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
    FIni.WriteString(Section, Key, Value);
}

// A missing key keeps the default exactly: going through its 15-digit text would change it.
double TIniSettingsStore::ReadFloat(const std::string& Section, const std::string& Key, double Default) {
    if (!FIni.ValueExists(Section, Key))
        return Default;
    // A key that exists but is empty or unparsable is not replaced by Default. It goes to
    // SettingsStrToFloat, and StrToFloatAnySeparator decides the result.
    return SettingsStrToFloat(FIni.ReadString(Section, Key, std::string()));
}

// Settings files travel between machines and locales: always "." here, either separator on reading.
void TIniSettingsStore::WriteFloat(const std::string& Section, const std::string& Key, double Value) {
    // ReadFloat is the matching reader, since SettingsStrToFloat accepts this text and its "INF"
    // spellings.
    FIni.WriteString(Section, Key, FloatToStr(Value, InvariantFormatSettings()));
}

std::int32_t TRegistrySettingsStore::ReadInteger(const std::string& Section, const std::string& Key,
                                                 std::int32_t Default) {
    return FReg.ReadInteger(Section, Key, Default);
}

void TRegistrySettingsStore::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) {
    FReg.WriteInteger(Section, Key, Value);
}

bool TRegistrySettingsStore::ReadBool(const std::string& Section, const std::string& Key, bool Default) {
    return FReg.ReadBool(Section, Key, Default);
}

void TRegistrySettingsStore::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
    FReg.WriteBool(Section, Key, Value);
}

std::string TRegistrySettingsStore::ReadString(const std::string& Section, const std::string& Key,
                                               const std::string& Default) {
    return FReg.ReadString(Section, Key, Default);
}

void TRegistrySettingsStore::WriteString(const std::string& Section, const std::string& Key,
                                         const std::string& Value) {
    FReg.WriteString(Section, Key, Value);
}

double TRegistrySettingsStore::ReadFloat(const std::string& Section, const std::string& Key, double Default) {
    // No text conversion happens on this path: the registry object stores and returns the value,
    // and it also applies Default.
    return FReg.ReadFloat(Section, Key, Default);
}

void TRegistrySettingsStore::WriteFloat(const std::string& Section, const std::string& Key, double Value) {
    FReg.WriteFloat(Section, Key, Value);
}

// Lets callers tell an absent key from one that happens to hold the default, as ReadFloat above
// does for floats.
bool TIniSettingsStore::ValueExists(const std::string& Section, const std::string& Key) {
    return FIni.ValueExists(Section, Key);
}

bool TRegistrySettingsStore::ValueExists(const std::string& Section, const std::string& Key) {
    return FReg.ValueExists(Section, Key);
}

} // namespace pellion
