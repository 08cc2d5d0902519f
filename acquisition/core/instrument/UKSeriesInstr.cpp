/*
 * Implements the real K-Series instrument on top of the common instrument class. It maps the
 * chamber capability and the status record's chamber type to chamber models, and converts
 * engineering-unit decay settings to and from the binary settings image sent to the device. The
 * Dev* methods each hold the transaction lock and talk to the link operations. After a successful
 * download they record what was sent in FLastDownloadedBinaryMeasSettings. DoDecayMeasurement
 * later reads that copy to check the returned sample count. Copies of the images are taken and
 * written under the settings guard, and chamber queries are made under the status read guard.
 */
#include "acquisition/core/instrument/UKSeriesInstr.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"
#include "platform/AnsiCodePage.h"
#include "rtl/DelphiRtl.h"

#include <cmath>
#include <limits>

namespace pellion {

namespace {

// Converts a double to an unsigned field, truncating any fraction, or throws ERangeError naming
// the field. With uint8_t, 254.9 gives 254, while 255.7 is above 255 and throws.
template <typename TWord>
TWord CheckedWord(double Value, const char* Name) {
    // The negated comparison also rejects NaN, because NaN >= 0 is false.
    if (!(Value >= 0) || Value > double(std::numeric_limits<TWord>::max()))
        throw ERangeError(std::string(Name) + " out of range: " + FloatToStr(Value));
    return TWord(Value);
}

} // namespace

// Capabilities 3 and 4 both give four chambers, and 2 gives three. Capability 0, which
// SetChamberCapability stores after a failed parameter read, gives none.
std::int32_t TKSeriesInstr::CompatibleChamberCount() const {
    switch (ChamberCapability()) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    case 3:
    case 4: return 4;
    default: throw EInstrumentError("Unknown chamber capability");
    }
}

// Element 0 of the Tset-to-Tact coefficients serves as the DAC offset, read and written under the
// settings guard so it never sees a half-written image.
double TKSeriesInstr::MeasSetDacOffset() {
    TSettingsGuard guard(*this);
    return FMonitorTsetToMonitorTactCoeffs[0];
}

void TKSeriesInstr::SetMeasSetDacOffset(double Value) {
    TSettingsGuard guard(*this);
    FMonitorTsetToMonitorTactCoeffs[0] = Value;
}

// The crystal number goes into the first SPI command byte, so it must fit 0..255, or ERangeError
// is thrown.
void TKSeriesInstr::SetXtalIndexInSettings(std::int32_t Number, TBinaryMeasSettings& Settings) {
    Settings.SpiCmdBuffer[0] = CheckedWord<std::uint8_t>(Number, "Crystal number");
}

std::int32_t TKSeriesInstr::GetXtalIndexFromSettings(const TBinaryMeasSettings& Settings) {
    return Settings.SpiCmdBuffer[0];
}

void TKSeriesInstr::SetEepromRecordVersions() {
    FConfigEEPROM.usMajor = 0, FConfigEEPROM.usMinor = 3;
    FCalibrateEEPROM.usMajor = 0, FCalibrateEEPROM.usMinor = 2;
    FStatisticsEEPROM.usMajor = 0, FStatisticsEEPROM.usMinor = 1;
    FPrivateEEPROM.usMajor = 0, FPrivateEEPROM.usMinor = 1;
}

// The capability is read once, so every branch below tests the same value. Capability 1 always
// reports the entry model. A user-defined chamber is reported with version -1, but only when some
// capability is known. Otherwise the status record's chamber type decides. Types 0 and 255 mean a
// one-sensor chamber, or the entry model when the capability is 0. Types 1, 2, 3, 8 and 9 report
// the four-sensor model with the type as its version. Any other type reports the four-sensor model
// with version 8.
void TKSeriesInstr::GetChamberModelAndVersion(std::int32_t& Model, std::int32_t& Version) {
    TStatusReadGuard guard(*this);
    const std::uint16_t capability = ChamberCapability();
    Version = 0;
    if (capability == 1) {
        Model = ChamberModelEntry;
    } else if (UseUserDefinedChamber() && capability != 0) {
        Model = UserDefinedChamberModel();
        Version = -1;
    } else {
        switch (FInstrStatus.ChamberType) {
        case 0:
        case 255: Model = capability != 0 ? ChamberModelOneSensor : ChamberModelEntry; break;
        case 1:
        case 2:
        case 3:
        case 8:
        case 9:
            Model = ChamberModelFourSensor;
            Version = FInstrStatus.ChamberType;
            break;
        default:
            Model = ChamberModelFourSensor;
            Version = 8;
        }
    }
}

