#include "acquisition/core/tests/BoundedThread.h"
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"
#include "acquisition/core/instrument/tests/ParRecordSamples.h"
#include "testing/FakeClockRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

class KInstrTransactions : public ::testing::Test, public TFakeInstrFixture {};

} // namespace

// A connection reads the records under the transaction lock while the GUI may look at them: a
// reader waits for the transaction and gets the records as it left them, whole.
TEST_F(KInstrTransactions, RecordsAreCopiedOutOnlyBetweenTransactions) {
    struct Case {
        const char* record;
        std::function<std::string()> read;
    };
    const Case cases[] = {
        {"configuration", [this] { return ::testing::PrintToString(FInstr->ConfigEEPROM().Cnfg2().ucHTC_Voltage); }},
        {"calibration", [this] { return ::testing::PrintToString(FInstr->CalibrateEEPROM().usMinor); }},
        {"statistics", [this] { return ::testing::PrintToString(FInstr->StatisticsEEPROM().usMinor); }},
        {"private", [this] { return ::testing::PrintToString(FInstr->PrivateEEPROM().usMinor); }},
        {"boot statistics", [this] { return ::testing::PrintToString(FInstr->BootstatEEPROM().ulPowerCycles1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string before = c.read();
        Event holding(true, false, SystemClock()), letGo(true, false, SystemClock());
        TBoundedThread connection([&] {
            FInstr->AcquireTransactionLock();
            holding.set();
            letGo.wait(10000);
            TInstrumentParStatistic stat;
            stat.usMinor = 7;
            TInstrumentParPrivate priv;
            priv.usMinor = 8;
            TInstrumentParBootstat boot;
            boot.ulPowerCycles1 = 9;
            FInstr->SetEepromParameters(ConfigurationOf(3, 12.5f), GoodCalibration(2), boot, priv, stat);
            FInstr->ReleaseTransactionLock();
        });
        ASSERT_TRUE(holding.wait(10000));
        std::string seen;
        TBoundedThread reader([&] { seen = c.read(); });
        EXPECT_TRUE(FClock.waitForSleepers(1));  // the reader waits for the transaction
        EXPECT_FALSE(reader.Ended());
        letGo.set();
        connection.JoinOrEnd("the connection");
        AdvanceUntil(FClock, [&] { return reader.Ended(); }, 50);
        reader.JoinOrEnd("the reader");
        EXPECT_NE(seen, before);
        EXPECT_EQ(seen, c.read());
        FInstr->SetEepromParameters(TInstrumentParConfig{}, TInstrumentParCalibrate{}, TInstrumentParBootstat{},
                                    TInstrumentParPrivate{}, TInstrumentParStatistic{});
    }
}

// After ForceNotBusy the stuck transaction still runs in the device. The error trace of a failed
// item waits its ten seconds for the lock, then is taken without it.
TEST_F(KInstrTransactions, ErrorTraceKeepsItsBoundWhileAnAbandonedTransactionRuns) {
    Event holding(true, false, SystemClock()), letGo(true, false, SystemClock());
    TBoundedThread stuck([&] {
        FInstr->AcquireTransactionLock();
        holding.set();
        letGo.wait(60000);
        FInstr->ReleaseTransactionLock();
    });
    ASSERT_TRUE(holding.wait(10000));
    FInstr->ForceNotBusy();
    ASSERT_FALSE(FInstr->Busy());
    TCaptureItemMeasurement item;
    std::int64_t elapsed = 0;
    const auto letGoLate = [&](std::int64_t FakeMs) {
        if (FakeMs >= 60000)
            letGo.set();  // ends a trace that would wait for the stuck transaction
    };
    RunOnFakeClock(FClock, [&] { return FInstr->SetErrorPositionTrace(item), 1; }, elapsed, letGoLate, 50);
    EXPECT_GE(elapsed, 10000);
    EXPECT_LT(elapsed, 11000);
    EXPECT_EQ(item.InstrPositions.size(), std::size_t(FInstr->LastInstrPosSize()));
    letGo.set();
    stuck.JoinOrEnd("the stuck transaction");
    EXPECT_FALSE(FInstr->Busy());
}
