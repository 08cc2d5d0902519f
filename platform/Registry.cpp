/*
 * Emulates a registry on top of one INI store file. Each key path is a section named by its
 * escaped parts joined with "\", and each value is an entry whose text starts with a type prefix.
 * TRegistry reads from the in-memory copy FStore and applies every change to that copy, recording
 * it as a closure in FPending. UpdateFile (also run by CloseKey and the destructor) takes a file
 * lock shared between processes, reloads the file, replays the closures and saves atomically, so
 * saves made meanwhile by other programs are kept. TRegistryIniFile maps sections to subkeys of
 * one root path and reopens the key on its single TRegistry before each access.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace pellion {

namespace {

// Each stored value starts with one of these prefixes, and DataTypeOf tests them in this order.
const char* const DwordPrefix = "dword:";
const char* const StringPrefix = "sz:";
const char* const ExpandStringPrefix = "expand_sz:";
const char* const BinaryPrefix = "hex:";
// Stands for the unnamed value. A real name "@" cannot collide with it, because NeedsEscape
// escapes "@" in names.
const char* const UnnamedValue = "@";

// ---- Escaping of what the INI syntax would read as its own ----

bool NeedsEscape(unsigned char C, std::size_t Index, std::size_t Length, bool IsName) {
    // "%" is escaped because it starts an escape itself; control characters and DEL would break
    // the one-line format.
    if (C < 0x20 || C == 0x7F || C == '%')
        return true;
    // Outer blanks are escaped because TMemIniFile trims names and values on load.
    if (C == ' ' && (Index == 0 || Index + 1 == Length))
        return true;
    // In names, "=" would split the key, ";" would start a comment, the brackets would look like a
    // section header, and "\" would split the path.
    return IsName && (C == '=' || C == ';' || C == '[' || C == ']' || C == '@' || C == '\\');
}

// Example: the name "a=b" becomes "a%3Db", with upper-case hex digits.
std::string Escape(const std::string& S, bool IsName) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < S.size(); ++i) {
        auto c = static_cast<unsigned char>(S[i]);
        if (NeedsEscape(c, i, S.size(), IsName)) {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += S[i];
        }
    }
    return out;
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& S) {
    std::string out;
    for (std::size_t i = 0; i < S.size(); ++i) {
        // The test needs both hex digits inside the string. A "%" that lacks them, such as a
        // trailing "%4", is copied literally.
        int hi = S[i] == '%' && i + 2 < S.size() ? HexDigit(S[i + 1]) : -1;
        int lo = hi >= 0 ? HexDigit(S[i + 2]) : -1;
        if (lo >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += S[i];
        }
    }
    return out;
}

// Maps the empty (unnamed) value name to "@"; IdentToName reverses it.
std::string NameToIdent(const std::string& Name) { return Name.empty() ? UnnamedValue : Escape(Name, true); }
std::string IdentToName(const std::string& Ident) { return Ident == UnnamedValue ? std::string() : Unescape(Ident); }

// ---- Key paths: parts joined by "\", each part escaped ----

TStringArray SplitKey(const std::string& Key) {
    // The appended "\" flushes the last part, and empty parts are dropped, so "\A\\B\" splits into
    // "A" and "B".
    TStringArray parts;
    std::string part;
    for (char c : Key + "\\") {
        if (c != '\\') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

std::string JoinPath(const std::string& Parent, const std::string& Part) {
    return Parent.empty() ? Part : Parent + "\\" + Part;
}

// Strictly below: "A\B\C" is below "A\B", while "A\BC" and "A\B" itself are not. The empty Path is
// the root, and every non-empty section is below it.
bool IsBelow(const std::string& Section, const std::string& Path) {
    if (Path.empty())
        return !Section.empty();
    return Section.size() > Path.size() + 1 && Section[Path.size()] == '\\' &&
           SameText(std::string_view(Section).substr(0, Path.size()), Path);
}

// ---- Typed values ----

bool StartsWith(const std::string& S, const char* Prefix) { return S.rfind(Prefix, 0) == 0; }

std::string EncodeBinary(const TBytesArray& Bytes) {
    static const char Hex[] = "0123456789abcdef";
    std::string out = BinaryPrefix;
    for (std::uint8_t b : Bytes) {
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
    return out;
}

bool DecodeBinary(const std::string& Encoded, TBytesArray& Bytes) {
    // Empty data encodes as the bare prefix and decodes to no bytes. An odd digit count is
    // rejected.
    std::string hex = Encoded.substr(std::strlen(BinaryPrefix));
    if (hex.size() % 2 != 0)
        return false;
    Bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        Bytes.push_back(std::uint8_t(hi * 16 + lo));
    }
    return true;
}

bool DecodeDword(const std::string& Encoded, std::int32_t& Value) {
    // At most eight digits always fit in 32 bits. bit_cast turns "ffffffff" into -1.
    std::string hex = Encoded.substr(std::strlen(DwordPrefix));
    if (hex.empty() || hex.size() > 8)
        return false;
    std::uint32_t v = 0;
    for (char c : hex) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v * 16 + std::uint32_t(d);
    }
    Value = std::bit_cast<std::int32_t>(v);
    return true;
}

// A value without a known prefix, for example one edited by hand, is rdUnknown.
TRegDataType DataTypeOf(const std::string& Encoded) {
    if (StartsWith(Encoded, DwordPrefix))
        return TRegDataType::rdInteger;
    if (StartsWith(Encoded, StringPrefix))
        return TRegDataType::rdString;
    if (StartsWith(Encoded, ExpandStringPrefix))
        return TRegDataType::rdExpandString;
    if (StartsWith(Encoded, BinaryPrefix))
        return TRegDataType::rdBinary;
    return TRegDataType::rdUnknown;
}

[[noreturn]] void GetDataFailed(const std::string& Name) {
    throw ERegistryException("Failed to get data for '" + Name + "'");
}

[[noreturn]] void InvalidType(const std::string& Name) {
    throw ERegistryException("Invalid data type for '" + Name + "'");
}

// ---- Changes, applied to a store by section (the escaped key path) ----

void CreateKeyIn(TMemIniFile& Store, const std::string& Path) {
    // Every ancestor gets its own section, so OpenKey, which checks SectionExists, can open each
    // prefix of the path.
    std::string prefix;
    for (const std::string& part : SplitKey(Path)) {
        prefix = JoinPath(prefix, part);
        Store.AddSection(prefix);
    }
}

void DeleteKeyIn(TMemIniFile& Store, const std::string& Path) {
    TStringArray sections;
    // Iterates a copy of the section list, since EraseSection changes the store's list.
    Store.ReadSections(sections);
    for (const std::string& s : sections)
        if (SameText(s, Path) || IsBelow(s, Path))
            Store.EraseSection(s);
}

// One exclusive lock per store file between every program of the user. A program that holds
// it for good (hung, or stopped in a debugger) must not hang ours: the lock is tried for
// StoreLockTimeoutMs on the clock, then the save fails.
constexpr std::int64_t StoreLockTimeoutMs = 10000;
constexpr std::int64_t StoreLockPollMs = 50;

// Holds the exclusive flock from construction until destruction; the lock file is created with
// mode 0600.
class TStoreLock {
public:
    explicit TStoreLock(const std::string& LockName) {
        FFd = ::open(LockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd < 0)
            RaiseLastOSError("Could not open \"" + LockName + "\"");
        Clock& clock = CurrentClock();
        const std::int64_t deadline = clock.now() + StoreLockTimeoutMs;
        // EINTR retries at once; EWOULDBLOCK retries after a poll sleep until the deadline; any
        // other error fails at once.
        while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
            int code = errno;
            if (code == EINTR)
                continue;
            if (code != EWOULDBLOCK || clock.now() >= deadline) {
                ::close(FFd);
                if (code == EWOULDBLOCK)
                    throw EOSError("Could not lock \"" + LockName + "\": another program has held it for " +
                                       std::to_string(StoreLockTimeoutMs / 1000) + " s",
                                   code);
                // close may change errno, so the lock error is restored before RaiseLastOSError.
                errno = code;
                RaiseLastOSError("Could not lock \"" + LockName + "\"");
            }
            clock.sleepFor(std::min(StoreLockPollMs, deadline - clock.now()));
        }
    }
    // Closing the descriptor releases the flock.
    ~TStoreLock() { ::close(FFd); }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

private:
    int FFd = -1;
};

} // namespace

// ---- TRegistry ----

TRegistry::TRegistry() : FStoreFileName(StoreFileName()), FStore(FStoreFileName) {}

// No caller is left to raise to: a save that fails here is reported (the programs log it),
// naming the store and how many changes it could not keep.
TRegistry::~TRegistry() {
    // Counted before the save, because UpdateFile clears FPending only on success; on failure this
    // is the number of changes lost.
    const std::size_t pending = FPending.size();
    auto reportLost = [&](const std::string& Why) {
        ReportFileError(std::to_string(pending) + " changes to the registry store \"" + FStoreFileName +
                        "\" were lost: " + Why);
    };
    try {
        try {
            UpdateFile();
        } catch (const std::exception& e) {
            reportLost(e.what());
        } catch (...) {
            reportLost("an unknown failure");
        }
    } catch (...) {
        // Out of memory while reporting: nothing is left to report with.
    }
}

std::string TRegistry::StoreFileName() {
    std::string config = GetUserConfigFolder();
    // Without this check the store path would become relative to the working directory.
    if (config.empty())
        throw ERegistryException("No home folder for the registry store");
    return config + "veltrix/registry.ini";
}

std::string TRegistry::Resolve(const std::string& Key) const {
    // A leading "\" resolves from the root; otherwise the key is relative to the open key. With
    // "Software" open, "A\B" gives "Software\A\B" and "\X" gives "X". FCurrentPath is already
    // escaped, so only the new parts are escaped.
    std::string path = !Key.empty() && Key.front() == '\\' ? std::string() : FCurrentPath;
    for (const std::string& part : SplitKey(Key))
        path = JoinPath(path, Escape(part, true));
    return path;
}

void TRegistry::Change(TChange Apply) {
    // Checked before anything is applied, so a refused change touches neither FStore nor FPending.
    if (FReadOnly)
        throw ERegistryException("Failed to set data: the key " + FCurrentPath + " is open read-only");
    // Applied at once so reads see the change; kept so UpdateFile can replay it on a freshly
    // loaded store.
    Apply(FStore);
    FPending.push_back(std::move(Apply));
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    std::string path = Resolve(Key);
    // The empty path is the root and always exists.
    if (!path.empty() && !FStore.SectionExists(path)) {
        if (!CanCreate)
            return false;
        Change([path](TMemIniFile& s) { CreateKeyIn(s, path); });
    }
    FCurrentPath = path;
    FReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
    if (!OpenKey(Key, false))
        return false;
    // Set after OpenKey, which clears the flag.
    FReadOnly = true;
    return true;
}

void TRegistry::CloseKey() {
    // If the save throws, the key stays open and the pending changes are kept.
    UpdateFile();
    FCurrentPath.clear();
    FReadOnly = false;
}

void TRegistry::UpdateFile() {
    // With nothing pending, neither the lock nor the file is touched.
    if (FPending.empty())
        return;
    std::filesystem::path folder = std::filesystem::path(FStoreFileName).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw EOSError("Could not create \"" + folder.string() + "\": " + ec.message(), ec.value());

    // The lock covers reload, replay and save, so no other program's save can slip between them.
    TStoreLock lock(FStoreFileName + ".lock");
    TMemIniFile fresh(FStoreFileName);
    for (const TChange& change : FPending)
        change(fresh);
    fresh.UpdateFile(0600);
    // Reached only after a successful save; if anything before throws, FStore keeps the local
    // changes and FPending stays for a retry.
    FStore = std::move(fresh);
    FPending.clear();
}

void TRegistry::CancelUpdates() {
    FPending.clear();
    try {
        FStore = TMemIniFile(FStoreFileName);
    } catch (const Exception&) {
        // An unreadable file leaves an empty store instead of throwing from CancelUpdates.
        FStore = TMemIniFile();  // unreadable now: the next save reloads it anyway
    }
}

bool TRegistry::KeyExists(const std::string& Key) const {
    std::string path = Resolve(Key);
    return path.empty() || FStore.SectionExists(path);
}

bool TRegistry::CreateKey(const std::string& Key) {
    std::string path = Resolve(Key);
    // The root always exists, so nothing is recorded for it.
    if (path.empty())
        return true;
    Change([path](TMemIniFile& s) { CreateKeyIn(s, path); });
    return true;
}

bool TRegistry::DeleteKey(const std::string& Key) {
    std::string path = Resolve(Key);
    // The root cannot be deleted.
    if (path.empty() || !FStore.SectionExists(path))
        return false;
    Change([path](TMemIniFile& s) { DeleteKeyIn(s, path); });
    return true;
}

void TRegistry::GetKeyNames(TStringArray& Names) const {
    Names.clear();
    TStringArray sections;
    FStore.ReadSections(sections);
    for (const std::string& s : sections) {
        if (!IsBelow(s, FCurrentPath))
            continue;
        // Only the first part below the open key counts. With "A" open, the sections "A\B",
        // "A\B\C" and "a\b\D" give the single name "B": the match is case-insensitive and the
        // first spelling is kept.
        std::string rest = FCurrentPath.empty() ? s : s.substr(FCurrentPath.size() + 1);
        std::string child = Unescape(rest.substr(0, rest.find('\\')));
        bool known = false;
        for (const std::string& n : Names)
            known = known || SameText(n, child);
        if (!known)
            Names.push_back(child);
    }
}

bool TRegistry::HasSubKeys() const {
    TStringArray names;
    GetKeyNames(names);
    return !names.empty();
}

void TRegistry::GetValueNames(TStringArray& Names) const {
    // ReadSection skips kept lines. Idents are unescaped, and "@" becomes the empty name.
    FStore.ReadSection(FCurrentPath, Names);
    for (std::string& n : Names)
        n = IdentToName(n);
}

bool TRegistry::RawValue(const std::string& Name, std::string& Encoded) const {
    std::string ident = NameToIdent(Name);
    // Checked first so a missing value is told apart from one whose text is empty.
    if (!FStore.ValueExists(FCurrentPath, ident))
        return false;
    Encoded = FStore.ReadString(FCurrentPath, ident, std::string());
    return true;
}

void TRegistry::WriteRaw(const std::string& Name, const std::string& Encoded) {
    std::string path = FCurrentPath, ident = NameToIdent(Name);
    // The closure captures the path at call time, so a replay writes to this key even if another
    // key was opened since.
    Change([path, ident, Encoded](TMemIniFile& s) {
        // The key is recreated on replay in case another program deleted it from the file in the
        // meantime.
        CreateKeyIn(s, path);
        s.WriteString(path, ident, Encoded);
    });
}

bool TRegistry::ValueExists(const std::string& Name) const {
    std::string encoded;
    return RawValue(Name, encoded);
}

bool TRegistry::DeleteValue(const std::string& Name) {
    if (!ValueExists(Name))
        return false;
    std::string path = FCurrentPath, ident = NameToIdent(Name);
    Change([path, ident](TMemIniFile& s) { s.DeleteKey(path, ident); });
    return true;
}

TRegDataType TRegistry::GetDataType(const std::string& Name) const {
    std::string encoded;
    return RawValue(Name, encoded) ? DataTypeOf(encoded) : TRegDataType::rdUnknown;
}

std::int32_t TRegistry::ReadInteger(const std::string& Name) const {
    std::string encoded;
    // A missing value raises here, while ReadString returns an empty text instead.
    if (!RawValue(Name, encoded))
        GetDataFailed(Name);
    std::int32_t value = 0;
    if (DataTypeOf(encoded) != TRegDataType::rdInteger || !DecodeDword(encoded, value))
        InvalidType(Name);
    return value;
}

std::string TRegistry::ReadString(const std::string& Name) const {
    std::string encoded;
    if (!RawValue(Name, encoded))
        return std::string();
    switch (DataTypeOf(encoded)) {
    // Both string kinds are unescaped the same way, and nothing in the text is expanded.
    case TRegDataType::rdString: return Unescape(encoded.substr(std::strlen(StringPrefix)));
    case TRegDataType::rdExpandString: return Unescape(encoded.substr(std::strlen(ExpandStringPrefix)));
    default: InvalidType(Name);
    }
}

TBytesArray TRegistry::ReadBinaryData(const std::string& Name) const {
    std::string encoded;
    if (!RawValue(Name, encoded))
        GetDataFailed(Name);
    TBytesArray bytes;
    if (DataTypeOf(encoded) != TRegDataType::rdBinary || !DecodeBinary(encoded, bytes))
        InvalidType(Name);
    return bytes;
}

double TRegistry::ReadFloat(const std::string& Name) const {
    TBytesArray bytes = ReadBinaryData(Name);
    // Only exactly eight bytes of binary data read as a double.
    if (bytes.size() != sizeof(double))
        InvalidType(Name);
    std::uint64_t bits = 0;
    // Byte 0 ends up least significant, the inverse of WriteFloat.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[std::size_t(i)];
    return std::bit_cast<double>(bits);
}

void TRegistry::WriteInteger(const std::string& Name, std::int32_t Value) {
    // Stores the raw 32-bit pattern in eight hex digits, so -1 is written as all-F digits and
    // DecodeDword reads it back as -1.
    WriteRaw(Name, DwordPrefix + IntToHex(std::bit_cast<std::uint32_t>(Value), 8));
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    // Values use the looser escaping without the name characters: only control characters, DEL,
    // "%" and outer blanks.
    WriteRaw(Name, StringPrefix + Escape(Value, false));
}

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
    WriteRaw(Name, ExpandStringPrefix + Escape(Value, false));
}

void TRegistry::WriteBinaryData(const std::string& Name, const TBytesArray& Value) {
    WriteRaw(Name, EncodeBinary(Value));
}

// Little-endian, as the Windows registry holds a REG_BINARY double.
void TRegistry::WriteFloat(const std::string& Name, double Value) {
    auto bits = std::bit_cast<std::uint64_t>(Value);
    TBytesArray bytes(8);
    for (std::size_t i = 0; i < 8; ++i)
        bytes[i] = std::uint8_t(bits >> (8 * i));
    WriteBinaryData(Name, bytes);
}

// ---- TRegistryIniFile ----

TRegistryIniFile::TRegistryIniFile(const std::string& Path) : FPath("\\" + Path) {
    // The leading "\" makes FPath resolve from the root, whatever key is open at the time.
    FRegistry.OpenKey(FPath, true);
}

bool TRegistryIniFile::OpenSection(const std::string& Section, bool CanCreate) const {
    // Each call reopens the key by its absolute path; an empty Section opens FPath itself.
    return FRegistry.OpenKey(Section.empty() ? FPath : FPath + "\\" + Section, CanCreate);
}

bool TRegistryIniFile::SectionExists(const std::string& Section) const { return OpenSection(Section, false); }

bool TRegistryIniFile::ValueExists(const std::string& Section, const std::string& Name) const {
    return OpenSection(Section, false) && FRegistry.ValueExists(Name);
}

std::int32_t TRegistryIniFile::ReadInteger(const std::string& Section, const std::string& Name,
                                           std::int32_t Default) {
    // ValueExists has opened the section, so the calls below act on it.
    if (!ValueExists(Section, Name))
        return Default;
    // A value stored as text, such as "42", is parsed. Any other type goes to ReadInteger, which
    // raises unless the value is a dword.
    if (FRegistry.GetDataType(Name) == TRegDataType::rdString) {
        std::int32_t value = 0;
        return TryStrToInt(FRegistry.ReadString(Name), value) ? value : Default;
    }
    return FRegistry.ReadInteger(Name);
}

void TRegistryIniFile::WriteInteger(const std::string& Section, const std::string& Name, std::int32_t Value) {
    OpenSection(Section, true);
    // Keeps the value's existing type: a text value stays text.
    if (FRegistry.GetDataType(Name) == TRegDataType::rdString)
        FRegistry.WriteString(Name, IntToStr(Value));
    else
        FRegistry.WriteInteger(Name, Value);
}

bool TRegistryIniFile::ReadBool(const std::string& Section, const std::string& Name, bool Default) {
    return ReadInteger(Section, Name, Default ? 1 : 0) != 0;
}

void TRegistryIniFile::WriteBool(const std::string& Section, const std::string& Name, bool Value) {
    // Stored as text, which ReadBool reads back through the text branch of ReadInteger.
    WriteString(Section, Name, Value ? "1" : "0");
}

std::string TRegistryIniFile::ReadString(const std::string& Section, const std::string& Name,
                                         const std::string& Default) {
    return ValueExists(Section, Name) ? FRegistry.ReadString(Name) : Default;
}

void TRegistryIniFile::WriteString(const std::string& Section, const std::string& Name, const std::string& Value) {
    OpenSection(Section, true);
    FRegistry.WriteString(Name, Value);
}

double TRegistryIniFile::ReadFloat(const std::string& Section, const std::string& Name, double Default) {
    // Raises unless the value is binary data of exactly eight bytes.
    return ValueExists(Section, Name) ? FRegistry.ReadFloat(Name) : Default;
}

void TRegistryIniFile::WriteFloat(const std::string& Section, const std::string& Name, double Value) {
    OpenSection(Section, true);
    FRegistry.WriteFloat(Name, Value);
}

// An empty Section leaves a trailing "\", which SplitKey drops, so the whole FPath key is deleted.
void TRegistryIniFile::EraseSection(const std::string& Section) { FRegistry.DeleteKey(FPath + "\\" + Section); }

void TRegistryIniFile::UpdateFile() { FRegistry.UpdateFile(); }

} // namespace pellion