// Families 4 and 5 check the model against the capability. For example, capability 2 allows models
// 0, 6 and 11, but not 3 or 5, which need 3 or 4. The entry model is always allowed. Any other
// family accepts only models 7 to 10 and 21.
bool TKSeriesInstr::IsCompatibleWithChamber(std::int32_t ChamberModel) {
    const std::int32_t family = InstrumentFamily();
    const std::uint16_t capability = ChamberCapability();
    if (family == 4 || family == 5) {
        switch (ChamberModel) {
        case 0:
        case 6:
        case 11: return capability >= 2 && capability <= 4;
        case 3:
        case 5: return capability == 3 || capability == 4;
        case ChamberModelEntry: return true;
        default: return false;
        }
    }
    return (ChamberModel >= 7 && ChamberModel <= 10) || ChamberModel == 21;
}

// ---- device operations ---------------------------------------------------------------------------

std::int32_t TKSeriesInstr::DevUpdateSettingsAndStatus(bool WithSpi) {
    // The image is sent as a copy, and the device may write its answer into that copy. Only a
    // result of 1 passes the sent and answered images to TakeAnsweredSettings.
    TTransactionGuard transaction(*this);
    const TBinaryMeasSettings sent = BinaryMeasSettings();
    TBinaryMeasSettings image = sent;
    const std::int32_t result = LinkOps().DownloadSettingsAndReadStatus(WithSpi, image);
    if (result == 1)
        TakeAnsweredSettings(sent, image);
    return result;
}

std::int32_t TKSeriesInstr::DevGetDecay(TKRSeriesMeasData& Data) {
    TTransactionGuard transaction(*this);
    // Settings go out unforced, so only changed fields are sent, before the decay is measured. Any
    // result other than 1 is returned without measuring.
    const std::int32_t result = DevDownloadMeasSettings(false);
    if (result != 1)
        return result;
    return LinkOps().MeasureDecay(Data);
}

std::int32_t TKSeriesInstr::DevDownloadMeasSettings(bool Force) {
    TTransactionGuard transaction(*this);
    if (Force)
        LinkOps().ForceSettingsDownload();
    // One snapshot of the image is used for the download and for the records below, so a
    // concurrent change of FBinaryMeasSettings cannot make them disagree.
    const TBinaryMeasSettings image = BinaryMeasSettings();
    std::int32_t result = LinkOps().DownloadChangedSettings(image);
    if (result == 1) {
        std::int32_t model = 0, version = 0;
        GetChamberModelAndVersion(model, version);
        // Chamber models 3 and 5 also need the crystal selected. It is forced when the caller
        // forced the download or when ForceKtChmbSettings holds. DevSelectXtal takes its own
        // snapshot of the image.
        if (model == 3 || model == 5)
            result = DevSelectXtal(Force || ForceKtChmbSettings());
    }
    // The last-downloaded image and the decay settings derived from it are replaced only after a
    // complete success, and both are replaced under one settings guard.
    if (result == 1) {
        TDecayMeasSettings last = LastMeasSettings();
        GetDecayMeasSettingsFromBinaryMeasSettings(image, last);
        TSettingsGuard guard(*this);
        FLastDownloadedBinaryMeasSettings = image;
        FLastDecayMeasSettings = last;
    }
    return result;
}

std::int32_t TKSeriesInstr::DevSelectXtal(bool Force) {
    TTransactionGuard transaction(*this);
    if (Force)
        LinkOps().ForceSettingsDownload();
    const TBinaryMeasSettings image = BinaryMeasSettings();
    // GetXtalIndexFromSettings returns the 1-based crystal number that
    // ApplyDecayMeasSettingsToBinaryMeasSettings stored.
    const std::int32_t result =
        LinkOps().SelectCrystal(GetXtalIndexFromSettings(image), image.XtalRlySettlingTime);
    if (result == 1) {
        TSettingsGuard guard(*this);
        FLastDownloadedBinaryMeasSettings = image;
    }
    return result;
}

