#pragma once
// The program's side of the link library: libkslnk02.so or libkslnk01.so is loaded at run time
// from the program's library folder by absolute path, and each of its exports is looked up by
// name into a process-wide entry table. An entry not (yet) bound answers -27 and does nothing
// else, so the rest of the program can always call it. The library is never unloaded.
// Binding runs on the thread that loads the instrument before any other thread uses the
// entries; afterwards the entries are only read. Missing exports are told through an
// IMessageNotifier (a window shows the boxes later on the GUI thread).

#include "instrument_link/kslnk01.h"
#include "acquisition/core/UMessageNotifier.h"
#include "common/ULogFiler.h"
#include "common/UCmnUtil.h"
#include "platform/DynLib.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pellion {

// Result of an entry whose export is missing: "Unsupported measurement command".
constexpr std::int32_t LinkEntryStubResult = -27;
// The kinds of decay the library reads.
constexpr std::int32_t DecayTypeRaw = 1;
constexpr std::int32_t DecayTypeAveraged = 2;

// The bound exports in lookup order: name, message and caption of its missing-export box, and
// the binding's result when it is missing (0: none, the export is optional).
#define PELLION_LINK_EXPORTS(X)                                                                  \
    X(DeviceConnect, "No Connect-Function", "Error", -1)                                         \
    X(DeviceDisconnect, "No Close-Function", "Error", -2)                                        \
    X(DeviceStatus, "No Status-Function", "Error", -3)                                           \
    X(SetOwner, "No SetOwner-Function", "Error", -4)                                             \
    X(DeviceSetMode, "No SetMode-Function", "Error", -5)                                         \
    X(DeviceXtalMode, "No SetXtal-Function", "Error", -7)                                        \
    X(DeviceTstFstMs, "No TstFstMs-Function", "Error", -8)                                       \
    X(DeviceSetDataSize, "No SetDataSize-Function", "Error", -9)                                 \
    X(DeviceSetSmplRatio, "No SetSmplRatio-Function", "Error", -10)                              \
    X(DeviceSetChmbrByte, "No SetChmbrByte-Function", "Error", -11)                              \
    X(DeviceGetTemps, "No GetTemps-Function", "Error", -12)                                      \
    X(DeviceCheckChamber, "No CheckChamber-Function", "Error", -13)                              \
    X(DeviceSetFrequencys, "No SetFrequencys-Function", "Error", -14)                            \
    X(DeviceSetDACsoPRly, "No SetDACsoPRly-Function", "Error", -15)                              \
    X(DeviceTstMeasLgk, "No TstMeasureLogic-Function", "Error", -17)                             \
    X(DeviceGetOneDecay, "No GetOneDecay-Function", "Error", -18)                                \
    X(DeviceFifoReset, "No Fifo-Reset-Function", "Error", -19)                                   \
    X(SetDebugLevel, "No SetDebugLevel-Function", "Error", -20)                                  \
    X(DeviceGetNDecay, "No DevGet_N_Decay-Function", "Error", -21)                               \
    X(DeviceGetInfo, "No DevGetInfo-Function", "Error", -22)                                     \
    X(DeviceReadStatus, "No ReadStatus-Function", "Error", -23)                                  \
    X(DeviceAbortDecay, "No AbortDecay-Function", "Error", -24)                                  \
    X(DeviceDownload, "No Download-function", "Error", -25)                                      \
    X(DeviceGetParametersFromData, "No DevReadI2CFromData-function", "Error", -26)               \
    X(DevicePutParametersIntoData, "No DevWriteI2CIntoData-function", "Error", -27)              \
    X(DeviceGetParameters, "No DevReadI2C-function", "Error", -26)                               \
    X(DevicePutParameters, "No DevWriteI2C-function", "Error", -27)                              \
    X(DeviceFormatParameterRecords, "No DevFormatI2C-function", "Error", -28)                    \
    X(DeviceFormatParameterRecordsInData, "No DevFormatDataI2C-function", "Error", -328)         \
    X(DeviceWriteBootImage, "No WriteBootImage-function", "Error", -29)                          \
    X(DeviceSetTimeouts, "No SetTimeouts-function", "Error", -30)                                \
    X(TraceValue, "No GetTraceValue-function", "Warning", -31)                                   \
    X(DeviceProbeChamber, "No ProbeChamber-function", "Warning", 0)                              \
    X(DeviceSetPots, "No SetPots-function", "Warning", 0)                                        \
    X(DeviceGetPots, "No GetPots-function", "Warning", 0)                                        \
    X(DeviceGetPcbVersion, "No GetPcbVersion-function", "Warning", 0)                            \
    X(DeviceGetMemProbe, "No GetMemProbe-function", "Warning", 0)                                \
    X(DeviceGetV2Temps, "No GetV2Temps-function", "Warning", 0)                                  \
    X(DeviceGetV3Temps, "No GetV3Temps-function", "Warning", 0)                                  \
    X(DeviceSpiOverride, "No SpiOverride-function", "Warning", 0)                                \
    X(DeviceChamberIo, "No ChamberIo-function", "Warning", 0)                                    \
    X(DeviceGetChamberAnswer, "No GetChamberAnswer-function", "Warning", 0)

