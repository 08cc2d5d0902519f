/*
 * Tests the time-stamp trace. Starting and stopping only toggle the enabled flag and record
 * nothing. FormatTimeStamps writes the first count entries, each as its second value, two spaces,
 * its first value and CR LF.
 */
#include "acquisition/core/UTimeStamp.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

TEST(TimeStamp, StartAndStopSwitchTheTraceAndNothingIsRecorded) {
    std::string text = "left over";
    StartTimeStamps();
    EXPECT_TRUE(TimeStampsEnabled());
    TimeStampsToText(text);
    EXPECT_EQ(text, "");
    StopTimeStamps();
    EXPECT_FALSE(TimeStampsEnabled());
    text = "left over";
    TimeStampsToText(text);
    EXPECT_EQ(text, "");
}

TEST(TimeStamp, FormatsTheRecordedEntriesOnly) {
    TTimeStamps stamps{};
    stamps[0] = {3, 12};
    stamps[1] = {100000, -1};
    stamps[2] = {9, 9};
    stamps[TimeStampCapacity - 1] = {5, 2147483647};
    struct Case { std::int32_t count; std::string text; };
    // A zero or negative count gives empty text; only the first two entries appear for a count of
    // 2.
    const Case cases[] = {{0, ""},
                          {-4, ""},
                          {2, "12  3\r\n-1  100000\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(FormatTimeStamps(stamps, c.count), c.text);
    }
    // A count past the array reads no further than its last entry.
    const std::string all = FormatTimeStamps(stamps, TimeStampCapacity + 50);
    EXPECT_EQ(all, FormatTimeStamps(stamps, TimeStampCapacity));
    EXPECT_EQ(all.substr(all.size() - 15), "2147483647  5\r\n");
}
