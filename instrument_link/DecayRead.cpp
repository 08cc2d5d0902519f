#include "instrument_link/DecayRead.h"

#include "instrument_link/LinkState.h"
#include "instrument_link/Transport.h"
#include "instrument_link/VendorRequests.h"
#include "platform/Clock.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace pellion::kslnk {

namespace {

constexpr std::uint32_t DecayPipe = 0;
constexpr std::size_t StartReplySize = 64;
constexpr std::uint8_t DecayAlreadyRunning = 4;
constexpr std::int32_t DecayRunningCode = -6;
constexpr std::uint32_t SliceMargin = 3;   // ms added to one decay's time per chunk wait
constexpr char DisconnectText[] = "DLL: Disconnect: Abort_Read_Thread=TRUE.";

// Reader results that never leave the library (the decay trace only).
constexpr std::int32_t ReaderContinue = 0;
constexpr std::int32_t ReaderNoMemory = -20;
constexpr std::int32_t ReaderNotStarted = -99;

// Steps of the decay trace: byte 0 the caller, byte 2 the reader, byte 3 the bulk transfer.
enum TDecayCallerStep : std::uint8_t { dsEntered = 1, dsNoDevice = 2, dsStartFailed = 3, dsReading = 4, dsNoReader = 6, dsEnded = 15 };
enum TReaderStep : std::uint8_t { rsEntered = 1, rsBuffer = 2, rsNoMemory = 3, rsReading = 6, rsChunk = 7,
                                  rsWaiting = 10, rsAborting = 13, rsFifoReset = 14, rsNotTerminated = 16, rsEnded = 128 };
enum TBulkStep : std::uint8_t { bsSubmitted = 1, bsEnded = 2 };

// One read: its sizes, its wait bounds and what counts as its abort.
struct TDecayRead {
    TLinkState& S;
    std::uint64_t AbortBase;        // aborts counted before the call began are not its own
    std::size_t Needed = 0;
    std::uint32_t Slice = 0;        // one decay plus a margin
    std::int64_t Deadline = 0;      // the bound of the whole stream
    bool TimedOut = false;

