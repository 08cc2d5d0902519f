#pragma once
// The driver operations of the link library: the nine requests the instrument's EZ-USB
// controller is reached by, behind one interface with a libusb backend (shipped) and a
// simulated device (test stand only).
// Every operation starts an asynchronous transfer and returns at once; the transfer owns
// its buffers, so a caller that gives up on it never has memory written after it left.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellion::kslnk {

// The driver's I/O-control codes; the low byte of the running one is kept for the trace.
enum TEzUsbCode : std::uint32_t {
    ioGetPipeInfo = 0x222000,
    ioGetDeviceDescriptor = 0x222004,
    ioVendorRequest = 0x222014,
    ioReset = 0x222031,
    ioAbortPipe = 0x22203D,
    ioGetStringDescriptor = 0x222044,
    ioBulkRead = 0x22204E,
    ioVendorOrClassRequest = 0x222059,
    ioAnchorDownload = 0x22206D,
};

// Identities the instrument shows on the bus.
inline constexpr std::uint16_t InstrumentVendorId = 0x1610;
inline constexpr std::uint16_t BlankControllerVendorId = 0x04B4;   // FX2 without an EEPROM
inline constexpr std::uint16_t BlankControllerProductId = 0x8613;
bool IsInstrumentProduct(std::uint16_t ProductId);                 // 4, 5 or 160
bool IsLinkDevice(std::uint16_t VendorId, std::uint16_t ProductId);

inline constexpr std::size_t DeviceDescriptorSize = 18;
inline constexpr std::size_t InterfaceInfoSize = 1024;
inline constexpr std::size_t InterfaceInfoHeadSize = 16;
inline constexpr std::size_t PipeInfoSize = 20;
// 16 + 50 x 20 = 1016 bytes: the most pipes whose information fits the 1024-byte buffer.
inline constexpr std::uint32_t MaxPipes = 50;

enum class TTransferStatus {
    tsPending,
    tsCompleted,   // the driver call succeeded; Data() holds what came in
    tsFailed,      // the driver refused or the device stalled
    tsDeviceGone,  // unplugged or re-enumerated: the link is useless from now on
    tsCancelled,
};

// One asynchronous driver call. Shared between the backend (which completes it) and the
// transport (which waits for it and may abandon it): whichever lets go last frees it.
class TUsbTransfer {
public:
    virtual ~TUsbTransfer() = default;
    TUsbTransfer(const TUsbTransfer&) = delete;
    TUsbTransfer& operator=(const TUsbTransfer&) = delete;

    TTransferStatus Status() const;
    bool Done() const { return Status() != TTransferStatus::tsPending; }
    // Waits until the transfer has ended or TimeoutMs have passed; true when it has ended.
    bool WaitFor(std::int64_t TimeoutMs) const;
    // The bytes the call returned (an IN data stage or a descriptor); valid once done.
    const std::vector<std::uint8_t>& Data() const { return FData; }
    // Bytes the call moved in either direction; valid once done.
    std::size_t BytesTransferred() const;

    // Asks the backend to end the call; completion (as tsCancelled or otherwise) follows
    // asynchronously, or never when the driver hangs.
    virtual void Cancel() = 0;
    // The caller gives up waiting for a transfer its cancel did not end: the backend must
    // stay able to complete it (its code stays loaded) however long that takes.
    virtual void Abandon() {}

    // Called by the backend once, after it has put an IN transfer's bytes into FData;
    // later calls are ignored.
    void Complete(TTransferStatus Status, std::size_t Bytes);

protected:
    explicit TUsbTransfer(std::vector<std::uint8_t> Buffer) : FData(std::move(Buffer)) {}

    // An outcome the backend knows now that takes effect when the clock reaches ReadyAtMs:
    // from then on the transfer has ended for whoever looks or waits. The simulated device
    // paces its bulk stream this way, so no thread of its own races the waiters on a fake
    // clock. A Complete before that time wins.
    void CompleteAt(std::int64_t ReadyAtMs, TTransferStatus Status, std::size_t Bytes);
    // Takes back such an outcome that is not due yet (the call then ends only by Complete);
    // false when it has already taken effect.
    bool WithdrawPendingOutcome();

    std::vector<std::uint8_t> FData;   // the backend's own buffer, never the caller's

private:
    // Under FLock: lets a due outcome take effect; true once the transfer has ended.
    bool EndedLocked() const;

