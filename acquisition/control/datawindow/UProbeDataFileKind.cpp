/*
 * Classifies a file as a current data file, an older one, or neither. It checks the extension
 * first, then that the path is a regular file. Only then does it read a prefix exactly as long as
 * the header magic plus a four-byte id, and match it against the program header or the older
 * marker text.
 */
#include "acquisition/control/datawindow/UProbeDataFileKind.h"

#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/USaveGridData.h"
#include "common/UFileStreamParser.h"
#include "rtl/UCmnTypes.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pellion {

namespace {

constexpr std::string_view OlderDataFileText = "Pellion data file";

bool HasDataFileExt(const std::string& FileName) {
    const std::int32_t kind = GetGridFileKind(FileName);
    return kind == 0 || kind == 3;  // ".plvd", ".pld"
}

std::int32_t LittleEndianInt32(const char* Bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(Bytes);
    // Builds the value byte by byte as little-endian, whatever the host's order, so the file id
    // compares alike on any platform.
    return std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                        std::uint32_t(b[3]) << 24);
}

} // namespace

std::int32_t ProbeDataFileKind(const std::string& FileName) {
    if (!HasDataFileExt(FileName))
        return dfkNotADataFile;
    // A pipe or a device under a data file's name would block the open or the read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec))
        return dfkNotADataFile;
    const std::string_view magic = ProgramFileHeader.Magic;
    // The buffer is sized to the magic plus the id; a file shorter than that fails the
    // exact-length read and counts as no data file.
    std::string bytes(magic.size() + 4, '\0');
    try {
        auto stream = OpenFileForRead(FileName);
        if (stream->Read(bytes.data(), std::int64_t(bytes.size())) != std::int64_t(bytes.size()))
            return dfkNotADataFile;
    } catch (const Exception&) {
        // A failure to open or read reports the file as no data file instead of passing the
        // exception on.
        return dfkNotADataFile;
    }
    if (std::string_view(bytes).substr(0, magic.size()) == magic &&
        LittleEndianInt32(bytes.data() + magic.size()) == ProgramFileHeader.FileID)
        return dfkCurrentDataFile;
    // The older marker is searched for anywhere in the same short prefix, so it is found only
    // within those first bytes.
    if (bytes.find(OlderDataFileText) != std::string::npos)
        return dfkOlderDataFile;
    return dfkNotADataFile;
}

} // namespace pellion
