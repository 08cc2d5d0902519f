#include "common/UCmnUtil.h"
#include "rtl/DelphiDateTime.h"

#include <chrono>
#include <cmath>

namespace pellion {

namespace {

std::int64_t CounterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t CounterFrequency = 1000000000;  // nanoseconds

// The wall clock at first use, less the tick count then: TickNow follows the tick count.
struct TTickReference {
    TDateTime DateTimeAtStart;
    std::uint64_t TicksAtStart;
    TTickReference() : DateTimeAtStart(pellion::Now()), TicksAtStart(TickCount64()) {}
};

const TTickReference& TickReference() {
    static const TTickReference reference;
    return reference;
}

// The reference is taken when the library loads, as the module start-up did.
[[maybe_unused]] const TTickReference& startupReference = TickReference();

} // namespace

std::uint64_t TickCount64() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

std::int64_t GetMilliseconds() { return std::llround(double(CounterNow()) / double(CounterFrequency) * 1000.0); }

TDateTime TickNow() {
    const TTickReference& ref = TickReference();
    return ref.DateTimeAtStart + double(TickCount64() - ref.TicksAtStart) / MSecsPerDay;
}

THighPerformanceStopWatch::THighPerformanceStopWatch() { Start(); }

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
    FStartHighPerformanceCount += CounterNow() - FPauseHighPerformanceCount;
    FPaused = false;
}

std::int64_t THighPerformanceStopWatch::EndCount() const {
    return FPaused ? FPauseHighPerformanceCount : CounterNow();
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
