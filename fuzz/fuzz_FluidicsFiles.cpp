// The readers of outside bytes in the fluidics, chosen by the first input byte (modulo 4):
// 0: an auto-program file (".apf"), loaded as a program, as a loop and as a template check,
//    and the same bytes as the pump controller's settings file ("Flowdeck settings.bin");
// 1: a pump settings file (the next byte picks the model: even the peristaltic pump, odd the
//    syringe pump); 2: the rack blocks of the liquid-handler settings (the next byte picks the
//    reader: 0 the five positions, block 3202; 1 one rack, blocks 3200 and 3201; 2 a rack's
//    data block 3201 alone); 3: a liquid-handler settings file.
// Whatever comes: the read succeeds or raises one of our exceptions. A failed read leaves what
// it read into as it was; a successful one writes bytes that read back to the same bytes.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/UGlobals.h"
#include "common/UStreams.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UAutoProgrammer.h"
#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/UGilsonRacks.h"
#include "fluidics/UPumpCtrlrSettings.h"
#include "fluidics/UPumps.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

// T may be const: the pumps write through a non-const method.
template <typename T>
std::vector<std::uint8_t> Written(T& Value) {
    TMemoryStream stream;
    Value.WriteToStream(stream);
    return stream.Bytes();
}

template <typename T>
std::vector<std::uint8_t> Saved(const T& Value) {
    TMemoryStream stream;
    Value.SaveToStream(stream);
    return stream.Bytes();
}

// ---- auto programs

// A program unlike any default, so that a load that half-happens shows.
void FillProgram(TLiqAutoPgrm& Program) {
    Program.SetPrimeRack(2);
    Program.SetPrimeRow(4);
    Program.SetPrimeSpeed(0.2);
    Program.SetLoopCount(3);
    auto sample = std::make_unique<TAutoDoSample>();
    sample->SetRack(1);
    sample->SetRow(3);
    Program.Add(std::move(sample));
}

void LoadAsProgram(const std::string& FileName) {
    TLiqAutoPgrm program;
    FillProgram(program);
    const std::vector<std::uint8_t> before = Written(program);
    try {
        program.LoadFromFile(FileName);
    } catch (const Exception&) {
        if (Written(program) != before)
            Fail("an auto-program file that failed to read changed the program");
        return;
    }
    std::string error;
    program.HasError(error);
    // An old loop block (version 0) keeps its samples' own rinsing, which a newer block would
    // override from its loop on reading; a run pushes the loops' rinsing down first anyway.
    program.Initialize();
    const std::vector<std::uint8_t> written = Written(program);
    TLiqAutoPgrm again;
    TMemoryStream stream(written);
    again.ReadFromStream(stream, true);
    if (Written(again) != written || stream.BytesLeft() != 0)
        Fail("an auto program read does not write and read back the same");
}

void LoadAsLoop(const std::string& FileName) {
    TLoopProcs loop;
    const bool isTemplate = loop.FileHeaderOk(FileName);
    const std::vector<std::uint8_t> before = Written(loop);
    try {
        loop.LoadFromFile(FileName);
    } catch (const Exception&) {
        if (Written(loop) != before)
            Fail("a loop file that failed to read changed the loop");
        return;
    }
    if (!isTemplate)
        Fail("a file that is no template loaded as a loop");
}

void FuzzAutoProgram(const std::uint8_t* Data, std::size_t Size) {
    const std::string name = pellion::fuzz::WriteInputFile("program.apf", Data, Size);
    LoadAsProgram(name);
    LoadAsLoop(name);
}

// ---- the pump controller's settings

// A model read is one of the two the file can hold, and writes back to a file that reads the same.
void LoadAsPumpCtrlrSettings(const std::uint8_t* Data, std::size_t Size) {
    const std::string name = pellion::fuzz::WriteInputFile("Flowdeck settings.bin", Data, Size);
    TPumpModel model = pmNotAssigned;
    try {
        model = LoadPumpCtrlrSettingsFromFile(name);
    } catch (const Exception&) {
        return;
    }
    if (model != pmIsmatecIPC_N && model != pmUniventor846)
        Fail("the pump controller's settings gave a model it cannot hold");
    const std::string again = pellion::fuzz::WriteInputFile("Flowdeck settings again.bin", std::string_view());
    SavePumpCtrlrSettingsToFile(again, model);
    if (LoadPumpCtrlrSettingsFromFile(again) != model)
        Fail("the pump controller's settings do not read back the model written");
}

// ---- pumps

