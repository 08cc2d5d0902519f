#pragma once
// The choice of instrument kind and chamber model: the chambers an instrument family offers,
// the mapping between list items and the chamber models of the system manager, and what the
// dialog hands back. With the instrument library loaded the instrument is fixed and only the
// chamber is chosen. GUI thread only.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>

namespace pellion {

class TChooseInstrAndChmbrModel {
public:
    // Family: the instrument's family word; used only with the library loaded (otherwise 3,
    // the full list).
    TChooseInstrAndChmbrModel(bool InstrumentDllLoaded, std::int32_t Family);
    // From the current instrument (InstrumentDllLoaded, its family word).
    static TChooseInstrAndChmbrModel FromCurrentInstrument();

    static constexpr std::int32_t HelpContext = 10012;
    static constexpr std::int32_t ChamberOnlyWidth = 270;

    bool AllowChangeInstr() const { return FAllowChangeInstr; }
    std::int32_t Family() const { return FFamily; }
    std::string Caption() const;
    const TStringArray& InstrItems() const { return FInstrItems; }
    const TStringArray& ChamberItems() const { return FChamberItems; }

    // The chamber model of a list item of this family's list (-1 for none).
    std::int32_t ChamberOfIndex(std::int32_t Index) const;
    // The list item of a chamber model: the item that gives that model back, else 0.
    std::int32_t IndexOfChamber(std::int32_t Chamber) const;

    // The selection, as the radio groups and the check box show it.
    std::int32_t InstrIndex = 0;
    std::int32_t ChamberIndex = 0;
    bool UseAsDefault = false;

    // Instr is written only when instrument changes are allowed (4, 5, else 0).
    void GetInstrAndChamberType(std::int32_t& Instr, std::int32_t& Chamber, bool& UseDefaultInstrAndChamber) const;
    void SetInstrAndChamberType(std::int32_t Instr, std::int32_t Chamber, bool UseDefaultInstrAndChamber);

private:
    bool FAllowChangeInstr;
    std::int32_t FFamily;
    TStringArray FInstrItems;
    TStringArray FChamberItems;
};

} // namespace pellion
