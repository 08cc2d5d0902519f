// The connection exports: connect, disconnect, device information, time-outs and tracing.

#include "instrument_link/AnsiText.h"
#include "instrument_link/DecayRead.h"
#include "instrument_link/ExportGuard.h"
#include "instrument_link/Transport.h"

#include <algorithm>
#include <cstring>

using namespace pellion::kslnk;

namespace {

constexpr std::uint16_t EnglishLanguageId = 0x0409;

// Any failed transfer gives an empty text, so callers see "" and never an error for a missing
// string.
std::string ReadDescriptorText(std::uint8_t Index) {
    TTransferOutcome outcome = SupervisedTransfer(ioGetStringDescriptor, [Index](IEzUsbLink& Link) {
        // 0x0409 is the USB language id for US English.
        return Link.GetStringDescriptor(Index, EnglishLanguageId);
    });
    // The converted text is capped at MaxDescriptorTextLength characters.
    return outcome.Result == KSLNK_SUCCESS ? StringDescriptorToAnsi(outcome.Data, MaxDescriptorTextLength)
                                           : std::string();
}

std::uint16_t Word(const std::array<std::uint8_t, DeviceDescriptorSize>& Bytes, std::size_t At) {
    // Little-endian, as in a USB device descriptor: bytes 8-9 hold idVendor and 10-11 idProduct.
    return std::uint16_t(Bytes[At] | (Bytes[At + 1] << 8));
}

// The device descriptor, the texts and the interface information of a newly opened device.
std::int32_t ReadDeviceInformation(TLinkState& S) {
    TTransferOutcome descriptor = SupervisedTransfer(ioGetDeviceDescriptor,
                                                     [](IEzUsbLink& Link) { return Link.GetDeviceDescriptor(); });
    // A descriptor cut short is as unreadable as none: its ids would be guesses.
    if (descriptor.Result != KSLNK_SUCCESS || descriptor.Data.size() < DeviceDescriptorSize) {
        // Closing here leaves no half-identified device open after a failed connect.
        S.CloseLink();
        return KSLNK_ERR_NO_DESCRIPTOR;
    }
    std::array<std::uint8_t, DeviceDescriptorSize> bytes{};
    std::copy_n(descriptor.Data.begin(), DeviceDescriptorSize, bytes.begin());
    {
        std::lock_guard guard(S.Lock);
        S.DeviceDescriptor = bytes;
    }
    // Index 1 is read for every device; indexes 2 and 3 only when vendor and product match the
    // instrument. Other devices get empty product and serial texts.
    std::string manufacturer = ReadDescriptorText(1), product, serial;
    if (Word(bytes, 8) == InstrumentVendorId && IsInstrumentProduct(Word(bytes, 10))) {
        product = ReadDescriptorText(2);
        serial = ReadDescriptorText(3);
    }
    TTransferOutcome pipes = SupervisedTransfer(ioGetPipeInfo, [](IEzUsbLink& Link) { return Link.GetPipeInfo(); });
    // The three texts are read without the lock and published together, so a reader never sees a
    // mix of old and new texts.
    std::lock_guard guard(S.Lock);
    S.ManufacturerText = std::move(manufacturer);
    S.ProductText = std::move(product);
    S.SerialText = std::move(serial);
    // A failed pipe request keeps the previous InterfaceInfo and still reports success. Zeroing
    // before the copy clears the tail when the reply is shorter than the array.
    if (pipes.Result == KSLNK_SUCCESS) {
        S.InterfaceInfo = {};
        std::copy_n(pipes.Data.begin(), std::min(pipes.Data.size(), S.InterfaceInfo.size()), S.InterfaceInfo.begin());
    }
    return KSLNK_SUCCESS;
}

// Buffer must hold MaxDescriptorTextLength + 1 bytes, since the terminator follows the capped
// text.
void CopyText(const std::string& Text, char* Buffer) {
    if (!Buffer)
        return;
    const std::size_t length = std::min(Text.size(), MaxDescriptorTextLength);
    std::memcpy(Buffer, Text.data(), length);
    Buffer[length] = '\0';
}

} // namespace

