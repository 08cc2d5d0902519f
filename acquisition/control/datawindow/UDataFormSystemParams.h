#pragma once
// The system parameters stored with an opened data file, and what the system parameters window
// asks of the data-window list to find them: the list implements IDataFormSystemParams (its
// CurrentDataFormHasSystemParams and the active data window's container) and hands it to the
// window.
// GUI thread only.

#include "acquisition/core/UInstrTypes.h"
#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"  // TBootFileVersion

#include <memory>
#include <string>

namespace pellion {

class TAcqDataContainer;

// The records a data file carries (the private record is not stored with a file).
struct TDataFileSystemParams {
    TInstrumentParConfig Config;
    TInstrumentParCalibrate Calibrate;
    TInstrumentParStatistic Statistics;
    TInstrumentParBootstat Bootstat;
    std::string VersionText;
    TBootFileVersion EepromBootVersion;
    TBootFileVersion BootFileVersion;
};

// A container read from a file that carries a program version text has system parameters.
bool ContainerHasSystemParams(const TAcqDataContainer& Container);
TDataFileSystemParams SystemParamsOfContainer(const TAcqDataContainer& Container);

class IDataFormSystemParams {
public:
    virtual ~IDataFormSystemParams() = default;
    virtual bool CurrentDataFormHasSystemParams() = 0;
    // The active data window's container; null when there is none.
    virtual std::shared_ptr<const TAcqDataContainer> ActiveDataFormContainer() = 0;

protected:
    IDataFormSystemParams() = default;
    IDataFormSystemParams(const IDataFormSystemParams&) = default;
    IDataFormSystemParams& operator=(const IDataFormSystemParams&) = default;
};

} // namespace pellion
