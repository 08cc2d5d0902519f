/*
 * Tests the instrument type helpers: device error texts and name tables, service dates stored as a
 * 16-bit day count from 2014-01-01, the upgrade of first-series configuration records to minor 3,
 * and plausibility checks that count zero fields in configuration and calibration records. Helpers
 * fill a record through one layout view (Cnfg1, Cnfg2 or CnfgR) with its setter, and tests read it
 * back through another view, so the views overlay one body: a value written through Cnfg1
 * reappears through Cnfg2. Date parsing and formatting are checked under a German user locale.
 */
#include "acquisition/core/UInstrTypes.h"

#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pellion;

// ---------------------------------------------------------------------------------------------
// Result codes and name tables.

TEST(UInstrTypes, DeviceErrorTextCoversNamedUnnamedAndOutsideCodes) {
    // Named codes return their text. Some codes inside the table, such as -13 and -37, and codes
    // down to -100 return "Error N". Codes of 2 and above, or -101 and below, return "Error code :
    // N".
    struct Case { std::int32_t code; const char* text; };
    for (const Case& c : {
             Case{1, "No error."},
             Case{0, "No initial device, or unavailable (=busy)"},
             Case{-9, "HwLib: To Small Buffer"},
             Case{-16, "swdl=ok, reconnect device after renumeration."},
             Case{-25, "An unknown error occured"},
             Case{-32, "Timed out waiting for a singel measurement to finish. Possibly due to limited processing "
                       "power as PC occupied with other processes."},
             Case{-38, "DoSingleMeasurementThreadEx did not complete successfully. Could be due to USB "
                       "communication hick-up."},
             Case{-39, "The DLL used for USB to RS232 communication failed to load"},
             Case{-13, "Error -13"},
             Case{-37, "Error -37"},
             Case{-40, "Error -40"},
             Case{-100, "Error -100"},
             Case{2, "Error code : 2"},
             Case{-101, "Error code : -101"},
             Case{-115, "Error code : -115"},
         }) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DeviceErrorText(c.code), c.text);
    }
}

TEST(UInstrTypes, ErrorTableHasATextForEveryCodeOfItsRangeOnly) {
    // Every index from Low to High has a non-empty text, and indexing outside that range raises
    // ERangeError.
    const TDeviceErrorTexts& texts = DeviceErrorTexts();
    for (std::int32_t code = TDeviceErrorTexts::Low; code <= TDeviceErrorTexts::High; ++code)
        EXPECT_FALSE(texts[code].empty()) << code;
    EXPECT_THROW(texts[2], ERangeError);
    EXPECT_THROW(texts[-101], ERangeError);
}

TEST(UInstrTypes, NameTablesListDevicesAndLibraries) {
    const TStringArray& devices = UsbDeviceNames();
    // Twelve devices are numbered 0 to 11 in order, and there are two link libraries.
    ASSERT_EQ(devices.size(), 12u);
    EXPECT_EQ(devices.front(), "KSUSB-0");
    EXPECT_EQ(devices[10], "KSUSB-10");
    EXPECT_EQ(devices.back(), "KSUSB-11");
    EXPECT_EQ(LinkLibraryFileNames(), (TStringArray{"libkslnk01.so", "libkslnk02.so"}));
}

// ---------------------------------------------------------------------------------------------
// Service date.

namespace {

using pellion::testing::TUserLocale;

// The separators and date format differ from the ISO form of service dates, so a conversion that
// consulted the user locale would break the round trip.
TFormatSettings GermanLocale() {
    TFormatSettings s;
    s.DecimalSeparator = ',';
    s.DateSeparator = '.';
    s.ShortDateFormat = "dd.mm.yyyy";
    return s;
}

} // namespace

