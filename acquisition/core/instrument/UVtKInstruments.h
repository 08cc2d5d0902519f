#pragma once
// The instrument object (TKCommonInstr): what the program knows about the connected instrument
// (the settings image that is downloaded, the main-board limits and hardware tables, the last
// status, the parameter records, running averages of the chamber temperatures), the
// conversions between engineering units and device words, and connecting, aborting,
// resetting and shutting down. The real and simulated instruments derive from it.
// Life in two phases: MakeInstrument<T>() constructs and then runs Initialize(), the steps that
// call overridden methods; TDevicePtr's Shutdown switches heating off, stores the user
// settings and disconnects before the object is destroyed.
// Thread-safe: the locks nest transaction -> status -> settings (checked in debug builds).

#include "acquisition/core/instrument/UCaptureItemMeasurement.h"
#include "acquisition/core/instrument/UCustomInstr.h"
#include "acquisition/core/UInstrTypes.h"
#include "acquisition/core/instrument/UVtKInstrLocks.h"
#include "common/UCmnStatistics.h"
#include "common/UCmnUtil.h"
#include "common/ULogFiler.h"
#include "common/USettingsFiler.h"
#include "platform/Messages.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace pellion {

// The instrument's debug message; WParam tells what happened, LParam 0 or the lock count.
constexpr std::uint32_t WM_INSTRUMENT_DEBUG = 0x86D6;
constexpr WPARAM idmAbortDone = 105;
constexpr WPARAM idmAbortFailed = 106;
constexpr WPARAM idmAbortRequested = 108;
constexpr WPARAM idmTransactionLockWaited = 109;

// The temperature message: WParam 0 when temperature control was switched off because the
// chamber left its range, 3 when the temperature controller's current limit is being reduced.
constexpr std::uint32_t WM_TEMPERATURE_EVENT = 0x8659;
constexpr WPARAM tmeTempControlSwitchedOff = 0;
constexpr WPARAM tmeHtcCurrentReduced = 3;

// What the temperature readings give while there is none (and below hardware version 3).
constexpr double NoTemperatureValue = -99;

// What the measurement and parameter operations give back.
constexpr std::int32_t ResultSuccess = 1;
constexpr std::int32_t ResultNoDevice = 0;
constexpr std::int32_t ResultDeviceLost = -10;
constexpr std::int32_t ResultInternalError = -19;
constexpr std::int32_t ResultEmptyMemory = -21;
constexpr std::int32_t ResultIllegalFormat = -22;
constexpr std::int32_t ResultUnknown = -25;
constexpr std::int32_t ResultNotImplemented = -27;
constexpr std::int32_t ResultDllNotLoaded = -28;

// Positions of the trace ring that carry a meaning.
constexpr std::int32_t ipAcquireTransactionLock = 32;
constexpr std::int32_t ipReleaseTransactionLock = 33;
constexpr std::int32_t ipWaitingForHolderOffset = 9000;

// AbortPendingMeasurement's result when the transaction stayed stuck.
constexpr std::int32_t AbortStuckResult = -30;

// Thermistor conversions of the chamber (ohm <-> degrees Celsius).
using TThermistorCallBack = std::function<double(double)>;

// The "VtKInstr" log of the instrument classes.
const TCmnLogFiler& VtKInstrLog();

class ILinkEntrySource;
class TLinkDeviceOps;
struct TBootFileVersion;

class TKCommonInstr : public TCustomInstrument {
public:
    // The device operations and the entry table they run on: the program's own, or fakes in
    // tests. Both outlive the instrument.
    TKCommonInstr(TLinkDeviceOps& LinkOps, ILinkEntrySource& Link);
    ~TKCommonInstr() override;

    // Second phase of construction: record versions, binding, temperature defaults, the
    // settings image of the default measurement. EInstrumentError when binding fails.
    virtual void Initialize();