    mutable std::mutex FLock;
    mutable std::condition_variable_any FDone;
    mutable TTransferStatus FStatus = TTransferStatus::tsPending;
    mutable std::size_t FBytes = 0;
    std::int64_t FReadyAt = -1;   // -1: no outcome waiting for its time
    TTransferStatus FDueStatus = TTransferStatus::tsPending;
    std::size_t FDueBytes = 0;
};

using TUsbTransferPtr = std::shared_ptr<TUsbTransfer>;

// A transfer that ended before it was returned (cached descriptors, refused submissions).
class TFinishedTransfer : public TUsbTransfer {
public:
    TFinishedTransfer(TTransferStatus Status, std::vector<std::uint8_t> Data);
    void Cancel() override {}
};
TUsbTransferPtr FinishedTransfer(TTransferStatus Status, std::vector<std::uint8_t> Data = {});

// The setup of the driver's vendor-or-class request.
struct TVendorOrClassRequest {
    std::uint8_t Direction = 0;     // 0 host to device, 1 device to host
    std::uint8_t RequestType = 2;   // 2 vendor
    std::uint8_t Recipient = 0;     // 0 device
    std::uint8_t Request = 0;       // bRequest
    std::uint16_t Value = 0;
    std::uint16_t Index = 0;
};

// The setup of the driver's one-byte vendor request (the FX2's own 0xA0 load request).
struct TVendorRequest {
    std::uint8_t Request = 0;
    std::uint16_t Value = 0;
    std::uint16_t Index = 0;
    std::uint16_t Length = 0;
    std::uint8_t Direction = 0;
    std::uint8_t Data = 0;
};

// One open device: the handle that lives from DeviceConnect to DeviceDisconnect.
class IEzUsbLink {
public:
    virtual ~IEzUsbLink() = default;

    virtual TUsbTransferPtr GetPipeInfo() = 0;                        // InterfaceInfoSize bytes
    virtual TUsbTransferPtr GetDeviceDescriptor() = 0;                // 18 bytes
    virtual TUsbTransferPtr GetStringDescriptor(std::uint8_t Index, std::uint16_t LanguageId) = 0;
    virtual TUsbTransferPtr VendorRequest(const TVendorRequest& Setup) = 0;
    // An IN request returns up to Length bytes; an OUT request sends Out (Length ignored).
    virtual TUsbTransferPtr VendorOrClassRequest(const TVendorOrClassRequest& Setup,
                                                 const std::vector<std::uint8_t>& Out,
                                                 std::size_t Length) = 0;
    virtual TUsbTransferPtr AnchorDownload(std::uint16_t Address,
                                           const std::vector<std::uint8_t>& Bytes) = 0;
    virtual TUsbTransferPtr BulkRead(std::uint32_t Pipe, std::size_t Length) = 0;
    virtual TUsbTransferPtr AbortPipe(std::uint32_t Pipe) = 0;
    virtual TUsbTransferPtr ResetPort() = 0;
};

class IEzUsbDriver {
public:
    virtual ~IEzUsbDriver() = default;
    // Opens "KSUSB-n"; null when no such device is attached or it cannot be opened.
    virtual std::shared_ptr<IEzUsbLink> Open(const std::string& DeviceName) = 0;
};

// The backend this build of the library uses: libusb in the shipped library, the
// simulated device in the test variant.
std::shared_ptr<IEzUsbDriver> CreateSystemDriver();

// "KSUSB-n" gives n; anything else gives -1.
int ParseDeviceIndex(const std::string& DeviceName);

// Builds the driver's interface information from an interface's pipes.
struct TPipeDescription {
    std::uint16_t MaximumPacketSize = 0;
    std::uint8_t EndpointAddress = 0;
    std::uint8_t Interval = 0;
    std::uint32_t PipeType = 0;   // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint32_t MaximumTransferSize = 0;
};
struct TInterfaceDescription {
    std::uint8_t InterfaceNumber = 0;
    std::uint8_t AlternateSetting = 0;
    std::uint8_t Class = 0;
    std::uint8_t SubClass = 0;
    std::uint8_t Protocol = 0;
    std::vector<TPipeDescription> Pipes;
};
std::vector<std::uint8_t> EncodeInterfaceInfo(const TInterfaceDescription& Interface);

} // namespace pellion::kslnk
