// Reads the input as the registry store file. Every value of every key that can be opened is
// read as the kind it says it is: a value either reads or raises ERegistryException. Then one
// value is written and saved, and the store loaded again must still hold every value that was
// readable before, unchanged, beside the new one: a save never loses what another program
// stored, however odd the file around it.

#include "fuzz/FuzzSupport.h"

#include "platform/Registry.h"
#include "rtl/DelphiRtl.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

constexpr int MaxDepth = 32;
const std::string ProbeKey = "\\Software\\Veltrix\\FuzzProbe";
const std::string ProbeName = "Written";
const std::string ProbeValue = "a value = with [brackets] and ;";

using TSnapshot = std::map<std::pair<std::string, std::string>, std::string>;

// The value as text, or nothing when it does not read.
bool ReadValue(const TRegistry& Reg, const std::string& Name, std::string& Text) {
    try {
        switch (Reg.GetDataType(Name)) {
        case TRegDataType::rdInteger: Text = "i" + IntToStr(Reg.ReadInteger(Name)); return true;
        case TRegDataType::rdString:
        case TRegDataType::rdExpandString: Text = "s" + Reg.ReadString(Name); return true;
        case TRegDataType::rdBinary: {
            Text = "b";
            for (std::uint8_t b : Reg.ReadBinaryData(Name))
                Text += char(b);
            return true;
        }
        default: return false;
        }
    } catch (const ERegistryException&) {
        return false;
    }
}

void Walk(TRegistry& Reg, const std::string& Path, int Depth, TSnapshot& Values) {
    if (Depth > MaxDepth || !Reg.OpenKeyReadOnly(Path.empty() ? "\\" : Path))
        return;
    TStringArray names;
    Reg.GetValueNames(names);
    for (const std::string& name : names) {
        std::string text;
        if (ReadValue(Reg, name, text))
            Values.emplace(std::make_pair(UpperCase(Reg.CurrentPath()), UpperCase(name)), text);
    }
    TStringArray keys;
    Reg.GetKeyNames(keys);
    for (const std::string& key : keys)
        Walk(Reg, Path + "\\" + key, Depth + 1, Values);
}

TSnapshot Snapshot() {
    TRegistry reg;
    TSnapshot values;
    Walk(reg, "", 0, values);
    return values;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string store = TRegistry::StoreFileName();
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    pellion::fuzz::WriteInputFile("registry.ini", Data, Size);
    std::filesystem::copy_file(pellion::fuzz::FuzzHome() + "/inputs/registry.ini", store,
                               std::filesystem::copy_options::overwrite_existing);
    try {
        const TSnapshot before = Snapshot();
        {
            TRegistry reg;
            if (!reg.OpenKey(ProbeKey, true))
                Fail("the probe key cannot be made");
            reg.WriteString(ProbeName, ProbeValue);
            reg.CloseKey();
        }
        TRegistry reg;
        if (!reg.OpenKeyReadOnly(ProbeKey) || reg.ReadString(ProbeName) != ProbeValue)
            Fail("the value just saved does not read back");
        const TSnapshot after = Snapshot();
        for (const auto& [where, value] : before) {
            auto found = after.find(where);
            if (found == after.end())
                Fail("a save lost the value " + where.first + " " + where.second);
            const bool probe = SameText(where.first, ProbeKey.substr(1)) && SameText(where.second, ProbeName);
            if (found->second != value && !probe)
                Fail("a save changed the value " + where.first + " " + where.second);
        }
    } catch (const EOSError&) {
        // The store could not be read or saved: a clean refusal.
    }
    return 0;
}
