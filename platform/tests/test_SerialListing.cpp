/*
 * Tests how FtdiDeviceList and FtdiDeviceInfo turn serial port records into device entries. Only
 * records on USB from the FTDI vendor and with a device path are listed. An entry's ID and LocId
 * are packed from the record's numbers, and an empty serial number is replaced by the path. The
 * ports of one multi-port adapter get letters added to their serial number and description, and
 * entries are expected in location order.
 */
#include "platform/SerialListing.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// Fields in order are the path, whether the port is on USB, vendor, product, bus, address, serial
// number and product name. The defaults are bus 1, address 4 and product 0x6001.
TSerialPortRecord Ftdi(std::string Path, std::string Serial, std::string Product, int Bus = 1, int Address = 4,
                       int ProductId = 0x6001) {
    return {std::move(Path), true, FtdiVendorId, ProductId, Bus, Address, std::move(Serial), std::move(Product)};
}

} // namespace

// Only FTDI's USB adapters are adapters: nothing else is ever listed, so nothing else is opened.
TEST(SerialListing, ListsFtdiUsbAdaptersOnly) {
    // Only the first record passes: the others are from another vendor, not on USB, or without a
    // path.
    const std::vector<TSerialPortRecord> ports = {
        Ftdi("/dev/ttyUSB0", "FT1234", "USB <-> Serial"),
        {"/dev/ttyACM0", true, 0x2341, 0x0043, 1, 5, "ARDUINO", "Uno"},  // another maker's USB device
        {"/dev/ttyS0", false, FtdiVendorId, 0x6001, 0, 0, "", ""},        // not on USB
        Ftdi("", "NOPATH", "no node"),                                    // nothing to open
    };
    const std::vector<TD2xxDeviceInfo> list = FtdiDeviceList(ports);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].SerialNumber, "FT1234");
    EXPECT_EQ(list[0].Description, "USB <-> Serial");
    // The ID's low 16 bits are the product 0x6001. LocId puts bus 1 in the high half and address 4
    // in the low half, giving 0x00010004.
    EXPECT_EQ(list[0].ID, 0x04036001u);
    EXPECT_EQ(list[0].LocId, (1u << 16) | 4u);
    EXPECT_EQ(list[0].Type, FT_DEVICE_232R);
    EXPECT_EQ(list[0].Path, "/dev/ttyUSB0");
}

TEST(SerialListing, AnAdapterWithoutSerialNumberIsKnownByItsPath) {
    TD2xxDeviceInfo info;
    // The path stands in for the serial number, so the adapter can still be opened by it.
    ASSERT_TRUE(FtdiDeviceInfo(Ftdi("/dev/ttyUSB3", "", "FT232R USB UART"), info));
    EXPECT_EQ(info.SerialNumber, "/dev/ttyUSB3");
}

// The ports of one multi-port adapter share its serial number; each must open by its own.
TEST(SerialListing, PortsOfOneAdapterGetLettersInLocationOrder) {
    // Both halves of the dual adapter share bus 2 and address 7, so their order comes from the
    // path: ttyUSB1 takes A even though it is listed after ttyUSB2.
    const std::vector<TSerialPortRecord> ports = {
        Ftdi("/dev/ttyUSB2", "FTDUAL", "Dual RS232", 2, 7, 0x6010),
        Ftdi("/dev/ttyUSB9", "FTSOLO", "Single", 1, 3),
        Ftdi("/dev/ttyUSB1", "FTDUAL", "Dual RS232", 2, 7, 0x6010),
    };
    const std::vector<TD2xxDeviceInfo> list = FtdiDeviceList(ports);
    ASSERT_EQ(list.size(), 3u);
    struct Expected {
        const char* serial;
        const char* description;
        const char* path;
    };
    const Expected expected[] = {
        {"FTSOLO", "Single", "/dev/ttyUSB9"},  // bus 1 comes first
        {"FTDUALA", "Dual RS232 A", "/dev/ttyUSB1"},
        {"FTDUALB", "Dual RS232 B", "/dev/ttyUSB2"},
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].SerialNumber, expected[i].serial);
        EXPECT_EQ(list[i].Description, expected[i].description);
        EXPECT_EQ(list[i].Path, expected[i].path);
    }
    // Product 0x6010 is expected to give the FT_DEVICE_2232H type.
    EXPECT_EQ(list[1].Type, FT_DEVICE_2232H);
}
