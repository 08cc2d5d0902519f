// Reads a temperature program from arbitrary bytes: the first byte picks the form (bit 0 clear:
// block 2070 from memory; set: a ".plt" file, header and block), the rest is the input. A read
// must either raise one of our exceptions, leaving the program exactly as it was, or give a
// program that writes back to the same block and that evaluates in bounded time.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UTemperatureProgram.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

std::vector<std::uint8_t> BlockOf(const TTemperatureProgram& Program) {
    TMemoryStream stream;
    Program.WriteDataToStream(stream);
    return stream.Bytes();
}

// Times from the start, past every row boundary of a small program and far beyond; the
// selector adds one that depends on the input.
void Evaluate(TTemperatureProgram& Program, std::uint8_t Selector) {
    THighPerformanceStopWatch clock;
    Program.StartProgram(clock);
    const double minutes[] = {0, 0.5, 17, 1e4, 1e9, double(Selector) * 3.7};
    for (double minute : minutes) {
        try {
            Program.GetProgramTemperature(clock.StartTime() + minute / 1440);
        } catch (const ERangeError&) {
            // A loop start outside the rows: the read keeps it, the evaluation refuses it.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const std::uint8_t selector = Data[0];
    TTemperatureProgram program;
    program.AddRow(21.5, 3);
    program.AddRow(-4, 0.25);
    program.SetUseLoop(true);
    program.SetLoopStart(0);
    const std::vector<std::uint8_t> before = BlockOf(program);
    try {
        if (selector & 1) {
            program.ReadFromFile(pellion::fuzz::WriteInputFile("input.plt", Data + 1, Size - 1));
        } else {
            TMemoryStream stream(std::vector<std::uint8_t>(Data + 1, Data + Size));
            program.ReadDataFromStream(stream);
        }
    } catch (const Exception&) {
        if (BlockOf(program) != before)
            Fail("a failed read changed the program");
        return 0;
    }

    const std::vector<std::uint8_t> written = BlockOf(program);
    TTemperatureProgram again;
    TMemoryStream stream(written);
    again.ReadDataFromStream(stream);
    if (BlockOf(again) != written)
        Fail("the program read does not write and read back the same");
    Evaluate(program, selector);
    return 0;
}
