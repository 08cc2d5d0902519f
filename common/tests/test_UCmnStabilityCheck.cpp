#include "common/UCmnStabilityCheck.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pellion;

namespace {

constexpr double Second = 1.0 / 86400.0;

// A resonance's series with F drifting by SlopeF per second and a small alternating D, and the
// record that views it.
struct TSample {
    TSample(int Points, double IntervalSeconds, double SlopeF, double Start = 45000.0) {
        InitStabilityCheck(r, 2, 20);
        for (int i = 0; i < Points; ++i) {
            Times.push_back(Start + i * IntervalSeconds * Second);
            Values[0].push_back(4950000.0 + SlopeF * i * IntervalSeconds);
            Values[1].push_back(10.0 + ((i % 2) ? 0.1 : -0.1));
        }
        View();
        r.StopIndex = Points - 1;
        r.MaxSlopes = {0.01, 0.01};
        r.MaxYDeviations = {1.0, 0.5};
    }
    void View() {
        r.TimeValues = Times;
        r.YValues = {Values[0], Values[1]};
    }

    TDoubleArray Times;
    TDoubleMatrix Values = TDoubleMatrix(2);
    TStabilityRecord r;
};

} // namespace

TEST(StabilityCheck, FitsEveryPointOfAShortWindow) {
    TSample sample(30, 2.0, 0.005);
    TStabilityRecord& r = sample.r;
    r.DurationInSeconds = 19.0;  // starts between two points: the one before is included
    ASSERT_TRUE(UpdateStabilityCheck(r));
    EXPECT_EQ(r.StartIndex, 19);
    EXPECT_EQ(r.IncludedValueCount, 11);
    EXPECT_NEAR(r.AveTimes[10], 20.0, 1e-6);
    EXPECT_NEAR(r.Slopes[0], 0.005, 1e-9);
    EXPECT_NEAR(r.YDeviations[0], 0.0, 1e-6);
    EXPECT_NEAR(r.YDeviations[1], 0.1, 0.02);
    EXPECT_TRUE(StabilityWithinLimits(r, 1.0));
}

TEST(StabilityCheck, AveragesALongWindowIntoMaxValueCountPoints) {
    TSample sample(60, 1.0, 0.015);
    TStabilityRecord& r = sample.r;
    r.DurationInSeconds = 49.0;
    ASSERT_TRUE(UpdateStabilityCheck(r));
    EXPECT_EQ(r.StopIndex - r.StartIndex + 1, 50);
    EXPECT_EQ(r.IncludedValueCount, 20);
    EXPECT_NEAR(r.Slopes[0], 0.015, 1e-3);
    EXPECT_NEAR(r.AveTimes[0], 1.0, 1e-6);    // bins of 49/19 s: 0, 1, 2 s in the first
    EXPECT_NEAR(r.AveTimes[19], 49.0, 1e-6);  // the last bin starts at the last point
    // Slope 1.5 times the limit: only the widened limit accepts it.
    EXPECT_FALSE(StabilityWithinLimits(r, 1.0));
    EXPECT_TRUE(StabilityWithinLimits(r, 2.0));
    r.MaxYDeviations[1] = 0.01;  // the factor never widens the deviation limit
    EXPECT_FALSE(StabilityWithinLimits(r, 2.0));
}

TEST(StabilityCheck, AFlatChannelIsStable) {
    TSample sample(30, 1.0, 0.0);
    TStabilityRecord& r = sample.r;
    sample.Values[1].assign(30, 10.0);
    sample.View();
    r.DurationInSeconds = 10.0;
    ASSERT_TRUE(UpdateStabilityCheck(r));
    EXPECT_EQ(r.Slopes[1], 0.0);
    EXPECT_TRUE(StabilityWithinLimits(r, 1.0));
}

TEST(StabilityCheck, RefusesWithoutEnoughHistory) {
    TSample sample(30, 1.0, 0.0);
    TStabilityRecord& r = sample.r;
    r.DurationInSeconds = 60.0;  // starts before the first point
    EXPECT_FALSE(UpdateStabilityCheck(r));
    r.StopIndex = 2;
    r.DurationInSeconds = 1.0;
    EXPECT_FALSE(UpdateStabilityCheck(r));
    r.StopIndex = 29;
    r.DurationInSeconds = 0.5;  // one interval: two points only
    EXPECT_FALSE(UpdateStabilityCheck(r));
    r.StopIndex = 40;  // beyond the series
    EXPECT_THROW(UpdateStabilityCheck(r), ERangeError);
}
