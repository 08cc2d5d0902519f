#pragma once
// The current user's registry keys (what HKEY_CURRENT_USER was on Windows): a tree of keys,
// each holding named values of four kinds (32-bit numbers, strings, expandable strings,
// binary data). Key and value names compare case-insensitively.
//
// All keys live in one INI-style file, StoreFileName(): a section per key path
// ("[Software\Veltrix\Pellion]"), a line per value ("Name=dword:0000000a", "Name=sz:text",
// "Name=hex:0a0b"); "@" is the key's unnamed value, and characters that the INI syntax
// would take for its own are written as %XX.
//
// A TRegistry works on a snapshot of the file and remembers its own changes; saving (CloseKey,
// UpdateFile, destruction) takes the file's lock, reloads it, replays the changes and writes it
// atomically, so programs that save side by side never lose each other's values and a crash
// leaves the old file or the new one. Not thread-safe: one object per thread.

#include "platform/IniFile.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry {
public:
    TRegistry();
    // Saves what is still pending; a failure there cannot be raised, so it is reported
    // (ReportFileError) instead. Callers that must know call CloseKey or UpdateFile first.
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // $XDG_CONFIG_HOME/veltrix/registry.ini
    static std::string StoreFileName();

    // A key starting with "\" is taken from the root, any other below the current key.
    bool OpenKey(const std::string& Key, bool CanCreate);
    bool OpenKeyReadOnly(const std::string& Key);
    // Saves the pending changes (EOSError when that fails) and returns to the root.
    void CloseKey();
    // Saves the pending changes. Waits up to 10 s (on CurrentClock()) for another program's
    // save to end; EOSError when that time passes or the save fails, and the changes stay
    // pending for the next try.
    void UpdateFile();
    // Forgets the changes not saved yet, so a failed batch of writes leaves the file as it was.
    void CancelUpdates();
    const std::string& CurrentPath() const { return FCurrentPath; }

    bool KeyExists(const std::string& Key) const;
    bool CreateKey(const std::string& Key);  // with every missing parent
    bool DeleteKey(const std::string& Key);  // with everything below it
    bool HasSubKeys() const;
    void GetKeyNames(TStringArray& Names) const;
    void GetValueNames(TStringArray& Names) const;

    bool ValueExists(const std::string& Name) const;
    bool DeleteValue(const std::string& Name);
    TRegDataType GetDataType(const std::string& Name) const;  // rdUnknown when missing

    // Missing values raise "Failed to get data for 'Name'", values of another kind
    // "Invalid data type for 'Name'" (ERegistryException); a missing string reads as "".
    std::int32_t ReadInteger(const std::string& Name) const;
    std::string ReadString(const std::string& Name) const;
    TBytesArray ReadBinaryData(const std::string& Name) const;
    double ReadFloat(const std::string& Name) const;  // a binary value of exactly 8 bytes

    void WriteInteger(const std::string& Name, std::int32_t Value);
    void WriteString(const std::string& Name, const std::string& Value);
    void WriteExpandString(const std::string& Name, const std::string& Value);
    void WriteBinaryData(const std::string& Name, const TBytesArray& Value);
    void WriteFloat(const std::string& Name, double Value);

private:
    using TChange = std::function<void(TMemIniFile&)>;

    std::string Resolve(const std::string& Key) const;
    void Change(TChange Apply);
    void WriteRaw(const std::string& Name, const std::string& Encoded);
    bool RawValue(const std::string& Name, std::string& Encoded) const;

    std::string FStoreFileName;
    TMemIniFile FStore;               // the file as loaded, with our changes applied
    std::vector<TChange> FPending;    // our changes since the last save, replayed on a fresh load
    std::string FCurrentPath;
    bool FReadOnly = false;
};

// The registry seen as an INI file: the key Path (below the root, created when missing)
// holds a subkey per section; an empty section name means the values directly under Path.
class TRegistryIniFile {
public:
    explicit TRegistryIniFile(const std::string& Path);

    const std::string& FileName() const { return FPath; }
    TRegistry& RegIniFile() { return FRegistry; }

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Name) const;

    // Integers are read from number values and from string values (a text that is no
    // integer gives Default); an existing string value is overwritten as decimal text.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Name, std::int32_t Default);
    void WriteInteger(const std::string& Section, const std::string& Name, std::int32_t Value);
    // Stored as the string "1" or "0", read as an integer.
    bool ReadBool(const std::string& Section, const std::string& Name, bool Default);
    void WriteBool(const std::string& Section, const std::string& Name, bool Value);
    std::string ReadString(const std::string& Section, const std::string& Name, const std::string& Default);
    void WriteString(const std::string& Section, const std::string& Name, const std::string& Value);
    // The 8-byte IEEE double as a binary value.
    double ReadFloat(const std::string& Section, const std::string& Name, double Default);
    void WriteFloat(const std::string& Section, const std::string& Name, double Value);

    void EraseSection(const std::string& Section);
    void UpdateFile();  // EOSError when the save fails
    void CancelUpdates() { FRegistry.CancelUpdates(); }

private:
    bool OpenSection(const std::string& Section, bool CanCreate) const;

    std::string FPath;
    mutable TRegistry FRegistry;
};

} // namespace pellion
