/*
 * Checks how the data window's caption is built on each timer tick from a base caption, an
 * optional elapsed time and a blinking resonance-search notice. A single ticker carries its
 * settings and the blink phase from call to call, so the order of calls matters. Static helpers
 * build the captions for unsaved data and for a failed chart refresh.
 */
#include "acquisition/control/datawindow/UAcqDataCntnrCaption.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {
// Times are fractions of a day, so 75 * Second is 1:15. 3725 * Second is one hour, two minutes and
// five seconds, which gains an hours field: 1:02:05.
constexpr double Second = 1.0 / 86400;
}

TEST(AcqDataCntnrCaption, ElapsedTimeFollowsTheBaseCaption) {
    TAcqDataCaptionTicker ticker;
    ticker.SetBaseCaption("Measurement 1");
    EXPECT_EQ(ticker.TickCaption(75 * Second), "Measurement 1");
    ticker.SetElapsedTimeInCaption(true);
    EXPECT_EQ(ticker.TickCaption(75 * Second), "Measurement 1 Elapsed time: 1:15");
    EXPECT_EQ(ticker.TickCaption(3725 * Second), "Measurement 1 Elapsed time: 1:02:05");
}

// The text shows on the first tick of a search and on every second one after; it is never
// added to a caption that already holds it.
TEST(AcqDataCntnrCaption, TheSearchTextBlinksOnEverySecondTick) {
    TAcqDataCaptionTicker ticker;
    ticker.SetBaseCaption("M");
    ticker.SetElapsedTimeInCaption(true);
    ticker.SetResUpForFandDFinding(true);
    const std::string shown = "M Elapsed time: 0:10  Finding resonance. Please wait....";
    const std::string plain = "M Elapsed time: 0:10";
    // Even ticks (0, 2, 4) carry the notice after two spaces; odd ticks show the plain caption.
    for (int tick = 0; tick < 6; ++tick) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(ticker.TickCaption(10 * Second), tick % 2 == 0 ? shown : plain);
    }
    ticker.SetResUpForFandDFinding(false);
    EXPECT_EQ(ticker.TickCaption(10 * Second), plain);
    ticker.TickCaption(10 * Second);
    // The tick just before is discarded so that the phase would be plain, yet re-enabling the
    // search still shows the notice on its first tick.
    ticker.SetResUpForFandDFinding(true);  // a new search shows the text at once
    EXPECT_EQ(ticker.TickCaption(10 * Second), shown);

    ticker.SetElapsedTimeInCaption(false);
    ticker.SetBaseCaption("Preacquisition...");
    // The phase carries across the base caption change: the tick above showed the notice, so this
    // one is plain and the next shows it.
    EXPECT_EQ(ticker.TickCaption(0), "Preacquisition...");
    EXPECT_EQ(ticker.TickCaption(0), "Preacquisition...  Finding resonance. Please wait....");
    EXPECT_EQ(ticker.TickCaption(0), "Preacquisition...");
}

TEST(AcqDataCntnrCaption, CaptionsOfTheEndAndOfAFailedRefresh) {
    EXPECT_EQ(TAcqDataCaptionTicker::UnsavedCaption(2), "Unsaved measurement data 2");
    EXPECT_EQ(TAcqDataCaptionTicker::ErrorCaption("Locked"), "Error when updating charts: Locked");
}
