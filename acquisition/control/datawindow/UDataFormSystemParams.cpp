/*
 * Reads the system parameter records that a data container kept from its opened file and copies
 * them into one value, with the two boot versions converted to the boot-file form.
 */
#include "acquisition/control/datawindow/UDataFormSystemParams.h"

#include "acquisition/core/data/UAcqDataCntnr.h"

namespace pellion {

namespace {

TBootFileVersion ToBootFileVersion(const TFileVersion& Version) {
    // Major and Minor are narrowed to the 8-bit fields of TBootFileVersion.
    return {Version.Exists, std::uint8_t(Version.Major), std::uint8_t(Version.Minor)};
}

} // namespace

// Only the version text decides; the EEPROM records are not checked.
bool ContainerHasSystemParams(const TAcqDataContainer& Container) { return !Container.OpenedFileVersionString().empty(); }

TDataFileSystemParams SystemParamsOfContainer(const TAcqDataContainer& Container) {
    TDataFileSystemParams params;
    params.Config = Container.OpenedFileConfigEEPROM();
    params.Calibrate = Container.OpenedFileCalibrateEEPROM();
    params.Statistics = Container.OpenedFileStatisticsEEPROM();
    params.Bootstat = Container.OpenedFileBootstatEEPROM();
    params.VersionText = Container.OpenedFileVersionString();
    params.EepromBootVersion = ToBootFileVersion(Container.OpenedFileGetEepromBootVersion());
    params.BootFileVersion = ToBootFileVersion(Container.OpenedFileGetBootFileVersion());
    return params;
}

} // namespace pellion
