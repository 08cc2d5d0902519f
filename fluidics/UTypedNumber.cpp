/*
 * Parses text typed by the user by handing it unchanged to TryDecimalNumberStr.
 */
#include "fluidics/UTypedNumber.h"

#include "common/UCmnUtil.h"

namespace pellion {

bool TryTypedNumber(std::string_view Text, double& Value) { return TryDecimalNumberStr(Text, Value); }

} // namespace pellion
