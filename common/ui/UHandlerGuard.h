#pragma once
// Every handler of a window runs inside a guard: an exception that escapes it is shown to the
// user as an error box with its message (through the installed prompts) and goes no further,
// because nothing may cross Qt's event dispatch. A program may install a handler of its own
// for such exceptions instead of the box (PellionPx's exception report).
// GUI thread only.

#include <functional>
#include <type_traits>
#include <string>
#include <utility>

namespace pellion {

// The message of the exception in flight, for a box ("Unknown error" when it is not ours).
std::string CurrentExceptionMessage();
// The class of the exception in flight, demangled and without our namespace ("EAcqCtrlrError",
// "std::runtime_error"; "int" for a thrown number); "Unknown" when there is none.
std::string CurrentExceptionClassName();

// Takes an escaped exception's message and class name. It runs inside the catch, so it may
// also look at the stacks of the moment.
using TEscapedExceptionHandler = std::function<void(const std::string& Message, const std::string& ClassName)>;
// An empty handler puts the error box back.
void SetEscapedExceptionHandler(TEscapedExceptionHandler Handler);
// Inside a catch: hands the exception in flight to the installed handler, or shows its message
// in an error box when none is installed, when the handler itself is running (an exception
// while reporting one) or when it fails. Once the end without questions has begun
// (UUserPrompts.h) it is only logged.
void ReportCurrentException() noexcept;

// Runs Handler; false when an exception escaped it (and was reported: ReportCurrentException).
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
