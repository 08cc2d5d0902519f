/*
 * Holds the state every instrument model shares and the locks around it. A settings lock guards
 * the measurement settings, limits, user filer and position trace. A read–write status lock guards
 * the status and the temperature averages. Each guard records its entry with TInstrLockOrder
 * before taking its lock. The constructor sets the limits, then the tables derived from them, then
 * the decay defaults taken from those tables. Initialize loads the library and sets the starting
 * settings; BeforeShutdown switches temperature control off when needed, unloads the library and
 * saves the user settings. Around these sit locked property accessors, firmware file lookup across
 * folders, a ring buffer of traced positions and message posting to a swappable handler.
 */
#include "acquisition/core/instrument/UVtKInstruments.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "common/UCmnUtilMessages.h"
#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace pellion {

namespace {

constexpr std::uint32_t SettingsLockWaitMs = 10000;

} // namespace

const TCmnLogFiler& VtKInstrLog() {
    static const TCmnLogFiler log("VtKInstr", 0x00008040);
    return log;
}

// ---- guards ---------------------------------------------------------------------------------

TKCommonInstr::TSettingsGuard::TSettingsGuard(TKCommonInstr& Instr)
    : FMark(&Instr, TInstrLockLevel::Settings), FLock(Instr.FSettingsLock) {
    // The order mark is taken in the initializer list, before this wait, so a wrong nesting raises
    // before the thread can block. The wait is bounded by SettingsLockWaitMs (10 s).
    EnterCSLockEx(&FLock, SettingsLockWaitMs);
}

// Leaves the lock in the destructor's body, before the mark's own destructor removes the order
// entry.
TKCommonInstr::TSettingsGuard::~TSettingsGuard() { FLock.Leave(); }

TKCommonInstr::TStatusReadGuard::TStatusReadGuard(TKCommonInstr& Instr)
    : FMark(&Instr, TInstrLockLevel::Status), FLock(Instr.FInstrStatusLock) {
    // Readers share the status; the temperature averages are built on this same lock.
    FLock.BeginRead();
}

TKCommonInstr::TStatusReadGuard::~TStatusReadGuard() { FLock.EndRead(); }

TKCommonInstr::TStatusWriteGuard::TStatusWriteGuard(TKCommonInstr& Instr)
    : FMark(&Instr, TInstrLockLevel::Status), FLock(Instr.FInstrStatusLock) {
    (void)FLock.BeginWrite();  // the writer replaces the whole status, whatever was read before
}

TKCommonInstr::TStatusWriteGuard::~TStatusWriteGuard() { FLock.EndWrite(); }

// ---- construction ---------------------------------------------------------------------------

// The plain state; Initialize does the steps that call overridden methods.
TKCommonInstr::TKCommonInstr(TLinkDeviceOps& LinkOps, ILinkEntrySource& Link) : FLinkOps(LinkOps), FLink(Link) {
    // The three trace arrays get their full size at once, so SetCurrentInstrPos indexes them
    // without growing them.
    FLastInstrPositions.assign(std::size_t(FLastInstrPosSize), 0);
    FtmpPositions.assign(std::size_t(FLastInstrPosSize), 0);
    FLastInstrTickCounts.assign(std::size_t(FLastInstrPosSize), 0);
    FSetTemps = std::make_unique<TSynchedRunningAverage>(FTempCount, FInstrStatusLock);
    // The averages share FInstrStatusLock with the status. The actual-temperature average spans 16
    // times as many values as the set and HTC ones.
    FActTemps = std::make_unique<TSynchedRunningAverage>(16 * FTempCount, FInstrStatusLock);
    FHtcBlockTemps = std::make_unique<TSynchedRunningAverage>(FTempCount, FInstrStatusLock);
    FBinaryMeasSettings.XtalRlySettlingTime = 5;
    // The order matters: the tables use DDSRefClock from the limits, and the decay defaults take
    // element 3 of each table.
    SetDefaultLimitsAndValues();
    BuildHardwareTables();
    SetDefaultLastDecayMeasSettings();
}

TKCommonInstr::~TKCommonInstr() = default;

