/*
 * Decides which bus identities count as link devices, keeps the shared state of an asynchronous
 * transfer, parses "KSUSB-n" names and encodes the driver's interface information. A transfer gets
 * its outcome in one of two ways: Complete sets it at once, and CompleteAt schedules it for a
 * clock time. Status, BytesTransferred and WaitFor all read it through EndedLocked under the
 * transfer's lock, so a scheduled outcome takes effect the first time anyone looks after its time.
 * Each change notifies FDone, so a running WaitFor recomputes its wake-up time.
 */
#include "instrument_link/driver/EzUsbDriver.h"

#include "platform/Clock.h"

#include <algorithm>
#include <charconv>

namespace pellion::kslnk {

bool IsInstrumentProduct(std::uint16_t ProductId) {
    return ProductId == 4 || ProductId == 5 || ProductId == 160;
}

bool IsLinkDevice(std::uint16_t VendorId, std::uint16_t ProductId) {
    return (VendorId == InstrumentVendorId && IsInstrumentProduct(ProductId)) ||
           (VendorId == BlankControllerVendorId && ProductId == BlankControllerProductId);
}

TTransferStatus TUsbTransfer::Status() const {
    std::lock_guard guard(FLock);
    EndedLocked();
    return FStatus;
}

std::size_t TUsbTransfer::BytesTransferred() const {
    std::lock_guard guard(FLock);
    EndedLocked();
    return FBytes;
}

bool TUsbTransfer::EndedLocked() const {
    // The mutable fields let a const reader apply a due outcome. An FReadyAt of -1 means nothing
    // is scheduled.
    if (FStatus == TTransferStatus::tsPending && FReadyAt >= 0 && CurrentClock().now() >= FReadyAt) {
        FStatus = FDueStatus;
        FBytes = FDueBytes;
    }
    return FStatus != TTransferStatus::tsPending;
}

// The one place the link library waits for time to pass: a single seam for the clock that
// governs every time-out. An outcome due before the time-out wakes the wait at its time.
bool TUsbTransfer::WaitFor(std::int64_t TimeoutMs) const {
    std::unique_lock guard(FLock);
    Clock& clock = CurrentClock();
    // A negative time-out counts as zero, so the wait checks once and returns.
    const std::int64_t deadline = clock.now() + std::max<std::int64_t>(TimeoutMs, 0);
    for (;;) {
        const std::int64_t readyAt = FReadyAt;
        // Example: with the deadline 500 ms away and the outcome due in 200 ms, the wait wakes at
        // 200 and EndedLocked applies the outcome. A withdrawn or moved outcome changes FReadyAt,
        // which ends the wait early so the loop recomputes its wake time.
        const std::int64_t until = readyAt >= 0 ? std::min(deadline, readyAt) : deadline;
        clock.waitUntil(guard, FDone, until, {}, [&] { return EndedLocked() || FReadyAt != readyAt; });
        if (EndedLocked())
            return true;
        if (clock.now() >= deadline)
            return false;
    }
}

void TUsbTransfer::Complete(TTransferStatus Status, std::size_t Bytes) {
    {
        std::lock_guard guard(FLock);
        // The first outcome wins. A scheduled outcome that is already due counts as ended, so a
        // later Complete is ignored.
        if (EndedLocked())
            return;
        FBytes = Bytes;
        FStatus = Status;
    }
    FDone.notify_all();
}

void TUsbTransfer::CompleteAt(std::int64_t ReadyAtMs, TTransferStatus Status, std::size_t Bytes) {
    {
        std::lock_guard guard(FLock);
        if (EndedLocked())
            return;
        // A negative time is clamped to 0, so the outcome is due at the next look.
        FReadyAt = std::max<std::int64_t>(ReadyAtMs, 0);
        FDueStatus = Status;
        FDueBytes = Bytes;
    }
    FDone.notify_all();   // a wait already running learns its wake-up time
}

bool TUsbTransfer::WithdrawPendingOutcome() {
    {
        std::lock_guard guard(FLock);
        if (EndedLocked())
            return false;
        // Waiters are notified so they stop waiting for the withdrawn time.
        FReadyAt = -1;
    }
    FDone.notify_all();
    return true;
}

TFinishedTransfer::TFinishedTransfer(TTransferStatus Status, std::vector<std::uint8_t> Data)
    : TUsbTransfer(std::move(Data)) {
    // The transfer ends at once, reporting its whole buffer as moved.
    Complete(Status, FData.size());
}

TUsbTransferPtr FinishedTransfer(TTransferStatus Status, std::vector<std::uint8_t> Data) {
    return std::make_shared<TFinishedTransfer>(Status, std::move(Data));
}

int ParseDeviceIndex(const std::string& DeviceName) {
    static const std::string prefix = "KSUSB-";
    // At least one character must follow the prefix, so "KSUSB-" alone gives -1.
    if (DeviceName.size() <= prefix.size() || DeviceName.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const char* first = DeviceName.data() + prefix.size();
    const char* last = DeviceName.data() + DeviceName.size();
    int index = -1;
    auto [end, error] = std::from_chars(first, last, index);
    // Trailing text, overflow or a sign is rejected. "KSUSB-12" gives 12, while "KSUSB-3x" and
    // "KSUSB--1" give -1.
    if (error != std::errc() || end != last || index < 0)
        return -1;
    return index;
}

namespace {
void Put16(std::vector<std::uint8_t>& Bytes, std::size_t At, std::uint16_t Value) {
    // Little-endian: the low byte comes first.
    Bytes[At] = std::uint8_t(Value);
    Bytes[At + 1] = std::uint8_t(Value >> 8);
}
void Put32(std::vector<std::uint8_t>& Bytes, std::size_t At, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        Bytes[At + i] = std::uint8_t(Value >> (8 * i));
}
} // namespace

// The layout of the driver's interface information: a 16-byte head (length, interface
// number, alternate setting, class, subclass, protocol, reserved, handle, pipe count at 12)
// and 20 bytes per pipe (packet size, endpoint, interval, type, handle, transfer size, flags).
std::vector<std::uint8_t> EncodeInterfaceInfo(const TInterfaceDescription& Interface) {
    // Pipes beyond MaxPipes are dropped. Example: three pipes give 16 + 3 × 20 = 76 bytes, with 76
    // at byte 0 and 3 at byte 12. Handle and flag fields stay zero.
    const std::size_t pipes = std::min<std::size_t>(Interface.Pipes.size(), MaxPipes);
    const std::size_t length = InterfaceInfoHeadSize + PipeInfoSize * pipes;
    std::vector<std::uint8_t> bytes(length, 0);
    Put16(bytes, 0, std::uint16_t(length));
    bytes[2] = Interface.InterfaceNumber;
    bytes[3] = Interface.AlternateSetting;
    bytes[4] = Interface.Class;
    bytes[5] = Interface.SubClass;
    bytes[6] = Interface.Protocol;
    Put32(bytes, 12, std::uint32_t(pipes));
    for (std::size_t i = 0; i < pipes; ++i) {
        const TPipeDescription& pipe = Interface.Pipes[i];
        const std::size_t at = InterfaceInfoHeadSize + PipeInfoSize * i;
        Put16(bytes, at, pipe.MaximumPacketSize);
        bytes[at + 2] = pipe.EndpointAddress;
        bytes[at + 3] = pipe.Interval;
        Put32(bytes, at + 4, pipe.PipeType);
        Put32(bytes, at + 12, pipe.MaximumTransferSize);
    }
    return bytes;
}

} // namespace pellion::kslnk
