/*
 * Fuzz-driven EzUsb driver: every reply a link gives is decided by the next bytes of the fuzzer's
 * input. Feed points the shared TByteSource at an input; Open takes one byte to decide whether a
 * link opens, and each TFuzzLink call then takes a kind byte and, for data replies, length and
 * pattern bytes. Hanging transfers are kept as weak pointers so that an abort or reset can cancel
 * them. Once the input runs out, every read gives 0 and every call reports the device gone.
 */
#include "fuzz/FuzzEzUsbDriver.h"

#include <algorithm>
#include <mutex>

namespace pellion::fuzz {

using namespace pellion::kslnk;

void TByteSource::Reset(const std::uint8_t* Data, std::size_t Size) {
    FData = Data;
    FSize = Size;
    FAt = 0;
}

// An exhausted source yields 0 rather than failing, so a short input still drives every call to an
// end.
std::uint8_t TByteSource::Byte() {
    return Empty() ? 0 : FData[FAt++];
}

std::uint16_t TByteSource::Word() {
    // Little-endian: the bytes 0x34 then 0x12 give 0x1234; reading the low byte in its own
    // statement fixes the order of the two reads.
    const std::uint8_t low = Byte();
    return std::uint16_t(low | (Byte() << 8));
}

namespace {

// One driver call. A hanging call is ended by Cancel (or by the link's abort and reset);
// one that never ends ignores them, as a driver that is stuck for good.
class TFuzzTransfer : public TUsbTransfer {
public:
    TFuzzTransfer(bool EndsOnCancel, bool Bulk) : TUsbTransfer({}), FEndsOnCancel(EndsOnCancel), FBulk(Bulk) {}
    TFuzzTransfer(TTransferStatus Status, std::vector<std::uint8_t> Data, std::size_t Moved)
        : TUsbTransfer(std::move(Data)) {
        Complete(Status, Moved);
    }

    void Cancel() override {
        if (FEndsOnCancel)
            Complete(TTransferStatus::tsCancelled, 0);
    }
    bool Bulk() const { return FBulk; }

private:
    // False makes Cancel a no-op, so the transfer stays pending for as long as it lives.
    bool FEndsOnCancel = false;
    bool FBulk = false;
};

class TFuzzLink : public IEzUsbLink {
public:
    explicit TFuzzLink(TByteSource& Source) : FSource(Source) {}

    TUsbTransferPtr GetPipeInfo() override { return In(InterfaceInfoSize, false); }
    TUsbTransferPtr GetDeviceDescriptor() override { return In(DeviceDescriptorSize, false); }
    TUsbTransferPtr GetStringDescriptor(std::uint8_t, std::uint16_t) override { return In(255, false); }
    TUsbTransferPtr VendorRequest(const TVendorRequest& Setup) override {
        // Vendor requests move at most one byte whatever Setup.Length asks for.
        return Setup.Direction ? In(std::min<std::size_t>(Setup.Length, 1), false)
                               : Out(std::min<std::size_t>(Setup.Length, 1));
    }
    TUsbTransferPtr VendorOrClassRequest(const TVendorOrClassRequest& Setup, const std::vector<std::uint8_t>& Data,
                                         std::size_t Length) override {
        return Setup.Direction ? In(Length, false) : Out(Data.size());
    }
    TUsbTransferPtr AnchorDownload(std::uint16_t, const std::vector<std::uint8_t>& Bytes) override {
        return Out(Bytes.size());
    }
    TUsbTransferPtr BulkRead(std::uint32_t, std::size_t Length) override { return In(Length, true); }