extern "C" {

std::int32_t DeviceConnect(const char* Name) {
    return Guarded([&]() -> std::int32_t {
        TLinkState& s = State();
        // Closing first means a connect never keeps the previous link, even when the new open
        // fails.
        s.CloseLink();
        // A null name is treated as an empty one and is then cut to MaxDeviceNameLength.
        std::string name(Name ? Name : "");
        name.resize(std::min(name.size(), MaxDeviceNameLength));
        {
            std::lock_guard guard(s.Lock);
            s.DeviceName = name;
            // A text of the previous device must not pass for one of this device.
            s.ManufacturerText.clear();
            s.ProductText.clear();
            s.SerialText.clear();
        }
        std::shared_ptr<IEzUsbLink> link = s.CurrentDriver()->Open(name);
        // The texts were already cleared, so a failed open leaves nothing of the previous device.
        if (!link)
            return KSLNK_NOT_OPEN;
        {
            std::lock_guard guard(s.Lock);
            s.Link = std::move(link);
            s.DeviceOpen = true;
        }
        // The connect's result is that of reading the device information, which closes the link
        // itself on failure.
        return ReadDeviceInformation(s);
    });
}

std::int32_t DeviceDisconnect(void) {
    return Guarded([]() -> std::int32_t {
        TLinkState& s = State();
        // Held until the link is closed: a read waiting behind the stopped one finds no device.
        std::unique_lock noReads = StopDecayReads();
        if (!s.DeviceOpen)
            return KSLNK_NOT_OPEN;
        // The device is reset through the link before the link is closed.
        if (std::shared_ptr<IEzUsbLink> link = s.CurrentLink())
            ResetDevice(*link);
        s.CloseLink();
        return KSLNK_SUCCESS;
    });
}

// Descriptor must hold DeviceDescriptorSize bytes, and each text buffer MaxDescriptorTextLength +
// 1.
std::int32_t DeviceGetInfo(std::uint8_t* Descriptor, std::uint8_t* InterfaceInfo, char* Manufacturer,
                           char* Product, char* Serial) {
    return WhenOpen([&]() -> std::int32_t {
        TLinkState& s = State();
        std::lock_guard guard(s.Lock);
        if (Descriptor)
            std::copy(s.DeviceDescriptor.begin(), s.DeviceDescriptor.end(), Descriptor);
        if (InterfaceInfo) {
            // The pipe count is the device's word: never copy more than the 1024 bytes we hold.
            std::uint32_t pipes = 0;
            // Bytes 12..15 are read as a little-endian count: 03 00 00 00 gives 3 pipes, so
            // InterfaceInfoHeadSize + 3 * PipeInfoSize bytes are copied.
            for (int i = 0; i < 4; ++i)
                pipes |= std::uint32_t(s.InterfaceInfo[12 + std::size_t(i)]) << (8 * i);
            const std::size_t length = InterfaceInfoHeadSize + PipeInfoSize * std::min(pipes, MaxPipes);
            std::copy_n(s.InterfaceInfo.begin(), length, InterfaceInfo);
        }
        CopyText(s.ManufacturerText, Manufacturer);
        CopyText(s.ProductText, Product);
        CopyText(s.SerialText, Serial);
        return KSLNK_SUCCESS;
    });
}

std::int32_t DeviceDownload(const char* FileName) {
    return Guarded([&]() -> std::int32_t {
        TLinkState& s = State();
        if (FileName && *FileName) {
            std::lock_guard guard(s.Lock);
            // The name is remembered even without a device. The call still reports unsupported
            // when a device is open.
            s.FirmwareFileName = FileName;
        }
        return s.DeviceOpen ? KSLNK_ERR_UNSUPPORTED : KSLNK_NOT_OPEN;
    });
}

std::int32_t DeviceWriteBootImage(const char*, std::uint32_t) {
    return WhenOpen([] { return KSLNK_ERR_UNSUPPORTED; });
}

// Works without a device. The poll interval and the other timeout are fixed at 10 and 1 whatever
// the caller passes.
std::int32_t DeviceSetTimeouts(std::uint32_t IoTimeout, std::uint32_t ResetTimeout, std::uint32_t KillWait) {
    TLinkState& s = State();
    s.IoTimeout = IoTimeout;
    s.ResetTimeout = ResetTimeout;
    s.KillWait = KillWait;
    s.PollInterval = 10;
    s.UnusedTimeout = 1;
    return KSLNK_SUCCESS;
}

std::int32_t SetOwner(TKslnkOwnerProc Owner) {
    State().OwnerWindow = Owner;
    return KSLNK_SUCCESS;
}

std::int32_t SetDebugLevel(std::int32_t Level) {
    State().DebugLevel = Level;
    return KSLNK_SUCCESS;
}

std::int32_t TraceValue(std::uint32_t* DecayTrace) {
    TLinkState& s = State();
    if (DecayTrace)
        *DecayTrace = s.DecayTrace.Value();
    // The control trace goes out as the return value and the decay trace through the pointer,
    // which may be null.
    return std::int32_t(s.ControlTrace.Value());
}

} // extern "C"