    bool Aborted() const { return TimedOut || S.AbortRequests.load() != AbortBase; }
};

// The 0xBD/0xBC reply: 1, -6 for a decay already running, or the transfer's code.
std::int32_t StartDecay(std::int32_t Samples, std::int32_t N, bool WithStatus) {
    const std::uint16_t index = std::uint16_t((N << 8) | State().DriveTime.load());
    TTransferOutcome reply = VendorIn(WithStatus ? rqStartDecay : rqStartDecayNoStatus, std::uint16_t(Samples), index,
                                      StartReplySize);
    if (reply.Result != KSLNK_SUCCESS)
        return reply.Result;
    if (reply.Data.size() > 3 && reply.Data[0] == DecayAlreadyRunning)
        return DecayRunningCode;
    if (WithStatus)
        TakeStatusBlock(reply.Data);
    return KSLNK_SUCCESS;
}

void FifoReset() {
    VendorOut(rqFifoReset, 0, 0);
}

// A chunk that must end early: the pipe is aborted, and a transfer that still does not end
// is given a FIFO reset and then abandoned (the backend keeps its buffer).
std::int32_t AbandonChunk(TUsbTransfer& Transfer, TTraceWord& Trace) {
    Trace.Set(2, rsAborting);
    if (AbortPipe(DecayPipe) != KSLNK_SUCCESS)
        return KSLNK_ERR_LOST_DEVICE;
    const std::uint32_t killWait = State().KillWait;
    if (Transfer.WaitFor(8 * std::int64_t(killWait)))
        return KSLNK_ERR_ABORTED;
    Trace.Set(2, rsFifoReset);
    FifoReset();
    if (Transfer.WaitFor(killWait))
        return KSLNK_ERR_ABORTED;
    Trace.Set(2, rsNotTerminated);
    return KSLNK_ERR_NOT_TERMINATED;
}

// Waits for one chunk: 1 when the driver call succeeded, else the reader's code.
std::int32_t WaitForChunk(TDecayRead& Read, TUsbTransfer& Transfer) {
    TTraceWord& trace = Read.S.DecayTrace;
    trace.Set(2, rsWaiting);
    for (;;) {
        if (Transfer.WaitFor(Read.Slice)) {
            trace.Set(3, bsEnded);
            switch (Transfer.Status()) {
            case TTransferStatus::tsCompleted: return KSLNK_SUCCESS;
            case TTransferStatus::tsDeviceGone: return KSLNK_ERR_LOST_DEVICE;
            default: return Read.Aborted() ? KSLNK_ERR_ABORTED : KSLNK_ERR_BULK_FAILED;
            }
        }
        if (CurrentClock().now() >= Read.Deadline)
            Read.TimedOut = true;
        if (Read.Aborted())
            return AbandonChunk(Transfer, trace);
    }
}

TUsbTransferPtr SubmitChunk(std::size_t Length) {
    std::shared_ptr<IEzUsbLink> link = State().CurrentLink();
    if (!link)
        return nullptr;
    try {
        return link->BulkRead(DecayPipe, Length);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// The reader: fills the transfer buffer chunk by chunk; BytesRead counts what arrived.
std::int32_t ReadStream(TDecayRead& Read) {
    TLinkState& s = Read.S;
    TTraceWord& trace = s.DecayTrace;
    trace.Set(2, rsEntered);
    if (s.TransferBuffer.size() != Read.Needed) {
        try {
            s.TransferBuffer.assign(Read.Needed, 0);
        } catch (const std::bad_alloc&) {
            s.TransferBuffer = {};
        }
    }
    trace.Set(2, rsBuffer);
    if (s.TransferBuffer.empty()) {
        trace.Set(2, rsNoMemory);
        return ReaderNoMemory;
    }
    trace.Set(2, rsReading);
    s.BytesRead = 0;
    std::int32_t result = ReaderContinue;
    while (s.BytesRead < Read.Needed && result == ReaderContinue) {
        trace.Set(2, rsChunk);
        const std::size_t chunk = std::min(Read.Needed - s.BytesRead, MaxBulkChunk);
        TUsbTransferPtr transfer = SubmitChunk(chunk);
        if (!transfer)
            return s.BytesRead == 0 ? ReaderNotStarted : KSLNK_ERR_BULK_FAILED;
        trace.Set(3, bsSubmitted);
        result = WaitForChunk(Read, *transfer);
        std::size_t got = 0;
        if (result == KSLNK_SUCCESS) {
            got = std::min({transfer->BytesTransferred(), transfer->Data().size(), chunk});
            std::copy_n(transfer->Data().begin(), got, s.TransferBuffer.begin() + std::ptrdiff_t(s.BytesRead));
            s.BytesRead += got;
        }
        if (got == chunk && result == KSLNK_SUCCESS && s.BytesRead < Read.Needed)
            result = Read.Aborted() ? KSLNK_ERR_ABORTED : ReaderContinue;
        else if (got < chunk && result == KSLNK_SUCCESS)
            result = KSLNK_ERR_WRONG_LENGTH;
    }
    trace.Set(2, rsEnded);
    return result;
}

void ConvertSamples(const std::vector<std::uint8_t>& Bytes, std::size_t Length, std::int16_t* Buffer) {
    for (std::size_t i = 0; i + 1 < Length; i += 2)
        Buffer[i / 2] = SampleValue(Bytes[i], Bytes[i + 1]);
}

bool ArgumentsFit(std::int32_t Samples, const std::int16_t* Buffer, std::int32_t N) {
    return Samples >= 0 && Samples <= 0xFFFF && N >= 0 && N <= MaxDecayCount &&
           State().DriveTime <= MaxDriveTimeInIndex && (Buffer || Samples == 0 || N == 0);
}

// Marks a read as running for as long as it holds the read lock.
class TReadingMark {
public:
    explicit TReadingMark(TLinkState& S) : FState(S) { FState.DecayReading = true; }
    ~TReadingMark() { FState.DecayReading = false; }
    TReadingMark(const TReadingMark&) = delete;
    TReadingMark& operator=(const TReadingMark&) = delete;

private:
    TLinkState& FState;
};

} // namespace

std::vector<std::size_t> ChunkPlan(std::size_t Needed) {
    std::vector<std::size_t> plan;
    for (std::size_t done = 0; done < Needed; done += plan.back())
        plan.push_back(std::min(Needed - done, MaxBulkChunk));
    return plan;
}

// Only bits 0 to 11 carry the sample: the upper nibble of the high byte is masked before
// bit 11 is extended, so stray bits there never change the value.
std::int16_t SampleValue(std::uint8_t Low, std::uint8_t High) {
    std::uint16_t word = std::uint16_t(Low | ((High & 0x0F) << 8));
    if (word & 0x0800)
        word |= 0xF000;
    return std::int16_t(word);
}

std::int32_t GetNDecay(std::int32_t Samples, std::int16_t* Buffer, std::int32_t N, bool WithStatus) {
    TLinkState& s = State();
    TDecayRead read{s, s.AbortRequests.load()};
    if (!ArgumentsFit(Samples, Buffer, N))
        return KSLNK_ERR_SIZE;
    std::lock_guard serial(s.DecayReadLock);
    if (!s.DeviceOpen)
        return KSLNK_NOT_OPEN;   // a disconnect came first
    if (read.Aborted())
        return KSLNK_ERR_ABORTED;
    TReadingMark reading(s);
    TTraceWord& trace = s.DecayTrace;
    s.DecayCount = N;
    s.DataSize = Samples;
    s.AbortFlag = false;
    trace.Clear();
    trace.Set(0, dsEntered);

    const std::int32_t started = StartDecay(Samples, N, WithStatus);
    if (started != KSLNK_SUCCESS) {
        if (started == KSLNK_ERR_LOST_DEVICE) {
            trace.Set(0, dsNoDevice);
            return KSLNK_ERR_LOST_DEVICE;
        }
        trace.Set(0, dsStartFailed);
        FifoReset();
        return KSLNK_ERR_DECAY_START;
    }
    trace.Set(0, dsReading);
    const std::uint32_t decayTime = std::uint32_t(s.DriveTime) + s.AfterDecayDelay;
    read.Needed = std::size_t(Samples) * 2 * std::size_t(N);
    read.Slice = decayTime + SliceMargin;
    read.Deadline = CurrentClock().now() + std::int64_t(N) * read.Slice + s.IoTimeout;
    const std::int32_t reader = ReadStream(read);
    if (reader == ReaderNotStarted) {
        trace.Set(0, dsNoReader);
        FifoReset();
        return KSLNK_ERR_NO_READER;
    }
    trace.Set(0, dsEnded);
    if (reader == KSLNK_ERR_NOT_TERMINATED)
        return KSLNK_ERR_NOT_TERMINATED;
    if (s.TransferBuffer.empty())
        return read.Aborted() ? KSLNK_ERR_ABORTED : KSLNK_ERR_NO_READER;
    const std::size_t length = std::min(read.Needed, s.BytesRead);
    ConvertSamples(s.TransferBuffer, length, Buffer);
    if (read.Aborted())
        return KSLNK_ERR_ABORTED;
    return std::int32_t(length / 2);
}

std::unique_lock<std::mutex> StopDecayReads() {
    TLinkState& s = State();
    const bool running = s.DecayReading;
    if (running) {
        s.AbortFlag = true;
        ++s.AbortRequests;
    }
    std::unique_lock serial(s.DecayReadLock);
    if (running)
        if (TKslnkOwnerProc owner = s.OwnerWindow.load())
            owner(KSLNK_MSG_DISCONNECT_ABORTED_READ, 0, reinterpret_cast<std::intptr_t>(DisconnectText));
    return serial;
}

} // namespace pellion::kslnk
