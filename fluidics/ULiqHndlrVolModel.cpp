/*
 * Fills the probe-to-sensor volume form from the liquid handler, recalculates the form's total
 * volume, and stores the form back only when every field passes. The form shows the handler's
 * tubing volume multiplied by 1000 and divides by 1000 when storing it. The rinse position model
 * keeps the positions that hold a rack, an index into that list and a 0-based row index, where -1
 * means no choice. The valid rows depend on the chosen rack.
 */
#include "fluidics/ULiqHndlrVolModel.h"

#include "fluidics/UTypedNumber.h"
#include "rtl/DelphiRtl.h"


namespace pellion {

namespace {

// Error names the field and quotes the text, e.g. Tube ID: "abc" is not a valid number.
bool ParseField(const std::string& Text, const char* What, double& Value, std::string& Error) {
    if (TryTypedNumber(Text, Value))
        return true;
    Error = std::string(What) + ": \"" + Text + "\" is not a valid number.";
    return false;
}

// Only positions whose GetRack is non-null are kept, in ascending order, and the list order gives
// the rack indices the rinse model uses.
std::vector<std::int32_t> PositionsWithRack(const TGX274LiqHndlr& LiqHndlr) {
    std::vector<std::int32_t> positions;
    for (std::int32_t pos = 1; pos <= TGX274LiqHndlr::MaxRackCount; ++pos)
        if (LiqHndlr.Racks().GetRack(pos))
            positions.push_back(pos);
    return positions;
}

} // namespace

TStringArray ProbeTypeItems() {
    TStringArray items;
    for (std::int32_t i = 0; i < TGX274LiqHndlr::ProbeTypeCount; ++i)
        items.push_back(TGX274LiqHndlr::GetProbeTypeName(i));
    return items;
}

TStringArray ModuleTypeItems() {
    TStringArray items;
    for (std::int32_t i = 0; i < TGX274LiqHndlr::ModuleTypeCount; ++i)
        items.push_back(TGX274LiqHndlr::GetModuleTypeName(i));
    return items;
}

TStringArray TubeIDItems() { return {FloatToStr(0.5), FloatToStr(0.75)}; }
TStringArray TubeLengthItems() { return {"700", "800", "900", "1000"}; }

TLiqHndlrVolForm VolFormOf(const TGX274LiqHndlr& LiqHndlr) {
    TLiqHndlrVolForm form;
    form.Probe = LiqHndlr.ProbeType();
    form.Module = LiqHndlr.ModuleType();
    form.TubeID = FloatToStr(LiqHndlr.TubeDiameter());
    form.TubeLength = FloatToStr(LiqHndlr.TubeLength());
    // A tubing volume of 0.25 is shown as "250".
    form.TotalVol = FloatToStr(LiqHndlr.TubingVol() * 1000);
    return form;
}

bool CalculateTotalVol(TLiqHndlrVolForm& Form, std::string& Error) {
    double diameter = 0, length = 0;
    // The check stops at the first field that fails, so Error names that field and TotalVol keeps
    // its old text.
    if (!ParseField(Form.TubeID, "Tube ID", diameter, Error) || !ParseField(Form.TubeLength, "Tube length", length, Error))
        return false;
    // When CalcTubingVol raises, its message becomes Error and TotalVol stays unchanged.
    try {
        Form.TotalVol = FloatToStr(TGX274LiqHndlr::CalcTubingVol(diameter, length, Form.Module, Form.Probe) * 1000);
    } catch (const Exception& e) {
        Error = e.Message();
        return false;
    }
    return true;
}

bool ApplyVolForm(TGX274LiqHndlr& LiqHndlr, const TLiqHndlrVolForm& Form, std::string& Error) {
    double diameter = 0, length = 0, total = 0;
    if (!ParseField(Form.TubeID, "Tube ID", diameter, Error) ||
        !ParseField(Form.TubeLength, "Tube length", length, Error) ||
        !ParseField(Form.TotalVol, "Total volume", total, Error))
        return false;
    // This runs only after all three texts parse, so a text error is reported before a bad choice,
    // and nothing is set until both checks pass.
    if (Form.Probe < 0 || Form.Probe >= TGX274LiqHndlr::ProbeTypeCount || Form.Module < 0 ||
        Form.Module >= TGX274LiqHndlr::ModuleTypeCount) {
        Error = "Choose a probe type and a module.";
        return false;
    }
    LiqHndlr.SetProbeType(Form.Probe);
    LiqHndlr.SetModuleType(Form.Module);
    LiqHndlr.SetTubeDiameter(diameter);
    LiqHndlr.SetTubeLength(length);
    // This undoes the multiplication in VolFormOf, so a form value of "250" stores 0.25.
    LiqHndlr.SetTubingVol(total / 1000);
    return true;
}

TSetRinsePosModel::TSetRinsePosModel(const TGX274LiqHndlr& LiqHndlr)
    : FLiqHndlr(LiqHndlr), FRackPositions(PositionsWithRack(LiqHndlr)) {
    // FRackIndex stays -1 when the handler's rinse rack is not a position that holds a rack.
    for (std::size_t i = 0; i < FRackPositions.size(); ++i)
        if (FRackPositions[i] == LiqHndlr.RinseRack())
            FRackIndex = std::int32_t(i);
    // RinseRow is 1-based and is kept only if it lies within the chosen rack's rows, so row 3
    // becomes index 2.
    if (FRackIndex >= 0 && LiqHndlr.RinseRow() >= 1 && LiqHndlr.RinseRow() <= RowCount())
        FRowIndex = LiqHndlr.RinseRow() - 1;
}

void TSetRinsePosModel::ChooseRack(std::int32_t Index) {
    // An out-of-range index clears the rack, which makes RowCount 0, so the row check below also
    // drops the row.
    FRackIndex = (Index >= 0 && Index < std::int32_t(FRackPositions.size())) ? Index : -1;
    if (FRowIndex >= RowCount())
        FRowIndex = -1;
}

std::int32_t TSetRinsePosModel::RowCount() const {
    if (FRackIndex < 0)
        return 0;
    return FLiqHndlr.Racks().GetRack(FRackPositions[FRackIndex])->RowCount();
}

void TSetRinsePosModel::ChooseRow(std::int32_t Index) { FRowIndex = (Index >= 0 && Index < RowCount()) ? Index : -1; }

// A chosen index of 1 with positions {2, 4} gives position 4.
std::int32_t TSetRinsePosModel::ResultRack() const { return FRackIndex < 0 ? -1 : FRackPositions[FRackIndex]; }

std::int32_t TSetRinsePosModel::ResultRow() const { return FRowIndex < 0 ? -1 : FRowIndex + 1; }

} // namespace pellion
