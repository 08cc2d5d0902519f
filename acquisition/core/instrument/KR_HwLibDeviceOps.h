#pragma once
// The device operations over the bound link library: finding the instrument among the
// "KSUSB-n" names, loading firmware and waiting for the re-enumeration, sending only the
// settings groups that changed, mirroring what the instrument runs with from its status
// blocks, combining N decays into one curve, the parameter records and the diagnostic texts.
// One instrument is served at a time; the program has one process-wide object
// (LinkDeviceOps()), tests make their own over a fake entry table.
// Thread-safe as far as the instrument classes need it: they serialise the operations with
// their transaction lock; SettingsLock guards only the mirrors, never across a library call.

#include "acquisition/core/instrument/KR_HwLib.h"
#include "acquisition/core/UInstrTypes.h"
#include "common/UCmnLocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace pellion {

// Where the operations find the entries: the program's binding, or a fake table in tests.
class ILinkEntrySource {
public:
    virtual ~ILinkEntrySource() = default;
    virtual std::int32_t Bind() = 0;  // 1 bound; otherwise the binding's code
    virtual bool Bound() const = 0;
    virtual const TLinkEntries& Entries() const = 0;
};

// The program's own result codes beside the library's.
constexpr std::int32_t hwNoDevice = -100;
constexpr std::int32_t hwNoDescriptor = -102;
constexpr std::int32_t hwFirmwareLoaded = -103;  // the device is re-enumerating
constexpr std::int32_t hwFirmwareFailed = -104;
constexpr std::int32_t hwInvalidHexFile = -105;
constexpr std::int32_t hwDacsNotSet = -110;
constexpr std::int32_t hwCrystalNotSelected = -111;
constexpr std::int32_t hwSampleRatioNotSet = -113;
constexpr std::int32_t hwFrequenciesNotSet = -114;
constexpr std::int32_t hwTempLimitsNotSet = -115;
constexpr std::int32_t hwNoLibrary = -28;
constexpr std::int32_t hwDecayDidNothing = -25;

// Families of the device that answered.
constexpr std::int32_t DeviceFamilyNone = 0;
constexpr std::int32_t DeviceFamilyInstrument = 4;
constexpr std::int32_t DeviceFamilyBlankController = -1;

constexpr std::uint16_t InstrumentVendorId = 0x1610;
constexpr std::uint16_t BlankControllerVendorId = 0x04B4;
constexpr std::uint16_t BlankControllerProductId = 0x8613;
constexpr std::uint16_t FirmwareBcdDeviceMin = 1500;  // below: the instrument needs its firmware

constexpr std::int32_t SampleBufferSize = 4097;

// Memory numbers of the program (the library numbers them 3 and 2).
constexpr std::int32_t EepromParameterMemory = 0;
constexpr std::int32_t EepromDataMemory = 1;
constexpr std::int32_t EepromBothMemories = 3;

using TUsbDeviceDescriptor = std::array<std::uint8_t, KSLNK_DEVICE_DESCRIPTOR_SIZE>;

struct TLinkDeviceInfo {
    TUsbDeviceDescriptor Descriptor{};
    std::array<std::uint8_t, KSLNK_INTERFACE_INFO_SIZE> InterfaceInfo{};
    std::string Manufacturer;
    std::string Product;
    std::string Serial;

    std::uint16_t VendorId() const { return std::uint16_t(Descriptor[8] | Descriptor[9] << 8); }
    std::uint16_t ProductId() const { return std::uint16_t(Descriptor[10] | Descriptor[11] << 8); }
    std::uint16_t BcdDevice() const { return std::uint16_t(Descriptor[12] | Descriptor[13] << 8); }
};

struct TBootFileVersion {
    bool Present = false;
    std::uint8_t Major = 0;
    std::uint8_t Minor = 0;

    bool operator==(const TBootFileVersion&) const = default;
};

class TLinkDeviceOps {
public:
    explicit TLinkDeviceOps(ILinkEntrySource& Link);
    // Where the entries come from (an instrument made over these operations binds it too).
    ILinkEntrySource& LinkSource() const { return FLink; }

    // ---- connecting (KR_HwLibConnect.cpp) ----
    std::int32_t ConnectDevice();
    void ReadDeviceInfo();
    std::int32_t DownloadFirmware(const std::string& HexFile);
    std::int32_t ConnectAndLoadFirmware(const std::string& HexFile);
    std::int32_t ReconnectAfterFirmware();
    std::int32_t ConnectInstrument(const std::string& HexFile);
    std::int32_t ProbeInstrumentFamily();

    // ---- status and settings (KR_HwLibSettings.cpp) ----
    std::int32_t RequestStatus(TInstrumentStatus& Status, std::int32_t Size);
    std::int32_t ReadLastStatus(TInstrumentStatus& Status, std::int32_t Size);
    std::int32_t GetDecayStatus(TInstrumentStatus& Status);
    void MirrorStatus(const TInstrumentStatus& Status);
    void GetLastDownloadedSettings(TBinaryMeasSettings& Settings);
    std::int32_t DownloadChangedSettings(const TBinaryMeasSettings& Settings);
    std::int32_t ProbeAndReadStatus(bool ProbeChamber, TBinaryMeasSettings& Settings);
    std::int32_t DownloadSettingsAndReadStatus(bool ProbeChamber, TBinaryMeasSettings& Settings);
    void HandleLinkFailure(std::int32_t Result);
    void ForceSettingsDownload() { FForceSettingsDownload = true; }
    std::int32_t SelectCrystal(std::int32_t Crystal, std::int32_t SettlingTime);