std::int32_t TKSeriesInstr::DevReadStatus(TInstrumentStatus& Status) {
    TTransactionGuard transaction(*this);
    return LinkOps().RequestStatus(Status, std::int32_t(TInstrumentStatus::Size));
}

std::int32_t TKSeriesInstr::DevGetLastStatus(TInstrumentStatus& Status) {
    TTransactionGuard transaction(*this);
    return LinkOps().GetDecayStatus(Status);
}

// GetChamberModelAndVersion takes the status read guard itself, so it is called before this method
// takes its own guard.
bool TKSeriesInstr::ForceKtChmbSettings() {
    std::int32_t model = 0, version = 0;
    GetChamberModelAndVersion(model, version);
    TStatusReadGuard guard(*this);
    return (model == 3 || model == 5) && FInstrStatus.HardwareVersion <= 2;
}

// ---- settings conversions ------------------------------------------------------------------------

void TKSeriesInstr::ApplyDecayMeasSettingsToBinaryMeasSettings(const TDecayMeasSettings& Settings,
                                                               TBinaryMeasSettings& Image) {
    Image.DecayAverage = Settings.DecayAverage;
    Image.DecayType = Settings.DecayType;
    // The wavelength becomes the sample count, and it must fit 16 bits.
    Image.DecayLength = CheckedWord<std::uint16_t>(Settings.Wavelength, "Decay length");
    Image.DecaySamplingRatio = SamplingFreqToSamplingRatio(Settings.DecaySamplingFreq);
    Image.DecayGain = GainToDacLevel(TAmplificationDAC::adDecay, Settings.DecayGain);
    // Times are stored as multiples of 1/2000 after rounding. For example, 0.01 gives 20, and
    // GetDecayMeasSettingsFromBinaryMeasSettings divides by 2000.0 to get 0.01 back. A product
    // that rounds above 65535 throws.
    Image.XtalDriveTime = CheckedWord<std::uint16_t>(double(Round(Settings.XtalDriveTime * 2000)), "Drive time");
    Image.XtalDriveGain = GainToDacLevel(TAmplificationDAC::adDrive, Settings.XtalDriveGain);
    Image.MixFreq = FreqToDdsInt(Settings.MixFreq);
    Image.XtalDriveFreq = FreqToDdsInt(Settings.XtalDriveFreq);
    Image.XtalDrivePhase = Settings.DrivePhase;
    Image.MixPhase = Settings.MixPhase;
    Image.AfterDecayDelay =
        CheckedWord<std::uint16_t>(double(Round(Settings.AfterDecayDelay * 2000)), "After-decay delay");
    // XtalIndex is 0-based and the stored crystal number is 1-based. For example, index 0 is
    // stored as 1. A negative index leaves the image's crystal unchanged.
    if (Settings.XtalIndex >= 0)
        SetXtalIndexInSettings(Settings.XtalIndex + 1, Image);
}

// The reverse of ApplyDecayMeasSettingsToBinaryMeasSettings, field by field. Any field of Settings
// not listed here keeps its previous value.
void TKSeriesInstr::GetDecayMeasSettingsFromBinaryMeasSettings(const TBinaryMeasSettings& Image,
                                                               TDecayMeasSettings& Settings) {
    Settings.DecayAverage = Image.DecayAverage;
    Settings.DecayType = Image.DecayType;
    Settings.Wavelength = Image.DecayLength;
    Settings.DecaySamplingFreq = SamplingRatioToSamplingFreq(Image.DecaySamplingRatio);
    Settings.DecayGain = DacLevelToGain(Image.DecayGain, TAmplificationDAC::adDecay);
    Settings.XtalDriveGain = DacLevelToGain(Image.XtalDriveGain, TAmplificationDAC::adDrive);
    Settings.MixFreq = DdsIntToFreq(Image.MixFreq);
    Settings.XtalDriveFreq = DdsIntToFreq(Image.XtalDriveFreq);
    Settings.XtalDriveTime = Image.XtalDriveTime / 2000.0;
    Settings.AfterDecayDelay = Image.AfterDecayDelay / 2000.0;
    Settings.DrivePhase = Image.XtalDrivePhase;
    Settings.MixPhase = Image.MixPhase;
}