// The stand-in of an unbound entry, one per export signature.
template <typename Fn>
struct TLinkEntryStub;
template <typename... Args>
struct TLinkEntryStub<std::int32_t(Args...)> {
    static std::int32_t Call(Args...) { return LinkEntryStubResult; }
};

// One function pointer per export, typed as the export.
struct TLinkEntries {
#define PELLION_LINK_ENTRY(Name, Message, Caption, Code) \
    decltype(&::Name) Name = &TLinkEntryStub<decltype(::Name)>::Call;
    PELLION_LINK_EXPORTS(PELLION_LINK_ENTRY)
#undef PELLION_LINK_ENTRY
};

constexpr std::int32_t LinkExportCount = 42;

// One binding of the link library. The program has one (LinkLibraryBinding()); tests make
// their own against fake libraries.
class TLinkLibraryBinding {
public:
    // Binds once: 1 on success, the code of the last missing required export, or 0 when no
    // library in Folder loads. Once bound it returns 1 at once and shows nothing.
    std::int32_t Bind(const std::string& Folder, IMessageNotifier& Notifier);

    bool Bound() const { return FBound; }
    std::int32_t Index() const { return FIndex; }  // 1 or 2 into LinkLibraryFileNames(); -1 before
    const DynLib& Library() const { return FLibrary; }
    const TLinkEntries& Entries() const { return FEntries; }
    // The library stays mapped at exit (the program's binding is never undone).
    void KeepLoaded() { FLibrary.keepLoaded(); }

private:
    bool LoadFirst(const std::string& Folder);
    std::int32_t LookUpExports(IMessageNotifier& Notifier);

    bool FBound = false;
    std::int32_t FIndex = -1;
    DynLib FLibrary;
    TLinkEntries FEntries;
};

// ---- the program's binding ----------------------------------------------------------------

TLinkLibraryBinding& LinkLibraryBinding();
// Binds from ProgramLibraryFolder() and tells missing exports through ProgramMessageNotifier().
std::int32_t BindLinkLibrary();
bool LinkLibraryBound();
std::int32_t LinkLibraryIndex();
// The entry table: LinkEntries().DeviceConnect(...). Entries answer -27 until bound.
const TLinkEntries& LinkEntries();

// Set by a successful connect through the link library, cleared by every binding attempt.
extern std::atomic<bool> LinkConnected;

// The "HwLib" log category and the stopwatch that times decays.
const TCmnLogFiler& HwLibLog();
THighPerformanceStopWatch& HwLibStopWatch();

} // namespace pellion
