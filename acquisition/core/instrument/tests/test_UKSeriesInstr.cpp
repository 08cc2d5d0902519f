/*
 * Tests TKSeriesInstr against a fake device reached through a fake link. Each test runs on a fake
 * clock inside a temporary home folder. The fixture makes this test's TFakeInstrument current and
 * then builds a TTestKSeries, which exposes protected state (the status and the configuration
 * record) and replaces the decay acquisition with a canned curve that follows a real settings
 * download. Tests either set the instrument's state directly or script the fake device's answers
 * (status bytes, result codes, USB ids, curves), then check the instrument's derived answers or
 * the calls the device recorded. They cover chamber rules, settings conversion, decay checks,
 * concurrent record reads, the speed test, crystal selection, temperatures, memory and boot
 * writes, connection flags and serial text.
 */
#include "acquisition/core/instrument/UKSeriesInstr.h"

#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "instrument_link/kslnk01.h"
#include "platform/Clock.h"
#include "platform/SpecialFolders.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pellion {
namespace {

// Test subclass that reaches into the instrument's protected members. Its fields Count and Peak
// shape the curve that DevGetDecay answers.
class TTestKSeries : public TKSeriesInstr {
public:
    using TKSeriesInstr::TKSeriesInstr;
    void SetStatusChamberType(std::uint8_t Type) {
        TInstrumentStatus status = InstrStatus();
        status.ChamberType = Type;
        // The whole status is replaced by an edited copy, so only ChamberType differs from what
        // InstrStatus returned.
        FInstrStatus = status;
    }
    // The acquisition answers Count samples with Peak at index 200 (the download is real).
    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override {
        // A failed download returns its code at once and leaves Data untouched, so download errors
        // pass through exactly as the real acquisition would pass them.
        const std::int32_t downloaded = DevDownloadMeasSettings(false);
        if (downloaded != 1)
            return downloaded;
        // A negative Count yields an empty curve and is returned as the result. For example, -10
        // makes DoDecayMeasurement report -10, which leaves the instrument disconnected.
        Data.DecayCurveY.assign(std::size_t(std::max(Count, 0)), 10.0);
        // The peak is placed only when the curve reaches index 200. Shorter curves are flat at 10.
        if (Count > 200)
            Data.DecayCurveY[200] = Peak;
        return Count;
    }
    void SetConfigFamily(std::uint16_t Family, std::uint16_t Minor) {
        TParConfigCnfg2 body = FConfigEEPROM.Cnfg2();
        body.SetusIntrumentFamily(Family);
        FConfigEEPROM.SetCnfg2(body);
        FConfigEEPROM.usMinor = Minor;
    }
    void SetSerial(const std::string& Text) {
        TParConfigCnfg2 body = FConfigEEPROM.Cnfg2();
        // The field is zeroed first, and at most its size is copied. Shorter text therefore ends
        // in zero bytes, and longer text is cut off.
        body.ucSNO_unit.fill(0);
        std::copy_n(Text.begin(), std::min(Text.size(), body.ucSNO_unit.size()), body.ucSNO_unit.begin());
        FConfigEEPROM.SetCnfg2(body);
    }
    std::int32_t Count = 0;
    double Peak = 100;
};

// A file written for the test and removed afterwards.
class TFileForTest {
public:
    // Writes the bytes at construction, replacing any file at that path. The destructor removes
    // the file.
    TFileForTest(std::filesystem::path Path, const std::vector<char>& Bytes) : FPath(std::move(Path)) {
        std::ofstream(FPath, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
    }
    ~TFileForTest() {
        // The error_code overload keeps the destructor from throwing when the file is already
        // gone.
        std::error_code ignored;
        std::filesystem::remove(FPath, ignored);
    }
    TFileForTest(const TFileForTest&) = delete;
    TFileForTest& operator=(const TFileForTest&) = delete;

private:
    std::filesystem::path FPath;
};

// Another current folder for the life of the object.
class TCurrentFolder {
public:
    // The previous folder is captured before the change, so the destructor can return to it.
    explicit TCurrentFolder(const std::filesystem::path& Folder) : FPrevious(std::filesystem::current_path()) {
        std::filesystem::current_path(Folder);
    }
    ~TCurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(FPrevious, ignored);
    }
    TCurrentFolder(const TCurrentFolder&) = delete;
    TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
    std::filesystem::path FPrevious;
};

// Members are initialised in declaration order. FUseFake needs FClock and FOps needs FLink, so
// these declarations must keep that order.
class KSeriesInstrTest : public ::testing::Test {
protected:
    pellion::testing::TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    pellion::testing::TFakeInstrument FDevice;
    pellion::testing::TFakeLinkSource FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TTestKSeries> FInstr;
    void SetUp() override {
        // The device pointer is set before the instrument is made, so the instrument is created
        // with this test's device already current.
        pellion::testing::TFakeInstrument::Current = &FDevice;
        FInstr = MakeInstrument<TTestKSeries>(FOps, FLink);
    }
};

TEST_F(KSeriesInstrTest, ChamberModelFollowsCapabilityAndStatus) {
    struct Case { std::uint16_t Capability; std::uint8_t Type; bool User; std::int32_t Model, Version; };
    // Each case gives a capability, the status chamber type, whether the user-defined chamber is
    // used, and the expected model and version. For example, capability 3 with type 9 gives model
    // 3, version 9, but type 7 gives version 8. With the user-defined chamber on, capability 3
    // gives the set model 42 and version -1, while capability 0 with type 2 gives model 3, version
    // 2.
    const Case cases[] = {{2, 255, false, 0, 0}, {0, 255, false, 100, 0}, {1, 3, false, 100, 0},
                          {0, 2, true, 3, 2},    {3, 9, false, 3, 9},     {3, 7, false, 3, 8},
                          {3, 2, true, 42, -1}};
    FInstr->SetUserDefinedChamberModel(42);
    for (const Case& c : cases) {
        FInstr->SetChamberCapabilityValue(c.Capability);
        FInstr->SetUseUserDefinedChamber(c.User);
        FInstr->SetStatusChamberType(c.Type);
        // The outputs start at -5, so a path that leaves them unwritten fails the comparison.
        std::int32_t model = -5, version = -5;
        FInstr->GetChamberModelAndVersion(model, version);
        EXPECT_EQ(model, c.Model) << c.Capability << " " << int(c.Type);
        EXPECT_EQ(version, c.Version) << c.Capability << " " << int(c.Type);
    }
}

TEST_F(KSeriesInstrTest, CompatibilityAndCounts) {
    // With capability 2, chambers 0 and 100 are compatible but 3 is not, and the count is 3.
    FInstr->SetChamberCapabilityValue(2);
    EXPECT_TRUE(FInstr->IsCompatibleWithChamber(0));
    EXPECT_FALSE(FInstr->IsCompatibleWithChamber(3));
    EXPECT_TRUE(FInstr->IsCompatibleWithChamber(100));
    EXPECT_EQ(FInstr->CompatibleChamberCount(), 3);
    FInstr->SetChamberCapabilityValue(7);
    // Capability 7 has no compatible-chamber rule, so counting throws.
    EXPECT_THROW(FInstr->CompatibleChamberCount(), EInstrumentError);
    // The limits are inclusive at both 2 MHz and 72 MHz. One hertz outside either limit is
    // refused.
    EXPECT_TRUE(FInstr->WithinFreqLimits(2000000));
    EXPECT_TRUE(FInstr->WithinFreqLimits(72000000));
    EXPECT_FALSE(FInstr->WithinFreqLimits(1999999));
}

TEST_F(KSeriesInstrTest, SettingsRoundTripAndCrystalByte) {
    TDecayMeasSettings s = FInstr->LastMeasSettings();
    s.XtalDriveFreq = 14850000;
    s.MixFreq = 14840000;
    s.XtalDriveTime = 0.005;
    // An index of -1 leaves the crystal byte of the image as it was (3 here). Index 0 writes 1.
    s.XtalIndex = -1;
    TBinaryMeasSettings image = FInstr->BinaryMeasSettings();
    image.SpiCmdBuffer[0] = 3;
    FInstr->ApplyDecayMeasSettingsToBinaryMeasSettings(s, image);
    EXPECT_EQ(image.SpiCmdBuffer[0], 3);
    // The drive time is stored in half-milliseconds: 0.005 s × 2000 = 10.
    EXPECT_EQ(image.XtalDriveTime, 10);
    s.XtalIndex = 0;
    FInstr->ApplyDecayMeasSettingsToBinaryMeasSettings(s, image);
    EXPECT_EQ(image.SpiCmdBuffer[0], 1);
    TDecayMeasSettings back;
    FInstr->GetDecayMeasSettingsFromBinaryMeasSettings(image, back);
    // Frequencies go through the binary image, so they come back only to within 1 Hz.
    EXPECT_NEAR(back.XtalDriveFreq, 14850000, 1);
    EXPECT_NEAR(back.MixFreq, 14840000, 1);
    EXPECT_EQ(back.Wavelength, s.Wavelength);
    // Here 40 × 2000 = 80000, which is above the largest 16-bit value, 65535, so the conversion
    // throws ERangeError.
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
    // With these settings a curve of 4096 samples succeeds, while 1024 samples is answered
    // DecayWrongSampleCount. A peak of 2047 is flagged as overflow, but -2046 is not. A negative
    // count is returned unchanged as the code.
    const Case cases[] = {{4096, 100, 1, false}, {1024, 100, DecayWrongSampleCount, false},
                          {4096, 2047, 1, true}, {4096, -2046, 1, false}, {-10, 0, -10, false}};
    for (const Case& c : cases) {
        FInstr->Count = c.Count;
        FInstr->Peak = c.Peak;
        TKRSeriesMeasData data;
        FInstr->PrepareMeasData(data, s, true);
        // The curve and its good-point range are reset in every case, so a value left by the
        // previous case cannot decide this one.
        data.DecayCurveY.assign(4096, 0);
        data.FirstGoodDecayPoint = 0;
        data.LastGoodDecayPoint = 1023;
        std::int32_t code = 0;
        std::uint32_t transaction = 0;
        FInstr->DoDecayMeasurement(code, transaction, data, s);
        EXPECT_EQ(code, c.Code) << c.Count << " " << c.Peak;
        EXPECT_EQ(data.Overflow, c.Overflow) << c.Count << " " << c.Peak;
        // Each measurement takes a transaction number greater than zero, even when it fails.
        EXPECT_GT(transaction, 0u);
        if (c.Code == 1) {
            // After a successful decay, the image records a length of 1024, not the 4096 samples
            // counted.
            EXPECT_EQ(FInstr->BinaryMeasSettings().DecayLength, 1024);
        }
    }
    EXPECT_FALSE(FInstr->Connected());  // the last case answered -10
}

TEST_F(KSeriesInstrTest, ChamberCapabilityFromParameterRead) {
    // A negative request gives capability 0. The fresh configuration record starts at minor 3.
    FInstr->SetChamberCapability(-3);
    EXPECT_EQ(FInstr->ChamberCapability(), 0);
    EXPECT_EQ(FInstr->ConfigEEPROM().usMinor, 3);
    FInstr->SetConfigFamily(2, 3);
    // With family 2 and minor 3, a request of 1 gives capability 2. The same request with minor 2
    // gives 4.
    FInstr->SetChamberCapability(1);
    EXPECT_EQ(FInstr->ChamberCapability(), 2);
    FInstr->SetConfigFamily(2, 2);  // older records knew only the full instrument
    FInstr->SetChamberCapability(1);
    EXPECT_EQ(FInstr->ChamberCapability(), 4);
}

// A connection reads the configuration record anew while the program asks for the serial
// number and the chamber capability: each answer comes from one whole record.
TEST_F(KSeriesInstrTest, SerialNumberAndCapabilityReadOneWholeConfigurationRecord) {
    FInstr->SetSerial("AAAAAAAA");
    FInstr->SetConfigFamily(2, 3);
    const TInstrumentParConfig first = FInstr->ConfigEEPROM();
    FInstr->SetSerial("BBBBBBBB");
    FInstr->SetConfigFamily(3, 3);
    const TInstrumentParConfig second = FInstr->ConfigEEPROM();
    const TInstrumentParCalibrate calib = FInstr->CalibrateEEPROM();
    // The transaction lock's waits poll on the clock: the real one here, so a wait ends.
    ScopedClock real(SystemClock());
    std::atomic<bool> stop{false};
    std::thread connection([&] {
        for (std::int32_t i = 0; !stop.load(); ++i) {
            // The other thread swaps whole records back and forth: serial AAAAAAAA with family 2,
            // and serial BBBBBBBB with family 3.
            FInstr->SetConfigAndCalibParams(i % 2 ? first : second, calib);
            std::this_thread::yield();
        }
    });
    std::int32_t torn = 0;
    for (std::int32_t i = 0; i < 300; ++i) {
        const std::string serial = FInstr->InstrumentSerialNumber();
        // The capability is derived again on every pass from the record present at that moment.
        // Family 2 gives 2 and family 3 gives 3, so any other value means two records were mixed.
        FInstr->SetChamberCapability(1);
        const std::uint16_t capability = FInstr->ChamberCapability();
        // A read is counted as torn if the serial matches neither record or the capability matches
        // neither family.
        torn += (serial != "AAAAAAAA" && serial != "BBBBBBBB") || (capability != 2 && capability != 3);
    }
    stop = true;
    connection.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(KSeriesInstrTest, SpeedTestReportsFailures) {
    TKRSeriesMeasData data;
    data.DecayCurveY.assign(4096, 0);
    // A failing decay in the device makes the speed test report SpeedTestFailed.
    FDevice.DecayFailure = -5;
    EXPECT_EQ(FInstr->AdvKSeriesSpeedDecayMeasurement(3, data), SpeedTestFailed);
    FDevice.DacsResult = -3;
    // With the DAC step failing and a download forced, the failure surfaces as an ERangeError
    // exception instead of a result code.
    FOps.ForceSettingsDownload();
    EXPECT_THROW(FInstr->AdvKSeriesSpeedDecayMeasurement(3, data), ERangeError);
}

// The speed test downloads once and then measures Count times: every one of them averages the
// downloaded number of decays, also after a status update brought the device's report back.
TEST_F(KSeriesInstrTest, SpeedTestAveragesEveryMeasurementAsDownloaded) {
    TDecayMeasSettings s = FInstr->LastMeasSettings();
    s.DecayType = 2;
    s.DecayAverage = 4;
    s.Wavelength = 256;
    FInstr->UpdateMainBinaryMeasSettingsWithDecayMeasSettings(s);
    // Status byte 26 echoes the sampling ratio just sent, so a later status update reports the
    // same ratio.
    FDevice.StatusBytes[26] = std::uint8_t(FInstr->BinaryMeasSettings().DecaySamplingRatio);
    // There are 24 curves and temperatures, enough for two runs of 3 measurements × 4 averages
    // each.
    FDevice.Curves.assign(24, std::vector<std::int16_t>(256, 7));
    FDevice.ActTemps.assign(24, 1000);
    TKRSeriesMeasData data;
    data.DecayCurveY.assign(256, 0);

    EXPECT_NE(FInstr->AdvKSeriesSpeedDecayMeasurement(3, data), SpeedTestFailed);
    // Three measurements averaging 4 each take 12 decays.
    EXPECT_EQ(FDevice.DecaysTaken, 12);
    ASSERT_EQ(FInstr->DevUpdateSettingsAndStatus(false), 1);
    // The status update must leave the downloaded average in place. The second run then adds
    // another 12, for a total of 24.
    EXPECT_EQ(FInstr->BinaryMeasSettings().DecayAverage, 4);
    EXPECT_NE(FInstr->AdvKSeriesSpeedDecayMeasurement(3, data), SpeedTestFailed);
    EXPECT_EQ(FDevice.DecaysTaken, 24);
}

// A status whose sampling ratio is 0 (it has no sampling frequency) leaves the ratio that was
// sent: a connection succeeds and the decay settings keep their sampling frequency.
TEST_F(KSeriesInstrTest, AStatusSamplingRatioOfZeroKeepsTheSentRatio) {
    TKCommonInstr& common = *FInstr;
    const std::uint16_t sent = FInstr->BinaryMeasSettings().DecaySamplingRatio;
    ASSERT_NE(sent, 0);
    // A ratio of 0 in the status would give no sampling frequency, so the instrument must keep the
    // ratio it sent.
    FDevice.StatusBytes[26] = 0;
    std::int64_t elapsed = 0;
    ASSERT_EQ(pellion::testing::RunOnFakeClock(FClock, [&] { return common.Connect(); }, elapsed,
                                               pellion::testing::TNoStep{}, 50),
              1);
    EXPECT_EQ(FInstr->DevUpdateSettingsAndStatus(false), 1);
    TBinaryMeasSettings last;
    FOps.GetLastDownloadedSettings(last);
    EXPECT_EQ(last.DecaySamplingRatio, sent);
    // The decay settings' sampling frequency is the one converted from the sent ratio.
    EXPECT_EQ(FInstr->LastMeasSettings().DecaySamplingFreq, FInstr->SamplingRatioToSamplingFreq(sent));
}

// Older four-sensor hardware (version 2 and below) re-selects its crystal with every download;
// an entry-model chamber never selects one; a failed selection fails the download.
TEST_F(KSeriesInstrTest, DownloadSelectsTheCrystalOfAFourSensorChamber) {
    const auto chamberCalls = [&] {
        // rfind at position 0 tests for the prefix, so only groups starting with "Chamber" are
        // counted.
        return std::count_if(FDevice.Groups.begin(), FDevice.Groups.end(),
                             [](const std::string& G) { return G.rfind("Chamber", 0) == 0; });
    };
    FInstr->SetChamberCapabilityValue(3);
    FInstr->SetStatusChamberType(2);  // hardware version 0 in the status
    ASSERT_EQ(FInstr->DevDownloadMeasSettings(false), 1);
    EXPECT_EQ(chamberCalls(), 1);
    ASSERT_EQ(FInstr->DevDownloadMeasSettings(false), 1);
    // Each download selects the crystal again, so a second download adds a second selection.
    EXPECT_EQ(chamberCalls(), 2);
    FInstr->SetChamberCapabilityValue(1);
    // Capability 1, the entry model, downloads without any chamber selection, even when true is
    // passed.
    ASSERT_EQ(FInstr->DevDownloadMeasSettings(true), 1);
    EXPECT_EQ(chamberCalls(), 2);
    FInstr->SetChamberCapabilityValue(3);
    // A failed selection (-7) makes the whole download fail.
    FDevice.ChamberResult = -7;
    EXPECT_NE(FInstr->DevDownloadMeasSettings(false), 1);
}

TEST_F(KSeriesInstrTest, TemperatureSensorsOutOfBound) {
    // The error text starts out stale, to show that a check within bounds clears it.
    std::string error = "stale";
    FInstr->ActTemps().Add(25);
    FInstr->HtcBlockTemps().Add(30);
    EXPECT_FALSE(FInstr->TemperatureSensorsOutOfBound(error));
    EXPECT_EQ(error, "");
    // A block temperature of 71 is out of bounds, while 30 was not.
    FInstr->HtcBlockTemps().Add(71);
    EXPECT_TRUE(FInstr->TemperatureSensorsOutOfBound(error));
    EXPECT_NE(error.find("HTC cooling block"), std::string::npos);
    // An actual temperature of -11 is out of bounds. That check comes first, and its message
    // replaces the block message.
    FInstr->ActTemps().Add(-11);
    EXPECT_TRUE(FInstr->TemperatureSensorsOutOfBound(error));
    EXPECT_NE(error.find("Actual"), std::string::npos);
    EXPECT_EQ(error.find("HTC cooling block"), std::string::npos);  // the second test is not made
}

// Callers hold the instrument as the common model; the K-Series answers through it.
TEST_F(KSeriesInstrTest, TheCommonModelAnswersAsTheKSeries) {
    TKCommonInstr& common = *FInstr;
    struct Case {
        std::uint16_t capability;
        std::uint8_t type;
        std::int32_t model, version;
    };
    for (const Case c : {Case{3, 9, 3, 9}, Case{2, 255, 0, 0}, Case{1, 3, 100, 0}}) {
        SCOPED_TRACE(c.capability);
        FInstr->SetChamberCapabilityValue(c.capability);
        FInstr->SetStatusChamberType(c.type);
        EXPECT_EQ(common.ConnectedChamberModel(), c.model);
        EXPECT_EQ(common.ConnectedChamberVersion(), c.version);
    }

    EXPECT_TRUE(common.WithinFreqLimits(2000000));
    EXPECT_FALSE(common.WithinFreqLimits(72000001));
    // Leading blanks and the trailing carriage return are dropped from the serial.
    FInstr->SetSerial(" KS-7\r");
    EXPECT_EQ(common.InstrumentSerialNumber(), "KS-7");
    FInstr->ActTemps().Add(91);
    std::string error;
    EXPECT_TRUE(common.TemperatureSensorsOutOfBound(error));
    EXPECT_NE(error.find("Actual"), std::string::npos);

    TDecayMeasSettings settings;
    settings.XtalIndex = 7;  // not part of the conversion
    common.GetDecayMeasSettingsFromBinaryMeasSettings(common.BinaryMeasSettings(), settings);
    // The default image converts to wavelength 1024 and a sampling frequency of 15e6/57 Hz.
    EXPECT_EQ(settings.Wavelength, 1024);
    EXPECT_DOUBLE_EQ(settings.DecaySamplingFreq, 15e6 / 57);
    EXPECT_EQ(settings.XtalIndex, 7);

    FOps.ForceSettingsDownload();
    EXPECT_EQ(common.DevSelectXtal(false), 1);  // the image's crystal 2, settling time 5
    EXPECT_EQ(FDevice.Groups, std::vector<std::string>{"Chamber 2 5"});
}

TEST_F(KSeriesInstrTest, TheCalibrationIsWrittenWithTheConfigurationOnlyWhenAsked) {
    TKCommonInstr& common = *FInstr;
    constexpr std::uint32_t calib = KSLNK_RECORD_CALIBRATION;
    constexpr std::uint32_t both = KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_CALIBRATION;
    // The error list starts with a stale entry, to show that a successful write empties it.
    TStringArray errors{"stale"};
    // Without the configuration flag only the calibration record is written. With the flag, the
    // guard bit is added.
    EXPECT_TRUE(common.SetCalibParamsToEEPROM(errors, false));
    EXPECT_TRUE(common.SetCalibParamsToEEPROM(errors, true));
    EXPECT_TRUE(errors.empty());
    // Each write goes into the parameter memory, then the data memory.
    EXPECT_EQ(FDevice.Masks, (std::vector<std::uint32_t>{calib, calib, both, both}));
    // A record write answered 0 makes the call return false and leaves that code's text as the
    // only error.
    FDevice.RecordResult = 0;
    EXPECT_FALSE(common.SetCalibParamsToEEPROM(errors, true));
    EXPECT_EQ(errors, TStringArray{DeviceErrorText(0)});
}

// Without a file named, the boot image of the firmware set is written: from the firmware folder
// where the administrator put it.
TEST_F(KSeriesInstrTest, TheBootImageIsWrittenFromTheFirmwareSet) {
    pellion::testing::TTempFolder firmware;
    pellion::testing::WriteBytes(firmware.Path("K-SeriesBoot.iic"), {0xC2});
    const char* was = std::getenv("PELLION_FIRMWARE_FOLDER");
    // The variable is saved, so the test can restore it, or remove it if it was unset.
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("PELLION_FIRMWARE_FOLDER", firmware.Root().c_str(), 1);
    TKCommonInstr& common = *FInstr;
    // An empty name writes K-SeriesBoot.iic from the folder named by the variable. A named file is
    // passed on as given.
    EXPECT_TRUE(common.DownloadBootFileToEeprom(""));
    EXPECT_TRUE(common.DownloadBootFileToEeprom("/elsewhere/boot.iic"));
    // A failing device write still records the attempt: three writes happen, and only the last
    // returns false.
    FDevice.BootImageResult = -24;
    EXPECT_FALSE(common.DownloadBootFileToEeprom(""));
    const std::string set = firmware.Path("K-SeriesBoot.iic");
    EXPECT_EQ(FDevice.BootImageWrites, (std::vector<std::string>{set, "/elsewhere/boot.iic", set}));
    if (saved)
        ::setenv("PELLION_FIRMWARE_FOLDER", saved->c_str(), 1);
    else
        ::unsetenv("PELLION_FIRMWARE_FOLDER");
}

// A controller without its boot image first answers as the bare chip; after its firmware it is
// the instrument. The next connection, to a warm instrument, clears both flags.
TEST_F(KSeriesInstrTest, AConnectionTellsAMissingBootImageAndAColdStart) {
    TKCommonInstr& common = *FInstr;
    // The device first reports the blank controller's ids, then the instrument's ids once firmware
    // is loaded. The first connection therefore downloads firmware once.
    FDevice.Vendor = BlankControllerVendorId;
    FDevice.Product = BlankControllerProductId;
    FDevice.Bcd = 0;
    FDevice.VendorAfterFirmware = InstrumentVendorId;
    FDevice.ProductAfterFirmware = 4;
    FDevice.StatusBytes[26] = std::uint8_t(FInstr->BinaryMeasSettings().DecaySamplingRatio);  // echoed
    std::int64_t elapsed = 0;
    const auto connect = [&] {
        return pellion::testing::RunOnFakeClock(FClock, [&] { return common.Connect(); }, elapsed,
                                                pellion::testing::TNoStep{}, 50);
    };
    ASSERT_EQ(connect(), 1);
    EXPECT_EQ(FDevice.Downloads, 1);
    EXPECT_TRUE(common.ConnectedDeviceHasImproperBootware());
    EXPECT_TRUE(common.DeviceWasConnectedCold());
    common.SetDeviceWasConnectedCold(false);
    EXPECT_FALSE(common.DeviceWasConnectedCold());
    // The cold flag is set back to true here, to show that the next connection clears it.
    common.SetDeviceWasConnectedCold(true);

    ASSERT_EQ(connect(), 1);
    // The download count stays at 1, so the second connection found a warm instrument. It clears
    // both flags, even the one set by hand.
    EXPECT_EQ(FDevice.Downloads, 1);
    EXPECT_FALSE(common.ConnectedDeviceHasImproperBootware());
    EXPECT_FALSE(common.DeviceWasConnectedCold());
}

// The boot image file lies beside the program; the current folder is anywhere.
TEST_F(KSeriesInstrTest, ANewerBootFileBesideTheProgramIsOffered) {
    std::vector<char> image(300, 0x11);
    const char trailer[] = {char(0x80), 0x01, char(0xE6), 0x00, 0x00, 0, 5};  // version 0.5
    std::copy(std::begin(trailer), std::end(trailer), image.end() - 7);
    // The file is placed beside the executable, and the current folder is moved elsewhere. The
    // lookup therefore has to go by the program's location, not by the current folder.
    TFileForTest bootFile(std::filesystem::path(GetExePath()).parent_path() / FInstr->DefaultBootFile(), image);
    TCurrentFolder elsewhere(FHome.Root());

    TInstrumentStatus header;  // the boot firmware's status: its image is version 0.3
    header.RecordLength = 64;
    header.SoftwVerMinor = 3;
    header.SoftwareType = 0;
    FOps.MirrorStatus(header);
    TBootFileVersion current, offered;
    // The boot firmware reports 0.3 and the file carries 0.5, so a newer file is offered, with
    // both versions returned.
    EXPECT_TRUE(FInstr->NewBootFileVersionAvailable(current, offered));
    EXPECT_EQ(current, (TBootFileVersion{true, 0, 3}));
    EXPECT_EQ(offered, (TBootFileVersion{true, 0, 5}));
}

// The record holds the serial number in the ANSI code page; the program keeps UTF-8.
TEST_F(KSeriesInstrTest, SerialNumberIsTrimmedOfBlanksAndControlsAndReadAsUtf8) {
    const auto repeat = [](const std::string& Text, int Count) {
        std::string result;
        for (int i = 0; i < Count; ++i)
            result += Text;
        return result;
    };
    struct Case {
        std::string stored, shown;
    };
    // A leading control byte and surrounding blanks are dropped, and an empty field stays empty.
    // Each stored byte above 0x7F comes back as its multi-byte UTF-8 form, as the expected strings
    // spell out.
    for (const Case& c : {Case{" \tKS-0042\r  ", "KS-0042"}, Case{"", ""},
                          Case{"\x01KS-\xB5\x80 ", "KS-\xC2\xB5\xE2\x82\xAC"},
                          Case{repeat("\xE9", 16), repeat("\xC3\xA9", 16)}}) {  // all 16 characters
        SCOPED_TRACE(c.stored);
        FInstr->SetSerial(c.stored);
        EXPECT_EQ(FInstr->InstrumentSerialNumber(), c.shown);
    }
}

} // namespace
} // namespace pellion
