#include "common/UCmnUtil.h"

#include "platform/Clock.h"
#include "rtl/DelphiDateTime.h"

namespace pellion {

namespace {

// Every "now" goes through the injectable clock, so tests move these with a FakeClock. The
// stop watch keeps the clock's nanoseconds: speed tests time single transfers.
std::int64_t CounterNow() { return CurrentClock().nowNs(); }

constexpr std::int64_t CounterFrequency = 1000000000;  // nanoseconds

// The system clock's reference is taken when the library loads, as the module start-up did;
// another clock (a test's) is referenced when TickNow first runs on it.
[[maybe_unused]] const TDateTime startupReference = SystemClock().wallReference();

} // namespace

std::uint64_t TickCount64() { return std::uint64_t(CurrentClock().now()); }

// Rounded to the nearest millisecond, halves up, in integers: a double loses nanoseconds
// after a few months of uptime.
std::int64_t GetMilliseconds() {
    const std::int64_t ns = CounterNow() + Clock::NsPerMs / 2;
    return ns / Clock::NsPerMs - (ns % Clock::NsPerMs < 0 ? 1 : 0);
}

TDateTime TickNow() {
    const Clock& clock = CurrentClock();
    return clock.wallReference() + double(clock.now()) / MSecsPerDay;
}

THighPerformanceStopWatch::THighPerformanceStopWatch() { Start(); }

THighPerformanceStopWatch& THighPerformanceStopWatch::operator=(const THighPerformanceStopWatch& Other) {
    FStartHighPerformanceCount = Other.FStartHighPerformanceCount.load();
    FPauseHighPerformanceCount = Other.FPauseHighPerformanceCount.load();
    FPaused = Other.FPaused.load();
    FStartTime = Other.FStartTime.load();
    return *this;
}

void THighPerformanceStopWatch::Start() {
    FStartHighPerformanceCount = CounterNow();
    FStartTime = pellion::Now();
    FPaused = false;
}

void THighPerformanceStopWatch::Pause() {
    FPauseHighPerformanceCount = CounterNow();
    FPaused = true;
}

void THighPerformanceStopWatch::Resume() {
    if (!FPaused) {
        Start();
        return;
    }
    FStartHighPerformanceCount += CounterNow() - FPauseHighPerformanceCount.load();
    FPaused = false;
}

std::int64_t THighPerformanceStopWatch::EndCount() const {
    return FPaused ? FPauseHighPerformanceCount.load() : CounterNow();
}

std::int64_t THighPerformanceStopWatch::ElapsedMilliseconds() const {
    return (EndCount() - FStartHighPerformanceCount) / (CounterFrequency / 1000);
}

double THighPerformanceStopWatch::ElapsedSeconds() const {
    return double(EndCount() - FStartHighPerformanceCount) / double(CounterFrequency);
}

double THighPerformanceStopWatch::ElapsedTime() const { return ElapsedSeconds() / SecsPerDay; }

TDateTime THighPerformanceStopWatch::Now() const { return FStartTime + ElapsedSeconds() / SecsPerDay; }

double THighPerformanceStopWatch::ElapsedSecondsSinceReference(TDateTime ReferenceTime) const {
    return (Now() - ReferenceTime) * SecsPerDay;
}

} // namespace pellion