    // ---- properties --------------------------------------------------------------------
    std::int32_t InstrumentFamily() { return GetInstrumentFamily(); }
    std::string DefaultBootFile() { return GetDefaultBootFile(); }
    std::string DefaultFirmwareFile() { return GetDefaultFirmwareFile(); }
    // The folders searched for a file of the instrument's firmware set (firmware, loader, boot
    // image), in order: the firmware folder an administrator fills, outside every file of the
    // package (PELLION_FIRMWARE_FOLDER names another), then the program's own folder, where a
    // build tree keeps its set.
    static TStringArray FirmwareSetFolders();
    // The file in the first of those folders that holds it; in the first folder when none does.
    static std::string FirmwareSetFile(const std::string& Name);
    // The error of a connection that found no firmware file, with the folders searched.
    static std::string FirmwareFileMissingText(const std::string& Name);
    bool DllLoaded() const { return FDllLoaded.load(); }
    bool DeviceWasConnectedCold() { return GetDeviceWasConnectedCold(); }
    void SetDeviceWasConnectedCold(bool Value);
    bool ConnectedDeviceHasImproperBootware() const;
    TBinaryMeasSettings BinaryMeasSettings();
    void SetBinaryMeasSettings(const TBinaryMeasSettings& Value);
    std::int32_t MinGoodPointsCount() const { return FMinGoodPointsCount.load(); }
    void SetMinGoodPointsCount(std::int32_t Value) { FMinGoodPointsCount = Value; }
    TMainPcbLimitsAndValues InstrSettings();
    void SetInstrSettings(const TMainPcbLimitsAndValues& Value);
    TDecayMeasSettings LastMeasSettings();
    TInstrumentStatus InstrStatus();
    std::int32_t MaxDecayValue() { return InstrSettings().DecayValueMax; }
    double DecayGainMin() { return InstrSettings().DecayGainMin; }
    double DecayGainMax() { return InstrSettings().DecayGainMax; }
    double DDSFreqMin() { return InstrSettings().DDSFreqMin; }
    double DDSFreqMax() { return InstrSettings().DDSFreqMax; }
    double DriveGainMin() { return InstrSettings().DriveGainMin; }
    double DriveGainMax() { return InstrSettings().DriveGainMax; }
    double MixFreqOffsetMax() { return InstrSettings().MixFreqOffsetMax; }
    double MixFreqOffsetMin() { return InstrSettings().MixFreqOffsetMin; }
    double MaxAmpFreqOffset() { return InstrSettings().MaxAmpFreqOffset; }
    double DecayDiscardTime() { return InstrSettings().DecayDiscardTime; }
    double SetTemperatureMax() { return InstrSettings().SetTempMax; }
    double SetTemperatureMin() { return InstrSettings().SetTempMin; }
    double ExtraActTempAllowance() { return InstrSettings().ExtraActTempAllowance; }
    std::uint16_t DacMax() const { return FDacMax; }
    double TempSensorCurrent() const { return FTempSensorCurrent; }
    const TIntArray& DecayAverages() const { return FDecayAverages; }
    const TIntArray& DecayLengths() const { return FDecayLengths; }
    const TDoubleArray& DecaySamplingFreqs() const { return FDecaySamplingFreqs; }
    std::int32_t DecayAverageMax() { return GetDecayAverageMax(); }
    std::int32_t DecayLengthIndexMax() { return GetDecayLengthIndexMax(); }
    std::int32_t DecayLengthMax() { return GetDecayLengthMax(); }
    std::int32_t DecaySamplingFreqIndexMax() { return GetDecaySamplingFreqIndexMax(); }
    double DecaySamplingFreqMin() { return GetDecaySamplingFreqMin(); }
    double DecaySamplingFreqMax() { return GetDecaySamplingFreqMax(); }
    std::int32_t XtalIndex();
    void SetXtalIndex(std::int32_t Value);
    std::uint8_t XtalRlySettlingTime();
    std::uint16_t DesiredSetTemperatureDacValue();
    void SetDesiredSetTemperatureDacValue(std::uint16_t Value);
    bool TemperatureControlOn() { return GetTemperatureControlOn(); }
    bool HtcOverheated() const { return FHtcOverheated.load(); }
    std::int32_t ConnectedChamberModel() { return GetConnectedChamberModel(); }
    std::int32_t ConnectedChamberVersion() { return GetConnectedChamberVersion(); }
    bool UseUserDefinedChamber() const { return FUseUserDefinedChamber; }
    void SetUseUserDefinedChamber(bool Value) { FUseUserDefinedChamber = Value; }
    std::int32_t UserDefinedChamberModel() const { return FUserDefinedChamberModel; }
    void SetUserDefinedChamberModel(std::int32_t Value) { FUserDefinedChamberModel = Value; }
    bool SendDebugMessages() const { return FSendDebugMessages.load(); }
    void SetSendDebugMessages(bool Value) { FSendDebugMessages = Value; }
    TVariablesFiler* Filer() const { return FUserSettingsFiler.get(); }
    THighPerformanceStopWatch& AcqTimer() { return FAcqTimer; }
    // Copies taken under the transaction lock: a connection may be reading the records anew.
    TInstrumentParConfig ConfigEEPROM();
    TInstrumentParCalibrate CalibrateEEPROM();
    TInstrumentParStatistic StatisticsEEPROM();
    TInstrumentParPrivate PrivateEEPROM();
    TInstrumentParBootstat BootstatEEPROM();
    const TThermistorCallBack& OnGetCelsiusToThermistorResistance() const { return FOnGetCelsiusToThermistorResistance; }
    void SetOnGetCelsiusToThermistorResistance(TThermistorCallBack Value) { FOnGetCelsiusToThermistorResistance = std::move(Value); }
    const TThermistorCallBack& OnGetThermistorResistanceToCelsius() const { return FOnGetThermistorResistanceToCelsius; }
    void SetOnGetThermistorResistanceToCelsius(TThermistorCallBack Value) { FOnGetThermistorResistanceToCelsius = std::move(Value); }
    TSynchedRunningAverage& SetTemps() { return *FSetTemps; }
    TSynchedRunningAverage& ActTemps() { return *FActTemps; }
    TSynchedRunningAverage& HtcBlockTemps() { return *FHtcBlockTemps; }

