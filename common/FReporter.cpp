/*
 * Keeps one process-wide reporter window, with a visibility flag and the moment it was attached,
 * behind a mutex, and posts timestamped events to it. SetReporterWindow attaches a window and
 * records the millisecond counter and time of day; ReportEvent posts only while the window is
 * visible and still alive. ReporterTime extrapolates the time of day from that attach moment.
 */
#include "common/FReporter.h"

#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "rtl/UCmnTypes.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace pellion {

namespace {

struct TReporterSink {
    TargetRef Window;
    bool Visible = false;
    std::int64_t StartCounter = 0;  // GetMilliseconds when the window was attached
    double StartTimeOfDay = 0;      // days
};

std::mutex sinkLock;
TReporterSink sink;

} // namespace

void SetReporterWindow(const TargetRef& Window) {
    const std::int64_t counter = GetMilliseconds();
    const TDateTime now = TickNow();
    std::lock_guard<std::mutex> lock(sinkLock);
    sink.Window = Window;
    sink.StartCounter = counter;
    // Only the fraction of the day is kept: now = 46000.75 gives 0.75.
    sink.StartTimeOfDay = now - std::floor(now);
}

void SetReporterVisible(bool Visible) {
    std::lock_guard<std::mutex> lock(sinkLock);
    sink.Visible = Visible;
}

void ReleaseReporterWindow(const TargetRef& Window) {
    std::lock_guard<std::mutex> lock(sinkLock);
    // Neither owner_before call returning true means both share one control block, so this holds
    // even after expiry; releasing another window leaves the current one attached.
    const bool same = !sink.Window.owner_before(Window) && !Window.owner_before(sink.Window);
    if (same) {
        sink.Window.reset();
        sink.Visible = false;
    }
}

bool ReporterWindowExists() {
    std::lock_guard<std::mutex> lock(sinkLock);
    return !sink.Window.expired();
}

double ReporterTime() {
    std::int64_t startCounter = 0;
    double startTimeOfDay = 0;
    {
        std::lock_guard<std::mutex> lock(sinkLock);
        startCounter = sink.StartCounter;
        startTimeOfDay = sink.StartTimeOfDay;
    }
    // 90,000 ms after attaching at 0.75 gives 0.75 + 90/86400 ≈ 0.75104; nothing wraps past
    // midnight.
    return startTimeOfDay + double(GetMilliseconds() - startCounter) / 1000.0 / 86400.0;
}

void ReportEvent(std::int32_t EventType, const std::string& Text) {
    TargetRef window;
    {
        std::lock_guard<std::mutex> lock(sinkLock);
        if (!sink.Visible)
            return;
        // Copied out so the event is built and posted without holding the lock.
        window = sink.Window;
    }
    if (window.expired())
        return;
    auto event = std::make_shared<TReporterEvent>();
    event->EventType = EventType;
    event->Text = Text;
    event->Time = ReporterTime();
    try {
        SafePostMessage(window, ReportEventMessage, 0, std::move(event));
    } catch (const Exception&) {
        // The window's queue is closed (the program is ending): the report is dropped.
    }
}

} // namespace pellion
