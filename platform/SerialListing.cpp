/*
 * Turns the system's serial ports into the D2XX layer's device list. SystemSerialPorts reads each
 * port's path and USB identity through libserialport, FtdiDeviceInfo turns an FTDI USB port into
 * one device entry, and FtdiDeviceList orders those entries and letters the ports that share a
 * serial number. TSystemListSource chains them for MakeSystemD2xxListSource, and nothing is kept
 * between calls.
 */
#include "platform/SerialListing.h"

#include <libserialport.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace pellion {

namespace {

// Maps a product ID to the D2XX device type constant; any ID not listed gives the unknown type.
std::uint32_t DeviceType(int ProductId) {
    switch (ProductId) {
    case 0x6001: return FT_DEVICE_232R;
    case 0x6010: return FT_DEVICE_2232H;
    case 0x6011: return FT_DEVICE_4232H;
    case 0x6014: return FT_DEVICE_232H;
    case 0x6015: return FT_DEVICE_X_SERIES;
    default: return FT_DEVICE_UNKNOWN;
    }
}

// libserialport returns null for a missing USB string; it becomes an empty string here.
std::string Text(const char* S) { return S ? std::string(S) : std::string(); }

// Frees the whole port array that sp_list_ports allocated, including every port in it.
struct TPortListDeleter {
    void operator()(sp_port** Ports) const { sp_free_port_list(Ports); }
};

class TSystemListSource : public ID2xxListSource {
public:
    std::vector<TD2xxDeviceInfo> ListDevices() override { return FtdiDeviceList(SystemSerialPorts()); }
};

} // namespace

// Packs two 16-bit values per field. Vendor 0x1234 and product 0x5678 give ID 0x12345678, and bus
// 1 with address 5 gives LocId 0x00010005. A port with no USB serial number falls back to its
// path, so it never shares a serial with another port.
bool FtdiDeviceInfo(const TSerialPortRecord& Port, TD2xxDeviceInfo& Info) {
    if (!Port.Usb || Port.VendorId != FtdiVendorId || Port.Path.empty())
        return false;
    Info = TD2xxDeviceInfo{};
    Info.SerialNumber = Port.SerialNumber.empty() ? Port.Path : Port.SerialNumber;
    Info.Description = Port.Product;
    Info.Type = DeviceType(Port.ProductId);
    Info.ID = std::uint32_t(Port.VendorId & 0xFFFF) << 16 | std::uint32_t(Port.ProductId & 0xFFFF);
    Info.LocId = std::uint32_t(Port.Bus & 0xFFFF) << 16 | std::uint32_t(Port.Address & 0xFFFF);
    Info.Path = Port.Path;
    return true;
}

std::vector<TD2xxDeviceInfo> FtdiDeviceList(const std::vector<TSerialPortRecord>& Ports) {
    std::vector<TD2xxDeviceInfo> list;
    for (const TSerialPortRecord& port : Ports) {
        TD2xxDeviceInfo info;
        if (FtdiDeviceInfo(port, info))
            list.push_back(std::move(info));
    }
    // Sorting before lettering makes "A", "B", ... follow USB location order, with path as the
    // tie-break.
    std::sort(list.begin(), list.end(), [](const TD2xxDeviceInfo& A, const TD2xxDeviceInfo& B) {
        return std::tie(A.LocId, A.Path) < std::tie(B.LocId, B.Path);
    });

    // Counting first means a serial held by only one port keeps no letter. Two ports with serial
    // "S" become "SA" and "SB".
    std::map<std::string, int> sharers;
    for (const TD2xxDeviceInfo& info : list)
        ++sharers[info.SerialNumber];
    std::map<std::string, int> given;
    for (TD2xxDeviceInfo& info : list) {
        if (sharers[info.SerialNumber] < 2)
            continue;
        // Past "Z" the letter would stop being a letter; no adapter has 26 ports.
        const char letter = char('A' + std::min(given[info.SerialNumber]++, 25));
        info.SerialNumber += letter;
        info.Description += std::string(" ") + letter;
    }
    return list;
}

std::vector<TSerialPortRecord> SystemSerialPorts() {
    std::vector<TSerialPortRecord> records;
    sp_port** raw = nullptr;
    if (sp_list_ports(&raw) != SP_OK)
        return records;
    const std::unique_ptr<sp_port*, TPortListDeleter> ports(raw);
    // The array ends with a null entry.
    for (sp_port** it = ports.get(); *it; ++it) {
        TSerialPortRecord record;
        record.Path = Text(sp_get_port_name(*it));
        record.Usb = sp_get_port_transport(*it) == SP_TRANSPORT_USB;
        if (record.Usb) {
            // Without a vendor and product ID the port counts as non-USB, so FtdiDeviceInfo
            // rejects it.
            if (sp_get_port_usb_vid_pid(*it, &record.VendorId, &record.ProductId) != SP_OK)
                record.Usb = false;
            // Zeroed bus and address give LocId 0, which sorts such ports first.
            if (sp_get_port_usb_bus_address(*it, &record.Bus, &record.Address) != SP_OK)
                record.Bus = record.Address = 0;
            record.SerialNumber = Text(sp_get_port_usb_serial(*it));
            record.Product = Text(sp_get_port_usb_product(*it));
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::shared_ptr<ID2xxListSource> MakeSystemD2xxListSource() { return std::make_shared<TSystemListSource>(); }

} // namespace pellion
