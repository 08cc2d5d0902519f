#pragma once
// The firmware download into the controller's RAM and the boot image write into its boot
// EEPROM. The loader program that writes RAM at and above 0x2000 belongs to the firmware set:
// it is read from KSLNK_LOADER_FILE_NAME in the firmware file's folder.

#include <cstdint>
#include <string>

namespace pellion::kslnk {

inline constexpr std::size_t BootImageBufferSize = 8192;
inline constexpr std::size_t MaxBootImageSize = BootImageBufferSize - 1;

// The loader file that belongs to a firmware file.
std::string LoaderFileName(const std::string& FirmwareFileName);

// Parses the file and writes it into RAM: 1, -17 / -18 for the file (or for the loader when
// the image needs it), 0 for a file without data bytes or a device that is not open, or the
// code of the transfer that failed. Does not touch DeviceOpen.
std::int32_t DownloadFirmware(const std::string& FileName);

// Writes the boot image file (an empty name means KSLNK_BOOT_IMAGE_FILE_NAME) into memory 1:
// its length on success, -17 without the file, -8 when longer than 8191 bytes, or the I2C
// write's code. Byte 0 goes last, so a write cut short never leaves a bootable header.
std::int32_t WriteBootImage(const std::string& FileName);

} // namespace pellion::kslnk
