#include "fluidics/UTypedNumber.h"

#include "common/UCmnUtil.h"

#include <cmath>

namespace pellion {

bool TryTypedNumber(std::string_view Text, double& Value) {
    double value = 0;
    try {
        value = StrToFloatAnySeparator(Text);
    } catch (const Exception&) {
        return false;
    }
    if (!std::isfinite(value))
        return false;
    Value = value;
    return true;
}

} // namespace pellion
