/*
 * Tests the measurement path of the common instrument through the shared fake fixture. The fake
 * records the name of each device call in Calls and answers from scripted fields such as
 * DownloadResult, TransferResult and StatusResult. The tests cover command dispatch through
 * MeasureCaptureItem, how DoInstrComm treats transfer and status results, the snapping of settings
 * to the hardware tables, measurement duration, the sizing of data arrays, the split of gain
 * between drive and decay, and the error trace of recent positions. Table tests that change device
 * state build a fresh fixture for each case, so no state carries over between cases.
 */
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace pellion;
using namespace pellion::testing;

namespace {

class KInstrMeasurement : public ::testing::Test, public TFakeInstrFixture {
protected:
    // Starts from the instrument's last settings, so only the command differs between items.
    TCaptureItemMeasurement Item(TMeasurementCommand Command) {
        TCaptureItemMeasurement item;
        item.MeasCommand = Command;
        item.DecayMeasSettings = FInstr->LastMeasSettings();
        return item;
    }
};

using Calls = std::vector<std::string>;

} // namespace

// ---- dispatch -------------------------------------------------------------------------------------

TEST_F(KInstrMeasurement, CommandTable) {
    using MC = TMeasurementCommand;
    // Holds the expected error code and the fake calls in order. MeasureCaptureItem answers true
    // exactly when the code is 1. Unsupported commands give -27 and touch no device.
    struct Case { MC command; std::int32_t code; Calls calls; };
    const Case cases[] = {
        {MC::mcNone, 1, {}},
        {MC::mcGetMeasSettings, -27, {}},
        {MC::mcFindFandD, -27, {}},
        {MC::mcDebug, -27, {}},
        {MC::mcQuickFindFandD, -27, {}},
        {MC::mcUpdateMeasSettings, 1, {"Update", "ReadStatus"}},
        {MC::mcUpdateMeasSettingsAndSpiStatus, 1, {"UpdateWithSpi", "ReadStatus"}},
        {MC::mcGetTemperaturesAndDecayCurve, 1, {"Decay", "LastStatus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        FInstr->Calls.clear();
        TCaptureItemMeasurement item = Item(c.command);
        EXPECT_EQ(FInstr->MeasureCaptureItem(item), c.code == 1);
        EXPECT_EQ(item.ErrorCode, c.code);
        EXPECT_EQ(FInstr->Calls, c.calls);
    }
}

TEST_F(KInstrMeasurement, DownloadCarriesItsResultAndTransactionNumbersRise) {
    // The download's result becomes the item's ErrorCode, and the item fails.
    FInstr->DownloadResult = -7;
    TCaptureItemMeasurement first = Item(TMeasurementCommand::mcSetDecayMeasSettings);
    EXPECT_FALSE(FInstr->MeasureCaptureItem(first));
    EXPECT_EQ(first.ErrorCode, -7);
    EXPECT_EQ(FInstr->Downloads, 1);
    // The second item is numbered above the first even though the first failed.
    TCaptureItemMeasurement second = Item(TMeasurementCommand::mcNone);
    FInstr->MeasureCaptureItem(second);
    EXPECT_GT(second.TransactionNumber, first.TransactionNumber);
}

TEST_F(KInstrMeasurement, PresetCodeStaysWhenTheCommandRaisesAndTheLockIsReleased) {
    // The exception comes out of MeasureCaptureItem. The item keeps the code set before the
    // command ran: -52 with the library loaded, -28 without.
    FInstr->ThrowOnTransfer = true;
    for (bool loaded : {true, false}) {
        SCOPED_TRACE(loaded);
        FInstr->MarkDllLoaded(loaded);
        TCaptureItemMeasurement item = Item(TMeasurementCommand::mcUpdateMeasSettings);
        EXPECT_THROW(FInstr->MeasureCaptureItem(item), EInstrumentError);
        EXPECT_EQ(item.ErrorCode, loaded ? -52 : -28);
        // Busy is asked from another thread. False shows the transaction lock was released during
        // unwinding.
        auto other = std::async(std::launch::async, [this] { return FInstr->Busy(); });
        EXPECT_FALSE(other.get());
    }
}

// ---- device communication ---------------------------------------------------------------------------

TEST_F(KInstrMeasurement, DoInstrCommStates) {
    // Each case gives the command, the transfer result, the status read result, and the expected
    // connected state and whether status was taken. A transfer of 0 or -10 disconnects, and other
    // negative transfers stay connected but skip the status. A positive transfer is followed by a
    // status read, which is copied only when it answers 1. DoInstrComm always answers the transfer
    // result unchanged.
    struct Case { std::int32_t command, transfer, statusRead; bool connected, statusTaken; };
    const Case cases[] = {
        {2, 0, 1, false, false},  {3, -10, 1, false, false}, {4, 0, 1, false, false},
        {2, -5, 1, true, false},  {4, -8, 1, true, false},   {2, 1, 1, true, true},
        {3, 1, 1, true, true},    {4, 512, 1, true, true},   {2, 1, 0, true, false},
        {4, 512, -3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " " << c.transfer << " " << c.statusRead);
        // A fresh fixture per case, so one case's disconnect or status does not leak into the
        // next.
        TFakeInstrFixture f;
        f.FInstr->TransferResult = c.transfer;
        f.FInstr->StatusResult = c.statusRead;
        f.FInstr->DeviceStatus.AD_ReadActTemp = 2345;
        f.FInstr->DeviceStatus.AD_ReadSetTemp = 2344;
        f.FInstr->DeviceStatus.AD_HtcBlockTemp = 700;
        f.FInstr->DeviceStatus.AD_SampleTrayTemp = 33;
        f.FInstr->DeviceStatus.Overheated = 1;
        f.FInstr->DeviceStatus.GeneralStatus = 9;
        TKRSeriesMeasData data;
        // The -1 marks whether the measurement data was written at all.
        data.ActTemp = -1;
        EXPECT_EQ(f.FInstr->DoInstrComm(c.command, data), c.transfer);
        EXPECT_EQ(f.FInstr->Connected(), c.connected);
        EXPECT_EQ(f.FInstr->InstrStatus().AD_ReadActTemp, c.statusTaken ? 2345 : 0);
        EXPECT_EQ(f.FInstr->ActTemps().HasValue(), c.statusTaken);
        EXPECT_EQ(data.ActTemp, c.statusTaken ? 2345 : -1);
        if (c.statusTaken) {
            EXPECT_EQ(data.SetTemp, 2344);
            EXPECT_EQ(data.HtcBlockTempADC, 700);
            EXPECT_EQ(data.SampleTrayTempADC, 33);
            EXPECT_TRUE(data.OverHeated);
            EXPECT_EQ(data.GeneralStatus, 9);
            // MainboardTempADC stays 0 even when status is taken.
            EXPECT_EQ(data.MainboardTempADC, 0);
        }
        if (!c.connected) {
            EXPECT_EQ(f.FInstr->Calls.size(), 1u);  // no status read after a lost device
        }
    }
}

TEST_F(KInstrMeasurement, UnknownCommandIsRefused) {
    TKRSeriesMeasData data;
    try {
        // Command 5 is refused with its number in the message before any device call.
        FInstr->DoInstrComm(5, data);
        FAIL();
    } catch (const EInstrumentError& E) {
        EXPECT_EQ(E.Message(), "Unimplemented Dll_IO command : 5");
    }
    EXPECT_TRUE(FInstr->Calls.empty());
}

// ---- settings and data ------------------------------------------------------------------------------

TEST_F(KInstrMeasurement, SnapsToTheHardwareTablesWithTiesToTheLowerEntry) {
    // Averages and wavelengths snap to the nearest table entry, and a tie goes to the lower one: 3
    // gives 2, 6 gives 4, and 384 gives 256. Values beyond the ends clamp: 100 gives 64, 5000
    // gives 4096, 0 gives 1 and 256.
    struct Case { std::int32_t average, wavelength; std::int32_t wantAverage, wantWavelength; };
    for (const Case& c : {Case{3, 384, 2, 256}, Case{6, 385, 4, 512}, Case{7, 640, 8, 512}, Case{100, 5000, 64, 4096},
                          Case{0, 0, 1, 256}}) {
        SCOPED_TRACE(::testing::Message() << c.average << " " << c.wavelength);
        TDecayMeasSettings s = FInstr->LastMeasSettings();
        s.DecayAverage = c.average;
        s.Wavelength = c.wavelength;
        FInstr->AdjustDecayMeasSettingsToHardware(s);
        EXPECT_EQ(s.DecayAverage, c.wantAverage);
        EXPECT_EQ(s.Wavelength, c.wantWavelength);
    }
}

TEST_F(KInstrMeasurement, SamplingFrequencyStepsDownForEnoughGoodPoints) {
    TDecayMeasSettings s = FInstr->LastMeasSettings();
    s.Wavelength = 1024;
    s.DecaySamplingFreq = 2.3e6;
    FInstr->AdjustDecayMeasSettingsToHardware(s);
    const TDoubleArray& table = FInstr->DecaySamplingFreqs();
    EXPECT_NEAR(s.DecaySamplingFreq, 15e6 / 7, 1e-6);  // nearest of 2.14 and 2.5 MHz
    // After snapping, the points left past the first good index still meet the minimum count.
    EXPECT_GE(s.Wavelength - FInstr->FirstGoodDecayIndex(s.DecaySamplingFreq), FInstr->MinGoodPointsCount());

    TMainPcbLimitsAndValues limits = FInstr->InstrSettings();
    limits.DecayDiscardTime = 1e-3;  // 250 points even at the lowest rate
    FInstr->SetInstrSettings(limits);
    // A 1 ms discard time at 10 MHz would throw away far more than 256 points. Stepping down never
    // leaves enough, so the search ends at the table's first entry.
    s.Wavelength = 256;
    s.DecaySamplingFreq = 10e6;
    FInstr->AdjustDecayMeasSettingsToHardware(s);
    EXPECT_DOUBLE_EQ(s.DecaySamplingFreq, table.front());
}

TEST_F(KInstrMeasurement, DurationOfAMeasurement) {
    TDecayMeasSettings s;
    s.Wavelength = 1024;
    s.DecaySamplingFreq = 263157.9;
    s.XtalDriveTime = 0.004;
    s.AfterDecayDelay = 0.004;
    s.DecayAverage = 1;
    // Each shot takes 1024 / 263157.9 s = 3.891 ms, plus 4 ms of drive, 4 ms of delay and 2 ms,
    // which gives 13.891, rounded to 14.
    EXPECT_EQ(TKCommonInstr::GetDecayMeasurementTime(s), 14);  // 3.891 + 4 + 4 + 2
    s.DecayAverage = 4;
    // The average multiplies the whole per-shot time, fixed 2 ms included: 4 x 13.891 = 55.56,
    // giving 56.
    EXPECT_EQ(TKCommonInstr::GetDecayMeasurementTime(s), 56);  // 55.56
}

TEST_F(KInstrMeasurement, PrepareMeasDataSizesTheArrays) {
    TDecayMeasSettings s = FInstr->LastMeasSettings();
    TKRSeriesMeasData data;
    s.DecayType = 1;
    s.Wavelength = 1024;
    s.DecayAverage = 8;
    // Type 1 holds every shot: 1024 x 8 is refused by assertion, while 1024 x 4 sizes both arrays
    // to 4096.
    EXPECT_THROW(FInstr->PrepareMeasData(data, s, false), EAssertionFailed);
    s.DecayAverage = 4;
    FInstr->PrepareMeasData(data, s, false);
    ASSERT_EQ(data.DecayCurveY.size(), 4096u);
    ASSERT_EQ(data.DecayCurveX.size(), 4096u);
    // Only the first wavelength entries of X are filled, with index / frequency. The rest stay 0.
    EXPECT_DOUBLE_EQ(data.DecayCurveX[1023], 1023 / s.DecaySamplingFreq);
    EXPECT_EQ(data.DecayCurveX[1024], 0);
    EXPECT_EQ(data.LastGoodDecayPoint, 1023);
    EXPECT_EQ(data.FirstGoodDecayPoint, std::min(FInstr->FirstGoodDecayIndex(s.DecaySamplingFreq), 1014));

    s.DecayType = 2;
    // With adjust true, 300 snaps to 256 first. Type 2 sizes the arrays to one curve, ignoring the
    // average of 4.
    s.Wavelength = 300;  // adjusted to 256 first
    FInstr->PrepareMeasData(data, s, true);
    EXPECT_EQ(s.Wavelength, 256);
    EXPECT_EQ(data.DecayCurveY.size(), 256u);

    s.DecayType = 0;
    // Decay type 0 is a settings error, not an assertion.
    EXPECT_THROW(FInstr->PrepareMeasData(data, s, false), ESettingsError);
}

TEST_F(KInstrMeasurement, GainSplit) {
    TKCommonInstr& instr = *FInstr;
    const double optimal = 7.0;
    // Decay gain is kept at the optimum while drive can cover the rest. Total 70 gives drive 10
    // and decay 7. Below the drive minimum the decay gain makes up the rest, and above what
    // maximum drive and optimal decay can reach, both move toward their maxima: 5000 gives both
    // maxima.
    FInstr->SetOptimalDecayGain(optimal);
    struct Case { double total; double drive; double decay; };
    const Case cases[] = {
        {1.0, instr.DriveGainMin(), instr.ActualDecayGain(1.0 / instr.DriveGainMin())},
        {70.0, instr.ActualXtalDriveGain(10.0), optimal},
        {optimal * instr.DriveGainMax(), instr.DriveGainMax(), instr.ActualDecayGain(optimal)},
        {5000.0, instr.DriveGainMax(), instr.ActualDecayGain(instr.DecayGainMax())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        double decay = 0, drive = 0;
        instr.CalcOptimalDecayAndDriveGains(decay, drive, c.total);
        EXPECT_DOUBLE_EQ(drive, c.drive);
        EXPECT_DOUBLE_EQ(decay, c.decay);
    }
}

// ---- error trace ----------------------------------------------------------------------------------

TEST_F(KInstrMeasurement, ErrorTraceListsPositionsNewestFirstWithTheirAge) {
    // Ages are counted on the acquisition timer, so it must be running before positions are
    // recorded.
    FInstr->AcqTimer().Start();
    FInstr->SetCurrentInstrPos(501);
    FInstr->SetCurrentInstrPos(502);
    TCaptureItemMeasurement item;
    FInstr->SetErrorPositionTrace(item);
    ASSERT_EQ(item.InstrPositions.size(), std::size_t(FInstr->LastInstrPosSize()));
    ASSERT_EQ(item.InstrPosTickCounts.size(), item.InstrPositions.size());
    // The trace itself passes through the transaction lock; the positions before it follow.
    const auto at = std::find(item.InstrPositions.begin(), item.InstrPositions.end(), 502);
    ASSERT_NE(at, item.InstrPositions.end());
    const std::size_t i = std::size_t(at - item.InstrPositions.begin());
    ASSERT_LT(i + 1, item.InstrPositions.size());
    EXPECT_EQ(item.InstrPositions[i + 1], 501);
    // Ages run on the acquisition clock: never negative, older entries never younger.
    EXPECT_GE(item.InstrPosTickCounts[i], 0);
    EXPECT_GE(item.InstrPosTickCounts[i + 1], item.InstrPosTickCounts[i]);
    // Both trace positions are fixed values that the fake reports.
    EXPECT_EQ(item.ErrorDLLTracePosition, 0x0A0B0C0D);
    EXPECT_EQ(item.ErrorDLLDecayPosition, 0x04030201);
}

TEST_F(KInstrMeasurement, ErrorTraceDoesNotWaitForeverOnAStuckTransaction) {
    std::promise<void> held, finish;
    // Holds the transaction lock until finish is set, so the trace cannot take the lock.
    std::jthread holder([&] {
        FInstr->AcquireTransactionLock();
        held.set_value();
        finish.get_future().wait();
        FInstr->ReleaseTransactionLock();
    });
    held.get_future().wait();
    TCaptureItemMeasurement item;
    std::int64_t elapsed = 0;
    // Fake time runs until the trace returns. elapsed shows it gave up after 10 to 11 s, yet it
    // still filled the trace fields and the whole position list.
    RunOnFakeClock(FClock, [&] { return FInstr->SetErrorPositionTrace(item), 1; }, elapsed);
    finish.set_value();
    EXPECT_GE(elapsed, 10000);
    EXPECT_LT(elapsed, 11000);
    EXPECT_EQ(item.ErrorDLLTracePosition, 0x0A0B0C0D);
    EXPECT_EQ(item.InstrPositions.size(), std::size_t(FInstr->LastInstrPosSize()));
}