TEST(UInstrTypes, ServiceDateRoundTripsWhateverTheUserLocale) {
    TUserLocale locale(GermanLocale());
    struct Case { std::uint16_t days; const char* text; };
    // The value counts days from 2014-01-01. Day 59 is 2014-03-01 (31 days of January plus 28 of
    // February), day 789 is the leap day 2016-02-29 (730 days to 2016-01-01, then 59), and 65535,
    // the largest, is 2193-06-06.
    for (const Case& c : {Case{0, "2014-01-01"}, Case{1, "2014-01-02"}, Case{59, "2014-03-01"},
                          Case{789, "2016-02-29"}, Case{65535, "2193-06-06"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ServiceDateToStr(c.days), c.text);
        EXPECT_EQ(StrToServiceDate(c.text), c.days);
    }
    // Parsing trims surrounding blanks and accepts month and day without leading zeros.
    EXPECT_EQ(StrToServiceDate(" 2014-1-2 "), 1);
}

TEST(UInstrTypes, ServiceDateOutsideItsRangeOrUnparsableIsRefused) {
    // Valid dates outside days 0 to 65535 raise ERangeError. Text that is not a year-month-day
    // date raises EConvertError, with a message that quotes the input.
    EXPECT_THROW(StrToServiceDate("2013-12-31"), ERangeError);
    EXPECT_THROW(StrToServiceDate("2193-06-07"), ERangeError);
    // Other separators, day-first order, a day that does not exist and a trailing time are all
    // refused.
    for (const char* text : {"", "garbage", "2014/01/02", "02.01.2014", "2014-02-30", "2014-01-02 12:00"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(StrToServiceDate(text), EConvertError);
    }
    try {
        StrToServiceDate("garbage");
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'garbage' is not a valid date");
    }
}

// ---------------------------------------------------------------------------------------------
// Configuration upgrade.

namespace {

// The record has length 62 and is filled through the first view. Read through the second view, the
// bytes of the 3.5 frequency offset appear as the HTC voltage, so 3.5 is expected wherever the
// upgrade leaves that voltage alone.
TInstrumentParConfig ConfigOfMinor(std::uint16_t Major, std::uint16_t Minor) {
    TInstrumentParConfig c;
    c.usLength = 62;
    c.usAllocatedSize = 100;
    c.usMajor = Major;
    c.usMinor = Minor;
    TParConfigCnfg1 v;
    v.ucSNO_unit = {'K', 'S', '0', '0', '7'};
    v.usPeltCurrent = 1500;
    v.ucOCX_FrequencyOffset = 3.5f;
    v.usDuplicated = 1;
    v.usOCX_StartTime = 30;
    c.SetCnfg1(v);
    return c;
}

// These are the exact notes the upgrade writes; two notes are joined by CR LF.
const char* const HtcNote =
    "Check HTC voltage setting (ucHTC_Voltage). Now entered as 12 V but should be adjusted down to 11V";
const char* const FamilyNote = "Check instrument family (usIntrumentFamily). Now entered as Km.";

} // namespace

TEST(UInstrTypes, UpgradeBringsMinorOneAndTwoToThree) {
    // Only major 0 at minor 1 or 2 is raised to minor 3. Minor 1 also sets the HTC voltage to 12
    // and writes both notes; minor 2 keeps its voltage and gets only the family note. Both get
    // family 2.
    struct Case { std::uint16_t major, minor; bool upgraded; float htcVoltage; std::string notes; };
    for (const Case& c : {
             Case{0, 1, true, 12.0f, std::string(HtcNote) + "\r\n" + FamilyNote},
             Case{0, 2, true, 3.5f, FamilyNote},
             Case{1, 1, false, 3.5f, ""},  // another series: its minor versions mean other things
             Case{1, 2, false, 3.5f, ""},
             Case{2, 1, false, 3.5f, ""},
             Case{0, 0, false, 3.5f, ""},
             Case{0, 3, false, 3.5f, ""},
             Case{0, 4, false, 3.5f, ""},
         }) {
        SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor);
        const TInstrumentParConfig before = ConfigOfMinor(c.major, c.minor);
        TInstrumentParConfig config = before;
        // The notes are replaced, not appended to, so "stale" is gone even when nothing is
        // upgraded.
        std::string notes = "stale";
        EXPECT_EQ(UpgradeInstrumentParConfig(config, notes), c.upgraded);
        EXPECT_EQ(notes, c.notes);
        if (!c.upgraded) {
            // A record that is not upgraded comes back unchanged as a whole.
            EXPECT_TRUE(config == before);
            continue;
        }
        EXPECT_EQ(config.usMinor, 3);
        EXPECT_EQ(config.Cnfg2().ucHTC_Voltage, c.htcVoltage);
        EXPECT_EQ(config.Cnfg2().usIntrumentFamily(), 2);
        // Nothing else of the record moves.
        TParConfigCnfg2 expected = before.Cnfg2();
        expected.ucHTC_Voltage = c.htcVoltage;
        expected.SetusIntrumentFamily(2);
        EXPECT_TRUE(config.Cnfg2() == expected);
        EXPECT_EQ(config.usMajor, before.usMajor);
    }
}

// The second series keeps its liquid cooler and spare word where the first keeps the HTC
// voltage and the instrument family.
TEST(UInstrTypes, UpgradeLeavesASecondSeriesRecordWhole) {
    // A series-1 record at minor 1 is left alone, although the same minor in series 0 would be
    // upgraded. Its fields hold distinct values, so any stray write would show in the CnfgR
    // comparison.
    TInstrumentParConfig config;
    config.usLength = 62;
    config.usMajor = 1;
    config.usMinor = 1;
    TParConfigCnfgR r;
    r.usDuplicated = 99;
    r.usLiqCooler = 1;
    r.usTempCntrlr = 2;
    r.ucFreeToUse = 0x5A5A;
    config.SetCnfgR(r);
    std::string notes = "stale";
    EXPECT_FALSE(UpgradeInstrumentParConfig(config, notes));
    EXPECT_EQ(notes, "");
    EXPECT_EQ(config.usMinor, 1);
    EXPECT_TRUE(config.CnfgR() == r);
}

// ---------------------------------------------------------------------------------------------
// Plausibility.

namespace {

// Every field the plausibility check counts is set non-zero at the given minor; one non-zero byte
// is enough for a serial array to count as set.
TInstrumentParConfig FullConfig(std::uint16_t Minor) {
    TInstrumentParConfig c;
    c.usLength = 62;
    c.usMinor = Minor;
    TParConfigCnfg2 v;
    v.ucSNO_unit = {'1'};
    v.usUnitMajor = v.usUnitMinor = 1;
    v.ucSNO_Mbrd = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '9'};  // one non-zero byte suffices
    v.usMbrdMajor = v.usMbrdMinor = 1;
    v.usPeltCurrent = v.usPeltSwitch = 1;
    v.ucHTC_Voltage = 11.0f;
    v.usDuplicated = 1;
    v.SetusIntrumentFamily(2);
    c.SetCnfg2(v);
    return c;
}

} // namespace

