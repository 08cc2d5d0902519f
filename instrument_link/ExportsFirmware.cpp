// The exports of the firmware download and the boot image write.

#include "instrument_link/ExportGuard.h"
#include "instrument_link/Firmware.h"

using namespace pellion::kslnk;

extern "C" {

std::int32_t DeviceDownload(const char* FileName) {
    return Guarded([&]() -> std::int32_t {
        TLinkState& s = State();
        // The name is copied out under the lock, so the download itself runs without holding it.
        std::string fileName;
        {
            std::lock_guard guard(s.Lock);
            if (FileName && *FileName)
                s.FirmwareFileName = FileName;
            // A name given here is remembered even when no device is open; with no name ever
            // given, KSLNK_FIRMWARE_FILE_NAME is used.
            fileName = s.FirmwareFileName.empty() ? std::string(KSLNK_FIRMWARE_FILE_NAME) : s.FirmwareFileName;
        }
        if (!s.DeviceOpen)
            return KSLNK_NOT_OPEN;
        const std::int32_t result = DownloadFirmware(fileName);
        if (result == KSLNK_SUCCESS)
            s.CloseLink();   // the device re-enumerates with the new firmware
        return result;
    });
}

std::int32_t DeviceWriteBootImage(const char* FileName, std::uint32_t Guard) {
    return WhenOpen([&]() -> std::int32_t {
        // The write goes ahead only with the exact guard constant. A null name becomes empty,
        // which selects the default boot image file.
        if (Guard != KSLNK_BOOT_IMAGE_WRITE_GUARD)
            return KSLNK_ERR_UNAUTHORIZED_WRITE;
        return WriteBootImage(FileName ? FileName : "");
    });
}

} // extern "C"
