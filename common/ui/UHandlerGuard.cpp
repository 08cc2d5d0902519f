#include "common/ui/UHandlerGuard.h"

#include "common/ULogFiler.h"
#include "common/UUserPrompts.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace pellion {

namespace {

TEscapedExceptionHandler& InstalledHandler() {
    static TEscapedExceptionHandler handler;
    return handler;
}

bool HandlerRunning = false;

void ShowErrorBox(const std::string& Message) noexcept {
    try {
        ShowError(Message);
    } catch (...) {
        // A box that cannot be shown leaves nothing else to tell the user with.
    }
}

} // namespace

std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string CurrentExceptionClassName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "Unknown";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && name ? name.get() : type->name();
    constexpr std::string_view Ours = "pellion::";
    if (text.rfind(Ours, 0) == 0)
        text.erase(0, Ours.size());
    return text;
}

void SetEscapedExceptionHandler(TEscapedExceptionHandler Handler) { InstalledHandler() = std::move(Handler); }

void ReportCurrentException() noexcept {
    std::string message;
    try {
        message = CurrentExceptionMessage();
    } catch (...) {
        message = "Unknown error";
    }
    if (EndWithoutQuestionsBegun()) {  // nobody is there to answer a report: the log keeps it
        try {
            GlobalLogger().Error("During the end: " + CurrentExceptionClassName() + ": " + message);
        } catch (...) {
            // A log that cannot take it leaves nothing to tell it with.
        }
        return;
    }
    // A copy: the handler may install another while it runs.
    TEscapedExceptionHandler handler;
    try {
        if (!HandlerRunning)
            handler = InstalledHandler();
    } catch (...) {
        // No memory to copy it: the box is all that is left.
    }
    if (!handler) {
        ShowErrorBox(message);
        return;
    }
    HandlerRunning = true;
    try {
        handler(message, CurrentExceptionClassName());
    } catch (...) {
        HandlerRunning = false;
        ShowErrorBox(message);
        return;
    }
    HandlerRunning = false;
}

bool RunGuarded(const std::function<void()>& Handler) noexcept {
    try {
        Handler();
        return true;
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

} // namespace pellion
