#include "fluidics/UVolumeStrUtils.h"

#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <cctype>
#include <cmath>

namespace pellion {

namespace {

// The coarser the volume, the fewer decimals a person needs to see.
double RoundToVolumeStep(double Value) {
    double perMl = 1000;
    if (Value > 100)
        perMl = 1;
    else if (Value > 10)
        perMl = 10;
    else if (Value > 1)
        perMl = 100;
    // nearbyint under the default rounding mode takes halves to even, as Round does, and
    // cannot overflow on a value no pump ever sees.
    return std::nearbyint(Value * perMl) / perMl;
}

} // namespace

std::string VolumeToStr(bool PerMinute, double Value) {
    const double stepped = RoundToVolumeStep(Value);
    std::string text;
    if (stepped >= 1)
        text = FloatToStr(stepped, UserFormatSettings()) + " ml";
    else
        text = FloatToStr(std::nearbyint(stepped * 1000) + 0.0, UserFormatSettings()) + " ul";  // + 0.0: no "-0"
    if (PerMinute)
        text += "/min";
    return text;
}

double StrToVolume(std::string_view Text) {
    const std::string trimmed = Trim(Text);
    const std::string upper = UpperCase(trimmed);
    double divisor = 1000;  // a bare number counts in ul
    if (upper.find('U') == std::string::npos && upper.find('M') != std::string::npos)
        divisor = 1;
    std::size_t end = 0;
    while (end < trimmed.size() && (std::isdigit(static_cast<unsigned char>(trimmed[end])) || trimmed[end] == ',' ||
                                    trimmed[end] == '-' || trimmed[end] == '.'))
        ++end;
    return StrToFloatAnySeparator(std::string_view(trimmed).substr(0, end)) / divisor;
}

bool StrToVolumeInRange(std::string_view Text, double& Value, double MinValue, double MaxValue) {
    double volume = 0;
    try {
        volume = StrToVolume(Text);
    } catch (const Exception&) {
        return false;
    }
    Value = volume;
    return MinValue <= volume && volume <= MaxValue;
}

} // namespace pellion
