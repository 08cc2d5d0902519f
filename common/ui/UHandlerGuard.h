#pragma once
// Every handler of a window runs inside a guard: an exception that escapes it is shown to the
// user as an error box with its message (through the installed prompts) and goes no further,
// because nothing may cross Qt's event dispatch.
// GUI thread only.

#include <functional>
#include <type_traits>
#include <string>
#include <utility>

namespace pellion {

// The message of the exception in flight, for a box ("Unknown error" when it is not ours).
std::string CurrentExceptionMessage();

// Runs Handler; false when an exception escaped it (and was shown).
bool RunGuarded(const std::function<void()>& Handler) noexcept;

// A slot for QObject::connect: Handler inside the guard, with the signal's arguments when it
// takes them (a clicked(bool) may go to a handler without parameters).
template <class F>
auto Guarded(F Handler) {
    return [Handler = std::move(Handler)](auto&&... Args) {
        RunGuarded([&] {
            if constexpr (std::is_invocable_v<const F&, decltype(Args)...>)
                Handler(std::forward<decltype(Args)>(Args)...);
            else
                Handler();
        });
    };
}

} // namespace pellion
