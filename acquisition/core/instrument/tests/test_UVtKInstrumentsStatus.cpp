/*
 * Tests for the K-series instrument's handling of its status block. They cover converting between
 * set-temperature words and degrees, the potentiometer bytes for heater current and overheat
 * threshold, and the heater limit chosen from supply voltage and block temperature. They also
 * cover averaging and range checks on status readings, the temperature and port-speed texts, and a
 * full status exchange with the device. Most tests drive the fake instrument from
 * TFakeInstrFixture directly through SetInstrStatus. The exchange tests build a real TKSeriesInstr
 * over a link whose status entries first run a hook, so a test can act while an exchange is still
 * in progress.
 */
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"

#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/instrument/UThermistorFunctions.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "acquisition/core/instrument/tests/ParRecordSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <utility>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Combines a gtest fixture with TFakeInstrFixture, which supplies FInstr, FRecorder and the posted
// Messages() the tests inspect.
class KInstrStatus : public ::testing::Test, public TFakeInstrFixture {
protected:
    // Monitor word W reads W / 10 degrees: the chain's resistance is W / 0.0405 ohm by default.
    void UseTenthDegreeWords() {
        // For example, word 250 is 250 / 0.0405 ohm, and times 0.0405 / 10 that gives 25.0
        // degrees.
        FInstr->SetOnGetThermistorResistanceToCelsius([](double Ohm) { return Ohm * 0.0405 / 10; });
    }
    // Act and set words are equal, so both readings convert to the same temperature. Hardware
    // version 2 by default, with block word 0.
    static TInstrumentStatus Status(std::uint16_t ActWord, std::uint8_t HardwareVersion = 2,
                                    std::uint16_t BlockWord = 0) {
        TInstrumentStatus s;
        s.AD_ReadActTemp = ActWord;
        s.AD_ReadSetTemp = ActWord;
        s.HardwareVersion = HardwareVersion;
        s.AD_HtcBlockTemp = BlockWord;
        return s;
    }
};

// Message id paired with an event code in each entry of Messages(), as in {Temperature,
// tmeHtcCurrentReduced}.
constexpr std::uint32_t Temperature = WM_TEMPERATURE_EVENT;

} // namespace

// ---- set word <-> degrees ---------------------------------------------------------------------

TEST_F(KInstrStatus, SetWordAndCelsiusAreInverseOverTheWholeWordRange) {
    // The lowest words mean resistances below what a thermistor reads; they all map to the bound.
    const std::uint16_t boundWord = FInstr->CelsiusToSetWord(FInstr->TsetWordToCelsius(0));
    // Converting word 0 to degrees and back lands on the bound, which must be a small word.
    EXPECT_LT(boundWord, 10);
    // Every 12-bit word from 0 to 4095 is checked.
    for (int w = 0; w <= 4095; ++w) {
        const std::uint16_t back = FInstr->CelsiusToSetWord(FInstr->TsetWordToCelsius(std::uint16_t(w)));
        // A word at or above the bound survives the round trip. A word below it comes back as the
        // bound.
        ASSERT_EQ(back, std::max<int>(w, boundWord)) << w;
    }
}

TEST_F(KInstrStatus, SetWordIsClampedToTheConverterRange) {
    // A very cold setting saturates at the top word 4095.
    EXPECT_EQ(FInstr->CelsiusToSetWord(-80), 4095);  // a cold thermistor is a large resistance
    // A very hot setting lands at or below the bound word, and 1e6 degrees drives the word down to
    // 0.
    EXPECT_LE(FInstr->CelsiusToSetWord(400), FInstr->CelsiusToSetWord(FInstr->TsetWordToCelsius(0)));
    EXPECT_EQ(FInstr->CelsiusToSetWord(1e6), 0);
}

// Each of 200 noisy conversions of 25 degrees must stay within one word of the noise-free word.
TEST_F(KInstrStatus, NoiseOnTheSetWordStaysWithinHalfAStep) {
    const std::uint16_t plain = FInstr->CelsiusToSetWord(25);
    FInstr->SetAddNoiseToSetTemp(true);
    for (int i = 0; i < 200; ++i)
        ASSERT_LE(std::abs(int(FInstr->CelsiusToSetWord(25)) - int(plain)), 1);
}

