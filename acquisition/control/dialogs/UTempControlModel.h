#pragma once
// The rules of the modal set-temperature dialog: the check of the entered text against the
// allowed range and the state of control, the warnings about extreme set points, and the new
// set point read back. Talks to the user through the window services (UUserPrompts.h).
// GUI thread only.

#include "common/UUserPrompts.h"

#include <string>

namespace pellion {

// Warns about a set point above 40 C or below 0 C (a NaN gets both warnings).
void WarnIfExtremeSetTemperature(double Temperature);
// "Set temperature outside range (4.0 - 65.0 C)": the error of every way of setting the set point.
std::string SetTempOutsideRangeText(double MinAllowedTemp, double MaxAllowedTemp);

class TTempControlModel {
public:
    void SetTemperatures(double MaxAllowedTemp, double MinAllowedTemp, double SetTemp);

    // "OK" with the edit's text and the control box: mrOk or mrAbort end the dialog, mrNone
    // keeps it open (an error box has told why).
    TModalResult OkClicked(const std::string& Text, bool TempControlOn) const;
    // The edit's number, any decimal separator; a beep and the previous set point when it is none.
    double GetNewSetTemp(const std::string& Text) const;

    const std::string& SetTempText() const { return FSetTempText; }  // 1 decimal
    bool OkEnabled() const { return FOkEnabled; }
    double MinAllowedTemp() const { return FMinAllowedTemp; }
    double MaxAllowedTemp() const { return FMaxAllowedTemp; }

private:
    double FSetTemp = 0;
    double FMinAllowedTemp = 0;
    double FMaxAllowedTemp = 0;
    std::string FSetTempText;
    bool FOkEnabled = false;
};

} // namespace pellion
