/* The exported interface of the instrument USB link library (libkslnk01.so).
 *
 * This header is the contract of the program's run-time binding: plain C, fixed widths,
 * every export returns a signed 32-bit result (1 success, 0 not connected, negative codes
 * name a failure). Pointer-sized arguments stand where the Windows library took handles.
 * The library serves one device at a time and keeps its state process-wide. */
#ifndef KSLNK01_H
#define KSLNK01_H

#include <stdint.h>

#if defined(KSLNK_BUILDING_LIBRARY)
#define KSLNK_API __attribute__((visibility("default")))
#else
#define KSLNK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stand-in for the owner window: called (from the thread of DeviceDisconnect) with the
 * message number, WParam and LParam the window would have received. */
typedef void (*TKslnkOwnerProc)(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

#define KSLNK_MSG_DISCONNECT_ABORTED_READ 0x8062u

/* Result codes the library returns (texts live in the program's result-code table). */
#define KSLNK_SUCCESS 1
#define KSLNK_NOT_OPEN 0                 /* also: a transfer could not be started */
/* DeviceConnect's 0 leaves errno telling why, as a failed open leaves the last error: ENODEV
 * no such device, EBUSY another program holds the instrument, EACCES the user may not open it
 * (the udev rule 60-kslnk01.rules is missing or not yet applied). The library's log (syslog)
 * says the same in words. */
#define KSLNK_ERR_NO_READER (-1)         /* a decay read could not start or had no memory */
#define KSLNK_ERR_ABORTED (-2)           /* not finished within the I/O time-out */
#define KSLNK_ERR_DECAY_START (-4)       /* the decay start request failed, or one is running */
#define KSLNK_ERR_SIZE (-8)              /* a size argument that does not fit */
#define KSLNK_ERR_LOST_DEVICE (-10)
#define KSLNK_ERR_NOT_TERMINATED (-11)   /* a hung call could not be cancelled */
#define KSLNK_ERR_WRONG_LENGTH (-12)
#define KSLNK_ERR_BULK_FAILED (-14)
#define KSLNK_ERR_NO_DESCRIPTOR (-15)
#define KSLNK_ERR_IOCTL_FAILED (-19)
#define KSLNK_ERR_UNSUPPORTED (-27)      /* an export this build cannot serve */

/* Sizes of the buffers the library copies into. */
#define KSLNK_DEVICE_DESCRIPTOR_SIZE 18
#define KSLNK_INTERFACE_INFO_SIZE 1024
#define KSLNK_TEXT_BUFFER_SIZE 258
#define KSLNK_STATUS_BLOCK_SIZE 64

/* Firmware, boot image and parameter records: their result codes, file names and guards. */
#define KSLNK_ERR_SIZE (-8)              /* a size above the record's, or a read-back of another length */
#define KSLNK_ERR_FILE_MISSING (-17)
#define KSLNK_ERR_NOT_INTEL_HEX (-18)    /* also: a bad line checksum or an address beyond 64 KB */
#define KSLNK_ERR_CONFIG_BLANK (-21)
#define KSLNK_ERR_RECORD_LENGTH (-22)
#define KSLNK_ERR_UNAUTHORIZED_WRITE (-23)
#define KSLNK_ERR_I2C_VERIFY (-24)       /* a chunk still wrong after three tries */
#define KSLNK_ERR_MEMORY_BUSY (-34)

#define KSLNK_FIRMWARE_FILE_NAME "R-SeriesDevice.hex"
#define KSLNK_BOOT_IMAGE_FILE_NAME "R-SeriesBoot.iic"
/* The loader program of the firmware set, an Intel HEX file in the firmware file's folder. */
#define KSLNK_LOADER_FILE_NAME "R-SeriesLoader.hex"

/* DeviceWriteBootImage refuses every other guard word. */
#define KSLNK_BOOT_IMAGE_WRITE_GUARD 0x4B534249u

/* I2C memories: the controller's boot EEPROM, the data memory (duplicate records) and the
 * parameter memory. */
#define KSLNK_MEMORY_BOOT 1
#define KSLNK_MEMORY_DATA 2
#define KSLNK_MEMORY_PARAMETER 3

/* The record mask of the Put exports. The configuration and boot-statistics records are
 * written only when the mask holds their whole guard pattern. */
#define KSLNK_RECORD_CALIBRATION 0x00000002u
#define KSLNK_RECORD_STATISTICS 0x00000004u
#define KSLNK_RECORD_PRIVATE 0x00000008u
#define KSLNK_RECORD_CONFIG_GUARD 0x00C30000u
#define KSLNK_RECORD_BOOTSTAT_GUARD 0x3C000000u
#define KSLNK_RECORD_ALL                                                                         \
    (KSLNK_RECORD_CONFIG_GUARD | KSLNK_RECORD_CALIBRATION | KSLNK_RECORD_STATISTICS |            \
     KSLNK_RECORD_PRIVATE | KSLNK_RECORD_BOOTSTAT_GUARD)

/* Connection */
KSLNK_API int32_t DeviceConnect(const char* Name);
KSLNK_API int32_t DeviceDisconnect(void);
KSLNK_API int32_t DeviceGetInfo(uint8_t* Descriptor, uint8_t* InterfaceInfo, char* Manufacturer,
                                char* Product, char* Serial);
KSLNK_API int32_t DeviceDownload(const char* FileName);
KSLNK_API int32_t DeviceWriteBootImage(const char* FileName, uint32_t Guard);
KSLNK_API int32_t DeviceSetTimeouts(uint32_t IoTimeout, uint32_t ResetTimeout, uint32_t KillWait);
KSLNK_API int32_t SetOwner(TKslnkOwnerProc Owner);
KSLNK_API int32_t SetDebugLevel(int32_t Level);
KSLNK_API int32_t TraceValue(uint32_t* DecayTrace);

/* Status and settings */
KSLNK_API int32_t DeviceStatus(uint8_t* Buffer, int32_t Size);
KSLNK_API int32_t DeviceReadStatus(uint8_t* Buffer, int32_t Size);
KSLNK_API int32_t DeviceSetMode(int32_t Mode);
KSLNK_API int32_t DeviceXtalMode(int32_t XtalType);
KSLNK_API int32_t DeviceSetDataSize(int32_t Samples);
KSLNK_API int32_t DeviceSetSmplRatio(int32_t Ratio);
KSLNK_API int32_t DeviceSetChmbrByte(int32_t ChamberByte, int32_t SettlingTime);
KSLNK_API int32_t DeviceChamberIo(const uint8_t* Bytes, int32_t Count, int32_t Value);
KSLNK_API int32_t DeviceGetChamberAnswer(uint8_t* Buffer, int32_t* Count);
KSLNK_API int32_t DeviceGetTemps(int32_t* Temp1, int32_t* Temp2);
KSLNK_API int32_t DeviceGetV2Temps(int32_t* Temp1, int32_t* Temp2, int32_t* Temp3);
KSLNK_API int32_t DeviceGetV3Temps(int32_t* Temp1, int32_t* Temp2, int32_t* Temp3, int32_t* Temp4);
KSLNK_API int32_t DeviceCheckChamber(uint16_t* Answer, int32_t Value);
KSLNK_API int32_t DeviceProbeChamber(uint16_t* Answer);
KSLNK_API int32_t DeviceProbe2Chamber(uint16_t* Answer, int32_t Value);
KSLNK_API int32_t DeviceSetFrequencys(uint32_t DriveWord, int32_t DrivePhase, uint32_t MixWord,
                                      int32_t MixPhase, int32_t DriveTime, int32_t AfterDecayDelay);
KSLNK_API int32_t DeviceSetDACsoPRly(int32_t DecayGain, int32_t DriveGain, int32_t SetTemperature,
                                     int32_t Relay);
KSLNK_API int32_t DeviceSetPots(int32_t CurrentLimit, int32_t OverheatThreshold);
KSLNK_API int32_t DeviceGetPots(uint8_t* CurrentLimit, uint8_t* OverheatThreshold);
KSLNK_API int32_t DeviceGetPcbVersion(uint8_t* Version);
KSLNK_API int32_t DeviceGetMemProbe(uint8_t* Buffer, int32_t Size);
KSLNK_API int32_t DeviceSpiOverride(const uint8_t* Bytes); /* 8 bytes */
KSLNK_API int32_t DeviceTstFstMs(void);
KSLNK_API int32_t DeviceTstMeasLgk(void);
KSLNK_API int32_t DeviceFifoReset(void);

/* Decays: Buffer receives Samples x N signed 16-bit values. */
KSLNK_API int32_t DeviceGetNDecay(int32_t Samples, int16_t* Buffer, int32_t N);
KSLNK_API int32_t DeviceGetNDecayWithoutStatus(int32_t Samples, int16_t* Buffer, int32_t N);
KSLNK_API int32_t DeviceGetOneDecay(int32_t Samples, int16_t* Buffer);
KSLNK_API int32_t DeviceAbortDecay(void);

/* Parameter records: five (buffer, size) pairs in the order configuration, calibration,
 * statistics, private, boot statistics. Plain names use the parameter memory, the
 * ...Data names the data memory. */
#define KSLNK_RECORD_ARGS                                                                      \
    void *Config, int32_t ConfigSize, void *Calib, int32_t CalibSize, void *Stat,               \
        int32_t StatSize, void *Priv, int32_t PrivSize, void *Boot, int32_t BootSize
KSLNK_API int32_t DeviceGetParameters(KSLNK_RECORD_ARGS);
KSLNK_API int32_t DeviceGetParametersFromData(KSLNK_RECORD_ARGS);
KSLNK_API int32_t DevicePutParameters(KSLNK_RECORD_ARGS, uint32_t Mask);
KSLNK_API int32_t DevicePutParametersIntoData(KSLNK_RECORD_ARGS, uint32_t Mask);
KSLNK_API int32_t DeviceFormatParameterRecords(KSLNK_RECORD_ARGS);
KSLNK_API int32_t DeviceFormatParameterRecordsInData(KSLNK_RECORD_ARGS);
KSLNK_API int32_t DeviceEraseParameterRecords(KSLNK_RECORD_ARGS);
KSLNK_API int32_t DeviceEraseParameterRecordsInData(KSLNK_RECORD_ARGS);
#undef KSLNK_RECORD_ARGS

#ifdef __cplusplus
}
#endif

#endif /* KSLNK01_H */
