#pragma once
// The event report of the device drivers (pumps, liquid handler, automated sample programs):
// any thread reports a short event, which reaches the event-log window as a posted message,
// so reporting never blocks on the user interface. Events are collected only while the window
// is attached and shown; otherwise a report is dropped.
// Thread-safe.

#include "platform/Messages.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace pellion {

// One event, as the window receives it (and then owns it).
struct TReporterEvent {
    std::int32_t Index = 0;      // given by the window on arrival, first 1
    std::int32_t EventType = 0;
    std::string Text;
    double Time = 0;             // reporter time, days
    std::int32_t DisplayColor = 0;
};

// The message that carries a TReporterEvent as its payload (WParam 0, LParam 0).
constexpr std::uint32_t ReportEventMessage = 0x1154;

// Event kinds the drivers use; 4 and 5 are finer command traffic.
constexpr std::int32_t ReportFailure = 0;
constexpr std::int32_t ReportProgramStep = 1;
constexpr std::int32_t ReportCommandTraffic = 3;
constexpr std::int32_t ReportTrace = 6;

// The window at its creation: reports go to it from now on (while shown), and the reporter
// time starts at this moment's time of day. An empty reference (the window's destruction)
// drops later reports.
void SetReporterWindow(const TargetRef& Window);
void SetReporterVisible(bool Visible);
// The window's destruction: drops later reports, unless another window has taken its place.
void ReleaseReporterWindow(const TargetRef& Window);
// Whether an event-log window is attached and still there (a window that creates it when none
// exists asks this).
bool ReporterWindowExists();

// Days: the time of day when the window was attached plus the milliseconds counted since,
// so it keeps rising past midnight.
double ReporterTime();

// Posts the event to the window; does nothing when none is attached, it is hidden, it is
// gone, or its queue is closed.
void ReportEvent(std::int32_t EventType, const std::string& Text);

template <typename... Args>
void ReportEventFmt(std::int32_t EventType, fmt::format_string<Args...> Format, Args&&... Values) {
    ReportEvent(EventType, fmt::format(Format, std::forward<Args>(Values)...));
}

} // namespace pellion
