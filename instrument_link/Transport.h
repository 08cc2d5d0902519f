#pragma once
// The supervised transfer: every driver call of the library runs asynchronously, bounded by
// the I/O time-out; a call that does not end in time is cancelled and the port is reset. A
// call that does not even end on cancel is left with the backend, which keeps its buffer:
// nothing is ever written into the caller's memory after the call returned.

#include "instrument_link/driver/EzUsbDriver.h"
#include "instrument_link/kslnk01.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace pellion::kslnk {

using TStartTransfer = std::function<TUsbTransferPtr(IEzUsbLink&)>;

struct TTransferOutcome {
    std::int32_t Result = KSLNK_NOT_OPEN;   // 1 success, else the library's code
    std::vector<std::uint8_t> Data;         // what came in, on success only
    std::size_t BytesReturned = 0;
};

// Runs one call under supervision. FailureCode is what a refused call reports (-19 for
// control requests, -14 for bulk reads).
TTransferOutcome SupervisedTransfer(std::uint32_t Code, const TStartTransfer& Start,
                                    std::int32_t FailureCode = KSLNK_ERR_IOCTL_FAILED);

// The same, copying at most OutLength incoming bytes to Out on success only.
std::int32_t ControlTransfer(std::uint32_t Code, const TStartTransfer& Start, std::uint8_t* Out,
                             std::size_t OutLength, std::size_t& BytesReturned);

// Resets the device's port, waiting at most the reset time-out.
void ResetDevice(IEzUsbLink& Link);

// Cancels the pending reads of a bulk pipe: 1, or -10 without a device.
std::int32_t AbortPipe(std::uint32_t Pipe);

} // namespace pellion::kslnk
