/*
 * Maps between the list positions of the instrument and chamber dialog and the numeric instrument
 * and chamber codes. The constructor fixes whether the instrument may change and which family's
 * chamber list is offered. SetInstrAndChamberType turns codes into positions for display, and
 * GetInstrAndChamberType turns the selected positions back into codes. ChamberOfIndex is the
 * position-to-code table, and IndexOfChamber inverts it by searching.
 */
#include "acquisition/control/setup/UChooseInstrAndChmbrModel.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

namespace pellion {

namespace {

// Family 2 gets four items, families 3 and 4 get six, and any other family gets one.
TStringArray ChamberItemsOfFamily(std::int32_t Family) {
    if (Family == 2)
        return {"Novix", "Scout (Km)", "KHX Extreme temperature", "KHX High pressure"};
    if (Family == 3 || Family == 4)
        return {"Novix", "Scout (Km)", "KHX Extreme temperature", "Surveyor (Kt)", "Surveyor in service mode",
                "KHX High pressure"};
    return {"Novix"};
}

} // namespace

// Without the library, family 3 is forced, so the full six-item list is shown and the instrument
// can be changed.
TChooseInstrAndChmbrModel::TChooseInstrAndChmbrModel(bool InstrumentDllLoaded, std::int32_t Family)
    : FAllowChangeInstr(!InstrumentDllLoaded),
      FFamily(InstrumentDllLoaded ? Family : 3),
      FInstrItems{"K-Series", "K-Series Simulation"},
      FChamberItems(ChamberItemsOfFamily(FFamily)) {}

TChooseInstrAndChmbrModel TChooseInstrAndChmbrModel::FromCurrentInstrument() {
    const bool loaded = InstrumentDllLoaded();
    TKCommonInstr* instrument = CurrentInstrument.load();
    // Family 3 is also used when the library is loaded but there is no current instrument object.
    return TChooseInstrAndChmbrModel(loaded, loaded && instrument ? instrument->GetChamberCapability() : 3);
}

std::string TChooseInstrAndChmbrModel::Caption() const {
    return FAllowChangeInstr ? "Instrument and chamber objects" : "Select chamber";
}

std::int32_t TChooseInstrAndChmbrModel::ChamberOfIndex(std::int32_t Index) const {
    switch (Index) {
    case 0: return 100;
    case 1: return 0;
    case 2: return 6;
    // Position 3 differs between lists: code 11 in the four-item list, code 3 in the six-item
    // list, where 11 sits at position 5.
    case 3: return FChamberItems.size() == 4 ? 11 : 3;
    case 4: return 5;
    case 5: return 11;
    }
    return -1;
}

// Looked up in the list itself, so a model the family does not offer (the four-sensor chamber
// of a one-sensor family) falls back to the first item instead of landing on another chamber.
std::int32_t TChooseInstrAndChmbrModel::IndexOfChamber(std::int32_t Chamber) const {
    // The first matching position wins, and only positions that exist in this family's list are
    // tried.
    for (std::int32_t i = 0; i < std::int32_t(FChamberItems.size()); ++i)
        if (ChamberOfIndex(i) == Chamber)
            return i;
    return 0;
}

void TChooseInstrAndChmbrModel::GetInstrAndChamberType(std::int32_t& Instr, std::int32_t& Chamber,
                                                       bool& UseDefaultInstrAndChamber) const {
    if (FAllowChangeInstr)
        Instr = InstrIndex == 0 ? 4 : InstrIndex == 1 ? 5 : 0;
    // A position outside the list gives -1; for example, 5 with the four-item list.
    Chamber = ChamberIndex >= 0 && ChamberIndex < std::int32_t(FChamberItems.size()) ? ChamberOfIndex(ChamberIndex) : -1;
    UseDefaultInstrAndChamber = UseAsDefault;
}

void TChooseInstrAndChmbrModel::SetInstrAndChamberType(std::int32_t Instr, std::int32_t Chamber,
                                                       bool UseDefaultInstrAndChamber) {
    // Any code other than 4 selects position 1.
    InstrIndex = Instr == 4 ? 0 : 1;
    ChamberIndex = IndexOfChamber(Chamber);
    UseAsDefault = UseDefaultInstrAndChamber;
}

} // namespace pellion
