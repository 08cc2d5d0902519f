/*
 * Loads firmware into the controller's RAM and writes the boot image into its boot memory.
 * DownloadFirmware parses the hex file first. When the image needs the loader, it also reads the
 * loader records before checking the device, then starts the loader through LoadLoader. With the
 * loader running, WriteSegments puts the high segments in place. Only then is the CPU held again,
 * the low segments written and the CPU released. WriteRam sends each block through AnchorWrite or
 * LoaderWrite depending on whether its address is below AnchorLimit. WriteBootImage stands apart:
 * it reads a binary file and passes it to WriteI2C.
 */
#include "instrument_link/Firmware.h"

#include "instrument_link/I2cMemory.h"
#include "instrument_link/IntelHex.h"
#include "instrument_link/LinkState.h"
#include "instrument_link/LoadRequests.h"

#include "platform/Clock.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace pellion::kslnk {

namespace {

// Writes one block by the road its address allows.
std::int32_t WriteRam(std::uint32_t Address, const std::uint8_t* Bytes, std::size_t Count) {
    // The address is cut to 16 bits on either road, so callers only pass addresses of the
    // controller's 16-bit RAM.
    return Address < AnchorLimit ? AnchorWrite(std::uint16_t(Address), Bytes, Count)
                                 : LoaderWrite(std::uint16_t(Address), Bytes, Count);
}

// Gives the core a moment to start what it was released into.
void LetTheCoreRun() {
    // Yielding on both sides of the 1-tick sleep lets other threads, including any transfer in
    // flight, run before the caller's next request.
    std::this_thread::yield();
    CurrentClock().sleepFor(1);
    std::this_thread::yield();
}

// Writes the loader with the CPU held, gathering records that follow each other into blocks
// of at most 4096 bytes, and starts it.
std::int32_t LoadLoader(const std::vector<THexRecord>& Records) {
    // The loader's records go in only while the CPU is held in reset, and any failure returns
    // before the CPU is released.
    std::int32_t result = HoldCpuInReset(true);
    if (result != KSLNK_SUCCESS)
        return result;
    std::vector<std::uint8_t> block;
    std::uint32_t blockStart = 0;
    for (const THexRecord& record : Records) {
        // A record joins the open block only if it starts exactly where the block ends and the sum
        // stays within MaxSegmentLength. For example, 16 bytes at 0x100 and 16 at 0x110 become one
        // 32-byte block at 0x100; a record at 0x200 first flushes that block.
        const bool follows = !block.empty() && blockStart + block.size() == record.Address &&
                             block.size() + record.Data.size() <= MaxSegmentLength;
        if (!follows && !block.empty()) {
            if ((result = WriteRam(blockStart, block.data(), block.size())) != KSLNK_SUCCESS)
                return result;
            block.clear();
        }
        if (block.empty())
            blockStart = record.Address;
        block.insert(block.end(), record.Data.begin(), record.Data.end());
    }
    // The last open block is never flushed inside the loop, so it is written here before the CPU
    // is released.
    if (!block.empty() && (result = WriteRam(blockStart, block.data(), block.size())) != KSLNK_SUCCESS)
        return result;
    if ((result = HoldCpuInReset(false)) != KSLNK_SUCCESS)
        return result;
    LetTheCoreRun();
    return KSLNK_SUCCESS;
}

// Writes every segment on one side of AnchorLimit.
std::int32_t WriteSegments(const TFirmwareImage& Image, bool High) {
    for (const THexSegment& segment : Image.Segments) {
        // Segments whose start is on the other side of AnchorLimit are skipped. Each segment is
        // sent as one write, starting at its own offset in the flat image buffer.
        if ((segment.Start >= AnchorLimit) != High)
            continue;
        const std::int32_t result = WriteRam(segment.Start, Image.Image.data() + segment.Start, segment.Length);
        if (result != KSLNK_SUCCESS)
            return result;
    }
    return KSLNK_SUCCESS;
}

} // namespace

std::string LoaderFileName(const std::string& FirmwareFileName) {
    // The loader is expected next to the firmware file. For example, a firmware path under some
    // folder maps to KSLNK_LOADER_FILE_NAME in that same folder.
    return (std::filesystem::path(FirmwareFileName).parent_path() / KSLNK_LOADER_FILE_NAME).string();
}

std::int32_t DownloadFirmware(const std::string& FileName) {
    TFirmwareImage image;
    std::int32_t result = ParseIntelHex(FileName, false, image);
    // ParseIntelHex's 0 (no data bytes) passes through unchanged, as do its negative codes.
    if (result <= 0)
        return result;
    std::vector<THexRecord> loader;
    if (image.NeedsLoader()) {
        // Read before anything is sent: a missing loader must not leave the CPU held.
        if ((result = ReadHexFile(LoaderFileName(FileName), false, loader)) <= 0)
            return result == 0 ? KSLNK_ERR_NOT_INTEL_HEX : result;
    }
    if (!State().DeviceOpen)
        return KSLNK_NOT_OPEN;
    // High segments are written while the freshly started loader runs, because the CPU is held
    // again just below, before the low segments.
    if (image.NeedsLoader()) {
        if ((result = LoadLoader(loader)) != KSLNK_SUCCESS)
            return result;
        if ((result = WriteSegments(image, true)) != KSLNK_SUCCESS)
            return result;
    }
    if ((result = HoldCpuInReset(true)) != KSLNK_SUCCESS)
        return result;
    if ((result = WriteSegments(image, false)) != KSLNK_SUCCESS)
        return result;
    if ((result = HoldCpuInReset(false)) != KSLNK_SUCCESS)
        return result;
    LetTheCoreRun();
    return KSLNK_SUCCESS;
}

std::int32_t WriteBootImage(const std::string& FileName) {
    // An empty name selects KSLNK_BOOT_IMAGE_FILE_NAME.
    std::ifstream file(FileName.empty() ? std::string(KSLNK_BOOT_IMAGE_FILE_NAME) : FileName, std::ios::binary);
    if (!file)
        return KSLNK_ERR_FILE_MISSING;
    std::vector<std::uint8_t> buffer(BootImageBufferSize);
    // The buffer has room for one byte more than the largest image allowed. A read that fills all
    // 8192 bytes therefore means the file is too long, and the check below rejects it.
    file.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
    const std::size_t count = std::size_t(file.gcount());
    file.close();
    if (count > MaxBootImageSize)
        return KSLNK_ERR_SIZE;
    if (count == 0)
        return 0;   // nothing to write, and no first byte to finish with
    const std::uint8_t first = buffer[0];
    // The first pass writes a 0 at address 0. The real first byte follows in a 1-byte write only
    // after the whole image was written and verified.
    buffer[0] = 0;
    std::int32_t result = WriteI2C(KSLNK_MEMORY_BOOT, 0, buffer.data(), std::int32_t(count));
    if (result == KSLNK_SUCCESS)
        result = WriteI2C(KSLNK_MEMORY_BOOT, 0, &first, 1);
    // On success the byte count is returned, not KSLNK_SUCCESS; a 5000-byte file returns 5000.
    return result == KSLNK_SUCCESS ? std::int32_t(count) : result;
}

} // namespace pellion::kslnk