template <typename T>
void FuzzPump(const std::string& FileName) {
    auto pump = MakePump<T>();
    TCustomPump& settings = *pump;
    const std::vector<std::uint8_t> before = Written(settings);
    try {
        settings.LoadFromFile(FileName);
    } catch (const Exception&) {
        if (Written(settings) != before)
            Fail("a pump file that failed to read changed the settings");
        return;
    }
    const std::vector<std::uint8_t> loaded = Written(settings);
    auto again = MakePump<T>();
    TCustomPump& againSettings = *again;
    TMemoryStream stream(loaded);
    againSettings.ReadFromStream(stream);
    if (Written(againSettings) != loaded)
        Fail("pump settings read back differ from those written");
}

void FuzzPumpSettings(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return;
    pellion::fuzz::UseLeapClock();
    const std::string name = pellion::fuzz::WriteInputFile("pump.set", Data + 1, Size - 1);
    if (Data[0] % 2 == 0)
        FuzzPump<TIsmatecIPC_N>(name);
    else
        FuzzPump<TUniventorPump>(name);
}

// ---- racks

void FuzzRacks(TMemoryStream& Input) {
    TGX274Racks racks(nullptr);
    try {
        racks.ReadFromStream(Input);
    } catch (const Exception&) {
        return;  // the positions before the error keep what they read
    }
    const std::vector<std::uint8_t> written = Saved(racks);
    TGX274Racks again(nullptr);
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (Saved(again) != written || stream.BytesLeft() != 0)
        Fail("racks read do not write and read back the same");
}

void FuzzRack(TMemoryStream& Input, bool DataOnly) {
    TGX274_343 rack(nullptr);
    rack.Initiate(2);
    rack.SetSampleName(3, "kept");
    const std::vector<std::uint8_t> before = Saved(rack);
    try {
        if (DataOnly)
            rack.ReadDataFromStream(Input);
        else
            rack.ReadFromStream(Input);
    } catch (const Exception&) {
        if (DataOnly && Saved(rack) != before)
            Fail("a failed data read changed the rack");
        return;
    }
    if (rack.RackBasePos() < 1 || rack.RackBasePos() > TGX274Racks::MaxRackCount)
        Fail("a rack position outside the bed was read");
    const std::vector<std::uint8_t> written = Saved(rack);
    TGX274_343 again(nullptr);
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (Saved(again) != written)
        Fail("a rack read does not write and read back the same");
}

void FuzzRackBlocks(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return;
    TMemoryStream input(std::vector<std::uint8_t>(Data + 1, Data + Size));
    switch (Data[0] % 3) {
    case 0:
        FuzzRacks(input);
        break;
    case 1:
        FuzzRack(input, false);
        break;
    default:
        FuzzRack(input, true);
        break;
    }
}

// ---- the liquid handler

void FuzzLiqHndlrSettings(const std::uint8_t* Data, std::size_t Size) {
    const std::string name = pellion::fuzz::WriteInputFile("liqhndlr.bin", Data, Size);
    auto liqHndlr = MakeDevice<TGX274LiqHndlr>();
    liqHndlr->SetRack(1, 3);
    liqHndlr->SetTubingVol(0.25);
    const std::vector<std::uint8_t> before = Written(*liqHndlr);
    try {
        liqHndlr->LoadFromFile(name);
    } catch (const Exception&) {
        if (Written(*liqHndlr) != before)
            Fail("a liquid-handler file that failed to read changed the settings");
        return;
    }
    const std::vector<std::uint8_t> written = Written(*liqHndlr);
    auto again = MakeDevice<TGX274LiqHndlr>();
    TMemoryStream stream(written);
    again->ReadFromStream(stream);
    if (Written(*again) != written || stream.BytesLeft() != 0)
        Fail("liquid-handler settings read back differ from those written");
}

} // namespace

// The auto program's checks and stored names go through the fluidics globals: a liquid handler
// with a "343" at position 1 and a "345" at position 2, some vials named, and no pump.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    InitializeGlobals("Sampliq");
    InitializeFluidics();
    TGX274LiqHndlr& liqHndlr = *CurrentLiqHndlr();
    liqHndlr.SetRack(1, 1);
    liqHndlr.SetRack(2, 2);
    liqHndlr.Racks().GetRack(1)->SetSampleName(2, "Buffer");
    liqHndlr.Racks().GetRack(2)->SetSampleName(11, "Caf\xC3\xA9");
    liqHndlr.SetRinseRack(1);
    liqHndlr.SetRinseRow(20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return 0;
    switch (Data[0] % 4) {
    case 0:
        FuzzAutoProgram(Data + 1, Size - 1);
        LoadAsPumpCtrlrSettings(Data + 1, Size - 1);
        break;
    case 1:
        FuzzPumpSettings(Data + 1, Size - 1);
        break;
    case 2:
        FuzzRackBlocks(Data + 1, Size - 1);
        break;
    default:
        FuzzLiqHndlrSettings(Data + 1, Size - 1);
        break;
    }
    return 0;
}