TEST_F(KInstrStatus, DesiredSetTemperatureGoesThroughTheWord) {
    FInstr->SetDesiredSetTemperature(37.0);
    EXPECT_EQ(FInstr->DesiredSetTemperatureDacValue(), FInstr->CelsiusToSetWord(37.0));
    // The temperature is stored only as a word, so reading it back gives 37 only to within the
    // word's quantisation.
    EXPECT_NEAR(FInstr->GetDesiredSetTemperature(), 37.0, 0.05);
}

// ---- potentiometer bytes ----------------------------------------------------------------------

TEST(HtcPotentiometer, CurrentTable) {
    struct Case { double amp; std::uint8_t byte; };
    // The two cases above full scale saturate at 255, 1.0 A gives 17, 0.6 A gives 8, and zero or
    // negative currents give 0.
    for (const Case& c : {Case{3.0, 255}, Case{5.0, 255}, Case{1.0, 17}, Case{0.6, 8}, Case{0, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.amp);
        EXPECT_EQ(TKCommonInstr::HtcMaxCurrentAmpToByte(c.amp), c.byte);
    }
    // Full scale, byte 255, is 9 / 3.4 ≈ 2.647 A, which is why both 3.0 A and 5.0 A clamp to 255.
    EXPECT_NEAR(TKCommonInstr::HtcMaxCurrentByteToAmp(255), 9 / 3.4, 1e-12);
    EXPECT_NEAR(TKCommonInstr::HtcMaxCurrentByteToAmp(255), 2.647, 5e-4);
    EXPECT_EQ(TKCommonInstr::HtcMaxCurrentByteToAmp(0), 0);
}

TEST(HtcPotentiometer, ThresholdByteIsTheFirstBelowTheTemperature) {
    // Byte 0 is the highest threshold, about 57.957 degrees, so 60 gives 0. Higher bytes mean
    // lower temperatures, and 30 degrees saturates at 255.
    EXPECT_NEAR(TKCommonInstr::HTCOverheatedThresholdByteToCelsius(0), 57.957, 1e-3);
    EXPECT_EQ(TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(60), 0);
    EXPECT_EQ(TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(30), 255);
    // For each target, the chosen byte reads below the target and the byte before it reads at or
    // above it. So the byte is the first one below the target.
    for (double t : {44.0, 50.0, 53.0, 57.0}) {
        SCOPED_TRACE(t);
        const std::uint8_t b = TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(t);
        EXPECT_LT(TKCommonInstr::HTCOverheatedThresholdByteToCelsius(b), t);
        ASSERT_GT(b, 0);
        EXPECT_GE(TKCommonInstr::HTCOverheatedThresholdByteToCelsius(std::uint8_t(b - 1)), t);
    }
}

// ---- the temperature controller's limits --------------------------------------------------------

TEST_F(KInstrStatus, HtcLimitFollowsSupplyAndBlockTemperatureWithHysteresis) {
    // Block word B reads B / 4096 * 250 degrees.
    struct Case { float volts; std::uint16_t block; std::uint8_t before; double amp; double threshold; bool warned; };
    // Worked example for word 705: 705 / 4096 * 250 ≈ 43.03 degrees. On a 12 V supply, a prior
    // byte of 255 (high current) stays high below about 43 degrees and drops here. A low prior
    // byte of 8 rises again only once the block reads lower, as at 42.36. Each amp is paired with
    // one threshold, chosen by the supply voltage. The warning is expected only when a prior high
    // byte is reduced, not for a first decision from byte 0.
    const Case cases[] = {
        {12.0f, 699, 8, 0.6, 53, false},    // 42.66: decided at 43.16, stays low
        {12.0f, 694, 8, 3.0, 44, false},    // 42.36: rises
        {12.0f, 699, 255, 3.0, 44, false},  // high stays high below 43
        {12.0f, 705, 255, 0.6, 53, true},   // 43.03: reduced, with the warning
        {12.0f, 705, 0, 0.6, 53, false},    // first decision from nothing
        {11.1f, 705, 255, 0.6, 53, true},   // 11.1 V counts as full supply
        {10.0f, 800, 8, 0.6, 57, false},    // 48.83: decided at 49.33
        {10.0f, 790, 8, 3.0, 50, false},    // 48.22: rises
        {10.0f, 805, 255, 0.6, 57, true},   // 49.13
        {10.0f, 705, 255, 3.0, 50, false},  // 43.03 is fine on the low supply
    };
    // Each case gets a fresh fixture, so no earlier decision, image or message carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volts << " V, word " << c.block << ", byte " << int(c.before));
        TFakeInstrFixture f;
        f.FInstr->SetOnGetThermistorResistanceToCelsius([](double Ohm) { return Ohm * 0.0405 / 10; });
        f.FInstr->SetHtcSupplyVoltage(c.volts);
        f.FInstr->SetHtcImage(c.before, 0);
        // Hardware version 3 makes the block word count. Act word 250 reads 25.0 degrees, which
        // keeps temperature control on.
        f.FInstr->SetInstrStatus(Status(250, 3, c.block));
        const TBinaryMeasSettings image = f.FInstr->BinaryMeasSettings();
        EXPECT_EQ(image.HtcMaxCurrent, TKCommonInstr::HtcMaxCurrentAmpToByte(c.amp));
        EXPECT_EQ(image.OverheatThreshold, TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(c.threshold));
        const auto messages = f.Messages();
        // Counts the posted messages that report a reduced heater current.
        const bool warned = std::count(messages.begin(), messages.end(), std::pair{Temperature, tmeHtcCurrentReduced}) > 0;
        EXPECT_EQ(warned, c.warned);
    }
}

