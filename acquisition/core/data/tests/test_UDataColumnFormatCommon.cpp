/*
 * Checks the codes given to the four value formats, checks that any other format value raises, and
 * checks that column ids come from one counter for the whole process, each stamped with the
 * clock's tick time.
 */
#include "acquisition/core/data/UDataColumnFormatCommon.h"

#include "common/UCmnUtil.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pellion;

TEST(DataColumnFormat, ValueFormatCodesAreTheAnalysisProgramsOwn) {
    struct Case { TValueFormat format; std::int32_t code; };
    for (const Case& c : {Case{TValueFormat::vfFixed, 11}, Case{TValueFormat::vfExponent, 12},
                          Case{TValueFormat::vfGeneral, 13}, Case{TValueFormat::vfString, 30}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ValueFormatCode(c.format), c.code);
    }
}

TEST(DataColumnFormat, AFormatOutsideTheFourIsRefused) {
    // 11 is vfFixed's code, not a format, so passing a code back in as a format is refused as
    // well.
    for (std::int32_t raw : {4, -1, 11}) {
        SCOPED_TRACE(raw);
        try {
            ValueFormatCode(static_cast<TValueFormat>(raw));
            FAIL() << "an undefined format got a code";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Undefined value format");
        }
    }
}

// Ids are drawn from one counter for the whole program: in a fresh process the first is 1.
TEST(DataColumnFormat, TheFirstColumnIdOfTheProgramHasIndexOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a re-executed process, its counter still 0
    // Both calls run in the child, left to right, so it exits 0 only if they return 1 and then 2.
    EXPECT_EXIT(std::exit(NewColumnID().Index == 1 && NewColumnID().Index == 2 ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST(DataColumnFormat, ColumnIdsCountUpAndTakeTheTickTime) {
    FakeClock fake(5000);
    ScopedClock use(fake);
    const TColumnID first = NewColumnID();
    // Only at least 1, because earlier tests in this process may already have drawn ids.
    EXPECT_GE(first.Index, 1);
    EXPECT_DOUBLE_EQ(first.Time, TickNow());
    fake.advance(3600 * 1000);
    const TColumnID second = NewColumnID();
    EXPECT_EQ(second.Index, first.Index + 1);
    // Advancing the fake clock by 3600 * 1000 moves Time by 1/24, so an hour shows as a
    // twenty-fourth of a day.
    EXPECT_NEAR(second.Time - first.Time, 1.0 / 24.0, 1e-9);
}
