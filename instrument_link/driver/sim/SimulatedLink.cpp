/*
 * Lets tests drive a simulated EZ-USB device through the same link interface the real driver uses,
 * and keeps the one simulated bus of the process. Each link method passes the device's Start an
 * operation code, a length (the expected answer length for reads, 0 otherwise) and a lambda that
 * builds the device's answer. The bus keeps its devices in attach order under its own lock. Open
 * counts only plugged devices, while Device counts every attached one. A link holds a shared
 * reference to its device, so the device outlives its removal from the bus while any link still
 * points at it.
 */
#include "instrument_link/driver/sim/SimulatedEzUsb.h"

namespace pellion::kslnk {

// One open handle on a simulated device: every driver operation goes through the device's
// fault script before the device answers it.
class TSimulatedLink : public IEzUsbLink {
public:
    explicit TSimulatedLink(std::shared_ptr<TSimulatedEzUsbDevice> Device) : FDevice(std::move(Device)) {}

    TUsbTransferPtr GetPipeInfo() override {
        // The device lock is held over both branches, so the interface bytes and the active
        // interface are read as one consistent state.
        return FDevice->Start(ioGetPipeInfo, InterfaceInfoSize, [this] {
            std::lock_guard guard(FDevice->FLock);
            // Raw interface bytes installed by a test take precedence and are returned whole with
            // their own size; only when none are set is the active interface encoded.
            if (!FDevice->FInterfaceBytes.empty())
                return TSimAnswer{TTransferStatus::tsCompleted, FDevice->FInterfaceBytes, FDevice->FInterfaceBytes.size()};
            std::vector<std::uint8_t> bytes = EncodeInterfaceInfo(FDevice->ActiveInterfaceLocked());
            return TSimAnswer{TTransferStatus::tsCompleted, bytes, bytes.size()};
        });
    }
    TUsbTransferPtr GetDeviceDescriptor() override {
        return FDevice->Start(ioGetDeviceDescriptor, DeviceDescriptorSize, [this] {
            std::vector<std::uint8_t> bytes = FDevice->DeviceDescriptor();
            return TSimAnswer{TTransferStatus::tsCompleted, bytes, bytes.size()};
        });
    }
    TUsbTransferPtr GetStringDescriptor(std::uint8_t Index, std::uint16_t) override {
        // 255 is the largest length a one-byte descriptor length field can claim. The language
        // argument is ignored, so every language gets the same text.
        return FDevice->Start(ioGetStringDescriptor, 255, [this, Index] { return FDevice->StringDescriptor(Index); });
    }
    TUsbTransferPtr VendorRequest(const TVendorRequest& Setup) override {
        // An IN request (Direction set) expects one byte back; an OUT request expects none.
        return FDevice->Start(ioVendorRequest, Setup.Direction ? 1 : 0, [this, Setup] { return FDevice->Vendor(Setup); });
    }
    TUsbTransferPtr VendorOrClassRequest(const TVendorOrClassRequest& Setup, const std::vector<std::uint8_t>& Out,
                                         std::size_t Length) override {
        return FDevice->Start(ioVendorOrClassRequest, Setup.Direction ? Length : 0,
                              [&] {
                                  // Loader and memory requests are tried first; only when that
                                  // handler declines (returns no answer) does the general vendor
                                  // or class handler answer.
                                  if (std::optional<TSimAnswer> answer = FDevice->LoaderOrMemoryRequest(Setup, Out, Length))
                                      return *answer;
                                  return FDevice->VendorOrClass(Setup, Out, Length);
                              });
    }
    TUsbTransferPtr AnchorDownload(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) override {
        return FDevice->Start(ioAnchorDownload, 0, [&] { return FDevice->Anchor(Address, Bytes); });
    }
    TUsbTransferPtr BulkRead(std::uint32_t Pipe, std::size_t Length) override {
        return FDevice->Start(ioBulkRead, Length, [&] { return FDevice->Bulk(Pipe, Length); });
    }
    // The pipe number is ignored: any abort stops the device's bulk transfer.
    TUsbTransferPtr AbortPipe(std::uint32_t) override {
        return FDevice->Start(ioAbortPipe, 0, [this] {
            FDevice->AbortBulk();
            return TSimAnswer{TTransferStatus::tsCompleted, {}, 0};
        });
    }
    TUsbTransferPtr ResetPort() override {
        return FDevice->Start(ioReset, 0, [this] {
            FDevice->ResetPort();
            return TSimAnswer{TTransferStatus::tsCompleted, {}, 0};
        });
    }

private:
    std::shared_ptr<TSimulatedEzUsbDevice> FDevice;
};

// The returned number is the device's position in attach order, the same number Device takes;
// unplugging a device does not change it.
std::size_t TSimulatedEzUsbBus::Attach(std::shared_ptr<TSimulatedEzUsbDevice> Device) {
    std::lock_guard guard(FLock);
    FDevices.push_back(std::move(Device));
    return FDevices.size() - 1;
}

std::shared_ptr<TSimulatedEzUsbDevice> TSimulatedEzUsbBus::Device(std::size_t Number) {
    std::lock_guard guard(FLock);
    // A number past the end gives nullptr rather than throwing.
    return Number < FDevices.size() ? FDevices[Number] : nullptr;
}

void TSimulatedEzUsbBus::DetachAll() {
    std::lock_guard guard(FLock);
    FDevices.clear();
}

// An unplugged device is not on the bus, so the names of those behind it move up.
std::shared_ptr<IEzUsbLink> TSimulatedEzUsbBus::Open(const std::string& DeviceName) {
    // The index is parsed before the lock is taken. For example, with devices A (unplugged), B and
    // C, "KSUSB-1" skips A, gives B the number 0 and opens C.
    const int index = ParseDeviceIndex(DeviceName);
    std::lock_guard guard(FLock);
    int n = 0;
    for (const auto& device : FDevices) {
        if (!device->Plugged())
            continue;
        // The post-increment compares the count of plugged devices seen so far, then advances it.
        // A negative index never matches and falls through to nullptr.
        if (n++ == index)
            return OpenSimulatedLink(device);
    }
    return nullptr;
}

std::shared_ptr<TSimulatedEzUsbBus> SimulatedBus() {
    // A function-local static is built once, even under concurrent first calls, so every caller
    // shares this bus until the process ends; DetachAll empties it but does not replace it.
    static const auto bus = std::make_shared<TSimulatedEzUsbBus>();
    return bus;
}

std::shared_ptr<IEzUsbLink> OpenSimulatedLink(std::shared_ptr<TSimulatedEzUsbDevice> Device) {
    return std::make_shared<TSimulatedLink>(std::move(Device));
}

} // namespace pellion::kslnk
