/*
 * Tests how the fixture's instrument converts set-temperature words to degrees and back, turns
 * heater-controller current and overheat limits into potentiometer bytes, and handles each status
 * record passed to SetInstrStatus. Status builds a record whose act and set words are equal, so
 * one word drives both readings. Tests that need independent starts build a TFakeInstrFixture per
 * case and read the posted messages back through Messages as (kind, event) pairs.
 */
#include "acquisition/core/tests/FakeCommonInstr.h"

#include "acquisition/core/UThermistorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace pellion;
using namespace pellion::testing;

namespace {

class KInstrStatus : public ::testing::Test, public TFakeInstrFixture {
protected:
    // Monitor word W reads W / 10 degrees: the chain's resistance is W / 0.0405 ohm by default.
    void UseTenthDegreeWords() {
        // With this conversion, word 253 reads 25.3 degrees, as TemperatureLinesAndPortSpeed
        // expects, and the range test's words 670 and 20 read 67.0 and 2.0.
        FInstr->SetOnGetThermistorResistanceToCelsius([](double Ohm) { return Ohm * 0.0405 / 10; });
    }
    // Hardware version 2 by default, for which the block word is ignored; version 3 makes it the
    // controller's block temperature.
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

constexpr std::uint32_t Temperature = WM_TEMPERATURE_EVENT;

} // namespace

// ---- set word <-> degrees ---------------------------------------------------------------------

TEST_F(KInstrStatus, SetWordAndCelsiusAreInverseOverTheWholeWordRange) {
    // The lowest words mean resistances below what a thermistor reads; they all map to the bound.
    const std::uint16_t boundWord = FInstr->CelsiusToSetWord(FInstr->TsetWordToCelsius(0));
    EXPECT_LT(boundWord, 10);
    for (int w = 0; w <= 4095; ++w) {
        const std::uint16_t back = FInstr->CelsiusToSetWord(FInstr->TsetWordToCelsius(std::uint16_t(w)));
        // Every word at or above the bound comes back unchanged, and a lower one comes back as the
        // bound: with bound 3, word 1 returns 3.
        ASSERT_EQ(back, std::max<int>(w, boundWord)) << w;
    }
}

TEST_F(KInstrStatus, SetWordIsClampedToTheConverterRange) {
    EXPECT_EQ(FInstr->CelsiusToSetWord(-80), 4095);  // a cold thermistor is a large resistance
    EXPECT_LE(FInstr->CelsiusToSetWord(400), FInstr->CelsiusToSetWord(FInstr->TsetWordToCelsius(0)));
    EXPECT_EQ(FInstr->CelsiusToSetWord(1e6), 0);
}

TEST_F(KInstrStatus, NoiseOnTheSetWordStaysWithinHalfAStep) {
    const std::uint16_t plain = FInstr->CelsiusToSetWord(25);
    FInstr->SetAddNoiseToSetTemp(true);
    // Over 200 draws, noise may move the 25 degree word by at most one from the noiseless word.
    for (int i = 0; i < 200; ++i)
        ASSERT_LE(std::abs(int(FInstr->CelsiusToSetWord(25)) - int(plain)), 1);
}

TEST_F(KInstrStatus, DesiredSetTemperatureGoesThroughTheWord) {
    FInstr->SetDesiredSetTemperature(37.0);
    EXPECT_EQ(FInstr->DesiredSetTemperatureDacValue(), FInstr->CelsiusToSetWord(37.0));
    // The stored setpoint is the word read back, so 37.0 is only met to within 0.05 degrees.
    EXPECT_NEAR(FInstr->GetDesiredSetTemperature(), 37.0, 0.05);
}

// ---- potentiometer bytes ----------------------------------------------------------------------

TEST(HtcPotentiometer, CurrentTable) {
    struct Case { double amp; std::uint8_t byte; };
    // Currents beyond the byte's scale saturate at 255, and zero and negative currents give 0.
    for (const Case& c : {Case{3.0, 255}, Case{5.0, 255}, Case{1.0, 17}, Case{0.6, 8}, Case{0, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.amp);
        EXPECT_EQ(TKCommonInstr::HtcMaxCurrentAmpToByte(c.amp), c.byte);
    }
    // Byte 255 reads 9 / 3.4, about 2.647 A, which is why 3.0 A and 5.0 A both map to it.
    EXPECT_NEAR(TKCommonInstr::HtcMaxCurrentByteToAmp(255), 9 / 3.4, 1e-12);
    EXPECT_NEAR(TKCommonInstr::HtcMaxCurrentByteToAmp(255), 2.647, 5e-4);
    EXPECT_EQ(TKCommonInstr::HtcMaxCurrentByteToAmp(0), 0);
}

TEST(HtcPotentiometer, ThresholdByteIsTheFirstBelowTheTemperature) {
    EXPECT_NEAR(TKCommonInstr::HTCOverheatedThresholdByteToCelsius(0), 57.957, 1e-3);
    // Byte 0 already reads 57.957, below 60, so 60 gives 0; 30 clamps to the last byte, 255.
    EXPECT_EQ(TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(60), 0);
    EXPECT_EQ(TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(30), 255);
    // Higher bytes read lower: each chosen byte b reads below t, and b - 1 still reads at or above
    // it.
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
    // Block word 699 reads 699 / 4096 * 250 = 42.66. From reduced byte 8, the current rises only
    // if the block reads 0.5 below the limit: 42.66 + 0.5 = 43.16 is not below 43, but 42.36 + 0.5
    // is. From byte 255, it drops once the block passes the limit, as at 43.03. At 10 V the limit
    // is 49 instead.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volts << " V, word " << c.block << ", byte " << int(c.before));
        // A fresh fixture per case, so no image or message from an earlier case carries over.
        TFakeInstrFixture f;
        f.FInstr->SetOnGetThermistorResistanceToCelsius([](double Ohm) { return Ohm * 0.0405 / 10; });
        f.FInstr->SetHtcSupplyVoltage(c.volts);
        // The first byte seeds the current limit the decision starts from, and the second seeds
        // the overheat threshold.
        f.FInstr->SetHtcImage(c.before, 0);
        f.FInstr->SetInstrStatus(Status(250, 3, c.block));
        const TBinaryMeasSettings image = f.FInstr->BinaryMeasSettings();
        EXPECT_EQ(image.HtcMaxCurrent, TKCommonInstr::HtcMaxCurrentAmpToByte(c.amp));
        EXPECT_EQ(image.OverheatThreshold, TKCommonInstr::HTCOverheatedThresholdCelsiusToByte(c.threshold));
        const auto messages = f.Messages();
        // The warning appears only when a high current is reduced, not on a first decision from
        // byte 0 or when the current stays low.
        const bool warned = std::count(messages.begin(), messages.end(), std::pair{Temperature, tmeHtcCurrentReduced}) > 0;
        EXPECT_EQ(warned, c.warned);
    }
}

// Hardware version 2 leaves both seeded bytes as they are, and so does version 3 once temperature
// control is off, even at a block word that would otherwise reduce the current.
TEST_F(KInstrStatus, HtcLimitsAreLeftAloneWithoutTemperatureControlOrBeforeVersion3) {
    UseTenthDegreeWords();
    FInstr->SetHtcImage(17, 99);
    FInstr->SetInstrStatus(Status(250, 2, 705));
    EXPECT_EQ(FInstr->BinaryMeasSettings().HtcMaxCurrent, 17);
    FInstr->SetTemperatureControlOn(false);
    FInstr->SetInstrStatus(Status(250, 3, 705));
    EXPECT_EQ(FInstr->BinaryMeasSettings().HtcMaxCurrent, 17);
    EXPECT_EQ(FInstr->BinaryMeasSettings().OverheatThreshold, 99);
}

// ---- status readings ----------------------------------------------------------------------------

TEST_F(KInstrStatus, HardwareVersion2HasNoControllerTemperatures) {
    TInstrumentStatus s = Status(2500, 2, 700);
    s.AD_HtcPcbTemp = 1000;
    s.Overheated = 1;
    FInstr->SetInstrStatus(s);
    // Version 2 ignores the block and PCB words but still passes on the overheated flag and keeps
    // the record as given.
    EXPECT_FALSE(FInstr->HtcBlockTemps().HasValue());
    EXPECT_EQ(FInstr->HTC3000Temperature(), NoTemperatureValue);
    EXPECT_EQ(FInstr->HtcPcbTemperature(), NoTemperatureValue);
    EXPECT_EQ(FInstr->MeanHTC3000Temperature(), NoTemperatureValue);
    EXPECT_TRUE(FInstr->HtcOverheated());
    EXPECT_EQ(FInstr->InstrStatus(), s);
}

TEST_F(KInstrStatus, HardwareVersion3AveragesTheBlockTemperature) {
    FInstr->SetInstrStatus(Status(2500, 3, 512));  // 31.25 degrees
    FInstr->SetInstrStatus(Status(2500, 3, 640));  // 39.0625 degrees
    EXPECT_DOUBLE_EQ(FInstr->HTC3000Temperature(), 39.0625);
    EXPECT_DOUBLE_EQ(FInstr->MeanHTC3000Temperature(), (31.25 + 39.0625) / 2);
    EXPECT_FALSE(FInstr->HtcOverheated());
    EXPECT_EQ(FInstr->ActTemps().AveCount(), 640);
    EXPECT_EQ(FInstr->SetTemps().AveCount(), 40);
    EXPECT_EQ(FInstr->HtcBlockTemps().AveCount(), 40);
}

TEST_F(KInstrStatus, TemperatureControlSwitchesOffOutsideTheAllowedRange) {
    UseTenthDegreeWords();  // default range 4..65 with 2 degrees allowance
    struct Case { std::uint16_t word; bool off; };
    // With W / 10 degrees, 670 reads 67.0, the top of 65 plus the 2 degree allowance, and 671 is
    // past it; 20 reads 2.0, which is 4 less 2, and 19 is below it.
    for (const Case& c : {Case{670, false}, Case{671, true}, Case{20, false}, Case{19, true}, Case{250, false}}) {
        SCOPED_TRACE(c.word);
        TFakeInstrFixture f;
        f.FInstr->SetOnGetThermistorResistanceToCelsius([](double Ohm) { return Ohm * 0.0405 / 10; });
        // A fresh instrument starts inside the range, so a switch-off, and its single message,
        // come from the one record.
        EXPECT_FALSE(f.FInstr->TempCntrlrTempsOutsideRange());
        f.FInstr->SetInstrStatus(Status(c.word));
        EXPECT_EQ(f.FInstr->TemperatureControlOn(), !c.off);
        const auto messages = f.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), std::pair{Temperature, tmeTempControlSwitchedOff}),
                  c.off ? 1 : 0);
    }
}

