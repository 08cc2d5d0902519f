/*
 * Runs every driver call through one supervised path. SupervisedTransfer takes the current link,
 * starts the call through the caller's function, and waits up to IoTimeout. A call that does not
 * end in time is cancelled, the port is reset, and the call is given KillWait more before it is
 * abandoned. Each step is recorded in ControlTrace: byte 0 the code, bytes 1 to 3 the caller,
 * supervision and call steps. ControlTransfer builds on this path, while AbortPipe waits on its
 * own abort call.
 */
#include "instrument_link/Transport.h"

#include "instrument_link/LinkState.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace pellion::kslnk {

namespace {

// Steps of the control trace: byte 1 the caller, byte 2 the supervision, byte 3 the call.
enum TCallerStep : std::uint8_t { csFilled = 1, csWaiting = 4, csEnded = 6, csAborting = 7, csAbortEnded = 8 };
enum TWatchStep : std::uint8_t {
    wsNoDevice = 1, wsStarted = 2, wsWaiting = 3, wsSucceeded = 4, wsFailed = 5,
    wsAborting = 6, wsResetDone = 7, wsNotTerminated = 9, wsNotStarted = 10,
};
enum TCallStep : std::uint8_t { xsSubmitted = 1, xsEnded = 2 };
constexpr std::uint8_t StageClosed = 0x40 | 0x80;

// A completed call is success and a vanished device is a lost device; any other status gives the
// caller's FailureCode.
std::int32_t ResultOf(TTransferStatus Status, std::int32_t FailureCode) {
    switch (Status) {
    case TTransferStatus::tsCompleted: return KSLNK_SUCCESS;
    case TTransferStatus::tsDeviceGone: return KSLNK_ERR_LOST_DEVICE;
    default: return FailureCode;
    }
}

} // namespace

TTransferOutcome SupervisedTransfer(std::uint32_t Code, const TStartTransfer& Start, std::int32_t FailureCode) {
    TLinkState& state = State();
    TTraceWord& trace = state.ControlTrace;
    // The trace is cleared at the start, so after a failure it holds only the steps of the latest
    // transfer.
    trace.Clear();
    trace.Set(0, std::uint8_t(Code));
    trace.Set(1, csFilled);
    TTransferOutcome outcome;

    // A shared_ptr copy keeps the link alive for this call even if another thread closes the
    // connection meanwhile.
    std::shared_ptr<IEzUsbLink> link = state.CurrentLink();
    if (!link) {
        trace.Set(2, wsNoDevice);
        outcome.Result = KSLNK_ERR_LOST_DEVICE;
        return outcome;
    }
    TUsbTransferPtr transfer;
    try {
        // Allocation and thread-start failures in Start are caught here and reported as a call
        // that never started, not as an exception.
        transfer = Start(*link);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {   // a backend thread could not be started
    }
    if (!transfer) {
        trace.Set(2, wsNotStarted);
        outcome.Result = KSLNK_NOT_OPEN;
        return outcome;
    }
    trace.Set(2, wsStarted);
    trace.Set(3, xsSubmitted);
    trace.Set(1, csWaiting);
    trace.Set(2, wsWaiting);

    if (transfer->WaitFor(state.IoTimeout)) {
        trace.Set(3, xsEnded);
        outcome.Result = ResultOf(transfer->Status(), FailureCode);
        trace.Set(2, outcome.Result == KSLNK_SUCCESS ? wsSucceeded : wsFailed);
        // Data and BytesReturned are filled only on success, so a failed call leaves them empty
        // and 0.
        if (outcome.Result == KSLNK_SUCCESS) {
            outcome.Data = transfer->Data();
            outcome.BytesReturned = transfer->BytesTransferred();
        }
        trace.Set(1, csEnded);
    } else {
        trace.Set(1, csAborting);
        trace.Set(2, wsAborting);
        // Cancel comes first, then the port reset; only after both is the call given KillWait to
        // end.
        transfer->Cancel();
        ResetDevice(*link);
        trace.Set(2, wsResetDone);
        outcome.Result = KSLNK_ERR_ABORTED;
        if (!transfer->WaitFor(state.KillWait)) {
            // The backend keeps the call and its buffer; we only let go of our reference.
            trace.Set(2, wsNotTerminated);
            outcome.Result = KSLNK_ERR_NOT_TERMINATED;
            // Abandon drops only our claim, so the backend's buffer, not the caller's, receives
            // any late bytes.
            transfer->Abandon();
        }
        trace.Set(1, csAbortEnded);
    }
    // ORing 0xC0 marks both stage bytes closed while keeping the last step in the low bits, so
    // wsSucceeded 4 becomes 0xC4.
    trace.Or(2, StageClosed);
    trace.Or(1, StageClosed);
    return outcome;
}

std::int32_t ControlTransfer(std::uint32_t Code, const TStartTransfer& Start, std::uint8_t* Out,
                             std::size_t OutLength, std::size_t& BytesReturned) {
    TTransferOutcome outcome = SupervisedTransfer(Code, Start);
    // On failure this is 0, since the outcome's count is set only on success.
    BytesReturned = outcome.BytesReturned;
    if (outcome.Result == KSLNK_SUCCESS && Out)
        std::copy_n(outcome.Data.begin(), std::min(OutLength, outcome.Data.size()), Out);
    return outcome.Result;
}

void ResetDevice(IEzUsbLink& Link) {
    try {
        TUsbTransferPtr reset = Link.ResetPort();
        // A null reset call does nothing; a reset that outlasts ResetTimeout is cancelled, and the
        // port is left as it is.
        if (reset && !reset->WaitFor(State().ResetTimeout))
            reset->Cancel();
    } catch (const std::system_error&) {   // no reset thread: the port stays as it is
    } catch (const std::bad_alloc&) {
    }
}

std::int32_t AbortPipe(std::uint32_t Pipe) {
    std::shared_ptr<IEzUsbLink> link = State().CurrentLink();
    if (!link)
        return KSLNK_ERR_LOST_DEVICE;
    TUsbTransferPtr abort = link->AbortPipe(Pipe);
    // Only a device-gone status that arrives within KillWait is reported as a lost device; a null
    // abort or a time-out still gives 1.
    if (abort && abort->WaitFor(State().KillWait) && abort->Status() == TTransferStatus::tsDeviceGone)
        return KSLNK_ERR_LOST_DEVICE;
    return KSLNK_SUCCESS;
}

} // namespace pellion::kslnk
