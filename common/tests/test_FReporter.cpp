/*
 * Exercises the reporter's free functions against a recording window. Events reach it only when it
 * is attached and shown, and they carry kind, text and a day-fraction time. Reporting survives a
 * closed loop or a gone window, keeps each thread's order and follows a replaced window. The
 * fixture runs a fake millisecond clock as the current clock and delivers through an event loop
 * that runs only when processPending is called. Reporter settings are process-wide, so TearDown
 * clears them.
 */
#include "common/FReporter.h"

#include "platform/Clock.h"
#include "testing/ReportRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace pellion;
using pellion::testing::TReportRecorder;

namespace {

class FReporter : public ::testing::Test {
protected:
    void TearDown() override {
        SetReporterVisible(false);
        SetReporterWindow({});
    }

    FakeClock FFake{3600000};
    ScopedClock FUse{FFake};
    EventLoop FLoop{FFake};
    std::shared_ptr<TReportRecorder> FWindow = std::make_shared<TReportRecorder>(FLoop);
};

} // namespace

TEST_F(FReporter, ReportsReachOnlyAnAttachedShownWindow) {
    struct Case {
        const char* name;
        bool attached;
        bool visible;
        std::size_t delivered;
    };
    const Case cases[] = {
        {"no window", false, true, 0},
        {"hidden", true, false, 0},
        {"shown", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FWindow->Events.clear();
        // An empty TargetRef stands for no window.
        SetReporterWindow(c.attached ? TargetRef(FWindow) : TargetRef());
        SetReporterVisible(c.visible);
        ReportEvent(ReportCommandTraffic, "P1: ID");
        // Delivery is queued on FLoop, so the recorder sees an event only after this runs.
        FLoop.processPending();
        EXPECT_EQ(FWindow->Events.size(), c.delivered);
    }
}

TEST_F(FReporter, AnEventCarriesItsKindTextAndTheReporterTime) {
    SetReporterWindow(FWindow);
    SetReporterVisible(true);
    ReportEvent(ReportFailure, "Pump 1 did not answer");
    FFake.advance(1500);
    ReportEventFmt(ReportTrace, "{} of {} bytes", 3, 5);
    FLoop.processPending();
    ASSERT_EQ(FWindow->Events.size(), 2u);
    const TReporterEvent& first = FWindow->Events[0];
    const TReporterEvent& second = FWindow->Events[1];
    EXPECT_EQ(first.EventType, ReportFailure);
    EXPECT_EQ(first.Text, "Pump 1 did not answer");
    EXPECT_EQ(first.DisplayColor, 0);
    EXPECT_EQ(second.EventType, ReportTrace);
    EXPECT_EQ(second.Text, "3 of 5 bytes");
    // A time of day when the window came, rising with the counter from then on.
    EXPECT_GE(first.Time, 0.0);
    EXPECT_LT(first.Time, 1.0);
    // Time is in days: 1500 ms after the first report is 1500 / 86400000 days, scaled back to
    // milliseconds here.
    EXPECT_NEAR((second.Time - first.Time) * 86400000.0, 1500.0, 1e-3);
}

// The time keeps rising past midnight instead of starting again at 0.
TEST_F(FReporter, ReporterTimeGoesOnPastOneDay) {
    SetReporterWindow(FWindow);
    const double start = ReporterTime();
    // One day and 250 ms: the difference stays 1.0000029 days rather than falling back to
    // 0.0000029.
    FFake.advance(86400000 + 250);
    EXPECT_NEAR((ReporterTime() - start) * 86400000.0, 86400250.0, 1e-2);
}

// A window that is gone, or a queue that is closed, drops the report; the reporter goes on.
TEST_F(FReporter, AGoneWindowOrClosedQueueDropsTheReportQuietly) {
    SetReporterWindow(FWindow);
    SetReporterVisible(true);
    FLoop.close();
    EXPECT_NO_THROW(ReportEvent(ReportCommandTraffic, "after close"));
    FWindow.reset();
    EXPECT_NO_THROW(ReportEvent(ReportCommandTraffic, "after the window"));
}

TEST_F(FReporter, ReportsFromManyThreadsAllArrive) {
    SetReporterWindow(FWindow);
    SetReporterVisible(true);
    {
        // The jthreads join when this block ends, so all 400 reports are queued before
        // processPending.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 100; ++i)
                    ReportEventFmt(ReportCommandTraffic, "{}:{}", t, i);
            });
    }
    FLoop.processPending();
    ASSERT_EQ(FWindow->Events.size(), 400u);
    std::vector<int> next(4, 0);
    for (const TReporterEvent& e : FWindow->Events) {
        // The first character is the thread's digit, 0 to 3, used to index its expected next
        // number.
        const int thread = e.Text[0] - '0';
        EXPECT_EQ(e.Text, std::to_string(thread) + ":" + std::to_string(next[thread]++));  // each in its order
    }
}

// A second window takes the reports; the first one's going must not cut them off.
TEST_F(FReporter, ReleasingAWindowThatWasReplacedKeepsTheNewOne) {
    auto second = std::make_shared<TReportRecorder>(FLoop);
    SetReporterWindow(FWindow);
    SetReporterWindow(second);
    SetReporterVisible(true);
    // FWindow is no longer the target here, so releasing it must leave second in place.
    ReleaseReporterWindow(FWindow);
    ReportEvent(ReportCommandTraffic, "to the second");
    ReleaseReporterWindow(second);
    // Releasing the current window detaches it, so this report goes nowhere.
    ReportEvent(ReportCommandTraffic, "dropped");
    FLoop.processPending();
    ASSERT_EQ(second->Events.size(), 1u);
    EXPECT_EQ(second->Events[0].Text, "to the second");
    EXPECT_TRUE(FWindow->Events.empty());
}
