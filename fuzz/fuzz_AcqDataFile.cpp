// Opens the input as a measurement data file (.pld). An open either raises one of our
// exceptions (never another, never a crash or an allocation sized by a damaged count) or gives
// a container whose every resonance has sections that count its points and whose compensated
// frequencies were made for every point; the opened container saves again.

#include "fuzz/AcqDataContainerChecks.h"
#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/UGlobals.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace pellion;
using pellion::fuzz::CheckContainer;
using pellion::fuzz::Fail;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = pellion::fuzz::WriteInputFile("input.pld", Data, Size);
    std::unique_ptr<TAcqDataContainer> container;
    try {
        container = OpenAcqDataFile(file);
    } catch (const Exception&) {
        return 0;
    }
    CheckContainer(*container);
    try {
        container->SaveToFile(pellion::fuzz::FuzzHome() + "/resaved.pld");
    } catch (const Exception& E) {
        Fail(std::string("an opened file could not be saved again: ") + E.what());
    }
    return 0;
}