void TKCommonInstr::Initialize() {
    SetEepromRecordVersions();
    LoadDLL();
    SetTemperatureControlOn(true);
    SetDesiredSetTemperature(23.0);
    {
        TSettingsGuard guard(*this);
        ApplyDecayMeasSettingsToBinaryMeasSettings(FLastDecayMeasSettings, FBinaryMeasSettings);
        // Set after the copy from the decay settings, so these two are 0 whatever the copy wrote.
        FBinaryMeasSettings.HtcMaxCurrent = 0;
        FBinaryMeasSettings.OverheatThreshold = 0;
    }
    FOptimalDecayGain = ActualXtalDriveGain(7.0);
    // Set last, so BeforeShutdown acts on the configuration only after a complete initialization.
    FInitialized = true;
}

void TKCommonInstr::SetDefaultLimitsAndValues() {
    TMainPcbLimitsAndValues& limits = FMainPcbLimitsAndValues;
    limits.DDSRefClock = 180000000.0;
    // 180 MHz / 2.5 gives 72 MHz as the highest DDS frequency.
    limits.DDSFreqMax = limits.DDSRefClock / 2.5;
    limits.DDSFreqMin = 0;
    limits.ADCClock = 1000000.0;
    limits.DecayDiscardTime = 4e-5;
    limits.DecayGainMax = 50;
    limits.DecayGainMin = 1;
    limits.DecayDacMax = 650;
    limits.DecayValueMax = 2047;
    limits.DriveGainMin = 0.2;
    limits.DriveGainMax = 20;
    limits.DriveDacMax = 550;
    limits.MixFreqOffsetMax = 85000;
    limits.MixFreqOffsetMin = 65000;
    limits.MaxAmpFreqOffset = 75000;
    limits.SetTempMin = 4.0;
    limits.SetTempMax = 65.0;
    limits.ExtraActTempAllowance = 2.0;
}

// Built from the clock at construction; a calibrated clock later does not rebuild them.
void TKCommonInstr::BuildHardwareTables() {
    FDecayAverages = {1, 2, 4, 8, 16, 32, 64};
    FDecayLengths.clear();
    // Sixteen lengths, from 256 to 4096 in steps of 256.
    for (std::int32_t k = 1; k <= 16; ++k)
        FDecayLengths.push_back(256 * k);
    FDecaySamplingFreqs.clear();
    // 180 MHz / 12 = 15 MHz, divided by 60 down to 1: k = 0 gives 250 kHz and k = 59 gives 15 MHz.
    // The table ascends, so its front and back are the minimum and maximum the getters report.
    for (std::int32_t k = 0; k < 60; ++k)
        FDecaySamplingFreqs.push_back(FMainPcbLimitsAndValues.DDSRefClock / 12 / (60 - k));
}

void TKCommonInstr::SetDefaultLastDecayMeasSettings() {
    TDecayMeasSettings& s = FLastDecayMeasSettings;
    s.XtalIndex = 1;
    s.DecayAverage = 1;
    s.PointAverage = 0;
    s.DecayType = 2;
    // Element 3 gives a length of 1024 and a sampling frequency of 15 MHz / 57, about 263 kHz.
    s.Wavelength = FDecayLengths[3];
    s.DecaySamplingFreq = FDecaySamplingFreqs[3];
    s.DecayGain = 5.0;
    s.XtalDriveGain = 0.5;
    s.XtalDriveFreq = 4950000;
    s.XtalSweepFreqStep = 0;
    s.XtalDriveTime = 0.004;
    s.AfterDecayDelay = 0.004;
    s.MixFreq = 4850000;
    s.MixPhase = 0;
    s.DrivePhase = 0;
}

// ---- shutdown -------------------------------------------------------------------------------

static bool NoValidConfiguration(const TInstrumentParConfig& Config) {
    const TParConfigUnitIds ids = Config.Cnfg2();
    // Invalid only when labelled minor 0 and either the unit minor or the main board minor in the
    // unit-ID view is 0.
    return Config.usMinor == 0 && (ids.usUnitMinor == 0 || ids.usMbrdMinor == 0);
}