TEST(UInstrTypes, ConfigurationPlausibilityCountsZeroFieldsByMinor) {
    struct Case { const char* what; std::uint16_t minor; int zeroedFields; bool plausible; };
    // Fields are zeroed in this order; the later ones count only at higher minors.
    for (const Case& c : {
             // A minor-0 record passes even with all eleven fields zero. At minors 1 and 2 four
             // zero fields pass and five fail; minor 3 with all eleven zero fails.
             Case{"minor 0 all zero", 0, 11, true},
             Case{"minor 1, four zero", 1, 4, true},
             Case{"minor 1, five zero", 1, 5, false},
             Case{"minor 2, four zero", 2, 4, true},
             Case{"minor 3, all eleven", 3, 11, false},
         }) {
        SCOPED_TRACE(c.what);
        TInstrumentParConfig config = FullConfig(c.minor);
        TParConfigCnfg2 v = config.Cnfg2();
        // The first n fields in the fixed order are zeroed; n of 11 clears them all.
        const int n = c.zeroedFields;
        if (n > 0) v.ucSNO_unit = {};
        if (n > 1) v.usUnitMajor = 0;
        if (n > 2) v.usUnitMinor = 0;
        if (n > 3) v.ucSNO_Mbrd = {};
        if (n > 4) v.usMbrdMajor = 0;
        if (n > 5) v.usMbrdMinor = 0;
        if (n > 6) v.usPeltCurrent = 0;
        if (n > 7) v.usPeltSwitch = 0;
        if (n > 8) v.ucHTC_Voltage = 0;
        if (n > 9) v.usDuplicated = 0;
        if (n > 10) v.SetusIntrumentFamily(0);
        config.SetCnfg2(v);
        EXPECT_EQ(InstrumentParConfigIsPlausible(config), c.plausible);
    }
}

TEST(UInstrTypes, ConfigurationPlausibilityAtHigherMinorsCountsTheExtraFields) {
    // At minor 3 the unit version words, the HTC voltage and the duplicate word make four zero
    // fields.
    TInstrumentParConfig config = FullConfig(3);
    TParConfigCnfg2 v = config.Cnfg2();
    v.usUnitMajor = v.usUnitMinor = 0;
    v.ucHTC_Voltage = -0.0f;  // a number: minus zero is zero
    v.usDuplicated = 0;
    config.SetCnfg2(v);
    EXPECT_TRUE(InstrumentParConfigIsPlausible(config));  // four
    v.SetusIntrumentFamily(0);
    config.SetCnfg2(v);
    EXPECT_FALSE(InstrumentParConfigIsPlausible(config));  // five at minor 3
    config.usMinor = 2;
    EXPECT_TRUE(InstrumentParConfigIsPlausible(config));  // the family does not count at minor 2
}