TEST_F(KInstrStatus, HtcLimitsAreLeftAloneWithoutTemperatureControlOrBeforeVersion3) {
    UseTenthDegreeWords();
    // Marker values 17 and 99 show whether the limit logic touched the image.
    FInstr->SetHtcImage(17, 99);
    // Version 2 ignores block word 705, even though that word reduces the current on version 3.
    FInstr->SetInstrStatus(Status(250, 2, 705));
    EXPECT_EQ(FInstr->BinaryMeasSettings().HtcMaxCurrent, 17);
    FInstr->SetTemperatureControlOn(false);
    // With control off, version 3 also leaves both bytes as they were set.
    FInstr->SetInstrStatus(Status(250, 3, 705));
    EXPECT_EQ(FInstr->BinaryMeasSettings().HtcMaxCurrent, 17);
    EXPECT_EQ(FInstr->BinaryMeasSettings().OverheatThreshold, 99);
}

// ---- status readings ----------------------------------------------------------------------------

TEST_F(KInstrStatus, HardwareVersion2HasNoControllerTemperatures) {
    // Version 2 records no block or PCB temperatures, even though both words are given. The
    // overheated flag is still reported, and the status is returned as stored.
    TInstrumentStatus s = Status(2500, 2, 700);
    s.AD_HtcPcbTemp = 1000;
    s.Overheated = 1;
    FInstr->SetInstrStatus(s);
    EXPECT_FALSE(FInstr->HtcBlockTemps().HasValue());
    EXPECT_EQ(FInstr->HTC3000Temperature(), NoTemperatureValue);
    EXPECT_EQ(FInstr->HtcPcbTemperature(), NoTemperatureValue);
    EXPECT_EQ(FInstr->MeanHTC3000Temperature(), NoTemperatureValue);
    EXPECT_TRUE(FInstr->HtcOverheated());
    EXPECT_EQ(FInstr->InstrStatus(), s);
}

TEST_F(KInstrStatus, HardwareVersion3AveragesTheBlockTemperature) {
    // 512 / 4096 * 250 = 31.25 degrees, and 640 gives 39.0625. The mean covers both readings.
    FInstr->SetInstrStatus(Status(2500, 3, 512));  // 31.25 degrees
    FInstr->SetInstrStatus(Status(2500, 3, 640));  // 39.0625 degrees
    EXPECT_DOUBLE_EQ(FInstr->HTC3000Temperature(), 39.0625);
    EXPECT_DOUBLE_EQ(FInstr->MeanHTC3000Temperature(), (31.25 + 39.0625) / 2);
    EXPECT_FALSE(FInstr->HtcOverheated());
    // The act-temperature average has a different window (640) from the set and block averages
    // (40).
    EXPECT_EQ(FInstr->ActTemps().AveCount(), 640);
    EXPECT_EQ(FInstr->SetTemps().AveCount(), 40);
    EXPECT_EQ(FInstr->HtcBlockTemps().AveCount(), 40);
}

