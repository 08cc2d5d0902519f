/*
 * Tests the thermistor conversions between resistance and temperature, both with the beta model
 * and with numbered Steinhart-Hart coefficient sets, plus the table that maps a type code to its
 * R25. It also covers the HTC block reading and the PCB voltage conversion, whose settings can
 * come from an ini file. Most checks run a forward and an inverse conversion and expect the
 * starting value back.
 */
#include "acquisition/core/instrument/UThermistorFunctions.h"
#include "acquisition/core/instrument/UTemperaturePCBVoltageToTemp.h"

#include "rtl/UCmnTypes.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pellion;

TEST(Thermistor, BetaModelMeetsR25At25DegreesBothWays) {
    // Type 3 has an R25 of 10000 (0x83 with its top bit cleared is 3 in the table test below), so
    // 10000 ohm makes ln(R/R25) zero and the result is exactly 25.
    EXPECT_NEAR(ThermistorResistanceToCelsius(3, 3450, 10000), 25.0, 1e-9);
    EXPECT_NEAR(ThermistorCelsiusToResistance(3, 3450, 25), 10000, 1e-6);
    for (double t : {-20.0, 0.0, 37.0, 80.0}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(ThermistorResistanceToCelsius(2, 3950, ThermistorCelsiusToResistance(2, 3950, t)), t, 1e-9);
    }
}

// 0x83 passes only because the top bit is dropped before the lookup; code 6 has no entry and the
// test expects the exact message text.
TEST(Thermistor, R25TableIgnoresTheTopBitAndRefusesUnknownTypes) {
    EXPECT_EQ(ThermistorR25(0), 1000);
    EXPECT_EQ(ThermistorR25(5), 50000);
    EXPECT_EQ(ThermistorR25(0x83), 10000);
    try {
        ThermistorR25(6);
        FAIL() << "type 6 accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unknown ThermistorType");
    }
}

// The tests expect a clamp range of 100 ohm to 1e7 ohm for both models: 50 reads like 100, 2e7
// like 1e7, and even a negative resistance reads like the lower bound.
TEST(Thermistor, ResistancesOutsideTheRangeAreTakenAsTheBound) {
    EXPECT_EQ(BetaResistanceToCelsius(10000, 3450, 50), BetaResistanceToCelsius(10000, 3450, 100));
    EXPECT_EQ(BetaResistanceToCelsius(10000, 3450, 2e7), BetaResistanceToCelsius(10000, 3450, 1e7));
    EXPECT_EQ(SteinhartHartResistanceToCelsius(5, -3), SteinhartHartResistanceToCelsius(5, 100));
    EXPECT_EQ(SteinhartHartResistanceToCelsius(4, 1e9), SteinhartHartResistanceToCelsius(4, 1e7));
}

// Coefficient sets 3, 4 and 5 exist; set 2 has none and must throw.
TEST(Thermistor, SteinhartHartRoundTripsForEverySet) {
    for (std::int32_t set : {3, 4, 5})
        for (double t : {-10.0, 15.0, 25.0, 60.0, 120.0}) {
            SCOPED_TRACE(::testing::Message() << "set " << set << " t " << t);
            const double r = SteinhartHartCelsiusToResistance(set, t);
            EXPECT_NEAR(SteinhartHartResistanceToCelsius(set, r), t, 1e-6);
        }
    EXPECT_THROW(SteinhartHartCoefficients(2), Exception);
}

TEST(Thermistor, BlockReadingRoundTripsInsideTheClampRange) {
    // All five sample values lie inside the clamp range, where the round trip holds to 1e-6.
    for (double x : {2400.0, 5000.0, 10000.0, 14000.0, 20000.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(HtcCelsiusToAdcValue(HtcAdcValueToCelsius(x)), x, 1e-6);
    }
    // The singular point of the divider is taken as the series resistor itself.
    EXPECT_DOUBLE_EQ(HtcAdcValueToCelsius(2195 + 24900), SteinhartHartResistanceToCelsius(5, 24900));
}

TEST(PcbVoltage, DefaultsAssumeAnLm50) {
    TPcbVoltageToTempSettings defaults;
    // The defaults give 0.5 V at 0 degrees and 10 mV per degree: (0.75 - 0.5) / 0.01 = 25.
    EXPECT_NEAR(PcbVoltageToCelsius(defaults, 0.75), 25.0, 1e-12);
    EXPECT_NEAR(PcbVoltageToCelsius(defaults, 0.5), 0.0, 1e-12);
}

TEST(PcbVoltage, AdvancedFormulaWithBetaOrSteinhartHart) {
    TPcbVoltageToTempSettings s;
    s.UseAdvancedFormula = true;
    // 25 degrees: R = R25, so U = Vref * R25 / (R25 + Rref).
    const double v = s.VoltageReference * s.R25 / (s.R25 + s.ReferenceResistor);
    EXPECT_NEAR(PcbVoltageToCelsius(s, v), 25.0, 1e-9);
    s.UseSteinhart = true;
    // With UseSteinhart the same voltage is read through set 3 at 10000 ohm, which need not come
    // out at exactly 25.
    EXPECT_NEAR(PcbVoltageToCelsius(s, v), SteinhartHartResistanceToCelsius(3, 10000), 1e-9);
    // No voltage means an open thermistor: the upper bound, not a division by zero.
    EXPECT_NEAR(PcbVoltageToCelsius(s, 0), SteinhartHartResistanceToCelsius(3, 1e7), 1e-9);
}

TEST(PcbVoltage, SettingsFileOverridesOnlyTheKeysItHolds) {
    pellion::testing::TTempFolder folder;
    const std::string file = folder.Path("Advanced temperature settings.ini");
    std::ofstream(file) << "[Advanced Temperature PCB Voltage to Temp settings]\n"
                           "UseAdvancedFormula=1\n"
                           "Beta=3950\n";
    // Only UseAdvancedFormula and Beta are in the file, so R25 and ReferenceResistor keep their
    // defaults of 10000 and 4717.
    const TPcbVoltageToTempSettings s = ReadPcbVoltageToTempSettings(file);
    EXPECT_TRUE(s.UseAdvancedFormula);
    EXPECT_EQ(s.Beta, 3950);
    EXPECT_EQ(s.R25, 10000);
    EXPECT_EQ(s.ReferenceResistor, 4717);

    // A file that does not exist yields the defaults and does not throw.
    const TPcbVoltageToTempSettings missing = ReadPcbVoltageToTempSettings(folder.Path("none.ini"));
    EXPECT_FALSE(missing.UseAdvancedFormula);
    EXPECT_EQ(missing.Beta, 3450);
}