// Settings is adjusted in place, so the caller sees the values the hardware will get. The image is
// changed on a copy, so an ERangeError thrown halfway leaves FBinaryMeasSettings unchanged.
void TKSeriesInstr::UpdateMainBinaryMeasSettingsWithDecayMeasSettings(TDecayMeasSettings& Settings) {
    TSettingsGuard guard(*this);
    AdjustDecayMeasSettingsToHardware(Settings);
    TBinaryMeasSettings image = FBinaryMeasSettings;
    ApplyDecayMeasSettingsToBinaryMeasSettings(Settings, image);
    FBinaryMeasSettings = image;
}

// Trimmed byte by byte before the conversion: the blanks and controls are those of the ANSI text.
std::string TKSeriesInstr::InstrumentSerialNumber() {
    // A copy under the transaction lock: a connection may be reading the record anew.
    const TSerialNumberChars chars = ConfigEEPROM().Cnfg2().ucSNO_unit;
    // Trailing blanks, including NUL padding (NUL is <= ' '), are removed first. A leading scan
    // then skips blanks. For example, "  K12\0\0" becomes "K12".
    std::string text(chars.begin(), chars.end());
    const auto blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    return AnsiToUtf8(std::string_view(text).substr(first));
}

// ---- transactions --------------------------------------------------------------------------------

std::int32_t TKSeriesInstr::DoDownloadDecayMeasSettings(std::uint32_t& TransactionNumber,
                                                        const TDecayMeasSettings& Settings) {
    // The caller's transaction number is passed to the guard. The settings are copied because
    // adjustment modifies them.
    TTransactionGuard transaction(*this, TransactionNumber);
    TDecayMeasSettings adjusted = Settings;
    UpdateMainBinaryMeasSettingsWithDecayMeasSettings(adjusted);
    // The download is forced so that every field is sent, not only the changed ones.
    return DevDownloadMeasSettings(true);
}

// The image takes the item's settings inside the transaction: updated before it, another
// transaction's write-back could replace them and the decay would run with the previous item's.
void TKSeriesInstr::DoDecayMeasurement(std::int32_t& ErrorCode, std::uint32_t& TransactionNumber,
                                       TKRSeriesMeasData& Data, const TDecayMeasSettings& Settings) {
    TTransactionGuard transaction(*this, TransactionNumber);
    TDecayMeasSettings adjusted = Settings;
    UpdateMainBinaryMeasSettingsWithDecayMeasSettings(adjusted);
    // This code stays in place if the decay type below is neither 1 nor 2.
    ErrorCode = DecayNotEvaluated;
    const std::int32_t n = DoInstrComm(4, Data);
    if (n <= 0) {
        VtKInstrLog().Error("DoDecayMeasurement  DoInstrComm rc = {} ", n);
        ErrorCode = n;
        return;
    }
    Data.AcqTime = AcqTimer().Now();
    TBinaryMeasSettings downloaded;
    TDecayMeasSettings last = LastMeasSettings();
    {
        TSettingsGuard guard(*this);
        downloaded = FLastDownloadedBinaryMeasSettings;
    }
    // The expected sample count comes from the settings last downloaded, not from the current
    // image. Type 2 expects DecayLength samples. Type 1 expects DecayLength × DecayAverage, so
    // 1024 and 8 give 8192.
    std::int64_t expected = 0;
    if (downloaded.DecayType == 2)
        expected = downloaded.DecayLength;
    else if (downloaded.DecayType == 1)
        expected = std::int64_t(downloaded.DecayLength) * downloaded.DecayAverage;
    else
        return;
    if (n != expected) {
        ErrorCode = DecayWrongSampleCount;
        return;
    }
    // The last decay settings are updated only after the count matches.
    GetDecayMeasSettingsFromBinaryMeasSettings(downloaded, last);
    {
        TSettingsGuard guard(*this);
        FLastDecayMeasSettings = last;
    }
    ErrorCode = 1;
    MinMaxIndexOfRange(Data.DecayCurveY, Data.FirstGoodDecayPoint, Data.LastGoodDecayPoint, Data.MinDecayY,
                       Data.MaxDecayY, Data.MinDecayIndex, Data.MaxDecayIndex);
    const double limit = MaxDecayValue();
    // The test is negated, so a NaN extreme also counts as overflow.
    Data.Overflow = !(limit > std::abs(Data.MaxDecayY) && limit > std::abs(Data.MinDecayY));
}

