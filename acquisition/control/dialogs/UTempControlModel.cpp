/*
 * Checks a set temperature typed into the dialog. OkClicked first tests the text against the
 * range; with control on, it then parses the text, checks the number again and warns about extreme
 * set points. GetNewSetTemp parses the text into the new set point.
 */
#include "acquisition/control/dialogs/UTempControlModel.h"

#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "rtl/DelphiRtl.h"

#include <cmath>

namespace pellion {

void WarnIfExtremeSetTemperature(double Temperature) {
    const bool nan = std::isnan(Temperature);
    // A NaN fails both comparisons, hence the explicit test. Exactly 40 or exactly 0 gives no
    // warning.
    if (Temperature > 40 || nan)
        ShowWarning("High temperature warning. The flow modules will eventually be as warm as the set temperature! "
                    "Please be aware of this when opening the chamber lid.");
    if (Temperature < 0 || nan)
        ShowWarning("Low temperature warning. The flow modules will eventually be as cold as the set temperature! "
                    "Please be aware of this when opening the chamber lid.");
}

std::string SetTempOutsideRangeText(double MinAllowedTemp, double MaxAllowedTemp) {
    return "Set temperature outside range (" + FloatToStrF(MinAllowedTemp, 1) + " - " + FloatToStrF(MaxAllowedTemp, 1) +
           " C)";
}

void TTempControlModel::SetTemperatures(double MaxAllowedTemp, double MinAllowedTemp, double SetTemp) {
    FSetTemp = SetTemp;
    // Only the text is rounded to one decimal. FSetTemp keeps the full value, which GetNewSetTemp
    // returns when the edit holds no number.
    FSetTempText = FloatToStrF(SetTemp, 1);
    FMinAllowedTemp = MinAllowedTemp;
    FMaxAllowedTemp = MaxAllowedTemp;
    FOkEnabled = true;
}

// "NAN" passes the range test (a NaN compares with nothing): with control on it is caught as
// outside the range; with control off the dialog accepts it and the caller's set point refuses it.
TModalResult TTempControlModel::OkClicked(const std::string& Text, bool TempControlOn) const {
    // This error prints the range with FloatToStr, unlike the one-decimal text used further down.
    if (!IsFloatStrInRange(Text, FMinAllowedTemp, FMaxAllowedTemp)) {
        ShowError("Set temperature not in range (" + FloatToStr(FMinAllowedTemp) + " - " +
                  FloatToStr(FMaxAllowedTemp) + " C)");
        return mrNone;
    }
    if (!TempControlOn)
        return mrOk;
    // A range whose minimum is not below its maximum, such as both at 0 before SetTemperatures,
    // ends the dialog with mrAbort once the text has passed the first test.
    if (FMinAllowedTemp >= FMaxAllowedTemp)
        return mrAbort;
    const double value = StrToFloatAnySeparator(Text);
    if (!(value >= FMinAllowedTemp && value <= FMaxAllowedTemp)) {
        ShowError(SetTempOutsideRangeText(FMinAllowedTemp, FMaxAllowedTemp));
        return mrNone;
    }
    WarnIfExtremeSetTemperature(value);
    return mrOk;
}

double TTempControlModel::GetNewSetTemp(const std::string& Text) const {
    try {
        return StrToFloatAnySeparator(Text);
    } catch (const EStrToFloatError&) {
        Beep();
        return FSetTemp;
    }
}

} // namespace pellion