TEST(UInstrTypes, ConfigurationWithoutLengthIsNeverPlausible) {
    // A zero length fails at every minor, even at minor 0, which otherwise always passes.
    TInstrumentParConfig config = FullConfig(3);
    config.usLength = 0;
    EXPECT_FALSE(InstrumentParConfigIsPlausible(config));
    config.usMinor = 0;
    EXPECT_FALSE(InstrumentParConfigIsPlausible(config));
}

namespace {

// Every tested calibration field non-zero.
TInstrumentParCalibrate FullCalibration(std::uint16_t Minor) {
    // The length is 124; four of the five mix math elements are set.
    TInstrumentParCalibrate c;
    c.usLength = 124;
    c.usMinor = Minor;
    TParCalibrateCnfg1 v;
    v.TempMins = v.TempMaxs = v.TempHeatingMaxs = v.TempCoolingMaxs = 1.0f;
    v.DacDdsGain = v.DacDdsMax = v.DacMixGain = v.DacMixMax = 1;
    v.DacMixMath = {1, 1, 1, 1, 0};  // the fifth element is not tested
    v.AdcSetGain = v.AdcSetMax = 1;
    v.AdcSetMath = {1, 1, 1};
    v.AdcActMath = {1, 1, 1};
    v.DecayDiscardTime = 1;
    c.SetCnfg1(v);
    return c;
}

} // namespace

TEST(UInstrTypes, CalibrationPlausibilityOfMinorTwo) {
    TInstrumentParCalibrate allZero;
    allZero.usLength = 124;
    allZero.usMinor = 2;
    EXPECT_FALSE(InstrumentParCalibrateIsPlausible(allZero));  // 18 zero fields, limit 4

    // The record is filled through the first view and zeroed through the second, which minor 2
    // reads.
    TInstrumentParCalibrate c = FullCalibration(2);
    TParCalibrateCnfg2 v = c.Cnfg2();
    v.MeasSetDacOffset = 0;
    v.DacDdsGain = 0;
    v.DacMixGain = 0;
    c.SetCnfg2(v);
    EXPECT_TRUE(InstrumentParCalibrateIsPlausible(c));  // 3 < 4
    // An array element counts as a field of its own, so one zero element is the fourth zero.
    v.AdcSetMath[1] = 0;
    c.SetCnfg2(v);
    EXPECT_FALSE(InstrumentParCalibrateIsPlausible(c));
}

TEST(UInstrTypes, CalibrationPlausibilityOfOtherMinorsCountsTheThirdActualValueTwice) {
    // Minor 1 reads the first view with a limit of five zeros, so four zeros pass and five fail.
    TInstrumentParCalibrate c = FullCalibration(1);
    EXPECT_TRUE(InstrumentParCalibrateIsPlausible(c));
    TParCalibrateCnfg1 v = c.Cnfg1();
    v.AdcActMath[2] = 0;  // counts twice
    v.TempMins = -0.0f;   // a number outside an array: minus zero is zero
    v.TempMaxs = 0;
    c.SetCnfg1(v);
    EXPECT_TRUE(InstrumentParCalibrateIsPlausible(c));  // 4 < 5
    v.AdcSetMath[0] = -0.0f;  // inside an array: a set sign bit is not zero
    c.SetCnfg1(v);
    EXPECT_TRUE(InstrumentParCalibrateIsPlausible(c));
    // The minus-zero array element still adds nothing, so this field brings the count to five.
    v.TempCoolingMaxs = 0;
    c.SetCnfg1(v);
    EXPECT_FALSE(InstrumentParCalibrateIsPlausible(c));  // 5
}

TEST(UInstrTypes, CalibrationWithoutLengthIsNeverPlausible) {
    TInstrumentParCalibrate c = FullCalibration(1);
    // As with configurations, a zero length makes any calibration implausible.
    c.usLength = 0;
    EXPECT_FALSE(InstrumentParCalibrateIsPlausible(c));
}