    // As the libusb backend: the pipe's pending reads are cancelled, the abort itself is
    // answered by the device.
    TUsbTransferPtr AbortPipe(std::uint32_t) override {
        CancelPending(true);
        return Out(0);
    }
    TUsbTransferPtr ResetPort() override {
        TUsbTransferPtr reset = Out(0);
        // Pending transfers are cancelled only when the reset itself completed at once; a reset
        // that fails or hangs leaves them as they are.
        if (reset->Done())
            CancelPending(false);
        return reset;
    }

private:
    // The kind byte, and for a hanging call the transfer that stays pending.
    TUsbTransferPtr Ended(TReplyKind& Kind, bool Bulk) {
        if (FSource.Empty()) {
            Kind = TReplyKind::rkGone;
            return std::make_shared<TFuzzTransfer>(TTransferStatus::tsDeviceGone, std::vector<std::uint8_t>{}, 0);
        }
        // Only the low three bits count, and 6 and 7 both mean a complete reply, so every byte
        // maps to some kind.
        const std::uint8_t kind = FSource.Byte() & 7;
        Kind = kind >= 6 ? TReplyKind::rkComplete : TReplyKind(kind);
        switch (Kind) {
        case TReplyKind::rkFail:
            return std::make_shared<TFuzzTransfer>(TTransferStatus::tsFailed, std::vector<std::uint8_t>{}, 0);
        case TReplyKind::rkGone:
            return std::make_shared<TFuzzTransfer>(TTransferStatus::tsDeviceGone, std::vector<std::uint8_t>{}, 0);
        case TReplyKind::rkHang:
        case TReplyKind::rkNeverEnds: {
            // Registered before returning so that AbortPipe and ResetPort can reach it; expired
            // entries are pruned first, so the list holds only live transfers.
            auto pending = std::make_shared<TFuzzTransfer>(Kind == TReplyKind::rkHang, Bulk);
            std::erase_if(FPending, [](const std::weak_ptr<TFuzzTransfer>& P) { return P.expired(); });
            FPending.push_back(pending);
            return pending;
        }
        default:
            // Every other kind returns null, and the caller then builds a completed reply from
            // further bytes.
            return nullptr;
        }
    }

    TUsbTransferPtr In(std::size_t Requested, bool Bulk) {
        TReplyKind kind;
        if (TUsbTransferPtr ended = Ended(kind, Bulk))
            return ended;
        std::size_t length = Requested;
        if (kind == TReplyKind::rkShort) {
            const std::uint8_t first = FSource.Byte();
            // A first byte of 0xFF takes the length from the next word; otherwise the byte is the
            // length. Requested 64 with byte 10 gives 10 bytes.
            length = std::min<std::size_t>(Requested, first == 0xFF ? FSource.Word() : first);
        }
        // The pattern's length byte, then its bytes; the data repeats it, so pattern {1,2} with
        // length 5 gives 1,2,1,2,1, and an empty pattern leaves zeros.
        std::vector<std::uint8_t> pattern(FSource.Byte());
        for (std::uint8_t& byte : pattern)
            byte = FSource.Byte();
        std::vector<std::uint8_t> data(length, 0);
        if (!pattern.empty())
            for (std::size_t i = 0; i < length; ++i)
                data[i] = pattern[i % pattern.size()];
        return std::make_shared<TFuzzTransfer>(TTransferStatus::tsCompleted, std::move(data), length);
    }

    TUsbTransferPtr Out(std::size_t Length) {
        TReplyKind kind;
        if (TUsbTransferPtr ended = Ended(kind, false))
            return ended;
        // A short write reports min(byte, Length) bytes moved.
        const std::size_t moved = kind == TReplyKind::rkShort ? std::min<std::size_t>(FSource.Byte(), Length) : Length;
        return std::make_shared<TFuzzTransfer>(TTransferStatus::tsCompleted, std::vector<std::uint8_t>{}, moved);
    }

    void CancelPending(bool BulkOnly) {
        for (const std::weak_ptr<TFuzzTransfer>& weak : FPending)
            if (std::shared_ptr<TFuzzTransfer> transfer = weak.lock())
                if (!BulkOnly || transfer->Bulk())
                    transfer->Cancel();
    }

    TByteSource& FSource;
    // Weak pointers: the link does not keep alive a transfer its caller has dropped.
    std::vector<std::weak_ptr<TFuzzTransfer>> FPending;
};

} // namespace

void TFuzzEzUsbDriver::Feed(const std::uint8_t* Data, std::size_t Size) {
    FSource.Reset(Data, Size);
}

std::shared_ptr<IEzUsbLink> TFuzzEzUsbDriver::Open(const std::string&) {
    // An empty input or an even byte makes the open fail with null.
    if (FSource.Empty() || (FSource.Byte() & 1) == 0)
        return nullptr;
    return std::make_shared<TFuzzLink>(FSource);
}

TFuzzEzUsbDriver& FuzzUsbDriver() {
    static TFuzzEzUsbDriver driver;
    return driver;
}

} // namespace pellion::fuzz

namespace pellion::kslnk {

// The fuzz variant of the library sees only the fuzzer's device.
std::shared_ptr<IEzUsbDriver> CreateSystemDriver() {
    // Aliasing constructor with an empty owner: the pointer owns nothing, and the driver is the
    // function-local static that lives until the process ends.
    return std::shared_ptr<IEzUsbDriver>(std::shared_ptr<IEzUsbDriver>{}, &fuzz::FuzzUsbDriver());
}

} // namespace pellion::kslnk