    // Window that receives the instrument's messages; a window that is gone loses them.
    void SetMessageHandler(TargetRef Value);

    // ---- position trace ----------------------------------------------------------------
    void SetCurrentInstrPos(std::int32_t Position);
    TIntArray LastInstrPos();
    std::vector<std::int64_t> LastInstrTickCounts();
    std::int32_t LastInstrPosIndex();
    std::int32_t LastInstrPosSize() const { return FLastInstrPosSize; }

    // ---- conversions between engineering units and device words ------------------------
    // EInstrumentError for a negative frequency and for a DDS clock that is NaN, zero or negative.
    std::uint32_t FreqToDdsInt(double Hz);
    double DdsIntToFreq(std::uint32_t Word);
    virtual double ActualDDSFrequency(double Hz);
    std::uint16_t GainToDacLevel(TAmplificationDAC Amplifier, double Gain);
    double DacLevelToGain(std::uint16_t Level, TAmplificationDAC Amplifier);
    virtual double ActualXtalDriveGain(double Gain);
    virtual double ActualDecayGain(double Gain);
    // EInstrumentError for a frequency of 0 or below, a ratio beyond a 16-bit word and a DDS
    // clock that is NaN, zero or negative.
    std::uint16_t SamplingFreqToSamplingRatio(double Hz);
    double SamplingRatioToSamplingFreq(std::uint16_t Ratio);  // EInstrumentError for ratio 0
    double TotalGainMax();
    double TotalGainMin();
    double TotalSignalGain(const TDecayMeasSettings& Settings);
    std::int32_t FirstGoodDecayIndex(double SamplingHz);
    static double EstimateOvertoneFrequency(std::int32_t Overtone, double F0, double GoldThickness);
    virtual void GetTrueDriveAndNewMixFreq(TDecayMeasSettings& Settings);

    // ---- temperature limits and user settings -------------------------------------------
    void TemporarilyChangeSetTempLimits(double NewSetTempMin, double NewSetTempMax, double NewExtraActTempAllowance);
    virtual void SetDefaultTempLimits();
    void AddUserInstrumentSettingsToFiler(const std::string& RegPath, const std::string& RegSection);

