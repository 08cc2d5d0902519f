#pragma once
// A slot that ignores the signal's arguments (clicked's checked flag, a timer's private
// signal) and runs its handler inside the window handler guard.
// GUI thread only.

#include "common/ui/UHandlerGuard.h"

#include <utility>

namespace pellion {

template <class F>
auto GuardedSlot(F Handler) {
    return [Handler = std::move(Handler)](auto&&...) { RunGuarded(Handler); };
}

} // namespace pellion
