/*
 * Builds the instrument layer's fixed name tables: USB device names, link library file names and
 * device error texts. It also converts 16-bit service dates to and from text, and upgrades and
 * checks instrument parameter records. Each table is a function-local static built once on first
 * call. The plausibility checks count fields that hold zero and reject a record when the count
 * reaches a limit set by its layout. The upgrade steps a major-0 configuration through its minor
 * versions one at a time.
 */
#include "acquisition/core/UInstrTypes.h"

#include "rtl/DelphiDateTime.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>

namespace pellion {

// ---------------------------------------------------------------------------------------------
// Name tables.

const TStringArray& UsbDeviceNames() {
    // Twelve names, "KSUSB-0" through "KSUSB-11", built once.
    static const TStringArray names = [] {
        TStringArray n;
        for (int i = 0; i < 12; ++i)
            n.push_back("KSUSB-" + IntToStr(i));
        return n;
    }();
    return names;
}

// The binding opens the link library by absolute path from the program's lib folder, so the
// names are the Linux file names of the Windows "kslnk01.dll" and "kslnk02.dll".
const TStringArray& LinkLibraryFileNames() {
    static const TStringArray names = [] {
        TStringArray n;
        for (int i = 1; i <= 2; ++i)
            n.push_back("libkslnk" + IntToHex(std::uint64_t(i), 2) + ".so");
        return n;
    }();
    return names;
}

TDeviceErrorTexts::TDeviceErrorTexts() {
    // Every code in Low..High first gets "Error <code>", so codes missing from the named list
    // below, such as -13 and -37, still have a text.
    for (std::int32_t code = Low; code <= High; ++code)
        FTexts[std::size_t(code - Low)] = "Error " + IntToStr(code);

    // Each entry overwrites the default for its code. Every code listed must lie in Low..High,
    // since it is used directly as an index.
    static const std::pair<std::int32_t, const char*> named[] = {
        {1, "No error."},
        {0, "No initial device, or unavailable (=busy)"},
        {-1, "Failed to start bulk-read. Something is wrong with the USB communication with the instrument."},
        {-2, "Instrument measurement aborted by Pellion"},
        {-3, "N.U."},
        {-4, "Failed to issue measure command"},
        {-5, "Loop already in progress"},
        {-6, "Decay already in progress"},
        {-7, "redefined, N.U."},
        {-8, "Data-size differences"},
        {-9, "HwLib: To Small Buffer"},
        {-10, "Lost connection with instrument."},
        {-11, "Failed to kill thread, ABANDONED Thread"},
        {-12, "Transition terminated normally, but wrong number of bytes received"},
        {-14, "Transfer thread terminated with error"},
        {-15, "failed to get device descriptor"},
        {-16, "swdl=ok, reconnect device after renumeration."},
        {-17, "Could not open HEX-File."},
        {-18, "Error in Hex-File"},
        {-19, "Failed during ioctl-call in subThread which means something is wrong with the USB communication to "
              "the instrument."},
        {-20, "Failed to alloc transfer memory."},
        {-21, "Empty I2C memory encountered"},
        {-22, "Illegal data format in I2C memory"},
        {-23, "Illegal operation, unauthorized write"},
        {-24, "Failed to Read/Write I2C Memory"},
        {-25, "An unknown error occured"},
        {-26, "A transaction is already pending. Only one transaction at a time is allowed"},
        {-27, "Unsupported measurement command"},
        {-28, "DLL not loaded"},
        {-29, "Semaphore was abandoned during waiting for object."},
        {-30, "Tried but failed to abort transaction"},
        {-31, "Error fitting captured decay curve"},
        {-32, "Timed out waiting for a singel measurement to finish. Possibly due to limited processing power as PC "
              "occupied with other processes."},
        {-33, "Instrument calibration parameters out of bounds. Instrument running uncalibrated."},
        {-34, "A I2C transaction is already pending. Only one transaction at a time is allowed."},
        {-35, "TIMEOUT_WAITING_TO_POST_MESSAGE, Windows must be busy with other processes."},
        {-36, "Unknown error in ProcessMeasuredCapItemsFifoThread"},
        {-38, "DoSingleMeasurementThreadEx did not complete successfully. Could be due to USB communication "
              "hick-up."},
        {-39, "The DLL used for USB to RS232 communication failed to load"},
    };
    for (const auto& [code, text] : named)
        FTexts[std::size_t(code - Low)] = text;
}

const std::string& TDeviceErrorTexts::operator[](std::int32_t Code) const {
    // Throws for codes outside the table; DeviceErrorText checks the range first and formats other
    // codes itself.
    if (Code < Low || Code > High)
        throw ERangeError();
    return FTexts[std::size_t(Code - Low)];
}

const TDeviceErrorTexts& DeviceErrorTexts() {
    static const TDeviceErrorTexts texts;
    return texts;
}

std::string DeviceErrorText(std::int32_t Code) {
    if (Code >= TDeviceErrorTexts::Low && Code <= TDeviceErrorTexts::High)
        return DeviceErrorTexts()[Code];
    return "Error code : " + IntToStr(Code);
}

// ---------------------------------------------------------------------------------------------
// Service date.

namespace {

// Day 0 of the 16-bit service date; a day count is added to it as a TDateTime offset.
TDateTime ServiceDateOrigin() { return EncodeDate(2014, 1, 1); }

} // namespace

TFormatSettings ServiceDateFormat() {
    // Copies the user's settings and forces only the separator and the short format, so the text
    // has the same yyyy-mm-dd form under any locale.
    TFormatSettings settings = UserFormatSettings();
    settings.DateSeparator = '-';
    settings.ShortDateFormat = "yyyy-mm-dd";
    return settings;
}

std::string ServiceDateToStr(std::uint16_t Days) {
    const TFormatSettings settings = ServiceDateFormat();
    return FormatDateTime(settings.ShortDateFormat, ServiceDateOrigin() + Days, settings);
}

std::uint16_t StrToServiceDate(const std::string& Text) {
    // Round absorbs any fraction of a day. A date before the origin, or more than 65535 days after
    // it, raises ERangeError instead of wrapping.
    const std::int64_t days = Round(StrToDate(Text, ServiceDateFormat()) - ServiceDateOrigin());
    if (days < 0 || days > 65535)
        throw ERangeError();
    return std::uint16_t(days);
}

// ---------------------------------------------------------------------------------------------
// Configuration upgrade and plausibility.

bool UpgradeInstrumentParConfig(TInstrumentParConfig& Config, std::string& Notes) {
    // Cleared first, so a false return leaves Notes empty.
    Notes.clear();
    // Only the first series (major 0) has these minor versions; the others keep their own
    // fields where the HTC voltage and the instrument family would be written.
    if (Config.usMajor != 0)
        return false;
    // Minor 1 becomes 2 here and then goes on through the 2-to-3 step below, so a minor-1 record
    // ends at minor 3 with both notes.
    if (Config.usMinor == 1) {
        Config.usMinor = 2;
        TParConfigCnfg2 cnfg = Config.Cnfg2();
        cnfg.ucHTC_Voltage = 12.0f;
        Config.SetCnfg2(cnfg);
        Notes = "Check HTC voltage setting (ucHTC_Voltage). Now entered as 12 V but should be adjusted down to 11V";
    }
    // Minor 0 and minor 3 or above return false unchanged.
    if (Config.usMinor != 2)
        return false;
    Config.usMinor = 3;
    TParConfigCnfg2 cnfg = Config.Cnfg2();
    cnfg.SetusIntrumentFamily(2);
    Config.SetCnfg2(cnfg);
    // A first note is separated from the second by CR LF.
    if (!Notes.empty() && Notes != "  ")
        Notes += "\r\n";
    Notes += "Check instrument family (usIntrumentFamily). Now entered as Km.";
    // True only when the record has just reached minor 3 here.
    return true;
}

namespace {

// A serial number counts as one zero field only when every byte is 0.
bool IsZero(const TSerialNumberChars& Chars) {
    return std::all_of(Chars.begin(), Chars.end(), [](char c) { return c == 0; });
}

// Elements of single arrays count as zero only when all 32 bits are 0 (a -0.0 does not).
bool IsZeroBits(float Value) { return std::bit_cast<std::uint32_t>(Value) == 0; }

template <class... TValues>
int CountZero(const TValues&... Values) {
    int count = 0;
    // Serial number arrays are tested as a whole and every other value is compared with 0. Under
    // that comparison a float -0.0 also counts as zero, unlike IsZeroBits. The fold visits each
    // argument once.
    auto one = [&count](const auto& v) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, TSerialNumberChars>)
            count += IsZero(v) ? 1 : 0;
        else
            count += v == 0 ? 1 : 0;
    };
    (one(Values), ...);
    return count;
}

} // namespace