    // ---- virtual operations -------------------------------------------------------------
    using TCustomInstrument::Connect;
    std::int32_t Connect() override;
    virtual void SetDesiredSetTemperature(double Celsius);
    virtual double GetDesiredSetTemperature();
    virtual void SetTemperatureControlOn(bool Value);
    virtual bool GetTemperatureControlOn();
    virtual std::int32_t GetDecayAverageMax();
    virtual std::int32_t GetDecayLengthIndexMax();
    virtual std::int32_t GetDecayLengthMax();
    virtual std::int32_t GetDecaySamplingFreqIndexMax();
    virtual double GetDecaySamplingFreqMax();
    virtual double GetDecaySamplingFreqMin();
    virtual std::int32_t GetInstrumentFamily() = 0;
    virtual std::string GetDefaultBootFile() = 0;
    virtual std::string GetDefaultFirmwareFile() = 0;
    virtual void SetXtalIndexInSettings(std::int32_t Number, TBinaryMeasSettings& Settings) = 0;
    virtual std::int32_t GetXtalIndexFromSettings(const TBinaryMeasSettings& Settings) = 0;
    virtual bool GetDeviceWasConnectedCold();
    virtual void SetEepromRecordVersions() = 0;
    virtual std::uint16_t GetMeasuredActTempDac();
    virtual std::uint16_t GetMeasuredSetTempDac();
    // The chamber attached now: its model code and version (-1 for a user-defined chamber).
    virtual void GetChamberModelAndVersion(std::int32_t& Model, std::int32_t& Version) = 0;
    virtual std::int32_t GetConnectedChamberModel();
    virtual std::int32_t GetConnectedChamberVersion();
    virtual std::int32_t DevDownloadMeasSettings(bool Force) = 0;
    virtual std::int32_t DevSelectXtal(bool Force) = 0;
    virtual void ApplyDecayMeasSettingsToBinaryMeasSettings(const TDecayMeasSettings& Settings,
                                                            TBinaryMeasSettings& Image) = 0;
    // XtalIndex, PointAverage and XtalSweepFreqStep of Settings are left as they are.
    virtual void GetDecayMeasSettingsFromBinaryMeasSettings(const TBinaryMeasSettings& Image,
                                                            TDecayMeasSettings& Settings) = 0;
    virtual bool WithinFreqLimits(double Hz) = 0;
    virtual void DoAddUserVariables(const std::string& RegSection);
    virtual std::string InstrumentSerialNumber() = 0;
    virtual std::int32_t DoDownloadDecayMeasSettings(std::uint32_t& TransactionNumber,
                                                     const TDecayMeasSettings& Settings) = 0;
    virtual std::int32_t AbortPendingMeasurement();
    virtual bool Busy();
    virtual void ForceNotBusy();
    // Busy, or a holder that ForceNotBusy abandoned is still inside the device.
    bool TransactionLockTaken();
    virtual std::int32_t GetParametersFromEEPROM(TStringArray& Errors);
    virtual bool SetCalibParamsToEEPROM(TStringArray& Errors, bool IncludeConfigParamsToo);
    virtual bool DownloadBootFileToEeprom(const std::string& FileName);  // true: the image went in
    // True, with the sensor's name in ErrorStr, when a chamber temperature sensor reads beyond
    // what it can measure.
    virtual bool TemperatureSensorsOutOfBound(std::string& ErrorStr) = 0;
    virtual void LoadDLL();
    virtual void UnloadDLL();
    virtual std::int32_t Reset();

    // ---- status and temperatures (UVtKInstrumentsStatus.cpp) -------------------------------
    // Keeps a status block, feeds the running averages, switches temperature control off out
    // of range and adapts the temperature controller's limits. From the measuring thread.
    void SetInstrStatus(const TInstrumentStatus& Status);
    // The set-temperature word downloaded to the instrument <-> degrees Celsius, through the
    // calibrated chain of the monitor converters.
    virtual std::uint16_t CelsiusToSetWord(double Celsius);
    virtual double TsetWordToCelsius(std::uint16_t Word);
    double HTC_MonitorTactValueToCelsius(double Value);
    double HTC_RawMonitorTsetValueToCelsius(double Value);
    double HTC3000Temperature();
    double HtcPcbTemperature();
    virtual double MeanHTC3000Temperature();
    bool TempCntrlrTempsOutsideRange();
    static bool TemperatureSensorOutOfBound(const TRunningAverage& Average, const std::string& Name,
                                           std::string& ErrorStr, double MaxT, double MinT);
    void AddTemperaturesToStrings(TStringArray& List);
    virtual bool LimitedPortSpeed();
    std::string LimitedPortSpeedMessage();
    float HtcSupplyVoltage();
    void SetHtcSupplyVoltage(float Value);
    void SetAddNoiseToSetTemp(bool Value);
    // The temperature controller's 50 kOhm digital potentiometers (255 steps).
    static double HtcMaxCurrentByteToAmp(std::uint8_t Value);
    static std::uint8_t HtcMaxCurrentAmpToByte(double Ampere);
    static double HTCOverheatedThresholdByteToCelsius(std::uint8_t Value);
    static std::uint8_t HTCOverheatedThresholdCelsiusToByte(double Celsius);