// Without a valid configuration the chamber may be heating with nothing to tell it otherwise;
// the final settings go down while the locks and the filer still exist.
void TKCommonInstr::BeforeShutdown() {
    // Errors of this step are logged, not passed on, so UnloadDLL and the settings write still
    // run.
    try {
        if (FInitialized && NoValidConfiguration(FConfigEEPROM)) {
            SetTemperatureControlOn(false);
            std::uint32_t transaction = 0;
            const std::int32_t result = DoDownloadDecayMeasSettings(transaction, LastMeasSettings());
            // Any result other than 1 is logged as a failure of the download.
            if (result != 1)
                VtKInstrLog().Error("Switching temperature control off at shutdown gave {}", result);
        }
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "Switching temperature control off at shutdown");
    }
    UnloadDLL();
    try {
        // The filer is written and dropped under the settings guard, the same guard
        // AddUserInstrumentSettingsToFiler and DoAddUserVariables hold while they use it.
        TSettingsGuard guard(*this);
        if (FUserSettingsFiler)
            FUserSettingsFiler->WriteToReg();
        FUserSettingsFiler.reset();
    } catch (const std::exception& E) {
        VtKInstrLog().Exception(E, "Writing the instrument's user settings");
    }
}

// ---- properties -----------------------------------------------------------------------------

TBinaryMeasSettings TKCommonInstr::BinaryMeasSettings() {
    // Returns a copy taken under the guard; later changes do not reach the caller. The other
    // property getters work the same way.
    TSettingsGuard guard(*this);
    return FBinaryMeasSettings;
}

void TKCommonInstr::SetBinaryMeasSettings(const TBinaryMeasSettings& Value) {
    TSettingsGuard guard(*this);
    FBinaryMeasSettings = Value;
}

TMainPcbLimitsAndValues TKCommonInstr::InstrSettings() {
    TSettingsGuard guard(*this);
    return FMainPcbLimitsAndValues;
}

void TKCommonInstr::SetInstrSettings(const TMainPcbLimitsAndValues& Value) {
    TSettingsGuard guard(*this);
    FMainPcbLimitsAndValues = Value;
}

TDecayMeasSettings TKCommonInstr::LastMeasSettings() {
    TSettingsGuard guard(*this);
    return FLastDecayMeasSettings;
}

TInstrumentStatus TKCommonInstr::InstrStatus() {
    TStatusReadGuard guard(*this);
    return FInstrStatus;
}

std::int32_t TKCommonInstr::XtalIndex() {
    TSettingsGuard guard(*this);
    return GetXtalIndexFromSettings(FBinaryMeasSettings);
}

void TKCommonInstr::SetXtalIndex(std::int32_t Value) {
    TSettingsGuard guard(*this);
    SetXtalIndexInSettings(Value, FBinaryMeasSettings);
}

std::uint8_t TKCommonInstr::XtalRlySettlingTime() {
    TSettingsGuard guard(*this);
    return FBinaryMeasSettings.XtalRlySettlingTime;
}

std::uint16_t TKCommonInstr::DesiredSetTemperatureDacValue() {
    TSettingsGuard guard(*this);
    return FBinaryMeasSettings.SetTemperature;
}

void TKCommonInstr::SetDesiredSetTemperatureDacValue(std::uint16_t Value) {
    TSettingsGuard guard(*this);
    FBinaryMeasSettings.SetTemperature = Value;
}

void TKCommonInstr::SetDesiredSetTemperature(double Celsius) {
    SetDesiredSetTemperatureDacValue(CelsiusToSetWord(Celsius));
}

// Reads the stored DAC word and converts it back, so it gives the temperature that word stands for
// rather than the value last passed to SetDesiredSetTemperature.
double TKCommonInstr::GetDesiredSetTemperature() { return TsetWordToCelsius(DesiredSetTemperatureDacValue()); }

void TKCommonInstr::SetTemperatureControlOn(bool Value) {
    TSettingsGuard guard(*this);
    FBinaryMeasSettings.TemperatureControlOn = Value;
}

bool TKCommonInstr::GetTemperatureControlOn() {
    TSettingsGuard guard(*this);
    return FBinaryMeasSettings.TemperatureControlOn;
}

