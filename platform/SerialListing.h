#pragma once
// The adapters as D2XX lists them, made from the serial ports the system knows: FTDI's USB
// adapters only (no other serial device is ever touched), with their USB serial numbers and
// product texts. The default list source of the D2XX layer reads them through libserialport.
// Thread-safe: no state.

#include "platform/D2xx.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// A serial port as the system describes it.
struct TSerialPortRecord {
    std::string Path;
    bool Usb = false;
    int VendorId = 0;
    int ProductId = 0;
    int Bus = 0;
    int Address = 0;
    std::string SerialNumber;  // empty when the device has none
    std::string Product;
};

// The adapter a port is, or false for a port that is not an FTDI USB adapter.
bool FtdiDeviceInfo(const TSerialPortRecord& Port, TD2xxDeviceInfo& Info);

// The FTDI adapters among Ports, in USB location order (then by path). The ports of one
// multi-port adapter share its serial number: as D2XX does, they get "A", "B", ... after the
// serial number and " A", " B", ... after the description, so that each opens by its own.
std::vector<TD2xxDeviceInfo> FtdiDeviceList(const std::vector<TSerialPortRecord>& Ports);

// The system's serial ports, read by libserialport (sysfs; no port is opened).
std::vector<TSerialPortRecord> SystemSerialPorts();

// The layer's default source: FtdiDeviceList(SystemSerialPorts()).
std::shared_ptr<ID2xxListSource> MakeSystemD2xxListSource();

} // namespace pellion