    // ---- measurement flow (UVtKInstrumentsMeasurement.cpp) ------------------------------------
    // Executes one item under the transaction lock; true when its ErrorCode is 1. Every command
    // of the capture threads reaches the device through here.
    virtual bool MeasureCaptureItem(TCaptureItemMeasurement& Item);
    // Command 2 (status), 3 (status with the SPI exchange) or 4 (decay); the device's result.
    std::int32_t DoInstrComm(std::int32_t Command, TKRSeriesMeasData& Data);
    virtual std::int32_t DoUpdateInstrStatus();
    virtual std::int32_t DoUpdateInstrStatusAndSpiStatus();
    std::int32_t UpdateInstrStatus(std::uint32_t& TransactionNumber);
    std::int32_t UpdateInstrStatusAndSpiStatus(std::uint32_t& TransactionNumber);
    void DoDecayMeasurement(TCaptureItemMeasurement& Item);
    virtual void DoDecayMeasurement(std::int32_t& ErrorCode, std::uint32_t& TransactionNumber,
                                    TKRSeriesMeasData& Data, const TDecayMeasSettings& Settings) = 0;
    // Sizes the sample arrays; ESettingsError for an unknown decay type, EAssertionFailed for
    // a raw transfer beyond 4096 samples.
    void PrepareMeasData(TKRSeriesMeasData& Data, TDecayMeasSettings& Settings, bool CheckAndAdjustAlso);
    void AdjustDecayMeasSettingsToHardware(TDecayMeasSettings& Settings);
    static std::int32_t GetDecayMeasurementTime(const TDecayMeasSettings& Settings);  // ms
    void CalcOptimalDecayAndDriveGains(double& DecayGain, double& DriveGain, double TotalGain);
    // The diagnostic trace of a failed item; never raises.
    void SetErrorPositionTrace(TCaptureItemMeasurement& Item);
    virtual void DLL_Position(std::int32_t& TracePos, std::int32_t& DecayPos, std::int32_t& HWLibPos);
    // Model-specific device operations.
    virtual std::int32_t DevUpdateSettingsAndStatus(bool WithSpi) = 0;
    virtual std::int32_t DevGetDecay(TKRSeriesMeasData& Data) = 0;
    virtual std::int32_t DevReadStatus(TInstrumentStatus& Status) = 0;
    virtual std::int32_t DevGetLastStatus(TInstrumentStatus& Status) = 0;

    // ---- parameter records (UVtKInstrumentsParams.cpp) ---------------------------------------
    // The bodies are those of the instruments that keep their records in I2C memories; the
    // simulated instrument overrides them. Errors are texts added to the caller's list.
    void GetEepromParameters(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                             TInstrumentParStatistic& Stat, TInstrumentParPrivate& Priv,
                             TInstrumentParBootstat& Boot);
    void SetEepromParameters(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                             const TInstrumentParBootstat& Boot, const TInstrumentParPrivate& Priv,
                             const TInstrumentParStatistic& Stat);
    virtual void SetEepromParameters();
    // Takes the two records in and derives the main-board limits and temperature polynomials.
    virtual void SetConfigAndCalibParams(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib);
    virtual bool CheckConfigAndCalibParams(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                           bool& NeedUpdate, TStringArray& Errors);
    bool CheckConfigAndCalibParams(TStringArray& Errors, bool& NeedUpdate);
    bool EepromParamsDuplicated();
    virtual bool EepromParamsDuplicated(const TInstrumentParConfig& Config);
    virtual void SetConfigParamsDuplicated(bool Value);
    virtual bool DuplicateEepromParams();
    virtual bool GetNCheckParamsFromDataEeprom(TStringArray& Errors);
    virtual bool LoadEEPROMParametersFromFile(const std::string& FileName, TStringArray& Errors);
    virtual bool UpdateConfigAndCalibParamsToLatestVersion(bool OnlyUnassistedUpdate);
    void SaveCurrentEEPROMParametersToFile(const std::string& FileName);
    bool CheckStatsParams(TStringArray& Errors);
    // The boot image in the instrument and in the default boot file; a newer file, or none in
    // the instrument, is offered until dismissed for this connection.
    virtual TBootFileVersion GetEepromBootVersion();
    virtual TBootFileVersion GetBootFileVersion(const std::string& FileName);
    bool NewBootFileVersionAvailable(TBootFileVersion& Current, TBootFileVersion& New);
    void DismissCheckForNewBootFileVersion();
    // 0 no chamber information (the records could not be read), 1 an entry-model instrument.
    virtual std::int32_t GetChamberCapability() { return 0; }

