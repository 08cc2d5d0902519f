#pragma once
// What a test expects an action to raise: the message of the system's exception.

#include "rtl/UCmnTypes.h"

#include <functional>
#include <string>

namespace pellion::testing {

// The message of the Exception that Action raises; "(nothing raised)" when it returns.
inline std::string RaisedMessage(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

} // namespace pellion::testing
