/*
 * Files registered fields, windows and string lists through a TSettingsStore. Each TVariableList
 * holds one section in three name-sorted vectors of owned items, and each item points at data the
 * owner keeps. KindOf pairs a field's type code with its address alternative to choose the read
 * and write path, and the integer kinds share one int32 path with range checks. WriteTo and
 * ReadFrom handle windows, then string lists, then variables, under one key layout.
 * TVariablesFiler keeps the sections in creation order and runs each pass over an INI file or
 * registry store, committing only after every section has been written.
 */
#include "common/USettingsFiler.h"

#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"
#include "common/ULogFiler.h"
#include "common/USettingsStore.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <bit>

namespace pellion {

namespace {

// How a registered field is held; the type code alone cannot tell an Integer from a TColor.
enum class TKind { kInt32, kColor, kDouble, kBool, kByte, kWord, kString };

// Every mismatch between a type code, an address alternative and a default alternative ends here,
// so callers see one EConvertError whichever check failed.
[[noreturn]] void Unimplemented() { throw EConvertError("Unimplemented variable type"); }

// Gives the field pointer only when the address holds exactly a T*; a different alternative or a
// null pointer both throw, so callers never dereference null.
template <typename T>
T* AddressAs(const TVariableItem& Item) {
    T* const* address = std::get_if<T*>(&Item.VariableAddress);
    if (!address || !*address)
        Unimplemented();
    return *address;
}

// The default must hold exactly T. A string field whose default was stored as anything but a
// string throws instead of converting.
template <typename T>
const T& DefaultAs(const TVariableItem& Item) {
    const T* value = std::get_if<T>(&Item.DefaultValue);
    if (!value)
        Unimplemented();
    return *value;
}

// The type code alone is ambiguous for varInteger, which covers both int32 and TColor fields, so
// the address alternative breaks the tie. Any other pairing, such as varDouble with a bool*,
// throws.
TKind KindOf(const TVariableItem& Item) {
    const TVariableAddress& a = Item.VariableAddress;
    switch (Item.VarType) {
    case varInteger:
        if (std::holds_alternative<std::int32_t*>(a))
            return TKind::kInt32;
        if (std::holds_alternative<TColor*>(a))
            return TKind::kColor;
        break;
    case varDouble:
        if (std::holds_alternative<double*>(a))
            return TKind::kDouble;
        break;
    case varBoolean:
        if (std::holds_alternative<bool*>(a))
            return TKind::kBool;
        break;
    case varByte:
        if (std::holds_alternative<std::uint8_t*>(a))
            return TKind::kByte;
        break;
    case varWord:
        if (std::holds_alternative<std::uint16_t*>(a))
            return TKind::kWord;
        break;
    case varUString:
        if (std::holds_alternative<std::string*>(a))
            return TKind::kString;
        break;
    default: break;
    }
    Unimplemented();
}

// Widens every integer kind to int32. Byte and Word zero-extend. A TColor is reinterpreted bit for
// bit, so a colour with its top bit set comes out negative rather than being converted by value.
std::int32_t IntegerField(const TVariableItem& Item, TKind Kind) {
    switch (Kind) {
    case TKind::kInt32: return *AddressAs<std::int32_t>(Item);
    case TKind::kColor: return std::bit_cast<std::int32_t>(*AddressAs<TColor>(Item));
    case TKind::kByte: return *AddressAs<std::uint8_t>(Item);
    case TKind::kWord: return *AddressAs<std::uint16_t>(Item);
    default: Unimplemented();
    }
}

// A Byte or Word field takes only what fits; Integer and TColor fields take any 32-bit value.
void SetIntegerField(const TVariableItem& Item, TKind Kind, std::int64_t Value) {
    switch (Kind) {
    case TKind::kByte:
        // The check comes before the store, so a rejected value such as 300 for a Byte leaves the
        // field as it was.
        if (Value < 0 || Value > 255)
            throw ERangeError();
        *AddressAs<std::uint8_t>(Item) = std::uint8_t(Value);
        return;
    case TKind::kWord:
        if (Value < 0 || Value > 65535)
            throw ERangeError();
        *AddressAs<std::uint16_t>(Item) = std::uint16_t(Value);
        return;
    case TKind::kInt32:
    case TKind::kColor:
        // Value arrives as int64, from TryStrToInt64 or from the store, so 2147483648 is refused
        // here instead of wrapping to a negative number.
        if (Value < INT32_MIN || Value > INT32_MAX)
            throw ERangeError();
        // A TColor takes the bit pattern of the int32, so -1 stores the colour with all 32 bits
        // set, which IntegerField turns back into -1.
        if (Kind == TKind::kInt32)
            *AddressAs<std::int32_t>(Item) = std::int32_t(Value);
        else
            *AddressAs<TColor>(Item) = std::bit_cast<TColor>(std::int32_t(Value));
        return;
    default: Unimplemented();
    }
}

// Byte and Word defaults keep their own alternatives, while Integer and TColor defaults are stored
// as int32, so every integer kind ends up as one int32 default for ReadInteger.
std::int32_t DefaultInteger(const TVariableItem& Item) {
    if (const auto* v = std::get_if<std::uint8_t>(&Item.DefaultValue))
        return *v;
    if (const auto* v = std::get_if<std::uint16_t>(&Item.DefaultValue))
        return *v;
    return DefaultAs<std::int32_t>(Item);
}

// Integer kinds come back as int32 through IntegerField, not as their own alternative; ValueText
// prints all of them the same way.
TVariableValue CurrentValue(const TVariableItem& Item) {
    switch (TKind kind = KindOf(Item)) {
    case TKind::kDouble: return *AddressAs<double>(Item);
    case TKind::kBool: return *AddressAs<bool>(Item);
    case TKind::kString: return *AddressAs<std::string>(Item);
    default: return IntegerField(Item, kind);
    }
}

// Doubles follow the user's format settings, so 1.5 may print as "1,5", and StrToVal accepts
// either separator.
std::string ValueText(const TVariableValue& Value) {
    struct TText {
        std::string operator()(std::int32_t V) const { return IntToStr(V); }
        std::string operator()(std::uint8_t V) const { return IntToStr(V); }
        std::string operator()(std::uint16_t V) const { return IntToStr(V); }
        std::string operator()(double V) const { return FloatToStr(V, UserFormatSettings()); }
        std::string operator()(bool V) const { return V ? "True" : "False"; }
        std::string operator()(const std::string& V) const { return V; }
    };
    return std::visit(TText{}, Value);
}

// Used only for the range check on defaults. Bool and string give 0, but AddNumber's first Assert
// already rejects ranges on those types.
double NumericDefault(const TVariableValue& Value) {
    if (const auto* v = std::get_if<double>(&Value))
        return *v;
    if (const auto* v = std::get_if<std::int32_t>(&Value))
        return *v;
    if (const auto* v = std::get_if<std::uint8_t>(&Value))
        return *v;
    if (const auto* v = std::get_if<std::uint16_t>(&Value))
        return *v;
    return 0;
}

// For example, form "Main" and suffix "Height" give the key "Main_Height".
std::string FormKey(const std::string& FormName, const char* Suffix) { return FormName + "_" + Suffix; }

} // namespace

// ---- TVariableItem ----

std::string TVariableItem::DefaultValueAsStr() const { return ValueText(DefaultValue); }

// Among the codes registered here, varInteger (3), varByte (17) and varWord (18) count as
// integers; varBoolean (11) and varUString do not.
bool TVariableItem::IsInteger() const { return VarType == 2 || VarType == 3 || (VarType >= 16 && VarType <= 21); }

// Of the registered codes, only varDouble (5) matches.
bool TVariableItem::IsFloat() const { return VarType == 4 || VarType == 5; }

std::string TVariableItem::ValAsStr() const { return ValueText(CurrentValue(*this)); }

// A Boolean becomes true only for the exact text "True", so "true" or "1" give false. Integers
// parse as int64 so that out-of-range text reaches SetIntegerField's range check: "70000" for a
// Word throws ERangeError, and "abc" throws EConvertError.
void TVariableItem::StrToVal(const std::string& Value) {
    switch (TKind kind = KindOf(*this)) {
    case TKind::kDouble: *AddressAs<double>(*this) = SettingsStrToFloat(Value); return;
    case TKind::kBool: *AddressAs<bool>(*this) = Value == "True"; return;
    case TKind::kString: *AddressAs<std::string>(*this) = Value; return;
    default: {
        std::int64_t v = 0;
        if (!TryStrToInt64(Value, v))
            throw EConvertError("'" + Value + "' is not a valid integer value");
        SetIntegerField(*this, kind, v);
    }
    }
}

// ---- TVariableList: registration ----

TVariableList::TVariableList(std::string Section) : FSection(std::move(Section)) {}

// lower_bound with CompareText keeps the vector sorted without regard to case. A name equal to an
// existing one apart from case, such as "WIDTH" next to "Width", throws before anything is
// inserted, and the new item is destroyed.
template <typename T>
void TVariableList::InsertSorted(std::vector<TNamed<T>>& List, const std::string& Name, std::unique_ptr<T> Item) {
    auto it = std::lower_bound(List.begin(), List.end(), Name,
                               [](const TNamed<T>& e, const std::string& n) { return CompareText(e.Name, n) < 0; });
    if (it != List.end() && CompareText(it->Name, Name) == 0)
        throw EStringListError("String list does not allow duplicates");
    List.insert(it, TNamed<T>{Name, std::move(Item)});
}

// A negative index or one past the end throws, so the int32 indices of the accessors never reach
// the vector unchecked.
template <typename T>
const TVariableList::TNamed<T>& TVariableList::At(const std::vector<TNamed<T>>& List, std::int32_t Index) {
    if (Index < 0 || std::size_t(Index) >= List.size())
        throw EStringListError("List index out of bounds (" + IntToStr(Index) + ")");
    return List[std::size_t(Index)];
}

// The variable's value at registration becomes its default. A range is requested only when MinVal
// and MaxVal differ. It is checked here against the default: MinVal 1, MaxVal 10 and a variable
// holding 0 fail the second Assert. A bool with a range fails the first.
template <typename T>
void TVariableList::AddNumber(T& Variable, TVariableValue Default, std::uint16_t VarType,
                              const std::string& VariableName, const std::string& Description, double MinVal,
                              double MaxVal, std::int32_t Tag) {
    auto item = std::make_unique<TVariableItem>();
    item->Name = VariableName;
    item->Description = Description;
    item->DefaultValue = std::move(Default);
    item->VariableAddress = &Variable;
    item->UseRange = MaxVal != MinVal;
    item->MinVal = MinVal;
    item->MaxVal = MaxVal;
    item->VarType = VarType;
    item->Tag = Tag;
    if (item->UseRange) {
        Assert(item->IsInteger() || item->IsFloat(), "Can only use range for floats and integers.");
        double d = NumericDefault(item->DefaultValue);
        Assert(MinVal <= d && d <= MaxVal, "DefaultValue not in MinVal MaxVal range");
    }
    // Insertion comes last, so a duplicate name throws after the item is fully built but before
    // the list changes.
    InsertSorted(FVariables, VariableName, std::move(item));
}

void TVariableList::AddVariable(double& Variable, const std::string& VariableName, const std::string& Description,
                                double MinVal, double MaxVal, std::int32_t Tag) {
    AddNumber(Variable, Variable, varDouble, VariableName, Description, MinVal, MaxVal, Tag);
}

void TVariableList::AddVariable(TColor& Variable, const std::string& VariableName, const std::string& Description,
                                double MinVal, double MaxVal, std::int32_t Tag) {
    // TVariableValue has no TColor alternative, so the default is kept as the colour's int32 bit
    // pattern, which DefaultInteger returns and SetIntegerField turns back into a TColor.
    AddNumber(Variable, std::bit_cast<std::int32_t>(Variable), varInteger, VariableName, Description, MinVal, MaxVal,
              Tag);
}

void TVariableList::AddVariable(std::int32_t& Variable, const std::string& VariableName,
                                const std::string& Description, double MinVal, double MaxVal, std::int32_t Tag) {
    AddNumber(Variable, Variable, varInteger, VariableName, Description, MinVal, MaxVal, Tag);
}

void TVariableList::AddVariable(std::uint16_t& Variable, const std::string& VariableName,
                                const std::string& Description, double MinVal, double MaxVal, std::int32_t Tag) {
    AddNumber(Variable, Variable, varWord, VariableName, Description, MinVal, MaxVal, Tag);
}

void TVariableList::AddVariable(std::uint8_t& Variable, const std::string& VariableName,
                                const std::string& Description, double MinVal, double MaxVal, std::int32_t Tag) {
    AddNumber(Variable, Variable, varByte, VariableName, Description, MinVal, MaxVal, Tag);
}

void TVariableList::AddVariable(bool& Variable, const std::string& VariableName, const std::string& Description,
                                double MinVal, double MaxVal, std::int32_t Tag) {
    AddNumber(Variable, Variable, varBoolean, VariableName, Description, MinVal, MaxVal, Tag);
}

void TVariableList::AddVariable(std::string& Variable, const std::string& VariableName,
                                const std::string& Description, std::int32_t Tag) {
    // Strings take no range; passing 0 and 0 keeps UseRange false, so no Assert applies.
    AddNumber(Variable, Variable, varUString, VariableName, Description, 0, 0, Tag);
}

// Snapshots geometry and state as the defaults that ReadForms uses for keys the store does not
// hold. Exactly one of the three flags is true.
void TVariableList::AddForm(TFilerForm& AForm, const std::string& FormName) {
    auto item = std::make_unique<TFormItem>();
    item->Form = &AForm;
    item->Height = AForm.Height();
    item->Width = AForm.Width();
    item->Top = AForm.Top();
    item->Left = AForm.Left();
    item->wsMaximized = AForm.WindowState() == TWindowState::wsMaximized;
    item->wsMinimized = AForm.WindowState() == TWindowState::wsMinimized;
    item->wsNormal = AForm.WindowState() == TWindowState::wsNormal;
    InsertSorted(FForms, FormName, std::move(item));
}

void TVariableList::AddStringList(TStringArray& AStringList, std::int32_t MaxListCount,
                                  const std::string& StringListName) {
    // Registration happens before padding, so a duplicate name throws and leaves the list
    // untouched.
    InsertSorted(FStringLists, StringListName, std::make_unique<TStringListItem>(TStringListItem{&AStringList, MaxListCount}));
    // The list is only padded, never truncated. With a MaxListCount of zero or less nothing is
    // added.
    while (std::int64_t(AStringList.size()) < MaxListCount)
        AStringList.emplace_back();
}

// ---- TVariableList: accessors ----

TVariableItem TVariableList::GetVariableItem(std::int32_t Index) const { return *At(FVariables, Index).Item; }
// Items are held by unique_ptr, so this pointer stays valid when later registrations move the
// vector's entries.
TVariableItem* TVariableList::GetVariableItemPointer(std::int32_t Index) { return At(FVariables, Index).Item.get(); }
std::string TVariableList::GetVarName(std::int32_t Index) const { return At(FVariables, Index).Name; }
std::string TVariableList::GetVarDescription(std::int32_t Index) const {
    return At(FVariables, Index).Item->Description;
}
std::string TVariableList::GetVarAsStr(std::int32_t Index) const { return At(FVariables, Index).Item->ValAsStr(); }
TFormItem TVariableList::GetFormItem(std::int32_t Index) const { return *At(FForms, Index).Item; }
std::string TVariableList::GetFormName(std::int32_t Index) const { return At(FForms, Index).Name; }
TStringListItem TVariableList::GetStringListItem(std::int32_t Index) const { return *At(FStringLists, Index).Item; }
std::string TVariableList::GetStringListNames(std::int32_t Index) const { return At(FStringLists, Index).Name; }

// ---- TVariableList: the key layout ----

void TVariableList::WriteTo(TSettingsStore& Store) const {
    // Forms, then string lists, then variables; ReadFrom follows the same order.
    WriteForms(Store);
    WriteStringLists(Store);
    WriteVariables(Store);
}

void TVariableList::ReadFrom(TSettingsStore& Store) {
    ReadForms(Store);
    ReadStringLists(Store);
    ReadVariables(Store);
}

// A maximised or minimised window's geometry is not the one to restore: only the flags go.
void TVariableList::WriteForms(TSettingsStore& Store) const {
    for (const auto& [name, item] : FForms) {
        const TFilerForm& form = *item->Form;
        TWindowState state = form.WindowState();
        if (state == TWindowState::wsNormal) {
            Store.WriteInteger(FSection, FormKey(name, "Height"), form.Height());
            Store.WriteInteger(FSection, FormKey(name, "Width"), form.Width());
            Store.WriteInteger(FSection, FormKey(name, "Top"), form.Top());
            Store.WriteInteger(FSection, FormKey(name, "Left"), form.Left());
        }
        // All three flags are written in every state, so a later read finds an explicit false for
        // the states not in effect.
        Store.WriteBool(FSection, FormKey(name, "wsMaximized"), state == TWindowState::wsMaximized);
        Store.WriteBool(FSection, FormKey(name, "wsMinimized"), state == TWindowState::wsMinimized);
        Store.WriteBool(FSection, FormKey(name, "wsNormal"), state == TWindowState::wsNormal);
    }
}

// Always ListCount lines, so the stored count and lines agree; an owner that shortened its
// list gets empty lines rather than a failed save.
void TVariableList::WriteStringLists(TSettingsStore& Store) const {
    for (const auto& [name, item] : FStringLists) {
        // The count key is "<name>_Count" and the lines are "<name>_0" upward.
        Store.WriteInteger(FSection, name + "_Count", item->ListCount);
        for (std::int32_t i = 0; i < item->ListCount; ++i) {
            const TStringArray& list = *item->List;
            Store.WriteString(FSection, name + "_" + IntToStr(i),
                              std::size_t(i) < list.size() ? list[std::size_t(i)] : std::string());
        }
    }
}

void TVariableList::WriteVariables(TSettingsStore& Store) const {
    for (const auto& [name, item] : FVariables) {
        switch (TKind kind = KindOf(*item)) {
        case TKind::kDouble: Store.WriteFloat(FSection, name, *AddressAs<double>(*item)); break;
        case TKind::kBool: Store.WriteBool(FSection, name, *AddressAs<bool>(*item)); break;
        case TKind::kString: Store.WriteString(FSection, name, *AddressAs<std::string>(*item)); break;
        default: Store.WriteInteger(FSection, name, IntegerField(*item, kind));
        }
    }
}

// Missing keys fall back to the registration snapshot. Geometry is set before any state flag. The
// flags are applied in the order maximised, minimised, normal, so if a store holds several as
// true, the last one applied wins.
void TVariableList::ReadForms(TSettingsStore& Store) {
    for (const auto& [name, item] : FForms) {
        TFilerForm& form = *item->Form;
        form.SetHeight(Store.ReadInteger(FSection, FormKey(name, "Height"), item->Height));
        form.SetWidth(Store.ReadInteger(FSection, FormKey(name, "Width"), item->Width));
        form.SetTop(Store.ReadInteger(FSection, FormKey(name, "Top"), item->Top));
        form.SetLeft(Store.ReadInteger(FSection, FormKey(name, "Left"), item->Left));
        if (Store.ReadBool(FSection, FormKey(name, "wsMaximized"), item->wsMaximized))
            form.SetWindowState(TWindowState::wsMaximized);
        if (Store.ReadBool(FSection, FormKey(name, "wsMinimized"), item->wsMinimized))
            form.SetWindowState(TWindowState::wsMinimized);
        if (Store.ReadBool(FSection, FormKey(name, "wsNormal"), item->wsNormal))
            form.SetWindowState(TWindowState::wsNormal);
    }
}

void TVariableList::ReadStringLists(TSettingsStore& Store) {
    for (const auto& [name, item] : FStringLists) {
        // The stored count wins over the registered one. With ListCount 5 and a stored count of 2,
        // only two lines are read and the list is not padded back to 5.
        std::int32_t n = Store.ReadInteger(FSection, name + "_Count", item->ListCount);
        TStringArray& list = *item->List;
        // Cleared first, so no line from before the read survives.
        list.clear();
        // Missing lines read as empty up to the registered count; beyond it a stored count is
        // believed only as far as its lines really exist, so a damaged count cannot make the
        // list grow without bound.
        for (std::int32_t i = 0; i < n; ++i) {
            std::string key = name + "_" + IntToStr(i);
            if (i >= item->ListCount && !Store.ValueExists(FSection, key))
                break;
            list.push_back(Store.ReadString(FSection, key, std::string()));
        }
    }
}

// One bad value stops the read there; the fields read before it keep their new values. The
// message alone does not say which setting was bad, so the log names the key.
void TVariableList::ReadVariables(TSettingsStore& Store) {
    for (const auto& [name, item] : FVariables) {
        try {
            ReadVariable(Store, name, *item);
        } catch (const Exception& e) {
            GlobalLogger().Error("Settings: could not read [{}] {}: {}", FSection, name, e.Message());
            // Rethrows the original exception after logging, so callers can still catch its own
            // type.
            throw;
        }
    }
}

// A missing key gives the registration value. Integer kinds read through DefaultInteger and then
// SetIntegerField, so a stored 300 for a Byte throws ERangeError, which ReadVariables logs with
// the key.
void TVariableList::ReadVariable(TSettingsStore& Store, const std::string& Name, const TVariableItem& Item) {
    switch (TKind kind = KindOf(Item)) {
    case TKind::kDouble: *AddressAs<double>(Item) = Store.ReadFloat(FSection, Name, DefaultAs<double>(Item)); break;
    case TKind::kBool: *AddressAs<bool>(Item) = Store.ReadBool(FSection, Name, DefaultAs<bool>(Item)); break;
    case TKind::kString:
        *AddressAs<std::string>(Item) = Store.ReadString(FSection, Name, DefaultAs<std::string>(Item));
        break;
    default: SetIntegerField(Item, kind, Store.ReadInteger(FSection, Name, DefaultInteger(Item)));
    }
}

// ---- TVariablesFiler ----

TVariableList& TVariablesFiler::GetVariableList(const std::string& Section) {
    // The lookup is linear and ignores case. The list is held by unique_ptr, so the returned
    // reference survives later appends.
    for (const auto& list : FLists)
        if (SameText(list->Section(), Section))
            return *list;
    FLists.push_back(std::make_unique<TVariableList>(Section));
    return *FLists.back();
}

TVariableList& TVariablesFiler::GetVariableListFromIndex(std::int32_t Index) {
    if (Index < 0 || Index >= Count())
        throw EStringListError("List index out of bounds (" + IntToStr(Index) + ")");
    return *FLists[std::size_t(Index)];
}

// A section of the same name, whatever its case, is destroyed, and references to it no longer
// refer to a live list. The new section goes to the end, so the order of writing changes.
void TVariablesFiler::AddVariableList(std::unique_ptr<TVariableList> VariableList) {
    std::erase_if(FLists, [&](const auto& list) { return SameText(list->Section(), VariableList->Section()); });
    FLists.push_back(std::move(VariableList));
}

// Sections are written in creation order. An exception stops the pass at the section that raised
// it.
void TVariablesFiler::WriteAll(TSettingsStore& Store) const {
    for (const auto& list : FLists)
        list->WriteTo(Store);
}

void TVariablesFiler::ReadAll(TSettingsStore& Store) {
    for (const auto& list : FLists)
        list->ReadFrom(Store);
}

// The INI text stays in memory until UpdateFile; an exception from WriteAll skips that call.
void TVariablesFiler::WriteToFile(const std::string& FileName) const {
    TMemIniFile ini(FileName);
    TIniSettingsStore store(ini);
    WriteAll(store);
    ini.UpdateFile();
}

// Nothing is written back, so reading leaves the file as it was.
void TVariablesFiler::ReadFromFile(const std::string& FileName) {
    TMemIniFile ini(FileName);
    TIniSettingsStore store(ini);
    ReadAll(store);
}

// On any exception, the pending updates are cancelled before rethrowing, so UpdateFile runs only
// after every section has been written.
void TVariablesFiler::WriteToReg(const std::string& Path) const {
    TRegistryIniFile reg(Path);
    TRegistrySettingsStore store(reg);
    try {
        WriteAll(store);
        reg.UpdateFile();
    } catch (...) {
        reg.CancelUpdates();
        throw;
    }
}

// Reads through the same key layout as WriteToReg; nothing is committed.
void TVariablesFiler::ReadFromReg(const std::string& Path) {
    TRegistryIniFile reg(Path);
    TRegistrySettingsStore store(reg);
    ReadAll(store);
}

// Returns without touching anything when the file or the section is missing. UpdateFile runs only
// when a section was actually erased.
void TVariablesFiler::EraseSectionFromIniFile(const std::string& Section, const std::string& FileName) {
    if (!FileExists(FileName))
        return;
    TMemIniFile ini(FileName);
    if (!ini.SectionExists(Section))
        return;
    ini.EraseSection(Section);
    ini.UpdateFile();
}

} // namespace pellion
