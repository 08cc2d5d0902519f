/*
 * C declarations of a device link library's exports: connecting, device info, firmware and boot
 * image download, timeouts, status reads, chamber I/O, temperatures, drive and mix frequencies,
 * gains, decay trace reads and parameter record handling. Every entry returns an int32_t, and data
 * comes back through caller-owned buffers. An owner callback registered with SetOwner receives
 * messages from the library.
 */
#pragma once
// Declarations of the link library exports the binding takes its entry types from, until the
// library's own public header is in this tree. Keep identical to it; removed when it lands.

#include <stdint.h>

extern "C" {
// Callback with a message code and two word-sized parameters, registered through SetOwner.
typedef void (*TKslnkOwnerProc)(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

int32_t DeviceConnect(const char* Name);
int32_t DeviceDisconnect(void);
// Every argument is a buffer the caller supplies; the declaration gives none of their sizes.
int32_t DeviceGetInfo(uint8_t* Descriptor, uint8_t* InterfaceInfo, char* Manufacturer,
                                char* Product, char* Serial);
int32_t DeviceDownload(const char* FileName);
int32_t DeviceWriteBootImage(const char* FileName, uint32_t Guard);
int32_t DeviceSetTimeouts(uint32_t IoTimeout, uint32_t ResetTimeout, uint32_t KillWait);
int32_t SetOwner(TKslnkOwnerProc Owner);
int32_t SetDebugLevel(int32_t Level);
int32_t TraceValue(uint32_t* DecayTrace);

// Fill a caller buffer of Size bytes with device status.
int32_t DeviceStatus(uint8_t* Buffer, int32_t Size);
int32_t DeviceReadStatus(uint8_t* Buffer, int32_t Size);
int32_t DeviceSetMode(int32_t Mode);
int32_t DeviceXtalMode(int32_t XtalType);
int32_t DeviceSetDataSize(int32_t Samples);
int32_t DeviceSetSmplRatio(int32_t Ratio);
int32_t DeviceSetChmbrByte(int32_t ChamberByte, int32_t SettlingTime);
int32_t DeviceChamberIo(const uint8_t* Bytes, int32_t Count, int32_t Value);
int32_t DeviceGetChamberAnswer(uint8_t* Buffer, int32_t* Count);
int32_t DeviceGetTemps(int32_t* Temp1, int32_t* Temp2);
int32_t DeviceGetV2Temps(int32_t* Temp1, int32_t* Temp2, int32_t* Temp3);
int32_t DeviceGetV3Temps(int32_t* Temp1, int32_t* Temp2, int32_t* Temp3, int32_t* Temp4);
int32_t DeviceCheckChamber(uint16_t* Answer, int32_t Value);
int32_t DeviceProbeChamber(uint16_t* Answer);
int32_t DeviceProbe2Chamber(uint16_t* Answer, int32_t Value);
// Drive and mix each take a frequency word and a phase, followed by the drive time and the delay
// after decay.
int32_t DeviceSetFrequencys(uint32_t DriveWord, int32_t DrivePhase, uint32_t MixWord,
                                      int32_t MixPhase, int32_t DriveTime, int32_t AfterDecayDelay);
int32_t DeviceSetDACsoPRly(int32_t DecayGain, int32_t DriveGain, int32_t SetTemperature,
                                     int32_t Relay);
int32_t DeviceSetPots(int32_t CurrentLimit, int32_t OverheatThreshold);
int32_t DeviceGetPots(uint8_t* CurrentLimit, uint8_t* OverheatThreshold);
int32_t DeviceGetPcbVersion(uint8_t* Version);
int32_t DeviceGetMemProbe(uint8_t* Buffer, int32_t Size);
int32_t DeviceSpiOverride(const uint8_t* Bytes); /* 8 bytes */
int32_t DeviceTstFstMs(void);
int32_t DeviceTstMeasLgk(void);
int32_t DeviceFifoReset(void);

// Reads N decays of Samples 16-bit values each into Buffer; the second form skips the status.
int32_t DeviceGetNDecay(int32_t Samples, int16_t* Buffer, int32_t N);
int32_t DeviceGetNDecayWithoutStatus(int32_t Samples, int16_t* Buffer, int32_t N);
int32_t DeviceGetOneDecay(int32_t Samples, int16_t* Buffer);
int32_t DeviceAbortDecay(void);

// Five pointer and size pairs shared by every parameter record call; undefined right after use so
// the name stays local.
#define KSLNK_RECORD_ARGS                                                                      \
    void *Config, int32_t ConfigSize, void *Calib, int32_t CalibSize, void *Stat,               \
        int32_t StatSize, void *Priv, int32_t PrivSize, void *Boot, int32_t BootSize
int32_t DeviceGetParameters(KSLNK_RECORD_ARGS);
int32_t DeviceGetParametersFromData(KSLNK_RECORD_ARGS);
// The two put calls add a Mask after the record buffers.
int32_t DevicePutParameters(KSLNK_RECORD_ARGS, uint32_t Mask);
int32_t DevicePutParametersIntoData(KSLNK_RECORD_ARGS, uint32_t Mask);
int32_t DeviceFormatParameterRecords(KSLNK_RECORD_ARGS);
int32_t DeviceFormatParameterRecordsInData(KSLNK_RECORD_ARGS);
int32_t DeviceEraseParameterRecords(KSLNK_RECORD_ARGS);
int32_t DeviceEraseParameterRecordsInData(KSLNK_RECORD_ARGS);
#undef KSLNK_RECORD_ARGS
}
