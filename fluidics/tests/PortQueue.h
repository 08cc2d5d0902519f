#pragma once
// The open adapters' receive queues as the drivers see them, for the tests that run a driver
// against an emulator behind a pseudo-terminal.

#include "common/UCmnD2XX.h"
#include "platform/D2xx.h"

#include <cstdint>

namespace pellion::testing {

// The open adapter's handle, read from the port table: the driver's lock is held by the call.
inline FT_HANDLE OpenPortHandle() {
    for (const TFT_Descriptor& row : FTDescriptors())
        if (row.Handle != 0)
            return row.Handle;
    return 0;
}

// Bytes waiting in the open adapter's receive queue.
inline std::uint32_t QueuedBytes() {
    std::uint32_t bytes = 0;
    FT_GetQueueStatus(OpenPortHandle(), bytes);
    return bytes;
}

// Asks every open port for its queue's size, which reads what the system holds for the port
// to its end: a byte a device has sent is then in the port's queue, or the driver has read it.
inline void TakeInPortInput() {
    for (const TFT_Descriptor& row : FTDescriptors())
        if (row.Handle != 0) {
            std::uint32_t queued = 0;
            FT_GetQueueStatus(row.Handle, queued);
        }
}

} // namespace pellion::testing
