/*
 * Keeps per-unit wait deadlines: each TWaitClock holds its end as Elapse milliseconds after
 * ZeroRef on its own TGoodTime counter. Setters only move the end later, and waiters sleep in a
 * loop until the end passes.
 */
#include "common/UWaitClock.h"

namespace pellion {

TGoodTime::TGoodTime() : FClock(CurrentClock()), FStart(FClock.now()) {}

std::int64_t TGoodTime::GetTime() const { return FClock.now() - FStart; }

TWaitClock::TWaitClock() : ZeroRef(FTime.GetTime()) {}

std::int64_t TWaitClock::RemainingMs() {
    TCSGuard guard(CriticalSection);
    const std::int64_t elapsed = FTime.GetTime() - ZeroRef;
    return elapsed < Elapse ? Elapse - elapsed : 0;
}

void TWaitClock::SetElapsedFromNow(std::int64_t Ms) {
    TCSGuard guard(CriticalSection);
    // Example: with 5 ms left and Ms 10, 5 <= 11, so the end becomes 11 ms from now; with 20 ms
    // left the end is kept.
    if (RemainingMs() <= Ms + 1) {
        ZeroRef = FTime.GetTime();
        Elapse = Ms + 1;
    }
}

// Sleeps the whole remainder, then looks again: another thread may have pushed the end.
std::int64_t TWaitClock::WaitUntilElapsed(std::stop_token Stop) {
    const std::int64_t start = FTime.GetTime();
    for (std::int64_t r = RemainingMs(); r > 0 && !Stop.stop_requested(); r = RemainingMs())
        FTime.TheClock().sleepFor(r, Stop);
    return FTime.GetTime() - start;
}

} // namespace pellion
