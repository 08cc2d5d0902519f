/*
 * Simulates the EZ-USB device behind the link operations. Every operation enters through Start,
 * which counts the call and refuses it when the device is off the bus. Start then applies the next
 * matching scripted fault, or takes the answer from the callback and completes it at once or paces
 * it against the clock. Calls that hang are kept in FPending until a reset, an unplug or
 * ReleaseHungTransfers ends them; paced calls stay in FPaced until due, cancelled or aborted.
 * Completions run outside FLock because they wake waiters. Descriptors and the interface follow
 * FFirmware.
 */
#include "instrument_link/driver/sim/SimulatedEzUsb.h"

#include "platform/Clock.h"

#include <algorithm>
#include <tuple>

namespace pellion::kslnk {

namespace {
// bcdDevice of the controller without instrument firmware and with it (1500 is the limit).
constexpr std::uint16_t BlankBcdDevice = 0x0001;
constexpr std::uint16_t FirmwareBcdDevice = 0x0600;
constexpr std::uint16_t EnglishLanguageId = 0x0409;

// Builds a USB string descriptor: bLength is 2 plus 2 per UTF-16 unit, type 3, then each unit low
// byte first; e.g. u"KS" gives {6, 3, 'K', 0, 'S', 0}.
std::vector<std::uint8_t> Utf16Descriptor(const std::u16string& Text) {
    std::vector<std::uint8_t> bytes{std::uint8_t(2 + 2 * Text.size()), 3};
    for (char16_t c : Text) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return bytes;
}
} // namespace

class TSimulatedEzUsbDevice::TSimTransfer : public TUsbTransfer {
public:
    // The buffer starts as Length zero bytes, and that size caps every IN answer that Take copies
    // in.
    explicit TSimTransfer(std::size_t Length) : TUsbTransfer(std::vector<std::uint8_t>(Length, 0)) {}
    void Cancel() override {}   // a hanging call ignores a cancel; the device decides its end
    // An IN answer longer than asked for is cut to the length of the call.
    void Answer(TSimAnswer Answer) { Complete(Answer.Status, Take(Answer)); }
    // The same answer, given when the clock reaches its ReadyAt.
    void AnswerAt(TSimAnswer Answer) { CompleteAt(Answer.ReadyAt, Answer.Status, Take(Answer)); }
    using TUsbTransfer::WithdrawPendingOutcome;
    // Overwrite fills the whole buffer with Fill before completing, so a released never-returning
    // call shows only Fill bytes; Moved is whatever the caller passes.
    void Finish(TTransferStatus Status, std::size_t Moved, std::uint8_t Fill, bool Overwrite) {
        if (Overwrite)
            std::fill(FData.begin(), FData.end(), Fill);
        Complete(Status, Moved);
    }

private:
    // Copies at most the buffer's size, and assign shrinks FData to that count (a 64-byte call
    // answered with 18 bytes leaves 18). With no IN data, the answer's own Moved is reported,
    // which is how OUT calls report bytes taken.
    std::size_t Take(const TSimAnswer& Answer) {
        const std::size_t length = std::min(Answer.Data.size(), FData.size());
        FData.assign(Answer.Data.begin(), Answer.Data.begin() + std::ptrdiff_t(length));
        return Answer.Data.empty() ? Answer.Moved : length;
    }
};

// Builds the fresh status record, a temperature reply of nine little-endian words, and default
// chamber bytes; the firmware state comes from the argument.
TSimulatedEzUsbDevice::TSimulatedEzUsbDevice(bool FirmwareRunning) : FFirmware(FirmwareRunning) {
    FStatus.RecordLength = std::uint8_t(TInstrumentStatus::Size);
    FStatus.SoftwVerMajor = 6;
    // Two temperatures and both extra groups, words 0x0100 + n.
    for (std::uint8_t n = 0; n < 9; ++n)
        FTemperatureReply.insert(FTemperatureReply.end(), {n, 0x01});
    FChamberWord = {0x34, 0x12};
    FChamberAnswer = {1, 2, 3};
}

void TSimulatedEzUsbDevice::SetFirmwareRunning(bool Running) {
    std::lock_guard guard(FLock);
    FFirmware = Running;
}

bool TSimulatedEzUsbDevice::FirmwareRunning() const {
    std::lock_guard guard(FLock);
    return FFirmware;
}

void TSimulatedEzUsbDevice::SetProductId(std::uint16_t ProductId) {
    std::lock_guard guard(FLock);
    FProductId = ProductId;
}

void TSimulatedEzUsbDevice::SetInterface(TInterfaceDescription Interface) {
    std::lock_guard guard(FLock);
    FInterface = std::move(Interface);
    FInterfaceSet = true;
}

void TSimulatedEzUsbDevice::SetInterfaceInfoBytes(std::vector<std::uint8_t> Bytes) {
    std::lock_guard guard(FLock);
    FInterfaceBytes = std::move(Bytes);
}

void TSimulatedEzUsbDevice::SetBootIdentity(std::uint16_t VendorId, std::uint16_t ProductId) {
    std::lock_guard guard(FLock);
    FBootIdentity = {VendorId, ProductId};
}

// The 18-byte standard device descriptor: bcdUSB 0x0200, vendor-specific class, 64-byte control
// packets, and ids and bcdDevice low byte first. The boot identity replaces the ids only while no
// firmware runs.
std::vector<std::uint8_t> TSimulatedEzUsbDevice::DeviceDescriptor() const {
    std::lock_guard guard(FLock);
    const std::uint16_t bcd = FFirmware ? FirmwareBcdDevice : BlankBcdDevice;
    std::uint16_t vendor = InstrumentVendorId, product = FProductId;
    if (!FFirmware && FBootIdentity)
        std::tie(vendor, product) = *FBootIdentity;
    return {18,   1,    0x00, 0x02, 0xFF, 0xFF,
            0xFF, 64,   std::uint8_t(vendor), std::uint8_t(vendor >> 8),
            std::uint8_t(product), std::uint8_t(product >> 8),
            std::uint8_t(bcd), std::uint8_t(bcd >> 8), 1, 2, 3, 1};
}

TInterfaceDescription TSimulatedEzUsbDevice::ActiveInterface() const {
    std::lock_guard guard(FLock);
    return ActiveInterfaceLocked();
}

// The controller's default interface has no pipes of ours; the firmware brings the bulk IN
// pipe of the decays and an OUT pipe.
TInterfaceDescription TSimulatedEzUsbDevice::ActiveInterfaceLocked() const {
    // An interface set by SetInterface wins whatever the firmware state.
    if (FInterfaceSet)
        return FInterface;
    TInterfaceDescription interface;
    interface.Class = 0xFF;
    if (FFirmware)
        interface.Pipes = {TPipeDescription{512, 0x86, 0, 2, 0x10000}, TPipeDescription{512, 0x02, 0, 2, 0x10000}};
    return interface;
}

// Index 0 (the language list) is answered in any state. Without firmware only index 1 of the texts
// answers and the others stall. Moved is set to the descriptor's size so Take reports its real
// length.
TSimAnswer TSimulatedEzUsbDevice::StringDescriptor(std::uint8_t Index) const {
    std::lock_guard guard(FLock);
    std::u16string text;
    switch (Index) {
    case 0: return {TTransferStatus::tsCompleted, {4, 3, std::uint8_t(EnglishLanguageId), EnglishLanguageId >> 8}, 4};
    case 1: text = u"Veltrix"; break;
    case 2: text = u"K-Series QCM-D \u00b5Balance"; break;   // one character outside ASCII
    case 3: text = u"KS-000123"; break;
    default: return {};
    }
    if (!FFirmware && Index != 1)
        return {};
    TSimAnswer answer{TTransferStatus::tsCompleted, Utf16Descriptor(text), 0};
    answer.Moved = answer.Data.size();
    return answer;
}

// Appends Times copies in order; a Times of zero or less scripts nothing.
void TSimulatedEzUsbDevice::ScriptFault(std::uint32_t Code, TSimFault Fault, int Times) {
    std::lock_guard guard(FLock);
    for (int i = 0; i < Times; ++i)
        FScript.push_back({Code, Fault});
}

// A departure is counted only on the plugged-to-unplugged change, so a second Unplug adds none.
// Every pending call, never-returning ones included, ends as device gone with 0 bytes.
void TSimulatedEzUsbDevice::Unplug() {
    {
        std::lock_guard guard(FLock);
        if (FPlugged)
            ++FDepartures;
        FPlugged = false;
    }
    CancelPaced();
    EndPending(TTransferStatus::tsDeviceGone, false, 0);
}

void TSimulatedEzUsbDevice::Plug() {
    std::lock_guard guard(FLock);
    FPlugged = true;
}

bool TSimulatedEzUsbDevice::Plugged() const {
    std::lock_guard guard(FLock);
    return PluggedLocked();
}

std::uint32_t TSimulatedEzUsbDevice::Departures() const {
    std::lock_guard guard(FLock);
    return FDepartures;
}

int TSimulatedEzUsbDevice::ResetCount() const {
    std::lock_guard guard(FLock);
    return FResets;
}

int TSimulatedEzUsbDevice::CallCount(std::uint32_t Code) const {
    std::lock_guard guard(FLock);
    auto it = FCalls.find(Code);
    return it == FCalls.end() ? 0 : it->second;
}

std::size_t TSimulatedEzUsbDevice::HungTransfers() const {
    std::lock_guard guard(FLock);
    return FPending.size();
}

// Ends only the never-returning calls, as completed, with the whole buffer reported moved.
void TSimulatedEzUsbDevice::ReleaseHungTransfers(std::uint8_t Fill) {
    EndPending(TTransferStatus::tsCompleted, true, Fill);
}

// A never-returning call stays pending and the result is false. Any other call is dropped from
// both lists and completed as cancelled; the result is true even when neither list held it.
bool TSimulatedEzUsbDevice::CancelCall(const TUsbTransferPtr& Call) {
    {
        std::lock_guard guard(FLock);
        auto pending = std::find_if(FPending.begin(), FPending.end(),
                                    [&](const TPending& P) { return P.Transfer.get() == Call.get(); });
        if (pending != FPending.end()) {
            if (pending->NeverReturning)
                return false;
            FPending.erase(pending);
        }
        std::erase_if(FPaced, [&](const auto& Paced) { return Paced.get() == Call.get(); });
    }
    Call->Complete(TTransferStatus::tsCancelled, 0);   // an answer that came first stays
    return true;
}

// Ends the pending calls of one kind outside the device lock (completion wakes waiters).
void TSimulatedEzUsbDevice::EndPending(TTransferStatus Status, bool NeverReturning, std::uint8_t Fill) {
    // stable_partition moves the calls to end behind split. For tsDeviceGone every call ends.
    // Otherwise only those whose NeverReturning equals the argument end: ResetPort passes false,
    // so hang-until-reset calls end and never-returning ones stay.
    std::vector<TPending> ending;
    {
        std::lock_guard guard(FLock);
        auto split = std::stable_partition(FPending.begin(), FPending.end(), [&](const TPending& P) {
            return Status == TTransferStatus::tsDeviceGone ? false : P.NeverReturning != NeverReturning;
        });
        ending.assign(split, FPending.end());
        FPending.erase(split, FPending.end());
    }
    for (TPending& p : ending)
        p.Transfer->Finish(Status, NeverReturning ? p.Transfer->Data().size() : 0, Fill, NeverReturning);
}

// Caller holds FLock. The first entry in script order whose code matches or is 0 is consumed, so a
// wildcard placed earlier takes precedence over a later exact one.
bool TSimulatedEzUsbDevice::TakeFault(std::uint32_t Code, TSimFault& Fault) {
    auto it = std::find_if(FScript.begin(), FScript.end(),
                           [Code](const TScripted& S) { return S.Code == 0 || S.Code == Code; });
    if (it == FScript.end())
        return false;
    Fault = it->Fault;
    FScript.erase(it);
    return true;
}

TUsbTransferPtr TSimulatedEzUsbDevice::Start(std::uint32_t Code, std::size_t InLength,
                                             const std::function<TSimAnswer()>& Answer) {
    // Answer is called outside FLock because answer callbacks such as VendorOrClass take FLock
    // themselves.
    auto transfer = std::make_shared<TSimTransfer>(InLength);
    TSimFault fault{};
    bool faulted = false;
    {
        std::lock_guard guard(FLock);
        // Counted before any check, so refused and faulted calls appear in CallCount.
        ++FCalls[Code];
        // An off-bus call ends at once and leaves the fault script untouched.
        if (!PluggedLocked()) {
            transfer->Finish(TTransferStatus::tsDeviceGone, 0, 0, false);
            return transfer;
        }
        faulted = TakeFault(Code, fault);
        if (faulted && (fault == TSimFault::sfHangUntilReset || fault == TSimFault::sfNeverReturn)) {
            // The transfer is returned without an outcome; only EndPending ends it later.
            FPending.push_back({transfer, fault == TSimFault::sfNeverReturn});
            return transfer;
        }
        // The unplug fault takes the device off the bus and counts one departure; this call then
        // ends as device gone, and sfFail ends as failed.
        if (faulted && fault == TSimFault::sfUnplug && FPlugged) {
            FPlugged = false;
            ++FDepartures;
        }
    }
    if (faulted) {
        transfer->Finish(fault == TSimFault::sfUnplug ? TTransferStatus::tsDeviceGone : TTransferStatus::tsFailed,
                         0, 0, false);
        return transfer;
    }
    TSimAnswer answer = Answer();
    // A ReadyAt of 0 or more, or Held, paces the answer; otherwise the answer completes now.
    if (answer.ReadyAt >= 0 || answer.Held)
        Pace(transfer, std::move(answer));
    else
        transfer->Answer(std::move(answer));
    return transfer;
}

// Ends paced calls and hang-until-reset calls as cancelled; never-returning calls survive a reset.
void TSimulatedEzUsbDevice::ResetPort() {
    {
        std::lock_guard guard(FLock);
        ++FResets;
    }
    CancelPaced();
    EndPending(TTransferStatus::tsCancelled, false, 0);
}

// The default answer for every request the device does not know is a stall with no data.
TSimAnswer TSimulatedEzUsbDevice::OtherVendorOrClass(const TVendorOrClassRequest&, const std::vector<std::uint8_t>&,
                                                     std::size_t) {
    return {};
}

// A paced call ends at its time on the clock, unless its decays are stopped before (then,
// like a held call, only a cancel ends it).
void TSimulatedEzUsbDevice::Pace(std::shared_ptr<TSimTransfer> Transfer, TSimAnswer Answer) {
    // A held answer gets no scheduled outcome, so only a cancel, abort, reset or unplug ends it.
    // Pruning finished transfers keeps FPaced from growing.
    std::lock_guard guard(FLock);
    if (!Answer.Held)
        Transfer->AnswerAt(std::move(Answer));
    std::erase_if(FPaced, [](const auto& Paced) { return Paced->Done(); });
    FPaced.push_back(std::move(Transfer));
}

// Takes no lock itself; its caller must already hold FLock, as InstrumentRequest does.
void TSimulatedEzUsbDevice::HoldPacedAnswers() {
    for (auto& paced : FPaced)
        paced->WithdrawPendingOutcome();
}

// The list is swapped out under FLock and finished after release, because completion wakes
// waiters.
void TSimulatedEzUsbDevice::CancelPaced() {
    std::vector<std::shared_ptr<TSimTransfer>> cancelled;
    {
        std::lock_guard guard(FLock);
        cancelled.swap(FPaced);
    }
    for (auto& paced : cancelled)
        paced->Finish(TTransferStatus::tsCancelled, 0, 0, false);
}

// Only paced calls end; hung calls in FPending are not touched.
void TSimulatedEzUsbDevice::AbortBulk() {
    CancelPaced();
}

} // namespace pellion::kslnk
