#include "acquisition/core/series/UCondenseXYSeries.h"

#include "testing/TestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace pellion;
using pellion::testing::NaN;

namespace {

TDoubleArray Grid(double First, double Step, std::int32_t Count) {
    TDoubleArray xs;
    for (std::int32_t k = 0; k < Count; ++k)
        xs.push_back(First + k * Step);
    return xs;
}

// Old points k / PerUnit, so that the points on whole numbers are exact.
TDoubleArray DenseGrid(double First, double Last, std::int32_t PerUnit) {
    TDoubleArray xs;
    for (std::int64_t k = std::llround(First * PerUnit); k <= std::llround(Last * PerUnit); ++k)
        xs.push_back(double(k) / PerUnit);
    return xs;
}

TDoubleArray Apply(const TDoubleArray& Xs, const std::function<double(double)>& F) {
    TDoubleArray ys;
    for (double x : Xs)
        ys.push_back(F(x));
    return ys;
}

std::string AssertionText(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const EAssertionFailed& e) {
        return e.Message();
    }
    return "no assertion";
}

} // namespace

TEST(CondenseXYSeries, FewerThanFourNewPointsCannotBeCondensed) {
    const TDoubleArray oldXs = Grid(0, 1, 10), oldYs = oldXs;
    for (std::int32_t count : {0, 1, 2, 3}) {
        SCOPED_TRACE(count);
        const TDoubleArray newXs = Grid(0, 3, count);
        TDoubleArray newYs(newXs.size(), NaN);
        TCondenseXYSeries condense;
        EXPECT_EQ(AssertionText([&] { condense.Condense(oldXs, oldYs, newXs, newYs); }),
                  "At least three points needed to make a condensation");
    }
    TDoubleArray newYs(4);
    TCondenseXYSeries condense;
    EXPECT_NO_THROW(condense.Condense(oldXs, oldYs, Grid(0, 3, 4), newYs));
}

TEST(CondenseXYSeries, FewerOldYThanXIsRefused) {
    TDoubleArray newYs(4);
    TCondenseXYSeries condense;
    EXPECT_EQ(AssertionText([&] { condense.Condense(Grid(0, 1, 5), Grid(0, 1, 4), Grid(0, 1, 4), newYs); }),
              "The number of old Y values must at least equal the number of old X values");
}

TEST(CondenseXYSeries, RangesOutsideTheArraysAreRefused) {
    const TDoubleArray xs = Grid(0, 1, 10);
    struct Case { std::int32_t oldStart, oldStop, newStart, newStop; std::size_t newYs; };
    for (const Case& c : {Case{0, 10, 0, 9, 10}, Case{-1, 5, 0, 9, 10}, Case{5, 3, 0, 9, 10},
                          Case{0, 9, 0, 10, 10}, Case{0, 9, -1, 5, 10}, Case{0, 9, 0, 9, 9}}) {
        SCOPED_TRACE(::testing::Message() << c.oldStart << ".." << c.oldStop << " " << c.newStart << ".."
                                          << c.newStop << " ys " << c.newYs);
        TDoubleArray newYs(c.newYs, NaN);
        TCondenseXYSeries condense;
        EXPECT_THROW(condense.Condense(xs, xs, xs, newYs, c.oldStart, c.oldStop, c.newStart, c.newStop),
                     ERangeError);
    }
}

TEST(CondenseXYSeries, ALineOnItsOwnPointsComesBackUnchanged) {
    const TDoubleArray xs{0, 1, 2, 3};
    TDoubleArray newYs(4, NaN);
    TCondenseXYSeries condense;
    condense.Condense(xs, xs, xs, newYs);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(newYs[k], xs[k], 1e-12) << k;
}

