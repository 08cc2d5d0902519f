/* Control of the simulated bus in the test variant of libkslnk01.so (never in the shipped
 * library): a test that loads the library for real attaches simulated instruments and
 * scripts their faults through these. Devices are numbered in the order attached. */
#ifndef KSLNK01_SIM_H
#define KSLNK01_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Faults, as in the simulated device: 0 the call fails, 1 it hangs until the port is reset,
 * 2 it never returns, 3 the device leaves the bus. Code 0 hits the next call of any kind. */
__attribute__((visibility("default"))) int32_t KslnkSimAttach(int32_t FirmwareRunning);
__attribute__((visibility("default"))) int32_t KslnkSimDetachAll(void);
__attribute__((visibility("default"))) int32_t KslnkSimScriptFault(int32_t Device, uint32_t Code, int32_t Fault,
                                                                   int32_t Times);
__attribute__((visibility("default"))) int32_t KslnkSimSetPlugged(int32_t Device, int32_t Plugged);
__attribute__((visibility("default"))) int32_t KslnkSimResetCount(int32_t Device);
/* The device's request log: how many vendor requests Request reached it with that Value and
 * Index (-1: any). The memory requests are not in it: */
__attribute__((visibility("default"))) int32_t KslnkSimRequestCount(int32_t Device, int32_t Request, int32_t Value,
                                                                    int32_t Index);
/* how many 64-byte read (Writes 0) or write (Writes 1) requests I2C memory Memory (1..3) took. */
__attribute__((visibility("default"))) int32_t KslnkSimMemoryRequests(int32_t Device, int32_t Memory, int32_t Writes);
/* The bits of Mask at Address of I2C memory Memory (1..3) keep the value they have now, whatever
 * is written. */
__attribute__((visibility("default"))) int32_t KslnkSimStickMemoryBits(int32_t Device, int32_t Memory,
                                                                       int32_t Address, int32_t Mask);
/* The temperature monitor words the status block reports from now on (set and actual). */
__attribute__((visibility("default"))) int32_t KslnkSimSetTemperatureWords(int32_t Device, uint16_t SetWord,
                                                                           uint16_t ActWord);

#ifdef __cplusplus
}
#endif

#endif /* KSLNK01_SIM_H */
