#include "acquisition/control/reports/UBugReportSettings.h"

#include <gtest/gtest.h>

namespace pellion {
namespace {

// Options and server against what the next report does, outside a debugger. The starting
// settings are the opposite of most answers, so a rule that leaves a field alone shows.
TEST(BugReportSettings, OptionsAndTheServerDecideSendingButtonAndScreenshot) {
    struct Case {
        bool reachable, autoEmail, screenshot;
        bool autoSending, sendButton;
        int depth;
    };
    const Case cases[] = {
        {false, false, false, false, false, 0},
        {false, true, true, false, false, 8},   // no server: nothing to send to, no button
        {true, false, true, false, true, 8},    // the user sends by hand
        {true, true, false, true, false, 0},    // sending is automatic: no separate button
        {true, true, true, true, false, 8},
        {false, false, true, false, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.reachable << c.autoEmail << c.screenshot);
        for (const TBugReportSettings start : {TBugReportSettings{true, true, 8}, TBugReportSettings{false, false, 0}}) {
            const TBugReportSettings s = ApplyBugReportSettings(start, {false, c.reachable, c.autoEmail, c.screenshot});
            EXPECT_EQ(s.AutomaticSending, c.autoSending);
            EXPECT_EQ(s.SendButtonVisible, c.sendButton);
            EXPECT_EQ(s.ScreenShotDepth, c.depth);
        }
    }
}

// A developer's debugger: automatic sending off, whatever the options; the rest as it was.
TEST(BugReportSettings, UnderADebuggerOnlyAutomaticSendingGoesOff) {
    for (const TBugReportSettings start : {TBugReportSettings{true, false, 8}, TBugReportSettings{true, true, 0},
                                           TBugReportSettings{false, true, 8}, TBugReportSettings{}}) {
        for (const bool options : {false, true}) {
            const TBugReportSettings s = ApplyBugReportSettings(start, {true, true, options, options});
            EXPECT_FALSE(s.AutomaticSending);
            EXPECT_EQ(s.SendButtonVisible, start.SendButtonVisible);
            EXPECT_EQ(s.ScreenShotDepth, start.ScreenShotDepth);
        }
    }
}

TEST(BugReportSettings, SendIsOfferedWhenAutomaticOrItsButtonIsVisible) {
    EXPECT_TRUE(BugReportOffersSend({true, false, 0}));
    EXPECT_TRUE(BugReportOffersSend({false, true, 0}));
    EXPECT_FALSE(BugReportOffersSend({false, false, 8}));
    EXPECT_TRUE(BugReportOffersSend(TBugReportSettings{}));  // before any rule ran: a developer can send
}

} // namespace
} // namespace pellion