// These read the tables without a lock. In this code only BuildHardwareTables, at construction,
// fills them, and each is non-empty afterwards.
std::int32_t TKCommonInstr::GetDecayAverageMax() { return FDecayAverages.back(); }
std::int32_t TKCommonInstr::GetDecayLengthIndexMax() { return std::int32_t(FDecayLengths.size()) - 1; }
std::int32_t TKCommonInstr::GetDecayLengthMax() { return FDecayLengths.back(); }
std::int32_t TKCommonInstr::GetDecaySamplingFreqIndexMax() { return std::int32_t(FDecaySamplingFreqs.size()) - 1; }
double TKCommonInstr::GetDecaySamplingFreqMax() { return FDecaySamplingFreqs.back(); }
double TKCommonInstr::GetDecaySamplingFreqMin() { return FDecaySamplingFreqs.front(); }

bool TKCommonInstr::GetDeviceWasConnectedCold() { return DeviceWasConnectedColdFlag.load(); }
void TKCommonInstr::SetDeviceWasConnectedCold(bool Value) { DeviceWasConnectedColdFlag = Value; }
bool TKCommonInstr::ConnectedDeviceHasImproperBootware() const { return ConnectedDeviceHasImproperBootwareFlag.load(); }

std::int32_t TKCommonInstr::GetConnectedChamberModel() {
    // Each call reads the model and version again; a caller that needs both can call
    // GetChamberModelAndVersion once.
    std::int32_t model = 0, version = 0;
    GetChamberModelAndVersion(model, version);
    return model;
}

std::int32_t TKCommonInstr::GetConnectedChamberVersion() {
    std::int32_t model = 0, version = 0;
    GetChamberModelAndVersion(model, version);
    return version;
}

// Outside the package's files: dpkg never owns, replaces or removes what lies there.
constexpr const char* DefaultFirmwareSetFolder = "/usr/local/lib/pellion/firmware";

TStringArray TKCommonInstr::FirmwareSetFolders() {
    const char* named = std::getenv("PELLION_FIRMWARE_FOLDER");
    // PELLION_FIRMWARE_FOLDER, when set and not empty, takes the place of the default folder. The
    // program's own folder comes second when its path is known.
    TStringArray folders{named && *named ? std::string(named) : std::string(DefaultFirmwareSetFolder)};
    const std::string program = GetExePath();
    if (!program.empty())
        folders.push_back(std::filesystem::path(program).parent_path().string());
    return folders;
}

std::string TKCommonInstr::FirmwareSetFile(const std::string& Name) {
    const TStringArray folders = FirmwareSetFolders();
    for (const std::string& folder : folders) {
        const std::filesystem::path file = std::filesystem::path(folder) / Name;
        // The error_code overload makes a path that cannot be examined count as missing instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error))
            return file.string();
    }
    // When no folder holds the file, the path in the first folder is returned even though it does
    // not exist, so the answer is never empty.
    return (std::filesystem::path(folders.front()) / Name).string();
}

std::string TKCommonInstr::FirmwareFileMissingText(const std::string& Name) {
    std::string searched;
    // Joins the folders with ", " in search order.
    for (const std::string& folder : FirmwareSetFolders())
        searched += (searched.empty() ? "" : ", ") + folder;
    return "Could not find firmware file. Make sure the file \"" + Name +
           "\" is in the Pellion application folder. Folders searched: " + searched + ".";
}

// Both go through InstrStatus, so each copies the whole status under the read lock.
std::uint16_t TKCommonInstr::GetMeasuredActTempDac() { return InstrStatus().AD_ReadActTemp; }
std::uint16_t TKCommonInstr::GetMeasuredSetTempDac() { return InstrStatus().AD_ReadSetTemp; }

void TKCommonInstr::SetMessageHandler(TargetRef Value) {
    std::lock_guard<std::mutex> guard(FMessageHandlerLock);
    FMessageHandler = std::move(Value);
}

std::int32_t TKCommonInstr::GetParametersFromEEPROM(TStringArray& Errors) {
    // This version only adds a message and answers 0; it reads no EEPROM.
    Errors.push_back("Not implemented instrument version for GetCalibrationParameters");
    return 0;
}

bool TKCommonInstr::SetCalibParamsToEEPROM(TStringArray& Errors, bool) {
    Errors.push_back("Not implemented instrument version for SetCalibrationParameters");
    return false;
}

// A model without a boot memory has nothing to write and nothing failed.
bool TKCommonInstr::DownloadBootFileToEeprom(const std::string&) { return true; }

