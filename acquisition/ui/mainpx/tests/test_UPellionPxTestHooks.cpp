#include "acquisition/ui/mainpx/UPellionPxTestHooks.h"

#include "acquisition/ui/reports/FWebUpdate.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

using namespace pellion;

TEST(PellionPxTestHooks, TheClockRateIsAPositiveNumberOrNothing) {
    struct TCase {
        const char* Text;
        std::optional<double> Rate;
    };
    for (const TCase& c : {TCase{nullptr, {}}, TCase{"", {}}, TCase{"50", 50.0}, TCase{"0.5", 0.5}, TCase{"0", {}},
                           TCase{"-2", {}}, TCase{"50x", {}}, TCase{"inf", {}}, TCase{"nan", {}}})
        EXPECT_EQ(ParseTestClockRate(c.Text), c.Rate) << (c.Text ? c.Text : "(unset)");
}

TEST(PellionPxTestHooks, TheRateVariableReplacesTheClockForTheHooksLifeOnly) {
    ::setenv("PELLION_TEST_CLOCK_RATE", "50", 1);
    {
        TPellionPxTestHooks hooks;
        auto* scaled = dynamic_cast<ScaledClock*>(&CurrentClock());
        ASSERT_NE(scaled, nullptr);
        EXPECT_EQ(scaled->rate(), 50);
    }
    ::unsetenv("PELLION_TEST_CLOCK_RATE");
    EXPECT_EQ(&CurrentClock(), &SystemClock());
    TPellionPxTestHooks none;
    EXPECT_EQ(&CurrentClock(), &SystemClock());
}

// The GUI thread held busy for 150 ms shows as a gap at least that long, in the second it fell
// in and in the file with the resident memory.
TEST(PellionPxTestHooks, TheHeartbeatRecordsAStallOfTheGuiThreadAndTheResidentMemory) {
    pellion::testing::TTempFolder dir;
    const std::string file = dir.Path("heartbeat.txt");
    std::vector<THeartbeatSecond> seconds;
    {
        TGuiHeartbeat heartbeat(file);
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 150) {
        }
        QCoreApplication::processEvents();  // the beat after the stall
        EXPECT_GE(heartbeat.LongestGapMs(), 150);
        seconds = heartbeat.Seconds();
    }
    std::ifstream in(file);
    std::string header, line;
    std::getline(in, header);
    EXPECT_EQ(header, "# steady_ms longest_gap_ms rss_kib");
    std::int64_t longest = 0, lines = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::int64_t endMs = 0, gapMs = 0, rss = 0;
        ASSERT_TRUE(fields >> endMs >> gapMs >> rss) << line;
        EXPECT_GT(rss, 0);
        longest = std::max(longest, gapMs);
        ++lines;
    }
    EXPECT_GE(lines, 1);
    EXPECT_GE(longest, 150);
    EXPECT_GT(ResidentMemoryKiB(), 0);
}

// The start-up's update check runs in an updater window never shown: the state file says it has
// begun while the window is there, and that it is over once the window went without an end.
TEST(PellionPxTestHooks, TheStateFileTellsTheUpdateCheckByItsWindow) {
    pellion::testing::TTempFolder dir;
    const std::string states = dir.Path("states");
    ::setenv("PELLION_TEST_STATE_FILE", states.c_str(), 1);
    TPellionPxTestHooks hooks;
    ::unsetenv("PELLION_TEST_STATE_FILE");
    TWebUpdateSetup setup;
    setup.DownloadFolder = dir.Path("Updates/");
    auto check = std::make_unique<TfrmWebUpdate>(setup);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pellion::testing::FileContent(states).empty(); }, 60000));
    EXPECT_EQ(pellion::testing::FileContent(states), "update check\n");
    check.reset();
    EXPECT_EQ(pellion::testing::FileContent(states), "update check\nupdate check over\n");
}