    // ---- decays (KR_HwLibDecay.cpp) ----
    std::int32_t MeasureDecay(TKRSeriesMeasData& MeasData);

    // ---- boot image (KR_HwLibBoot.cpp) ----
    bool BootStatusIsBlank();
    std::int32_t GetBootStatus(TInstrumentStatus& Status);
    // Clears the first three bytes of the stored boot header (length and version).
    void ClearBootStatusVersion();
    std::int32_t WriteBootImage(const std::string& FileName);
    static TBootFileVersion ReadBootFileVersion(const std::string& FileName);

    // ---- parameter records (KR_HwLibParams.cpp) ----
    std::int32_t ReadEepromParameters(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                      TInstrumentParStatistic& Stat, TInstrumentParPrivate& Priv,
                                      TInstrumentParBootstat& Boot, std::int32_t Memory);
    std::int32_t WriteEepromParameters(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                                       const TInstrumentParStatistic& Stat, const TInstrumentParPrivate& Priv,
                                       const TInstrumentParBootstat& Boot, std::uint32_t Mask, std::int32_t Memory);
    std::int32_t FormatEepromParameters(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                        TInstrumentParStatistic& Stat, TInstrumentParPrivate& Priv,
                                        TInstrumentParBootstat& Boot, std::int32_t Memory, bool KeepVersionsOnly);

    // ---- diagnostics (KR_HwLibTexts.cpp) ----
    std::int32_t GetTraceValues(std::uint32_t& DecayTrace, std::int32_t& Position);
    std::string DecayDiagnosticText();
    static std::string BinarySettingsToText(const TBinaryMeasSettings& Settings);
    static std::string StatusToText(const TInstrumentStatus& Status);

    // ---- state ----
    const TLinkDeviceInfo& DeviceInfo() const { return FDeviceInfo; }
    std::int32_t DeviceFamily() const { return FDeviceFamily; }
    std::int32_t StatusSize() const { return FStatusSize; }
    bool NeedsFirmware() const { return FNeedsFirmware; }
    bool FirmwareRunning() const { return FFirmwareRunning; }
    bool ForceSettingsDownloadSet() const { return FForceSettingsDownload; }
    std::uint8_t SelectedCrystal();
    std::uint8_t SelectedSettlingTime();
    TInstrumentStatus CurrentStatus();
    TInstrumentStatus BootStatus();
    std::uint8_t PcbVersion() const { return FPcbVersion; }
    std::uint16_t ChamberProbe() const { return FChamberProbe; }
    std::int32_t ProgramTrace() const { return FProgramTrace; }

private:
    // SettingsLock, entered through EnterCSLockEx with the "Waiting for SettingsLock" line.
    class TSettingsGuard {
    public:
        explicit TSettingsGuard(TLinkDeviceOps& Ops);
        ~TSettingsGuard();
        TSettingsGuard(const TSettingsGuard&) = delete;
        TSettingsGuard& operator=(const TSettingsGuard&) = delete;

    private:
        TCmnCriticalSection& FLock;
    };

    const TLinkEntries& Link() const { return FLink.Entries(); }
    void Disconnect();  // DeviceDisconnect, LinkConnected := false
    bool FirmwareTargetIsOurs() const;
    std::int32_t SendChangedGroups(const TBinaryMeasSettings& Settings, const TBinaryMeasSettings& Last, bool Force);
    std::int32_t MeasureSummedDecays(const TBinaryMeasSettings& S, std::int32_t N, TKRSeriesMeasData& MeasData);
    std::int32_t MeasureRawDecays(const TBinaryMeasSettings& S, std::int32_t N, TKRSeriesMeasData& MeasData);
    void ReportDecayResult(std::int32_t Result, const TKRSeriesMeasData& MeasData, const TBinaryMeasSettings& S);
    void AfterParameterOperation(std::int32_t Result, const char* Operation);

    ILinkEntrySource& FLink;

    TLinkDeviceInfo FDeviceInfo;
    std::int32_t FDeviceFamily = DeviceFamilyNone;
    std::int32_t FStatusSize = 54;  // the status operations are used only after identification
    bool FNeedsFirmware = false;
    bool FFirmwareRunning = false;
    std::atomic<bool> FForceSettingsDownload{false};
    TBinaryMeasSettings FLastDownloaded;
    std::uint8_t FSelectedCrystal = 0;
    std::uint8_t FSelectedSettlingTime = 0;
    TInstrumentStatus FCurrentStatus;
    TInstrumentStatus FDecayStatus;
    bool FDecayStatusValid = false;
    TInstrumentStatus FBootStatus;
    std::uint8_t FPcbVersion = 0;
    std::uint16_t FChamberProbe = 0;
    std::array<std::int16_t, SampleBufferSize> FSampleBuffer{};
    std::atomic<std::int32_t> FProgramTrace{0};
    std::int64_t FDecayElapsedMs = 999999999;
    TCmnCriticalSection FSettingsLock;
};

// The program's device operations over LinkLibraryBinding().
TLinkDeviceOps& LinkDeviceOps();

// Process-wide flags of the last ConnectInstrument: the instrument needed its firmware, and
// the device first answered as the bare controller chip (it has no valid boot image).
extern std::atomic<bool> DeviceWasConnectedColdFlag;
extern std::atomic<bool> ConnectedDeviceHasImproperBootwareFlag;

} // namespace pellion