// A line comes back exact from any window: this holds whether the old data are sparser or
// denser than the grid, and before and after the old data (extrapolated).
TEST(CondenseXYSeries, ALineComesBackExactWhateverTheSampling) {
    const auto line = [](double x) { return 2.5 * x - 7.0; };
    struct Case { const char* name; TDoubleArray oldXs; TDoubleArray newXs; };
    const Case cases[] = {
        {"3x sparser", Grid(0, 3, 34), Grid(-1, 1, 110)},
        {"10x denser", DenseGrid(0, 100, 10), Grid(-1, 1, 110)},
        {"uneven", {0, 0.2, 0.3, 1.7, 2.0, 2.1, 4.5, 4.6, 4.7, 4.8, 9.0}, Grid(-1, 0.5, 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDoubleArray newYs(c.newXs.size(), NaN);
        TCondenseXYSeries condense;
        condense.Condense(c.oldXs, Apply(c.oldXs, line), c.newXs, newYs);
        for (std::size_t k = 0; k < newYs.size(); ++k)
            ASSERT_NEAR(newYs[k], line(c.newXs[k]), 1e-9) << "new point " << k << " at " << c.newXs[k];
    }
}

// Point k is the line through the old points from NewXs[k - 1] to NewXs[k + 1]. On y = x^2,
// sampled every 0.1, that line at k is k^2 plus the mean of d^2 over d = -1, -0.9, ..., 1.
TEST(CondenseXYSeries, EachNewPointFitsTheOldPointsBetweenItsNeighbours) {
    const TDoubleArray oldXs = DenseGrid(0, 20, 10);
    const TDoubleArray newXs = Grid(0, 1, 21);
    TDoubleArray newYs(newXs.size(), NaN);
    TCondenseXYSeries condense;
    condense.Condense(oldXs, Apply(oldXs, [](double x) { return x * x; }), newXs, newYs);
    const double meanDSqr = 7.7 / 21.0;
    for (std::size_t k = 2; k + 1 < newXs.size(); ++k)
        EXPECT_NEAR(newYs[k], double(k * k) + meanDSqr, 1e-9) << k;
}

// Windows of 61 points pass the cut-off of 20 and get a parabola, exact on a parabola; a
// straight line is not, and neither is a cut-off above the window size.
TEST(CondenseXYSeries, WideWindowsGetAParabolaWhenAsked) {
    const auto parabola = [](double x) { return 0.3 * x * x - 2.0 * x + 5.0; };
    const TDoubleArray oldXs = DenseGrid(0, 30, 30);
    const TDoubleArray oldYs = Apply(oldXs, parabola);
    const TDoubleArray newXs = Grid(0, 1, 31);
    struct Case { bool secondDegree; std::int32_t cutOff; bool exact; };
    for (const Case& c : {Case{true, 20, true}, Case{true, 60, true}, Case{true, 61, false},
                          Case{false, 20, false}}) {
        SCOPED_TRACE(::testing::Message() << c.secondDegree << " " << c.cutOff);
        TCondenseXYSeries condense;
        EXPECT_EQ(condense.SecondDegreeFitCutOff(), 20);
        EXPECT_FALSE(condense.UseSecondDegreeFit());
        condense.SetUseSecondDegreeFit(c.secondDegree);
        condense.SetSecondDegreeFitCutOff(c.cutOff);
        TDoubleArray newYs(newXs.size(), NaN);
        condense.Condense(oldXs, oldYs, newXs, newYs);
        double worst = 0;
        for (std::size_t k = 2; k + 2 < newXs.size(); ++k)
            worst = std::max(worst, std::fabs(newYs[k] - parabola(newXs[k])));
        if (c.exact)
            EXPECT_LT(worst, 1e-8);
        else
            EXPECT_GT(worst, 0.01);
    }
}

// A cut-off below three would ask for a parabola through two points. The window of the last
// new points here holds only (3, 5) and (3.5, 1): the grid ends before the old point at 9.
TEST(CondenseXYSeries, TwoPointWindowsStayLinesWhateverTheCutOff) {
    const TDoubleArray oldXs{0, 1, 2, 3, 3.5, 9}, oldYs{0, 1, 2, 5, 1, 81}, newXs{0, 1, 2, 3, 4, 5};
    TDoubleArray newYs(6, NaN);
    TCondenseXYSeries condense;
    condense.SetUseSecondDegreeFit(true);
    condense.SetSecondDegreeFitCutOff(0);
    condense.Condense(oldXs, oldYs, newXs, newYs);
    EXPECT_NEAR(newYs[4], -3.0, 1e-9);
    EXPECT_NEAR(newYs[5], -11.0, 1e-9);
}

TEST(CondenseXYSeries, FewOldPointsGiveTheirValueOrZero) {
    const TDoubleArray newXs = Grid(0, 1, 5);
    struct Case { TDoubleArray oldXs, oldYs; double expected; };
    for (const Case& c : {Case{{2.0}, {7.5}, 7.5}, Case{{}, {}, 0.0}}) {
        SCOPED_TRACE(c.oldXs.size());
        TDoubleArray newYs(5, NaN);
        TCondenseXYSeries condense;
        condense.Condense(c.oldXs, c.oldYs, newXs, newYs);
        EXPECT_EQ(newYs, TDoubleArray(5, c.expected));
    }
}

// The grid ends before the old data (or the data start after it): the window can never hold
// two points. Must end, reading nothing past the last new point.
TEST(CondenseXYSeries, OldDataBeyondTheGridEndTheCondensing) {
    const TDoubleArray newXs = Grid(0, 1, 11);
    struct Case { const char* name; TDoubleArray oldXs; };
    const Case cases[] = {
        {"all after", Grid(50, 1, 51)},
        {"one inside", {3.0, 40.0, 41.0, 42.0}},
        {"sparse tail", {0, 1, 2, 3, 4, 5, 6, 7, 8, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDoubleArray oldYs = Apply(c.oldXs, [](double x) { return x < 10 ? 1.0 + x : 100.0; });
        TDoubleArray newYs(newXs.size(), NaN);
        TCondenseXYSeries condense;
        condense.Condense(c.oldXs, oldYs, newXs, newYs);
        for (double y : newYs)
            EXPECT_FALSE(std::isnan(y));
    }
}

// Only the given ranges are read and written.
TEST(CondenseXYSeries, TheFullFormKeepsToItsRanges) {
    TDoubleArray oldXs{-50, -40, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 90, 91};
    TDoubleArray oldYs = Apply(oldXs, [](double x) { return x >= 0 && x <= 10 ? 3.0 * x : 1e6; });
    TDoubleArray newXs{-99, 0, 2, 4, 6, 8, 10, 99};
    TDoubleArray newYs(newXs.size(), NaN);
    TCondenseXYSeries condense;
    condense.Condense(oldXs, oldYs, newXs, newYs, 2, 12, 1, 6);
    EXPECT_TRUE(std::isnan(newYs.front()));
    EXPECT_TRUE(std::isnan(newYs.back()));
    for (std::size_t k = 1; k <= 6; ++k)
        EXPECT_NEAR(newYs[k], 3.0 * newXs[k], 1e-9) << k;
}
