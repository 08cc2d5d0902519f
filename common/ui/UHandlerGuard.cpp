#include "common/ui/UHandlerGuard.h"

#include "common/UUserPrompts.h"

#include <exception>

namespace pellion {

std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

bool RunGuarded(const std::function<void()>& Handler) noexcept {
    try {
        Handler();
        return true;
    } catch (...) {
        const std::string message = CurrentExceptionMessage();
        try {
            ShowError(message);
        } catch (...) {
            // A box that cannot be shown leaves nothing else to tell the user with.
        }
        return false;
    }
}

} // namespace pellion