bool InstrumentParConfigIsPlausible(const TInstrumentParConfig& Config) {
    // A zero length rejects the record before any field is read.
    if (Config.usLength == 0)
        return false;
    // Minor 0 is accepted without any field checks.
    if (Config.usMinor == 0)
        return true;
    // Minor 1 and 2 share the layout of the tested fields; only the names differ.
    const TParConfigCnfg2 c = Config.Cnfg2();
    // Eight fields are tested for minor 1, ten for minor 2 and eleven from minor 3. Five or more
    // zeros reject the record; for example, a minor-3 record with four zero fields passes.
    int zeros = CountZero(c.ucSNO_unit, c.usUnitMajor, c.usUnitMinor, c.ucSNO_Mbrd, c.usMbrdMajor, c.usMbrdMinor,
                          c.usPeltCurrent, c.usPeltSwitch);
    if (Config.usMinor >= 2)
        zeros += CountZero(c.ucHTC_Voltage, c.usDuplicated);
    if (Config.usMinor >= 3)
        zeros += CountZero(c.usIntrumentFamily());
    return zeros < 5;
}

bool InstrumentParCalibrateIsPlausible(const TInstrumentParCalibrate& Calibrate) {
    if (Calibrate.usLength == 0)
        return false;
    int zeros = 0;
    int limit = 0;
    // Minor 2 tests only MeasSetDacOffset from its own layout and rejects at 4 zeros. Every other
    // minor tests the temperature fields and one AdcActMath element, and rejects at 5.
    if (Calibrate.usMinor == 2) {
        zeros = CountZero(Calibrate.Cnfg2().MeasSetDacOffset);
        limit = 4;
    } else {
        const TParCalibrateCnfg1 c1 = Calibrate.Cnfg1();
        zeros = CountZero(c1.TempMins, c1.TempMaxs, c1.TempCoolingMaxs, c1.TempHeatingMaxs) +
                (IsZeroBits(c1.AdcActMath[2]) ? 1 : 0);
        limit = 5;
    }
    // For every minor, the table fields are read through the Cnfg1 view.
    const TParCalibrateTables t = Calibrate.Cnfg1();
    zeros += CountZero(t.DacDdsGain, t.DacDdsMax, t.DacMixGain, t.DacMixMax, t.AdcSetGain, t.AdcSetMax,
                       t.DecayDiscardTime);
    // Only the first four elements of DacMixMath are counted.
    for (int i = 0; i < 4; ++i)
        zeros += IsZeroBits(t.DacMixMath[std::size_t(i)]) ? 1 : 0;
    // Every element of AdcSetMath and AdcActMath is counted.
    for (float v : t.AdcSetMath)
        zeros += IsZeroBits(v) ? 1 : 0;
    for (float v : t.AdcActMath)
        zeros += IsZeroBits(v) ? 1 : 0;
    // The record is rejected once the zero count reaches the limit for its minor.
    return zeros < limit;
}

} // namespace pellion
