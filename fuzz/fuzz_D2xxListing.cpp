// The outside bytes of the USB-serial layer: what the system says about its serial ports (the
// listing) and what a device sends (the replies). The input is the listing first, then the
// reply stream:
//   count byte (up to 7 ports), then per port: a flags byte (bit 0 on USB, bit 1 FTDI's vendor
//   id, bits 2-4 the product id), bus byte, address byte, then three texts as a length byte and
//   that many bytes: serial number, product text, device path;
//   the rest: a chunk byte (the size of the next read, 1-64), then the device's bytes.
// Whatever the ports, the listing holds their FTDI USB adapters with a node only, in location
// order, and the port table's rows hold at most 65 characters of each text. Whatever the
// device sends, a port reads exactly those bytes back, in order, in reads of any size, with
// the receive queue never holding more than came.

#include "fuzz/FuzzSupport.h"

#include "common/UCmnD2XX.h"
#include "platform/D2xx.h"
#include "platform/SerialListing.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;
using pellion::fuzz::TFixedListSource;

namespace {

constexpr std::size_t MaxReplyBytes = 4096;
constexpr std::uint32_t ReadTimeoutMs = 5000;  // on the system clock; the bytes are there long before

class TReader {
public:
    TReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    bool AtEnd() const { return FPos >= FSize; }
    std::uint8_t Byte() { return AtEnd() ? 0 : FData[FPos++]; }
    std::string Text() {
        const std::size_t wanted = Byte();
        const std::size_t length = std::min(wanted, FSize - std::min(FPos, FSize));
        std::string text(reinterpret_cast<const char*>(FData) + std::min(FPos, FSize), length);
        FPos += length;
        return text;
    }
    std::string Rest() {
        std::string rest(reinterpret_cast<const char*>(FData) + std::min(FPos, FSize), FSize - std::min(FPos, FSize));
        FPos = FSize;
        return rest;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

// One pseudo-terminal for the whole run, opened through the layer as an adapter would be.
struct TLine {
    int Master = -1;
    FT_HANDLE Handle = 0;
};

TLine& Line() {
    static TLine line = [] {
        TLine l;
        termios raw{};
        ::cfmakeraw(&raw);
        int slave = -1;
        if (::openpty(&l.Master, &slave, nullptr, &raw, nullptr) != 0)
            Fail("no pseudo-terminal");
        // The slave stays open for the run, so the master never sees a hang-up.
        char name[128] = {};
        if (::ttyname_r(slave, name, sizeof name) != 0)
            Fail("no name for the pseudo-terminal");
        auto source = std::make_shared<TFixedListSource>();
        TD2xxDeviceInfo info;
        info.SerialNumber = "FUZZ0001";
        info.Path = name;
        source->Devices.push_back(info);
        const std::shared_ptr<ID2xxListSource> previous = D2xxSetListSource(source);
        if (FT_OpenEx("FUZZ0001", FT_OPEN_BY_SERIAL_NUMBER, l.Handle) != FT_OK)
            Fail("the pseudo-terminal does not open as an adapter");
        D2xxSetListSource(previous);
        if (FT_SetTimeouts(l.Handle, ReadTimeoutMs, ReadTimeoutMs) != FT_OK)
            Fail("no time-outs");
        return l;
    }();
    return line;
}

std::vector<TSerialPortRecord> ReadPorts(TReader& In) {
    std::vector<TSerialPortRecord> ports(In.Byte() % 8);
    for (TSerialPortRecord& port : ports) {
        const std::uint8_t flags = In.Byte();
        port.Usb = flags & 1;
        port.VendorId = flags & 2 ? FtdiVendorId : 0x2341;
        port.ProductId = 0x6001 + ((flags >> 2) & 7);
        port.Bus = In.Byte();
        port.Address = In.Byte();
        port.SerialNumber = In.Text();
        port.Product = In.Text();
        port.Path = In.Text();
    }
    return ports;
}

void CheckListing(const std::vector<TSerialPortRecord>& Ports) {
    const std::vector<TD2xxDeviceInfo> list = FtdiDeviceList(Ports);
    const auto adapters = std::count_if(Ports.begin(), Ports.end(), [](const TSerialPortRecord& P) {
        return P.Usb && P.VendorId == FtdiVendorId && !P.Path.empty();
    });
    if (std::ptrdiff_t(list.size()) != adapters)
        Fail("the listing lost or invented an adapter");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].SerialNumber.empty() || list[i].Path.empty())
            Fail("a listed adapter has no serial number or no node");
        if ((list[i].ID >> 16) != FtdiVendorId)
            Fail("a listed adapter is not FTDI's");
        if (i > 0 && list[i].LocId < list[i - 1].LocId)
            Fail("the listing is out of location order");
    }

    // The port table as the drivers' search fills it from that listing.
    auto source = std::make_shared<TFixedListSource>();
    source->Devices = list;
    const std::shared_ptr<ID2xxListSource> previous = D2xxSetListSource(source);
    TFT_Descriptors table(3);  // rows of an earlier listing
    std::int32_t count = -1;
    const FT_STATUS status = GetFTDeviceList(table, count);
    D2xxSetListSource(previous);
    if (status != FT_OK || count != std::int32_t(list.size()) || table.size() != list.size())
        Fail("the port table does not hold a row per adapter");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TFT_Descriptor& row = table[i];
        if (row.SerNumbers.size() > FTDescriptorTextMax || row.Description.size() > FTDescriptorTextMax)
            Fail("a row's text is longer than a row holds");
        if (list[i].SerialNumber.compare(0, row.SerNumbers.size(), row.SerNumbers) != 0)
            Fail("a row's serial number is not the adapter's");
        if (row.Handle != 0 && row.Handle != Line().Handle)
            Fail("a row holds a handle nobody opened");
    }
}

void CheckReplies(TReader& In) {
    const TLine& line = Line();
    const std::size_t chunk = 1 + In.Byte() % 64;
    std::string sent = In.Rest();
    sent.resize(std::min(sent.size(), MaxReplyBytes));
    for (std::size_t done = 0; done < sent.size();) {
        const ssize_t put = ::write(line.Master, sent.data() + done, sent.size() - done);
        if (put < 0 && (errno == EINTR || errno == EAGAIN))
            continue;  // libFuzzer's own timer signal interrupts a write on a loaded machine
        if (put <= 0)
            Fail(std::string("the device could not send: ") + std::strerror(errno));
        done += std::size_t(put);
    }
    std::string got;
    while (got.size() < sent.size()) {
        std::uint32_t queued = 0;
        if (FT_GetQueueStatus(line.Handle, queued) != FT_OK || queued > sent.size() - got.size())
            Fail("the receive queue holds more than came");
        std::vector<std::uint8_t> buffer(std::min(chunk, sent.size() - got.size()));
        std::uint32_t read = 0;
        if (FT_Read(line.Handle, buffer, read) != FT_OK || read != buffer.size())
            Fail("a read came back short although the bytes were sent");
        got.append(buffer.begin(), buffer.end());
    }
    if (got != sent)
        Fail("the bytes read are not the bytes the device sent");
    std::uint32_t left = 0;
    if (FT_GetQueueStatus(line.Handle, left) != FT_OK || left != 0)
        Fail("bytes nobody sent are waiting");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    LoadD2xxLibrary();
    Line();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TReader in(Data, Size);
    CheckListing(ReadPorts(in));
    CheckReplies(in);
    return 0;
}