TEST_F(KInstrStatus, TemperatureControlSwitchesOffOutsideTheAllowedRange) {
    // The allowance widens the range to 2..67 degrees. Word 670 (67.0) and word 20 (2.0) keep
    // control on, while 671 (67.1) and 19 (1.9) switch it off.
    UseTenthDegreeWords();  // default range 4..65 with 2 degrees allowance
    struct Case { std::uint16_t word; bool off; };
    for (const Case& c : {Case{670, false}, Case{671, true}, Case{20, false}, Case{19, true}, Case{250, false}}) {
        SCOPED_TRACE(c.word);
        // A fresh fixture per case, so an earlier switch-off and its message don't carry over.
        TFakeInstrFixture f;
        f.FInstr->SetOnGetThermistorResistanceToCelsius([](double Ohm) { return Ohm * 0.0405 / 10; });
        EXPECT_FALSE(f.FInstr->TempCntrlrTempsOutsideRange());
        f.FInstr->SetInstrStatus(Status(c.word));
        EXPECT_EQ(f.FInstr->TemperatureControlOn(), !c.off);
        const auto messages = f.Messages();
        // The switch-off is announced exactly once, and only when it happens.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), std::pair{Temperature, tmeTempControlSwitchedOff}),
                  c.off ? 1 : 0);
    }
}

