#pragma once
// The settings filer: owners register their fields by address, by name, in named sections;
// one call then saves or restores every registered field to an INI file, to the current
// user's registry keys, or into a stream as the settings block (tag 20).
// The value a field holds when it is registered is its default: what a read gives for a key
// that the store does not hold. The filer never owns the fields, windows and lists it files.
// Not thread-safe: registration, writing and reading happen on one thread.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pellion {

class TSettingsStore;
class TStream;

// Type codes of the registered values (the variant type codes of the original values).
constexpr std::uint16_t varInteger = 3;
constexpr std::uint16_t varDouble = 5;
constexpr std::uint16_t varBoolean = 11;
constexpr std::uint16_t varByte = 17;
constexpr std::uint16_t varWord = 18;
constexpr std::uint16_t varUString = 258;

using TVariableValue = std::variant<std::int32_t, double, bool, std::uint8_t, std::uint16_t, std::string>;
using TVariableAddress =
    std::variant<std::int32_t*, TColor*, double*, bool*, std::uint8_t*, std::uint16_t*, std::string*>;

// One registered variable.
struct TVariableItem {
    std::string Name;
    std::string Description;
    TVariableValue DefaultValue;
    TVariableAddress VariableAddress;
    bool UseRange = false;
    double MinVal = 0;
    double MaxVal = 0;
    std::uint16_t VarType = 0;
    std::int32_t Tag = 0;  // the owner's, never interpreted

    std::string DefaultValueAsStr() const;
    bool IsInteger() const;  // type codes 2, 3 and 16 to 21
    bool IsFloat() const;    // type codes 4 and 5
    // Integers in decimal, Doubles in the user's locale, Booleans "True"/"False", strings as they are.
    std::string ValAsStr() const;
    // Integers in decimal (ERangeError outside a Byte or Word), Doubles with either decimal
    // separator, Booleans true exactly for "True", strings as they are.
    void StrToVal(const std::string& Value);
};

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

// What the filer needs of a window: its geometry and state as plain numbers. The windows
// implement it; the filer stays free of any toolkit.
class TFilerForm {
public:
    virtual ~TFilerForm() = default;
    virtual std::int32_t Height() const = 0;
    virtual std::int32_t Width() const = 0;
    virtual std::int32_t Top() const = 0;
    virtual std::int32_t Left() const = 0;
    virtual TWindowState WindowState() const = 0;
    virtual void SetHeight(std::int32_t Value) = 0;
    virtual void SetWidth(std::int32_t Value) = 0;
    virtual void SetTop(std::int32_t Value) = 0;
    virtual void SetLeft(std::int32_t Value) = 0;
    virtual void SetWindowState(TWindowState Value) = 0;
};

// One registered window with its geometry and state at registration (the defaults).
struct TFormItem {
    TFilerForm* Form = nullptr;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::int32_t Top = 0;
    std::int32_t Left = 0;
    bool wsMaximized = false;
    bool wsMinimized = false;
    bool wsNormal = false;
};

// One registered string list and the number of its lines that are stored.
struct TStringListItem {
    TStringArray* List = nullptr;
    std::int32_t ListCount = 0;
};

// One section: variables, windows and string lists, each sorted by name case-insensitively.
class TVariableList {
public:
    explicit TVariableList(std::string Section);

    // MinVal != MaxVal asks for a range, which is stored for the owner and never clamps reads.
    void AddVariable(double& Variable, const std::string& VariableName, const std::string& Description = {},
                     double MinVal = 0, double MaxVal = 0, std::int32_t Tag = 0);
    void AddVariable(TColor& Variable, const std::string& VariableName, const std::string& Description = {},
                     double MinVal = 0, double MaxVal = 0, std::int32_t Tag = 0);
    void AddVariable(std::int32_t& Variable, const std::string& VariableName, const std::string& Description = {},
                     double MinVal = 0, double MaxVal = 0, std::int32_t Tag = 0);
    void AddVariable(std::uint16_t& Variable, const std::string& VariableName, const std::string& Description = {},
                     double MinVal = 0, double MaxVal = 0, std::int32_t Tag = 0);
    void AddVariable(std::uint8_t& Variable, const std::string& VariableName, const std::string& Description = {},
                     double MinVal = 0, double MaxVal = 0, std::int32_t Tag = 0);
    void AddVariable(bool& Variable, const std::string& VariableName, const std::string& Description = {},
                     double MinVal = 0, double MaxVal = 0, std::int32_t Tag = 0);
    void AddVariable(std::string& Variable, const std::string& VariableName, const std::string& Description = {},
                     std::int32_t Tag = 0);
    void AddForm(TFilerForm& AForm, const std::string& FormName);
    // Pads the list with empty lines up to MaxListCount.
    void AddStringList(TStringArray& AStringList, std::int32_t MaxListCount, const std::string& StringListName);

