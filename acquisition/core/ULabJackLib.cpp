/*
 * Binds the LabJack driver library once per process. The first load that succeeds fills a
 * name-to-address map kept in a function-local static, for a fixed list of function names. Every
 * later load call returns true at once, whatever path it is given. LabJackFunction only looks
 * names up in that map.
 */
#include "acquisition/core/ULabJackLib.h"

#include "platform/DynLib.h"

#include <map>

namespace pellion {

namespace {

// Only these names get map entries, so LabJackFunction answers null for any name outside this
// list.
const char* const LabJackFunctionNames[] = {
    "AISample",     "AIBurst",     "AIStreamStart", "AIStreamRead",  "AIStreamClear", "AOUpdate",
    "AsynchConfig", "Asynch",      "BitsToVolts",   "VoltsToBits",   "Counter",       "DigitalIO",
    "EAnalogIn",    "EAnalogOut",  "ECount",        "EDigitalIn",    "EDigitalOut",   "GetDriverVersion",
    "GetErrorString", "GetFirmwareVersion", "GetWinVersion", "ListAll", "LocalID",     "NoThread",
    "PulseOut",     "PulseOutStart", "PulseOutFinish", "PulseOutCalc", "ReEnum",      "ResetLJ",
    "Synch",        "Watchdog",    "ReadMem",       "WriteMem"};

struct TLabJackState {
    bool Loaded = false;
    // Filled only once, by the load that succeeds, and never changed after that.
    std::map<std::string, void*> Functions;
};

TLabJackState& LabJackState() {
    static TLabJackState state;
    return state;
}

} // namespace

bool LoadLabJackLibrary() { return LoadLabJackLibrary(ProgramLibraryFolder() + LinuxLibraryFileName("ljackuw.dll")); }

bool LoadLabJackLibrary(const std::string& AbsolutePath) {
    TLabJackState& state = LabJackState();
    // A repeated call keeps the first binding, even when it passes another path.
    if (state.Loaded)
        return true;
    DynLib library;
    // A failed load leaves Loaded false, so a later call may try again.
    if (!library.load(AbsolutePath))
        return false;
    library.keepLoaded();  // the bound addresses stay valid for the process
    // Every listed name gets an entry, holding whatever address the symbol lookup returned for it.
    for (const char* name : LabJackFunctionNames)
        state.Functions[name] = library.symbol(name);
    state.Loaded = true;
    return true;
}

bool LabJackLibraryLoaded() { return LabJackState().Loaded; }

void* LabJackFunction(const std::string& Name) {
    auto found = LabJackState().Functions.find(Name);
    return found == LabJackState().Functions.end() ? nullptr : found->second;
}

} // namespace pellion