    // ---- transactions --------------------------------------------------------------------
    void AcquireTransactionLock();
    void AcquireTransactionLock(std::uint32_t& TransactionNumber);
    void ReleaseTransactionLock();
    std::uint32_t TransactionLockCount() const { return FTransactionLockCount.load(); }

    // Posts to the message handler; the debug message only while SendDebugMessages is on.
    void PostInstrMessage(std::uint32_t Message, WPARAM WParam, LPARAM LParam);

    // The device operations it runs on; the service windows reach the parameter memories
    // through them, under this instrument's transaction lock.
    TLinkDeviceOps& LinkOps() const { return FLinkOps; }

protected:
    void BeforeShutdown() override;

    // The record reads and writes of the instruments with I2C memories, for their overrides of
    // GetParametersFromEEPROM and SetCalibParamsToEEPROM.
    std::int32_t ReadParametersFromEEPROM(TStringArray& Errors);
    bool WriteCalibParamsToEEPROM(TStringArray& Errors, bool IncludeConfigParamsToo);

    // After a settings-and-status exchange that sent Sent: the instrument's Answered image becomes
    // the last downloaded one and the image, but a field changed meanwhile (the setters take only
    // the settings lock) keeps its new value for the next download.
    void TakeAnsweredSettings(const TBinaryMeasSettings& Sent, const TBinaryMeasSettings& Answered);

    // Scoped settings lock (EnterCSLockEx, 10000 ms) and status lock sides, order-checked.
    class TSettingsGuard {
    public:
        explicit TSettingsGuard(TKCommonInstr& Instr);
        ~TSettingsGuard();
        TSettingsGuard(const TSettingsGuard&) = delete;
        TSettingsGuard& operator=(const TSettingsGuard&) = delete;

    private:
        TInstrLockOrderMark FMark;
        TCmnCriticalSection& FLock;
    };
    class TStatusReadGuard {
    public:
        explicit TStatusReadGuard(TKCommonInstr& Instr);
        ~TStatusReadGuard();
        TStatusReadGuard(const TStatusReadGuard&) = delete;
        TStatusReadGuard& operator=(const TStatusReadGuard&) = delete;

    private:
        TInstrLockOrderMark FMark;
        TMultiReadExclusiveWriteSynchronizer& FLock;
    };
    class TStatusWriteGuard {
    public:
        explicit TStatusWriteGuard(TKCommonInstr& Instr);
        ~TStatusWriteGuard();
        TStatusWriteGuard(const TStatusWriteGuard&) = delete;
        TStatusWriteGuard& operator=(const TStatusWriteGuard&) = delete;

    private:
        TInstrLockOrderMark FMark;
        TMultiReadExclusiveWriteSynchronizer& FLock;
    };
    // Holds the transaction lock for a scope.
    class TTransactionGuard {
    public:
        explicit TTransactionGuard(TKCommonInstr& Instr) : FInstr(Instr) { FInstr.AcquireTransactionLock(); }
        TTransactionGuard(TKCommonInstr& Instr, std::uint32_t& TransactionNumber) : FInstr(Instr) {
            FInstr.AcquireTransactionLock(TransactionNumber);
        }
        ~TTransactionGuard() { FInstr.ReleaseTransactionLock(); }
        TTransactionGuard(const TTransactionGuard&) = delete;
        TTransactionGuard& operator=(const TTransactionGuard&) = delete;

    private:
        TKCommonInstr& FInstr;
    };

    // Wait before each retry of the connect steps and the abort's polling interval.
    static constexpr std::int64_t ConnectRetryDelayMs = 100;
    static constexpr std::int32_t ConnectStatusAttempts = 5;
    static constexpr std::int32_t ConnectParameterAttempts = 3;
    static constexpr std::int64_t AbortPollMs = 100;
    static constexpr std::int32_t AbortPollCount = 100;

    ILinkEntrySource& Link() const { return FLink; }

    // Waits while busy, pumping messages on the GUI thread; true when no longer busy.
    bool WaitWhileBusy(std::int32_t Count, std::int64_t IntervalMs);