// Word 900 reads 90 degrees, so control switches off and the switch-off post fails without a
// recorder. A second SetInstrStatus on another thread must still finish within 10 s, which it
// could not if the failed post left a lock held.
TEST_F(KInstrStatus, AFailedPostLeavesNoLockHeld) {
    UseTenthDegreeWords();
    FRecorder.reset();  // the window is gone
    FInstr->SetInstrStatus(Status(900));
    EXPECT_FALSE(FInstr->TemperatureControlOn());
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
    TRunningAverage empty(4), hot(4), fine(4);
    hot.Add(99.5);
    fine.Add(25);
    // An empty average is not reported. A reading above the high bound or below the low bound is,
    // each adding a line with two decimals; lines are joined by CR LF, with none after the last.
    EXPECT_FALSE(TKCommonInstr::TemperatureSensorOutOfBound(empty, "Chamber", errors, 80, 0));
    EXPECT_FALSE(TKCommonInstr::TemperatureSensorOutOfBound(fine, "Chamber", errors, 80, 0));
    EXPECT_TRUE(TKCommonInstr::TemperatureSensorOutOfBound(hot, "Chamber", errors, 80, 0));
    EXPECT_TRUE(TKCommonInstr::TemperatureSensorOutOfBound(fine, "Tray", errors, 80, 30));
    EXPECT_EQ(errors,
              "Chamber temp sensor seems to be malfunctioning/disconnected as it reads 99.50 C\r\n"
              "Tray temp sensor seems to be malfunctioning/disconnected as it reads 25.00 C");
}

TEST_F(KInstrStatus, TemperatureLinesAndPortSpeed) {
    UseTenthDegreeWords();
    FInstr->SetInstrStatus(Status(253, 3, 512));
    TStringArray lines;
    FInstr->AddTemperaturesToStrings(lines);
    // Version 3 adds the block line: 512 / 4096 * 250 = 31.25.
    EXPECT_EQ(lines, (TStringArray{"SetTemp : 25.30", "ActChamberTemp : 25.30", "HtcBlockTemp : 31.25"}));
    EXPECT_EQ(FInstr->LimitedPortSpeedMessage(), "The instrument is connected to a USB 2 port. Running at full speed");
    TInstrumentStatus slow = Status(253);
    slow.UsbProtocolVer = 1;
    FInstr->SetInstrStatus(slow);
    EXPECT_TRUE(FInstr->LimitedPortSpeed());
    EXPECT_EQ(FInstr->LimitedPortSpeedMessage(), "The instrument is connected to a USB 1 port. Running in reduced "
                                                 "capability mode (no decay measurements possible)");
}
