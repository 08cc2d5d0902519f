// The controller's boot image: its status, the image write and the version of an image file.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

#include "rtl/DelphiDateTime.h"

#include <fstream>

#include <sys/stat.h>

namespace pellion {

namespace {

// The five bytes that mark a version trailer. ReadBootFileVersion compares them against the last
// seven bytes of an image file.
constexpr std::array<std::uint8_t, 5> BootVersionMark = {0x80, 0x01, 0xE6, 0x00, 0x00};
// A file of this size or smaller is taken as having no trailer and reports Present with version
// 0.0.
constexpr std::streamoff BootFileMinTrailerSize = 100;

// Images without a version trailer are told apart by the date they were built on (a copy
// keeps that date only when it was copied with it).
TBootFileVersion VersionOfFileDate(const std::string& FileName) {
    // If stat fails, the result is the same as for an undated image: Present with version 0.0.
    struct stat info {};
    if (::stat(FileName.c_str(), &info) != 0)
        return {true, 0, 0};
    const TDateTimeParts date = DecodeDateTime(UnixToDateTimeLocal(info.st_mtime));
    struct TDated {
        int Year, Month, Day;
        std::uint8_t Minor;
    };
    // The local date of the file's modification time is checked against three known build dates. A
    // match gives Major 0 with that date's Minor, 1 to 3; any other date gives 0.0.
    for (const TDated& d : {TDated{2005, 6, 13, 3}, TDated{2005, 6, 10, 2}, TDated{2005, 5, 4, 1}})
        if (date.Year == d.Year && date.Month == d.Month && date.Day == d.Day)
            return {true, 0, d.Minor};
    return {true, 0, 0};
}

// From is 0 or 2. With 0 the mark fills tail[0..4]; with 2 it fills tail[2..6], the very end of
// the file.
bool EndsWithMark(const std::array<std::uint8_t, 7>& Tail, std::size_t From) {
    return std::equal(BootVersionMark.begin(), BootVersionMark.end(), Tail.begin() + std::ptrdiff_t(From));
}

} // namespace

bool TLinkDeviceOps::BootStatusIsBlank() {
    const TInstrumentStatus boot = BootStatus();
    // Blank means a record length of 0 with both version bytes at 255.
    return boot.RecordLength == 0 && boot.SoftwVerMajor == 255 && boot.SoftwVerMinor == 255;
}

std::int32_t TLinkDeviceOps::GetBootStatus(TInstrumentStatus& Status) {
    if (!FLink.Bound())
        return 0;
    Status = BootStatus();
    return Status.RecordLength;
}

// Device info is re-read after every write, whatever the result. Only a positive result clears the
// stored boot version, so the version read before the write is not reported for the new image.
std::int32_t TLinkDeviceOps::WriteBootImage(const std::string& FileName) {
    const std::int32_t result = Link().DeviceWriteBootImage(FileName.c_str(), KSLNK_BOOT_IMAGE_WRITE_GUARD);
    ReadDeviceInfo();
    if (result > 0)
        ClearBootStatusVersion();
    return result;
}

void TLinkDeviceOps::ClearBootStatusVersion() {
    TSettingsGuard guard(*this);
    FBootStatus.RecordLength = FBootStatus.SoftwVerMajor = FBootStatus.SoftwVerMinor = 0;
}

TBootFileVersion TLinkDeviceOps::ReadBootFileVersion(const std::string& FileName) {
    // Opening at the end (ate) lets tellg give the file size. A file that cannot be opened yields
    // the default value, with Present false.
    std::ifstream file(FileName, std::ios::binary | std::ios::ate);
    if (!file)
        return {};
    const std::streamoff size = file.tellg();
    if (size <= BootFileMinTrailerSize)
        return {true, 0, 0};
    std::array<std::uint8_t, 7> tail{};
    file.seekg(size - std::streamoff(tail.size()));
    if (!file.read(reinterpret_cast<char*>(tail.data()), std::streamsize(tail.size())))
        return {true, 0, 0};
    // The mark is followed by two version bytes. For example, a tail ending in the mark, then 2,
    // then 5 gives Major 2 and Minor 5.
    if (EndsWithMark(tail, 0))
        return {true, tail[5], tail[6]};
    // The mark with nothing after it carries no version, so the file's date decides.
    if (EndsWithMark(tail, 2))
        return VersionOfFileDate(FileName);
    return {true, 0, 0};
}

} // namespace pellion
