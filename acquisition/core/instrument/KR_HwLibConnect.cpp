// Connecting to the instrument, its firmware download and the wait for its re-enumeration.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"

namespace pellion {

// Both flags are set by ConnectInstrument and read by other code through the header's externs.
std::atomic<bool> DeviceWasConnectedColdFlag{false};
std::atomic<bool> ConnectedDeviceHasImproperBootwareFlag{false};

namespace {

constexpr std::int64_t FirmwareSettleMs = 1000;
// With a 200 ms pause after each failed attempt, a 10000 ms window allows at most 50 connection
// attempts.
constexpr std::int64_t ReconnectWindowMs = 10000;
constexpr std::int64_t ReconnectPauseMs = 200;

// Forwards the three entry-source calls to the program's own link-library binding.
class TProgramLinkEntries : public ILinkEntrySource {
public:
    std::int32_t Bind() override { return BindLinkLibrary(); }
    bool Bound() const override { return LinkLibraryBound(); }
    const TLinkEntries& Entries() const override { return LinkEntries(); }
};

} // namespace

TLinkDeviceOps::TLinkDeviceOps(ILinkEntrySource& Link) : FLink(Link) {}

TLinkDeviceOps& LinkDeviceOps() {
    // Function-local statics are built on first call. source is built before ops and destroyed
    // after it, so the reference that ops holds stays valid.
    static TProgramLinkEntries source;
    static TLinkDeviceOps ops(source);
    return ops;
}

void TLinkDeviceOps::Disconnect() {
    Link().DeviceDisconnect();
    LinkConnected = false;
}

std::int32_t TLinkDeviceOps::ConnectDevice() {
    // The library is bound lazily. Any Bind code other than 1 is returned as it is, and no device
    // is tried.
    if (!FLink.Bound()) {
        const std::int32_t bound = FLink.Bind();
        if (bound != 1)
            return bound;
    }
    // The old identity is dropped first, so a failed connect never leaves a previous device's
    // descriptor or texts behind.
    FDeviceInfo = TLinkDeviceInfo();
    std::int32_t result = 0;
    // Each name is tried in turn until one answers 1. When none does, result is the code of the
    // last name tried.
    for (const std::string& name : UsbDeviceNames()) {
        result = Link().DeviceConnect(name.c_str());
        if (result == 1)
            break;
    }
    LinkConnected = result == 1;
    if (result == 0)
        result = hwNoDevice;
    else if (result == KSLNK_ERR_NO_DESCRIPTOR)
        result = hwNoDescriptor;
    // ReadDeviceInfo runs even after a failed connect. With LinkConnected false it only resets the
    // family and firmware flags.
    ReadDeviceInfo();
    if (FNeedsFirmware) {
        // The buffer is seeded from the stored boot status. If the status read fails, only the
        // length and version are cleared.
        std::array<std::uint8_t, TInstrumentStatus::Size> bytes = encodeRecord(FBootStatus);
        if (Link().DeviceStatus(bytes.data(), FStatusSize) > 0) {
            TSettingsGuard guard(*this);
            FBootStatus = decodeRecord<TInstrumentStatus>(bytes);
        } else {
            ClearBootStatusVersion();
        }
    }
    return result;
}

void TLinkDeviceOps::ReadDeviceInfo() {
    FDeviceFamily = DeviceFamilyNone;
    FNeedsFirmware = FFirmwareRunning = false;
    if (!LinkConnected)
        return;
    char manufacturer[KSLNK_TEXT_BUFFER_SIZE] = {};
    char product[KSLNK_TEXT_BUFFER_SIZE] = {};
    char serial[KSLNK_TEXT_BUFFER_SIZE] = {};
    Link().DeviceGetInfo(FDeviceInfo.Descriptor.data(), FDeviceInfo.InterfaceInfo.data(), manufacturer, product,
                         serial);
    // The library fills whole buffers; a text without its terminator is cut at the buffer.
    manufacturer[KSLNK_TEXT_BUFFER_SIZE - 1] = product[KSLNK_TEXT_BUFFER_SIZE - 1] =
        serial[KSLNK_TEXT_BUFFER_SIZE - 1] = 0;
    // The device's texts are in the ANSI code page.
    FDeviceInfo.Manufacturer = AnsiToUtf8(manufacturer);
    FDeviceInfo.Product = AnsiToUtf8(product);
    FDeviceInfo.Serial = AnsiToUtf8(serial);

    // VendorId, ProductId and BcdDevice are little-endian pairs from descriptor bytes 8 to 13.
    const std::uint16_t vendor = FDeviceInfo.VendorId();
    const std::uint16_t productId = FDeviceInfo.ProductId();
    if (vendor == InstrumentVendorId && (productId == 4 || productId == 5) && !FDeviceInfo.Manufacturer.empty()) {
        FDeviceFamily = DeviceFamilyInstrument;
        FStatusSize = 54;
        // An instrument with a BcdDevice below 1500 runs without its firmware. The blank
        // controller sets neither flag, so it also goes to a download.
        FNeedsFirmware = FDeviceInfo.BcdDevice() < FirmwareBcdDeviceMin;
        FFirmwareRunning = !FNeedsFirmware;
    } else if (vendor == BlankControllerVendorId && productId == BlankControllerProductId) {
        FDeviceFamily = DeviceFamilyBlankController;
    }
}

std::int32_t TLinkDeviceOps::DownloadFirmware(const std::string& HexFile) {
    if (!FLink.Bound())
        return hwNoLibrary;
    // The download always starts 1000 ms after the call.
    CurrentClock().sleepFor(FirmwareSettleMs);
    switch (const std::int32_t result = Link().DeviceDownload(HexFile.c_str())) {
    case 0:
        return hwNoDevice;
    case 1:
        // A successful download makes the device re-enumerate, so the link is treated as gone. The
        // next settings download is forced to send every group.
        LinkConnected = false;
        FForceSettingsDownload = true;
        return hwFirmwareLoaded;
    case KSLNK_ERR_FILE_MISSING:
        return result;
    case KSLNK_ERR_NOT_INTEL_HEX:
        return hwInvalidHexFile;
    default:
        HwLibLog().Error("Firmware download failed with {}", result);
        Link().DeviceDisconnect();
        return hwFirmwareFailed;
    }
}

// Firmware goes only into our own hardware: the instrument or the blank controller it is
// built on. Any other device that answered keeps what it runs.
bool TLinkDeviceOps::FirmwareTargetIsOurs() const {
    return FDeviceFamily == DeviceFamilyInstrument || FDeviceFamily == DeviceFamilyBlankController;
}

std::int32_t TLinkDeviceOps::ConnectAndLoadFirmware(const std::string& HexFile) {
    const std::int32_t result = ConnectDevice();
    if (result != 1)
        return result;
    // A device already running the firmware is connected and needs nothing more.
    if (FFirmwareRunning)
        return 1;
    if (!FirmwareTargetIsOurs()) {
        HwLibLog().Error("No firmware for the device of vendor {:04X} product {:04X}", FDeviceInfo.VendorId(),
                         FDeviceInfo.ProductId());
        Disconnect();
        return hwNoDevice;
    }
    return DownloadFirmware(HexFile);
}

std::int32_t TLinkDeviceOps::ReconnectAfterFirmware() {
    Clock& clock = CurrentClock();
    const std::int64_t start = clock.now();
    std::int32_t result = 0;
    while (clock.now() - start < ReconnectWindowMs) {
        result = ConnectDevice();
        // A device that answers without running the firmware is dropped and counted as a failure.
        // If the window runs out, the last attempt's code is returned.
        if (!FFirmwareRunning) {
            Disconnect();
            result = 0;
        }
        if (result == 1)
            break;
        // Also after a device that still runs the old firmware: no busy loop on the bus.
        clock.sleepFor(ReconnectPauseMs);
    }
    return result;
}

std::int32_t TLinkDeviceOps::ConnectInstrument(const std::string& HexFile) {
    DeviceWasConnectedColdFlag = false;
    std::int32_t result = ConnectAndLoadFirmware(HexFile);
    // Judged by the identity before any firmware: the bare chip's means no boot image.
    ConnectedDeviceHasImproperBootwareFlag = FDeviceFamily == DeviceFamilyBlankController;
    if (result == hwFirmwareLoaded) {
        DeviceWasConnectedColdFlag = true;
        result = ReconnectAfterFirmware();
    }
    // Nothing of a previous instrument survives a read that fails or answers nothing.
    FPcbVersion = 0;
    FChamberProbe = 0;
    if (result == 1) {
        std::uint8_t version = 0;
        if (Link().DeviceGetPcbVersion(&version) == 1)
            FPcbVersion = version;
        std::uint16_t probe = 0;
        if (Link().DeviceProbeChamber(&probe) > 0)
            FChamberProbe = probe;
    }
    return result;
}

// On success this returns the family, which is -1 for the blank controller. Any failed connect
// gives 0.
std::int32_t TLinkDeviceOps::ProbeInstrumentFamily() { return ConnectDevice() == 1 ? FDeviceFamily : 0; }

} // namespace pellion