// ---- limits and user settings ---------------------------------------------------------------

void TKCommonInstr::TemporarilyChangeSetTempLimits(double NewSetTempMin, double NewSetTempMax,
                                                   double NewExtraActTempAllowance) {
    TSettingsGuard guard(*this);
    FMainPcbLimitsAndValues.SetTempMin = NewSetTempMin;
    FMainPcbLimitsAndValues.SetTempMax = NewSetTempMax;
    FMainPcbLimitsAndValues.ExtraActTempAllowance = NewExtraActTempAllowance;
}

// These are the same values SetDefaultLimitsAndValues sets.
void TKCommonInstr::SetDefaultTempLimits() { TemporarilyChangeSetTempLimits(4.0, 65.0, 2.0); }

void TKCommonInstr::AddUserInstrumentSettingsToFiler(const std::string& RegPath, const std::string& RegSection) {
    TSettingsGuard guard(*this);
    // Replaces any earlier filer. The registry read comes after DoAddUserVariables so that the
    // registered fields receive the stored values.
    FUserSettingsFiler = std::make_unique<TVariablesFiler>();
    FUserSettingsFiler->SetRegistryPath(RegPath);
    // Takes the settings guard again on this thread; the order check allows the same level to be
    // re-entered.
    DoAddUserVariables(RegSection);
    FUserSettingsFiler->ReadFromReg();
}

void TKCommonInstr::DoAddUserVariables(const std::string& RegSection) {
    TSettingsGuard guard(*this);
    // Binds the field itself, so ReadFromReg writes into FBinaryMeasSettings.SetTemperature, and
    // WriteToReg at shutdown saves its value at that time.
    if (FUserSettingsFiler)
        FUserSettingsFiler->GetVariableList(RegSection)
            .AddVariable(FBinaryMeasSettings.SetTemperature, "DesiredSetTemperatureDacValue");
}

// ---- position trace -------------------------------------------------------------------------

void TKCommonInstr::SetCurrentInstrPos(std::int32_t Position) {
    try {
        TSettingsGuard guard(*this);
        // Advances before writing, so LastInstrPosIndex names the slot written last. After slot
        // FLastInstrPosSize − 1 it wraps to 0.
        ++FLastInstrPosCounter;
        if (FLastInstrPosCounter >= FLastInstrPosSize)
            FLastInstrPosCounter = 0;
        FLastInstrPositions[std::size_t(FLastInstrPosCounter)] = Position;
        FLastInstrTickCounts[std::size_t(FLastInstrPosCounter)] = FAcqTimer.ElapsedMilliseconds();
    } catch (const std::exception& E) {
        // Logged, not passed on, so tracing a position never makes the caller fail.
        VtKInstrLog().Exception(E, "SetCurrentInstrPos {}", Position);
    }
}

TIntArray TKCommonInstr::LastInstrPos() {
    TSettingsGuard guard(*this);
    return FLastInstrPositions;
}

std::vector<std::int64_t> TKCommonInstr::LastInstrTickCounts() {
    TSettingsGuard guard(*this);
    return FLastInstrTickCounts;
}

std::int32_t TKCommonInstr::LastInstrPosIndex() {
    TSettingsGuard guard(*this);
    return FLastInstrPosCounter;
}

// ---- posts ----------------------------------------------------------------------------------

void TKCommonInstr::PostInstrMessage(std::uint32_t Message, WPARAM WParam, LPARAM LParam) {
    // The handler is copied under its mutex and posted to outside it, so a slow post does not hold
    // up SetMessageHandler.
    TargetRef handler;
    {
        std::lock_guard<std::mutex> guard(FMessageHandlerLock);
        handler = FMessageHandler;
    }
    if (Message == WM_INSTRUMENT_DEBUG && !SendDebugMessages())
        return;
    try {
        (void)SafePostMessage(handler, Message, WParam, LParam);
    } catch (const std::exception& E) {
        // A failing debug post is not logged, but it is rethrown like any other.
        if (Message != WM_INSTRUMENT_DEBUG)
            VtKInstrLog().Exception(E, "Could not send message {}", Message);
        throw;
    }
}

} // namespace pellion