// ---- parameter records ---------------------------------------------------------------------------

std::int32_t TKSeriesInstr::GetParametersFromEEPROM(TStringArray& Errors) {
    const std::int32_t result = ReadParametersFromEEPROM(Errors);
    // Any result other than 1 sets the capability to 0.
    SetChamberCapability(result);
    return result;
}

bool TKSeriesInstr::SetCalibParamsToEEPROM(TStringArray& Errors, bool IncludeConfigParamsToo) {
    return WriteCalibParamsToEEPROM(Errors, IncludeConfigParamsToo);
}

void TKSeriesInstr::SetChamberCapability(std::int32_t Result) {
    if (Result != 1) {
        FChamberCapability = 0;
        return;
    }
    const TInstrumentParConfig config = ConfigEEPROM();  // one consistent copy
    // Configuration records with minor version below 3 are taken as capability 4. Newer records
    // supply the family field.
    FChamberCapability = config.usMinor < 3 ? 4 : config.Cnfg2().usIntrumentFamily();
}

bool TKSeriesInstr::TemperatureSensorsOutOfBound(std::string& ErrorStr) {
    ErrorStr.clear();
    // The cooling block is checked only when every actual temperature is in bounds.
    if (TemperatureSensorOutOfBound(ActTemps(), "Actual", ErrorStr, 90, -10))
        return true;
    return TemperatureSensorOutOfBound(HtcBlockTemps(), "HTC cooling block", ErrorStr, 70, 0);
}

std::int32_t TKSeriesInstr::AdvSetSetTempDAC(std::uint16_t Word) {
    TTransactionGuard transaction(*this);
    SetDesiredSetTemperatureDacValue(Word);
    // The new set-temperature DAC word is sent with a forced download, within the same
    // transaction.
    return DevDownloadMeasSettings(true);
}

// ---- boot image and service ----------------------------------------------------------------------

std::string TKSeriesInstr::BootFileOrDefault(const std::string& FileName) {
    // FirmwareSetFile resolves the default boot file name. An explicit name is used as given.
    return FileName.empty() ? FirmwareSetFile(DefaultBootFile()) : FileName;
}

TBootFileVersion TKSeriesInstr::GetBootFileVersion(const std::string& FileName) {
    return TLinkDeviceOps::ReadBootFileVersion(BootFileOrDefault(FileName));
}

bool TKSeriesInstr::DownloadBootFileToEeprom(const std::string& FileName) {
    TTransactionGuard transaction(*this);
    // Only a positive link result counts as success.
    return LinkOps().WriteBootImage(BootFileOrDefault(FileName)) > 0;
}

std::uint32_t TKSeriesInstr::AdvKSeriesSpeedDecayMeasurement(std::int32_t Count, const TKRSeriesMeasData& Data) {
    // Result 1 goes on to time the decays. A negative result throws. Any other non-negative code
    // is returned in place of a time.
    const std::int32_t downloaded = DevDownloadMeasSettings(false);
    if (downloaded != 1) {
        if (downloaded < 0)
            throw ERangeError("Speed test: settings download failed with " + IntToStr(downloaded));
        return std::uint32_t(downloaded);
    }
    // The transaction is held across the whole loop. Data is const, so the decays are measured
    // into a copy.
    TTransactionGuard transaction(*this);
    TKRSeriesMeasData scratch = Data;
    const std::uint64_t start = TickCount64();
    for (std::int32_t i = 0; i < Count; ++i) {
        if (LinkOps().MeasureDecay(scratch) < 0)
            return SpeedTestFailed;
    }
    // The elapsed ticks are cut to 32 bits.
    return std::uint32_t(TickCount64() - start);
}

} // namespace pellion
