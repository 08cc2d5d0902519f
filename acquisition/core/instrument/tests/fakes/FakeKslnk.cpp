// A stand-in link library for the binding tests: every export answers 1 and records nothing
// but the debug level. Built several times with FAKE_OMIT_<export> to leave exports out.
#include "instrument_link/kslnk01.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// -1 means SetDebugLevel was never called. That lets a test tell a skipped call apart from one
// made with some level.
int32_t debugLevel = -1;
}

// Lets a test read the level the binding passed, through the library handle it loaded.
FAKE_EXPORT int32_t FakeDebugLevel() { return debugLevel; }
// Which of the fake libraries this is: 1 for libkslnk01.so, 2 for libkslnk02.so.
FAKE_EXPORT int32_t FakeLibraryNumber() { return FAKE_LIBRARY_NUMBER; }

// Five pointer and size pairs, the shape shared by every parameter-record export below. The put
// exports add a mask after them.
#define RECORD_ARGS void*, int32_t, void*, int32_t, void*, int32_t, void*, int32_t, void*, int32_t

#ifndef FAKE_OMIT_DeviceConnect
// Defining FAKE_OMIT_DeviceConnect leaves this symbol out of the built library, so the binding's
// lookup for it fails.
FAKE_EXPORT int32_t DeviceConnect(const char*) { return 1; }
#endif
#ifndef FAKE_OMIT_DeviceDisconnect
// Leaving this out is how a build shows the binding a library without a disconnect entry.
FAKE_EXPORT int32_t DeviceDisconnect(void) { return 1; }
#endif
// Writes nothing into the descriptor or text buffers; it only returns 1.
FAKE_EXPORT int32_t DeviceGetInfo(uint8_t*, uint8_t*, char*, char*, char*) { return 1; }
FAKE_EXPORT int32_t DeviceDownload(const char*) { return 1; }
FAKE_EXPORT int32_t DeviceWriteBootImage(const char*, uint32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSetTimeouts(uint32_t, uint32_t, uint32_t) { return 1; }
// The owner callback is accepted and never stored or called.
FAKE_EXPORT int32_t SetOwner(TKslnkOwnerProc) { return 1; }
#ifndef FAKE_OMIT_SetDebugLevel
// The only export here with a side effect. A build that defines FAKE_OMIT_SetDebugLevel keeps
// debugLevel at -1 for good.
FAKE_EXPORT int32_t SetDebugLevel(int32_t Level) {
    debugLevel = Level;
    return 1;
}
#endif
#ifndef FAKE_OMIT_TraceValue
// When left out, a test can see how the binding treats a missing trace entry on its own.
FAKE_EXPORT int32_t TraceValue(uint32_t*) { return 1; }
#endif
FAKE_EXPORT int32_t DeviceStatus(uint8_t*, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceReadStatus(uint8_t*, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSetMode(int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceXtalMode(int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSetDataSize(int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSetSmplRatio(int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSetChmbrByte(int32_t, int32_t) { return 1; }
#ifndef FAKE_OMIT_DeviceChamberIo
// One of the exports whose absence a build can show alone, apart from the connection entries.
FAKE_EXPORT int32_t DeviceChamberIo(const uint8_t*, int32_t, int32_t) { return 1; }
#endif
FAKE_EXPORT int32_t DeviceGetChamberAnswer(uint8_t*, int32_t*) { return 1; }
FAKE_EXPORT int32_t DeviceGetTemps(int32_t*, int32_t*) { return 1; }
FAKE_EXPORT int32_t DeviceGetV2Temps(int32_t*, int32_t*, int32_t*) { return 1; }
FAKE_EXPORT int32_t DeviceGetV3Temps(int32_t*, int32_t*, int32_t*, int32_t*) { return 1; }
FAKE_EXPORT int32_t DeviceCheckChamber(uint16_t*, int32_t) { return 1; }
#ifndef FAKE_OMIT_DeviceProbeChamber
// Guarded like the chamber I/O export above, so one build can leave out both chamber entries
// together.
FAKE_EXPORT int32_t DeviceProbeChamber(uint16_t*) { return 1; }
#endif
FAKE_EXPORT int32_t DeviceProbe2Chamber(uint16_t*, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSetFrequencys(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t) { return 1; }
#ifndef FAKE_OMIT_DeviceSetDACsoPRly
// Leaving out just this export lets a test see the result and message for a single missing
// required entry.
FAKE_EXPORT int32_t DeviceSetDACsoPRly(int32_t, int32_t, int32_t, int32_t) { return 1; }
#endif
FAKE_EXPORT int32_t DeviceSetPots(int32_t, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceGetPots(uint8_t*, uint8_t*) { return 1; }
FAKE_EXPORT int32_t DeviceGetPcbVersion(uint8_t*) { return 1; }
FAKE_EXPORT int32_t DeviceGetMemProbe(uint8_t*, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceSpiOverride(const uint8_t*) { return 1; }
FAKE_EXPORT int32_t DeviceTstFstMs(void) { return 1; }
FAKE_EXPORT int32_t DeviceTstMeasLgk(void) { return 1; }
FAKE_EXPORT int32_t DeviceFifoReset(void) { return 1; }
// Returns 1 whatever sample count and number of decays are asked for, and fills no buffer.
FAKE_EXPORT int32_t DeviceGetNDecay(int32_t, int16_t*, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceGetNDecayWithoutStatus(int32_t, int16_t*, int32_t) { return 1; }
FAKE_EXPORT int32_t DeviceGetOneDecay(int32_t, int16_t*) { return 1; }
FAKE_EXPORT int32_t DeviceAbortDecay(void) { return 1; }
// The record exports answer 1 and touch none of the record buffers.
FAKE_EXPORT int32_t DeviceGetParameters(RECORD_ARGS) { return 1; }
FAKE_EXPORT int32_t DeviceGetParametersFromData(RECORD_ARGS) { return 1; }
FAKE_EXPORT int32_t DevicePutParameters(RECORD_ARGS, uint32_t) { return 1; }
FAKE_EXPORT int32_t DevicePutParametersIntoData(RECORD_ARGS, uint32_t) { return 1; }
FAKE_EXPORT int32_t DeviceFormatParameterRecords(RECORD_ARGS) { return 1; }
#ifndef FAKE_OMIT_DeviceFormatParameterRecordsInData
// This is the only record export that can be left out, so one build can show the result of missing
// just the in-data format entry.
FAKE_EXPORT int32_t DeviceFormatParameterRecordsInData(RECORD_ARGS) { return 1; }
#endif
FAKE_EXPORT int32_t DeviceEraseParameterRecords(RECORD_ARGS) { return 1; }
FAKE_EXPORT int32_t DeviceEraseParameterRecordsInData(RECORD_ARGS) { return 1; }