    TInstrumentParConfig FConfigEEPROM;
    TInstrumentParCalibrate FCalibrateEEPROM;
    TInstrumentParStatistic FStatisticsEEPROM;
    TInstrumentParPrivate FPrivateEEPROM;
    TInstrumentParBootstat FBootstatEEPROM;
    std::atomic<bool> FDllLoaded{false};
    TDecayMeasSettings FLastDecayMeasSettings;
    TMainPcbLimitsAndValues FMainPcbLimitsAndValues;
    TBinaryMeasSettings FBinaryMeasSettings;
    TBinaryMeasSettings FLastDownloadedBinaryMeasSettings;
    TInstrumentStatus FInstrStatus;
    std::atomic<bool> FHtcOverheated{false};
    double FOptimalDecayGain = 0;
    float FHtcSupplyVoltage = 12.0f;
    std::array<double, 3> FTsetToMonitorTsetCoeff{0, 0.5, 0};
    std::array<double, 3> FRToMonitorTactWCoeff{0, 0.0405, 0};
    std::array<double, 2> FMonitorTsetToMonitorTactCoeffs{0, 1.0};
    bool FAddNoiseToSetTemp = false;
    bool FDoNotUpdateSetTempDacValueWithDesiredSetTemp = false;

private:
    void BuildHardwareTables();
    void SetDefaultLimitsAndValues();
    void SetDefaultLastDecayMeasSettings();
    std::string ThreadNameOfCaller() const;
    void EnterTransactionLock(const std::string& Caller);
    void ReportTransactionLockWait(const std::string& Waiter, const std::string& Holder, std::int32_t HolderPos,
                                   std::int64_t WaitedMs);
    std::int32_t ConnectUnderTransaction(TStringArray& Errors);
    bool TryAcquireTransactionLock(std::int64_t WaitMs);
    std::int32_t FormatParameterMemory(std::int32_t Memory);
    void CheckTempControlLimits();
    void AdjustHtcLimits();
    double CelsiusToThermistorResistance(double Celsius) const;
    double ThermistorResistanceToCelsius(double Ohm) const;

    TLinkDeviceOps& FLinkOps;
    ILinkEntrySource& FLink;
    std::int32_t FLastInstrPosSize = 200;
    std::int32_t FLastInstrPosCounter = 0;
    TIntArray FLastInstrPositions;
    TIntArray FtmpPositions;
    std::vector<std::int64_t> FLastInstrTickCounts;
    bool FUseUserDefinedChamber = false;
    std::int32_t FUserDefinedChamberModel = 0;
    std::atomic<std::uint32_t> FTransactionLockCount{0};
    TInstrTransactionLock FInstrTransactionLock;
    TCmnCriticalSection FSettingsLock;
    TMultiReadExclusiveWriteSynchronizer FInstrStatusLock;
    TIntArray FDecayLengths;
    TIntArray FDecayAverages;
    TDoubleArray FDecaySamplingFreqs;
    std::atomic<std::int32_t> FMinGoodPointsCount{100};
    THighPerformanceStopWatch FAcqTimer;
    std::unique_ptr<TVariablesFiler> FUserSettingsFiler;
    std::uint16_t FDacMax = 1023;
    double FTempSensorCurrent = 0.0001;
    TThermistorCallBack FOnGetCelsiusToThermistorResistance;
    TThermistorCallBack FOnGetThermistorResistanceToCelsius;
    std::atomic<bool> FSendDebugMessages{false};
    std::mt19937_64 FSetTempNoise{std::random_device{}()};  // under FSettingsLock
    std::int32_t FTempCount = 40;
    std::unique_ptr<TSynchedRunningAverage> FSetTemps;
    std::unique_ptr<TSynchedRunningAverage> FActTemps;
    std::unique_ptr<TSynchedRunningAverage> FHtcBlockTemps;
    std::mutex FMessageHandlerLock;
    TargetRef FMessageHandler;
    // Holder of the transaction lock, for the report of a long wait (under FSettingsLock).
    std::string FTransactionHolderName;
    std::int32_t FTransactionHolderPos = 0;
    bool FInitialized = false;
};

// Constructs an instrument and runs its second phase; its pointer shuts it down.
template <typename T, typename... Args>
TDevicePtr<T> MakeInstrument(Args&&... Arguments) {
    TDevicePtr<T> instrument = MakeDevice<T>(std::forward<Args>(Arguments)...);
    instrument->Initialize();
    return instrument;
}

} // namespace pellion