TEST_F(KInstrStatus, AFailedPostLeavesNoLockHeld) {
    UseTenthDegreeWords();
    // Resetting the recorder makes posting the switch-off message fail. Word 900 reads 90 degrees,
    // out of range.
    FRecorder.reset();  // the window is gone
    FInstr->SetInstrStatus(Status(900));
    EXPECT_FALSE(FInstr->TemperatureControlOn());
    // A second thread must finish its own status update within 10 s, which shows the failed post
    // left no lock held.
    auto other = std::async(std::launch::async, [this] {
        FInstr->SetInstrStatus(Status(250));
        return FInstr->InstrStatus().AD_ReadActTemp;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 250);
}

// ---- texts ----------------------------------------------------------------------------------------

TEST_F(KInstrStatus, SensorOutOfBoundNamesEachSensorOnItsOwnLine) {
    std::string errors;
    // Each average holds 4 values. The empty one has no reading to judge.
    TRunningAverage empty(4), hot(4), fine(4);
    hot.Add(99.5);
    fine.Add(25);
    // Out of range means above the upper or below the lower bound. No reading and 25 degrees
    // within 0..80 both return false and add no text.
    EXPECT_FALSE(TKCommonInstr::TemperatureSensorOutOfBound(empty, "Chamber", errors, 80, 0));
    EXPECT_FALSE(TKCommonInstr::TemperatureSensorOutOfBound(fine, "Chamber", errors, 80, 0));
    EXPECT_TRUE(TKCommonInstr::TemperatureSensorOutOfBound(hot, "Chamber", errors, 80, 0));
    // 25 degrees is below the lower bound of 30, so "Tray" is reported too.
    EXPECT_TRUE(TKCommonInstr::TemperatureSensorOutOfBound(fine, "Tray", errors, 80, 30));
    // Lines are joined with CRLF with no trailing separator, and the readings are formatted to two
    // decimals.
    EXPECT_EQ(errors,
              "Chamber temp sensor seems to be malfunctioning/disconnected as it reads 99.50 C\r\n"
              "Tray temp sensor seems to be malfunctioning/disconnected as it reads 25.00 C");
}

TEST_F(KInstrStatus, TemperatureLinesAndPortSpeed) {
    UseTenthDegreeWords();
    // Word 253 reads 25.30 degrees for both set and act, and block word 512 reads 31.25.
    FInstr->SetInstrStatus(Status(253, 3, 512));
    TStringArray lines;
    FInstr->AddTemperaturesToStrings(lines);
    EXPECT_EQ(lines, (TStringArray{"SetTemp : 25.30", "ActChamberTemp : 25.30", "HtcBlockTemp : 31.25"}));
    // The default status reports a USB 2 port at full speed. Setting UsbProtocolVer to 1 switches
    // the text to reduced capability.
    EXPECT_EQ(FInstr->LimitedPortSpeedMessage(), "The instrument is connected to a USB 2 port. Running at full speed");
    TInstrumentStatus slow = Status(253);
    slow.UsbProtocolVer = 1;
    FInstr->SetInstrStatus(slow);
    EXPECT_TRUE(FInstr->LimitedPortSpeed());
    EXPECT_EQ(FInstr->LimitedPortSpeedMessage(), "The instrument is connected to a USB 1 port. Running in reduced "
                                                 "capability mode (no decay measurements possible)");
}

// ---- the real instrument's status exchange ------------------------------------------------------

namespace {

// A status read that the test can make something happen in, while the exchange is under way.
struct TStatusHook {
    // Static so the free function HookedStatus can reach it. TearDown clears it so a hook never
    // leaks into the next test.
    static inline std::function<void()> During;
};

// Serves both the status and read-status entries: it runs the hook, if set, and then answers with
// fake::Status.
std::int32_t HookedStatus(std::uint8_t* Buffer, std::int32_t Size) {
    if (TStatusHook::During)
        TStatusHook::During();
    return fake::Status(Buffer, Size);
}

class THookedLink : public ILinkEntrySource {
public:
    // Copies the fake link's entries and replaces only the two status entry points.
    THookedLink() : FEntries(TFakeLinkSource().Entries()) {
        FEntries.DeviceStatus = &HookedStatus;
        FEntries.DeviceReadStatus = &HookedStatus;
    }
    // The link always reports itself bound.
    std::int32_t Bind() override { return 1; }
    bool Bound() const override { return true; }
    const TLinkEntries& Entries() const override { return FEntries; }

private:
    TLinkEntries FEntries;
};

// The K-Series instrument over the fake link library: status blocks and settings go through the
// real device operations.
class KSeriesStatusExchange : public ::testing::Test {
protected:
    // Members are built in declaration order: the fake clock exists before ScopedClock installs
    // it, and FLink before FOps, which is built from it.
    TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake{FClock};
    TFakeInstrument FDevice;
    THookedLink FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesInstr> FInstr;

    void SetUp() override {
        // The static current device is set before the instrument is made.
        TFakeInstrument::Current = &FDevice;
        FInstr = MakeInstrument<TKSeriesInstr>(FOps, FLink);
    }
    void TearDown() override { TStatusHook::During = nullptr; }

    // Encodes the record into the bytes the device returns on its next status read.
    void DeviceAnswers(const TInstrumentStatus& Status) {
        const auto bytes = encodeRecord(Status);
        FDevice.StatusBytes.assign(bytes.begin(), bytes.end());
    }
    // A calibration the plausibility check accepts, with the given square term of the chain
    // from thermistor resistance to actual-temperature word.
    void Calibrate(float ActSquareTerm) {
        TInstrumentParConfig config = ConfigurationOf(3);
        TInstrumentParCalibrate calib = GoodCalibration(2);
        TParCalibrateCnfg2 tables = calib.Cnfg2();
        // Index 2 of the act chain is its square term. The check must accept the changed tables
        // before they are applied.
        tables.AdcActMath[2] = ActSquareTerm;
        calib.SetCnfg2(tables);
        bool needUpdate = false;
        TStringArray errors;
        ASSERT_TRUE(FInstr->CheckConfigAndCalibParams(config, calib, needUpdate, errors)) << ::testing::PrintToString(errors);
        FInstr->SetConfigAndCalibParams(config, calib);
    }
};

struct TBadStatusCase {
    const char* what;
    float actSquareTerm;
    std::uint16_t word;
};
// Zero words below the calibrated chain's least word; normal words above the greatest word of
// a chain bent down by a negative square term.
const TBadStatusCase BadStatusCases[] = {{"all zeros", 2.0f, 0}, {"normal words, chain bent down", -1e-5f, 1000}};

// Only the act and set words are filled. The rest of the record keeps its defaults.
TInstrumentStatus StatusWithWords(std::uint16_t Word) {
    TInstrumentStatus status;
    status.AD_ReadActTemp = Word;
    status.AD_ReadSetTemp = Word;
    return status;
}

} // namespace

// A reply that no calibrated sensor gives is a sensor out of range: logged, the readings marked
// invalid (NaN), temperature control switched off, and the item still done.
TEST_F(KSeriesStatusExchange, AStatusNoSensorGivesIsAReadingOutOfRangeNotAFailedItem) {
    for (const TBadStatusCase& c : BadStatusCases) {
        SCOPED_TRACE(c.what);
        // A new instrument per case, so control switched off by the previous case starts on again.
        FInstr = MakeInstrument<TKSeriesInstr>(FOps, FLink);
        Calibrate(c.actSquareTerm);
        DeviceAnswers(StatusWithWords(c.word));
        TCaptureItemMeasurement item;
        item.MeasCommand = TMeasurementCommand::mcUpdateMeasSettings;
        bool done = false;
        EXPECT_NO_THROW(done = FInstr->MeasureCaptureItem(item));
        EXPECT_TRUE(done);
        // The item still counts as done (true) while carrying error code 1.
        EXPECT_EQ(item.ErrorCode, 1);
        EXPECT_EQ(FInstr->InstrStatus().AD_ReadActTemp, c.word);
        EXPECT_TRUE(std::isnan(FInstr->ActTemps().LastValue()));
        EXPECT_TRUE(std::isnan(FInstr->SetTemps().LastValue()));
        EXPECT_TRUE(FInstr->TempCntrlrTempsOutsideRange());
        EXPECT_FALSE(FInstr->TemperatureControlOn());
        // The next good reading counts again.
        DeviceAnswers(StatusWithWords(c.actSquareTerm > 0 ? 2000 : 30));
        EXPECT_TRUE(FInstr->MeasureCaptureItem(item));
        EXPECT_FALSE(std::isnan(FInstr->ActTemps().LastValue()));
    }
}

TEST_F(KSeriesStatusExchange, ConnectGoesOnThroughAStatusNoSensorGives) {
    for (const TBadStatusCase& c : BadStatusCases) {
        SCOPED_TRACE(c.what);
        FInstr = MakeInstrument<TKSeriesInstr>(FOps, FLink);
        Calibrate(c.actSquareTerm);
        DeviceAnswers(StatusWithWords(c.word));
        std::string raised;
        std::int64_t elapsed = 0;
        // Connect runs while the fake clock advances in 50 ms steps. Any exception is caught into
        // raised and turned into -999, so a throw shows up as a failed expectation.
        const std::int32_t result = RunOnFakeClock(
            FClock,
            [&] {
                try {
                    return FInstr->Connect();
                } catch (const std::exception& E) {
                    raised = E.what();
                    return -999;
                }
            },
            elapsed, TNoStep{}, 50);
        EXPECT_EQ(raised, "");
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(FInstr->Connected());
        EXPECT_EQ(FInstr->InstrStatus().AD_ReadActTemp, c.word);
        EXPECT_TRUE(std::isnan(FInstr->ActTemps().LastValue()));
    }
}

// The setters take only the settings lock and never wait for a transaction, so a status
// exchange may be under way when they change the image: their change stays for the next
// download instead of being overwritten with the image the exchange started from.
TEST_F(KSeriesStatusExchange, ChangesMadeDuringTheExchangeOutliveIt) {
    FInstr->SetDesiredSetTemperature(23);
    ASSERT_TRUE(FInstr->TemperatureControlOn());
    const std::uint16_t wanted = FInstr->CelsiusToSetWord(37);
    ASSERT_NE(wanted, FInstr->DesiredSetTemperatureDacValue());
    const std::int32_t crystal = FInstr->XtalIndex();
    std::future_status setters = std::future_status::deferred;
    bool changedOnce = false;
    // std::exchange makes the hook act only on the first status read of the exchange.
    TStatusHook::During = [&] {
        if (std::exchange(changedOnce, true))
            return;
        // The setters run on another thread while this one is blocked inside the status read. They
        // must finish within 10 s, which shows they don't wait for the transaction.
        auto changed = std::async(std::launch::async, [&] {
            FInstr->SetDesiredSetTemperatureDacValue(wanted);
            FInstr->SetTemperatureControlOn(false);
        });
        setters = changed.wait_for(std::chrono::seconds(10));
    };
    ASSERT_EQ(FInstr->DevUpdateSettingsAndStatus(false), 1);
    EXPECT_EQ(setters, std::future_status::ready);
    EXPECT_EQ(FInstr->DesiredSetTemperatureDacValue(), wanted);
    EXPECT_FALSE(FInstr->TemperatureControlOn());
    // The crystal index was not changed during the exchange, so it must come back as it was sent.
    EXPECT_EQ(FInstr->XtalIndex(), crystal);  // what nobody changed comes back as it was sent
    // The next exchange sends the changes.
    ASSERT_EQ(FInstr->DevUpdateSettingsAndStatus(false), 1);
    ASSERT_FALSE(FDevice.LastDacs.empty());
    // The second exchange downloads the new set word at index 2, and control off shows as 0 at
    // index 3.
    EXPECT_EQ(FDevice.LastDacs[2], wanted);
    EXPECT_EQ(FDevice.LastDacs[3], 0);
}
