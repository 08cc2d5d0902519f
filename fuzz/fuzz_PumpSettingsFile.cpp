// A pump settings file as the pump reads it: the tagged header text, then the model's block.
// The input: a selector byte (even: the peristaltic pump, odd: the syringe pump), then the
// file's bytes.
// Whatever comes: the read succeeds or raises a clear error; a failed read leaves the pump's
// settings as they were, and a successful one is written back to the same settings.

#include "fuzz/FuzzSupport.h"

#include "common/UStreams.h"
#include "fluidics/UPumps.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

std::vector<std::uint8_t> Settings(TCustomPump& Pump) {
    TMemoryStream stream;
    Pump.WriteToStream(stream);
    return stream.Bytes();
}

template <typename T>
void Load(const std::string& FileName) {
    auto pump = MakePump<T>();
    const std::vector<std::uint8_t> before = Settings(*pump);
    try {
        pump->LoadFromFile(FileName);
    } catch (const Exception&) {
        if (Settings(*pump) != before)
            Fail("a file that failed to read changed the settings");
        return;
    }
    const std::vector<std::uint8_t> loaded = Settings(*pump);
    auto again = MakePump<T>();
    TMemoryStream stream(loaded);
    again->ReadFromStream(stream);
    if (Settings(*again) != loaded)
        Fail("settings read back differ from those written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return 0;
    pellion::fuzz::UseLeapClock();
    const std::string name = pellion::fuzz::WriteInputFile("pump.set", Data + 1, Size - 1);
    if (Data[0] % 2 == 0)
        Load<TIsmatecIPC_N>(name);
    else
        Load<TUniventorPump>(name);
    return 0;
}
