/*
 * Builds the EOSError text from errno and its strerror message, with the optional context in
 * front.
 */
#include "rtl/UCmnTypes.h"

#include <cerrno>
#include <cstring>

namespace pellion {

void RaiseLastOSError(const std::string& Context) {
    int code = errno;
    std::string text = "System Error. Code: " + std::to_string(code) + ".\n" + std::strerror(code);
    throw EOSError(Context.empty() ? text : Context + ": " + text, code);
}

} // namespace pellion
