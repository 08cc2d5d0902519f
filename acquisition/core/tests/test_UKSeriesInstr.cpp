/*
 * Tests TKSeriesInstr against a fake link and a fake instrument. It covers chamber model and
 * compatibility rules, conversion between decay settings and the binary settings image, decay
 * measurement with sample-count and overflow checks, chamber capability derived from the
 * configuration, speed-test failures, crystal selection during downloads, temperature bounds and
 * serial trimming. TTestKSeries reaches protected state so a test can plant the chamber type,
 * configuration family and serial. It also replaces the decay acquisition with a synthetic curve
 * but keeps the real settings download.
 */
#include "acquisition/core/UKSeriesInstr.h"

#include "acquisition/core/tests/FakeLinkEntries.h"
#include "platform/Clock.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

namespace pellion {
namespace {

class TTestKSeries : public TKSeriesInstr {
public:
    using TKSeriesInstr::TKSeriesInstr;
    // A copy of the status is written back with only the chamber type changed.
    void SetStatusChamberType(std::uint8_t Type) {
        TInstrumentStatus status = InstrStatus();
        status.ChamberType = Type;
        FInstrStatus = status;
    }
    // The acquisition answers Count samples with Peak at index 200 (the download is real).
    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override {
        // The real download runs first, and a failed download code is returned with the curve
        // untouched.
        const std::int32_t downloaded = DevDownloadMeasSettings(false);
        if (downloaded != 1)
            return downloaded;
        // A negative Count gives an empty curve and is still returned as the result code.
        Data.DecayCurveY.assign(std::size_t(std::max(Count, 0)), 10.0);
        if (Count > 200)
            Data.DecayCurveY[200] = Peak;
        return Count;
    }
    void SetConfigFamily(std::uint16_t Family, std::uint16_t Minor) {
        // The family is written through the second view, and the minor is set beside it.
        TParConfigCnfg2 body = FConfigEEPROM.Cnfg2();
        body.SetusIntrumentFamily(Family);
        FConfigEEPROM.SetCnfg2(body);
        FConfigEEPROM.usMinor = Minor;
    }
    void SetSerial(const std::string& Text) {
        TParConfigCnfg2 body = FConfigEEPROM.Cnfg2();
        body.ucSNO_unit.fill(0);
        // The serial field is cleared, then at most its capacity of characters is copied, so
        // shorter text leaves trailing zeros.
        std::copy_n(Text.begin(), std::min(Text.size(), body.ucSNO_unit.size()), body.ucSNO_unit.begin());
        FConfigEEPROM.SetCnfg2(body);
    }
    std::int32_t Count = 0;
    double Peak = 100;
};

class KSeriesInstrTest : public ::testing::Test {
protected:
    pellion::testing::TTempHome FHome;
    FakeClock FClock;
    // Members are built in declaration order, so the scoped clock follows the fake it installs,
    // and FOps follows FLink.
    ScopedClock FUseFake{FClock};
    pellion::testing::TFakeInstrument FDevice;
    pellion::testing::TFakeLinkSource FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TTestKSeries> FInstr;
    void SetUp() override {
        // Current is set before MakeInstrument builds the instrument on the fake link.
        pellion::testing::TFakeInstrument::Current = &FDevice;
        FInstr = MakeInstrument<TTestKSeries>(FOps, FLink);
    }
};

TEST_F(KSeriesInstrTest, ChamberModelFollowsCapabilityAndStatus) {
    struct Case { std::uint16_t Capability; std::uint8_t Type; bool User; std::int32_t Model, Version; };
    const Case cases[] = {{2, 255, false, 0, 0}, {0, 255, false, 100, 0}, {1, 3, false, 100, 0},
                          {0, 2, true, 3, 2},    {3, 9, false, 3, 9},     {3, 7, false, 3, 8},
                          {3, 2, true, 42, -1}};
    FInstr->SetUserDefinedChamberModel(42);
    for (const Case& c : cases) {
        FInstr->SetChamberCapabilityValue(c.Capability);
        FInstr->SetUseUserDefinedChamber(c.User);
        FInstr->SetStatusChamberType(c.Type);
        // Both outputs start at -5, so a row in which the call failed to set them would show.
        std::int32_t model = -5, version = -5;
        FInstr->GetChamberModelAndVersion(model, version);
        EXPECT_EQ(model, c.Model) << c.Capability << " " << int(c.Type);
        EXPECT_EQ(version, c.Version) << c.Capability << " " << int(c.Type);
    }
}

TEST_F(KSeriesInstrTest, CompatibilityAndCounts) {
    // Capability 2 accepts chambers 0 and 100 but not 3. Capability 7 cannot be counted and raises
    // EInstrumentError. The frequency range includes both ends, 2 MHz and 72 MHz.
    FInstr->SetChamberCapabilityValue(2);
    EXPECT_TRUE(FInstr->IsCompatibleWithChamber(0));
    EXPECT_FALSE(FInstr->IsCompatibleWithChamber(3));
    EXPECT_TRUE(FInstr->IsCompatibleWithChamber(100));
    EXPECT_EQ(FInstr->CompatibleChamberCount(), 3);
    FInstr->SetChamberCapabilityValue(7);
    EXPECT_THROW(FInstr->CompatibleChamberCount(), EInstrumentError);
    EXPECT_TRUE(FInstr->WithinFreqLimits(2000000));
    EXPECT_TRUE(FInstr->WithinFreqLimits(72000000));
    EXPECT_FALSE(FInstr->WithinFreqLimits(1999999));
}

TEST_F(KSeriesInstrTest, SettingsRoundTripAndCrystalByte) {
    TDecayMeasSettings s = FInstr->LastMeasSettings();
    s.XtalDriveFreq = 14850000;
    s.MixFreq = 14840000;
    s.XtalDriveTime = 0.005;
    // A negative crystal index leaves the first SPI command byte as it was; index 0 writes 1.
    s.XtalIndex = -1;
    TBinaryMeasSettings image = FInstr->BinaryMeasSettings();
    image.SpiCmdBuffer[0] = 3;
    FInstr->ApplyDecayMeasSettingsToBinaryMeasSettings(s, image);
    EXPECT_EQ(image.SpiCmdBuffer[0], 3);
    // The 0.005 s drive time is stored as 10 half-milliseconds.
    EXPECT_EQ(image.XtalDriveTime, 10);
    s.XtalIndex = 0;
    FInstr->ApplyDecayMeasSettingsToBinaryMeasSettings(s, image);
    EXPECT_EQ(image.SpiCmdBuffer[0], 1);
    TDecayMeasSettings back;
    FInstr->GetDecayMeasSettingsFromBinaryMeasSettings(image, back);
    // The frequencies come back within 1 Hz of the values written, not exactly.
    EXPECT_NEAR(back.XtalDriveFreq, 14850000, 1);
    EXPECT_NEAR(back.MixFreq, 14840000, 1);
    EXPECT_EQ(back.Wavelength, s.Wavelength);
    s.XtalDriveTime = 40;  // 80000 half-milliseconds do not fit the word
    EXPECT_THROW(FInstr->ApplyDecayMeasSettingsToBinaryMeasSettings(s, image), ERangeError);
}

TEST_F(KSeriesInstrTest, DecaySampleCountAndOverflow) {
    TDecayMeasSettings s = FInstr->LastMeasSettings();
    s.DecayType = 1;
    s.Wavelength = 1024;
    s.DecayAverage = 4;
    s.XtalDriveFreq = 10e6;
    s.MixFreq = 10.01e6;
    struct Case { std::int32_t Count; double Peak; std::int32_t Code; bool Overflow; };
    // With these settings 4096 samples are accepted and 1024 give DecayWrongSampleCount. A peak of
    // 2047 sets Overflow but -2046 does not, and a negative count comes back as the code.
    const Case cases[] = {{4096, 100, 1, false}, {1024, 100, DecayWrongSampleCount, false},
                          {4096, 2047, 1, true}, {4096, -2046, 1, false}, {-10, 0, -10, false}};
    for (const Case& c : cases) {
        FInstr->Count = c.Count;
        FInstr->Peak = c.Peak;
        TKRSeriesMeasData data;
        FInstr->PrepareMeasData(data, s, true);
        data.DecayCurveY.assign(4096, 0);
        data.FirstGoodDecayPoint = 0;
        data.LastGoodDecayPoint = 1023;
        std::int32_t code = 0;
        std::uint32_t transaction = 0;
        FInstr->DoDecayMeasurement(code, transaction, data, s);
        EXPECT_EQ(code, c.Code) << c.Count << " " << c.Peak;
        EXPECT_EQ(data.Overflow, c.Overflow) << c.Count << " " << c.Peak;
        // Every measurement gets a non-zero transaction number, including a failed one.
        EXPECT_GT(transaction, 0u);
        if (c.Code == 1) {
            EXPECT_EQ(FInstr->BinaryMeasSettings().DecayLength, 1024);
        }
    }
    EXPECT_FALSE(FInstr->Connected());  // the last case answered -10
}

TEST_F(KSeriesInstrTest, ChamberCapabilityFromParameterRead) {
    // A negative parameter leaves capability 0, and the stored configuration is at minor 3.
    FInstr->SetChamberCapability(-3);
    EXPECT_EQ(FInstr->ChamberCapability(), 0);
    EXPECT_EQ(FInstr->ConfigEEPROM().usMinor, 3);
    FInstr->SetConfigFamily(2, 3);
    FInstr->SetChamberCapability(1);
    // Family 2 at minor 3 turns parameter 1 into capability 2.
    EXPECT_EQ(FInstr->ChamberCapability(), 2);
    FInstr->SetConfigFamily(2, 2);  // older records knew only the full instrument
    FInstr->SetChamberCapability(1);
    EXPECT_EQ(FInstr->ChamberCapability(), 4);
}

TEST_F(KSeriesInstrTest, SpeedTestReportsFailures) {
    TKRSeriesMeasData data;
    data.DecayCurveY.assign(4096, 0);
    FDevice.DecayFailure = -5;
    // A failed decay read gives the SpeedTestFailed code. A failed DAC download, forced by a new
    // settings download, raises ERangeError instead.
    EXPECT_EQ(FInstr->AdvKSeriesSpeedDecayMeasurement(3, data), SpeedTestFailed);
    FDevice.DacsResult = -3;
    FOps.ForceSettingsDownload();
    EXPECT_THROW(FInstr->AdvKSeriesSpeedDecayMeasurement(3, data), ERangeError);
}

// Older four-sensor hardware (version 2 and below) re-selects its crystal with every download;
// an entry-model chamber never selects one; a failed selection fails the download.
TEST_F(KSeriesInstrTest, DownloadSelectsTheCrystalOfAFourSensorChamber) {
    const auto chamberCalls = [&] {
        // The count covers the fake device's logged groups that begin with "Chamber"; rfind from
        // position 0 tests for a prefix.
        return std::count_if(FDevice.Groups.begin(), FDevice.Groups.end(),
                             [](const std::string& G) { return G.rfind("Chamber", 0) == 0; });
    };
    FInstr->SetChamberCapabilityValue(3);
    FInstr->SetStatusChamberType(2);  // hardware version 0 in the status
    ASSERT_EQ(FInstr->DevDownloadMeasSettings(false), 1);
    EXPECT_EQ(chamberCalls(), 1);
    ASSERT_EQ(FInstr->DevDownloadMeasSettings(false), 1);
    EXPECT_EQ(chamberCalls(), 2);
    FInstr->SetChamberCapabilityValue(1);
    // Capability 1 is the entry model, so even a download called with true makes no chamber call.
    ASSERT_EQ(FInstr->DevDownloadMeasSettings(true), 1);
    EXPECT_EQ(chamberCalls(), 2);
    FInstr->SetChamberCapabilityValue(3);
    FDevice.ChamberResult = -7;
    EXPECT_NE(FInstr->DevDownloadMeasSettings(false), 1);
}

TEST_F(KSeriesInstrTest, TemperatureSensorsOutOfBound) {
    // The message is replaced on each call, so "stale" is cleared when the bounds hold.
    std::string error = "stale";
    FInstr->ActTemps().Add(25);
    FInstr->HtcBlockTemps().Add(30);
    EXPECT_FALSE(FInstr->TemperatureSensorsOutOfBound(error));
    EXPECT_EQ(error, "");
    FInstr->HtcBlockTemps().Add(71);
    // An HTC block reading of 71 and an actual reading of -11 are out of bounds. Once the actual
    // sensor fails, the check stops there without testing the HTC block.
    EXPECT_TRUE(FInstr->TemperatureSensorsOutOfBound(error));
    EXPECT_NE(error.find("HTC cooling block"), std::string::npos);
    FInstr->ActTemps().Add(-11);
    EXPECT_TRUE(FInstr->TemperatureSensorsOutOfBound(error));
    EXPECT_NE(error.find("Actual"), std::string::npos);
    EXPECT_EQ(error.find("HTC cooling block"), std::string::npos);  // the second test is not made
}

TEST_F(KSeriesInstrTest, SerialNumberIsTrimmedOfBlanksAndControls) {
    // Leading and trailing blanks, tabs and control characters are stripped, and the inner hyphen
    // stays; an empty serial gives empty text.
    FInstr->SetSerial(" \tKS-0042\r  ");
    EXPECT_EQ(FInstr->InstrumentSerialNumber(), "KS-0042");
    FInstr->SetSerial("");
    EXPECT_EQ(FInstr->InstrumentSerialNumber(), "");
}

} // namespace
} // namespace pellion