    // By index in name order; an index outside raises EStringListError.
    TVariableItem GetVariableItem(std::int32_t Index) const;
    TVariableItem* GetVariableItemPointer(std::int32_t Index);
    std::string GetVarName(std::int32_t Index) const;
    std::string GetVarDescription(std::int32_t Index) const;
    std::string GetVarAsStr(std::int32_t Index) const;
    TFormItem GetFormItem(std::int32_t Index) const;
    std::string GetFormName(std::int32_t Index) const;
    TStringListItem GetStringListItem(std::int32_t Index) const;
    std::string GetStringListNames(std::int32_t Index) const;

    std::int32_t Count() const { return std::int32_t(FVariables.size()); }
    std::int32_t FormCount() const { return std::int32_t(FForms.size()); }
    std::int32_t StringListCount() const { return std::int32_t(FStringLists.size()); }
    const std::string& Section() const { return FSection; }

    // The one key layout of all three stores.
    void WriteTo(TSettingsStore& Store) const;
    void ReadFrom(TSettingsStore& Store);

private:
    template <typename T>
    struct TNamed {
        std::string Name;
        std::unique_ptr<T> Item;
    };
    template <typename T>
    static void InsertSorted(std::vector<TNamed<T>>& List, const std::string& Name, std::unique_ptr<T> Item);
    template <typename T>
    static const TNamed<T>& At(const std::vector<TNamed<T>>& List, std::int32_t Index);
    template <typename T>
    void AddNumber(T& Variable, TVariableValue Default, std::uint16_t VarType, const std::string& VariableName,
                   const std::string& Description, double MinVal, double MaxVal, std::int32_t Tag);

    void WriteForms(TSettingsStore& Store) const;
    void WriteStringLists(TSettingsStore& Store) const;
    void WriteVariables(TSettingsStore& Store) const;
    void ReadForms(TSettingsStore& Store);
    void ReadStringLists(TSettingsStore& Store);
    void ReadVariables(TSettingsStore& Store);
    void ReadVariable(TSettingsStore& Store, const std::string& Name, const TVariableItem& Item);

    std::string FSection;
    std::vector<TNamed<TVariableItem>> FVariables;
    std::vector<TNamed<TFormItem>> FForms;
    std::vector<TNamed<TStringListItem>> FStringLists;
};

// The sections in the order they were made, looked up by name case-insensitively.
class TVariablesFiler {
public:
    TVariablesFiler() = default;

    // The section of that name; a new empty one is appended when there is none.
    TVariableList& GetVariableList(const std::string& Section);
    TVariableList& GetVariableListFromIndex(std::int32_t Index);
    // Takes the section over; one of the same name is dropped first.
    void AddVariableList(std::unique_ptr<TVariableList> VariableList);
    std::int32_t Count() const { return std::int32_t(FLists.size()); }

    const std::string& RegistryPath() const { return FRegistryPath; }
    void SetRegistryPath(const std::string& Value) { FRegistryPath = Value; }

    // INI store. A failed write leaves the file as it was.
    void WriteToFile(const std::string& FileName) const;
    void ReadFromFile(const std::string& FileName);
    // Registry store, below the current user's root; without Path at RegistryPath().
    void WriteToReg(const std::string& Path) const;
    void ReadFromReg(const std::string& Path);
    void WriteToReg() const { WriteToReg(FRegistryPath); }
    void ReadFromReg() { ReadFromReg(FRegistryPath); }

    // Settings block (tag 20). With ExpectBID clear the caller has read the tag already.
    void WriteToStream(TStream& Stream) const;
    void ReadFromStream(TStream& Stream, bool ExpectBID);
    // Every field registered here under a section and name that AVarFiler also has takes its value.
    void Assign(const TVariablesFiler& AVarFiler);

    static void EraseSectionFromIniFile(const std::string& Section, const std::string& FileName);

private:
    void WriteAll(TSettingsStore& Store) const;
    void ReadAll(TSettingsStore& Store);

    std::vector<std::unique_ptr<TVariableList>> FLists;
    std::string FRegistryPath;
};

// Steps over a settings block; with CheckTag the tag 20 is read and checked first.
void SkipVariablesFilerBlock(TStream& Stream, bool CheckTag);

} // namespace pellion
