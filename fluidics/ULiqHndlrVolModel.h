#pragma once
// The rules of the probe-to-sensor volume window and of the rinse position choice: what they
// show at opening, the volume calculation, and what OK stores.
// GUI thread.

#include "fluidics/UGilsonLiqHndlr.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

// ---- probe to sensor volume

struct TLiqHndlrVolForm {
    static constexpr std::int32_t HelpContext = 10017;

    std::int32_t Probe = 0;
    std::int32_t Module = 0;
    std::string TubeID;      // mm
    std::string TubeLength;  // mm
    std::string TotalVol;    // ul
};

TStringArray ProbeTypeItems();
TStringArray ModuleTypeItems();
TStringArray TubeIDItems();      // 0.5 and 0.75 in the user's number format
TStringArray TubeLengthItems();  // 700 .. 1000

TLiqHndlrVolForm VolFormOf(const TGX274LiqHndlr& LiqHndlr);
// The fluid path volume in ul from the form's choices; false (Error set) for a text that is
// not a number.
bool CalculateTotalVol(TLiqHndlrVolForm& Form, std::string& Error);
// Stores the form (numbers typed with "." or ","); false (Error set, nothing stored) for a
// text that is not a number.
bool ApplyVolForm(TGX274LiqHndlr& LiqHndlr, const TLiqHndlrVolForm& Form, std::string& Error);

// ---- rinse position

class TSetRinsePosModel {
public:
    explicit TSetRinsePosModel(const TGX274LiqHndlr& LiqHndlr);

    const std::vector<std::int32_t>& RackPositions() const { return FRackPositions; }
    std::int32_t RackIndex() const { return FRackIndex; }  // -1 none
    void ChooseRack(std::int32_t Index);                   // keeps the row when it lies in the rack
    std::int32_t RowCount() const;
    std::int32_t RowIndex() const { return FRowIndex; }    // 0-based, -1 none
    void ChooseRow(std::int32_t Index);

    std::int32_t ResultRack() const;  // the chosen position, -1 when none
    std::int32_t ResultRow() const;   // the row index + 1, -1 when none

private:
    const TGX274LiqHndlr& FLiqHndlr;
    std::vector<std::int32_t> FRackPositions;
    std::int32_t FRackIndex = -1;
    std::int32_t FRowIndex = -1;
};

} // namespace pellion
