#include "common/UCmnStatistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace pellion;

TEST(RunningAverage, AveragesTheLastValuesOfTheRing) {
    TRunningAverage ave(4);
    EXPECT_EQ(ave.CurrentAverage(), 0.0);
    EXPECT_FALSE(ave.HasValue());
    for (double v : {1.0, 2.0, 3.0})
        ave.Add(v);
    EXPECT_DOUBLE_EQ(ave.CurrentAverage(), 2.0);
    EXPECT_FALSE(ave.ArrayFilled());
    EXPECT_TRUE(ave.HasValue());
    ave.Add(4.0);
    EXPECT_TRUE(ave.ArrayFilled());
    ave.Add(5.0);
    EXPECT_EQ(ave.Values(), (TDoubleArray{5, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(ave.CurrentAverage(), 3.5);
    EXPECT_EQ(ave.LastValue(), 5.0);
    ave.Clear();
    EXPECT_FALSE(ave.HasValue());
    EXPECT_EQ(ave.CurrentAverage(), 0.0);
    EXPECT_EQ(ave.Values(), (TDoubleArray{5, 2, 3, 4}));  // kept, no longer counted
}

TEST(RunningAverage, ChangingTheCountKeepsWhatIsStillValid) {
    TRunningAverage ave(4);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0})
        ave.Add(v);  // full, next position 1
    ave.SetAveCount(6);
    EXPECT_FALSE(ave.ArrayFilled());  // a longer ring is not full
    EXPECT_EQ(ave.Values().size(), 6u);
    EXPECT_DOUBLE_EQ(ave.CurrentAverage(), 5.0);  // one value written since the wrap

    TRunningAverage shorter(5);
    for (double v : {1.0, 2.0, 3.0, 4.0})
        shorter.Add(v);  // next position 4
    shorter.SetAveCount(3);  // the position lies outside: the ring of 1, 2, 3 is full, start over
    EXPECT_TRUE(shorter.ArrayFilled());
    EXPECT_DOUBLE_EQ(shorter.CurrentAverage(), 2.0);
    shorter.Add(9.0);
    EXPECT_EQ(shorter.Values(), (TDoubleArray{9, 2, 3}));
    EXPECT_DOUBLE_EQ(shorter.CurrentAverage(), 14.0 / 3.0);
}

// The writer of the owner's synchroniser may use the average inside its own write section:
// every operation re-enters the lock instead of deadlocking.
TEST(SynchedRunningAverage, OperationsReenterTheOwnersSections) {
    TMultiReadExclusiveWriteSynchronizer sync;
    TSynchedRunningAverage ave(3, sync);
    ASSERT_TRUE(sync.BeginWrite());
    ave.Add(1.0);
    ave.Add(2.0);
    EXPECT_DOUBLE_EQ(ave.CurrentAverage(), 1.5);
    EXPECT_TRUE(ave.HasValue());
    sync.BeginRead();
    EXPECT_FALSE(ave.ArrayFilled());
    EXPECT_EQ(ave.LastValue(), 2.0);
    sync.EndRead();
    ave.SetAveCount(2);
    ave.Clear();
    EXPECT_FALSE(ave.HasValue());
    sync.EndWrite();
}

// One writer adds 1, 2, 3, ...; readers in other threads only ever see the mean of the last four
// values added: a whole number plus 0.5, never going back.
TEST(SynchedRunningAverage, ReadersSeeOnlyWholeStates) {
    TMultiReadExclusiveWriteSynchronizer sync;
    TSynchedRunningAverage ave(4, sync);
    for (double v : {1.0, 2.0, 3.0, 4.0})
        ave.Add(v);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            double previous = 0.0;
            while (!done) {
                const double a = ave.CurrentAverage();
                if (a < previous || std::fabs(a - std::floor(a) - 0.5) > 1e-9)
                    ++torn;
                previous = a;
            }
        });
    for (int v = 5; v <= 20000; ++v)
        ave.Add(v);
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_DOUBLE_EQ(ave.CurrentAverage(), 19998.5);
}

TEST(RandomGauss, IsAStandardNormalCutAtFour) {
    std::mt19937_64 engine(42);
    constexpr int N = 200000;
    double sum = 0, sumSqr = 0, largest = 0;
    for (int i = 0; i < N; ++i) {
        const double x = RandomGauss(engine);
        sum += x;
        sumSqr += x * x;
        largest = std::max(largest, std::fabs(x));
    }
    EXPECT_NEAR(sum / N, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(sumSqr / N), 1.0, 0.01);
    EXPECT_LT(largest, 4.0);
    EXPECT_GT(largest, 3.5);
    const double x = RandomGauss();
    EXPECT_LT(std::fabs(x), 4.0);
}
