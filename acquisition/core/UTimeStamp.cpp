#include "acquisition/core/UTimeStamp.h"

#include "common/UCmnLocks.h"
#include "common/UCmnUtil.h"

#include <algorithm>
#include <atomic>

namespace pellion {

namespace {

struct TTimeStampTrace {
    std::atomic<bool> Enabled{false};
    THighPerformanceStopWatch StopWatch;   // started when the trace is made
    TTimeStamps Stamps{};
    std::int32_t Count = 0;
    TMultiReadExclusiveWriteSynchronizer Lock;
};

TTimeStampTrace& Trace() {
    static TTimeStampTrace trace;
    return trace;
}

// Made while the program loads, so the stopwatch runs from the start.
[[maybe_unused]] const TTimeStampTrace& traceAtStart = Trace();

} // namespace

void StartTimeStamps() {
    TTimeStampTrace& trace = Trace();
    // Under the write side as well, so a reader never sees a restarted trace with old entries.
    TExclusiveWriteGuard scope(trace.Lock);
    trace.Enabled = true;
    trace.StopWatch.Start();
    trace.Count = 0;
}

void StopTimeStamps() {
    TTimeStampTrace& trace = Trace();
    TExclusiveWriteGuard scope(trace.Lock);
    trace.Enabled = false;
}

bool TimeStampsEnabled() { return Trace().Enabled.load(); }

void TimeStampsToText(std::string& Text) {
    TTimeStampTrace& trace = Trace();
    TMultiReadGuard scope(trace.Lock);
    Text = FormatTimeStamps(trace.Stamps, trace.Count);
}

std::string FormatTimeStamps(const TTimeStamps& Stamps, std::int32_t Count) {
    const std::int32_t n = std::clamp(Count, std::int32_t(0), TimeStampCapacity);
    std::string text;
    for (std::int32_t i = 0; i < n; ++i)
        text += std::to_string(Stamps[std::size_t(i)].Time) + "  " + std::to_string(Stamps[std::size_t(i)].PosID) + "\r\n";
    return text;
}

} // namespace pellion
