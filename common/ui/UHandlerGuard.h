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

// The slot of a handler with parameters: the same parameters, so that Qt sees its arity.
template <class F, class C, class R, class... A>
auto GuardedWithParameters(F Handler, R (C::*)(A...) const) {
    return [Handler = std::move(Handler)](A... Args) {
        RunGuarded([&] { Handler(std::forward<A>(Args)...); });
    };
}

// A slot for QObject::connect: Handler inside the guard. A handler without parameters may take
// any signal; one with parameters (a lambda) gets the signal's arguments.
template <class F>
auto Guarded(F Handler) {
    if constexpr (std::is_invocable_v<const F&>)
        return [Handler = std::move(Handler)] { RunGuarded(Handler); };
    else
        return GuardedWithParameters(std::move(Handler), &F::operator());
}

} // namespace pellion
