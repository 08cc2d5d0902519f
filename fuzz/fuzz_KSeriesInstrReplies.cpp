// The instrument model on top of the link library, both real, with every reply of the device
// taken from the input (FuzzEzUsbDriver.h): the K-Series instrument connects (with a firmware
// download when the device asks for one), takes over the parameter records it read when they
// check out, downloads decay settings, measures a decay and reads its status. Whatever the
// device answers, these end in a result code or in one of our exceptions with its message; a
// broken assertion or any other exception is a fault.

#include "fuzz/FuzzEzUsbDriver.h"
#include "fuzz/FuzzSupport.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "instrument_link/LinkState.h"
#include "platform/SpecialFolders.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

// The link library linked into this program, bound entry by entry.
class TLinkedEntries : public ILinkEntrySource {
public:
    TLinkedEntries() {
#define PELLION_FUZZ_ENTRY(Name, Message, Caption, Code) FEntries.Name = &::Name;
        PELLION_LINK_EXPORTS(PELLION_FUZZ_ENTRY)
#undef PELLION_FUZZ_ENTRY
    }
    std::int32_t Bind() override { return 1; }
    bool Bound() const override { return true; }
    const TLinkEntries& Entries() const override { return FEntries; }

private:
    TLinkEntries FEntries;
};

// The firmware file the instrument loads from beside the program: one record below the
// loader's limit, so the download needs no loader program.
void PutFirmwareBesideProgram(const std::string& Name) {
    const std::filesystem::path path = std::filesystem::path(GetExePath()).parent_path() / Name;
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return;
    std::ofstream(path) << ":040000000200107575\n:00000001FF\n";
}

void Measure(TKSeriesInstr& Instr) {
    TCaptureItemMeasurement download;
    download.MeasCommand = TMeasurementCommand::mcSetDecayMeasSettings;
    download.DecayMeasSettings = Instr.LastMeasSettings();
    download.DecayMeasSettings.DecayAverage = 2;
    download.DecayMeasSettings.Wavelength = 256;
    Instr.MeasureCaptureItem(download);

    TCaptureItemMeasurement decay;
    decay.MeasCommand = TMeasurementCommand::mcGetTemperaturesAndDecayCurve;
    decay.DecayMeasSettings = download.DecayMeasSettings;
    Instr.PrepareMeasData(decay.MeasData, decay.DecayMeasSettings, true);
    Instr.MeasureCaptureItem(decay);

    TCaptureItemMeasurement status;
    status.MeasCommand = TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus;
    Instr.MeasureCaptureItem(status);
}

void Run(TLinkedEntries& Entries) {
    TLinkDeviceOps ops(Entries);
    auto instr = MakeInstrument<TKSeriesInstr>(ops, Entries);
    static const bool firmware = (PutFirmwareBesideProgram(instr->DefaultFirmwareFile()), true);
    (void)firmware;
    if (instr->Connect() != 1)
        return;
    // As the acquisition controller does once connected: the records read at connection are
    // checked (again from the data memory when they are not good) and taken over.
    TStringArray errors;
    bool needUpdate = false;
    if (instr->CheckConfigAndCalibParams(errors, needUpdate) || instr->GetNCheckParamsFromDataEeprom(errors))
        instr->SetEepromParameters();
    Measure(*instr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    pellion::fuzz::UseLeapClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static TLinkedEntries entries;
    kslnk::ResetStateToLoadValues();
    pellion::fuzz::FuzzUsbDriver().Feed(Data, Size);
    try {
        Run(entries);
    } catch (const EAssertionFailed& e) {
        Fail("an assertion failed: " + e.Message());
    } catch (const Exception&) {
        // A refusal with its message: the program shows it and goes on.
    }
    kslnk::ResetStateToLoadValues();
    pellion::fuzz::FuzzUsbDriver().Feed(nullptr, 0);
    return 0;
}
