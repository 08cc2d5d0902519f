#pragma once
// The key-value model under the settings filer: a section, a key, a typed value. Each store
// (INI text, registry keys) maps the four kinds onto what it holds; the filer's one key layout
// is written once against this interface.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

// A Double's text in a settings store or field: what StrToFloatAnySeparator reads, and the
// "INF" and "-INF" that the float-to-text conversion makes of infinities.
double SettingsStrToFloat(std::string_view Text);

class TMemIniFile;
class TRegistryIniFile;

class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;
    virtual std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) = 0;
    virtual void WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) = 0;
    virtual bool ReadBool(const std::string& Section, const std::string& Key, bool Default) = 0;
    virtual void WriteBool(const std::string& Section, const std::string& Key, bool Value) = 0;
    virtual std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) = 0;
    virtual void WriteString(const std::string& Section, const std::string& Key, const std::string& Value) = 0;
    virtual double ReadFloat(const std::string& Section, const std::string& Key, double Default) = 0;
    virtual void WriteFloat(const std::string& Section, const std::string& Key, double Value) = 0;
    virtual bool ValueExists(const std::string& Section, const std::string& Key) = 0;
};

// INI text (files and settings blocks): Doubles as text written with "." and read with either
// decimal separator.
class TIniSettingsStore : public TSettingsStore {
public:
    explicit TIniSettingsStore(TMemIniFile& Ini) : FIni(Ini) {}
    std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) override;
    void WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) override;
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) override;
    void WriteBool(const std::string& Section, const std::string& Key, bool Value) override;
    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) override;
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value) override;
    double ReadFloat(const std::string& Section, const std::string& Key, double Default) override;
    void WriteFloat(const std::string& Section, const std::string& Key, double Value) override;
    bool ValueExists(const std::string& Section, const std::string& Key) override;

private:
    TMemIniFile& FIni;
};

// Registry keys: Doubles as 8-byte binary values.
class TRegistrySettingsStore : public TSettingsStore {
public:
    explicit TRegistrySettingsStore(TRegistryIniFile& Reg) : FReg(Reg) {}
    std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) override;
    void WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value) override;
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) override;
    void WriteBool(const std::string& Section, const std::string& Key, bool Value) override;
    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) override;
    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value) override;
    double ReadFloat(const std::string& Section, const std::string& Key, double Default) override;
    void WriteFloat(const std::string& Section, const std::string& Key, double Value) override;
    bool ValueExists(const std::string& Section, const std::string& Key) override;

private:
    TRegistryIniFile& FReg;
};

} // namespace pellion
