#pragma once
// Volumes (in ml) as the pump windows and settings show them ("579 ul", "12.3 ml", "150 ml/min"),
// and such texts read back.
// Thread-safe: pure functions (the user's number format is read, never written).

#include <string>
#include <string_view>

namespace pellion {

// The value to the step of its size (1 ml above 100, 0.1 above 10, 0.01 above 1, else 0.001;
// halves to even); "ml" from 1 up with the user's decimal separator, below as whole "ul".
// PerMinute appends "/min".
std::string VolumeToStr(bool PerMinute, double Value);

// The leading number of the trimmed text, in ul when the text has a "u" (any case), else in ml
// when it has an "m", else in ul. EStrToFloatError when the text starts with no number.
double StrToVolume(std::string_view Text);

// Value := StrToVolume(Text); true when MinValue <= Value <= MaxValue. False for a text that
// starts with no number, and Value is then left alone.
bool StrToVolumeInRange(std::string_view Text, double& Value, double MinValue, double MaxValue);

} // namespace pellion
